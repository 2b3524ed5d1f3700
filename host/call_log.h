// The record of every suite call the plug-in makes on a stand-in host, in
// call order, from any thread.
//
//   host.log().clear();
//   plugin.describe();
//   auto sets = host.log().select("propSetString", kOfxImageEffectPropSupportedPixelDepths);
//   EXPECT_EQ(sets[1].value, kOfxBitDepthShort);
//   EXPECT_EQ(sets[1].target, "descriptor");
//
// Fields: suite and function as the OFX API names them; target is the label
// of the object called on ("host", "descriptor", "descriptor/<context>",
// "descriptor/<context>/param/<name>", "instance1/clip/Source", "inArgs/<action>"
// ...); name is the property, parameter, clip or suite name; index is the
// value index, or the count for the N forms; value is the value set, or the
// value handed back by a get (empty when the host wrote nothing), several
// values joined with ','; time is the time asked about by clipGetImage,
// clipGetRegionOfDefinition and paramGetValueAtTime.
#ifndef VQ_STANDIN_CALL_LOG_H
#define VQ_STANDIN_CALL_LOG_H

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ofx_api.h"

namespace standin {

struct Call {
  std::string suite;
  std::string function;
  std::string target;
  std::string name;
  int index = 0;
  std::string value;
  OfxStatus status = kOfxStatOK;
  std::thread::id thread;
  // The time a call asks about, for the functions that take one.
  std::optional<double> time;
};

class CallLog {
 public:
  void add(Call call);
  void clear();
  // A disabled log records nothing (for benchmarks).
  void setEnabled(bool enabled);
  bool enabled() const;

  std::vector<Call> calls() const;
  // The calls of one function, optionally for one name only, in order.
  std::vector<Call> select(const std::string &function, const std::string &name = "") const;
  std::vector<Call> select(const std::function<bool(const Call &)> &keep) const;
  std::size_t count(const std::string &function, const std::string &name = "") const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  bool enabled_ = true;
  std::vector<Call> calls_;
};

// Value formatting used in the log: doubles in the shortest form that reads
// back exactly, pointers as "null" or hex.
std::string formatValue(int value);
std::string formatValue(double value);
std::string formatValue(const char *value);
std::string formatValue(const void *value);

}  // namespace standin

#endif
