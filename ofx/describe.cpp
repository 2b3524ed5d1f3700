/*
 * Answers the two describe actions. describe first fetches the host suites, which every other call
 * here goes through, and reads whether the host takes differing clip depths. It then sets the
 * plugin's depths, contexts, label and grouping. describeInContext defines the output and source
 * clips, each taking RGBA or alpha, and has each UI element of gVelmarkParam create its parameter.
 */
#include "actions.h"
#include "host_suites.h"
#include "velmark_param.h"

// Zero until describe reads the host's answer; getClipPreferences sets an output depth only when
// it is nonzero.
int gHostSupportsMultipleBitDepths = 0;

OfxStatus describe(OfxImageEffectHandle effect) {
  OfxStatus fetched = fetchHostSuites();
  // Fails before any property call, since those go through gPropHost and gEffectHost.
  if (fetched != kOfxStatOK) return fetched;

  gPropHost->propGetInt(gHost->host, kOfxImageEffectPropSupportsMultipleClipDepths, 0,
                        &gHostSupportsMultipleBitDepths);

  OfxPropertySetHandle props = nullptr;
  gEffectHost->getPropertySet(effect, &props);
  gPropHost->propSetInt(props, kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0, 0);
  // Claimed whatever the host answered above.
  gPropHost->propSetInt(props, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 1);
  gPropHost->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
  gPropHost->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 1, kOfxBitDepthShort);
  gPropHost->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 2, kOfxBitDepthFloat);
  gPropHost->propSetString(props, kOfxPropLabel, 0, "VQ_Corvane");
  gPropHost->propSetString(props, kOfxImageEffectPluginPropGrouping, 0, "Zivaduzu");
  gPropHost->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  gPropHost->propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
  return kOfxStatOK;
}

namespace {
void declareComponents(OfxPropertySetHandle clipProps) {
  gPropHost->propSetString(clipProps, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
  gPropHost->propSetString(clipProps, kOfxImageEffectPropSupportedComponents, 1, kOfxImageComponentAlpha);
}
}  // namespace

// The filter and the general context are described alike.
OfxStatus describeInContext(OfxImageEffectHandle effect) {
  OfxPropertySetHandle clipProps = nullptr;
  gEffectHost->clipDefine(effect, kOfxImageEffectOutputClipName, &clipProps);
  // The output is asked for as a whole image, not in tiles.
  gPropHost->propSetInt(clipProps, kOfxImageEffectPropSupportsTiles, 0, 0);
  declareComponents(clipProps);

  clipProps = nullptr;
  gEffectHost->clipDefine(effect, kOfxImageEffectSimpleSourceClipName, &clipProps);
  declareComponents(clipProps);

  OfxParamSetHandle paramSet = nullptr;
  gEffectHost->getParamSet(effect, &paramSet);
  for (uiElement *element : gVelmarkParam.uiList) element->createUI(paramSet);
  return kOfxStatOK;
}
