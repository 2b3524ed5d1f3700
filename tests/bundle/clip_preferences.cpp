// Clip preferences, regions and time domain through the built bundle.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "standin.h"

namespace {

using standin::Call;

// Log target of the calls the plug-in makes on the clip-preferences action's out-arguments;
// preferences() keeps only calls made on this target.
const std::string kPreferencesOut = "outArgs/" kOfxImageEffectActionGetClipPreferences;
// Out-argument names for the Output clip, formed by pasting the clip name onto the host's per-clip
// prefix macros.
const char *const kComponentsOut = kOfxImageClipPropComponentsPrefix "Output";
const char *const kDepthOut = kOfxImageClipPropDepthPrefix "Output";

// A described plug-in with one created instance, on a host that does or does
// not let plug-ins choose clip depths.
struct Described {
  // The host flag is set before describe, because describe reads it. The filter context is then
  // described and one instance created, so every test starts from a created instance.
  explicit Described(bool multipleDepths) {
    host.properties().set(kOfxImageEffectPropSupportsMultipleClipDepths, multipleDepths ? 1 : 0);
    EXPECT_EQ(plugin.describe(), kOfxStatOK);
    EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    instance = plugin.newInstance(kOfxImageEffectContextFilter);
    EXPECT_EQ(instance->create(), kOfxStatOK);
  }
  // The Source clip's properties, which the tests change to drive the preferences action.
  standin::PropertySet &source() { return instance->clip("Source").properties(); }

  // What the preferences action sets, as "name=value" lines.
  std::vector<std::string> preferences(standin::ActionResult *result = nullptr) {
    // The log is cleared first, so only the calls made by this one action are collected.
    host.log().clear();
    standin::ActionResult r = instance->clipPreferences();
    EXPECT_EQ(r.status, kOfxStatOK);
    std::vector<std::string> out;
    for (const Call &c : host.log().calls()) {
      // Each kept set becomes "function name[index]=value". For example, components set to RGBA
      // give "propSetString <components prefix>Output[0]=OfxImageComponentRGBA".
      if (c.target == kPreferencesOut) out.push_back(c.function + " " + c.name + "[" + std::to_string(c.index) + "]=" + c.value);
    }
    // Moved out only when the caller asks, so tests can also read the final outArgs values and not
    // just the log.
    if (result) *result = std::move(r);
    return out;
  }

