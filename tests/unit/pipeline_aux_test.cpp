/*
 * Tests four auxiliary frame operations from aux_ops.h with OpenCL switched off: a median blur, a
 * dilation, a difference keyer and an alpha blend. Each test builds seeded random or constant host
 * frames with randomMat and uploads them with onDevice. It then runs the operation on UMats and
 * compares the result with an OpenCV reference or with the formula worked out by hand in the test.
 * The median and keyer cases cover 8-bit, 16-bit and float depths, and the keyer and blend results
 * are scaled by each depth's maximum.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "aux_ops.h"

namespace {

class AuxCpu : public ::testing::Test {
 protected:
  // Forces the CPU path, so UMat operations can be compared bit for bit with cv::Mat references
  // computed on the host.
  void SetUp() override { cv::ocl::setUseOpenCL(false); }
};

// A fixed seed makes every call with the same arguments return the same frame; KeyerFormula passes
// seeds 1 and 2 to get two frames that differ.
cv::Mat randomMat(int rows, int cols, int type, double low, double high, int seed = 99) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, low, high);
  return m;
}

// The clone gives the device matrix its own data, so it does not depend on `m` staying alive.
cv::UMat onDevice(const cv::Mat &m) { return m.getUMat(cv::ACCESS_READ).clone(); }

TEST_F(AuxCpu, MedianOn8BitIsOpenCVsMedian) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (int aperture : {3, 5, 9}) {
      // The range 0 to 256 covers every byte value.
      const cv::Mat src = randomMat(33, 41, type, 0, 256);
      cv::UMat dst(src.size(), src.type());
      MedianBlurFixU(onDevice(src), dst, aperture);
      cv::Mat expected;
      cv::medianBlur(src, expected, aperture);
      // A NORM_INF of 0 means each pixel matches exactly, not just on average.
      EXPECT_EQ(cv::norm(dst.getMat(cv::ACCESS_READ), expected, cv::NORM_INF), 0.0)
          << "type " << type << " aperture " << aperture;
    }
  }
}

// Other depths go through 8 bits scaled to the largest magnitude k: the result
// is the true median quantised to multiples of k/255, negatives taken as 0.
TEST_F(AuxCpu, MedianOnOtherDepthsFollowsTheEightBitRoundTrip) {
  struct Case {
    int type;
    double low, high;
    int aperture;
  };
  for (const Case &c : {Case{CV_32FC3, -0.5, 2.0, 3}, Case{CV_32FC1, -3.0, 1.0, 5}, Case{CV_16UC3, 0, 65536, 5},
                        Case{CV_16UC1, 0, 1000, 3}}) {
    const cv::Mat src = randomMat(29, 37, c.type, c.low, c.high);
    double lo, hi;
    cv::minMaxLoc(src, &lo, &hi);
    // Example: for CV_32FC1 over -3 to 1, k is about 3, so the step is about 0.0118.
    const double k = std::max(hi, std::fabs(lo));
    const double step = k / 255.0;

    cv::UMat dst(src.size(), src.type());
    MedianBlurFixU(onDevice(src), dst, c.aperture);
    cv::Mat out, trueMedian;
    dst.getMat(cv::ACCESS_READ).convertTo(out, CV_64F);
    cv::medianBlur(src, trueMedian, c.aperture);
    trueMedian.convertTo(trueMedian, CV_64F);
    // Negative medians are clamped to 0 to match the round trip through 8 bits described above.
    trueMedian = cv::max(trueMedian, 0.0);

    // 16-bit outputs are whole numbers, so converting back can add up to half a unit; float adds
    // only tiny error.
    const double depthRounding = CV_MAT_DEPTH(c.type) == CV_16U ? 0.5 : 1e-5;
    EXPECT_LE(cv::norm(out, trueMedian, cv::NORM_INF), step / 2 + depthRounding) << "type " << c.type;
    std::set<double> levels(out.begin<double>(), out.end<double>());
    if (out.channels() == 3) {
      // Reshaping to one channel puts every channel's value into the set, not just whole pixels.
      const cv::Mat flat = out.reshape(1);
      levels = std::set<double>(flat.begin<double>(), flat.end<double>());
    }
    // The 8-bit intermediate allows at most 256 distinct output levels.
    EXPECT_LE(levels.size(), 256u);
    for (double v : levels) EXPECT_NEAR(v / step, std::round(v / step), depthRounding / step + 1e-4);
  }

  // Any aperture, as on 8 bits (float medians beyond 5 are refused by OpenCV).
  const cv::Mat wide = randomMat(20, 20, CV_32FC3, 0, 1);
  cv::UMat wideOut(wide.size(), wide.type());
  EXPECT_NO_THROW(MedianBlurFixU(onDevice(wide), wideOut, 9));

  // No positive value: zeros.
  for (double low : {0.0, -2.0}) {
    const cv::Mat src = randomMat(15, 15, CV_32FC3, low, 0.0);
    // The destination is prefilled with 7, so a count of zero proves the operation wrote every
    // value.
    cv::UMat dst(src.size(), src.type(), cv::Scalar::all(7));
    MedianBlurFixU(onDevice(src), dst, 3);
    EXPECT_EQ(cv::countNonZero(dst.getMat(cv::ACCESS_READ).reshape(1)), 0) << "low " << low;
  }
}

TEST_F(AuxCpu, DilationElementAndBorder) {
  struct Case {
    double size;
    int element;
  };
  const cv::Mat src = randomMat(21, 26, CV_32FC3, -5.0, -1.0);  // all negative: a zero border would win
  // The cases expect these element widths: size 0.5 gives 1, sizes 2.0 and 3.9 give 3, and size
  // 4.0 gives 5.
  for (const Case &c : {Case{0.5, 1}, Case{2.0, 3}, Case{3.9, 3}, Case{4.0, 5}}) {
    cv::UMat dst(src.size(), src.type());
    dilateU(onDevice(src), dst, c.size);
    const cv::Mat out = dst.getMat(cv::ACCESS_READ);
    const int r = c.element / 2;
    double worst = 0;
    for (int y = 0; y < src.rows; ++y)
      for (int x = 0; x < src.cols; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          float best = -1e30f;
          // The window is clipped to the image, so pixels outside the border take no part; with
          // all-negative input, a zero border would show up as a wrong maximum.
          for (int yy = std::max(0, y - r); yy <= std::min(src.rows - 1, y + r); ++yy)
            for (int xx = std::max(0, x - r); xx <= std::min(src.cols - 1, x + r); ++xx)
              best = std::max(best, src.at<cv::Vec3f>(yy, xx)[ch]);
          worst = std::max(worst, (double)std::fabs(out.at<cv::Vec3f>(y, x)[ch] - best));
        }
    EXPECT_EQ(worst, 0.0) << "size " << c.size;
  }
}

TEST_F(AuxCpu, KeyerOnEqualSources) {
  struct Case {
    int type;
    double offset, expected;
  };
  // With equal sources the difference is zero, so the gain drops out and the key is clamp(-offset,
  // 0, 1) times the maximum. For example, 0.25 x 255 = 63.75 rounds to 64, 0.25 x 65535 rounds to
  // 16384, and an offset of -2 clamps to the full maximum.
  for (const Case &c : {Case{CV_8UC3, 0.0, 0}, Case{CV_8UC3, 0.3, 0}, Case{CV_8UC3, -0.25, 64},
                        Case{CV_8UC3, -2.0, 255}, Case{CV_16UC4, -0.25, 16384}, Case{CV_16UC4, 0.5, 0},
                        Case{CV_32FC3, -0.25, 0.25}, Case{CV_32FC3, -1.5, 1.0}, Case{CV_32FC3, 0.0, 0.0}}) {
    const cv::UMat a = onDevice(randomMat(9, 13, c.type, 0, CV_MAT_DEPTH(c.type) == CV_32F ? 1.0 : 200.0));
    cv::UMat key;
    differenceKeyerU(a, a.clone(), &key, 3.0, c.offset);
    // The key is always single-channel, at the source's depth.
    ASSERT_EQ(key.type(), CV_MAKETYPE(CV_MAT_DEPTH(c.type), 1));
    ASSERT_EQ(key.size(), a.size());
    double lo, hi;
    cv::minMaxLoc(key, &lo, &hi);
    EXPECT_EQ(lo, c.expected) << "type " << c.type << " offset " << c.offset;
    EXPECT_EQ(hi, c.expected) << "type " << c.type << " offset " << c.offset;
  }
}

// Key = clamp(gain x sum over channels of ((first - second) / maximum)^2 - offset, 0, 1) x maximum.
TEST_F(AuxCpu, KeyerFormula) {
  cv::Mat a(1, 3, CV_8UC3, cv::Scalar(0, 0, 0)), b(1, 3, CV_8UC3, cv::Scalar(0, 0, 0));
  // A full 255 in one channel gives (1)^2 x gain 1 = 1, so the key is 255.
  b.at<cv::Vec3b>(0, 0) = {255, 0, 0};
  b.at<cv::Vec3b>(0, 1) = {0, 0, 255};
  b.at<cv::Vec3b>(0, 2) = {0, 51, 0};  // (0.2)^2 = 0.04
  cv::UMat key;
  differenceKeyerU(onDevice(a), onDevice(b), &key, 1.0, 0.0);
  const cv::Mat k8 = key.getMat(cv::ACCESS_READ);
  EXPECT_EQ(k8.at<uchar>(0, 0), 255);
  EXPECT_EQ(k8.at<uchar>(0, 1), 255);
  EXPECT_EQ(k8.at<uchar>(0, 2), 10);  // 0.04 x 255 = 10.2

  struct Case {
    int type;
    double maximum, gain, offset, tolerance;
  };
  for (const Case &c : {Case{CV_16UC3, 65535.0, 2.0, 0.1, 1.0}, Case{CV_16UC4, 65535.0, 3.0, 0.4, 1.0},
                        Case{CV_32FC3, 1.0, 2.0, 0.1, 1e-6}, Case{CV_32FC4, 1.0, 3.0, 0.4, 1e-6}}) {
    const bool isFloat = CV_MAT_DEPTH(c.type) == CV_32F;
    const cv::Mat x = randomMat(11, 17, c.type, 0, isFloat ? 1.0 : 65536.0, 1);
    const cv::Mat y = randomMat(11, 17, c.type, 0, isFloat ? 1.0 : 65536.0, 2);
    // A deliberately wrong size and type; the checks below pass only if the keyer reallocates the
    // key.
    cv::UMat k(3, 3, CV_8UC1);  // re-created by the keyer
    differenceKeyerU(onDevice(x), onDevice(y), &k, c.gain, c.offset);
    ASSERT_EQ(k.type(), CV_MAKETYPE(CV_MAT_DEPTH(c.type), 1));
    cv::Mat got;
    k.getMat(cv::ACCESS_READ).convertTo(got, CV_64F);
    cv::Mat xd, yd;
    // Dividing by the depth's maximum brings both frames to the 0 to 1 scale of the formula.
    x.convertTo(xd, CV_64F, 1.0 / c.maximum);
    y.convertTo(yd, CV_64F, 1.0 / c.maximum);
    const int n = x.channels();
    double worst = 0;
    int clampedLow = 0, clampedHigh = 0;
    for (int r = 0; r < x.rows; ++r)
      for (int col = 0; col < x.cols; ++col) {
        double s = 0;
        for (int ch = 0; ch < n; ++ch) {
          const double d = xd.ptr<double>(r)[col * n + ch] - yd.ptr<double>(r)[col * n + ch];
          s += d * d;
        }
        const double t = std::min(std::max(c.gain * s - c.offset, 0.0), 1.0);
        clampedLow += t == 0.0;
        clampedHigh += t == 1.0;
        worst = std::max(worst, std::fabs(got.at<double>(r, col) - t * c.maximum));
      }
    EXPECT_LE(worst, c.tolerance) << "type " << c.type;
    // Both clamp checks make sure each random case reaches both ends of the clamp.
    EXPECT_GT(clampedLow, 0) << "type " << c.type << ": the case should reach the low clamp";
    EXPECT_GT(clampedHigh, 0) << "type " << c.type << ": the case should reach the high clamp";
  }
}

TEST_F(AuxCpu, BlendEndsAndMiddle) {
  struct Case {
    int type;
    double first, second, alpha, expected;
  };
  // The alpha is scaled by the depth's maximum. For example, 8-bit alpha 51 is 0.2, so 200 + 0.2 x
  // (100 - 200) = 180, and float alpha 0.25 gives 0.8 + 0.25 x (-1.2) = 0.5. The last case shows
  // float values above 1 are not clamped.
  for (const Case &c : {Case{CV_8UC3, 200, 100, 0, 200}, Case{CV_8UC3, 200, 100, 255, 100},
                        Case{CV_8UC3, 200, 100, 51, 180}, Case{CV_16UC3, 60000, 10000, 0, 60000},
                        Case{CV_16UC3, 60000, 10000, 65535, 10000}, Case{CV_16UC3, 60000, 10000, 13107, 50000},
                        Case{CV_32FC3, 0.8, -0.4, 0, 0.8}, Case{CV_32FC3, 0.8, -0.4, 1, -0.4},
                        Case{CV_32FC3, 0.8, -0.4, 0.25, 0.5}, Case{CV_32FC3, 2.0, 3.0, 0.5, 2.5}}) {
    const cv::UMat first(4, 5, c.type, cv::Scalar::all(c.first));
    const cv::UMat second(4, 5, c.type, cv::Scalar::all(c.second));
    // The alpha is one channel at the frames' depth and weights every channel.
    const cv::UMat alpha(4, 5, CV_MAKETYPE(CV_MAT_DEPTH(c.type), 1), cv::Scalar::all(c.alpha));
    cv::UMat dst(first.size(), first.type());
    alphaBlendU(first, second, alpha, dst);
    double lo, hi;
    // Reshaping to one channel makes the minimum and maximum cover all channels.
    cv::minMaxLoc(dst.reshape(1), &lo, &hi);
    EXPECT_NEAR(lo, c.expected, 1e-6) << "type " << c.type << " alpha " << c.alpha;
    EXPECT_NEAR(hi, c.expected, 1e-6) << "type " << c.type << " alpha " << c.alpha;
  }
}

}  // namespace
