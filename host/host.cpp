#include "host.h"

#include <cstring>

#include "host_strings.h"
#include "suites.h"

namespace standin {

namespace {
struct OfferedSuite {
  const char *name;
  const void *table;
};

// Version 1 of each suite the host can offer, searched by name in Host::suite.
const OfferedSuite kSuites[] = {
    {kOfxPropertySuite, &kPropertySuiteV1},   {kOfxParameterSuite, &kParameterSuiteV1},
    {kOfxImageEffectSuite, &kImageEffectSuiteV1}, {kOfxMemorySuite, kMemorySuiteV1},
    {kOfxMultiThreadSuite, kMultiThreadSuiteV1}, {kOfxMessageSuite, kMessageSuiteV1},
    {kOfxInteractSuite, kInteractSuiteV1},
};

const void *fetchSuite(OfxPropertySetHandle hostProps, const char *name, int version) {
  PropertySet *set = PropertySet::from(hostProps);
  Host *host = set != nullptr ? set->host() : nullptr;
  // Only this host's own properties handle is accepted. Any other property set, even a valid one,
  // gets nullptr.
  if (host == nullptr || set != &host->properties()) return nullptr;
  SuiteCall call(host, "OfxHost", "fetchSuite", set->label(), name, version);
  // An injected fault makes the fetch answer nullptr, as if the suite were not offered.
  if (call.intercepted()) return nullptr;
  // A null name gets nullptr but is still logged, under the name "(null)".
  const void *suite = name != nullptr ? host->suite(name, version) : nullptr;
  // The log records whether a suite was handed out, not its address.
  call.finish(kOfxStatOK, suite != nullptr ? "offered" : "null");
  return suite;
}

// What a host of this kind tells plug-ins about itself.
void describeHost(PropertySet &props) {
  props.defineString(kOfxPropName, {"standin.host"});
  props.defineString(kOfxPropLabel, {"Stand-in host"});
  props.defineInt(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
  props.defineInt(kOfxImageEffectPropSupportsTiles, {1});
  props.defineInt(kOfxImageEffectPropSupportsMultiResolution, {1});
  props.defineInt(kOfxImageEffectPropTemporalClipAccess, {0});
  props.defineInt(kOfxImageEffectHostPropIsBackground, {0});
  props.defineString(kOfxImageEffectPropSupportedContexts,
                     {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}, 0);
  props.defineString(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat},
                     0);
  props.defineString(kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA, kOfxImageComponentAlpha}, 0);
}
}  // namespace

namespace {
std::atomic<Host *> gCurrent{nullptr};
}  // namespace

Host::Host() : properties_(this, "host"), record_{properties_.handle(), &fetchSuite} {
  describeHost(properties_);
  // The newest host becomes current, replacing any other still alive.
  gCurrent = this;
}

Host::~Host() {
  Host *self = this;
  // Clears current only if it still points here, so destroying an older host leaves a newer one
  // current.
  gCurrent.compare_exchange_strong(self, nullptr);
}

Host *Host::current() { return gCurrent; }

void Host::withholdSuite(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  withheld_.insert(name);
}

void Host::offerSuite(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  withheld_.erase(name);
}

void Host::offerAllSuites() {
  std::lock_guard<std::mutex> lock(mutex_);
  withheld_.clear();
}

const void *Host::suite(const std::string &name, int version) const {
  // Only version 1 exists. A withheld suite answers nullptr, just like an unknown name.
  if (version != 1) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (withheld_.count(name) != 0) return nullptr;
  for (const OfferedSuite &offered : kSuites)
    if (name == offered.name) return offered.table;
  return nullptr;
}

void Host::addFault(Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(std::move(fault));
  hasFaults_ = true;
}

void Host::clearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  hasFaults_ = false;
}

bool Host::takeFault(const std::string &function, const char *name, OfxStatus *status) {
  // Skips the lock when no fault has been added since the last clear.
  if (!hasFaults_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Fault &fault : faults_) {
    // The first matching fault in insertion order wins. Times 0 means used up, a negative count
    // never runs out, and a positive one counts down: times 2 answers two calls, then the real
    // work runs. An empty fault name matches any name; a set one needs an equal, non-null name.
    if (fault.times == 0 || fault.function != function) continue;
    if (!fault.name.empty() && (name == nullptr || fault.name != name)) continue;
    if (fault.times > 0) --fault.times;
    *status = fault.status;
    return true;
  }
  return false;
}

void Host::setBeforeCall(std::function<void(const Call &)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept in a shared_ptr so that runBeforeCall can copy it under the lock and call it outside. A
  // hook can then replace itself or add an error without deadlocking on mutex_.
  beforeCall_ = hook ? std::make_shared<const std::function<void(const Call &)>>(std::move(hook)) : nullptr;
  hasHook_ = beforeCall_ != nullptr;
}

void Host::runBeforeCall(const Call &call) {
  if (!hasHook_) return;
  std::shared_ptr<const std::function<void(const Call &)>> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = beforeCall_;
  }
  if (hook) (*hook)(call);
}

void Host::addError(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(std::move(message));
}

std::vector<std::string> Host::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

void Host::clearErrors() {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.clear();
}

OfxStatus reportBadHandle(const char *function) {
  Host *host = Host::current();
  // With no current host there is nowhere to record the call, so only the status is returned.
  if (host == nullptr) return kOfxStatErrBadHandle;
  Call call;
  call.suite = "?";
  call.function = function;
  call.target = "(bad handle)";
  call.status = kOfxStatErrBadHandle;
  call.thread = std::this_thread::get_id();
  host->log().add(call);
  // Besides the log entry, the error list gets a message, which stays until clearErrors.
  host->addError(std::string(function) + " called with a null or foreign handle");
  return kOfxStatErrBadHandle;
}

// ---- SuiteCall ----------------------------------------------------------------

SuiteCall::SuiteCall(Host *host, const char *suite, const char *function, const std::string &target,
                     const char *name, int index)
    : host_(host) {
  // With no host nothing is recorded, and intercepted() and finish() only pass the status through.
  if (host_ == nullptr) return;
  call_.suite = suite;
  call_.function = function;
  call_.target = target;
  // A null name is logged as "(null)". Being non-empty, it then matches only faults with that
  // exact name or an empty one.
  call_.name = name != nullptr ? name : "(null)";
  call_.index = index;
  call_.thread = std::this_thread::get_id();
}

SuiteCall::~SuiteCall() {
  // Reached without finish() only when the hook threw.
  if (host_ != nullptr && !logged_) {
    // The call is still logged, marked "(threw)", so the log keeps every attempt.
    call_.value = "(threw)";
    host_->log().add(std::move(call_));
  }
}

bool SuiteCall::intercepted() {
  if (host_ == nullptr) return false;
  // The hook sees the call before any fault is taken, so it also runs on faulted calls.
  host_->runBeforeCall(call_);
  OfxStatus status = kOfxStatOK;
  if (!host_->takeFault(call_.function, call_.name.c_str(), &status)) return false;
  // A faulted call is logged at once with its injected status, and the caller answers with it
  // without doing the work.
  finish(status, "(fault)");
  return true;
}

OfxStatus SuiteCall::finish(OfxStatus status, std::string value) {
  call_.status = status;
  // An empty value leaves any value already recorded in place.
  if (!value.empty()) call_.value = std::move(value);
  // logged_ lets only the first finish write to the log; later calls just return the status.
  if (host_ != nullptr && !logged_) {
    logged_ = true;
    host_->log().add(call_);
  }
  return status;
}

}  // namespace standin
