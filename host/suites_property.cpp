/*
 * Implements the property suite table. Each typed member folds its arguments into a PropType and
 * an untyped pointer. It then calls one of four generic helpers that resolve the PropertySet, open
 * a SuiteCall and delegate to the set's suiteSet, suiteSetN, suiteGet or suiteGetN. Values are
 * turned into log text by formatOne and formatMany. Reads are formatted only on success, because
 * the set writes nothing on failure.
 */
#include <string>

#include "host.h"
#include "property_set.h"
#include "suites.h"

namespace standin {
namespace {

// value points at one element of the given type; for strings that element is a char pointer, so
// the cast is to a pointer to const char pointer.
std::string formatOne(PropType type, const void *value) {
  switch (type) {
    case PropType::Int: return formatValue(*static_cast<const int *>(value));
    case PropType::Double: return formatValue(*static_cast<const double *>(value));
    case PropType::String: return formatValue(*static_cast<const char *const *>(value));
    case PropType::Pointer: return formatValue(*static_cast<const void *const *>(value));
  }
  // Reached only for a value outside the four enumerators, giving an empty field.
  return {};
}

// The element stride depends on type because values is untyped. For example, Double with count 2
// over {1.0, 0.5} formats each double and joins them as "a,b"; a count of 0 or less gives "".
std::string formatMany(PropType type, int count, const void *values) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    switch (type) {
      case PropType::Int: out += formatOne(type, static_cast<const int *>(values) + i); break;
      case PropType::Double: out += formatOne(type, static_cast<const double *>(values) + i); break;
      case PropType::String: out += formatOne(type, static_cast<const char *const *>(values) + i); break;
      case PropType::Pointer: out += formatOne(type, static_cast<const void *const *>(values) + i); break;
    }
  }
  return out;
}

// The set behind a handle, or null; a bad handle is still logged on the
// host of the set it claims to be, which is unknown, so it is not.
PropertySet *setOf(OfxPropertySetHandle h) { return PropertySet::from(h); }

OfxStatus set(const char *function, OfxPropertySetHandle h, const char *name, PropType type, int index,
              const void *value) {
  PropertySet *props = setOf(h);
  if (props == nullptr) return reportBadHandle(function);
  // The index is logged in the call's last slot; setN and getN put the count there instead.
  SuiteCall call(props->host(), kOfxPropertySuite, function, props->label(), name, index);
  if (call.intercepted()) return call.status();
  OfxStatus status = props->suiteSet(name, type, index, value);
  // The value the plug-in asked to write is logged whether or not suiteSet stored it.
  return call.finish(status, formatOne(type, value));
}

OfxStatus setN(const char *function, OfxPropertySetHandle h, const char *name, PropType type, int count,
               const void *values) {
  PropertySet *props = setOf(h);
  if (props == nullptr) return reportBadHandle(function);
  SuiteCall call(props->host(), kOfxPropertySuite, function, props->label(), name, count);
  if (call.intercepted()) return call.status();
  OfxStatus status = props->suiteSetN(name, type, count, values);
  // A null array is logged as empty instead of being read; suiteSetN gets it as passed.
  return call.finish(status, values != nullptr ? formatMany(type, count, values) : "");
}

OfxStatus get(const char *function, OfxPropertySetHandle h, const char *name, PropType type, int index,
              void *value) {
  PropertySet *props = setOf(h);
  if (props == nullptr) return reportBadHandle(function);
  SuiteCall call(props->host(), kOfxPropertySuite, function, props->label(), name, index);
  if (call.intercepted()) return call.status();
  OfxStatus status = props->suiteGet(name, type, index, value);
  // On failure the output may be unwritten, so it is not read for the log.
  return call.finish(status, status == kOfxStatOK ? formatOne(type, value) : "");
}

