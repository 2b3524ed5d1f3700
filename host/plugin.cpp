/*
 * Drives a plug-in through its mainEntry the way a host does. Plugin checks and keeps the plug-in
 * record (from a Module it owns, or linked in), sends the module-level actions, and under its
 * mutex keeps one effect descriptor plus one descriptor per described context. Instance builds its
 * own Effect from a context descriptor, sends every action through Plugin::action with that
 * effect's handle, and then has the host's image registry close the action. Session runs the steps
 * in the order they depend on each other: load, describe, describeInContext, newInstance, create,
 * stopping at the first that fails.
 */
#include "plugin.h"

#include <cmath>
#include <cstring>

#include "host_strings.h"

namespace standin {

// The message reads "<action> answered status <n>", and the status stays available to callers that
// catch it.
ActionError::ActionError(const std::string &action, OfxStatus status)
    : std::runtime_error(action + " answered status " + std::to_string(status)), status(status) {}

// ---- Plugin --------------------------------------------------------------------

Plugin::Plugin(Host &host, const std::string &bundleOrBinary)
    : host_(host), module_(std::make_unique<Module>(bundleOrBinary)) {
  // Zero and negative answers both count as an empty module.
  int count = module_->numberOfPlugins();
  if (count < 1) throw LoadError(module_->path() + " holds no plug-in (OfxGetNumberOfPlugins answered " +
                                 std::to_string(count) + ")");
  // Only plug-in 0 is used, even when the module reports more than one.
  OfxPlugin *record = module_->plugin(0);
  if (record == nullptr) throw LoadError(module_->path() + ": OfxGetPlugin(0) answered null");
  adopt(record);
}

// No module_ is set here, so unload() never clears record_ for a linked record, and actions can
// still be sent after unloading.
Plugin::Plugin(Host &host, OfxPlugin *record) : host_(host) {
  if (record == nullptr) throw LoadError("no plug-in record");
  adopt(record);
}

void Plugin::adopt(OfxPlugin *record) {
  // Only used to name the source in LoadError messages.
  std::string where = module_ ? module_->path() : std::string("linked plug-in");
  // The null test must come first because strcmp on a null pointer is undefined.
  if (record->pluginApi == nullptr || std::strcmp(record->pluginApi, kOfxImageEffectPluginApi) != 0)
    throw LoadError(where + ": plug-in API is not " kOfxImageEffectPluginApi);
  // The version must match exactly; older and newer versions are both rejected.
  if (record->apiVersion != kOfxImageEffectPluginApiVersion)
    throw LoadError(where + ": unsupported API version " + std::to_string(record->apiVersion));
  // Both entry points are needed: setHost is called just below, and every action goes through
  // mainEntry.
  if (record->setHost == nullptr || record->mainEntry == nullptr)
    throw LoadError(where + ": plug-in record without setHost or mainEntry");
  // A throw above leaves record_ null, so nothing is stored for a rejected record and setHost is
  // never called for it.
  record_ = record;
  record_->setHost(host_.record());
}

Plugin::~Plugin() {
  // Unload is only sent when load() last answered kOfxStatOK, so a plug-in whose load failed or
  // was never sent gets no "OfxActionUnload".
  if (loaded_) unload();
}

OfxStatus Plugin::action(const char *action, const void *handle, PropertySet *inArgs, PropertySet *outArgs) {
  // record_ is null after unload() of a module-backed plug-in, so this throws instead of calling
  // into a closed module.
  if (record_ == nullptr) throw std::logic_error(std::string(action) + " sent to an unloaded plug-in");
  return record_->mainEntry(action, handle, inArgs != nullptr ? inArgs->handle() : nullptr,
                            outArgs != nullptr ? outArgs->handle() : nullptr);
}

OfxStatus Plugin::load() {
  OfxStatus status = action(kOfxActionLoad, nullptr, nullptr, nullptr);
  // A later load that fails clears loaded_ again, and the destructor then skips the unload.
  loaded_ = status == kOfxStatOK;
  return status;
}

OfxStatus Plugin::unload() {
  OfxStatus status = action(kOfxActionUnload, nullptr, nullptr, nullptr);
  // loaded_ is cleared whatever unload answers, so the destructor never sends a second unload.
  loaded_ = false;
  if (module_) {
    module_->close();
    // The record lives in the closed module, so it is forgotten; a linked record is kept.
    record_ = nullptr;
  }
  return status;
}

OfxStatus Plugin::describe() {
  auto descriptor = std::make_unique<Effect>(host_, Effect::Kind::Descriptor, "", "descriptor");
  OfxStatus status = action(kOfxActionDescribe, descriptor->handle(), nullptr, nullptr);
  // The lock is taken only after mainEntry returns, so the plug-in runs without this mutex held.
  // The descriptor is stored even when the action failed, and it replaces any earlier one, so
  // references returned by descriptor() become invalid.
  std::lock_guard<std::mutex> lock(mutex_);
  descriptor_ = std::move(descriptor);
  return status;
}

OfxStatus Plugin::describeInContext(const std::string &context) {
  auto descriptor =
      std::make_unique<Effect>(host_, Effect::Kind::ContextDescriptor, context, "descriptor/" + context);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Before describe() has stored a descriptor, the context descriptor starts with only the
    // context property.
    if (descriptor_) descriptor->properties().copyFrom(descriptor_->properties());
  }
  // Written after the copy so it overrides any context copied from the effect descriptor.
  descriptor->properties().defineString(kOfxImageEffectPropContext, {context});
  PropertySet inArgs(&host_, "inArgs/" kOfxImageEffectActionDescribeInContext);
  inArgs.defineString(kOfxImageEffectPropContext, {context});
  OfxStatus status = action(kOfxImageEffectActionDescribeInContext, descriptor->handle(), &inArgs, nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call for the same context replaces and destroys the earlier descriptor.
  contexts_[context] = std::move(descriptor);
  return status;
}

Effect &Plugin::descriptor() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!descriptor_) throw std::logic_error("the plug-in has not been described");
  return *descriptor_;
}

