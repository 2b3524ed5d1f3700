#include "picture_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "checked_files.h"
#include "depth_maximum.h"
#include "exif_orientation.h"
#include "ofx_api.h"
#include "stop_signals.h"

namespace {

namespace fs = std::filesystem;

const PictureFormat kFormats[] = {
    {".png", {CV_8U, CV_16U}, true, {}},
    {".jpg", {CV_8U}, false, {}},
    {".jpeg", {CV_8U}, false, {}},
    // Float TIFF written with OpenCV's default compression comes back wrong.
    {".tif", {CV_8U, CV_16U, CV_32F}, true, {cv::IMWRITE_TIFF_COMPRESSION, 1}},
    {".tiff", {CV_8U, CV_16U, CV_32F}, true, {cv::IMWRITE_TIFF_COMPRESSION, 1}},
    {".exr", {CV_32F}, true, {}},
    {".hdr", {CV_32F}, false, {}},
    {".pfm", {CV_32F}, false, {}},
    {".bmp", {CV_8U}, false, {}},
    {".webp", {CV_8U}, true, {}},
    {".ppm", {CV_8U, CV_16U}, false, {}},
};

// Converting changes the values, so a format that holds the picture's own
// depth gets it unchanged; otherwise the deepest it holds loses the least.
int heldDepth(const PictureFormat &format, int depth) {
  const std::vector<int> &held = format.depths;
  return std::find(held.begin(), held.end(), depth) != held.end() ? depth : held.back();
}

// libpng's warnings and the exceptions OpenCV's codecs catch are printed
// straight to stderr, several lines a file; the tool reports failures itself.
class QuietStderr {
 public:
  QuietStderr() {
    std::cerr.flush();
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    std::cerr.flush();
    std::fflush(stderr);
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr &) = delete;
  QuietStderr &operator=(const QuietStderr &) = delete;

 private:
  int saved_ = -1;
};

// libjpeg decodes a JPEG cut short as far as the file goes, fills the rest
// with grey and only warns: its end-of-image marker never comes.
bool jpegCutShort(const std::vector<uchar> &file) {
  const std::string_view bytes(reinterpret_cast<const char *>(file.data()), file.size());
  if (bytes.substr(0, 3) != "\xFF\xD8\xFF") return false;
  std::size_t at = 2;
  for (;;) {
    at = bytes.find('\xFF', at);
    while (at < bytes.size() && bytes[at] == '\xFF') ++at;  // fill bytes
    if (at >= bytes.size()) return true;
    const auto marker = static_cast<unsigned char>(bytes[at++]);
    if (marker == 0xD9) return false;
    // A stuffed zero or a restart marker inside a scan, or another marker without a length.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (at + 2 > bytes.size()) return true;
    at += static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
  }
}

// What a write that failed in OpenCV's own file leaves in errno: its .pfm
// and .hdr writers go on past one and answer success.
bool writeFailure(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT || error == EIO; }

// One of OpenCV's decoders or encoders, its messages silenced and its
// exception taken as its failure; what it left in errno, its file removed.
int runCodec(const CodecFolder &codecs, const std::function<void()> &call) {
  int error = 0;
  {
    QuietStderr quiet;
    errno = 0;
    try {
      call();
    } catch (const cv::Exception &) {
    }
    error = errno;
  }
  codecs.clear();
  return error;
}

// convertTo scales floats in single precision, which puts values near a
// code's midpoint on the wrong neighbour (about 1 in 800 uniform values for
// 16-bit codes); the plug-in takes the product in double, and so does the tool.
// Clamped before the product: saturate_cast goes through int, which wraps
// for bright values (from about 32768 at 16 bits) and +Inf.
template <typename Code>
cv::Mat floatsToCodes(const cv::Mat &floats) {
  cv::Mat codes(floats.size(), CV_MAKETYPE(cv::DataType<Code>::depth, floats.channels()));
  const double maximum = depthMaximum(codes.depth());
  const int count = floats.cols * floats.channels();
  for (int y = 0; y < floats.rows; ++y) {
    const float *in = floats.ptr<float>(y);
    Code *out = codes.ptr<Code>(y);
    for (int i = 0; i < count; ++i) {
      const double value = in[i];
      const double clamped = value > 0.0 ? std::min(value, 1.0) : 0.0;  // NaN too gives 0
      out[i] = cv::saturate_cast<Code>(clamped * maximum);
    }
  }
  return codes;
}

// Nearest codes, clamped, from floats; code / maximum from codes. 16-bit to
// 8-bit comes out right in single precision: no 16-bit code lies within its
// error of an 8-bit midpoint.
cv::Mat atDepth(const cv::Mat &picture, int depth) {
  if (picture.depth() == CV_32F && depth == CV_16U) return floatsToCodes<ushort>(picture);
  if (picture.depth() == CV_32F && depth == CV_8U) return floatsToCodes<uchar>(picture);
  cv::Mat converted;
  picture.convertTo(converted, depth, depthMaximum(depth) / depthMaximum(picture.depth()));
  return converted;
}

}  // namespace

