#include "picture_io.h"

#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ofx_api.h"

Picture readPicture(const std::string &path) {
  cv::Mat file = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (file.empty()) throw std::runtime_error("cannot read picture: " + path);
  const int depth = file.depth();
  if (depth != CV_8U && depth != CV_16U && depth != CV_32F)
    throw std::runtime_error("unsupported sample type in " + path + " (8-bit, 16-bit or float only)");

  Picture picture;
  picture.hasAlpha = file.channels() == 4;
  switch (file.channels()) {
    case 1: cv::cvtColor(file, picture.rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(file, picture.rgba, cv::COLOR_BGR2RGBA); break;
    case 4: cv::cvtColor(file, picture.rgba, cv::COLOR_BGRA2RGBA); break;
    default: throw std::runtime_error("unsupported channel count in " + path);
  }
  cv::flip(picture.rgba, picture.rgba, 0);
  return picture;
}

void writePicture(const std::string &path, const Picture &picture) {
  cv::Mat file;
  cv::flip(picture.rgba, file, 0);
  cv::cvtColor(file, file, picture.hasAlpha ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGBA2BGR);
  // Float TIFF written with the default compression comes back wrong.
  std::vector<int> options{cv::IMWRITE_TIFF_COMPRESSION, 1};
  bool written = false;
  try {
    written = cv::imwrite(path, file, options);
  } catch (const cv::Exception &e) {
    throw std::runtime_error("cannot write picture: " + path + ": " + e.err);
  }
  if (!written) throw std::runtime_error("cannot write picture: " + path);
}

const char *ofxDepthName(int cvDepth) {
  switch (cvDepth) {
    case CV_8U: return kOfxBitDepthByte;
    case CV_16U: return kOfxBitDepthShort;
    default: return kOfxBitDepthFloat;
  }
}
