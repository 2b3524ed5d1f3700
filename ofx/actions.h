// The handlers that pluginMain dispatches to, one per action.
#ifndef VQ_ACTIONS_H
#define VQ_ACTIONS_H

#include "ofx_api.h"

extern OfxPlugin basicPlugin;
extern int gHostSupportsMultipleBitDepths;

void setHostFunc(OfxHost *host);
// Called by the exported entry points and setHost, one of which a host calls
// first after every dlopen: a module kept loaded across an unload starts
// afresh there. A load action on the same mapping ends the unload too, so a
// later enumeration never takes the suites from live instances.
void startAfreshAfterUnload();
OfxStatus pluginMain(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                     OfxPropertySetHandle outArgs);

OfxStatus describe(OfxImageEffectHandle effect);
OfxStatus describeInContext(OfxImageEffectHandle effect);
OfxStatus createInstance(OfxImageEffectHandle effect);
OfxStatus destroyInstance(OfxImageEffectHandle effect);
OfxStatus isIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);
OfxStatus instanceChanged(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);
OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
OfxStatus getSpatialRoD(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
OfxStatus getSpatialRoI(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
OfxStatus getClipPreferences(OfxImageEffectHandle effect, OfxPropertySetHandle outArgs);
OfxStatus getTemporalDomain(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

#endif
