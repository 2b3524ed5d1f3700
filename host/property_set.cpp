/*
 * Keeps named, typed, multi-valued properties for both host code and the property suite. Each
 * Property holds a type, a fixed dimension (0 for unbounded), default values and current values.
 * define* replaces an entry and resets it to its defaults, while the suite* entry points create a
 * property on its first write, grow it as higher indices are written, and report problems as OFX
 * statuses. The host-side getters and set() throw instead. Strings are held through shared_ptr,
 * and any string that is replaced goes into retired_ rather than being freed, so a char* returned
 * by a suite get stays readable afterwards.
 */
#include "property_set.h"

#include <cstddef>
#include <stdexcept>

namespace standin {

const char *propTypeName(PropType type) {
  switch (type) {
    case PropType::Int: return "int";
    case PropType::Double: return "double";
    case PropType::String: return "string";
    case PropType::Pointer: return "pointer";
  }
  // Returned only for a value outside the enum.
  return "?";
}

// Counts only the vector that matches the property's type; the other vectors are ignored.
int PropertySet::Property::size() const {
  switch (type) {
    case PropType::Int: return static_cast<int>(ints.size());
    case PropType::Double: return static_cast<int>(doubles.size());
    case PropType::String: return static_cast<int>(strings.size());
    case PropType::Pointer: return static_cast<int>(pointers.size());
  }
  return 0;
}

PropertySet::PropertySet(Host *host, std::string label) : host_(host), label_(std::move(label)) {}

PropertySet::~PropertySet() { magic_ = 0; }

// Accepts a handle only when it is non-null and its magic matches; the destructor clears magic_.
PropertySet *PropertySet::from(OfxPropertySetHandle h) {
  auto *set = reinterpret_cast<PropertySet *>(h);
  return set != nullptr && set->magic_ == kMagic ? set : nullptr;
}

// ---- host-side definitions and writes ----------------------------------------

namespace {
// A negative dimension means as many as the defaults: defineInt("X", {1, 2, 3}) gets
// fixedDimension 3. Passing 0 leaves the property unbounded, because suiteSet checks the bound
// only when it is above 0.
int dimensionFor(int requested, size_t count) { return requested < 0 ? static_cast<int>(count) : requested; }
}  // namespace

void PropertySet::defineInt(const std::string &name, std::vector<int> values, int dimension) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Assigning a fresh Property drops the earlier entry's type, defaults and values. Only
  // defineString has held strings to retire first.
  Property &p = props_[name] = Property{};
  p.type = PropType::Int;
  p.fixedDimension = dimensionFor(dimension, values.size());
  p.defaultInts = std::move(values);
  // Current values start out equal to the defaults.
  resetToDefaults(p);
}

void PropertySet::defineDouble(const std::string &name, std::vector<double> values, int dimension) {
  std::lock_guard<std::mutex> lock(mutex_);
  Property &p = props_[name] = Property{};
  p.type = PropType::Double;
  p.fixedDimension = dimensionFor(dimension, values.size());
  p.defaultDoubles = std::move(values);
  resetToDefaults(p);
}

void PropertySet::defineString(const std::string &name, std::vector<std::string> values, int dimension) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Old strings are retired before the entry is overwritten, because char* values handed out from
  // them may still be in use.
  auto old = props_.find(name);
  if (old != props_.end())
    for (auto &s : old->second.strings) retire(s);
  Property &p = props_[name] = Property{};
  p.type = PropType::String;
  p.fixedDimension = dimensionFor(dimension, values.size());
  p.defaultStrings = std::move(values);
  resetToDefaults(p);
}

void PropertySet::definePointer(const std::string &name, std::vector<void *> values, int dimension) {
  std::lock_guard<std::mutex> lock(mutex_);
  Property &p = props_[name] = Property{};
  p.type = PropType::Pointer;
  p.fixedDimension = dimensionFor(dimension, values.size());
  p.defaultPointers = std::move(values);
  resetToDefaults(p);
}

void PropertySet::set(const std::string &name, int value, int index) {
  // Goes through the suite path, so it follows the same rules: it creates a missing property,
  // grows it and honours fixedDimension. Any status other than OK, such as a type mismatch,
  // becomes std::invalid_argument.
  if (suiteSet(name.c_str(), PropType::Int, index, &value) != kOfxStatOK)
    throw std::invalid_argument("cannot set int property " + name);
}