const PictureFormat *outputFormat(const std::string &path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const PictureFormat &format : kFormats)
    if (extension == format.extension) return &format;
  return nullptr;
}

std::string outputExtensions() {
  std::string list;
  for (const PictureFormat &format : kFormats) list += (list.empty() ? "" : ", ") + std::string(format.extension);
  return list;
}

CodecFolder::CodecFolder() {
  const char *given = std::getenv("OPENCV_TEMP_PATH");
  parent_ = given != nullptr && *given != '\0' ? given : "/tmp";
  std::string name = (fs::path(parent_) / "corvane-render.XXXXXX").string();
  // Without one OpenCV keeps its own folder; only its leftovers stay.
  if (createFolderRemovedOnStop(name)) setenv("OPENCV_TEMP_PATH", name.c_str(), 1);
}

CodecFolder::~CodecFolder() { removeFolderRemovedOnStop(); }

void CodecFolder::clear() const { emptyFolderRemovedOnStop(); }

Picture readPicture(const std::string &path, const CodecFolder &codecs) {
  cv::Mat file;
  int orientation = 1;
  {
    const std::vector<uchar> bytes = fileBytes(path);
    if (jpegCutShort(bytes)) throw std::runtime_error(path + ": the picture is cut short");
    const int error = runCodec(codecs, [&] { file = cv::imdecode(bytes, cv::IMREAD_UNCHANGED); });
    if (file.empty() && writeFailure(error))
      throw std::runtime_error(path + ": cannot read the picture: " + errorText(error) +
                               " (OpenCV decodes it through a file of its own in " + codecs.parent() + ")");
    if (file.empty()) throw std::runtime_error(path + ": not a picture the tool can read");
    orientation = exifOrientation(bytes);
  }
  const int depth = file.depth();
  if (depth != CV_8U && depth != CV_16U && depth != CV_32F)
    throw std::runtime_error(path + ": holds " + cv::depthToString(depth) +
                             " samples; the tool reads 8-bit, 16-bit or 32-bit float ones");
  turnUpright(file, orientation);

  Picture picture;
  picture.hasAlpha = file.channels() == 4;
  switch (file.channels()) {
    case 1: cv::cvtColor(file, picture.rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(file, picture.rgba, cv::COLOR_BGR2RGBA); break;
    case 4: cv::cvtColor(file, picture.rgba, cv::COLOR_BGRA2RGBA); break;
    default: throw std::runtime_error(path + ": holds " + std::to_string(file.channels()) + " channels");
  }
  cv::flip(picture.rgba, picture.rgba, 0);
  return picture;
}

void writePicture(const std::string &path, const Picture &picture, const CodecFolder &codecs) {
  const PictureFormat *format = outputFormat(path);
  if (format == nullptr) throw std::runtime_error(path + ": the tool writes " + outputExtensions() + " files");
  cv::Mat file;
  cv::flip(picture.rgba, file, 0);
  cv::cvtColor(file, file, picture.hasAlpha && format->alpha ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGBA2BGR);
  const int depth = heldDepth(*format, file.depth());
  if (depth != file.depth()) file = atDepth(file, depth);

  std::vector<uchar> bytes;
  bool encoded = false;
  const int error =
      runCodec(codecs, [&] { encoded = cv::imencode(format->extension, file, bytes, format->options); });
  file.release();
  const std::string failed = path + ": cannot write the picture: ";
  if (writeFailure(error))
    throw std::runtime_error(failed + errorText(error) + " (OpenCV encodes " + format->extension +
                             " files through a file of its own in " + codecs.parent() + ")");
  if (!encoded) throw std::runtime_error(failed + "OpenCV's " + std::string(format->extension) + " encoder refused it");
  replaceFile(path, bytes);
}

const char *ofxDepthName(int cvDepth) {
  switch (cvDepth) {
    case CV_8U: return kOfxBitDepthByte;
    case CV_16U: return kOfxBitDepthShort;
    default: return kOfxBitDepthFloat;
  }
}
