// Picture files as RGBA matrices in the host's row order (bottom row first),
// and what each written format holds.
#ifndef VQ_PICTURE_IO_H
#define VQ_PICTURE_IO_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

struct Picture {
  cv::Mat rgba;           // CV_8UC4, CV_16UC4 or CV_32FC4, bottom row first
  bool hasAlpha = false;  // whether the file had an alpha channel
};

// A format the tool writes, known by its file extension.
struct PictureFormat {
  const char *extension;     // lower case, with the dot
  std::vector<int> depths;   // CV_8U, CV_16U, CV_32F that it holds, shallow to deep
  bool alpha;                // whether it keeps an alpha channel
  std::vector<int> options;  // for this format's writer only
};

// Null when the path's extension names no format the tool writes.
const PictureFormat *outputFormat(const std::string &path);
// ".png, .jpg, ..." for messages.
std::string outputExtensions();

// OpenCV reads and writes some formats (.exr, .hdr and .pfm among them) only
// through a file of its own in OPENCV_TEMP_PATH, else /tmp, and leaves that
// file there when a codec fails. This gives it a folder of its own there,
// emptied after every picture and removed at the end or on a stop signal.
// Made before any thread starts, as it sets the environment.
class CodecFolder {
 public:
  CodecFolder();
  ~CodecFolder();
  CodecFolder(const CodecFolder &) = delete;
  CodecFolder &operator=(const CodecFolder &) = delete;

  // Removes what a codec left there.
  void clear() const;
  // For messages: the folder the user knows, OPENCV_TEMP_PATH or /tmp.
  const std::string &parent() const { return parent_; }

 private:
  std::string parent_;
};

// Upright as viewers show it, at the file's own depth; the file is read
// once. Throws std::runtime_error with a one-line message when it can't be
// read whole.
Picture readPicture(const std::string &path, const CodecFolder &codecs);
// Converted to the deepest depth the format holds when it lacks the
// picture's own; alpha dropped where the format has none. Encoded in memory
// and written with replaceFile: the path gets the whole picture or keeps
// what it had.
void writePicture(const std::string &path, const Picture &picture, const CodecFolder &codecs);

// "OfxBitDepthByte", "OfxBitDepthShort" or "OfxBitDepthFloat" for a matrix depth.
const char *ofxDepthName(int cvDepth);

#endif
