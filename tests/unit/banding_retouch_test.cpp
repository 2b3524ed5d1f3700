// The banded frame work against the whole-frame reference: same pixels, up to
// the rounding of a box filter's running sums, which restart at every band
// edge. Such a rounding difference can flip the hard mask where a pixel's
// edge response sits on the cut; those flips are counted, must lie on the
// cut, and may change the output only within the mask blur's reach.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "frame_bands.h"
#include "gauss_blur.h"
#include "retouch.h"
#include "velmark_param.h"

namespace {

constexpr double kTolerance = 1e-6;

class Banding : public ::testing::Test {
 protected:
  void SetUp() override { cv::ocl::setUseOpenCL(false); }
  void TearDown() override {
    setFrameWork(FrameWork::Banded);
    setBandRows(0);
    cv::setNumThreads(-1);
  }
};

struct Mode {
  std::string name;
  bool on = true;
  int edgeMode = kEdgeModeAuto;
  bool showMask = false;
  double edgeWidth = 50, threshold = 4, borderBlur = 25;  // Manual only
  double scale = 1.0;
};

void apply(const Mode &mode, VelmarkParam &record) {
  record.Corvane_on->value = mode.on;
  record.EdgeDetectMode->value = mode.edgeMode;
  record.showMask->value = mode.showMask;
  record.edgeWidth->value = mode.edgeWidth;
  record.threshold->value = mode.threshold;
  record.borderBlur->value = mode.borderBlur;
  record.renderScale = mode.scale;
}

bool hasMask(const Mode &m) { return m.on && m.edgeMode != kEdgeModeOff; }
double edgeWidthOf(const Mode &m, const VelmarkParam &r) {
  return m.edgeMode == kEdgeModeManual ? m.edgeWidth : r.Smoothness->value * 1.5;
}
double thresholdOf(const Mode &m) { return m.edgeMode == kEdgeModeManual ? m.threshold : 4.0; }
double borderBlurOf(const Mode &m, const VelmarkParam &r) {
  return m.edgeMode == kEdgeModeManual ? m.borderBlur : edgeWidthOf(m, r) * 0.5;
}

cv::Mat render(const cv::Mat &frame, const Mode &mode, FrameWork work, int bandRows = 0) {
  setFrameWork(work);
  setBandRows(bandRows);
  VelmarkParam record;
  apply(mode, record);
  const cv::UMat src = frame.getUMat(cv::ACCESS_READ).clone();
  cv::UMat dst(src.size(), src.type());
  Render_core(src, dst, &record);
  cv::Mat out = dst.getMat(cv::ACCESS_READ).clone();
  setFrameWork(FrameWork::Banded);
  setBandRows(0);
  return out;
}

// Largest difference over the channels, per pixel.
cv::Mat pixelDifference(const cv::Mat &a, const cv::Mat &b) {
  cv::Mat d, planes[4];
  cv::absdiff(a, b, d);
  cv::split(d, planes);
  cv::Mat m = planes[0].clone();
  for (int i = 1; i < d.channels(); ++i) cv::max(m, planes[i], m);
  return m;
}

// The edge response the hard mask is cut from, taken whole-frame.
cv::Mat edgeResponse(const cv::Mat &frame, double edgeWidth, double scale) {
  setFrameWork(FrameWork::WholeFrame);
  const cv::UMat src = frame.getUMat(cv::ACCESS_READ);
  cv::UMat reference(src.size(), src.type()), wide(src.size(), src.type()), scratch(src.size(), src.type());
  GaussBlurU(src, reference, scratch, 3.0 * scale);
  GaussBlurU(src, wide, scratch, edgeWidth * scale);
  setFrameWork(FrameWork::Banded);
  cv::Mat difference;
  cv::absdiff(reference, wide, difference);
  return pixelDifference(difference, cv::Mat::zeros(difference.size(), difference.type()));
}

// Smooth shapes with grain in 0..1; its edge responses spread across the cut.
cv::Mat randomFrame(int cols, int rows, int seed) {
  cv::RNG rng(seed);
  cv::Mat coarse(rows / 8 + 2, cols / 8 + 2, CV_32FC3), frame, grain(rows, cols, CV_32FC3);
  rng.fill(coarse, cv::RNG::UNIFORM, 0.1, 0.9);
  cv::resize(coarse, frame, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
  rng.fill(grain, cv::RNG::UNIFORM, -0.1, 0.1);
  return frame + grain;
}

// Values from 1e-9 to 1, evenly spread in magnitude: too many significant
// bits for a box's double sums to stay exact, so their rounding depends on
// where the sums restart.
cv::Mat deepShadowFrame(int cols, int rows, int seed) {
  cv::RNG rng(seed);
  cv::Mat exponent(rows, cols, CV_32FC3), frame;
  rng.fill(exponent, cv::RNG::UNIFORM, -9.0 * std::log(10.0), 0.0);
  cv::exp(exponent, frame);
  return frame;
}

cv::Mat stepFrame() {
  cv::Mat m(64, 200, CV_32FC3, cv::Scalar::all(0.2));
  m.colRange(100, 200).setTo(cv::Scalar::all(0.8));
  return m;
}

struct Tally {
  int renders = 0, differing = 0, flips = 0, flipRenders = 0;
  double largest = 0;
};

void compare(const cv::Mat &frame, const Mode &mode, int bandRows, Tally &tally, const std::string &label) {
  SCOPED_TRACE(label + ", " + mode.name + ", band rows " + std::to_string(bandRows));
  const cv::Mat serial = render(frame, mode, FrameWork::WholeFrame);
  const cv::Mat banded = render(frame, mode, FrameWork::Banded, bandRows);
  ASSERT_EQ(banded.size(), serial.size());
  ASSERT_EQ(banded.type(), serial.type());
  const cv::Mat difference = pixelDifference(serial, banded);
  cv::Mat nearFlip = cv::Mat::zeros(difference.size(), CV_8U);
  if (hasMask(mode)) {
    VelmarkParam defaults;
    Mode hard = mode;
    hard.edgeMode = kEdgeModeManual;
    hard.edgeWidth = edgeWidthOf(mode, defaults);
    hard.threshold = thresholdOf(mode);
    hard.borderBlur = 0;  // the mask view is then the hard mask
    hard.showMask = true;
    const cv::Mat flipped = pixelDifference(render(frame, hard, FrameWork::WholeFrame),
                                            render(frame, hard, FrameWork::Banded, bandRows)) > 0;
    const int flips = cv::countNonZero(flipped);
    if (flips > 0) {
      tally.flips += flips;
      ++tally.flipRenders;
      // Every flip sits on the cut, within rounding.
      cv::Mat offCut;
      cv::absdiff(edgeResponse(frame, hard.edgeWidth, mode.scale), cv::Scalar(hard.threshold * 0.01), offCut);
      EXPECT_EQ(cv::countNonZero((offCut > kTolerance) & flipped), 0) << "a flip away from the cut";
      // A flip reaches as far as the mask blur's three boxes.
      std::array<int, 3> widths;
      boxesForGauss(borderBlurOf(mode, defaults) * mode.scale * 0.5, widths);
      int reach = 0;
      for (int w : widths) reach += std::max(w, 1) / 2;
      cv::dilate(flipped, nearFlip,
                 cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
    }
  }
  double largest = 0;
  cv::minMaxLoc(difference, nullptr, &largest, nullptr, nullptr, ~nearFlip);
  EXPECT_LE(largest, kTolerance);
  tally.largest = std::max(tally.largest, largest);
  ++tally.renders;
  if (cv::countNonZero(difference) > 0) ++tally.differing;
}

std::vector<Mode> modes() {
  std::vector<Mode> list;
  list.push_back({"Auto"});
  Mode m{"Auto showMask"};
  m.showMask = true;
  list.push_back(m);
  m = {"Manual"};
  m.edgeMode = kEdgeModeManual;
  list.push_back(m);
  m.name = "Manual showMask";
  m.showMask = true;
  list.push_back(m);
  m = {"Manual narrow, low threshold"};
  m.edgeMode = kEdgeModeManual;
  m.edgeWidth = 8;
  m.threshold = 2;
  m.borderBlur = 3;
  list.push_back(m);
  m = {"Off"};
  m.edgeMode = kEdgeModeOff;
  list.push_back(m);
  m.name = "Off showMask";
  m.showMask = true;
  list.push_back(m);
  m = {"Corvane_on off"};
  m.on = false;
  list.push_back(m);
  m = {"Auto at render scale 0.5"};
  m.scale = 0.5;
  list.push_back(m);
  return list;
}

TEST_F(Banding, RetouchMatchesWholeFrameInEveryMode) {
  struct Frame {
    std::string label;
    cv::Mat pixels;
  };
  std::vector<Frame> frames = {{"worked example 200x64", stepFrame()}};
  // cols x rows: one row, one column, smaller than the widest box (47) either
  // way or both, and larger frames with several automatic bands.
  const std::vector<std::array<int, 2>> sizes = {{61, 1}, {1, 61}, {3, 5},    {9, 200},
                                                  {200, 9}, {45, 33}, {127, 71}, {333, 129}};
  int seed = 1;
  for (const auto &s : sizes)
    frames.push_back({"random " + std::to_string(s[0]) + "x" + std::to_string(s[1]), randomFrame(s[0], s[1], seed++)});
  frames.push_back({"deep shadows 97x83", deepShadowFrame(97, 83, seed)});

  Tally tally;
  for (const Frame &frame : frames)
    for (const Mode &mode : modes())
      for (int bandRows : {0, 1, 2, 3, 7}) compare(frame.pixels, mode, bandRows, tally, frame.label);

  std::printf("%d renders compared, %d not bit-identical, largest difference %.3g; %d hard-mask flips in %d renders\n",
              tally.renders, tally.differing, tally.largest, tally.flips, tally.flipRenders);
  RecordProperty("hard_mask_flips", tally.flips);
}

TEST_F(Banding, SwitchedOffStillSharesTheSource) {
  Mode off{"off"};
  off.on = false;
  VelmarkParam record;
  apply(off, record);
  const cv::UMat src = randomFrame(40, 30, 3).getUMat(cv::ACCESS_READ).clone();
  cv::UMat dst(src.size(), src.type());
  Render_core(src, dst, &record);
  EXPECT_EQ(dst.u, src.u);
}

// Integer sums are exact: 8- and 16-bit frames come out bit for bit.
TEST_F(Banding, IntegerFramesAreBitIdentical) {
  for (int type : {CV_8UC3, CV_16UC3}) {
    const double maximum = type == CV_8UC3 ? 255.0 : 65535.0;
    cv::Mat frame;
    randomFrame(131, 77, 11).convertTo(frame, type, maximum);
    for (const Mode &mode : modes())
      for (int bandRows : {0, 1, 5}) {
        const cv::Mat serial = render(frame, mode, FrameWork::WholeFrame);
        const cv::Mat banded = render(frame, mode, FrameWork::Banded, bandRows);
        EXPECT_EQ(cv::norm(serial, banded, cv::NORM_INF), 0.0) << mode.name << ", band rows " << bandRows;
      }
  }
}

// Band edges follow the frame alone: the thread count never changes a bit.
TEST_F(Banding, ResultDoesNotDependOnTheThreadCount) {
  const cv::Mat frame = randomFrame(301, 257, 5);
  cv::setNumThreads(1);
  const cv::Mat one = render(frame, Mode{"Auto"}, FrameWork::Banded);
  cv::setNumThreads(-1);
  const cv::Mat all = render(frame, Mode{"Auto"}, FrameWork::Banded);
  EXPECT_EQ(cv::norm(one, all, cv::NORM_INF), 0.0);
}

// One blur, every box width from a copy to wider than the frame, band edges
// everywhere; the source is left as it was.
TEST_F(Banding, BlurMatchesWholeFrame) {
  const cv::Mat frame = randomFrame(53, 41, 9);
  const cv::Mat before = frame.clone();
  for (double sigma : {0.0, 2.0, 5.0, 30.5, 45.75, 200.0})
    for (int bandRows : {0, 1, 4, 40}) {
      cv::UMat src = frame.getUMat(cv::ACCESS_READ), out(frame.size(), frame.type()),
               scratch(frame.size(), frame.type());
      GaussBlurU(src, out, scratch, sigma);
      const cv::Mat serial = out.getMat(cv::ACCESS_READ).clone();
      setBandRows(bandRows);
      cv::Mat banded(frame.size(), frame.type(), cv::Scalar::all(-1)), bandScratch(frame.size(), frame.type());
      GaussBlurBands(frame, banded, bandScratch, sigma);
      setBandRows(0);
      EXPECT_LE(cv::norm(serial, banded, cv::NORM_INF), kTolerance) << "sigma " << sigma << ", band rows " << bandRows;
    }
  EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);
}

}  // namespace
