// The render action through the built bundle, as a host drives it: pixels
// in every depth and layout, the images it fetches and releases, and what it
// leaves alone when it refuses.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include "instance.h"
#include "opencl_environment.h"
#include "retouch.h"
#include "standin.h"
#include "test_pixels.h"
#include "velmark_param.h"

namespace {

// Source and output both default to these bounds; x2 and y2 are exclusive (see inside), so 74 - 10
// = 64 columns and 68 - 20 = 48 rows.
const OfxRectI kBounds{10, 20, 74, 68};  // 64 x 48, away from the origin

// A frame with an edge, thin lines and grain, spanning the whole 0..1 range
// (so the retouch overshoots it near the lines); alpha varies too.
double unitPattern(int x, int y, int c) {
  // Alpha takes noise at a channel argument (7) that no colour component passes, so it does not
  // repeat any colour's grain.
  if (c == 3) return noise(x, y, 7);
  // The two tests are combined by inequality, an exclusive or: columns from 42 on are bright and
  // the others dark, and a line (x a multiple of 9 or y a multiple of 11) flips that. For example
  // (45, 3) lies on a line in the bright half and is dark, while (10, 22) lies on a line in the
  // dark half and is bright.
  bool bright = (x >= 42) != (x % 9 == 0 || y % 11 == 0);
  double grain = 0.02 * noise(x, y, c);
  // The grain is subtracted from 1 on bright pixels and used as the value on dark ones, so both
  // ends of the range carry grain.
  return bright ? 1.0 - grain : grain;
}

// The pattern as the depth stores it: code values for byte and short.
double stored(const std::string &depth, int x, int y, int c) {
  double max = codeMax(depth);
  // A depth whose code maximum is 1 (float) stores the pattern as is; the others scale it and
  // round to a whole code, e.g. 0.5 at a maximum of 255 gives 127.5, which rounds to 128.
  return max == 1.0 ? unitPattern(x, y, c) : std::round(unitPattern(x, y, c) * max);
}

standin::ImageLayout layoutOf(const std::string &depth, OfxRectI bounds = kBounds,
                              const std::string &components = kOfxImageComponentRGBA) {
  // Fields not set here (row padding, row order, row bytes) keep ImageLayout's defaults, which the
  // row-bytes and alpha tests override.
  standin::ImageLayout layout;
  layout.bounds = bounds;
  layout.depth = depth;
  layout.components = components;
  return layout;
}

// Half-open rectangle test: x1 and y1 are inside, x2 and y2 are not.
bool inside(const OfxRectI &b, int x, int y) { return x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2; }

// "" when every pixel of got equals expected's at the same coordinates, and
// is 0 in every component where expected has no pixel; else the first
// difference.
std::string differences(const standin::HostImage &got, const standin::HostImage &expected) {
  // The scan covers got's bounds only; pixels of expected that fall outside got are never checked.
  const OfxRectI &b = got.layout().bounds;
  const OfxRectI &e = expected.layout().bounds;
  for (int y = b.y1; y < b.y2; ++y)
    for (int x = b.x1; x < b.x2; ++x)
      for (int c = 0; c < got.components(); ++c) {
        // Coordinates that expected does not cover must read 0 in every component, which is how
        // uncovered output pixels are required to be transparent black.
        double want = inside(e, x, y) ? expected.value(x, y, c) : 0.0;
        double have = got.value(x, y, c);
        // Values are compared exactly, with no tolerance, so any change to rounding in the render
        // shows here.
        if (have == want) continue;
        std::ostringstream out;
        // Only the first mismatch is reported, with its coordinates, component and both values.
        out << "pixel (" << x << ", " << y << ") component " << c << " is " << have << ", expected " << want;
        return out.str();
      }
  return "";
}

// The names of the clips whose images one render fetched and released, and
// its abort questions, in call order: "get Output, get Source, release
// Source, release Output". A released image is named at the next suite call,
// while the host still holds its record (it drops them when the action
// ends); the last one is the fetched image not yet released.
class ImageTrace {
 public:
  // The hook runs before every suite call the host receives, so releases are named while their
  // image records still exist.
  explicit ImageTrace(standin::Host &host) : host_(host) {
    host_.setBeforeCall([this](const standin::Call &) { nameReleases(); });
  }
  // Clears the hook so the host never calls into a destroyed trace; this also removes any hook a
  // test installed in its place.
  ~ImageTrace() { host_.setBeforeCall(nullptr); }

  // Only from a suite-call hook, during the action.
  void nameReleases() {
    // All releases logged since the last clear, in call order; names_ holds one entry per release
    // already named.
    std::vector<standin::Call> releases = host_.log().select("clipReleaseImage");
    // render() clears the log at its start, so fewer releases than names means a new render began
    // and naming starts again.
    if (releases.size() < names_.size()) names_.clear();  // the log was cleared
    // Only releases not yet named are looked at, continuing from the count already held.
    for (std::size_t i = names_.size(); i < releases.size(); ++i) {
      // The release call's value holds the image handle as hexadecimal text, parsed back into a
      // pointer.
      void *handle = reinterpret_cast<void *>(std::strtoull(releases[i].value.c_str(), nullptr, 16));
      // The handle may no longer map to a property set, in which case the name stays empty and
      // text() guesses it.
      standin::PropertySet *image = standin::PropertySet::from(static_cast<OfxPropertySetHandle>(handle));
      std::string label = image != nullptr ? image->label() : "";
      std::size_t slash = label.rfind('/');
      // The clip's name is taken as the label's text after its last '/'; a label without '/' gives
      // an empty name.
      names_.push_back(slash == std::string::npos ? "" : label.substr(slash + 1));
    }
  }

