// Float frames with the odd NaN or infinity, as renderers sometimes hand
// them over: the damage stays where the bad values are, on both frame works,
// and a switched-off effect passes them through untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core/ocl.hpp>

#include "actions.h"
#include "frame_bands.h"
#include "standin.h"
#include "velmark_param.h"

namespace {

const OfxRectI kBounds{5, 7, 69, 103};  // 64 x 96: six bands of 16 rows

struct BadValue {
  int x, y, c;
  float value;
};
const BadValue kBadValues[] = {
    {20, 30, 0, std::numeric_limits<float>::quiet_NaN()},
    {50, 80, 1, std::numeric_limits<float>::infinity()},
    {40, 60, 2, -std::numeric_limits<float>::infinity()},
    {30, 50, 3, std::numeric_limits<float>::quiet_NaN()},  // alpha: copied as it stands
};

double pattern(int x, int y, int c) {
  if (c == 3) return 0.25 + 0.5 * ((x * 7 + y * 3) % 11) / 10.0;
  const bool bright = (x >= 37) != (x % 9 == 0 || y % 13 == 0);
  return (bright ? 0.8 : 0.2) + 0.01 * ((x * 31 + y * 17 + c * 5) % 7);
}

struct Mode {
  const char *name;
  std::vector<std::pair<const char *, double>> values;
};
const Mode kModes[] = {
    {"Defaults", {}},
    {"Manual", {{"EdgeDetectMode", kEdgeModeManual}, {"threshold", 2}, {"edgeWidth", 30}, {"borderBlur", 12}}},
    {"ShowMask", {{"showMask", 1}}},
    {"ManualShowMask", {{"EdgeDetectMode", kEdgeModeManual}, {"threshold", 2}, {"showMask", 1}}},
};

class NonFiniteFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::ocl::setUseOpenCL(false);
    setBandRows(16);
  }
  void TearDown() override {
    setFrameWork(FrameWork::Banded);
    setBandRows(0);
  }

  // The output for the pattern with the bad values written in, or with 0 in
  // place of the bad colour values (alpha keeps its NaN either way).
  std::vector<float> render(const Mode &mode, FrameWork work, bool badValues) {
    standin::ImageLayout layout;
    layout.bounds = kBounds;
    standin::HostImage &source = session.instance->clip(kOfxImageEffectSimpleSourceClipName).setImage(layout);
    source.fill(pattern);
    for (const BadValue &bad : kBadValues) source.setValue(bad.x, bad.y, bad.c, badValues || bad.c == 3 ? bad.value : 0.0);
    standin::HostImage &output = session.instance->clip(kOfxImageEffectOutputClipName).setImage(layout);
    for (standin::Param *param : session.instance->params().params()) param->resetToDefault();
    for (const auto &value : mode.values) session.instance->param(value.first).setValue(value.second);
    setFrameWork(work);
    EXPECT_EQ(session.instance->render(0.0), kOfxStatOK);
    std::vector<float> pixels;
    for (int y = kBounds.y1; y < kBounds.y2; ++y)
      for (int x = kBounds.x1; x < kBounds.x2; ++x)
        for (int c = 0; c < 4; ++c) pixels.push_back(static_cast<float>(output.value(x, y, c)));
    return pixels;
  }

  static std::size_t indexOf(int x, int y, int c) {
    return ((static_cast<std::size_t>(y - kBounds.y1) * (kBounds.x2 - kBounds.x1)) + (x - kBounds.x1)) * 4 + c;
  }

  // "" when both hold the same bits (NaN alpha included), else the first difference.
  static std::string bitDifference(const std::vector<float> &got, const std::vector<float> &expected) {
    if (got.size() != expected.size()) return "sizes differ";
    for (std::size_t i = 0; i < got.size(); ++i)
      if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0)
        return "value " + std::to_string(i) + ": " + std::to_string(got[i]) + " vs " + std::to_string(expected[i]);
    return "";
  }

  standin::Session session{&basicPlugin, kOfxImageEffectContextFilter};
};

TEST_F(NonFiniteFrames, BadColourValuesActAsZeroAndDamageNothingElse) {
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    const std::vector<float> banded = render(mode, FrameWork::Banded, true);
    for (std::size_t i = 0; i < banded.size(); ++i)
      if (i % 4 != 3) {
        ASSERT_TRUE(std::isfinite(banded[i])) << "value " << i;
      }
    EXPECT_TRUE(std::isnan(banded[indexOf(30, 50, 3)]));

    EXPECT_EQ(bitDifference(banded, render(mode, FrameWork::Banded, false)), "");
    EXPECT_EQ(bitDifference(render(mode, FrameWork::WholeFrame, true), banded), "");
  }
}

TEST_F(NonFiniteFrames, SwitchedOffPassesThemThroughAsGiven) {
  const Mode off{"Off", {{"Corvane_on", 0}}};
  const std::vector<float> out = render(off, FrameWork::Banded, true);
  for (const BadValue &bad : kBadValues) {
    const float got = out[indexOf(bad.x, bad.y, bad.c)];
    EXPECT_EQ(std::memcmp(&got, &bad.value, sizeof(float)), 0) << bad.x << ", " << bad.y << ", " << bad.c;
  }
}

}  // namespace
