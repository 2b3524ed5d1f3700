#include "picture_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "depth_maximum.h"
#include "exif_orientation.h"
#include "ofx_api.h"

namespace {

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

Picture readPicture(const std::string &path) {
  cv::Mat file;
  {
    QuietStderr quiet;
    try {
      file = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception &) {
    }
  }
  if (file.empty()) throw std::runtime_error(path + ": not a picture the tool can read");
  const int depth = file.depth();
  if (depth != CV_8U && depth != CV_16U && depth != CV_32F)
    throw std::runtime_error(path + ": holds " + cv::depthToString(depth) +
                             " samples; the tool reads 8-bit, 16-bit or 32-bit float ones");
  turnUpright(file, exifOrientation(path));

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

void writePicture(const std::string &path, const Picture &picture) {
  const PictureFormat *format = outputFormat(path);
  if (format == nullptr) throw std::runtime_error(path + ": the tool writes " + outputExtensions() + " files");
  cv::Mat file;
  cv::flip(picture.rgba, file, 0);
  cv::cvtColor(file, file, picture.hasAlpha && format->alpha ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGBA2BGR);
  const int depth = heldDepth(*format, file.depth());
  // convertTo rounds to the nearest code and clamps.
  if (depth != file.depth()) file.convertTo(file, depth, depthMaximum(depth) / depthMaximum(file.depth()));

  bool written = false;
  {
    QuietStderr quiet;
    try {
      written = cv::imwrite(path, file, format->options);
    } catch (const cv::Exception &) {
    }
  }
  if (!written) throw std::runtime_error(path + ": cannot write the picture");
}

const char *ofxDepthName(int cvDepth) {
  switch (cvDepth) {
    case CV_8U: return kOfxBitDepthByte;
    case CV_16U: return kOfxBitDepthShort;
    default: return kOfxBitDepthFloat;
  }
}