OfxStatus getN(const char *function, OfxPropertySetHandle h, const char *name, PropType type, int count,
               void *values) {
  PropertySet *props = setOf(h);
  if (props == nullptr) return reportBadHandle(function);
  SuiteCall call(props->host(), kOfxPropertySuite, function, props->label(), name, count);
  if (call.intercepted()) return call.status();
  OfxStatus status = props->suiteGetN(name, type, count, values);
  return call.finish(status, status == kOfxStatOK ? formatMany(type, count, values) : "");
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char *name, int index, void *value) {
  // The single value is passed by address, so set and suiteSet read it through the same
  // one-element pointer that formatOne expects.
  return set("propSetPointer", h, name, PropType::Pointer, index, &value);
}
OfxStatus propSetString(OfxPropertySetHandle h, const char *name, int index, const char *value) {
  // For strings this passes the address of the char pointer, matching formatOne's const char
  // *const * cast.
  return set("propSetString", h, name, PropType::String, index, &value);
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char *name, int index, double value) {
  return set("propSetDouble", h, name, PropType::Double, index, &value);
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char *name, int index, int value) {
  return set("propSetInt", h, name, PropType::Int, index, &value);
}
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char *name, int count, void *const *value) {
  // The N variants pass the caller's array straight through; count bounds how far it is read.
  return setN("propSetPointerN", h, name, PropType::Pointer, count, value);
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char *name, int count, const char *const *value) {
  return setN("propSetStringN", h, name, PropType::String, count, value);
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char *name, int count, const double *value) {
  return setN("propSetDoubleN", h, name, PropType::Double, count, value);
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char *name, int count, const int *value) {
  return setN("propSetIntN", h, name, PropType::Int, count, value);
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char *name, int index, void **value) {
  return get("propGetPointer", h, name, PropType::Pointer, index, value);
}
// The char** receives a pointer to a string the host owns, which stays valid as long as the set
// lives.
OfxStatus propGetString(OfxPropertySetHandle h, const char *name, int index, char **value) {
  return get("propGetString", h, name, PropType::String, index, value);
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char *name, int index, double *value) {
  return get("propGetDouble", h, name, PropType::Double, index, value);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char *name, int index, int *value) {
  return get("propGetInt", h, name, PropType::Int, index, value);
}
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char *name, int count, void **value) {
  return getN("propGetPointerN", h, name, PropType::Pointer, count, value);
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char *name, int count, char **value) {
  return getN("propGetStringN", h, name, PropType::String, count, value);
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char *name, int count, double *value) {
  return getN("propGetDoubleN", h, name, PropType::Double, count, value);
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char *name, int count, int *value) {
  return getN("propGetIntN", h, name, PropType::Int, count, value);
}

OfxStatus propReset(OfxPropertySetHandle h, const char *name) {
  PropertySet *props = setOf(h);
  if (props == nullptr) return reportBadHandle("propReset");
  SuiteCall call(props->host(), kOfxPropertySuite, "propReset", props->label(), name, 0);
  if (call.intercepted()) return call.status();
  // suiteReset restores the defaults given to define*; only its status is logged.
  return call.finish(props->suiteReset(name));
}

OfxStatus propGetDimension(OfxPropertySetHandle h, const char *name, int *count) {
  PropertySet *props = setOf(h);
  if (props == nullptr) return reportBadHandle("propGetDimension");
  SuiteCall call(props->host(), kOfxPropertySuite, "propGetDimension", props->label(), name, 0);
  if (call.intercepted()) return call.status();
  // count is written only on success, and only then read back for the log.
  OfxStatus status = props->suiteDimension(name, count);
  return call.finish(status, status == kOfxStatOK ? formatValue(*count) : "");
}

}  // namespace

// Positional initialisation: this order must match OfxPropertySuiteV1's member order.
const OfxPropertySuiteV1 kPropertySuiteV1 = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,     propSetPointerN,  propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString,  propGetDouble,    propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,    propReset,        propGetDimension,
};

}  // namespace standin
