// Declarations of the OFX 1.x image-effect C interface, written for this
// project from the published binary layout (member order, signatures and
// constant values). Only what this plug-in and its stand-in host use is named;
// every suite that is called is declared with all its members so that the
// offsets match what hosts hand over.
#ifndef VQ_OFX_API_H
#define VQ_OFX_API_H

#include <limits.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- basic types and handles ------------------------------------------ */

typedef int OfxStatus;
// Times are frame numbers on the host's timeline held as doubles, so fields and sub-frame samples
// can fall between whole frames.
typedef double OfxTime;

// Each handle points to a struct that is only declared, never defined, so the plug-in can pass
// handles back to the host but cannot look inside them.
typedef struct OfxPropertySetStruct *OfxPropertySetHandle;
typedef struct OfxParamSetStruct *OfxParamSetHandle;
typedef struct OfxParamStruct *OfxParamHandle;
typedef struct OfxImageEffectStruct *OfxImageEffectHandle;
typedef struct OfxImageClipStruct *OfxImageClipHandle;
typedef struct OfxImageMemoryStruct *OfxImageMemoryHandle;

// These point, range and rect types are plain C structs whose member order must match the host's,
// since hosts read and write them by address through suite and property calls.
typedef struct OfxPointI { int x, y; } OfxPointI;
typedef struct OfxPointD { double x, y; } OfxPointD;
typedef struct OfxRangeI { int min, max; } OfxRangeI;
typedef struct OfxRangeD { double min, max; } OfxRangeD;
// By the OFX convention x1 and y1 are inclusive and x2 and y2 exclusive, so a rectangle from (0,0)
// to (1920,1080) is 1920 by 1080 pixels, found as x2 - x1 and y2 - y1.
typedef struct OfxRectI { int x1, y1, x2, y2; } OfxRectI;
typedef struct OfxRectD { double x1, y1, x2, y2; } OfxRectD;

// A range bound equal to one of these limits means no limit on that side, so a range from
// kOfxFlagInfiniteMin to kOfxFlagInfiniteMax is unbounded both ways.
#define kOfxFlagInfiniteMin INT_MIN
#define kOfxFlagInfiniteMax INT_MAX

/* ---- status codes ------------------------------------------------------ */

#define kOfxStatOK 0
// Each status is a plain int; runGuarded in status_guard.h returns an int thrown by a handler
// unchanged, so a thrown int reaches the host as its status.
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
// status_guard.h maps std::bad_alloc, OpenCV allocation failures and failed thread starts to this
// code, because it is the one that makes hosts free caches and retry.
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
// Reply codes answer questions rather than report errors; kOfxStatReplyDefault tells the host the
// plug-in did not handle an action, so the host applies its own default.
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
#define kOfxStatReplyDefault ((int)14)
// Numbered apart from the rest, at 1000; it reports an image whose depth or components the plug-in
// cannot handle.
#define kOfxStatErrImageFormat ((int)1000)

/* ---- host record, plug-in record, entry points -------------------------- */

typedef struct OfxHost {
  // The host's own property set, which it expects back as the first argument of fetchSuite.
  OfxPropertySetHandle host;
  // Returns a pointer to the named suite at that version, or null when the host lacks it; the
  // caller casts it to the matching struct, for example OfxPropertySuiteV1 for kOfxPropertySuite
  // version 1.
  const void *(*fetchSuite)(OfxPropertySetHandle host, const char *suiteName, int suiteVersion);
} OfxHost;

