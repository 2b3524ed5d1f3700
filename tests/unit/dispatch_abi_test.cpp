// Our own OFX declarations must match the binary layout hosts hand over.
#include <cstddef>
#include <type_traits>

#include "ofx_api.h"

// Checks the sizes a host depends on: status is 4 bytes and time is 8 bytes. A point or range is
// two 8-byte values. An integer rectangle is four 4-byte values, and a double rectangle is four
// 8-byte values. x2 at offset 16 means exactly two 8-byte members come before it.
static_assert(sizeof(OfxStatus) == 4 && sizeof(OfxTime) == 8);
static_assert(sizeof(OfxPointD) == 16 && sizeof(OfxRangeD) == 16);
static_assert(sizeof(OfxRectI) == 16 && sizeof(OfxRectD) == 32);
static_assert(offsetof(OfxRectD, x2) == 16);

// fetchSuite sits at offset 8 and the record is 16 bytes, so these checks hold only where pointers
// are 8 bytes wide.
static_assert(sizeof(OfxHost) == 16);
static_assert(offsetof(OfxHost, host) == 0 && offsetof(OfxHost, fetchSuite) == 8);

// apiVersion gets 8 bytes ahead of the identifier at 16. The two version numbers take 4 bytes each
// (24, 28), and the two function pointers end the 48-byte record at 40+8.
static_assert(sizeof(OfxPlugin) == 48);
static_assert(offsetof(OfxPlugin, pluginApi) == 0);
static_assert(offsetof(OfxPlugin, apiVersion) == 8);
static_assert(offsetof(OfxPlugin, pluginIdentifier) == 16);
static_assert(offsetof(OfxPlugin, pluginVersionMajor) == 24);
static_assert(offsetof(OfxPlugin, pluginVersionMinor) == 28);
static_assert(offsetof(OfxPlugin, setHost) == 32);
static_assert(offsetof(OfxPlugin, mainEntry) == 40);

// 144 bytes is eighteen 8-byte entries, and propGetDimension at 136 is the last of them. The
// sampled offsets fix the order of the entries in between.
static_assert(sizeof(OfxPropertySuiteV1) == 144);
static_assert(offsetof(OfxPropertySuiteV1, propSetInt) == 24);
static_assert(offsetof(OfxPropertySuiteV1, propSetDoubleN) == 48);
static_assert(offsetof(OfxPropertySuiteV1, propGetPointer) == 64);
static_assert(offsetof(OfxPropertySuiteV1, propGetIntN) == 120);
static_assert(offsetof(OfxPropertySuiteV1, propGetDimension) == 136);

// This suite also has eighteen entries, with paramGetHandle second and paramEditEnd last.
static_assert(sizeof(OfxParameterSuiteV1) == 144);
static_assert(offsetof(OfxParameterSuiteV1, paramGetHandle) == 8);
static_assert(offsetof(OfxParameterSuiteV1, paramGetValue) == 32);
static_assert(offsetof(OfxParameterSuiteV1, paramGetValueAtTime) == 40);
static_assert(offsetof(OfxParameterSuiteV1, paramCopy) == 120);
static_assert(offsetof(OfxParameterSuiteV1, paramEditEnd) == 136);

// 104 bytes is thirteen entries, and imageMemoryUnlock at 96 closes the table.
static_assert(sizeof(OfxImageEffectSuiteV1) == 104);
static_assert(offsetof(OfxImageEffectSuiteV1, clipDefine) == 16);
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetImage) == 40);
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetRegionOfDefinition) == 56);
static_assert(offsetof(OfxImageEffectSuiteV1, abort) == 64);
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryUnlock) == 96);

// The two members that do not answer a status, and the variadic getters.
static_assert(std::is_same_v<decltype(OfxImageEffectSuiteV1::abort), int (*)(OfxImageEffectHandle)>);
// The getter is variadic, so the caller's pointer arguments go through the variadic calling
// convention. The declared type must match the host's.
static_assert(std::is_same_v<decltype(OfxParameterSuiteV1::paramGetValue), OfxStatus (*)(OfxParamHandle, ...)>);
static_assert(std::is_same_v<decltype(OfxParameterSuiteV1::paramGetValueAtTime),
                             OfxStatus (*)(OfxParamHandle, OfxTime, ...)>);
// The host's property set, the suite name and the version go in, and an untyped table comes back
// that the caller casts.
static_assert(std::is_same_v<decltype(OfxHost::fetchSuite),
                             const void *(*)(OfxPropertySetHandle, const char *, int)>);
