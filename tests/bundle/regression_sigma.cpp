// Sigmas that are not finite or too wide for the box-width arithmetic, from
// parameter values or render scales: once a float-to-int conversion of
// infinity and a signed overflow in the width formula (found by fuzzing the
// render action). Such sigmas now get the widest supported boxes, and a
// sigma that is not a number blurs nothing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "gauss_blur.h"
#include "standin.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::array<int, 3> widths(double sigma) {
  std::array<int, 3> w{0, 0, 0};
  boxesForGauss(sigma, w);
  return w;
}

TEST(RegressionSigma, WidthsOfUnsupportedSigmasAreTheWidestBoxes) {
  const std::array<int, 3> widest{26755, 26755, 26755};
  for (double sigma : {kInf, -kInf, std::numeric_limits<double>::max(), 1e300, 1e6, 13377.5, -13377.5})
    EXPECT_EQ(widths(sigma), widest) << sigma;
  EXPECT_EQ(widths(kNaN), (std::array<int, 3>{1, 1, 1}));
  // The largest whole sigma below the limit keeps its own widths.
  EXPECT_EQ(widths(13377.0), (std::array<int, 3>{26753, 26753, 26755}));
  EXPECT_EQ(widths(-13377.0), (std::array<int, 3>{26753, 26753, 26755}));
}

class RegressionSigmaRender : public ::testing::Test {
 protected:
  RegressionSigmaRender() : session(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter) {
    standin::ImageLayout layout;
    layout.bounds = {0, 0, 16, 12};
    session.instance->clip("Source").setImage(layout).fill(
        [](int x, int y, int c) { return ((x * 7 + y * 13 + c * 5) % 23) / 22.0; });
    session.instance->clip("Output").setImage(layout);
  }

  struct Setting {
    const char *param;
    double value;
    std::array<double, 2> scale;
  };

  // The output bytes of a render with one parameter changed from its
  // default. Edges are off unless an edge control is tried: the widest
  // boxes cost about a second per blur whatever the image size.
  std::vector<unsigned char> render(const Setting &s) {
    standin::Instance &instance = *session.instance;
    for (const char *name : {"Smoothness", "Texture", "edgeWidth", "borderBlur"})
      instance.param(name).resetToDefault();
    const std::string name = s.param;
    instance.param("EdgeDetectMode").setValue(name == "edgeWidth" || name == "borderBlur" ? 1.0 : 2.0);
    instance.param(name).setValue(s.value);
    standin::RenderArgs args;
    args.renderScale = s.scale;
    standin::HostImage &out = *instance.clip("Output").image();
    out.fillBytes(0xCD);
    EXPECT_EQ(instance.render(0.0, args), kOfxStatOK);
    EXPECT_EQ(out.guardReport(), "");
    EXPECT_TRUE(session.host.errors().empty());
    return out.buffer();
  }

  standin::Session session;
};

TEST_F(RegressionSigmaRender, UnsupportedSigmasRenderAsTheirDefinedEquivalents) {
  // Each pair must give the same output bytes.
  const std::vector<std::pair<Setting, Setting>> pairs = {
      {{"Smoothness", kInf, {1, 1}}, {"Smoothness", 1e6, {1, 1}}},
      {{"Smoothness", kNaN, {1, 1}}, {"Smoothness", 0.0, {1, 1}}},
      {{"Texture", kNaN, {1, 1}}, {"Texture", 0.0, {1, 1}}},
      {{"edgeWidth", kInf, {1, 1}}, {"edgeWidth", 1e7, {1, 1}}},
      {{"borderBlur", kNaN, {1, 1}}, {"borderBlur", 0.0, {1, 1}}},
      // Render scales reach every blur; 0 x infinity is not a number.
      {{"Smoothness", 0.0, {kInf, kInf}}, {"Smoothness", 0.0, {1e9, 2e9}}},
      {{"Smoothness", 30.5, {kNaN, 1.0}}, {"Smoothness", 30.5, {0.0, 1.0}}},
  };
  for (const auto &[a, b] : pairs) {
    SCOPED_TRACE(std::string(a.param) + " " + std::to_string(a.value) + " scale " + std::to_string(a.scale[0]));
    EXPECT_EQ(render(a), render(b));
  }
}

}  // namespace