  std::string text() const {
    // Clips fetched successfully and not yet released, in fetch order.
    std::vector<std::string> fetched;
    std::string out;
    // Index into names_, advanced once per release in the log.
    std::size_t release = 0;
    for (const standin::Call &call : host_.log().calls()) {
      std::string item;
      // A fetch is listed even when it failed, but only a fetch answered kOfxStatOK counts as
      // held.
      if (call.function == "clipGetImage") {
        item = "get " + call.name;
        if (call.status == kOfxStatOK) fetched.push_back(call.name);
      } else if (call.function == "clipReleaseImage") {
        std::string name = release < names_.size() ? names_[release] : "";
        ++release;
        // An unnamed release is taken to be the only image held when exactly one is; otherwise it
        // shows as "?".
        if (name.empty()) name = fetched.size() == 1 ? fetched[0] : "?";
        // Removes every entry with that name, so a clip named twice in fetched is dropped at once.
        fetched.erase(std::remove(fetched.begin(), fetched.end(), name), fetched.end());
        item = "release " + name;
      } else if (call.function == "abort") {
        item = "abort";
      } else {
        // Any other suite call (property or parameter reads) is left out of the text.
        continue;
      }
      // Items are joined with ", " and no separator before the first.
      out += (out.empty() ? "" : ", ") + item;
    }
    return out;
  }

 private:
  standin::Host &host_;
  // One clip name per release named so far, in the log's release order.
  std::vector<std::string> names_;
};

// "Float", "Byte", "Short" for a depth name, for test names.
std::string depthName(const ::testing::TestParamInfo<const char *> &info) {
  // Drops the prefix by its length, e.g. "OfxBitDepthShort" gives "Short".
  return std::string(info.param).substr(std::strlen("OfxBitDepth"));
}

class RenderAction : public ::testing::Test {
 protected:
  // Renders switch OpenCV's OpenCL use by the "openclMode" parameter (see
  // OpenClSwitchFollowsTheParameterInEveryRender), so each test ends with it off for the next test
  // in this process.
  void TearDown() override { cv::ocl::setUseOpenCL(false); }

  standin::HostImage &setSource(const standin::ImageLayout &layout) {
    // Replaces any earlier source image of the clip with a new one of this layout.
    standin::HostImage &image = fx.clip(kOfxImageEffectSimpleSourceClipName).setImage(layout);
    image.fill([&](int x, int y, int c) { return stored(layout.depth, x, y, c); });
    // The snapshot lets render() prove the source was not written; a test that refills the source
    // must snapshot again.
    image.snapshot();
    return image;
  }
  standin::HostImage &setOutput(const standin::ImageLayout &layout) {
    standin::HostImage &image = fx.clip(kOfxImageEffectOutputClipName).setImage(layout);
    // A new output image's bytes start as 0xCD (see RenderAttemptDoesNotLimitTheWork's comment),
    // and the snapshot records them for expectNothingDone.
    image.snapshot();
    return image;
  }
  standin::HostImage &source() { return *fx.clip(kOfxImageEffectSimpleSourceClipName).image(); }
  // Both accessors dereference the clip's current image, so they must only be called after an
  // image was set.
  standin::HostImage &output() { return *fx.clip(kOfxImageEffectOutputClipName).image(); }
  void set(const char *name, double value) { fx.param(name).setValue(value); }
  // Reads the effect's own instance data as MyInstanceData and returns its parameter record, which
  // each render updates (e.g. its render scale).
  VelmarkParam &record() { return *static_cast<MyInstanceData *>(fx.instanceData())->params; }

  // Every render: nothing outside the images' rows written, the source left
  // as it was, each fetched image released once.
  OfxStatus render(const standin::RenderArgs &args = {}, double time = 0.0) {
    // Clearing the log first makes every count, selection and trace afterwards describe this
    // render alone.
    s.host.log().clear();
    OfxStatus status = fx.render(time, args);
    // Guard bytes around each image's rows must be intact, whatever status the render answered.
    for (standin::Clip *clip : {&fx.clip(kOfxImageEffectSimpleSourceClipName), &fx.clip(kOfxImageEffectOutputClipName)})
      if (clip->image() != nullptr) {
        EXPECT_EQ(clip->image()->guardReport(), "") << clip->name();
      }
    if (fx.clip(kOfxImageEffectSimpleSourceClipName).image() != nullptr) {
      EXPECT_TRUE(source().unchangedSinceSnapshot()) << "the source was written";
    }
    // Each error the host recorded becomes a test failure, and the list is cleared so the next
    // render starts with none.
    for (const std::string &error : s.host.errors()) ADD_FAILURE() << error;
    s.host.clearErrors();
    return status;
  }

  // A refused render: output untouched, no value refreshed.
  void expectNothingDone() {
    // The output still holds the bytes of its last snapshot.
    EXPECT_TRUE(output().unchangedSinceSnapshot());
    // No parameter read of either kind since render() cleared the log, i.e. the record was not
    // refreshed.
    EXPECT_EQ(s.host.log().count("paramGetValueAtTime") + s.host.log().count("paramGetValue"), 0u);
  }

  // The output of a plain render of the same source picture, same bounds.
  standin::HostImage referenceOutput(const std::string &depth, const std::string &components = kOfxImageComponentRGBA) {
    // This replaces both images; the caller sets its own source and output afterwards.
    setSource(layoutOf(depth, kBounds, components));
    setOutput(layoutOf(depth, kBounds, components));
    EXPECT_EQ(render(), kOfxStatOK);
    // Returned by value, so the caller keeps this output even after the clip's image is replaced.
    return output();
  }

