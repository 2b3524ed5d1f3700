/*
 * Holds the host record and the suite pointers every action calls through. setHostFunc stores
 * gHost, describe runs fetchHostSuites to fill the pointers from it, and startAfreshAfterUnload
 * runs forgetHostSuites so a reused mapping keeps no earlier host's pointers.
 */
#include "host_suites.h"

OfxHost *gHost = nullptr;

const OfxImageEffectSuiteV1 *gEffectHost = nullptr;
const OfxPropertySuiteV1 *gPropHost = nullptr;
const OfxParameterSuiteV1 *gParamHost = nullptr;
const OfxMemorySuiteV1 *gMemoryHost = nullptr;
const OfxMultiThreadSuiteV1 *gThreadHost = nullptr;
const OfxMessageSuiteV1 *gMessageSuite = nullptr;
const OfxInteractSuiteV1 *gInteractHost = nullptr;

namespace {
template <typename Suite>
const Suite *fetch(const char *name) {
  // Every suite is asked for at version 1, and the host's answer, null included, is kept as it is.
  return static_cast<const Suite *>(gHost->fetchSuite(gHost->host, name, 1));
}
}  // namespace

OfxStatus fetchHostSuites() {
  if (gHost == nullptr) return kOfxStatErrMissingHostFeature;

  // All seven are stored, null included, before any is tested.
  gEffectHost = fetch<OfxImageEffectSuiteV1>(kOfxImageEffectSuite);
  gPropHost = fetch<OfxPropertySuiteV1>(kOfxPropertySuite);
  gParamHost = fetch<OfxParameterSuiteV1>(kOfxParameterSuite);
  gMemoryHost = fetch<OfxMemorySuiteV1>(kOfxMemorySuite);
  gThreadHost = fetch<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite);
  gMessageSuite = fetch<OfxMessageSuiteV1>(kOfxMessageSuite);
  gInteractHost = fetch<OfxInteractSuiteV1>(kOfxInteractSuite);

  // The message and interact suites are optional: they are stored, but a null one does not fail
  // the fetch.
  if (!gEffectHost || !gPropHost || !gParamHost || !gMemoryHost || !gThreadHost)
    return kOfxStatErrMissingHostFeature;
  return kOfxStatOK;
}

void forgetHostSuites() {
  gHost = nullptr;
  gEffectHost = nullptr;
  gPropHost = nullptr;
  gParamHost = nullptr;
  gMemoryHost = nullptr;
  gThreadHost = nullptr;
  gMessageSuite = nullptr;
  gInteractHost = nullptr;
}
