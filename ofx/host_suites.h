// The host record and the suites fetched from it on every describe.
#ifndef VQ_HOST_SUITES_H
#define VQ_HOST_SUITES_H

#include "ofx_api.h"

extern OfxHost *gHost;

extern const OfxImageEffectSuiteV1 *gEffectHost;
extern const OfxPropertySuiteV1 *gPropHost;
extern const OfxParameterSuiteV1 *gParamHost;
extern const OfxMemorySuiteV1 *gMemoryHost;
extern const OfxMultiThreadSuiteV1 *gThreadHost;
extern const OfxMessageSuiteV1 *gMessageSuite;
extern const OfxInteractSuiteV1 *gInteractHost;

// Fetches all seven suites at version 1 from gHost. Answers
// kOfxStatErrMissingHostFeature without a host record or without one of the
// five required suites, else kOfxStatOK.
OfxStatus fetchHostSuites();

// The host record and every suite pointer back to null.
void forgetHostSuites();

#endif
