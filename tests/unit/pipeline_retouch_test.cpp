#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "gauss_blur.h"
#include "retouch.h"
#include "velmark_param.h"

namespace {

class RetouchCpu : public ::testing::Test {
 protected:
  void SetUp() override { cv::ocl::setUseOpenCL(false); }

  void manual(double edgeWidth, double threshold, double borderBlur) {
    record.EdgeDetectMode->value = kEdgeModeManual;
    record.edgeWidth->value = edgeWidth;
    record.threshold->value = threshold;
    record.borderBlur->value = borderBlur;
  }

  VelmarkParam record;  // defaults as built, scale 1
};

// The worked example: 200 x 64, all rows alike, `low` in columns 0-99 and
// `high` in columns 100-199.
cv::UMat stepFrame(int type = CV_32FC3, double low = 0.2, double high = 0.8) {
  cv::Mat m(64, 200, type, cv::Scalar::all(low));
  m.colRange(100, 200).setTo(cv::Scalar::all(high));
  return m.getUMat(cv::ACCESS_READ).clone();
}

cv::UMat randomFrame(int rows, int cols, int type, double low, double high) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(777);
  rng.fill(m, cv::RNG::UNIFORM, low, high);
  return m.getUMat(cv::ACCESS_READ).clone();
}

cv::Mat render(const cv::UMat &src, VelmarkParam &record) {
  cv::UMat dst(src.size(), src.type());
  Render_core(src, dst, &record);
  return dst.getMat(cv::ACCESS_READ).clone();
}

cv::Mat blurred(const cv::UMat &src, double sigma) {
  cv::UMat out(src.size(), src.type()), scratch(src.size(), src.type());
  GaussBlurU(src, out, scratch, sigma);
  return out.getMat(cv::ACCESS_READ).clone();
}

double maxAbsDiff(const cv::Mat &a, const cv::Mat &b) { return cv::norm(a, b, cv::NORM_INF); }

// Columns where every row and channel of a float mask view is 1.
std::vector<int> fullColumns(const cv::Mat &maskView) {
  std::vector<int> columns;
  for (int c = 0; c < maskView.cols; ++c) {
    double lo, hi;
    cv::minMaxLoc(maskView.col(c).reshape(1), &lo, &hi);
    if (lo == 1.0) columns.push_back(c);
  }
  return columns;
}

std::vector<int> range(int first, int last) {
  std::vector<int> r;
  for (int c = first; c <= last; ++c) r.push_back(c);
  return r;
}

TEST_F(RetouchCpu, WorkedExampleTable) {
  struct Row {
    int column;
    double off, mask, autoOut;
  };
  const std::vector<Row> table = {
      {0, 0.2000, 0.0000, 0.2000},   {50, 0.2000, 0.1093, 0.2000},  {60, 0.2008, 0.3556, 0.2005},
      {70, 0.2146, 0.6749, 0.2048},  {80, 0.2630, 0.9063, 0.2059},  {90, 0.3652, 0.9901, 0.2016},
      {95, 0.4147, 0.9992, 0.2002},  {99, 0.2382, 1.0000, 0.2000},  {100, 0.7618, 1.0000, 0.8000},
      {110, 0.6475, 0.9864, 0.7979}, {120, 0.7440, 0.8907, 0.7939}, {130, 0.7879, 0.6444, 0.7957},
      {140, 0.7996, 0.3251, 0.7997}, {150, 0.8000, 0.0937, 0.8000}, {199, 0.8000, 0.0000, 0.8000},
  };
  const cv::UMat src = stepFrame();

  cv::UMat dst(src.size(), src.type());
  const void *dstData = dst.handle(cv::ACCESS_READ);
  Render_core(src, dst, &record);
  EXPECT_EQ(dst.handle(cv::ACCESS_READ), dstData) << "the destination must be written in place";
  const cv::Mat autoOut = dst.getMat(cv::ACCESS_READ).clone();
  record.showMask->value = true;
  const cv::Mat mask = render(src, record);
  record.showMask->value = false;
  record.EdgeDetectMode->value = kEdgeModeOff;
  const cv::Mat off = render(src, record);

  // Same value in every row and channel, to four decimals.
  const double tol = 0.5e-4;
  for (const Row &row : table) {
    for (const auto &[view, want, name] : {std::tuple{&off, row.off, "Off"}, std::tuple{&mask, row.mask, "showMask"},
                                          std::tuple{&autoOut, row.autoOut, "Auto"}}) {
      double lo, hi;
      cv::minMaxLoc(view->col(row.column).reshape(1), &lo, &hi);
      EXPECT_NEAR(lo, want, tol) << name << " column " << row.column;
      EXPECT_NEAR(hi, want, tol) << name << " column " << row.column;
    }
  }
}

