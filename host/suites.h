// The suite tables the stand-in host hands out (internal to host/).
#ifndef VQ_STANDIN_SUITES_H
#define VQ_STANDIN_SUITES_H

#include "ofx_api.h"

namespace standin {

extern const OfxPropertySuiteV1 kPropertySuiteV1;
extern const OfxParameterSuiteV1 kParameterSuiteV1;
extern const OfxImageEffectSuiteV1 kImageEffectSuiteV1;

// Tables of the suites the plug-in only stores: every member aborts the
// process with a message naming it.
using AnyFunction = void (*)();
extern const AnyFunction kMemorySuiteV1[2];
extern const AnyFunction kMultiThreadSuiteV1[9];
extern const AnyFunction kMessageSuiteV1[1];
extern const AnyFunction kInteractSuiteV1[3];

}  // namespace standin

#endif