// action names the call by string, such as kOfxActionLoad; handle is the descriptor or instance it
// applies to; inArgs and outArgs carry arguments and results as property sets and are null for
// actions without them.
typedef OfxStatus(OfxPluginEntryPoint)(const char *action, const void *handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

// Hosts reach this record through OfxGetPlugin; pluginApi and apiVersion must name
// kOfxImageEffectPluginApi at version 1 for the host to treat it as an image effect.
typedef struct OfxPlugin {
  const char *pluginApi;
  int apiVersion;
  const char *pluginIdentifier;
  unsigned int pluginVersionMajor;
  unsigned int pluginVersionMinor;
  // setHost hands over the OfxHost record before mainEntry is first called, so suites can be
  // fetched from it when the load action arrives.
  void (*setHost)(OfxHost *host);
  OfxPluginEntryPoint *mainEntry;
} OfxPlugin;

/* The two symbols a host looks up with dlsym. */
OfxPlugin *OfxGetPlugin(int nth);
// Hosts call OfxGetNumberOfPlugins first, then OfxGetPlugin for each nth from 0 up to that count
// minus one.
int OfxGetNumberOfPlugins(void);

// Pointer types for the two entry symbols, to which a loader casts what dlsym returns.
typedef OfxPlugin *(*OfxGetPluginFn)(int nth);
typedef int (*OfxGetNumberOfPluginsFn)(void);

/* ---- property suite ---------------------------------------------------- */

typedef struct OfxPropertySuiteV1 {
  // In each kind, the single form sets or gets one element at index of a possibly multi-element
  // property, while the N form moves count elements starting from element 0; uiColorPick::createUI
  // sets a three-double default as three propSetDouble calls with index 0, 1 and 2.
  OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char *property, int index, void *value);
  OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char *property, int index, const char *value);
  OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char *property, int index, double value);
  OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char *property, int index, int value);
  OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char *property, int count, void *const *value);
  OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char *property, int count, const char *const *value);
  OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char *property, int count, const double *value);
  OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char *property, int count, const int *value);
  OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char *property, int index, void **value);
  // The char* handed back points to a string the host owns, so the caller must not free it.
  OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char *property, int index, char **value);
  OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char *property, int index, double *value);
  OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char *property, int index, int *value);
  OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char *property, int count, void **value);
  OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char *property, int count, char **value);
  OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char *property, int count, double *value);
  OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char *property, int count, int *value);
  // propReset restores a property's default; propGetDimension reports how many elements it holds,
  // for sizing an N call.
  OfxStatus (*propReset)(OfxPropertySetHandle properties, const char *property);
  OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char *property, int *count);
} OfxPropertySuiteV1;

/* ---- parameter suite --------------------------------------------------- */

typedef struct OfxParameterSuiteV1 {
  // paramDefine creates a parameter on a descriptor's set and returns its property set for the
  // plug-in to fill in; paramGetHandle finds a parameter by name, and its propertySet out-pointer
  // may be null, as uiElement::setParamHandle passes it.
  OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char *paramType, const char *name,
                           OfxPropertySetHandle *propertySet);
  OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char *name, OfxParamHandle *param,
                              OfxPropertySetHandle *propertySet);
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle *propHandle);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle *propHandle);
  // Getters and setters are variadic: one pointer per component for getters, a double* for a
  // double parameter, an int* for integer, boolean and choice, and three double* for RGB, as
  // ui_element.cpp passes them; the compiler cannot catch a mismatch.
  OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
  // The AtTime form reads the animated value at the given time, while paramGetValue reads the
  // current one.
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
  OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  // Keys are numbered from 0 to numberOfKeys minus one for paramGetKeyTime.
  OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int *numberOfKeys);
  OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime *time);
  // direction picks the key: negative for the nearest one before time, zero for one exactly at
  // time, positive for the nearest one after it.
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction, int *index);
  OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
  // A null frameRange copies the whole animation; dstOffset shifts the copied key times.
  OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                         const OfxRangeD *frameRange);
  // Begin and End bracket a run of set calls so the host can treat them as one edit, such as a
  // single undo step; each Begin needs a matching End.
  OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char *name);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

/* ---- image-effect suite ------------------------------------------------ */

typedef struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle *propHandle);
  OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle *paramSet);
  OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char *name, OfxPropertySetHandle *propertySet);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char *name, OfxImageClipHandle *clip,
                             OfxPropertySetHandle *propertySet);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle *propHandle);
  // Fills imageHandle with an image property set whose pixels, bounds and row stride are read
  // through kOfxImagePropData, kOfxImagePropBounds and kOfxImagePropRowBytes; each image fetched
  // must be handed back with clipReleaseImage.
  OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD *region,
                            OfxPropertySetHandle *imageHandle);
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD *bounds);
  // Returns nonzero once the host wants the current render stopped, so long renders can poll it
  // and return early.
  int (*abort)(OfxImageEffectHandle imageEffect);
  // Host memory goes through four steps: alloc yields a handle, lock maps it to a pointer, unlock
  // ends that mapping and free returns it; the pointer is valid only between lock and unlock.
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                OfxImageMemoryHandle *memoryHandle);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void **returnedPtr);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