Effect &Plugin::descriptor(const std::string &context) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = contexts_.find(context);
  if (it == contexts_.end()) throw std::logic_error("the plug-in has not been described in " + context);
  return *it->second;
}

std::unique_ptr<Instance> Plugin::newInstance(const std::string &context) {
  // Throws std::logic_error when that context has not been described.
  return std::make_unique<Instance>(*this, descriptor(context));
}

// ---- Instance ------------------------------------------------------------------

Instance::Instance(Plugin &plugin, const Effect &descriptor)
    : plugin_(plugin),
      effect_(std::make_unique<Effect>(plugin.host(), Effect::Kind::Instance, descriptor.context(),
                                       "instance" + std::to_string(plugin.host().nextSerial()))) {
  // The instance's clips, parameters and properties come from the descriptor; each instance gets
  // its own label from the host's serial counter.
  effect_->instantiateFrom(descriptor);
}

Instance::~Instance() {
  // A failed create() sends no destroy. Once a module-backed plug-in is unloaded, record() is null
  // and no action is sent into closed code.
  if (created_ && plugin_.record() != nullptr) destroy();
}

OfxStatus Instance::action(const char *action, PropertySet *inArgs, PropertySet *outArgs) {
  OfxStatus status = plugin_.action(action, effect_->handle(), inArgs, outArgs);
  // Runs after every action, failed ones too; the action's own status is returned unchanged.
  plugin_.host().images().endAction(effect_.get(), action);
  return status;
}

std::unique_ptr<PropertySet> Instance::args(const char *kind, const char *action) {
  // Labels read, for example, "inArgs/OfxImageEffectActionRender".
  return std::make_unique<PropertySet>(&plugin_.host(), std::string(kind) + "/" + action);
}

OfxStatus Instance::create() {
  OfxStatus status = action(kOfxActionCreateInstance, nullptr, nullptr);
  created_ = status == kOfxStatOK;
  return status;
}

OfxStatus Instance::destroy() {
  // Cleared before the action so that the destructor never repeats it, even when destroy fails.
  created_ = false;
  return action(kOfxActionDestroyInstance, nullptr, nullptr);
}

