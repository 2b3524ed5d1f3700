// A host-side OFX property set: named properties of int, double, string or
// pointer values, each with any number of values. The plug-in reaches it
// through the property suite (handle()); tests and tools use the typed
// accessors below.
//
//   standin::PropertySet args(host, "inArgs");
//   args.set(kOfxPropTime, 3.0);
//   args.setN(kOfxImageEffectPropRenderScale, std::vector<double>{1.0, 1.0});
//   plugin.mainEntry(action, handle, args.handle(), nullptr);
//   double t = args.getDouble(kOfxPropTime);
//
// A property defined with a fixed dimension refuses indices past it
// (kOfxStatErrBadIndex); one created by a plug-in's set, or defined with
// dimension 0, grows to the highest index set. Strings handed to the plug-in
// stay valid as long as the set lives, even after the value is replaced.
#ifndef VQ_STANDIN_PROPERTY_SET_H
#define VQ_STANDIN_PROPERTY_SET_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx_api.h"

namespace standin {

class Host;

enum class PropType { Int, Double, String, Pointer };
const char *propTypeName(PropType type);

class PropertySet {
 public:
  static constexpr std::uint32_t kMagic = 0x50524f50;  // "PROP"

  // host may be null: calls on the set are then logged nowhere.
  PropertySet(Host *host, std::string label);
  PropertySet(const PropertySet &) = delete;
  PropertySet &operator=(const PropertySet &) = delete;
  ~PropertySet();

  OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
  // Null unless h is a live PropertySet.
  static PropertySet *from(OfxPropertySetHandle h);

  Host *host() const { return host_; }
  const std::string &label() const { return label_; }

  // Declares (or redeclares) a property with its defaults; dimension 0 means
  // it may hold any number of values. propReset goes back to these values.
  void defineInt(const std::string &name, std::vector<int> values, int dimension = -1);
  void defineDouble(const std::string &name, std::vector<double> values, int dimension = -1);
  void defineString(const std::string &name, std::vector<std::string> values, int dimension = -1);
  void definePointer(const std::string &name, std::vector<void *> values, int dimension = -1);

  // Host-side writes: create the property when missing (any dimension).
  void set(const std::string &name, int value, int index = 0);
  void set(const std::string &name, double value, int index = 0);
  void set(const std::string &name, const std::string &value, int index = 0);
  void set(const std::string &name, const char *value, int index = 0) { set(name, std::string(value), index); }
  void set(const std::string &name, void *value, int index = 0);
  void setN(const std::string &name, const std::vector<int> &values);
  void setN(const std::string &name, const std::vector<double> &values);
  void setN(const std::string &name, const std::vector<std::string> &values);

  // Host-side reads: throw std::out_of_range when the property or the index
  // is missing, std::invalid_argument when the type differs.
  bool has(const std::string &name) const;
  PropType type(const std::string &name) const;
  int dimension(const std::string &name) const;  // 0 when missing
  int getInt(const std::string &name, int index = 0) const;
  double getDouble(const std::string &name, int index = 0) const;
  std::string getString(const std::string &name, int index = 0) const;
  void *getPointer(const std::string &name, int index = 0) const;
  std::vector<int> getInts(const std::string &name) const;
  std::vector<double> getDoubles(const std::string &name) const;
  std::vector<std::string> getStrings(const std::string &name) const;
  std::vector<std::string> names() const;  // sorted

  // Copies every property (values and defaults) of other into this set.
  void copyFrom(const PropertySet &other);
  void remove(const std::string &name);

  // The suite's view: OFX status codes, nothing written on failure.
  // Strings are returned as host-owned pointers.
  OfxStatus suiteSet(const char *name, PropType type, int index, const void *value);
  OfxStatus suiteSetN(const char *name, PropType type, int count, const void *values);
  OfxStatus suiteGet(const char *name, PropType type, int index, void *value);
  OfxStatus suiteGetN(const char *name, PropType type, int count, void *values);
  OfxStatus suiteReset(const char *name);
  OfxStatus suiteDimension(const char *name, int *count);

 private:
  struct Property {
    PropType type = PropType::Int;
    int fixedDimension = 0;  // 0: grows
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<void *> pointers;
    std::vector<std::shared_ptr<std::string>> strings;
    std::vector<int> defaultInts;
    std::vector<double> defaultDoubles;
    std::vector<void *> defaultPointers;
    std::vector<std::string> defaultStrings;
    int size() const;
  };

  const Property &find(const std::string &name, PropType type) const;
  Property &create(const std::string &name, PropType type);
  OfxStatus writeOne(Property &p, int index, const void *value);
  void readOne(const Property &p, int index, void *value) const;
  void resize(Property &p, int size);
  void resetToDefaults(Property &p);
  void retire(std::shared_ptr<std::string> s);

  std::uint32_t magic_ = kMagic;
  Host *host_;
  std::string label_;
  mutable std::mutex mutex_;
  std::map<std::string, Property> props_;
  // Replaced strings: the plug-in may still hold their characters.
  std::vector<std::shared_ptr<std::string>> retired_;
};

}  // namespace standin

#endif
