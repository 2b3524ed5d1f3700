/*
 * Image operations on UMat headers, with integer depths brought to 0..1 through depthMaximum and
 * float depths taken as already 0..1. They cover a median blur that also accepts non-8-bit depths,
 * a rectangular dilation, a keyer that turns two images' per-pixel colour distance into a clamped
 * single-channel key, and a blend weighted by one alpha channel.
 */
#include "aux_ops.h"

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "depth_maximum.h"

namespace {

// 1/255 for 8-bit, 1/65535 for 16-bit, 1 for any other depth.
double reciprocalOf(int depth) { return 1.0 / depthMaximum(depth); }

}  // namespace

void MedianBlurFixU(cv::UMat source, cv::UMat destination, int aperture) {
  if (source.depth() == CV_8U) {
    cv::medianBlur(source, destination, aperture);
    return;
  }
  // cv::medianBlur takes only small apertures beyond 8-bit, so the median runs
  // on an 8-bit copy scaled to the largest magnitude.
  double minimum = 0, maximum = 0;
  cv::minMaxLoc(source, &minimum, &maximum);
  // The largest magnitude maps to 255: with values up to 0.8, 0.4 becomes 128, and 128 × 0.8/255 ≈
  // 0.4016 on the way back, at only 256 levels.
  double k = maximum;
  if (std::fabs(minimum) > k) k = std::fabs(minimum);

  cv::UMat small, smallMedian;
  small.create(source.size(), CV_8UC3);
  smallMedian.create(destination.size(), CV_8UC3);
  source.convertTo(small, CV_8U, 255.0 / k);
  cv::medianBlur(small, smallMedian, aperture);
  smallMedian.convertTo(destination, source.depth(), k / 255.0);
}

void dilateU(cv::UMat source, cv::UMat destination, double size) {
  // Floored and made odd, so the anchor at (-1,-1) is the box's centre: 4.7 gives 4 and then 5,
  // and 3.2 gives 3.
  int k = static_cast<int>(std::floor(size));
  if (k % 2 == 0) k += 1;
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k), cv::Point(-1, -1));
  const cv::UMat kernel = element.getUMat(cv::ACCESS_READ);
  cv::dilate(source, destination, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
}

void differenceKeyerU(cv::UMat first, cv::UMat second, cv::UMat *key, double gain, double offset) {
  const int depth = first.depth();
  cv::UMat difference;
  cv::absdiff(first, second, difference);
  cv::UMat normalised;
  if (depth == CV_32F)
    normalised = difference;
  else
    difference.convertTo(normalised, CV_32F, reciprocalOf(depth));

  cv::UMat squared;
  cv::pow(normalised, 2.0, squared);
  std::vector<cv::UMat> planes;
  cv::split(squared, planes);
  cv::UMat sum = planes[0];
  for (size_t i = 1; i < planes.size(); ++i) cv::add(sum, planes[i], sum);

  cv::UMat shifted, floored, clamped;
  // key = gain × sum − offset, clamped to 0..1 by the two thresholds. An 8-bit difference of
  // (51,0,0) gives 0.04, and with gain 10 and offset 0.1 that makes 0.3.
  sum.convertTo(shifted, -1, gain, -offset);
  cv::threshold(shifted, floored, 0.0, 1.0, cv::THRESH_TOZERO);
  cv::threshold(floored, clamped, 1.0, 1.0, cv::THRESH_TRUNC);

  if (depth == CV_32F)
    *key = clamped;
  else
    clamped.convertTo(*key, depth, depthMaximum(depth));
}

void alphaBlendU(cv::UMat first, cv::UMat second, cv::UMat alpha, cv::UMat destination) {
  const int depth = first.depth();
  cv::UMat secondWeight;
  cv::merge(std::vector<cv::UMat>(second.channels(), alpha), secondWeight);
  cv::UMat inverse;
  // The first image's weight is max − alpha, so the two weights add up to the depth's maximum and
  // the scale returns each product to the source's range.
  alpha.convertTo(inverse, -1, -1.0, depthMaximum(depth));
  cv::UMat firstWeight;
  cv::merge(std::vector<cv::UMat>(first.channels(), inverse), firstWeight);

  const double scale = reciprocalOf(depth);
  cv::UMat firstPart, secondPart;
  cv::multiply(first, firstWeight, firstPart, scale);
  cv::multiply(second, secondWeight, secondPart, scale);
  cv::add(firstPart, secondPart, destination);
}
