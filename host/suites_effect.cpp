#include <string>

#include "effect.h"
#include "host.h"
#include "suites.h"

namespace standin {
namespace {

// Prints the corners in x1,y1,x2,y2 order, each through formatValue, as four comma-separated
// values in one log field.
std::string formatRect(const OfxRectD &r) {
  return formatValue(r.x1) + "," + formatValue(r.y1) + "," + formatValue(r.x2) + "," + formatValue(r.y2);
}

// The handle written is the effect's own PropertySet, so it stays usable for as long as the effect
// keeps that set.
OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle *props) {
  Effect *effect = Effect::from(h);
  if (effect == nullptr) return reportBadHandle("getPropertySet");
  SuiteCall call(&effect->host(), kOfxImageEffectSuite, "getPropertySet", effect->label(), nullptr, 0);
  if (call.intercepted()) return call.status();
  // The intercept check comes before this null check, so an intercepted call returns its status
  // even when props is null.
  if (props == nullptr) return call.finish(kOfxStatErrValue);
  *props = effect->properties().handle();
  return call.finish(kOfxStatOK);
}

OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle *params) {
  Effect *effect = Effect::from(h);
  if (effect == nullptr) return reportBadHandle("getParamSet");
  SuiteCall call(&effect->host(), kOfxImageEffectSuite, "getParamSet", effect->label(), nullptr, 0);
  if (call.intercepted()) return call.status();
  if (params == nullptr) return call.finish(kOfxStatErrValue);
  *params = effect->params().handle();
  return call.finish(kOfxStatOK);
}

OfxStatus clipDefine(OfxImageEffectHandle h, const char *name, OfxPropertySetHandle *props) {
  Effect *effect = Effect::from(h);
  if (effect == nullptr) return reportBadHandle("clipDefine");
  SuiteCall call(&effect->host(), kOfxImageEffectSuite, "clipDefine", effect->label(), name, 0);
  if (call.intercepted()) return call.status();
  // Clips may only be defined on a describe-in-context descriptor; any other kind gets an error on
  // the host and kOfxStatErrBadHandle, and no clip is made.
  if (effect->kind() != Effect::Kind::ContextDescriptor) {
    effect->host().addError("clipDefine outside a describe-in-context descriptor");
    return call.finish(kOfxStatErrBadHandle);
  }
  Clip *clip = nullptr;
  OfxStatus status = effect->defineClip(name, &clip);
  // props is written only when defineClip succeeded and the caller passed somewhere to write it;
  // on failure it is left untouched.
  if (status == kOfxStatOK && props != nullptr) *props = clip->properties().handle();
  return call.finish(status);
}

OfxStatus clipGetHandle(OfxImageEffectHandle h, const char *name, OfxImageClipHandle *clip,
                        OfxPropertySetHandle *props) {
  Effect *effect = Effect::from(h);
  if (effect == nullptr) return reportBadHandle("clipGetHandle");
  SuiteCall call(&effect->host(), kOfxImageEffectSuite, "clipGetHandle", effect->label(), name, 0);
  if (call.intercepted()) return call.status();
  if (clip == nullptr) return call.finish(kOfxStatErrValue);
  // A null name is treated as an unknown clip and is never handed to findClip.
  Clip *found = name != nullptr ? effect->findClip(name) : nullptr;
  if (found == nullptr) return call.finish(kOfxStatErrUnknown);
  *clip = found->handle();
  if (props != nullptr) *props = found->properties().handle();
  // The clip's property-set label goes into the log, so the record shows which clip the name
  // resolved to.
  return call.finish(kOfxStatOK, found->properties().label());
}

OfxStatus clipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle *props) {
  Clip *clip = Clip::from(h);
  if (clip == nullptr) return reportBadHandle("clipGetPropertySet");
  SuiteCall call(&clip->effect().host(), kOfxImageEffectSuite, "clipGetPropertySet", clip->properties().label(),
                 clip->name().c_str(), 0);
  if (call.intercepted()) return call.status();
  if (props == nullptr) return call.finish(kOfxStatErrValue);
  *props = clip->properties().handle();
  return call.finish(kOfxStatOK);
}

