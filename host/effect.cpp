#include "effect.h"

#include <cmath>
#include <stdexcept>

#include "host.h"
#include "host_strings.h"

namespace standin {

// ---- Clip ----------------------------------------------------------------------

Clip::Clip(Effect &effect, std::string name, std::string label)
    : effect_(effect), name_(std::move(name)), props_(&effect.host(), std::move(label)) {
  // Only the name is defined up front, so everything else on a descriptor clip comes from the
  // plug-in.
  props_.defineString(kOfxPropName, {name_});
}

// Clearing the magic lets from() turn away a handle kept past the clip's destruction, as long as
// that memory has not been reused.
Clip::~Clip() { magic_ = 0; }

Clip *Clip::from(OfxImageClipHandle h) {
  auto *clip = reinterpret_cast<Clip *>(h);
  // A null handle, or one whose first word is not the magic, yields nullptr rather than a clip.
  return clip != nullptr && clip->magic_ == kMagic ? clip : nullptr;
}

HostImage &Clip::setImage(const ImageLayout &layout) {
  // The buffer and properties are set up before mutex_ is taken because setRegionOfDefinition
  // locks mutex_ itself, and std::mutex is not recursive. Only the swap of image_ is locked, and
  // it frees any earlier buffer.
  auto image = std::make_unique<HostImage>(layout);
  props_.set(kOfxImageEffectPropPixelDepth, layout.depth);
  props_.set(kOfxImageEffectPropComponents, layout.components);
  props_.set(kOfxImageClipPropUnmappedPixelDepth, layout.depth);
  props_.set(kOfxImageClipPropUnmappedComponents, layout.components);
  // The region of definition follows the bounds exactly: bounds (-3, 0, 61, 48) give (-3.0, 0.0,
  // 61.0, 48.0).
  setRegionOfDefinition({double(layout.bounds.x1), double(layout.bounds.y1), double(layout.bounds.x2),
                         double(layout.bounds.y2)});
  std::lock_guard<std::mutex> lock(mutex_);
  image_ = std::move(image);
  return *image_;
}

void Clip::clearImage() {
  std::lock_guard<std::mutex> lock(mutex_);
  image_.reset();
}

void Clip::setRegionOfDefinition(const OfxRectD &rod) {
  std::lock_guard<std::mutex> lock(mutex_);
  rod_ = rod;
}

OfxRectD Clip::regionOfDefinition() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rod_;
}

