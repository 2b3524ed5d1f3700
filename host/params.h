// Host-side parameters: a ParamSet holds the definitions a plug-in makes
// with paramDefine (in order, each with its property set) and, for an
// instance, the parameters built from them with their values.
//
//   standin::ParamSet defs(&host, "descriptor/filter");
//   element.createUI(defs.handle());              // the plug-in defines
//   EXPECT_EQ(defs.params()[0]->name(), "Corvane_on");
//   standin::ParamSet live(&host, "instance1");
//   live.instantiateFrom(defs);                    // values start at the defaults
//   live.param("Smoothness").setValue(30.0);       // or animate:
//   live.param("Smoothness").setKey(0, {10}); live.param("Smoothness").setKey(10, {20});
//   live.param("showMask").failGets();             // gets write nothing, answer kOfxStatFailed
//
// Values are kept as doubles whatever the type (ints are exact in a double);
// an int-typed get writes the value converted to int, so a boolean can hold a
// raw host int such as 2 or -1. Doubles interpolate linearly between keys,
// other types step (the last key at or before the time; the first key before
// it). Instance parameters carry "OfxParamPropEnabled" (1 unless the
// definition set it).
#ifndef VQ_STANDIN_PARAMS_H
#define VQ_STANDIN_PARAMS_H

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx_api.h"
#include "property_set.h"

namespace standin {

class Host;

// How a parameter type travels through paramGetValue: how many values, and
// int* or double* for each. Null for a type the host does not know.
struct ParamKind {
  const char *type;
  int values;
  bool integral;
};
const ParamKind *paramKind(const char *type);

class Param {
 public:
  static constexpr std::uint32_t kMagic = 0x5041524d;  // "PARM"

  Param(Host *host, const ParamKind &kind, std::string name, std::string label);
  Param(const Param &) = delete;
  Param &operator=(const Param &) = delete;
  ~Param();

  OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
  static Param *from(OfxParamHandle h);

  const std::string &name() const { return name_; }
  std::string type() const { return kind_.type; }
  const ParamKind &kind() const { return kind_; }
  PropertySet &properties() { return props_; }
  const PropertySet &properties() const { return props_; }

  // A value without keys; throws std::invalid_argument for a wrong count.
  void setValue(std::vector<double> values);
  void setValue(double value) { setValue(std::vector<double>{value}); }
  void setKey(double time, std::vector<double> values);
  void setKey(double time, double value) { setKey(time, std::vector<double>{value}); }
  void clearKeys();
  std::vector<double> valueAt(double time) const;
  // Values from the definition's "OfxParamPropDefault" (zeros where unset).
  void resetToDefault();

  // Until called with false, paramGetValue/AtTime write nothing and answer status.
  void failGets(bool fail = true, OfxStatus status = kOfxStatFailed);

  // The suite's view: writes one int* or double* per value from args.
  OfxStatus suiteGetValue(double time, va_list args, std::string *written);

 private:
  std::uint32_t magic_ = kMagic;
  ParamKind kind_;
  std::string name_;
  PropertySet props_;
  mutable std::mutex mutex_;
  std::vector<double> value_;
  std::map<double, std::vector<double>> keys_;
  bool failGets_ = false;
  OfxStatus failStatus_ = kOfxStatFailed;
};

class ParamSet {
 public:
  static constexpr std::uint32_t kMagic = 0x50534554;  // "PSET"

  ParamSet(Host *host, std::string label);
  ParamSet(const ParamSet &) = delete;
  ParamSet &operator=(const ParamSet &) = delete;
  ~ParamSet();

  OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
  static ParamSet *from(OfxParamSetHandle h);

  Host *host() const { return host_; }
  const std::string &label() const { return label_; }
  PropertySet &properties() { return props_; }

  // paramDefine's work: kOfxStatErrExists for a name already defined,
  // kOfxStatErrUnsupported for an unknown type.
  OfxStatus define(const char *type, const char *name, Param **defined);
  // Null when no parameter has that name.
  Param *find(const std::string &name) const;
  // Throws std::out_of_range when no parameter has that name.
  Param &param(const std::string &name) const;
  // In definition order.
  std::vector<Param *> params() const;

  // Builds one instance parameter per definition of descriptor, in order.
  void instantiateFrom(const ParamSet &descriptor);

 private:
  std::uint32_t magic_ = kMagic;
  Host *host_;
  std::string label_;
  PropertySet props_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Param>> params_;
};

}  // namespace standin

#endif
