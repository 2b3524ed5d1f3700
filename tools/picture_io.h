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

// Upright as viewers show it, at the file's own depth. Throws
// std::runtime_error with a one-line message when the file can't be read
// whole.
Picture readPicture(const std::string &path);
// Converted to the deepest depth the format holds when it lacks the
// picture's own; alpha dropped where the format has none. The path gets the
// whole picture or keeps what it had.
void writePicture(const std::string &path, const Picture &picture);

// "OfxBitDepthByte", "OfxBitDepthShort" or "OfxBitDepthFloat" for a matrix depth.
const char *ofxDepthName(int cvDepth);

#endif