void PropertySet::set(const std::string &name, double value, int index) {
  if (suiteSet(name.c_str(), PropType::Double, index, &value) != kOfxStatOK)
    throw std::invalid_argument("cannot set double property " + name);
}

void PropertySet::set(const std::string &name, const std::string &value, int index) {
  // The pointer only needs to live for the call, because writeOne copies the characters into a new
  // string.
  const char *chars = value.c_str();
  if (suiteSet(name.c_str(), PropType::String, index, &chars) != kOfxStatOK)
    throw std::invalid_argument("cannot set string property " + name);
}

void PropertySet::set(const std::string &name, void *value, int index) {
  if (suiteSet(name.c_str(), PropType::Pointer, index, &value) != kOfxStatOK)
    throw std::invalid_argument("cannot set pointer property " + name);
}

void PropertySet::setN(const std::string &name, const std::vector<int> &values) {
  // Writes indices 0 upward and never shrinks: setN with 2 values on a 4-value property leaves
  // indices 2 and 3 as they were.
  for (size_t i = 0; i < values.size(); ++i) set(name, values[i], static_cast<int>(i));
}

void PropertySet::setN(const std::string &name, const std::vector<double> &values) {
  for (size_t i = 0; i < values.size(); ++i) set(name, values[i], static_cast<int>(i));
}

void PropertySet::setN(const std::string &name, const std::vector<std::string> &values) {
  for (size_t i = 0; i < values.size(); ++i) set(name, values[i], static_cast<int>(i));
}

// ---- host-side reads ------------------------------------------------------------

const PropertySet::Property &PropertySet::find(const std::string &name, PropType type) const {
  // The caller holds mutex_. A missing name throws std::out_of_range; the wrong type throws
  // std::invalid_argument, naming both types.
  auto it = props_.find(name);
  if (it == props_.end()) throw std::out_of_range(label_ + ": no property " + name);
  if (it->second.type != type)
    throw std::invalid_argument(label_ + ": property " + name + " is " + propTypeName(it->second.type) + ", not " +
                                propTypeName(type));
  return it->second;
}

namespace {
template <typename T>
const T &at(const std::vector<T> &values, int index, const std::string &name) {
  // A negative or too-high index throws std::out_of_range; the property never grows on a read.
  if (index < 0 || index >= static_cast<int>(values.size()))
    throw std::out_of_range("property " + name + " has no index " + std::to_string(index));
  return values[index];
}
}  // namespace

bool PropertySet::has(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return props_.count(name) != 0;
}

PropType PropertySet::type(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = props_.find(name);
  if (it == props_.end()) throw std::out_of_range(label_ + ": no property " + name);
  return it->second.type;
}

int PropertySet::dimension(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = props_.find(name);
  // A missing name gives 0 here, while type() throws for it.
  return it == props_.end() ? 0 : it->second.size();
}

int PropertySet::getInt(const std::string &name, int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return at(find(name, PropType::Int).ints, index, name);
}

double PropertySet::getDouble(const std::string &name, int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return at(find(name, PropType::Double).doubles, index, name);
}

std::string PropertySet::getString(const std::string &name, int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return *at(find(name, PropType::String).strings, index, name);
}

void *PropertySet::getPointer(const std::string &name, int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return at(find(name, PropType::Pointer).pointers, index, name);
}

std::vector<int> PropertySet::getInts(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(name, PropType::Int).ints;
}

std::vector<double> PropertySet::getDoubles(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(name, PropType::Double).doubles;
}

std::vector<std::string> PropertySet::getStrings(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto &s : find(name, PropType::String).strings) out.push_back(*s);
  return out;
}

std::vector<std::string> PropertySet::names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto &entry : props_) out.push_back(entry.first);
  return out;
}