OfxStatus Clip::fetchImage(double time, OfxPropertySetHandle *handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A forced failure, or a clip with no buffer, answers kOfxStatFailed and leaves *handle
  // untouched.
  if (fetchFails_ || image_ == nullptr) return kOfxStatFailed;
  // Each fetch makes a new property set over the same buffer, so two fetches hand out two handles
  // to one pixel store.
  auto image = std::make_unique<PropertySet>(&effect_.host(), effect_.label() + "/image/" + name_);
  const OfxRectI &b = image_->layout().bounds;
  image->defineInt(kOfxImagePropRowBytes, {image_->rowBytes()});
  image->defineInt(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
  // The region is widened to whole pixels, flooring the low corner and taking the ceiling of the
  // high one: (0.5, 0, 63.2, 48) becomes (0, 0, 64, 48).
  image->defineInt(kOfxImagePropRegionOfDefinition,
                   {int(std::floor(rod_.x1)), int(std::floor(rod_.y1)), int(std::ceil(rod_.x2)), int(std::ceil(rod_.y2))});
  // With nullData set, the image still carries its bounds and row bytes; only its data pointer is
  // null.
  image->definePointer(kOfxImagePropData, {nullData_ ? nullptr : image_->data()});
  image->defineString(kOfxImageEffectPropPixelDepth, {image_->layout().depth});
  image->defineString(kOfxImageEffectPropComponents, {image_->layout().components});
  image->defineString(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
  image->defineDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
  image->defineDouble(kOfxImagePropPixelAspectRatio, {1.0});
  image->defineString(kOfxImagePropField, {kOfxImageFieldNone});
  // Joins the clip name and the time, e.g. "Source@0", so repeated fetches at one time share an
  // identifier.
  image->defineString(kOfxImagePropUniqueIdentifier, {name_ + "@" + formatValue(time)});
  *handle = effect_.host().images().add(&effect_, name_, std::move(image));
  return kOfxStatOK;
}

// ---- Effect --------------------------------------------------------------------

Effect::Effect(Host &host, Kind kind, std::string context, std::string label)
    : host_(host),
      kind_(kind),
      context_(std::move(context)),
      label_(std::move(label)),
      props_(&host, label_),
      params_(&host, label_) {
  // Only effects with a context get the context property at construction; the top-level descriptor
  // has none.
  if (kind_ != Kind::Descriptor) props_.defineString(kOfxImageEffectPropContext, {context_});
}

Effect::~Effect() { magic_ = 0; }

Effect *Effect::from(OfxImageEffectHandle h) {
  auto *effect = reinterpret_cast<Effect *>(h);
  return effect != nullptr && effect->magic_ == kMagic ? effect : nullptr;
}

OfxStatus Effect::defineClip(const char *name, Clip **clip) {
  // A null name is refused before locking. A repeated name returns kOfxStatErrExists and leaves
  // *clip unchanged.
  if (name == nullptr) return kOfxStatErrValue;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &existing : clips_)
    if (existing->name() == name) return kOfxStatErrExists;
  // The label nests under the effect's, e.g. "instance1/clip/Source", and it names the clip as a
  // target in the call log.
  clips_.push_back(std::make_unique<Clip>(*this, name, label_ + "/clip/" + name));
  *clip = clips_.back().get();
  return kOfxStatOK;
}

Clip *Effect::findClip(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &clip : clips_)
    if (clip->name() == name) return clip.get();
  return nullptr;
}

// Throws instead of returning null, for callers that count on the clip existing.
Clip &Effect::clip(const std::string &name) const {
  Clip *clip = findClip(name);
  if (clip == nullptr) throw std::out_of_range(label_ + ": no clip " + name);
  return *clip;
}

std::vector<Clip *> Effect::clips() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Clip *> out;
  // The clips live on the heap, so later defineClip calls that grow clips_ do not move the
  // pointers returned here.
  for (const auto &clip : clips_) out.push_back(clip.get());
  return out;
}

void Effect::instantiateFrom(const Effect &descriptor) {
  // Context and instance data are defined after the copy, so they override whatever the descriptor
  // held.
  props_.copyFrom(descriptor.properties());
  props_.defineString(kOfxImageEffectPropContext, {context_});
  props_.definePointer(kOfxPropInstanceData, {nullptr});
  params_.instantiateFrom(descriptor.params());
  for (Clip *definition : descriptor.clips()) {
    Clip *clip = nullptr;
    // The descriptor's names are unique, because defineClip refused duplicates there. So on a
    // fresh instance each of these calls succeeds and sets clip.
    defineClip(definition->name().c_str(), &clip);
    PropertySet &props = clip->properties();
    props.copyFrom(definition->properties());
    // Host defaults laid over the copied descriptor properties: connected, float RGBA until
    // setImage changes it, frames 0 to 100 at 25 per second, square pixels, premultiplied.
    props.defineInt(kOfxImageClipPropConnected, {1});
    props.defineString(kOfxImageEffectPropPixelDepth, {kOfxBitDepthFloat});
    props.defineString(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    props.defineString(kOfxImageClipPropUnmappedPixelDepth, {kOfxBitDepthFloat});
    props.defineString(kOfxImageClipPropUnmappedComponents, {kOfxImageComponentRGBA});
    props.defineDouble(kOfxImageEffectPropFrameRange, {0.0, 100.0});
    props.defineDouble(kOfxImageEffectPropFrameRate, {25.0});
    props.defineDouble(kOfxImagePropPixelAspectRatio, {1.0});
    props.defineString(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
  }
}

}  // namespace standin