/* Suites the plug-in fetches and keeps but never calls. */
typedef struct OfxMemorySuiteV1 OfxMemorySuiteV1;
typedef struct OfxMultiThreadSuiteV1 OfxMultiThreadSuiteV1;
typedef struct OfxMessageSuiteV1 OfxMessageSuiteV1;
typedef struct OfxInteractSuiteV1 OfxInteractSuiteV1;

/* ---- API, suites, actions, contexts ------------------------------------ */

#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
// Paired with the API name in OfxPlugin's pluginApi and apiVersion.
#define kOfxImageEffectPluginApiVersion 1

// Suite names go to fetchSuite together with a version number; each names a struct whose member
// order must match the host's.
#define kOfxPropertySuite "OfxPropertySuite"
#define kOfxParameterSuite "OfxParameterSuite"
#define kOfxImageEffectSuite "OfxImageEffectSuite"
#define kOfxMemorySuite "OfxMemorySuite"
#define kOfxMultiThreadSuite "OfxMultiThreadSuite"
#define kOfxMessageSuite "OfxMessageSuite"
#define kOfxInteractSuite "OfxInteractSuite"

// Actions arrive as these strings in the entry point's action argument and must be compared as
// strings, since the host's pointers need not be these literals.
#define kOfxActionLoad "OfxActionLoad"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
#define kOfxImageEffectActionGetTimeDomain "OfxImageEffectActionGetTimeDomain"

// In the filter context the effect has one input clip, kOfxImageEffectSimpleSourceClipName, and
// one output, kOfxImageEffectOutputClipName; the general context allows more clips.
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"

/* ---- value strings ----------------------------------------------------- */

#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"

// Values of the components properties: RGBA has four components per pixel, RGB three and Alpha
// one.
#define kOfxImageComponentNone "OfxImageComponentNone"
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"

// Values of kOfxPropChangeReason in the instance-changed arguments, telling a user's edit from one
// the plug-in made itself and from a move of the current time.
#define kOfxChangeUserEdited "OfxChangeUserEdited"
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

// Values of kOfxPropType in those arguments, telling whether the change came from a clip or from a
// parameter.
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeParameter "OfxTypeParameter"

#define kOfxImageEffectSimpleSourceClipName "Source"
#define kOfxImageEffectOutputClipName "Output"

// Parameter kinds passed to paramDefine; Group and Page hold no value and only arrange other
// parameters.
#define kOfxParamTypeInteger "OfxParamTypeInteger"
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
#define kOfxParamTypeChoice "OfxParamTypeChoice"
#define kOfxParamTypeRGB "OfxParamTypeRGB"
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"

/* ---- properties -------------------------------------------------------- */

#define kOfxPropTime "OfxPropTime"
// Holds a pointer the plug-in stores on an instance and reads back in later actions.
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropName "OfxPropName"
#define kOfxPropType "OfxPropType"
#define kOfxPropChangeReason "OfxPropChangeReason"

/* The name carries "Supports", the value does not. */
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPluginPropFieldRenderTwiceAlways "OfxImageEffectPluginPropFieldRenderTwiceAlways"
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
// When tiles are supported the host may ask for any render window rather than whole frames.
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
// A pair of doubles per axis, for example 0.5 and 0.5 for a half-resolution render, by which pixel
// sizes are scaled.
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"

// The byte distance from one row to the next; it can exceed width times pixel size, and OFX allows
// it to be negative.
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropData "OfxImagePropData"

// The clip's depth and components as its source supplies them, before the host converts them to
// what the clip preferences chose.
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"

/* Per-clip names are built from these prefixes and a clip name. */
#define kOfxImageClipPropRoIPrefix "OfxImageClipPropRoI_"
// A clip name is appended to each prefix, so the components property of the output clip is
// "OfxImageClipPropComponents_Output".
#define kOfxImageClipPropComponentsPrefix "OfxImageClipPropComponents_"
#define kOfxImageClipPropDepthPrefix "OfxImageClipPropDepth_"

// Min and Max bound the value itself and DisplayMin and DisplayMax only the slider's span, so a
// parameter ranged 0 to 10 and displayed 0 to 1 still takes 5 when typed in; Digits sets the
// decimal places shown.
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropHint "OfxParamPropHint"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
// Names the group a parameter sits in.
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
// Both are indexed lists: element i is the i-th choice option or page child, as uiPullDownChoice
// and uiPage set them.
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropPageChild "OfxParamPropPageChild"
#define kOfxParamPropType "OfxParamPropType"

#ifdef __cplusplus
}
#endif

#endif