void PropertySet::copyFrom(const PropertySet &other) {
  // Copying a set into itself would lock the same mutex twice, so it returns early.
  if (&other == this) return;
  // Takes both mutexes together without risking deadlock against a copy in the other direction.
  std::scoped_lock lock(mutex_, other.mutex_);
  for (const auto &entry : other.props_) {
    // Copies type, dimension, defaults and values; entries that exist only in this set are left
    // alone.
    Property copy = entry.second;
    // Each set owns its own strings.
    for (auto &s : copy.strings) s = std::make_shared<std::string>(*s);
    auto old = props_.find(entry.first);
    if (old != props_.end())
      for (auto &s : old->second.strings) retire(s);
    props_[entry.first] = std::move(copy);
  }
}

void PropertySet::remove(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = props_.find(name);
  // Removing a name that is not present does nothing.
  if (it == props_.end()) return;
  for (auto &s : it->second.strings) retire(s);
  props_.erase(it);
}

// ---- the suite's view ---------------------------------------------------------

PropertySet::Property &PropertySet::create(const std::string &name, PropType type) {
  // Only called with mutex_ held. A property made by the suite has no upper bound and empty
  // defaults.
  Property &p = props_[name];
  p.type = type;
  p.fixedDimension = 0;
  return p;
}

void PropertySet::retire(std::shared_ptr<std::string> s) {
  // Empty pointers are skipped.
  if (s) retired_.push_back(std::move(s));
}

void PropertySet::resize(Property &p, int size) {
  switch (p.type) {
    // New slots are 0, 0.0, null or an empty string. For strings, every slot dropped when
    // shrinking is retired.
    case PropType::Int: p.ints.resize(size, 0); break;
    case PropType::Double: p.doubles.resize(size, 0.0); break;
    case PropType::Pointer: p.pointers.resize(size, nullptr); break;
    case PropType::String:
      while (static_cast<int>(p.strings.size()) > size) {
        retire(p.strings.back());
        p.strings.pop_back();
      }
      while (static_cast<int>(p.strings.size()) < size) p.strings.push_back(std::make_shared<std::string>());
      break;
  }
}

void PropertySet::resetToDefaults(Property &p) {
  p.ints = p.defaultInts;
  p.doubles = p.defaultDoubles;
  p.pointers = p.defaultPointers;
  for (auto &s : p.strings) retire(s);
  p.strings.clear();
  // Each default gets a fresh string, so values set later never alias the defaults.
  for (const auto &s : p.defaultStrings) p.strings.push_back(std::make_shared<std::string>(s));
}

namespace {
// The size of one value of the N forms' C arrays (int, double, char *, void *).
std::size_t slotBytes(PropType type) {
  // Used to step through the caller's C array: item i starts i * slotBytes bytes in, for example i
  // * sizeof(double) for doubles.
  switch (type) {
    case PropType::Int: return sizeof(int);
    case PropType::Double: return sizeof(double);
    case PropType::String: return sizeof(char *);
    case PropType::Pointer: return sizeof(void *);
  }
  return 0;
}
}  // namespace

OfxStatus PropertySet::writeOne(Property &p, int index, const void *value) {
  switch (p.type) {
    // Assumes index is in range; suiteSet and suiteSetN resize before writing.
    case PropType::Int: p.ints[index] = *static_cast<const int *>(value); break;
    case PropType::Double: p.doubles[index] = *static_cast<const double *>(value); break;
    case PropType::Pointer: p.pointers[index] = *static_cast<void *const *>(value); break;
    case PropType::String: {
      const char *chars = *static_cast<const char *const *>(value);
      if (chars == nullptr) return kOfxStatErrValue;
      retire(p.strings[index]);
      p.strings[index] = std::make_shared<std::string>(chars);
      break;
    }
  }
  return kOfxStatOK;
}

void PropertySet::readOne(const Property &p, int index, void *value) const {
  switch (p.type) {
    case PropType::Int: *static_cast<int *>(value) = p.ints[index]; break;
    case PropType::Double: *static_cast<double *>(value) = p.doubles[index]; break;
    case PropType::Pointer: *static_cast<void **>(value) = p.pointers[index]; break;
    // Points into the stored string; the const_cast matches the suite's char* type.
    case PropType::String: *static_cast<char **>(value) = const_cast<char *>(p.strings[index]->c_str()); break;
  }
}