  // Declared before fx, which refers to the session's instance; members are built in declaration
  // order.
  standin::Session s{VQ_BUNDLE_PATH, kOfxImageEffectContextFilter};
  // A reference into the session: it is valid for as long as the fixture lives.
  standin::Instance &fx = *s.instance;
};

// ---- what reaches the output ------------------------------------------------

class PassThrough : public RenderAction, public ::testing::WithParamInterface<const char *> {};

TEST_P(PassThrough, SwitchedOffCopiesEveryComponentExactly) {
  const std::string depth = GetParam();
  setSource(layoutOf(depth));
  // Float values far outside 0..1, some negative, so any clamping or scaling would break the exact
  // comparison.
  if (depth == kOfxBitDepthFloat)  // float values are neither clamped nor scaled
    source().fill([](int x, int y, int c) { return (x * 0.37 + y * 0.11 + c) - 20.0 + noise(x, y, c); });
  // The refill above changed the source after setSource's snapshot, so the snapshot is taken
  // again.
  source().snapshot();
  setOutput(layoutOf(depth));
  set("Corvane_on", 0);
  set("Smoothness", 70);
  ASSERT_EQ(render(), kOfxStatOK);
  // Compares every component, alpha included, at every output coordinate.
  EXPECT_EQ(differences(output(), source()), "");
}

// Test names such as Depths/PassThrough.SwitchedOffCopiesEveryComponentExactly/Float come from
// depthName.
INSTANTIATE_TEST_SUITE_P(Depths, PassThrough, ::testing::Values(kOfxBitDepthFloat, kOfxBitDepthByte, kOfxBitDepthShort),
                         depthName);

struct Setting {
  const char *name;
  // Parameter names and values set once before any depth is rendered.
  std::vector<std::pair<const char *, double>> values;
};

class AlphaKept : public RenderAction, public ::testing::WithParamInterface<Setting> {};

TEST_P(AlphaKept, OutputAlphaIsTheSourceAlphaInEveryDepth) {
  // The settings persist across the three depths, since only images are replaced in the loop.
  for (const auto &value : GetParam().values) set(value.first, value.second);
  for (const char *depth : {kOfxBitDepthFloat, kOfxBitDepthByte, kOfxBitDepthShort}) {
    SCOPED_TRACE(depth);
    setSource(layoutOf(depth));
    if (std::string(depth) == kOfxBitDepthFloat)
      source().fill([](int x, int y, int c) { return c == 3 ? 3.0 * noise(x, y, 9) - 1.0 : unitPattern(x, y, c); });
    // Snapshot again after the refill, for render()'s check that the source is untouched.
    source().snapshot();
    setOutput(layoutOf(depth));
    ASSERT_EQ(render(), kOfxStatOK);
    // Only component 3 is checked here, and exactly, at every pixel of the shared bounds.
    for (int y = kBounds.y1; y < kBounds.y2; ++y)
      for (int x = kBounds.x1; x < kBounds.x2; ++x)
        ASSERT_EQ(output().value(x, y, 3), source().value(x, y, 3)) << x << ", " << y;
  }
}

// Each case names a set of parameter values; "Defaults" changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Settings, AlphaKept,
    ::testing::Values(Setting{"Defaults", {}}, Setting{"ShowMask", {{"showMask", 1}}},
                      Setting{"ManualShowMask", {{"EdgeDetectMode", kEdgeModeManual}, {"showMask", 1}, {"threshold", 0}}},
                      Setting{"EdgeOff", {{"EdgeDetectMode", kEdgeModeOff}, {"TextureTransparency", 100}}},
                      Setting{"SwitchedOff", {{"Corvane_on", 0}}}),
    [](const ::testing::TestParamInfo<Setting> &info) { return info.param.name; });

TEST_F(RenderAction, RenderWindowDoesNotLimitTheWork) {
  standin::HostImage whole = referenceOutput(kOfxBitDepthFloat);
  // A fresh output replaces the one referenceOutput rendered into, so every pixel must be written
  // again.
  setOutput(layoutOf(kOfxBitDepthFloat));  // every byte 0xCD again
  standin::RenderArgs args;
  // An 8 x 6 window inside the frame; the whole output must still match the full render.
  args.renderWindow = OfxRectI{30, 30, 38, 36};
  ASSERT_EQ(render(args), kOfxStatOK);
  // The output is compared with the whole-frame render, so pixels outside the window must match
  // too.
  EXPECT_EQ(differences(output(), whole), "");
}

// The source as the pipeline sees it: blue, green, red, bottom row first.
cv::Mat colourOf(const standin::HostImage &image) {
  // Row k of the matrix is image row y1 + k, so the image's lowest y becomes the matrix's first
  // row.
  const OfxRectI &b = image.layout().bounds;
  cv::Mat bgr(image.height(), image.width(), CV_32FC3);
  for (int k = 0; k < bgr.rows; ++k)
    for (int i = 0; i < bgr.cols; ++i)
      for (int c = 0; c < 3; ++c) bgr.at<cv::Vec3f>(k, i)[2 - c] = static_cast<float>(image.value(b.x1 + i, b.y1 + k, c));
  return bgr;
}

cv::Mat renderCore(const cv::Mat &bgr, double renderScale) {
  // A fresh record: only the render scale is set, every other field keeps the record's own
  // default.
  VelmarkParam record;
  record.renderScale = renderScale;
  cv::UMat source = bgr.getUMat(cv::ACCESS_READ), destination;
  // The destination gets the source's size and type before the pipeline runs.
  destination.create(source.rows, source.cols, source.type());
  Render_core(source, destination, &record);
  // The clone keeps the result after the UMat goes away.
  return destination.getMat(cv::ACCESS_READ).clone();
}

// Largest difference between the output's colour and a pipeline result.
double colourDistance(const standin::HostImage &output, const cv::Mat &bgr) {
  const OfxRectI &b = output.layout().bounds;
  double worst = 0;
  for (int k = 0; k < bgr.rows; ++k)
    for (int i = 0; i < bgr.cols; ++i)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(output.value(b.x1 + i, b.y1 + k, c) - bgr.at<cv::Vec3f>(k, i)[2 - c]));
  return worst;
}

