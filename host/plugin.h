// Driving a plug-in as a host does: the plug-in record (from a loaded bundle
// or linked in), its actions with the arguments hosts fill in, descriptors
// and instances.
//
//   standin::Host host;
//   standin::Plugin plugin(host, VQ_BUNDLE_PATH);      // dlopen, checks, setHost
//   ASSERT_EQ(plugin.load(), kOfxStatOK);               // "OfxActionLoad"
//   ASSERT_EQ(plugin.describe(), kOfxStatOK);
//   ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
//   auto instance = plugin.newInstance(kOfxImageEffectContextFilter);
//   ASSERT_EQ(instance->create(), kOfxStatOK);         // "OfxActionCreateInstance"
//   instance->clip("Source").setImage(layout).fill(...);
//   instance->clip("Output").setImage(layout);
//   instance->param("Smoothness").setValue(30.0);
//   EXPECT_EQ(instance->render(0.0), kOfxStatOK);
//
// Or all of the sequence at once: standin::Session s(VQ_BUNDLE_PATH, context)
// (throws standin::ActionError naming the action that failed).
// The argument sets are filled as hosts fill them: render and identity get
// time, field, render window and render scale; region of definition, regions
// of interest, clip preferences and time domain get outArgs already holding
// the host's default answers (the source's region, the requested region per
// input clip, each clip's components/depth/PAR, the source's frame range),
// so to see what the plug-in itself set, read the call log.
// After every instance action the host checks that each image the plug-in
// fetched was released (Host::errors()). Instances are destroyed ("OfxActionDestroyInstance")
// when dropped if the plug-in still holds them; the plug-in is unloaded
// ("OfxActionUnload", then dlclose) when the Plugin is dropped.
#ifndef VQ_STANDIN_PLUGIN_H
#define VQ_STANDIN_PLUGIN_H

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "effect.h"
#include "host.h"
#include "module.h"
#include "ofx_api.h"

namespace standin {

// An action that answered other than expected; what() is one line.
class ActionError : public std::runtime_error {
 public:
  ActionError(const std::string &action, OfxStatus status);
  OfxStatus status;
};

// The answer of an action and the outArgs the plug-in may have written.
struct ActionResult {
  OfxStatus status = kOfxStatOK;
  std::unique_ptr<PropertySet> outArgs;
};

class Instance;

class Plugin {
 public:
  // Loads a bundle folder or .ofx binary, takes plug-in 0, checks its API
  // and version and hands it host.record(). Throws LoadError.
  Plugin(Host &host, const std::string &bundleOrBinary);
  // A plug-in record linked into this program; same checks and setHost.
  Plugin(Host &host, OfxPlugin *record);
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;
  ~Plugin();

  Host &host() { return host_; }
  OfxPlugin *record() { return record_; }
  Module *module() { return module_.get(); }

  // mainEntry as it is, with the call's handle and argument sets.
  OfxStatus action(const char *action, const void *handle, PropertySet *inArgs, PropertySet *outArgs);

  OfxStatus load();    // "OfxActionLoad", null handle and arguments
  OfxStatus unload();  // "OfxActionUnload"; a loaded module is closed afterwards
  // "OfxActionDescribe" on a fresh descriptor.
  OfxStatus describe();
  // "OfxImageEffectActionDescribeInContext" on a fresh descriptor for context
  // (with the effect descriptor's properties and the context).
  OfxStatus describeInContext(const std::string &context);
  Effect &descriptor();                              // throws std::logic_error before describe()
  Effect &descriptor(const std::string &context);    // throws before describeInContext(context)

  // An instance built from the context's descriptor; create() sends the action.
  std::unique_ptr<Instance> newInstance(const std::string &context);

 private:
  void adopt(OfxPlugin *record);

  Host &host_;
  std::unique_ptr<Module> module_;
  OfxPlugin *record_ = nullptr;
  bool loaded_ = false;
  std::unique_ptr<Effect> descriptor_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Effect>> contexts_;
};

struct RenderArgs {
  std::array<double, 2> renderScale{1.0, 1.0};
  // Defaults to the output image's bounds (or the output clip's region).
  std::optional<OfxRectI> renderWindow;
};

class Instance {
 public:
  Instance(Plugin &plugin, const Effect &descriptor);
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;
  ~Instance();

  Effect &effect() { return *effect_; }
  PropertySet &properties() { return effect_->properties(); }
  ParamSet &params() { return effect_->params(); }
  Param &param(const std::string &name) { return effect_->params().param(name); }
  Clip &clip(const std::string &name) { return effect_->clip(name); }
  void setAbort(int answer) { effect_->setAbort(answer); }
  // What the plug-in stored in "OfxPropInstanceData".
  void *instanceData() { return properties().getPointer(kOfxPropInstanceData); }
  // Images fetched in the current action and not yet released.
  int heldImages() { return plugin_.host().images().held(effect_.get()); }

  // Any action on this instance, with the end-of-action image check.
  OfxStatus action(const char *action, PropertySet *inArgs, PropertySet *outArgs);

  OfxStatus create();
  OfxStatus destroy();
  OfxStatus render(double time, const RenderArgs &args = {});
  ActionResult isIdentity(double time, const RenderArgs &args = {});
  OfxStatus instanceChanged(const std::string &reason, const std::string &type, const std::string &name,
                            double time = 0.0);
  ActionResult regionOfDefinition(double time, std::array<double, 2> renderScale = {1.0, 1.0});
  ActionResult regionsOfInterest(double time, const OfxRectD &region, std::array<double, 2> renderScale = {1.0, 1.0});
  ActionResult clipPreferences();
  ActionResult timeDomain();

 private:
  std::unique_ptr<PropertySet> args(const char *kind, const char *action);
  OfxRectI defaultWindow();

  Plugin &plugin_;
  std::unique_ptr<Effect> effect_;
  bool created_ = false;
};

// Host, plug-in and one instance, brought up in the usual order: load,
// setHost, "OfxActionLoad", "OfxActionDescribe",
// "OfxImageEffectActionDescribeInContext", "OfxActionCreateInstance".
struct Session {
  Session(const std::string &bundleOrBinary, const std::string &context);
  Session(OfxPlugin *record, const std::string &context);

  Host host;
  Plugin plugin;
  std::unique_ptr<Instance> instance;

 private:
  void start(const std::string &context);
};

}  // namespace standin

#endif