OfxStatus PropertySet::suiteSet(const char *name, PropType type, int index, const void *value) {
  if (name == nullptr) return kOfxStatErrUnknown;
  if (value == nullptr) return kOfxStatErrValue;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = props_.find(name);
  // An unknown name is created with the requested type before the index is checked, so a call with
  // index -1 on a new name answers kOfxStatErrBadIndex and still leaves an empty property behind.
  Property &p = it != props_.end() ? it->second : create(name, type);
  if (p.type != type) return kOfxStatErrValue;
  // With fixedDimension 2, index 2 answers kOfxStatErrBadIndex. On an unbounded property of size
  // 2, index 5 grows it to 6, and indices 2 to 4 become zero.
  if (index < 0 || (p.fixedDimension > 0 && index >= p.fixedDimension)) return kOfxStatErrBadIndex;
  if (type == PropType::String && *static_cast<const char *const *>(value) == nullptr) return kOfxStatErrValue;
  if (index >= p.size()) resize(p, index + 1);
  return writeOne(p, index, value);
}

OfxStatus PropertySet::suiteSetN(const char *name, PropType type, int count, const void *values) {
  if (name == nullptr) return kOfxStatErrUnknown;
  if (count < 0) return kOfxStatErrBadIndex;
  if (count > 0 && values == nullptr) return kOfxStatErrValue;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = props_.find(name);
  Property &p = it != props_.end() ? it->second : create(name, type);
  if (p.type != type) return kOfxStatErrValue;
  if (p.fixedDimension > 0 && count > p.fixedDimension) return kOfxStatErrBadIndex;
  // Every string is checked before any is written, so a null in the array leaves all values
  // untouched.
  if (type == PropType::String)
    for (int i = 0; i < count; ++i)
      if (static_cast<const char *const *>(values)[i] == nullptr) return kOfxStatErrValue;
  if (count > p.size()) resize(p, count);
  // writeOne's status can be ignored here because the only failure it can report, a null string,
  // was ruled out above. Values past count are kept.
  for (int i = 0; i < count; ++i) writeOne(p, i, static_cast<const unsigned char *>(values) + i * slotBytes(type));
  return kOfxStatOK;
}

OfxStatus PropertySet::suiteGet(const char *name, PropType type, int index, void *value) {
  if (name == nullptr) return kOfxStatErrUnknown;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = props_.find(name);
  if (it == props_.end()) return kOfxStatErrUnknown;
  const Property &p = it->second;
  if (p.type != type) return kOfxStatErrValue;
  // The index must already exist; gets never grow a property.
  if (index < 0 || index >= p.size()) return kOfxStatErrBadIndex;
  if (value == nullptr) return kOfxStatErrValue;
  readOne(p, index, value);
  return kOfxStatOK;
}

OfxStatus PropertySet::suiteGetN(const char *name, PropType type, int count, void *values) {
  if (name == nullptr) return kOfxStatErrUnknown;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = props_.find(name);
  if (it == props_.end()) return kOfxStatErrUnknown;
  const Property &p = it->second;
  if (p.type != type) return kOfxStatErrValue;
  // count may be smaller than the size, and then only the first count values are read; a larger
  // count answers kOfxStatErrBadIndex.
  if (count < 0 || count > p.size()) return kOfxStatErrBadIndex;
  if (count > 0 && values == nullptr) return kOfxStatErrValue;
  for (int i = 0; i < count; ++i) readOne(p, i, static_cast<unsigned char *>(values) + i * slotBytes(type));
  return kOfxStatOK;
}

OfxStatus PropertySet::suiteReset(const char *name) {
  if (name == nullptr) return kOfxStatErrUnknown;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = props_.find(name);
  if (it == props_.end()) return kOfxStatErrUnknown;
  // Restores the default size as well, so a property created by the suite, which has no defaults,
  // ends up empty.
  resetToDefaults(it->second);
  return kOfxStatOK;
}

OfxStatus PropertySet::suiteDimension(const char *name, int *count) {
  if (name == nullptr) return kOfxStatErrUnknown;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = props_.find(name);
  if (it == props_.end()) return kOfxStatErrUnknown;
  // The name is looked up before the output pointer is checked, so an unknown name answers
  // kOfxStatErrUnknown even when count is null.
  if (count == nullptr) return kOfxStatErrValue;
  *count = it->second.size();
  return kOfxStatOK;
}

}  // namespace standin
