// The EXIF orientation tag of JPEG and PNG files, which viewers apply and
// OpenCV's unchanged reading (the only one keeping alpha and depth) ignores.
#ifndef VQ_EXIF_ORIENTATION_H
#define VQ_EXIF_ORIENTATION_H

#include <vector>

#include <opencv2/core.hpp>

// 1 to 8 as in EXIF; 1 (as stored) for other files and for a missing or
// malformed tag.
int exifOrientation(const std::vector<unsigned char> &file);

// Turns a picture read as stored into the way the tag says it is seen.
void turnUpright(cv::Mat &picture, int orientation);

#endif