TEST_F(RetouchCpu, WorkedExampleHardMask) {
  const cv::UMat src = stepFrame();
  // Channel maximum of the edge response either side of the Auto cut 0.04.
  cv::Mat response;
  cv::absdiff(blurred(src, 3.0), blurred(src, 45.75), response);
  EXPECT_NEAR(response.at<cv::Vec3f>(5, 64)[0], 0.0377, 0.5e-4);
  EXPECT_NEAR(response.at<cv::Vec3f>(5, 65)[0], 0.0413, 0.5e-4);
  EXPECT_NEAR(response.at<cv::Vec3f>(5, 134)[0], 0.0413, 0.5e-4);
  EXPECT_NEAR(response.at<cv::Vec3f>(5, 135)[0], 0.0377, 0.5e-4);

  // With no border blur the mask view is the hard mask itself.
  struct Case {
    const char *name;
    double edgeWidth;
    std::vector<int> columns;
  };
  for (const Case &c : {Case{"Auto's width (Smoothness x 1.5)", 30.5 * 1.5, range(65, 134)},
                        Case{"Manual default width", 50.0, range(62, 137)}}) {
    manual(c.edgeWidth, 4.0, 0.0);
    record.showMask->value = true;
    const cv::Mat view = render(src, record);
    EXPECT_EQ(fullColumns(view), c.columns) << c.name;
    double lo, hi;
    cv::minMaxLoc(view.reshape(1), &lo, &hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 1.0);
  }
}

TEST_F(RetouchCpu, SwitchedOffSharesSourceAndReadsNothingElse) {
  const cv::UMat src = randomFrame(16, 24, CV_32FC3, 0, 1);
  cv::UMat dst(src.size(), src.type());
  record.Corvane_on->value = false;

  // Any read of another element would fault on these.
  std::vector<uiElement **> others = {
      reinterpret_cast<uiElement **>(&record.Smoothness),     reinterpret_cast<uiElement **>(&record.Texture),
      reinterpret_cast<uiElement **>(&record.TextureTransparency),
      reinterpret_cast<uiElement **>(&record.EdgeDetectMode), reinterpret_cast<uiElement **>(&record.showMask),
      reinterpret_cast<uiElement **>(&record.edgeWidth),      reinterpret_cast<uiElement **>(&record.borderBlur),
      reinterpret_cast<uiElement **>(&record.threshold),      reinterpret_cast<uiElement **>(&record.openclMode)};
  std::vector<uiElement *> saved;
  for (uiElement **member : others) {
    saved.push_back(*member);
    *member = nullptr;
  }
  Render_core(src, dst, &record);
  for (size_t i = 0; i < others.size(); ++i) *others[i] = saved[i];

  EXPECT_EQ(dst.u, src.u);
  EXPECT_EQ(dst.offset, src.offset);
  EXPECT_EQ(dst.size(), src.size());
  EXPECT_EQ(dst.type(), src.type());
  EXPECT_EQ(cv::norm(dst, src, cv::NORM_INF), 0.0);
}

