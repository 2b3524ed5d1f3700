// Picture files as RGBA matrices in the host's row order (bottom row first).
#ifndef VQ_PICTURE_IO_H
#define VQ_PICTURE_IO_H

#include <string>

#include <opencv2/core.hpp>

struct Picture {
  cv::Mat rgba;         // CV_8UC4, CV_16UC4 or CV_32FC4, bottom row first
  bool hasAlpha = false;  // whether the file had an alpha channel
};

// Throws std::runtime_error with a one-line message when the file can't be read.
Picture readPicture(const std::string &path);
void writePicture(const std::string &path, const Picture &picture);

// "OfxBitDepthByte", "OfxBitDepthShort" or "OfxBitDepthFloat" for a matrix depth.
const char *ofxDepthName(int cvDepth);

#endif