  // Declared before plugin because members are built in declaration order, and plugin is built
  // from host.
  standin::Host host;
  standin::Plugin plugin{host, VQ_BUNDLE_PATH};
  std::unique_ptr<standin::Instance> instance;
};

struct DepthCase {
  const char *source;  // null: the clip has no such property
  const char *output;
};
// Only the three exact supported names pass through. Half, none, a changed case, a trailing space,
// an empty string and an absent property all give float, so the match must be an exact string
// comparison.
const DepthCase kDepths[] = {
    {kOfxBitDepthByte, kOfxBitDepthByte},
    {kOfxBitDepthShort, kOfxBitDepthShort},
    {kOfxBitDepthFloat, kOfxBitDepthFloat},
    {kOfxBitDepthHalf, kOfxBitDepthFloat},
    {kOfxBitDepthNone, kOfxBitDepthFloat},
    {"ofxbitdepthbyte", kOfxBitDepthFloat},
    {"OfxBitDepthShort ", kOfxBitDepthFloat},
    {"", kOfxBitDepthFloat},
    {nullptr, kOfxBitDepthFloat},
};

struct ComponentsCase {
  const char *source;
  const char *output;
};
// Only an exact Alpha source gives Alpha output. RGB, None, a changed case and an absent property
// all give RGBA.
const ComponentsCase kComponents[] = {
    {kOfxImageComponentAlpha, kOfxImageComponentAlpha},
    {kOfxImageComponentRGBA, kOfxImageComponentRGBA},
    {kOfxImageComponentRGB, kOfxImageComponentRGBA},
    {kOfxImageComponentNone, kOfxImageComponentRGBA},
    {"OfxImageComponentalpha", kOfxImageComponentRGBA},
    {nullptr, kOfxImageComponentRGBA},
};

TEST(ClipPreferences, OutputDepthFollowsTheSourceOnlyWhereTheHostLetsItChoose) {
  // Each host answer gets its own Described, so the flag is read at that instance's describe.
  for (bool multipleDepths : {true, false}) {
    Described d(multipleDepths);
    for (const DepthCase &c : kDepths) {
      SCOPED_TRACE(std::string(multipleDepths ? "multiple depths, " : "one depth, ") +
                   (c.source ? '"' + std::string(c.source) + '"' : "no depth"));
      // A null case removes the property, so the plug-in sees it missing rather than set to an
      // empty string.
      if (c.source)
        d.source().set(kOfxImageClipPropUnmappedPixelDepth, c.source);
      else
        d.source().remove(kOfxImageClipPropUnmappedPixelDepth);
      // Components are fixed at RGBA, so the components line stays the same and only the depth
      // line varies.
      d.source().set(kOfxImageClipPropUnmappedComponents, kOfxImageComponentRGBA);

      standin::ActionResult result;
      std::vector<std::string> expected = {"propSetString " + std::string(kComponentsOut) + "[0]=" +
                                           kOfxImageComponentRGBA};
      // The components line always comes first. A depth line follows it only when the host lets
      // the plug-in choose depths.
      if (multipleDepths) expected.push_back("propSetString " + std::string(kDepthOut) + "[0]=" + c.output);
      EXPECT_EQ(d.preferences(&result), expected);
      if (multipleDepths) {
        // Checked in outArgs as well as in the log. The host pre-fills outArgs with its defaults,
        // so only this read shows the final value the action leaves.
        EXPECT_EQ(result.outArgs->getString(kDepthOut), c.output);
      }
    }
  }
}

TEST(ClipPreferences, OutputComponentsAreAlphaOnlyForAnAlphaSource) {
  for (bool multipleDepths : {true, false}) {
    Described d(multipleDepths);
    // Depth is held at short, so the depth line, when present, is always the same.
    d.source().set(kOfxImageClipPropUnmappedPixelDepth, kOfxBitDepthShort);
    for (const ComponentsCase &c : kComponents) {
      SCOPED_TRACE(c.source ? c.source : "no components");
      if (c.source)
        d.source().set(kOfxImageClipPropUnmappedComponents, c.source);
      else
        d.source().remove(kOfxImageClipPropUnmappedComponents);

      standin::ActionResult result;
      std::vector<std::string> expected = {"propSetString " + std::string(kComponentsOut) + "[0]=" + c.output};
      if (multipleDepths) expected.push_back("propSetString " + std::string(kDepthOut) + "[0]=" kOfxBitDepthShort);
      EXPECT_EQ(d.preferences(&result), expected);
      EXPECT_EQ(result.outArgs->getString(kComponentsOut), c.output);
    }
  }
}

// The flag is the host's answer at the last describe that got past the
// suites; a describe whose host says nothing leaves it as it was.
TEST(ClipPreferences, DepthChoiceFollowsTheLatestDescribe) {
  Described d(true);
  d.source().set(kOfxImageClipPropUnmappedPixelDepth, kOfxBitDepthByte);
  // Two sets mean components plus depth, because the flag was on at construction.
  ASSERT_EQ(d.preferences().size(), 2u);

  // A describe whose host lacks the flag still gives two sets, so the earlier answer stands.
  d.host.properties().remove(kOfxImageEffectPropSupportsMultipleClipDepths);
  ASSERT_EQ(d.plugin.describe(), kOfxStatOK);
  EXPECT_EQ(d.preferences().size(), 2u);

  // Describe stops at the withheld suite, so the 0 is not taken up yet. All suites are offered
  // again before the next preferences call.
  d.host.withholdSuite(kOfxMultiThreadSuite);
  d.host.properties().set(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
  ASSERT_EQ(d.plugin.describe(), kOfxStatErrMissingHostFeature);
  d.host.offerAllSuites();
  EXPECT_EQ(d.preferences().size(), 2u);

  // A describe that gets past the suites now reads 0, which leaves components only.
  ASSERT_EQ(d.plugin.describe(), kOfxStatOK);
  EXPECT_EQ(d.preferences().size(), 1u);
}

// The one propSetDoubleN the action made, as "name[count]=values". The host
// fills outArgs with its own defaults beforehand, so what the plug-in set is
// read from the log.
std::string setDoubles(standin::Host &host) {
  // Every call whose function starts with propSet counts. An extra set of any type therefore shows
  // up as a count message instead of passing.
  std::vector<Call> sets = host.log().select([](const Call &c) { return c.function.rfind("propSet", 0) == 0; });
  if (sets.size() != 1) return "made " + std::to_string(sets.size()) + " property sets";
  return sets[0].function + " " + sets[0].name + "[" + std::to_string(sets[0].index) + "]=" + sets[0].value;
}

std::string doubles(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) out += (out.empty() ? "" : ",") + standin::formatValue(v);
  return out;
}

TEST(ClipRegions, RegionsAndFrameRangePassThroughUnchanged) {
  Described d(false);
  // Fractional and negative corners make any rounding or reordering by the plug-in show.
  const OfxRectD rod = {-3.5, 2.25, 640.75, 480.125};
  d.instance->clip("Source").setRegionOfDefinition(rod);
  // Output gets a different region, so passing on the Output's region instead of the Source's
  // would fail.
  d.instance->clip("Output").setRegionOfDefinition({0, 0, 1, 1});

  d.host.log().clear();
  standin::ActionResult r = d.instance->regionOfDefinition(7.25, {0.5, 0.25});
  EXPECT_EQ(r.status, kOfxStatOK);
  EXPECT_EQ(setDoubles(d.host), "propSetDoubleN " kOfxImageEffectPropRegionOfDefinition "[4]=" +
                                    doubles({rod.x1, rod.y1, rod.x2, rod.y2}));
  EXPECT_EQ(r.outArgs->getDoubles(kOfxImageEffectPropRegionOfDefinition),
            (std::vector<double>{rod.x1, rod.y1, rod.x2, rod.y2}));
  std::vector<Call> asked = d.host.log().select("clipGetRegionOfDefinition");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].name, "Source");
  // The Source's region is asked for at the action's time; the value text begins with "time=7.25
  // ".
  EXPECT_EQ(asked[0].value.rfind("time=7.25 ", 0), 0u) << asked[0].value;

  const OfxRectD region = {-10.125, 3.5, 1919.875, 1080.0625};
  // At full and at reduced render scale alike, the regions of interest equal the requested region:
  // no margin is added and nothing is scaled.
  for (std::array<double, 2> scale : {std::array<double, 2>{1.0, 1.0}, std::array<double, 2>{0.5, 0.25}}) {
    d.host.log().clear();
    r = d.instance->regionsOfInterest(3.0, region, scale);
    EXPECT_EQ(r.status, kOfxStatOK);
    EXPECT_EQ(setDoubles(d.host), "propSetDoubleN " kOfxImageClipPropRoIPrefix "Source[4]=" +
                                      doubles({region.x1, region.y1, region.x2, region.y2}));
  }
  // A wide blur asks for no margin either.
  d.instance->param("Smoothness").setValue(100.0);
  d.instance->param("EdgeDetectMode").setValue(1);
  d.instance->param("edgeWidth").setValue(100.0);
  d.host.log().clear();
  r = d.instance->regionsOfInterest(3.0, region);
  EXPECT_EQ(setDoubles(d.host), "propSetDoubleN " kOfxImageClipPropRoIPrefix "Source[4]=" +
                                    doubles({region.x1, region.y1, region.x2, region.y2}));

  // Output's frame range differs from Source's, and only one read on Source is expected, so the
  // range must come from Source alone.
  d.instance->clip("Source").properties().setN(kOfxImageEffectPropFrameRange, std::vector<double>{-5.5, 250.25});
  d.instance->clip("Output").properties().setN(kOfxImageEffectPropFrameRange, std::vector<double>{0.0, 1.0});
  d.host.log().clear();
  r = d.instance->timeDomain();
  EXPECT_EQ(r.status, kOfxStatOK);
  EXPECT_EQ(setDoubles(d.host), "propSetDoubleN " kOfxImageEffectPropFrameRange "[2]=" + doubles({-5.5, 250.25}));
  std::vector<Call> read = d.host.log().select("propGetDoubleN", kOfxImageEffectPropFrameRange);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].target, d.instance->effect().label() + "/clip/Source");
  EXPECT_TRUE(d.host.errors().empty());
}

}  // namespace
