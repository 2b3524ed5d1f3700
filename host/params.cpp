/*
 * Each parameter holds a flat value plus optional time keys, and reads interpolate between the
 * keys. kKinds fixes each type's value count and whether it is integral. ParamSet::define builds
 * descriptor parameters with their name and type properties. instantiateFrom copies each
 * definition's properties into a new instance parameter and resets it to its default. Handles are
 * cast back through from(), which accepts an object only when its magic field matches.
 */
#include "params.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "call_log.h"
#include "host_strings.h"

namespace standin {

namespace {
// Each entry gives the type, the number of values and whether they are integers. Group, page and
// push-button kinds hold no values.
const ParamKind kKinds[] = {
    {kOfxParamTypeDouble, 1, false},    {kOfxParamTypeInteger, 1, true},   {kOfxParamTypeBoolean, 1, true},
    {kOfxParamTypeChoice, 1, true},     {kOfxParamTypeRGB, 3, false},      {kOfxParamTypeRGBA, 4, false},
    {kOfxParamTypeDouble2D, 2, false},  {kOfxParamTypeDouble3D, 3, false}, {kOfxParamTypeInteger2D, 2, true},
    {kOfxParamTypeInteger3D, 3, true},  {kOfxParamTypeGroup, 0, false},    {kOfxParamTypePage, 0, false},
    {kOfxParamTypePushButton, 0, false},
};
}  // namespace

const ParamKind *paramKind(const char *type) {
  if (type == nullptr) return nullptr;
  for (const ParamKind &kind : kKinds)
    if (std::strcmp(kind.type, type) == 0) return &kind;
  return nullptr;
}

// ---- Param ---------------------------------------------------------------------

Param::Param(Host *host, const ParamKind &kind, std::string name, std::string label)
    : kind_(kind), name_(std::move(name)), props_(host, std::move(label)), value_(kind.values, 0.0) {}

Param::~Param() { magic_ = 0; }

// Null, or an object whose magic does not match (the destructor zeroes it), yields null, which
// callers report as a bad handle.
Param *Param::from(OfxParamHandle h) {
  auto *param = reinterpret_cast<Param *>(h);
  return param != nullptr && param->magic_ == kMagic ? param : nullptr;
}

void Param::setValue(std::vector<double> values) {
  if (static_cast<int>(values.size()) != kind_.values)
    throw std::invalid_argument("parameter " + name_ + " takes " + std::to_string(kind_.values) + " values");
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting a flat value also drops every key, so the parameter stops being animated.
  value_ = std::move(values);
  keys_.clear();
}

void Param::setKey(double time, std::vector<double> values) {
  if (static_cast<int>(values.size()) != kind_.values)
    throw std::invalid_argument("parameter " + name_ + " takes " + std::to_string(kind_.values) + " values");
  std::lock_guard<std::mutex> lock(mutex_);
  keys_[time] = std::move(values);
}

void Param::clearKeys() {
  std::lock_guard<std::mutex> lock(mutex_);
  keys_.clear();
}

// Example: keys 0→[0] and 10→[1]. Time 2.5 gives t=0.25 and answers [0.25]. Before the first key
// the first key's value is returned, and after the last key the last key's value. Integral kinds
// hold the earlier key's value instead of blending.
std::vector<double> Param::valueAt(double time) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keys_.empty()) return value_;
  auto after = keys_.lower_bound(time);  // first key at or after time
  if (after == keys_.begin()) return after->second;
  if (after == keys_.end()) return std::prev(after)->second;
  if (after->first == time) return after->second;
  auto before = std::prev(after);
  if (kind_.integral) return before->second;
  double t = (time - before->first) / (after->first - before->first);
  std::vector<double> out(before->second.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = before->second[i] + t * (after->second[i] - before->second[i]);
  return out;
}

