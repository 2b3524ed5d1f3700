// Describing the effect and its contexts through the built bundle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin.h"

namespace {

using standin::Call;

// One logged call as "function name[index]=value", the form the expected lists use.
std::string line(const Call &c) {
  return c.function + " " + c.name + "[" + std::to_string(c.index) + "]=" + c.value;
}

// The calls made on targets under prefix, with the prefix cut off, so that
// two contexts can be compared.
std::vector<std::string> callsUnder(standin::Host &host, const std::string &prefix) {
  std::vector<std::string> out;
  for (const Call &c : host.log().calls())
    if (c.target.compare(0, prefix.size(), prefix) == 0) out.push_back(c.target.substr(prefix.size()) + " " + line(c));
  return out;
}

// Only property-suite sets made exactly on this target are kept, so sets on child targets such as
// clips are left out.
std::vector<std::string> propertySetsOn(standin::Host &host, const std::string &target) {
  std::vector<std::string> out;
  for (const Call &c : host.log().calls())
    if (c.target == target && c.suite == kOfxPropertySuite && c.function.rfind("propSet", 0) == 0)
      out.push_back(line(c));
  return out;
}

// The order matters: the vectors are compared element by element.
const std::vector<std::string> kNineEffectProperties = {
    "propSetInt OfxImageEffectPluginPropFieldRenderTwiceAlways[0]=0",
    "propSetInt OfxImageEffectPropMultipleClipDepths[0]=1",
    "propSetString OfxImageEffectPropSupportedPixelDepths[0]=OfxBitDepthByte",
    "propSetString OfxImageEffectPropSupportedPixelDepths[1]=OfxBitDepthShort",
    "propSetString OfxImageEffectPropSupportedPixelDepths[2]=OfxBitDepthFloat",
    "propSetString OfxPropLabel[0]=VQ_Corvane",
    "propSetString OfxImageEffectPluginPropGrouping[0]=Zivaduzu",
    "propSetString OfxImageEffectPropSupportedContexts[0]=OfxImageEffectContextFilter",
    "propSetString OfxImageEffectPropSupportedContexts[1]=OfxImageEffectContextGeneral",
};

TEST(DescribeEffect, SetsTheNineEffectPropertiesInOrderAfterReadingTheHostFlag) {
  // With and without the host's multiple-depths flag, describe must set the same nine properties,
  // MultipleClipDepths=1 included.
  for (bool hostHasFlag : {true, false}) {
    SCOPED_TRACE(hostHasFlag);
    standin::Host host;
    if (!hostHasFlag) host.properties().remove(kOfxImageEffectPropSupportsMultipleClipDepths);
    standin::Plugin plugin(host, VQ_BUNDLE_PATH);
    ASSERT_EQ(plugin.describe(), kOfxStatOK);

    EXPECT_EQ(propertySetsOn(host, "descriptor"), kNineEffectProperties);
    std::vector<Call> flag = host.log().select("propGetInt", kOfxImageEffectPropSupportsMultipleClipDepths);
    ASSERT_EQ(flag.size(), 1u);
    EXPECT_EQ(flag[0].target, "host");
    // A missing flag shows as a failed get, not as a skipped one; exactly one get is expected
    // either way.
    EXPECT_EQ(flag[0].status == kOfxStatOK, hostHasFlag);
    // The flag is read before any property is set.
    std::vector<Call> all = host.log().calls();
    // flagAt keeps the index of the last propGetInt. firstSet keeps the first propSet, and
    // all.size() stands for none found yet.
    size_t flagAt = 0, firstSet = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].function == "propGetInt") flagAt = i;
      if (all[i].function.rfind("propSet", 0) == 0 && firstSet == all.size()) firstSet = i;
    }
    EXPECT_LT(flagAt, firstSet);

    // Besides the log, the values stored on the descriptor are checked.
    standin::PropertySet &props = plugin.descriptor().properties();
    EXPECT_EQ(props.getStrings(kOfxImageEffectPropSupportedPixelDepths),
              (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat}));
    EXPECT_EQ(props.getStrings(kOfxImageEffectPropSupportedContexts),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_TRUE(host.errors().empty());
  }
}