TEST_F(RenderAction, SmallerRenderScaleComponentScalesTheBlurs) {
  setSource(layoutOf(kOfxBitDepthFloat));
  setOutput(layoutOf(kOfxBitDepthFloat));
  standin::RenderArgs args;
  // Different scales per axis; the record below shows the render took the smaller, 0.25.
  args.renderScale = {0.5, 0.25};
  ASSERT_EQ(render(args), kOfxStatOK);
  EXPECT_EQ(record().renderScale, 0.25);

  // The reference renders below run with OpenCV's OpenCL off.
  cv::ocl::setUseOpenCL(false);
  const cv::Mat colour = colourOf(source());
  // The output equals the pipeline at 0.25 exactly, with no tolerance.
  EXPECT_EQ(colourDistance(output(), renderCore(colour, 0.25)), 0.0);
  // The 0.5 pipeline must differ by more than 1e-3, or the previous check would prove nothing.
  EXPECT_GT(colourDistance(output(), renderCore(colour, 0.5)), 1e-3) << "the frame does not tell the scales apart";

  // Default render arguments set the record's scale back to 1, so it is refreshed on every render.
  ASSERT_EQ(render(), kOfxStatOK);
  EXPECT_EQ(record().renderScale, 1.0);
}

TEST_F(RenderAction, ImagesAndValuesAreTakenAtTheFramesTime) {
  setSource(layoutOf(kOfxBitDepthFloat));
  setOutput(layoutOf(kOfxBitDepthFloat));
  const auto animate = [this] {
    fx.param("Smoothness").setKey(0, 10.0);
    // Linear in between: 10 + (90 - 10) * 7 / 10 = 66 at time 7.
    fx.param("Smoothness").setKey(10, 90.0);  // 66 at time 7
    fx.param("EdgeDetectMode").setKey(0, kEdgeModeAuto);
    // The test takes the mode at time 7 to be Manual, the value it sets below.
    fx.param("EdgeDetectMode").setKey(5, kEdgeModeManual);
  };
  animate();
  ASSERT_EQ(render({}, 7.0), kOfxStatOK);
  // A copy of the output, kept while later renders replace the image.
  const standin::HostImage atSeven = output();
  const std::vector<standin::Call> fetches = s.host.log().select("clipGetImage");
  const std::vector<standin::Call> values = s.host.log().select("paramGetValueAtTime");
  // One fetch for the output and one for the source.
  EXPECT_EQ(fetches.size(), 2u);
  // Ten timed parameter reads per render; each fetch and read must carry the frame's time, 7.
  EXPECT_EQ(values.size(), 10u);
  for (const auto *calls : {&fetches, &values})
    for (const standin::Call &call : *calls) EXPECT_EQ(call.time, 7.0) << call.function << " " << call.name;
  // No read without a time, which would return a value at some other time.
  EXPECT_EQ(s.host.log().count("paramGetValue"), 0u);

  // The values at time 7, held still, give the same picture at any time.
  set("Smoothness", 66.0);
  set("EdgeDetectMode", kEdgeModeManual);
  // A fresh output so the comparison sees only this render's pixels.
  setOutput(layoutOf(kOfxBitDepthFloat));
  ASSERT_EQ(render(), kOfxStatOK);
  EXPECT_EQ(differences(output(), atSeven), "");

  // The values at time 0 make another picture: the frame's time matters.
  animate();
  setOutput(layoutOf(kOfxBitDepthFloat));
  ASSERT_EQ(render(), kOfxStatOK);
  // The picture at time 0 must differ from the one at time 7.
  EXPECT_NE(differences(output(), atSeven), "");
}

TEST_F(RenderAction, OpenClSwitchFollowsTheParameterInEveryRender) {
  if (VQ_BUNDLED_OPENCV) GTEST_SKIP() << "the bundle's own OpenCV keeps its switch out of this program's sight "
                                         "(bundled_opencv_test.cpp tells the roads apart by their pixels)";
  setSource(layoutOf(kOfxBitDepthFloat));
  setOutput(layoutOf(kOfxBitDepthFloat));
  set("Corvane_on", 0);  // only the switch matters here, not OpenCL kernels
  set("openclMode", 1);
  ASSERT_EQ(render(), kOfxStatOK);
  // If even "openclMode" 1 leaves OpenCL off, no device is there and the rest cannot show
  // anything.
  if (!cv::ocl::useOpenCL()) GTEST_SKIP() << "no OpenCL device: the switch cannot be seen on";
  set("openclMode", 0);
  ASSERT_EQ(render(), kOfxStatOK);
  // Each render sets the switch again from the parameter, so it follows the latest value both
  // ways.
  EXPECT_FALSE(cv::ocl::useOpenCL());
  set("openclMode", 1);
  ASSERT_EQ(render(), kOfxStatOK);
  EXPECT_TRUE(cv::ocl::useOpenCL());
}

// Byte and short frames go through the pipeline as floats in 0..1 and come
// back as the nearest code value, saturated: the float render of the same
// picture, quantised.
struct DepthCase {
  const char *name;
  const char *depth;
  std::vector<std::pair<const char *, double>> values;
  // Set for the cases whose float render leaves 0..1, so saturation is checked to be reached.
  bool overshoots;  // the float render is known to leave 0..1 somewhere
};

class IntegerDepths : public RenderAction, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(IntegerDepths, MatchTheFloatRenderToTheNearestCode) {
  const DepthCase &param = GetParam();
  for (const auto &value : param.values) set(value.first, value.second);
  // The depth's largest code value.
  const double max = codeMax(param.depth);

  setSource(layoutOf(kOfxBitDepthFloat));
  // The float source holds the depth's code values divided by its maximum, computed in float, so
  // both renders see the same input; e.g. byte code 128 becomes 128 / 255.
  source().fill([&](int x, int y, int c) {
    return static_cast<double>(static_cast<float>(stored(param.depth, x, y, c)) / static_cast<float>(max));
  });
  source().snapshot();
  setOutput(layoutOf(kOfxBitDepthFloat));
  ASSERT_EQ(render(), kOfxStatOK);
  // Copied before the integer images replace the output.
  const standin::HostImage floatOutput = output();

  setSource(layoutOf(param.depth));
  setOutput(layoutOf(param.depth));
  ASSERT_EQ(render(), kOfxStatOK);

