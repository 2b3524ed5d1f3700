#include "gauss_blur.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "frame_bands.h"

namespace {
// From this ideal width on, 3 * L * L no longer fits in an int.
constexpr double kFirstUnsupportedWidth = 26755.0;
// The largest sigma below that width; wider sigmas get its widths.
constexpr double kLargestSigma = 13377.4999;
}  // namespace

void boxesForGauss(double sigma, std::array<int, 3> &sizes) {
  // A sigma that is not a number (0 x infinity, say) blurs nothing.
  if (std::isnan(sigma)) sigma = 0.0;
  const double s = (12.0 * sigma) * sigma;
  const double idealWidth = std::sqrt(s / 3.0 + 1.0);
  if (!(idealWidth < kFirstUnsupportedWidth)) {
    boxesForGauss(kLargestSigma, sizes);
    return;
  }
  int lower = static_cast<int>(std::floor(idealWidth));
  if (lower % 2 == 0) lower -= 1;
  const int upper = lower + 2;
  // The integer terms are formed in int on purpose: results depend on it.
  const double smallerCount = (s - static_cast<double>(3 * lower * lower) - static_cast<double>(12 * lower) - 9.0) /
                              static_cast<double>(-4 * lower - 4);
  const int m = static_cast<int>(smallerCount > 0 ? std::floor(smallerCount + 0.5)
                                                  : -std::trunc(std::fabs(smallerCount) + 0.5));
  for (int i = 0; i < 3; ++i) sizes[i] = i < m ? lower : upper;
}

namespace {

std::array<int, 3> halfSigmaWidths(double sigma) {
  std::array<int, 3> widths;
  boxesForGauss(sigma * 0.5, widths);
  for (int &w : widths)
    if (w < 1) w = 1;
  return widths;
}

void box(const cv::UMat &from, cv::UMat &to, int width, int height) {
  cv::blur(from, to, cv::Size(width, height), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
}

// Each band reads its neighbour rows from the whole input (a region that is
// not isolated), so only the frame's own edges are mirrored. A pass writes
// its output's band rows only: all bands end before the next pass reads it.
// The output band is passed as a fixed-size array, so a mismatch throws
// instead of writing into a new matrix.
void boxBands(const cv::Mat &from, const cv::Mat &to, int width, int height) {
  forEachBand(from.rows, [&](const cv::Range &rows) {
    cv::blur(from.rowRange(rows), to.rowRange(rows), cv::Size(width, height), cv::Point(-1, -1),
             cv::BORDER_REFLECT_101);
  });
}

}  // namespace

void GaussBlurBox3bU(cv::UMat source, cv::UMat result, cv::UMat scratch, double sigma) {
  const std::array<int, 3> w = halfSigmaWidths(sigma);
  box(source, result, w[0], w[0]);
  box(result, scratch, w[1], w[1]);
  box(scratch, result, w[2], w[2]);
}

void GaussBlurBands(const cv::Mat &source, const cv::Mat &result, const cv::Mat &scratch, double sigma) {
  const std::array<int, 3> w = halfSigmaWidths(sigma);
  boxBands(source, result, w[0], w[0]);
  boxBands(result, scratch, w[1], w[1]);
  boxBands(scratch, result, w[2], w[2]);
}

void GaussBlurU(cv::UMat source, cv::UMat result, cv::UMat scratch, double sigma) {
  GaussBlurBox3bU(source, result, scratch, sigma);
}

bool survivesGaussBlur(const BoxFilterDevice &device, cv::Size frame, int channels, double sigma) {
  for (int w : halfSigmaWidths(sigma))
    if (!survivesBoxFilter(device, frame, channels, cv::Size(w, w))) return false;
  return true;
}

void GaussBlurBox4U(cv::UMat source, cv::UMat result, cv::UMat scratch, double sigma) {
  const std::array<int, 3> w = halfSigmaWidths(sigma);
  box(source, scratch, w[0], 1);
  box(scratch, result, 1, w[0]);
  box(result, scratch, w[1], 1);
  box(scratch, result, 1, w[1]);
  box(result, scratch, w[2], 1);
  box(scratch, result, 1, w[2]);
}