void Param::resetToDefault() {
  std::vector<double> values(kind_.values, 0.0);
  // An absent default, or one that is neither int nor double, leaves all values at 0. A default
  // with fewer dimensions than the kind needs fills only those leading values.
  PropType type = props_.has(kOfxParamPropDefault) ? props_.type(kOfxParamPropDefault) : PropType::String;
  if (type == PropType::Int || type == PropType::Double) {
    bool isInt = type == PropType::Int;
    int count = std::min(kind_.values, props_.dimension(kOfxParamPropDefault));
    for (int i = 0; i < count; ++i)
      values[i] = isInt ? props_.getInt(kOfxParamPropDefault, i) : props_.getDouble(kOfxParamPropDefault, i);
  }
  setValue(values);
}

void Param::failGets(bool fail, OfxStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  failGets_ = fail;
  failStatus_ = status;
}

OfxStatus Param::suiteGetValue(double time, va_list args, std::string *written) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is released before valueAt, which takes the same non-recursive mutex itself.
    if (failGets_) return failStatus_;
  }
  if (kind_.values == 0) return kOfxStatErrBadHandle;
  std::vector<double> values = valueAt(time);
  for (int i = 0; i < kind_.values; ++i) {
    // The written text is comma-joined, for example "1,2,3" for an Integer3D.
    if (i > 0) *written += ',';
    if (kind_.integral) {
      // The va_arg pointer type must match the kind: int* for integral kinds, double* otherwise.
      int *out = va_arg(args, int *);
      *out = static_cast<int>(values[i]);
      *written += formatValue(*out);
    } else {
      double *out = va_arg(args, double *);
      *out = values[i];
      *written += formatValue(*out);
    }
  }
  return kOfxStatOK;
}

// ---- ParamSet ------------------------------------------------------------------

ParamSet::ParamSet(Host *host, std::string label) : host_(host), label_(label), props_(host, label) {}

ParamSet::~ParamSet() { magic_ = 0; }

ParamSet *ParamSet::from(OfxParamSetHandle h) {
  auto *set = reinterpret_cast<ParamSet *>(h);
  return set != nullptr && set->magic_ == kMagic ? set : nullptr;
}

// Checks run in this order: a null name answers ErrValue, an unknown type answers ErrUnsupported,
// a duplicate name answers ErrExists.
OfxStatus ParamSet::define(const char *type, const char *name, Param **defined) {
  if (name == nullptr) return kOfxStatErrValue;
  const ParamKind *kind = paramKind(type);
  if (kind == nullptr) return kOfxStatErrUnsupported;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &param : params_)
    if (param->name() == name) return kOfxStatErrExists;
  auto param = std::make_unique<Param>(host_, *kind, name, label_ + "/param/" + name);
  // What every host records of a definition before the plug-in adds to it.
  param->properties().defineString(kOfxPropName, {name});
  param->properties().defineString(kOfxParamPropType, {kind->type});
  *defined = param.get();
  params_.push_back(std::move(param));
  return kOfxStatOK;
}

Param *ParamSet::find(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &param : params_)
    if (param->name() == name) return param.get();
  return nullptr;
}

Param &ParamSet::param(const std::string &name) const {
  Param *param = find(name);
  if (param == nullptr) throw std::out_of_range(label_ + ": no parameter " + name);
  return *param;
}

std::vector<Param *> ParamSet::params() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Param *> out;
  for (const auto &param : params_) out.push_back(param.get());
  return out;
}

void ParamSet::instantiateFrom(const ParamSet &descriptor) {
  // params() returns a copied list, so the descriptor's lock is not held while this set locks its
  // own mutex per push.
  for (Param *definition : descriptor.params()) {
    auto param = std::make_unique<Param>(host_, definition->kind(), definition->name(),
                                         label_ + "/param/" + definition->name());
    param->properties().copyFrom(definition->properties());
    // Enabled is set to 1 only when the descriptor did not set it.
    if (!param->properties().has(kOfxParamPropEnabled)) param->properties().defineInt(kOfxParamPropEnabled, {1});
    // This must follow copyFrom because resetToDefault reads the default from the copied
    // properties.
    param->resetToDefault();
    std::lock_guard<std::mutex> lock(mutex_);
    params_.push_back(std::move(param));
  }
}

}  // namespace standin