  bool overshoot = false;
  for (int y = kBounds.y1; y < kBounds.y2; ++y)
    for (int x = kBounds.x1; x < kBounds.x2; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The float result expressed in codes of the integer depth.
        double exact = floatOutput.value(x, y, c) * max;
        overshoot = overshoot || exact < 0 || exact > max;
        // The integer output must be within half a code (plus 1e-3) of the clamped float result;
        // e.g. an exact 255.7 clamps to 255, so only 255 passes.
        ASSERT_LE(std::abs(output().value(x, y, c) - std::clamp(exact, 0.0, max)), 0.5 + 1e-3)
            << "pixel (" << x << ", " << y << ") component " << c << ": float render " << exact;
      }
      // Alpha is copied exactly, not put through the pipeline.
      ASSERT_EQ(output().value(x, y, 3), source().value(x, y, 3));
    }
  // The overshoot check runs only for cases that declare one.
  if (param.overshoots) {
    EXPECT_TRUE(overshoot) << "saturation is not exercised";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerDepths,
    ::testing::Values(DepthCase{"ByteDefaults", kOfxBitDepthByte, {}, false},
                      DepthCase{"ByteEdgeOff", kOfxBitDepthByte, {{"EdgeDetectMode", kEdgeModeOff}}, true},
                      DepthCase{"ByteShowMask", kOfxBitDepthByte, {{"showMask", 1}}, false},
                      DepthCase{"ShortDefaults", kOfxBitDepthShort, {}, false},
                      DepthCase{"ShortEdgeOff", kOfxBitDepthShort, {{"EdgeDetectMode", kEdgeModeOff}}, true}),
    [](const ::testing::TestParamInfo<DepthCase> &info) { return info.param.name; });

// ---- images of other shapes and places ---------------------------------------

struct BoundsCase {
  const char *name;
  // Output bounds tried against a source at kBounds.
  OfxRectI output;
};

