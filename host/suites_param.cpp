/*
 * Implements the parameter suite table. Set-level members resolve a ParamSet and log on its host.
 * Param-level members resolve a Param and log on the host of its property set. Value reads hand
 * the caller's variadic arguments to Param::suiteGetValue, which writes through them and returns
 * the text that is logged. Setting, keyframe, derivative, integral and copy members are refused
 * with kOfxStatErrUnsupported and recorded as host errors. The edit bracket members are logged and
 * otherwise do nothing.
 */
#include <cstdarg>
#include <optional>
#include <string>

#include "host.h"
#include "params.h"
#include "suites.h"

namespace standin {
namespace {

// ParamSet::define checks the type and name and creates the param; props is filled only on
// success, and the type is logged as "(null)" when missing.
OfxStatus paramDefine(OfxParamSetHandle h, const char *type, const char *name, OfxPropertySetHandle *props) {
  ParamSet *set = ParamSet::from(h);
  if (set == nullptr) return reportBadHandle("paramDefine");
  SuiteCall call(set->host(), kOfxParameterSuite, "paramDefine", set->label(), name, 0);
  if (call.intercepted()) return call.status();
  Param *param = nullptr;
  OfxStatus status = set->define(type, name, &param);
  if (status == kOfxStatOK && props != nullptr) *props = param->properties().handle();
  return call.finish(status, type != nullptr ? type : "(null)");
}

// Same pattern as clip lookup: a null output gives kOfxStatErrValue, and a null or unknown name
// gives kOfxStatErrUnknown.
OfxStatus paramGetHandle(OfxParamSetHandle h, const char *name, OfxParamHandle *param,
                         OfxPropertySetHandle *props) {
  ParamSet *set = ParamSet::from(h);
  if (set == nullptr) return reportBadHandle("paramGetHandle");
  SuiteCall call(set->host(), kOfxParameterSuite, "paramGetHandle", set->label(), name, 0);
  if (call.intercepted()) return call.status();
  if (param == nullptr) return call.finish(kOfxStatErrValue);
  Param *found = name != nullptr ? set->find(name) : nullptr;
  if (found == nullptr) return call.finish(kOfxStatErrUnknown);
  *param = found->handle();
  if (props != nullptr) *props = found->properties().handle();
  return call.finish(kOfxStatOK, found->properties().label());
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle h, OfxPropertySetHandle *props) {
  ParamSet *set = ParamSet::from(h);
  if (set == nullptr) return reportBadHandle("paramSetGetPropertySet");
  SuiteCall call(set->host(), kOfxParameterSuite, "paramSetGetPropertySet", set->label(), nullptr, 0);
  if (call.intercepted()) return call.status();
  if (props == nullptr) return call.finish(kOfxStatErrValue);
  *props = set->properties().handle();
  return call.finish(kOfxStatOK);
}

// Param gives no direct host link here, so the host is taken from its property set.
Host *hostOf(Param *param) { return param->properties().host(); }

OfxStatus paramGetPropertySet(OfxParamHandle h, OfxPropertySetHandle *props) {
  Param *param = Param::from(h);
  if (param == nullptr) return reportBadHandle("paramGetPropertySet");
  SuiteCall call(hostOf(param), kOfxParameterSuite, "paramGetPropertySet", param->properties().label(),
                 param->name().c_str(), 0);
  if (call.intercepted()) return call.status();
  if (props == nullptr) return call.finish(kOfxStatErrValue);
  *props = param->properties().handle();
  return call.finish(kOfxStatOK);
}

// askedTime: the time the plug-in named (paramGetValueAtTime), else none.
OfxStatus getValue(const char *function, Param *param, double time, std::optional<double> askedTime, va_list args) {
  SuiteCall call(hostOf(param), kOfxParameterSuite, function, param->properties().label(), param->name().c_str(), 0);
  // Only paramGetValueAtTime records a time on the call; paramGetValue logs none even though it
  // reads at the host's current time.
  if (askedTime) call.setTime(*askedTime);
  if (call.intercepted()) return call.status();
  std::string written;
  // suiteGetValue consumes args, reading as many output pointers as the param's type needs, and
  // fills written with the text of the values it stored.
  OfxStatus status = param->suiteGetValue(time, args, &written);
  return call.finish(status, written);
}

OfxStatus paramGetValue(OfxParamHandle h, ...) {
  Param *param = Param::from(h);
  if (param == nullptr) return reportBadHandle("paramGetValue");
  va_list args;
  // va_start must name the last fixed parameter, here h; the value is read at the host's current
  // time.
  va_start(args, h);
  OfxStatus status = getValue("paramGetValue", param, hostOf(param)->currentTime(), std::nullopt, args);
  va_end(args);
  return status;
}

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
  Param *param = Param::from(h);
  if (param == nullptr) return reportBadHandle("paramGetValueAtTime");
  va_list args;
  // Here the last fixed parameter is time, which serves both as the read time and as the time
  // logged on the call.
  va_start(args, time);
  OfxStatus status = getValue("paramGetValueAtTime", param, time, time, args);
  va_end(args);
  return status;
}

// Members the plug-in has no use for: logged, recorded as an error and
// refused, so a test notices if it starts calling them.
OfxStatus unsupported(OfxParamHandle h, const char *function) {
  Param *param = Param::from(h);
  // Even a refused member reports a bad handle under its own name.
  if (param == nullptr) return reportBadHandle(function);
  Host *host = hostOf(param);
  SuiteCall call(host, kOfxParameterSuite, function, param->properties().label(), param->name().c_str(), 0);
  if (call.intercepted()) return call.status();
  if (host != nullptr) host->addError(std::string("unexpected call of ") + function + " on " + param->name());
  return call.finish(kOfxStatErrUnsupported);
}

OfxStatus paramGetDerivative(OfxParamHandle h, OfxTime, ...) { return unsupported(h, "paramGetDerivative"); }
OfxStatus paramGetIntegral(OfxParamHandle h, OfxTime, OfxTime, ...) { return unsupported(h, "paramGetIntegral"); }
OfxStatus paramSetValue(OfxParamHandle h, ...) { return unsupported(h, "paramSetValue"); }
OfxStatus paramSetValueAtTime(OfxParamHandle h, OfxTime, ...) { return unsupported(h, "paramSetValueAtTime"); }
OfxStatus paramGetNumKeys(OfxParamHandle h, unsigned int *) { return unsupported(h, "paramGetNumKeys"); }
OfxStatus paramGetKeyTime(OfxParamHandle h, unsigned int, OfxTime *) { return unsupported(h, "paramGetKeyTime"); }
OfxStatus paramGetKeyIndex(OfxParamHandle h, OfxTime, int, int *) { return unsupported(h, "paramGetKeyIndex"); }
OfxStatus paramDeleteKey(OfxParamHandle h, OfxTime) { return unsupported(h, "paramDeleteKey"); }
OfxStatus paramDeleteAllKeys(OfxParamHandle h) { return unsupported(h, "paramDeleteAllKeys"); }
// Only the destination handle is checked and logged; the source, time and range are ignored.
OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle, OfxTime, const OfxRangeD *) {
  return unsupported(to, "paramCopy");
}

// Accepts any valid set and always answers kOfxStatOK once logged; paramEditEnd passes a null name
// because it takes none.
OfxStatus editCall(OfxParamSetHandle h, const char *function, const char *name) {
  ParamSet *set = ParamSet::from(h);
  if (set == nullptr) return reportBadHandle(function);
  SuiteCall call(set->host(), kOfxParameterSuite, function, set->label(), name, 0);
  if (call.intercepted()) return call.status();
  return call.finish(kOfxStatOK);
}

OfxStatus paramEditBegin(OfxParamSetHandle h, const char *name) { return editCall(h, "paramEditBegin", name); }
OfxStatus paramEditEnd(OfxParamSetHandle h) { return editCall(h, "paramEditEnd", nullptr); }

}  // namespace

// Positional initialisation: the order must follow OfxParameterSuiteV1's members.
const OfxParameterSuiteV1 kParameterSuiteV1 = {
    paramDefine,      paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,    paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,  paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,        paramEditBegin,     paramEditEnd,
};

}  // namespace standin
