#include "actions.h"
#include "host_suites.h"
#include "instance.h"
#include "ofx_strings.h"

namespace {
OfxPropertySetHandle sourceClipProperties(const MyInstanceData &data) {
  OfxPropertySetHandle props = nullptr;
  gEffectHost->clipGetPropertySet(data.sourceClip, &props);
  return props;
}

// Byte and short stay as they are; anything else is rendered as float.
const char *outputDepthFor(const char *sourceDepth) {
  switch (pixelDepthBits(sourceDepth)) {
    case 8: return kOfxBitDepthByte;
    case 16: return kOfxBitDepthShort;
    default: return kOfxBitDepthFloat;
  }
}
}  // namespace

OfxStatus getSpatialRoD(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  MyInstanceData *data = getMyInstanceData(effect);
  // A host that went on after a failed create-instance: it keeps its defaults.
  if (data == nullptr) return kOfxStatReplyDefault;
  double time = 0.0;
  gPropHost->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  OfxRectD rod = {0.0, 0.0, 0.0, 0.0};
  gEffectHost->clipGetRegionOfDefinition(data->sourceClip, time, &rod);
  const double region[4] = {rod.x1, rod.y1, rod.x2, rod.y2};
  gPropHost->propSetDoubleN(outArgs, kOfxImageEffectPropRegionOfDefinition, 4, region);
  return kOfxStatOK;
}

// The source is asked for exactly what is asked of the output.
OfxStatus getSpatialRoI(OfxImageEffectHandle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  double region[4] = {0.0, 0.0, 0.0, 0.0};
  gPropHost->propGetDoubleN(inArgs, kOfxImageEffectPropRegionOfInterest, 4, region);
  gPropHost->propSetDoubleN(outArgs, kOfxImageClipPropRoIPrefix "Source", 4, region);
  return kOfxStatOK;
}

OfxStatus getTemporalDomain(OfxImageEffectHandle effect, OfxPropertySetHandle, OfxPropertySetHandle outArgs) {
  MyInstanceData *data = getMyInstanceData(effect);
  // No record, no source clip to ask: the host keeps its default.
  if (data == nullptr) return kOfxStatReplyDefault;
  double range[2] = {0.0, 0.0};
  gPropHost->propGetDoubleN(sourceClipProperties(*data), kOfxImageEffectPropFrameRange, 2, range);
  gPropHost->propSetDoubleN(outArgs, kOfxImageEffectPropFrameRange, 2, range);
  return kOfxStatOK;
}

OfxStatus getClipPreferences(OfxImageEffectHandle effect, OfxPropertySetHandle outArgs) {
  MyInstanceData *data = getMyInstanceData(effect);
  // No record, no source clip to follow: the host keeps its defaults.
  if (data == nullptr) return kOfxStatReplyDefault;
  OfxPropertySetHandle source = sourceClipProperties(*data);
  char *depth = nullptr;
  gPropHost->propGetString(source, kOfxImageClipPropUnmappedPixelDepth, 0, &depth);
  const char *outputDepth = outputDepthFor(depth);
  char *components = nullptr;
  gPropHost->propGetString(source, kOfxImageClipPropUnmappedComponents, 0, &components);

  const char *outputComponents =
      ofxStringIs(components, kOfxImageComponentAlpha) ? kOfxImageComponentAlpha : kOfxImageComponentRGBA;
  gPropHost->propSetString(outArgs, kOfxImageClipPropComponentsPrefix "Output", 0, outputComponents);
  if (gHostSupportsMultipleBitDepths != 0)
    gPropHost->propSetString(outArgs, kOfxImageClipPropDepthPrefix "Output", 0, outputDepth);
  return kOfxStatOK;
}