class OutputBounds : public RenderAction, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(OutputBounds, PixelsMatchByCoordinatesAndUncoveredOnesAreTransparentBlack) {
  for (const char *depth : {kOfxBitDepthFloat, kOfxBitDepthByte}) {
    SCOPED_TRACE(depth);
    // The reference is rendered at kBounds, before the output is moved.
    standin::HostImage expected = referenceOutput(depth);
    setSource(layoutOf(depth));
    // The output's bounds change; pixels it shares with kBounds must equal the reference, the rest
    // must be 0.
    setOutput(layoutOf(depth, GetParam().output));
    ASSERT_EQ(render(), kOfxStatOK);
    EXPECT_EQ(differences(output(), expected), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputBounds,
                         ::testing::Values(BoundsCase{"Same", kBounds}, BoundsCase{"Shifted", {13, 18, 77, 66}},
                                           BoundsCase{"Larger", {4, 15, 80, 70}}, BoundsCase{"Smaller", {20, 25, 50, 60}},
                                           BoundsCase{"Disjoint", {200, -40, 230, -10}},
                                           BoundsCase{"OneRowBelow", {10, 19, 74, 20}}),
                         [](const ::testing::TestParamInfo<BoundsCase> &info) { return info.param.name; });

class AlphaOnly : public RenderAction, public ::testing::WithParamInterface<const char *> {};

TEST_P(AlphaOnly, OutputIsTheSourceAlphaByCoordinates) {
  const std::string depth = GetParam();
  set("showMask", 1);
  // Source and output have a single alpha component.
  setSource(layoutOf(depth, kBounds, kOfxImageComponentAlpha));
  standin::ImageLayout shifted = layoutOf(depth, {5, 30, 60, 80}, kOfxImageComponentAlpha);
  // The output has its top row first and padded rows, so rows must be found through its row bytes.
  shifted.topDown = true;
  shifted.rowPadding = 4;
  setOutput(shifted);
  ASSERT_EQ(render(), kOfxStatOK);
  // Where the output covers kBounds it must equal the source's alpha; elsewhere it must be 0.
  EXPECT_EQ(differences(output(), source()), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, AlphaOnly, ::testing::Values(kOfxBitDepthFloat, kOfxBitDepthByte, kOfxBitDepthShort),
                         depthName);

// Row bytes as hosts hand them: padded, negative (top row first), or not
// fit for the pixels.
struct RowsCase {
  const char *name;
  const char *depth;
  int sourcePadding, outputPadding;
  bool sourceTopDown, outputTopDown;
  // Negative row bytes for top-down images are meant by the absolute value.
  int sourceRowDelta, outputRowDelta;  // non-zero: |row bytes| = the row's pixel bytes + this
  // kOfxStatOK, or the status a refused render must answer.
  OfxStatus status;
};

int rowBytesFor(const char *depth, int width, int delta) {
  // Zero leaves the layout's default row bytes; otherwise 4 components per pixel. For a float row
  // of 64 pixels that is 1024 bytes, so delta 2 gives 1026, not a multiple of 4, and delta -16
  // gives 1008, shorter than the row.
  return delta == 0 ? 0 : width * 4 * standin::bytesPerComponent(depth) + delta;
}

class RowBytes : public RenderAction, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(RowBytes, RowsAreAddressedThroughRowBytes) {
  const RowsCase &param = GetParam();
  // Reference render with default rows, before the layouts under test are set.
  standin::HostImage expected = referenceOutput(param.depth);
  const int width = kBounds.x2 - kBounds.x1;

  standin::ImageLayout in = layoutOf(param.depth);
  in.rowPadding = param.sourcePadding;
  in.topDown = param.sourceTopDown;
  in.rowBytes = rowBytesFor(param.depth, width, param.sourceRowDelta);
  standin::ImageLayout out = layoutOf(param.depth);
  out.rowPadding = param.outputPadding;
  out.topDown = param.outputTopDown;
  out.rowBytes = rowBytesFor(param.depth, width, param.outputRowDelta);
  setSource(in);
  setOutput(out);
  // The trace starts before the render; render() clears the log, so the trace text covers this
  // render alone.
  ImageTrace trace(s.host);
  ASSERT_EQ(render(), param.status);
  if (param.status == kOfxStatOK) {
    EXPECT_EQ(differences(output(), expected), "");
  } else {
    // A refusal leaves the output as snapshotted and refreshes no value.
    expectNothingDone();
    // Both images were fetched and released, source first, even though the render refused.
    EXPECT_EQ(trace.text(), "get Output, get Source, release Source, release Output");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowBytes,
    ::testing::Values(RowsCase{"PaddedBoth", kOfxBitDepthFloat, 12, 40, false, false, 0, 0, kOfxStatOK},
                      RowsCase{"PaddedSourceOnly", kOfxBitDepthFloat, 20, 0, false, false, 0, 0, kOfxStatOK},
                      RowsCase{"SourceTopDown", kOfxBitDepthFloat, 0, 0, true, false, 0, 0, kOfxStatOK},
                      RowsCase{"OutputTopDown", kOfxBitDepthFloat, 0, 8, false, true, 0, 0, kOfxStatOK},
                      RowsCase{"BothTopDownPadded", kOfxBitDepthFloat, 16, 4, true, true, 0, 0, kOfxStatOK},
                      RowsCase{"ByteOddPaddingTopDown", kOfxBitDepthByte, 3, 5, true, false, 0, 0, kOfxStatOK},
                      RowsCase{"ShortTopDownPadded", kOfxBitDepthShort, 2, 6, false, true, 0, 0, kOfxStatOK},
                      RowsCase{"SourceNotMultipleOf4", kOfxBitDepthFloat, 0, 0, false, false, 2, 0, kOfxStatErrUnknown},
                      RowsCase{"OutputNotMultipleOf4", kOfxBitDepthFloat, 0, 0, false, true, 0, 6, kOfxStatErrUnknown},
                      RowsCase{"ShortOddRowBytes", kOfxBitDepthShort, 0, 0, false, false, 0, 3, kOfxStatErrUnknown},
                      RowsCase{"SourceRowsTooShort", kOfxBitDepthFloat, 0, 0, false, false, -16, 0,
                               kOfxStatErrImageFormat},
                      RowsCase{"OutputRowsTooShortTopDown", kOfxBitDepthFloat, 0, 0, false, true, 0, -4,
                               kOfxStatErrImageFormat},
                      RowsCase{"ByteRowsTooShort", kOfxBitDepthByte, 0, 0, true, false, -1, 0, kOfxStatErrImageFormat}),
    [](const ::testing::TestParamInfo<RowsCase> &info) { return info.param.name; });

TEST_F(RenderAction, OneRowImageNeedsNoRowDistance) {
  // A single row: y2 - y1 = 1.
  const OfxRectI row{10, 20, 74, 21};
  setSource(layoutOf(kOfxBitDepthFloat, row));
  setOutput(layoutOf(kOfxBitDepthFloat, row));
  ASSERT_EQ(render(), kOfxStatOK);
  // A one-row render with default row bytes gives the expected pixels.
  standin::HostImage expected = output();

  standin::ImageLayout in = layoutOf(kOfxBitDepthFloat, row);
  // A row of 64 float RGBA pixels is 1024 bytes, so 16 would be rejected if checked.
  in.rowBytes = 16;  // less than the row: never used for one row
  setSource(in);
  setOutput(layoutOf(kOfxBitDepthFloat, row));
  ASSERT_EQ(render(), kOfxStatOK);
  EXPECT_EQ(differences(output(), expected), "");
}

// ---- refusals -----------------------------------------------------------------

struct FormatCase {
  const char *name;
  const char *sourceDepth, *sourceComponents;
  // Depth and components of each image; one side or both may be unsupported.
  const char *outputDepth, *outputComponents;
};

class FormatRefused : public RenderAction, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatRefused, AnswersImageFormatAndChangesNothing) {
  const FormatCase &param = GetParam();
  setSource(layoutOf(kOfxBitDepthFloat));
  setOutput(layoutOf(kOfxBitDepthFloat));
  standin::RenderArgs half;
  half.renderScale = {0.5, 0.5};
  // A successful render at half scale leaves 0.5 in the record.
  ASSERT_EQ(render(half), kOfxStatOK);

  setSource(layoutOf(param.sourceDepth, kBounds, param.sourceComponents));
  setOutput(layoutOf(param.outputDepth, kBounds, param.outputComponents));
  ImageTrace trace(s.host);
  standin::RenderArgs quarter;
  quarter.renderScale = {0.25, 0.25};
  // The refused render at quarter scale must answer kOfxStatErrImageFormat.
  EXPECT_EQ(render(quarter), kOfxStatErrImageFormat);
  expectNothingDone();
  EXPECT_EQ(trace.text(), "get Output, get Source, release Source, release Output");
  // The record keeps 0.5: a refused render does not store its render scale.
  EXPECT_EQ(record().renderScale, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRefused,
    ::testing::Values(
        FormatCase{"FloatIntoShort", kOfxBitDepthFloat, kOfxImageComponentRGBA, kOfxBitDepthShort, kOfxImageComponentRGBA},
        FormatCase{"ByteIntoFloat", kOfxBitDepthByte, kOfxImageComponentRGBA, kOfxBitDepthFloat, kOfxImageComponentRGBA},
        FormatCase{"RgbaIntoAlpha", kOfxBitDepthFloat, kOfxImageComponentRGBA, kOfxBitDepthFloat, kOfxImageComponentAlpha},
        FormatCase{"AlphaIntoRgba", kOfxBitDepthByte, kOfxImageComponentAlpha, kOfxBitDepthByte, kOfxImageComponentRGBA},
        FormatCase{"HalfBoth", kOfxBitDepthHalf, kOfxImageComponentRGBA, kOfxBitDepthHalf, kOfxImageComponentRGBA},
        FormatCase{"UnknownDepthBoth", "OfxBitDepthOdd", kOfxImageComponentRGBA, "OfxBitDepthOdd", kOfxImageComponentRGBA},
        FormatCase{"RgbBoth", kOfxBitDepthFloat, kOfxImageComponentRGB, kOfxBitDepthFloat, kOfxImageComponentRGB},
        FormatCase{"UnknownComponentsBoth", kOfxBitDepthByte, "OfxImageComponentOdd", kOfxBitDepthByte,
                   "OfxImageComponentOdd"}),
    [](const ::testing::TestParamInfo<FormatCase> &info) { return info.param.name; });

// Which image is missing, and how: its fetch fails, or it comes back with no pixel data.
enum class Missing { OutputFetchFails, OutputWithoutData, SourceFetchFails, SourceWithoutData };

struct MissingCase {
  const char *name;
  Missing missing;
  // What the host answers when the effect asks whether to abort.
  int abortAnswer;
  // The expected trace of fetches, releases and abort questions.
  const char *trace;
};

class MissingImage : public RenderAction, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingImage, AnswersByTheAbortQuestionAndReleasesWhatItHeld) {
  const MissingCase &param = GetParam();
  setSource(layoutOf(kOfxBitDepthFloat));
  setOutput(layoutOf(kOfxBitDepthFloat));
  // The output cases act on the output clip, the others on the source.
  standin::Clip &clip = fx.clip(param.missing == Missing::OutputFetchFails || param.missing == Missing::OutputWithoutData
                                    ? kOfxImageEffectOutputClipName
                                    : kOfxImageEffectSimpleSourceClipName);
  // Fetch failures make the fetch itself fail; the other cases hand back an image with null data.
  if (param.missing == Missing::OutputFetchFails || param.missing == Missing::SourceFetchFails)
    clip.setFetchFails(true);
  else
    clip.setNullData(true);
  // The host's answer to the abort question during this render.
  fx.setAbort(param.abortAnswer);
  ImageTrace trace(s.host);
  // kOfxStatOK when the host answers that it is aborting, kOfxStatFailed when it does not.
  EXPECT_EQ(render(), param.abortAnswer != 0 ? kOfxStatOK : kOfxStatFailed);
  // In every case the output stays as snapshotted and no value is refreshed.
  expectNothingDone();
  EXPECT_EQ(trace.text(), param.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingImage,
    ::testing::Values(
        MissingCase{"OutputFetchFails", Missing::OutputFetchFails, 0, "get Output, abort"},
        MissingCase{"OutputFetchFailsAborting", Missing::OutputFetchFails, 1, "get Output, abort"},
        MissingCase{"OutputWithoutData", Missing::OutputWithoutData, 0, "get Output, release Output, abort"},
        MissingCase{"OutputWithoutDataAborting", Missing::OutputWithoutData, 1, "get Output, release Output, abort"},
        MissingCase{"SourceFetchFails", Missing::SourceFetchFails, 0, "get Output, get Source, abort, release Output"},
        MissingCase{"SourceFetchFailsAborting", Missing::SourceFetchFails, 1,
                    "get Output, get Source, abort, release Output"},
        MissingCase{"SourceWithoutData", Missing::SourceWithoutData, 0,
                    "get Output, get Source, release Source, abort, release Output"},
        MissingCase{"SourceWithoutDataAborting", Missing::SourceWithoutData, 1,
                    "get Output, get Source, release Source, abort, release Output"}),
    [](const ::testing::TestParamInfo<MissingCase> &info) { return info.param.name; });

// A failure the render does not answer itself still releases both images,
// the source first, on its way to the dispatcher.
struct ThrowCase {
  const char *name;
  const char *function;
  // Matched against the end of the call's target text.
  const char *target;  // end of the call's target
  // true throws std::bad_alloc, false throws std::runtime_error.
  bool outOfMemory;
  OfxStatus status;
};

class PassingFailure : public RenderAction, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(PassingFailure, ReleasesBothImagesSourceFirst) {
  const ThrowCase &param = GetParam();
  setSource(layoutOf(kOfxBitDepthFloat));
  setOutput(layoutOf(kOfxBitDepthFloat));
  ImageTrace trace(s.host);
  standin::Host &host = s.host;
  // setBeforeCall replaces the trace's own hook, so this one names releases itself before it
  // decides whether to throw.
  host.setBeforeCall([&trace, &param](const standin::Call &call) {
    trace.nameReleases();
    const std::string target = call.target;
    const std::string end = param.target;
    // Only a call to the given function whose target ends with the given text throws; every other
    // call goes on.
    if (call.function != param.function || target.size() < end.size() ||
        target.compare(target.size() - end.size(), end.size(), end) != 0)
      return;
    if (param.outOfMemory) throw std::bad_alloc();
    throw std::runtime_error("host trouble");
  });
  // The status the dispatcher answers for the exception.
  EXPECT_EQ(render(), param.status);
  // The hook is removed before checking, so the checks' own host calls cannot throw.
  host.setBeforeCall(nullptr);
  EXPECT_TRUE(output().unchangedSinceSnapshot());
  // Both images released, source first, though the failure came from elsewhere.
  EXPECT_EQ(trace.text(), "get Output, get Source, release Source, release Output");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassingFailure,
    ::testing::Values(ThrowCase{"OutOfMemoryReadingTheSource", "propGetPointer", "/image/Source", true, kOfxStatErrMemory},
                      ThrowCase{"ErrorWhileRefreshingValues", "paramGetValueAtTime", "Smoothness", false,
                                kOfxStatErrUnknown}),
    [](const ::testing::TestParamInfo<ThrowCase> &info) { return info.param.name; });

// The process's mapped address space in bytes, from /proc.
rlim_t mappedBytes() {
  std::ifstream status("/proc/self/status");
  // "VmSize:" is 7 characters; the kilobyte count after it is read by stoull, which skips the
  // leading spaces and stops at " kB".
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  // 0 when no VmSize line is found.
  return 0;
}

// In a process of its own: a 4K frame whose work matrices do not fit in the
// address space left. Exits 0 when the render answered as a host needs.
void renderFourKWithoutRoomToWork() {
  standin::Session session(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);
  standin::Instance &instance = *session.instance;
  const standin::ImageLayout layout = layoutOf(kOfxBitDepthFloat, {0, 0, 3840, 2160});
  // The source gets the same byte in every position.
  instance.clip(kOfxImageEffectSimpleSourceClipName).setImage(layout).fillBytes(0x3e);
  standin::HostImage &output = instance.clip(kOfxImageEffectOutputClipName).setImage(layout);
  // Snapshot before the limit is set, so any write by the render shows.
  output.snapshot();
  // Room for small allocations only: a frame-sized matrix is about 100 MB.
  const rlimit limit{mappedBytes() + (32u << 20), RLIM_INFINITY};
  // Exit code 2 tells EXPECT_EXIT that no limit could be set.
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
  const OfxStatus status = instance.render(0.0);
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  // The limit is lifted before the checks, which allocate for their messages.
  setrlimit(RLIMIT_AS, &unlimited);
  bool ok = true;
  auto check = [&ok](bool holds, const char *what) {
    if (!holds) std::fprintf(stderr, "%s\n", what);
    ok = ok && holds;
  };
  check(status == kOfxStatErrMemory, "the status is not kOfxStatErrMemory");
  check(output.unchangedSinceSnapshot(), "the output was written");
  // Both images were released even though the render failed.
  check(session.host.log().count("clipReleaseImage") == 2, "not two releases");
  check(session.host.errors().empty(), "the host's image ledger reports an error");
  // _exit ends the child without running destructors; the code carries the result to EXPECT_EXIT.
  _exit(ok ? 0 : 1);
}

TEST_F(RenderAction, OutOfMemoryInOpenCvAnswersMemoryAndLeavesTheOutput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Address-space limits cannot be used under these sanitizers.
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
  // A fresh process, not a fork of this one with OpenCV's workers in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 means every check in the child held.
  EXPECT_EXIT(renderFourKWithoutRoomToWork(), ::testing::ExitedWithCode(0), "");
}

// In a process of its own, after one render with room to work (OpenCV's
// worker threads started, as in a host that has rendered before), the same
// 1080p render under address-space limits from none to enough: each answers
// OK or kOfxStatErrMemory, whichever allocation fails and in whatever form
// OpenCV reports it. Exits 0 when every render answered as a host needs.
void renderUnderGrowingLimits(const std::string &depth) {
  standin::Session session(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);
  standin::Instance &instance = *session.instance;
  const standin::ImageLayout layout = layoutOf(depth, {0, 0, 1920, 1080});
  instance.clip(kOfxImageEffectSimpleSourceClipName).setImage(layout).fillBytes(0x3e);
  standin::HostImage &output = instance.clip(kOfxImageEffectOutputClipName).setImage(layout);
  // One unconstrained render first; if it fails, exit code 2.
  if (instance.render(0.0) != kOfxStatOK) _exit(2);
  bool ok = true;
  auto check = [&ok](bool holds, const std::string &what) {
    if (!holds) std::fprintf(stderr, "%s\n", what.c_str());
    ok = ok && holds;
  };
  bool rendered = false;
  // Room from 0 up to 512 MiB in steps of 8 MiB (at most 65 tries), stopping at the first
  // successful render.
  for (rlim_t room = 0; !rendered && room <= (512u << 20); room += 8u << 20) {
    const std::string at = " with " + std::to_string(room >> 20) + " MB of room";
    // Fresh bytes and a snapshot on each try, so a failed render that wrote anything is seen.
    output.fillBytes(0x11);
    output.snapshot();
    // The log keeps growing across tries, so releases are counted relative to this value.
    const std::size_t released = session.host.log().count("clipReleaseImage");
    // The limit is set from the mapping at this moment, since earlier tries may have changed it.
    const rlimit limit{mappedBytes() + room, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    const OfxStatus status = instance.render(0.0);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &unlimited);
    // Each try releases both images, whether it succeeded or not.
    check(session.host.log().count("clipReleaseImage") == released + 2, "not two releases" + at);
    rendered = status == kOfxStatOK;
    // A success ends the loop through its condition; its output is not checked here.
    if (rendered) continue;
    // Every failed try must answer kOfxStatErrMemory and leave the output untouched.
    check(status == kOfxStatErrMemory, "status " + std::to_string(status) + at);
    check(output.unchangedSinceSnapshot(), "the output was written" + at);
  }
  // At least one limit up to 512 MiB must let the render through.
  check(rendered, "no limit let the render through");
  check(session.host.errors().empty(), "the host's image ledger reports an error");
  _exit(ok ? 0 : 1);
}

class OutOfMemory : public ::testing::TestWithParam<const char *> {};

TEST_P(OutOfMemory, AtEveryAddressSpaceLimitTheRenderAnswersMemoryOrSucceeds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
  // A fresh process, as in the 4K test above.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(renderUnderGrowingLimits(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, OutOfMemory, ::testing::Values(kOfxBitDepthFloat, kOfxBitDepthByte),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           // 11 is the length of "OfxBitDepth", so "OfxBitDepthByte" gives "Byte".
                           return std::string(info.param).substr(11);  // after "OfxBitDepth"
                         });

TEST_F(RenderAction, WithoutItsInstanceRecordFailsAndFetchesNothing) {
  setSource(layoutOf(kOfxBitDepthFloat));
  setOutput(layoutOf(kOfxBitDepthFloat));
  // The pointer is kept so it can be put back before the instance is destroyed.
  void *data = fx.instanceData();
  // The instance property now holds a null pointer, so the render finds no instance record.
  fx.properties().set(kOfxPropInstanceData, static_cast<void *>(nullptr));
  // With no record the render answers kOfxStatFailed.
  EXPECT_EQ(render(), kOfxStatFailed);
  fx.properties().set(kOfxPropInstanceData, data);  // so that destroying the instance frees it
  // The missing record is found before any image is fetched.
  EXPECT_EQ(s.host.log().count("clipGetImage"), 0u);
  // The output stays as snapshotted and no parameter is read.
  expectNothingDone();
}

}  // namespace
