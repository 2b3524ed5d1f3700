// Output and source bounds at opposite ends of int's range: the overlap of
// the two was computed in int and wrapped, so disjoint images looked as if
// they shared columns and the output row was written far outside its
// buffer (found by fuzzing the render action).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "standin.h"

namespace {

struct FarApart {
  const char *what;
  OfxRectI source;
  OfxRectI output;
};

TEST(RegressionBounds, ImagesAtOppositeEndsOfTheIntRangeShareNoPixel) {
  const std::vector<FarApart> cases = {
      {"source right, output left", {INT_MAX - 8, 0, INT_MAX, 4}, {INT_MIN, 0, INT_MIN + 8, 4}},
      {"source left, output right", {INT_MIN, 0, INT_MIN + 8, 4}, {INT_MAX - 8, 0, INT_MAX, 4}},
      {"source top, output bottom", {0, INT_MAX - 4, 8, INT_MAX}, {0, INT_MIN, 8, INT_MIN + 4}},
      {"source bottom, output top", {0, INT_MIN, 8, INT_MIN + 4}, {0, INT_MAX - 4, 8, INT_MAX}},
  };
  for (const char *depth : {kOfxBitDepthFloat, kOfxBitDepthByte}) {
    for (const FarApart &c : cases) {
      SCOPED_TRACE(std::string(c.what) + " " + depth);
      standin::Session s(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);
      standin::ImageLayout layout;
      layout.depth = depth;
      layout.bounds = c.source;
      standin::HostImage &source = s.instance->clip("Source").setImage(layout);
      source.fill([](int, int, int) { return 1.0; });
      source.snapshot();
      layout.bounds = c.output;
      standin::HostImage &output = s.instance->clip("Output").setImage(layout);

      ASSERT_EQ(s.instance->render(0.0), kOfxStatOK);
      EXPECT_EQ(output.guardReport(), "");
      EXPECT_TRUE(source.unchangedSinceSnapshot());
      EXPECT_TRUE(s.host.errors().empty());
      // Nothing of the source falls on the output: transparent black.
      for (int y = c.output.y1; y < c.output.y2; ++y)
        for (int x = c.output.x1; x < c.output.x2; ++x)
          for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(output.value(x, y, ch), 0.0) << x << "," << y << "," << ch;
    }
  }
}

}  // namespace