TEST(DescribeEffect, ContextsAreDescribedAlikeOutputFirstAndOnlyOutputWithoutTiles) {
  standin::Host host;
  standin::Plugin plugin(host, VQ_BUNDLE_PATH);
  ASSERT_EQ(plugin.describe(), kOfxStatOK);
  // Cleared after describe, so the log holds only the two context describes.
  host.log().clear();
  ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
  ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextGeneral), kOfxStatOK);

  const std::string filter = "descriptor/" kOfxImageEffectContextFilter;
  const std::string general = "descriptor/" kOfxImageEffectContextGeneral;
  std::vector<std::string> inFilter = callsUnder(host, filter);
  // Once their prefixes are cut, both contexts must make identical calls.
  EXPECT_EQ(inFilter, callsUnder(host, general));

  // The clips: defined first, "Output" then "Source", with these properties only.
  const std::vector<std::string> clipCalls(inFilter.begin(), inFilter.begin() + std::min<size_t>(8, inFilter.size()));
  // Only Output sets tile support, and sets it off; Source leaves it unset. Both clips list RGBA
  // then Alpha, and the parameter set is fetched right after the clips.
  EXPECT_EQ(clipCalls, (std::vector<std::string>{
                           " clipDefine Output[0]=",
                           "/clip/Output propSetInt OfxImageEffectPropSupportsTiles[0]=0",
                           "/clip/Output propSetString OfxImageEffectPropSupportedComponents[0]=OfxImageComponentRGBA",
                           "/clip/Output propSetString OfxImageEffectPropSupportedComponents[1]=OfxImageComponentAlpha",
                           " clipDefine Source[0]=",
                           "/clip/Source propSetString OfxImageEffectPropSupportedComponents[0]=OfxImageComponentRGBA",
                           "/clip/Source propSetString OfxImageEffectPropSupportedComponents[1]=OfxImageComponentAlpha",
                           " getParamSet (null)[0]=",
                       }));
  for (const std::string &context : {filter, general}) {
    // The context name is recovered by cutting off the "descriptor/" prefix.
    standin::Effect &desc = plugin.descriptor(context.substr(std::string("descriptor/").size()));
    std::vector<std::string> clipNames;
    for (standin::Clip *clip : desc.clips()) clipNames.push_back(clip->name());
    EXPECT_EQ(clipNames, (std::vector<std::string>{"Output", "Source"}));
    EXPECT_FALSE(desc.clip("Source").properties().has(kOfxImageEffectPropSupportsTiles));

    std::vector<std::string> paramNames;
    for (standin::Param *p : desc.params().params()) paramNames.push_back(p->name());
    EXPECT_EQ(paramNames, (std::vector<std::string>{"componentSkinDetail", "Corvane_on", "Smoothness", "Texture",
                                                    "TextureTransparency", "componentEdgeDetect", "EdgeDetectMode",
                                                    "showMask", "edgeWidth", "threshold", "borderBlur",
                                                    "advancedGroup", "openclMode", "VQ_Corvane"}));
  }
  // There are exactly two tile sets in all, one per context and both on Output.
  EXPECT_EQ(host.log().count("propSetInt", kOfxImageEffectPropSupportsTiles), 2u);
  EXPECT_TRUE(host.errors().empty());
}

// The host's own status does not reach it, not even "out of memory"; the
// clips and the parameters before the refused one stay defined.
TEST(DescribeEffect, RefusedParameterEndsTheContextAndKeepsWhatCameBefore) {
  standin::Host host;
  standin::Plugin plugin(host, VQ_BUNDLE_PATH);
  ASSERT_EQ(plugin.describe(), kOfxStatOK);
  // The host refuses EdgeDetectMode with an out-of-memory status, but describe reports an unknown
  // error instead.
  host.refuseParam("EdgeDetectMode", kOfxStatErrMemory);
  EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextGeneral), kOfxStatErrUnknown);

  standin::Effect &desc = plugin.descriptor(kOfxImageEffectContextGeneral);
  EXPECT_EQ(desc.clips().size(), 2u);
  std::vector<std::string> paramNames;
  for (standin::Param *p : desc.params().params()) paramNames.push_back(p->name());
  // The parameters defined before the refused one stay, in their order.
  EXPECT_EQ(paramNames, (std::vector<std::string>{"componentSkinDetail", "Corvane_on", "Smoothness", "Texture",
                                                  "TextureTransparency", "componentEdgeDetect"}));
  EXPECT_EQ(desc.params().param("componentEdgeDetect").properties().getString(kOfxPropLabel), "Edge Detect");
  // The refused define is the last logged call, so nothing is attempted after it.
  EXPECT_EQ(host.log().calls().back().function, "paramDefine");
  EXPECT_EQ(host.log().calls().back().name, "EdgeDetectMode");

  // The next context is described in full.
  host.clearFaults();
  // With the faults cleared, the other context defines all fourteen parameters of the full list.
  EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
  EXPECT_EQ(plugin.descriptor(kOfxImageEffectContextFilter).params().params().size(), 14u);
}

}  // namespace