OfxRectI Instance::defaultWindow() {
  Clip *output = effect_->findClip(kOfxImageEffectOutputClipName);
  // With no output clip the window is empty.
  if (output == nullptr) return {0, 0, 0, 0};
  if (output->image() != nullptr) return output->image()->layout().bounds;
  OfxRectD rod = output->regionOfDefinition();
  // The region of definition is rounded outward to whole pixels: (0.5, 0, 99.2, 50) becomes {0, 0,
  // 100, 50}.
  return {int(std::floor(rod.x1)), int(std::floor(rod.y1)), int(std::ceil(rod.x2)), int(std::ceil(rod.y2))};
}

namespace {
void fillRenderArgs(PropertySet &in, double time, const RenderArgs &args, const OfxRectI &window) {
  in.defineDouble(kOfxPropTime, {time});
  in.defineString(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
  in.defineInt(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
  in.defineDouble(kOfxImageEffectPropRenderScale, {args.renderScale[0], args.renderScale[1]});
}
}  // namespace

OfxStatus Instance::render(double time, const RenderArgs &args) {
  auto in = this->args("inArgs", kOfxImageEffectActionRender);
  // An explicit renderWindow in args wins over the derived default.
  fillRenderArgs(*in, time, args, args.renderWindow ? *args.renderWindow : defaultWindow());
  in->defineInt(kOfxImageEffectPropSequentialRenderStatus, {0});
  in->defineInt(kOfxImageEffectPropInteractiveRenderStatus, {0});
  return action(kOfxImageEffectActionRender, in.get(), nullptr);
}

ActionResult Instance::isIdentity(double time, const RenderArgs &args) {
  auto in = this->args("inArgs", kOfxImageEffectActionIsIdentity);
  fillRenderArgs(*in, time, args, args.renderWindow ? *args.renderWindow : defaultWindow());
  ActionResult result;
  result.outArgs = this->args("outArgs", kOfxImageEffectActionIsIdentity);
  // Filled in before the call so the plug-in can read these, and the caller sees them unchanged
  // when the plug-in writes nothing.
  result.outArgs->defineString(kOfxPropName, {""});
  result.outArgs->defineDouble(kOfxPropTime, {time});
  result.status = action(kOfxImageEffectActionIsIdentity, in.get(), result.outArgs.get());
  return result;
}

OfxStatus Instance::instanceChanged(const std::string &reason, const std::string &type, const std::string &name,
                                    double time) {
  auto in = args("inArgs", kOfxActionInstanceChanged);
  in->defineString(kOfxPropType, {type});
  in->defineString(kOfxPropName, {name});
  in->defineString(kOfxPropChangeReason, {reason});
  in->defineDouble(kOfxPropTime, {time});
  // The render scale is fixed at 1 by 1 for this action.
  in->defineDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
  return action(kOfxActionInstanceChanged, in.get(), nullptr);
}

namespace {
std::vector<double> asVector(const OfxRectD &r) { return {r.x1, r.y1, r.x2, r.y2}; }
}  // namespace

ActionResult Instance::regionOfDefinition(double time, std::array<double, 2> renderScale) {
  auto in = args("inArgs", kOfxImageEffectActionGetRegionOfDefinition);
  in->defineDouble(kOfxPropTime, {time});
  in->defineDouble(kOfxImageEffectPropRenderScale, {renderScale[0], renderScale[1]});
  ActionResult result;
  result.outArgs = args("outArgs", kOfxImageEffectActionGetRegionOfDefinition);
  // A host's default answer: the source's region.
  Clip *source = effect_->findClip(kOfxImageEffectSimpleSourceClipName);
  // With no source clip the default region is empty.
  OfxRectD rod = source != nullptr ? source->regionOfDefinition() : OfxRectD{0, 0, 0, 0};
  result.outArgs->defineDouble(kOfxImageEffectPropRegionOfDefinition, asVector(rod));
  result.status = action(kOfxImageEffectActionGetRegionOfDefinition, in.get(), result.outArgs.get());
  return result;
}

ActionResult Instance::regionsOfInterest(double time, const OfxRectD &region, std::array<double, 2> renderScale) {
  auto in = args("inArgs", kOfxImageEffectActionGetRegionsOfInterest);
  in->defineDouble(kOfxPropTime, {time});
  in->defineDouble(kOfxImageEffectPropRenderScale, {renderScale[0], renderScale[1]});
  in->defineDouble(kOfxImageEffectPropRegionOfInterest, asVector(region));
  ActionResult result;
  result.outArgs = args("outArgs", kOfxImageEffectActionGetRegionsOfInterest);
  // The output clip gets no entry; each input clip gets the requested region under the RoI prefix
  // plus its name.
  for (Clip *clip : effect_->clips())
    if (clip->name() != kOfxImageEffectOutputClipName)
      result.outArgs->defineDouble(kOfxImageClipPropRoIPrefix + clip->name(), asVector(region));
  result.status = action(kOfxImageEffectActionGetRegionsOfInterest, in.get(), result.outArgs.get());
  return result;
}

ActionResult Instance::clipPreferences() {
  ActionResult result;
  result.outArgs = args("outArgs", kOfxImageEffectActionGetClipPreferences);
  PropertySet &out = *result.outArgs;
  // Hosts fill in their own choices; the plug-in overrides what it wants.
  for (Clip *clip : effect_->clips()) {
    PropertySet &props = clip->properties();
    // Includes the output clip. getString throws when a clip lacks the components or depth
    // property, or holds it with another type.
    out.defineString(kOfxImageClipPropComponentsPrefix + clip->name(),
                     {props.getString(kOfxImageEffectPropComponents)});
    out.defineString(kOfxImageClipPropDepthPrefix + clip->name(), {props.getString(kOfxImageEffectPropPixelDepth)});
    out.defineDouble(kOfxImageClipPropPARPrefix + clip->name(), {1.0});
  }
  // Fixed defaults: 25 frames per second, no fields, premultiplied, no continuous samples and not
  // frame varying.
  out.defineDouble(kOfxImageEffectPropFrameRate, {25.0});
  out.defineString(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
  out.defineString(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
  out.defineInt(kOfxImageClipPropContinuousSamples, {0});
  out.defineInt(kOfxImageEffectFrameVarying, {0});
  result.status = action(kOfxImageEffectActionGetClipPreferences, nullptr, result.outArgs.get());
  return result;
}

ActionResult Instance::timeDomain() {
  ActionResult result;
  result.outArgs = args("outArgs", kOfxImageEffectActionGetTimeDomain);
  Clip *source = effect_->findClip(kOfxImageEffectSimpleSourceClipName);
  // getDoubles throws when the source clip has no double frame-range property.
  std::vector<double> range = source != nullptr ? source->properties().getDoubles(kOfxImageEffectPropFrameRange)
                                                : std::vector<double>{0.0, 0.0};
  result.outArgs->defineDouble(kOfxImageEffectPropFrameRange, range);
  result.status = action(kOfxImageEffectActionGetTimeDomain, nullptr, result.outArgs.get());
  return result;
}

// ---- Session -------------------------------------------------------------------

Session::Session(const std::string &bundleOrBinary, const std::string &context) : plugin(host, bundleOrBinary) {
  start(context);
}

Session::Session(OfxPlugin *record, const std::string &context) : plugin(host, record) { start(context); }

void Session::start(const std::string &context) {
  OfxStatus status = plugin.load();
  // Throwing here still unloads: plugin is fully constructed, so its destructor runs and sends
  // "OfxActionUnload" because load succeeded.
  if (status != kOfxStatOK) throw ActionError(kOfxActionLoad, status);
  status = plugin.describe();
  if (status != kOfxStatOK) throw ActionError(kOfxActionDescribe, status);
  status = plugin.describeInContext(context);
  if (status != kOfxStatOK) throw ActionError(kOfxImageEffectActionDescribeInContext, status);
  instance = plugin.newInstance(context);
  status = instance->create();
  // A failed create leaves created_ false, so the instance is dropped without
  // "OfxActionDestroyInstance".
  if (status != kOfxStatOK) throw ActionError(kOfxActionCreateInstance, status);
}

}  // namespace standin
