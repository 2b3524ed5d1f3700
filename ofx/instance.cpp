/*
 * Creates, finds and frees the per-instance record, and keeps the manual edge controls enabled
 * except when the edge-detect mode is Auto. createInstance builds the record and its VelmarkParam,
 * binds the parameters and clips, then stores the record in the effect's instance-data property.
 * getMyInstanceData finds it there for each later action. isIdentity refreshes stored parameter
 * values but leaves the identity answer to the host, and instanceChanged reapplies the enabling
 * after user edits.
 */
#include "instance.h"

#include <memory>

#include "actions.h"
#include "host_suites.h"
#include "ofx_strings.h"
#include "velmark_param.h"

MyInstanceData *getMyInstanceData(OfxImageEffectHandle effect) {
  OfxPropertySetHandle props = nullptr;
  gEffectHost->getPropertySet(effect, &props);
  void *data = nullptr;
  gPropHost->propGetPointer(props, kOfxPropInstanceData, 0, &data);
  return static_cast<MyInstanceData *>(data);
}

namespace {
// The manual edge controls are only greyed out for "Auto"; "Off" keeps them
// enabled.
void applyEdgeControlEnabling(OfxImageEffectHandle effect, VelmarkParam &params) {
  params.EdgeDetectMode->storeValueFromUI();
  int mode = *static_cast<int *>(params.EdgeDetectMode->getValue());
  int enabled = mode != kEdgeModeAuto ? 1 : 0;
  for (uiElement *control : {static_cast<uiElement *>(params.edgeWidth), static_cast<uiElement *>(params.threshold),
                             static_cast<uiElement *>(params.borderBlur)}) {
    OfxParamSetHandle paramSet = nullptr;
    // Each control is looked up by its element's name in the effect's parameter set.
    gEffectHost->getParamSet(effect, &paramSet);
    OfxParamHandle param = nullptr;
    OfxPropertySetHandle paramProps = nullptr;
    gParamHost->paramGetHandle(paramSet, control->name.c_str(), &param, &paramProps);
    gPropHost->propSetInt(paramProps, kOfxParamPropEnabled, 0, enabled);
  }
}
}  // namespace

OfxStatus createInstance(OfxImageEffectHandle effect) {
  OfxPropertySetHandle effectProps = nullptr;
  gEffectHost->getPropertySet(effect, &effectProps);
  OfxParamSetHandle paramSet = nullptr;
  gEffectHost->getParamSet(effect, &paramSet);

  // Both allocations are undone if either fails; nothing is bound before.
  std::unique_ptr<MyInstanceData> data(new MyInstanceData());
  data->params = new VelmarkParam();
  // A second owner for the same pointer frees it if anything below throws; the record keeps the
  // raw copy.
  std::unique_ptr<VelmarkParam> params(data->params);

  char *context = nullptr;
  gPropHost->propGetString(effectProps, kOfxImageEffectPropContext, 0, &context);
  data->isGeneralContext = ofxStringIs(context, kOfxImageEffectContextGeneral);

  for (uiElement *element : params->uiList) element->setParamHandle(paramSet);

  gEffectHost->clipGetHandle(effect, kOfxImageEffectSimpleSourceClipName, &data->sourceClip, nullptr);
  gEffectHost->clipGetHandle(effect, kOfxImageEffectOutputClipName, &data->outputClip, nullptr);

  // Runs before the record is published, so the controls start out matching the stored mode.
  applyEdgeControlEnabling(effect, *params);

  // Released only at the end: from here the record owns params, and the host's property holds the
  // record until destroyInstance.
  params.release();
  gPropHost->propSetPointer(effectProps, kOfxPropInstanceData, 0, data.release());
  return kOfxStatOK;
}

OfxStatus destroyInstance(OfxImageEffectHandle effect) {
  MyInstanceData *data = getMyInstanceData(effect);
  if (data == nullptr) return kOfxStatOK;
  // The record owns its VelmarkParam, so that is freed first.
  delete data->params;
  delete data;
  return kOfxStatOK;
}

OfxStatus isIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  double time = 0.0;
  gPropHost->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  MyInstanceData *data = getMyInstanceData(effect);
  // No record (a failed create-instance): nothing to refresh.
  if (data == nullptr) return kOfxStatReplyDefault;
  // Values are stored for the host's time, and the reply stays the default so the host decides
  // identity itself.
  for (uiElement *element : data->params->uiList) element->storeValueFromUI(time);
  return kOfxStatReplyDefault;
}

OfxStatus instanceChanged(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  char *reason = nullptr;
  gPropHost->propGetString(inArgs, kOfxPropChangeReason, 0, &reason);
  if (!ofxStringIs(reason, kOfxChangeUserEdited)) return kOfxStatReplyDefault;

  char *type = nullptr;
  char *name = nullptr;
  gPropHost->propGetString(inArgs, kOfxPropType, 0, &type);
  gPropHost->propGetString(inArgs, kOfxPropName, 0, &name);
  MyInstanceData *data = getMyInstanceData(effect);
  // No record (a failed create-instance): no controls to enable.
  if (data == nullptr) return kOfxStatReplyDefault;

  // Only a user edit of the source clip or of the edge mode reapplies the enabling; a user edit of
  // threshold, for example, gets the default reply.
  bool sourceClip = ofxStringIs(type, kOfxTypeClip) && ofxStringIs(name, kOfxImageEffectSimpleSourceClipName);
  bool edgeMode = ofxStringIs(type, kOfxTypeParameter) && ofxStringIs(name, data->params->EdgeDetectMode->name.c_str());
  if (!sourceClip && !edgeMode) return kOfxStatReplyDefault;

  applyEdgeControlEnabling(effect, *data->params);
  return kOfxStatOK;
}
