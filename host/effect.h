// Host-side image effects and clips: the plug-in's descriptors (one for
// "OfxActionDescribe", one per context) and its instances, each with a
// property set, a parameter set and clips; instance clips hand out images.
//
//   standin::Effect &desc = plugin.descriptor(kOfxImageEffectContextFilter);
//   desc.clip("Output").properties().getInt(kOfxImageEffectPropSupportsTiles);
//   standin::Clip &source = instance.clip("Source");
//   standin::HostImage &pixels = source.setImage(layout);    // what clipGetImage hands out
//   source.setFetchFails(true);                              // kOfxStatFailed, no image
//   source.setNullData(true);                                // an image whose data is null
//   source.setRegionOfDefinition({0, 0, 64, 48});
//
// Descriptors start with nothing but the names a host fills in ("OfxPropName"
// of clips and parameters, "OfxParamPropType", the context), so what they
// hold is what the plug-in set. Instance clips carry "OfxImageClipPropUnmappedPixelDepth",
// "OfxImageClipPropUnmappedComponents", "OfxImageEffectPropPixelDepth",
// "OfxImageEffectPropComponents" (setImage sets all four from the layout),
// "OfxImageEffectPropFrameRange" (0, 100 until changed) and
// "OfxImageClipPropConnected"; change any of them through properties().
#ifndef VQ_STANDIN_EFFECT_H
#define VQ_STANDIN_EFFECT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image.h"
#include "ofx_api.h"
#include "params.h"
#include "property_set.h"

namespace standin {

class Effect;
class Host;

class Clip {
 public:
  static constexpr std::uint32_t kMagic = 0x434c4950;  // "CLIP"

  Clip(Effect &effect, std::string name, std::string label);
  Clip(const Clip &) = delete;
  Clip &operator=(const Clip &) = delete;
  ~Clip();

  OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
  static Clip *from(OfxImageClipHandle h);

  const std::string &name() const { return name_; }
  Effect &effect() const { return effect_; }
  PropertySet &properties() { return props_; }

  // The buffer clipGetImage hands out (one per clip, kept across fetches).
  HostImage &setImage(const ImageLayout &layout);
  HostImage *image() { return image_.get(); }
  void clearImage();
  void setFetchFails(bool fails) { fetchFails_ = fails; }
  void setNullData(bool nullData) { nullData_ = nullData; }
  void setRegionOfDefinition(const OfxRectD &rod);
  OfxRectD regionOfDefinition() const;

  // clipGetImage's work: a new image handle on the host's ledger.
  OfxStatus fetchImage(double time, OfxPropertySetHandle *image);

 private:
  std::uint32_t magic_ = kMagic;
  Effect &effect_;
  std::string name_;
  PropertySet props_;
  std::unique_ptr<HostImage> image_;
  std::atomic<bool> fetchFails_{false};
  std::atomic<bool> nullData_{false};
  mutable std::mutex mutex_;
  OfxRectD rod_{0, 0, 0, 0};
};

class Effect {
 public:
  static constexpr std::uint32_t kMagic = 0x45464354;  // "EFCT"
  enum class Kind { Descriptor, ContextDescriptor, Instance };

  Effect(Host &host, Kind kind, std::string context, std::string label);
  Effect(const Effect &) = delete;
  Effect &operator=(const Effect &) = delete;
  ~Effect();

  OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
  static Effect *from(OfxImageEffectHandle h);

  Host &host() const { return host_; }
  Kind kind() const { return kind_; }
  const std::string &context() const { return context_; }
  const std::string &label() const { return label_; }
  PropertySet &properties() { return props_; }
  const PropertySet &properties() const { return props_; }
  ParamSet &params() { return params_; }
  const ParamSet &params() const { return params_; }

  // clipDefine's work: kOfxStatErrExists for a name already defined.
  OfxStatus defineClip(const char *name, Clip **clip);
  Clip *findClip(const std::string &name) const;
  Clip &clip(const std::string &name) const;  // throws std::out_of_range
  std::vector<Clip *> clips() const;          // in definition order

  // An instance built from a context descriptor: properties, parameters
  // (values at their defaults) and clips copied, plus the instance's own.
  void instantiateFrom(const Effect &descriptor);

  // What the image-effect suite's abort answers.
  void setAbort(int answer) { abort_ = answer; }
  int abortAnswer() const { return abort_; }

 private:
  std::uint32_t magic_ = kMagic;
  Host &host_;
  Kind kind_;
  std::string context_;
  std::string label_;
  PropertySet props_;
  ParamSet params_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Clip>> clips_;
  std::atomic<int> abort_{0};
};

}  // namespace standin

#endif