OfxStatus clipGetImage(OfxImageClipHandle h, OfxTime time, const OfxRectD *region, OfxPropertySetHandle *image) {
  Clip *clip = Clip::from(h);
  if (clip == nullptr) return reportBadHandle("clipGetImage");
  SuiteCall call(&clip->effect().host(), kOfxImageEffectSuite, "clipGetImage", clip->properties().label(),
                 clip->name().c_str(), 0);
  // The requested time is attached to the call before the intercept check, so both paths carry it.
  call.setTime(time);
  if (call.intercepted()) return call.status();
  // Built once and passed to every finish below, so each outcome logs the same time; the region
  // part is left out when region is null.
  std::string args = "time=" + formatValue(time) + (region != nullptr ? " region=" + formatRect(*region) : "");
  if (image == nullptr) return call.finish(kOfxStatErrValue, args);
  // Only a live Instance may fetch images; a descriptor's clip is refused with
  // kOfxStatErrBadHandle and a host error naming the clip.
  if (clip->effect().kind() != Effect::Kind::Instance) {
    clip->effect().host().addError("clipGetImage on a descriptor's clip " + clip->name());
    return call.finish(kOfxStatErrBadHandle, args);
  }
  // fetchImage writes *image and decides the status, which is passed through unchanged.
  return call.finish(clip->fetchImage(time, image), args);
}

OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
  // Looked up by value in the ledger: a handle that was never handed out
  // is not dereferenced.
  Host *host = Host::current();
  SuiteCall call(host, kOfxImageEffectSuite, "clipReleaseImage", "image", nullptr, 0);
  if (call.intercepted()) return call.status();
  if (host == nullptr) return kOfxStatErrBadHandle;
  // The ledger's release status is returned, and the handle is logged as a pointer value.
  return call.finish(host->images().release(image), formatValue(static_cast<const void *>(image)));
}

OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime time, OfxRectD *bounds) {
  Clip *clip = Clip::from(h);
  if (clip == nullptr) return reportBadHandle("clipGetRegionOfDefinition");
  SuiteCall call(&clip->effect().host(), kOfxImageEffectSuite, "clipGetRegionOfDefinition",
                 clip->properties().label(), clip->name().c_str(), 0);
  call.setTime(time);
  if (call.intercepted()) return call.status();
  if (bounds == nullptr) return call.finish(kOfxStatErrValue);
  *bounds = clip->regionOfDefinition();
  return call.finish(kOfxStatOK, "time=" + formatValue(time) + " rod=" + formatRect(*bounds));
}

// Returns an int answer, not an OfxStatus: a bad handle gives 0 with no report. An intercepted
// call returns its status as the answer. Otherwise the effect's abortAnswer is logged and
// returned.
int abortEffect(OfxImageEffectHandle h) {
  Effect *effect = Effect::from(h);
  if (effect == nullptr) return 0;
  SuiteCall call(&effect->host(), kOfxImageEffectSuite, "abort", effect->label(), nullptr, 0);
  if (call.intercepted()) return call.status();
  int answer = effect->abortAnswer();
  call.finish(kOfxStatOK, formatValue(answer));
  return answer;
}

// Image memory: the plug-in never asks for it, so a call is recorded and refused.
OfxStatus unsupported(Host *host, const char *function) {
  // "?" stands as the label because no handle names the object the call was about.
  SuiteCall call(host, kOfxImageEffectSuite, function, "?", nullptr, 0);
  if (call.intercepted()) return call.status();
  if (host != nullptr) host->addError(std::string("unexpected call of ") + function);
  return call.finish(kOfxStatErrUnsupported);
}

// Each image-memory member ignores its arguments and forwards its own name to unsupported, using
// the current host.
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle *) {
  return unsupported(Host::current(), "imageMemoryAlloc");
}
OfxStatus imageMemoryFree(OfxImageMemoryHandle) { return unsupported(Host::current(), "imageMemoryFree"); }
OfxStatus imageMemoryLock(OfxImageMemoryHandle, void **) { return unsupported(Host::current(), "imageMemoryLock"); }
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle) { return unsupported(Host::current(), "imageMemoryUnlock"); }

}  // namespace

// Aggregate initialisation is positional, so this order must match the member order of
// OfxImageEffectSuiteV1.
const OfxImageEffectSuiteV1 kImageEffectSuiteV1 = {
    getPropertySet, getParamSet,       clipDefine,      clipGetHandle,   clipGetPropertySet,
    clipGetImage,   clipReleaseImage,  clipGetRegionOfDefinition, abortEffect, imageMemoryAlloc,
    imageMemoryFree, imageMemoryLock,  imageMemoryUnlock,
};

}  // namespace standin
