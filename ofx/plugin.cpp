#include <atomic>
#include <cstring>

#include "actions.h"
#include "host_suites.h"
#include "status_guard.h"
#include "stays_loaded.h"

OfxPlugin basicPlugin = {kOfxImageEffectPluginApi,
                         kOfxImageEffectPluginApiVersion,
                         "brontafel Zivaduzu VQ_Corvane",
                         1,
                         0,
                         setHostFunc,
                         pluginMain};

namespace {
// Set by an unload action while the module is kept loaded: the host's next
// dlopen then finds it mapped, with the old host's pointers in it. Whatever
// the host does first after that ends it.
std::atomic<bool> gUnloadedWhileKept{false};

OfxStatus load() {
  // A load on the same mapping without a new host record: the host that
  // sends it is the one whose suites are held, and it is alive.
  gUnloadedWhileKept = false;
  return kOfxStatOK;
}

OfxStatus unload() {
  gUnloadedWhileKept = moduleKeptLoaded();
  return kOfxStatOK;
}

OfxImageEffectHandle effectOf(const void *handle) {
  return static_cast<OfxImageEffectHandle>(const_cast<void *>(handle));
}

OfxStatus dispatch(const char *action, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
  auto is = [action](const char *name) { return std::strcmp(action, name) == 0; };
  if (is(kOfxActionDescribe)) return describe(effect);
  if (is(kOfxImageEffectActionDescribeInContext)) return describeInContext(effect);
  if (is(kOfxActionLoad)) return load();
  if (is(kOfxActionUnload)) return unload();
  if (is(kOfxActionCreateInstance)) return createInstance(effect);
  if (is(kOfxActionDestroyInstance)) return destroyInstance(effect);
  if (is(kOfxImageEffectActionIsIdentity)) return isIdentity(effect, inArgs);
  if (is(kOfxImageEffectActionRender)) return render(effect, inArgs, outArgs);
  if (is(kOfxImageEffectActionGetRegionOfDefinition)) return getSpatialRoD(effect, inArgs, outArgs);
  if (is(kOfxImageEffectActionGetRegionsOfInterest)) return getSpatialRoI(effect, inArgs, outArgs);
  if (is(kOfxImageEffectActionGetClipPreferences)) return getClipPreferences(effect, outArgs);
  if (is(kOfxActionInstanceChanged)) return instanceChanged(effect, inArgs);
  if (is(kOfxImageEffectActionGetTimeDomain)) return getTemporalDomain(effect, inArgs, outArgs);
  return kOfxStatReplyDefault;
}
}  // namespace

OfxStatus pluginMain(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                     OfxPropertySetHandle outArgs) {
  // A null action names no action.
  if (action == nullptr) return kOfxStatReplyDefault;
  return runGuarded([&] { return dispatch(action, effectOf(handle), inArgs, outArgs); });
}

void setHostFunc(OfxHost *host) {
  startAfreshAfterUnload();
  gHost = host;
}

void startAfreshAfterUnload() {
  if (!gUnloadedWhileKept.exchange(false)) return;
  // As a fresh load finds them: the host record comes with setHost, the
  // suites and the host's flag with the next describe.
  forgetHostSuites();
  gHostSupportsMultipleBitDepths = 0;
}
