// Gaussian blur approximated by three box filters. G(X, sigma) approximates a
// Gaussian of standard deviation sigma/2: the widths are computed for half
// the sigma given.
#ifndef VQ_GAUSS_BLUR_H
#define VQ_GAUSS_BLUR_H

#include <array>

#include <opencv2/core.hpp>

#include "box_filter_device.h"

// Three odd box widths, smaller ones first, for a Gaussian of this sigma.
void boxesForGauss(double sigma, std::array<int, 3> &sizes);

// The result must already have the source's size and type; the scratch takes
// the middle passes.
void GaussBlurBox3bU(cv::UMat source, cv::UMat result, cv::UMat scratch, double sigma);
void GaussBlurU(cv::UMat source, cv::UMat result, cv::UMat scratch, double sigma);
// GaussBlurBox3bU's passes on CPU matrices, each pass divided into row bands
// (frame_bands.h). The result and the scratch must have the source's size and
// type; they are written in place.
void GaussBlurBands(const cv::Mat &source, const cv::Mat &result, const cv::Mat &scratch, double sigma);
// Whether the device survives GaussBlurU on a whole float frame of this size
// and channel count through OpenCL.
bool survivesGaussBlur(const BoxFilterDevice &device, cv::Size frame, int channels, double sigma);
void GaussBlurBox4U(cv::UMat source, cv::UMat result, cv::UMat scratch, double sigma);

#endif
