// Float frames with the odd NaN, infinity or huge finite value, as renderers
// sometimes hand them over: the damage stays where the bad values are, on
// both frame works, and a switched-off effect passes them through untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core/ocl.hpp>

#include "actions.h"
#include "frame_bands.h"
#include "pixel_transfer.h"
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

// Room beyond the blurs' reach below and to the right of the huge value,
// where the running sums carry what they do not lose. The widest chain of
// the modes below is the edge mask's at Manual's default width and
// softness: 73 + 36 pixels.
const OfxRectI kWideBounds{5, 7, 181, 239};  // 176 x 232
const int kHugeX = 29, kHugeY = 37;
const int kReach = 109;

// Each alone at (kHugeX, kHugeY), in the colour channel given, and the value
// the retouch should take it as.
struct HugeValue {
  float value;
  int c;
  float actsAs;
};
const float kJustAbove = std::nextafter(kColourBound, FLT_MAX);
const HugeValue kHugeValues[] = {
    {FLT_MAX, 0, kColourBound},      {-FLT_MAX, 1, -kColourBound},      {1e30f, 2, kColourBound},
    {-1e30f, 0, -kColourBound},      {kColourBound, 1, kColourBound},   {-kColourBound, 2, -kColourBound},
    {kJustAbove, 0, kColourBound},   {-kJustAbove, 1, -kColourBound},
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
    {"EdgeOff", {{"EdgeDetectMode", kEdgeModeOff}}},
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

  // The output for the pattern over `bounds` with the values written in.
  std::vector<float> render(const Mode &mode, FrameWork work, const OfxRectI &bounds,
                            const std::vector<BadValue> &values) {
    standin::ImageLayout layout;
    layout.bounds = bounds;
    standin::HostImage &source = session.instance->clip(kOfxImageEffectSimpleSourceClipName).setImage(layout);
    source.fill(pattern);
    for (const BadValue &value : values) source.setValue(value.x, value.y, value.c, value.value);
    standin::HostImage &output = session.instance->clip(kOfxImageEffectOutputClipName).setImage(layout);
    for (standin::Param *param : session.instance->params().params()) param->resetToDefault();
    for (const auto &value : mode.values) session.instance->param(value.first).setValue(value.second);
    setFrameWork(work);
    EXPECT_EQ(session.instance->render(0.0), kOfxStatOK);
    std::vector<float> pixels;
    for (int y = bounds.y1; y < bounds.y2; ++y)
      for (int x = bounds.x1; x < bounds.x2; ++x)
        for (int c = 0; c < 4; ++c) pixels.push_back(static_cast<float>(output.value(x, y, c)));
    return pixels;
  }

  // The pattern with the bad values written in, or with 0 in place of the
  // bad colour values (alpha keeps its NaN either way).
  std::vector<float> render(const Mode &mode, FrameWork work, bool badValues) {
    std::vector<BadValue> values;
    for (const BadValue &bad : kBadValues)
      values.push_back({bad.x, bad.y, bad.c, badValues || bad.c == 3 ? bad.value : 0.0f});
    return render(mode, work, kBounds, values);
  }

  static std::size_t indexOf(int x, int y, int c, const OfxRectI &bounds = kBounds) {
    return ((static_cast<std::size_t>(y - bounds.y1) * (bounds.x2 - bounds.x1)) + (x - bounds.x1)) * 4 + c;
  }

  // "" when both hold the same bits (NaN alpha included), else the first difference.
  static std::string bitDifference(const std::vector<float> &got, const std::vector<float> &expected) {
    if (got.size() != expected.size()) return "sizes differ";
    for (std::size_t i = 0; i < got.size(); ++i)
      if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0)
        return "value " + std::to_string(i) + ": " + std::to_string(got[i]) + " vs " + std::to_string(expected[i]);
    return "";
  }

  // "" when every colour value over kWideBounds is finite, alpha is the
  // pattern's and every colour value beyond the blurs' reach of the huge
  // value holds the same bits as in `zero`; else the first fault.
  static std::string damage(const std::vector<float> &out, const std::vector<float> &zero) {
    for (int y = kWideBounds.y1; y < kWideBounds.y2; ++y)
      for (int x = kWideBounds.x1; x < kWideBounds.x2; ++x) {
        const auto at = [&] { return "pixel " + std::to_string(x) + ", " + std::to_string(y) + ": "; };
        const std::size_t i = indexOf(x, y, 0, kWideBounds);
        const float alpha = static_cast<float>(pattern(x, y, 3));
        if (std::memcmp(&out[i + 3], &alpha, sizeof(float)) != 0) return at() + "alpha changed";
        const bool beyondReach = std::max(std::abs(x - kHugeX), std::abs(y - kHugeY)) > kReach;
        for (std::size_t c = 0; c < 3; ++c) {
          if (!std::isfinite(out[i + c])) return at() + "not finite";
          if (beyondReach && std::memcmp(&out[i + c], &zero[i + c], sizeof(float)) != 0)
            return at() + std::to_string(out[i + c]) + " in place of " + std::to_string(zero[i + c]);
        }
      }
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

TEST_F(NonFiniteFrames, HugeFiniteValuesActAsTheBoundAndDamageNothingBeyondTheBlursReach) {
  for (const Mode &mode : kModes)
    for (const FrameWork work : {FrameWork::Banded, FrameWork::WholeFrame}) {
      SCOPED_TRACE(std::string(mode.name) + (work == FrameWork::Banded ? ", banded" : ", whole frame"));
      std::vector<float> zero[3];
      for (int c = 0; c < 3; ++c) zero[c] = render(mode, work, kWideBounds, {{kHugeX, kHugeY, c, 0.0f}});
      for (const HugeValue &huge : kHugeValues) {
        SCOPED_TRACE(huge.value);
        const std::vector<float> out = render(mode, work, kWideBounds, {{kHugeX, kHugeY, huge.c, huge.value}});
        EXPECT_EQ(damage(out, zero[huge.c]), "");
        // The copy maps the value, whatever the work.
        if (work == FrameWork::Banded && huge.actsAs != huge.value) {
          EXPECT_EQ(bitDifference(out, render(mode, work, kWideBounds, {{kHugeX, kHugeY, huge.c, huge.actsAs}})), "");
        }
      }
    }
}

TEST_F(NonFiniteFrames, SwitchedOffPassesThemThroughAsGiven) {
  const Mode off{"Off", {{"Corvane_on", 0}}};
  const std::vector<float> out = render(off, FrameWork::Banded, true);
  for (const BadValue &bad : kBadValues) {
    const float got = out[indexOf(bad.x, bad.y, bad.c)];
    EXPECT_EQ(std::memcmp(&got, &bad.value, sizeof(float)), 0) << bad.x << ", " << bad.y << ", " << bad.c;
  }
  std::vector<BadValue> huge;
  for (std::size_t i = 0; i < std::size(kHugeValues); ++i)
    huge.push_back({kBounds.x1 + 3 * static_cast<int>(i), kBounds.y1 + 5, kHugeValues[i].c, kHugeValues[i].value});
  const std::vector<float> hugeOut = render(off, FrameWork::Banded, kBounds, huge);
  for (const BadValue &value : huge) {
    const float got = hugeOut[indexOf(value.x, value.y, value.c)];
    EXPECT_EQ(std::memcmp(&got, &value.value, sizeof(float)), 0) << value.value;
  }
}

}  // namespace