TEST_F(RetouchCpu, FrequencySeparationTerms) {
  const cv::UMat src = randomFrame(48, 70, CV_32FC3, -0.3, 1.4);
  const cv::Mat source = src.getMat(cv::ACCESS_READ);
  const cv::Mat lowPass = blurred(src, 30.5), detailBlur = blurred(src, 5.0);
  record.EdgeDetectMode->value = kEdgeModeOff;

  // "TextureTransparency" 100 leaves the low-pass alone, bit for bit.
  record.TextureTransparency->value = 100.0;
  EXPECT_EQ(maxAbsDiff(render(src, record), lowPass), 0.0);

  // The detail weight is used as it is, also outside 0..1.
  for (double transparency : {0.0, 40.0, 150.0, -100.0}) {
    record.TextureTransparency->value = transparency;
    const double w = 1.0 - transparency / 100.0;
    const cv::Mat expected = lowPass + w * (source - detailBlur);
    EXPECT_LT(maxAbsDiff(render(src, record), expected), 2e-6) << "transparency " << transparency;
  }

  // Equal blurs cancel: the source comes back.
  record.TextureTransparency->value = 0.0;
  record.Texture->value = record.Smoothness->value = 20.0;
  EXPECT_LT(maxAbsDiff(render(src, record), source), 2e-6);
}

TEST_F(RetouchCpu, EdgeCases) {
  const cv::UMat uniform(30, 40, CV_32FC3, cv::Scalar(0.25f, 0.5f, 0.75f));
  const cv::UMat step = stepFrame();
  const cv::Mat stepSource = step.getMat(cv::ACCESS_READ).clone();

  // Uniform frame: output is the input, the mask view is all zero.
  EXPECT_LT(maxAbsDiff(render(uniform, record), uniform.getMat(cv::ACCESS_READ)), 1e-6);
  record.showMask->value = true;
  EXPECT_EQ(cv::countNonZero(render(uniform, record).reshape(1)), 0);

  // Render scale 0: every blur is a copy, the mask is empty.
  record.renderScale = 0.0;
  EXPECT_EQ(cv::countNonZero(render(step, record).reshape(1)), 0);
  record.showMask->value = false;
  EXPECT_LT(maxAbsDiff(render(step, record), stepSource), 1e-6);
  record.renderScale = 1.0;

  // "Off" ignores "showMask".
  const cv::Mat autoOut = render(step, record);
  record.EdgeDetectMode->value = kEdgeModeOff;
  const cv::Mat off = render(step, record);
  record.showMask->value = true;
  EXPECT_EQ(maxAbsDiff(render(step, record), off), 0.0);
  record.showMask->value = false;

  // Modes other than 0, 1 and 2 behave as "Auto".
  for (int mode : {3, -1, 1000}) {
    record.EdgeDetectMode->value = mode;
    EXPECT_EQ(maxAbsDiff(render(step, record), autoOut), 0.0) << "mode " << mode;
  }
}

// Values in the host's units pass through unclamped; the cut stays 0.04.
TEST_F(RetouchCpu, FloatValuesAreNeverClamped) {
  struct Case {
    double low, high, column95Off;
  };
  for (const Case &c : {Case{2.0, 8.0, 4.147}, Case{-0.2, -0.8, -0.4147}}) {
    const cv::UMat src = stepFrame(CV_32FC3, c.low, c.high);
    record.EdgeDetectMode->value = kEdgeModeOff;
    EXPECT_NEAR(render(src, record).at<cv::Vec3f>(7, 95)[1], c.column95Off, 1e-3);
  }
  // Ten times the worked example's contrast: same cut, so a wider hard mask.
  manual(30.5 * 1.5, 4.0, 0.0);
  record.showMask->value = true;
  const std::vector<int> columns = fullColumns(render(stepFrame(CV_32FC3, 2.0, 8.0), record));
  ASSERT_FALSE(columns.empty());
  EXPECT_LT(columns.front(), 64);
  EXPECT_GT(columns.back(), 135);
}

