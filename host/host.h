// The stand-in OFX host: its own property set, the OfxHost record handed to
// a plug-in's setHost, the suites that record's fetchSuite answers, the call
// log, and the knobs tests turn (withheld suites, injected faults, a hook run
// before every suite call, the list of protocol errors the plug-in made).
//
//   standin::Host host;
//   host.withholdSuite(kOfxMessageSuite);                   // fetchSuite answers null
//   host.addFault({"paramDefine", "Smoothness", kOfxStatFailed});
//   host.setBeforeCall([](const standin::Call &c) {
//     if (c.function == "propGetString") throw std::bad_alloc();
//   });
//   plugin->setHost(host.record());
//   ...
//   EXPECT_TRUE(host.errors().empty());
//
// One host drives one loaded plug-in: the plug-in keeps a single host record
// for the whole process. All members may be called from several threads.
#ifndef VQ_STANDIN_HOST_H
#define VQ_STANDIN_HOST_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "call_log.h"
#include "image.h"
#include "ofx_api.h"
#include "property_set.h"

namespace standin {

// The next matching suite calls answer status without doing anything (and
// without writing to any out argument). An empty name matches every name;
// times < 0 means every call from now on.
struct Fault {
  std::string function;
  std::string name;
  OfxStatus status = kOfxStatFailed;
  int times = -1;
};

class Host {
 public:
  Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;
  ~Host();

  // The host constructed last and still alive: handles that name no host
  // object (null, released, unknown) are reported here.
  static Host *current();

  OfxHost *record() { return &record_; }
  PropertySet &properties() { return properties_; }
  CallLog &log() { return log_; }
  ImageLedger &images() { return images_; }

  // Every suite is offered at version 1 until withheld.
  void withholdSuite(const std::string &name);
  void offerSuite(const std::string &name);
  void offerAllSuites();
  // What fetchSuite answers for name and version (without logging).
  const void *suite(const std::string &name, int version) const;

  void addFault(Fault fault);
  void clearFaults();
  // Shorthand for a paramDefine fault on one parameter.
  void refuseParam(const std::string &name, OfxStatus status) { addFault({"paramDefine", name, status, -1}); }

  // Runs before every suite call the plug-in makes (after the call is logged
  // if it throws); whatever it throws travels into the plug-in.
  void setBeforeCall(std::function<void(const Call &)> hook);

  // Things the plug-in did that a host would object to.
  void addError(std::string message);
  std::vector<std::string> errors() const;
  void clearErrors();

  // The time paramGetValue answers for.
  void setCurrentTime(double time) { currentTime_ = time; }
  double currentTime() const { return currentTime_; }

  // A fresh number for labelling instances.
  int nextSerial() { return ++serial_; }

  // ---- used by the suite functions ---------------------------------------
  // True when a fault takes this call; *status then holds its answer.
  bool takeFault(const std::string &function, const char *name, OfxStatus *status);
  void runBeforeCall(const Call &call);

 private:
  PropertySet properties_;
  OfxHost record_;
  CallLog log_;
  ImageLedger images_{*this};
  std::atomic<double> currentTime_{0.0};
  std::atomic<int> serial_{0};

  mutable std::mutex mutex_;
  std::set<std::string> withheld_;
  std::vector<Fault> faults_;
  std::shared_ptr<const std::function<void(const Call &)>> beforeCall_;
  std::vector<std::string> errors_;
  std::atomic<bool> hasFaults_{false};
  std::atomic<bool> hasHook_{false};
};

// A suite call on a null or foreign handle: logged and reported on
// Host::current(); answers kOfxStatErrBadHandle.
OfxStatus reportBadHandle(const char *function);

// One suite call as the plug-in made it: logs it when it ends, runs the
// host's hook and faults before the work.
//
//   SuiteCall call(host, kOfxPropertySuite, "propSetInt", set->label(), name, index);
//   if (call.intercepted()) return call.status();
//   ...
//   return call.finish(status, formatValue(value));
class SuiteCall {
 public:
  SuiteCall(Host *host, const char *suite, const char *function, const std::string &target, const char *name,
            int index);
  SuiteCall(const SuiteCall &) = delete;
  SuiteCall &operator=(const SuiteCall &) = delete;
  ~SuiteCall();

  // Runs the hook (which may throw) and the faults; true when a fault answers.
  bool intercepted();
  OfxStatus status() const { return call_.status; }
  OfxStatus finish(OfxStatus status, std::string value = {});
  void setValue(std::string value) { call_.value = std::move(value); }
  void setTime(double time) { call_.time = time; }

 private:
  Host *host_;
  Call call_;
  bool logged_ = false;
};

}  // namespace standin

#endif