// The cut: a channel maximum equal to it stays out of the mask.
TEST_F(RetouchCpu, ThresholdCut) {
  // 8-bit, so the edge response is exact. No wide blur and no border blur:
  // the mask view is (|G(source, 3) - source| > cut) x 255.
  cv::Mat m(8, 40, CV_8UC3, cv::Scalar::all(0));
  m.colRange(20, 40).setTo(cv::Scalar::all(138));
  const cv::UMat src = m.getUMat(cv::ACCESS_READ);
  cv::Mat response;
  cv::absdiff(blurred(src, 3.0), m, response);
  ASSERT_EQ(response.at<cv::Vec3b>(3, 19)[0], 51);  // also at column 20
  ASSERT_EQ((20.0 * 0.01) * 255.0, 51.0);

  struct Case {
    double threshold;
    std::vector<int> columns;
  };
  for (const Case &c : {Case{0.0, range(17, 22)}, Case{19.9, range(19, 20)}, Case{20.0, {}}}) {
    manual(0.0, c.threshold, 0.0);
    record.showMask->value = true;
    const cv::Mat view = render(src, record);
    std::vector<int> set;
    for (int col = 0; col < view.cols; ++col) {
      const cv::Vec3b px = view.at<cv::Vec3b>(3, col);
      EXPECT_TRUE(px[0] == px[1] && px[1] == px[2] && (px[0] == 0 || px[0] == 255));
      if (px[0] == 255) set.push_back(col);
    }
    EXPECT_EQ(set, c.columns) << "threshold " << c.threshold;
  }
}

// Integer frames: sums and differences are taken in 32 bits, saturation
// happens only at the final conversion.
TEST_F(RetouchCpu, IntegerDepthsSaturateOnlyAtTheEnd) {
  struct Case {
    int type;
    double maximum;
  };
  record.EdgeDetectMode->value = kEdgeModeOff;
  for (const Case &c : {Case{CV_8UC3, 255.0}, Case{CV_16UC3, 65535.0}}) {
    // low-pass + source is twice 0.78 x maximum: would saturate if summed at depth.
    const double level = std::round(0.78 * c.maximum);
    const cv::UMat uniform(12, 20, c.type, cv::Scalar::all(level));
    EXPECT_EQ(cv::norm(render(uniform, record), uniform.getMat(cv::ACCESS_READ), cv::NORM_INF), 0.0);

    // A bright line on black and a dark line on white: the exact result
    // leaves the range beside both lines.
    cv::Mat f(16, 200, CV_32FC3, cv::Scalar::all(0));
    f.colRange(100, 200).setTo(cv::Scalar::all(c.maximum));
    f.col(50).setTo(cv::Scalar::all(c.maximum));
    f.col(150).setTo(cv::Scalar::all(0));
    cv::Mat exact = render(f.getUMat(cv::ACCESS_READ), record), integerFrame;
    f.convertTo(integerFrame, c.type);
    const cv::Mat out = render(integerFrame.getUMat(cv::ACCESS_READ), record);
    int below = 0, above = 0;
    for (int col = 0; col < 200; ++col) {
      const double e = exact.at<cv::Vec3f>(4, col)[0];
      const double o = c.type == CV_8UC3 ? out.at<cv::Vec3b>(4, col)[0] : out.at<cv::Vec3w>(4, col)[0];
      if (e < -3) {
        ++below;
        EXPECT_EQ(o, 0.0) << "column " << col;
      } else if (e > c.maximum + 3) {
        ++above;
        EXPECT_EQ(o, c.maximum) << "column " << col;
      } else {
        EXPECT_NEAR(o, std::min(std::max(e, 0.0), c.maximum), 3.0) << "column " << col;
      }
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);
  }
}

// Integer frames with the mask: mask values and the blend follow the depth's maximum.
TEST_F(RetouchCpu, IntegerDepthsMaskAndBlend) {
  const cv::UMat src = stepFrame();
  const cv::Mat autoOut = render(src, record);
  record.showMask->value = true;
  const cv::Mat mask = render(src, record);
  record.showMask->value = false;

  const cv::UMat src16 = stepFrame(CV_16UC3, 0.2 * 65535, 0.8 * 65535);
  cv::Mat out16, mask16;
  render(src16, record).convertTo(out16, CV_32F, 1.0 / 65535);
  record.showMask->value = true;
  render(src16, record).convertTo(mask16, CV_32F, 1.0 / 65535);
  EXPECT_LT(maxAbsDiff(out16, autoOut), 1e-4);
  EXPECT_LT(maxAbsDiff(mask16, mask), 1e-4);
}

}  // namespace
