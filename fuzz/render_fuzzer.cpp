// libFuzzer target for the render action: the plug-in's code linked in and
// driven through the stand-in host. The input decides both images (bounds,
// row bytes, depth and components strings, missing or null data), the
// host's abort answer, the render scale and the parameter values. Buffers
// always match the bounds and row bytes handed over (a host that lies about
// its buffer size is out of reach for any plug-in), and stay at most 64 x 64.
//
// Invariants, checked after every render: the answer is an OFX status the
// render may give, no byte outside the output rows changed, the source
// buffer is unchanged, a failed render left the output alone, and every
// fetched image was released exactly once.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "actions.h"
#include "standin.h"

namespace {

constexpr int kMaxSide = 64;

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "render invariant broken: %s\n", what.c_str());
  std::abort();
}

// ---- a host whose image fetch can hand over bounds that hold no pixel -----

struct ImagePatch {
  bool bounds = false;
  int values[4] = {0, 0, 0, 0};
  bool zeroRowBytes = false;
};
ImagePatch gPatch[2];  // 0: output, 1: source
const OfxHost *gStandinRecord = nullptr;
OfxImageEffectSuiteV1 gEffectSuite;
OfxHost gWrappedRecord;

OfxStatus patchedClipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD *region,
                              OfxPropertySetHandle *image) {
  const auto *real = static_cast<const OfxImageEffectSuiteV1 *>(
      gStandinRecord->fetchSuite(gStandinRecord->host, kOfxImageEffectSuite, 1));
  OfxStatus status = real->clipGetImage(clip, time, region, image);
  standin::Clip *c = standin::Clip::from(clip);
  if (status != kOfxStatOK || *image == nullptr || c == nullptr) return status;
  const ImagePatch &patch = gPatch[c->name() == kOfxImageEffectSimpleSourceClipName ? 1 : 0];
  standin::PropertySet *props = standin::PropertySet::from(*image);
  if (patch.bounds) props->setN(kOfxImagePropBounds, std::vector<int>(patch.values, patch.values + 4));
  if (patch.zeroRowBytes) props->set(kOfxImagePropRowBytes, 0);
  return status;
}

const void *wrappedFetchSuite(OfxPropertySetHandle host, const char *name, int version) {
  const void *suite = gStandinRecord->fetchSuite(host, name, version);
  if (suite == nullptr || std::strcmp(name, kOfxImageEffectSuite) != 0 || version != 1) return suite;
  gEffectSuite = *static_cast<const OfxImageEffectSuiteV1 *>(suite);
  gEffectSuite.clipGetImage = patchedClipGetImage;
  return &gEffectSuite;
}

struct Harness {
  Harness() : plugin(host, &basicPlugin) {
    host.log().setEnabled(false);
    gStandinRecord = host.record();
    gWrappedRecord = *host.record();
    gWrappedRecord.fetchSuite = wrappedFetchSuite;
    basicPlugin.setHost(&gWrappedRecord);
    if (plugin.load() != kOfxStatOK || plugin.describe() != kOfxStatOK ||
        plugin.describeInContext(kOfxImageEffectContextFilter) != kOfxStatOK)
      fail("the plug-in did not come up");
    instance = plugin.newInstance(kOfxImageEffectContextFilter);
    if (instance->create() != kOfxStatOK) fail("create instance failed");
  }
  standin::Host host;
  standin::Plugin plugin;
  std::unique_ptr<standin::Instance> instance;
};

// ---- decoding the input ---------------------------------------------------

double specialDouble(FuzzedDataProvider &in) {
  static const double kValues[] = {0.0,
                                   -0.0,
                                   1.0,
                                   0.5,
                                   -1.0,
                                   1e-9,
                                   std::numeric_limits<double>::denorm_min(),
                                   2.0,
                                   13377.4,
                                   13377.5,
                                   26755.0,
                                   1e6,
                                   1e300,
                                   -1e300,
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
  // Mostly usual values: the widest blurs cost about a second each.
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.PickValueInArray(kValues);
    case 1: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeFloatingPointInRange(-5.0, 120.0);
  }
}

const char *depthName(FuzzedDataProvider &in) {
  static const char *const kDepths[] = {kOfxBitDepthFloat, kOfxBitDepthByte, kOfxBitDepthShort,
                                        kOfxBitDepthHalf,  kOfxBitDepthNone, "",
                                        "OfxBitDepthFloatX"};
  return in.PickValueInArray(kDepths);
}

const char *componentsName(FuzzedDataProvider &in) {
  static const char *const kComponents[] = {kOfxImageComponentRGBA, kOfxImageComponentAlpha,
                                            kOfxImageComponentRGB, "", "OfxImageComponentRGBAX"};
  return in.PickValueInArray(kComponents);
}

// An origin such that origin + side still fits in an int.
int origin(FuzzedDataProvider &in, int side) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return 0;
    case 1: return in.ConsumeIntegralInRange(-100, 100);
    case 2: return INT_MIN + in.ConsumeIntegralInRange(0, 3);
    case 3: return INT_MAX - side - in.ConsumeIntegralInRange(0, 3);
    case 4: return in.ConsumeBool() ? (1 << 30) : -(1 << 30);
    default: return in.ConsumeIntegralInRange(INT_MIN, INT_MAX - side);
  }
}

struct ImageCase {
  standin::ImageLayout layout;
  bool fetchFails = false;
  bool nullData = false;
  bool inverted = false;  // bounds handed over with x2 < x1 or y2 < y1
  bool zeroRowBytes = false;
};

ImageCase imageCase(FuzzedDataProvider &in, const ImageCase *like) {
  ImageCase c;
  standin::ImageLayout &l = c.layout;
  int width, height;
  if (like != nullptr && in.ConsumeBool()) {
    l = like->layout;
    width = l.bounds.x2 - l.bounds.x1;
    height = l.bounds.y2 - l.bounds.y1;
  } else {
    width = in.ConsumeIntegralInRange(0, kMaxSide);
    height = in.ConsumeIntegralInRange(0, kMaxSide);
    if (like != nullptr && in.ConsumeBool()) {
      // Near the other image, overlapping it or not.
      auto near = [&](int from, int side) {
        const long long at = static_cast<long long>(from) + in.ConsumeIntegralInRange(-kMaxSide, kMaxSide);
        return static_cast<int>(std::clamp<long long>(at, INT_MIN, INT_MAX - side));
      };
      l.bounds.x1 = near(like->layout.bounds.x1, width);
      l.bounds.y1 = near(like->layout.bounds.y1, height);
    } else {
      l.bounds.x1 = origin(in, width);
      l.bounds.y1 = origin(in, height);
    }
    l.bounds.x2 = l.bounds.x1 + width;
    l.bounds.y2 = l.bounds.y1 + height;
    l.depth = in.ConsumeBool() && like != nullptr ? like->layout.depth : depthName(in);
    l.components = in.ConsumeBool() && like != nullptr ? like->layout.components : componentsName(in);
  }
  l.topDown = in.ConsumeBool();
  l.rowPadding = 0;
  l.rowBytes = 0;
  const int natural = width * standin::componentCount(l.components) * standin::bytesPerComponent(l.depth);
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: break;
    case 1: l.rowPadding = in.ConsumeIntegralInRange(1, 67); break;  // any count, odd ones too
    case 2:
      if (natural > 1) l.rowBytes = in.ConsumeIntegralInRange(1, natural - 1);  // rows overlap
      break;
    case 3: c.zeroRowBytes = true; break;  // every row at the first one's address, inside the buffer
    default: l.rowBytes = natural + in.ConsumeIntegralInRange(1, 3); break;
  }
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: c.fetchFails = true; break;
    case 1: c.nullData = true; break;
    case 2:
      // Inverted bounds describe no pixel at all: hand over an empty buffer.
      c.inverted = true;
      l.bounds.x2 = l.bounds.x1;
      l.bounds.y2 = l.bounds.y1;
      break;
    default: break;
  }
  // The stand-in host miscomputes data() for a top-down image without rows.
  if (l.bounds.y2 == l.bounds.y1) l.topDown = false;
  return c;
}

double pixelValue(FuzzedDataProvider &in) {
  static const double kFloats[] = {0.0,  1.0,    0.5,   -0.25, 2.0, 1e30, -1e30, std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  return in.PickValueInArray(kFloats);
}

void setUp(standin::Clip &clip, const ImageCase &c, ImagePatch &patch, FuzzedDataProvider &in) {
  standin::HostImage &image = clip.setImage(c.layout);
  clip.setFetchFails(c.fetchFails);
  clip.setNullData(c.nullData);
  patch.zeroRowBytes = c.zeroRowBytes;
  patch.bounds = c.inverted;
  if (c.inverted) {
    const OfxRectI &b = c.layout.bounds;
    const long long x2 = static_cast<long long>(b.x1) - in.ConsumeIntegralInRange(1, 1 << 20);
    const long long y2 = static_cast<long long>(b.y1) - in.ConsumeIntegralInRange(0, 1 << 20);
    patch.values[0] = b.x1;
    patch.values[1] = b.y1;
    patch.values[2] = static_cast<int>(std::max<long long>(x2, INT_MIN));
    patch.values[3] = static_cast<int>(std::max<long long>(y2, INT_MIN));
  }
  const int seed = in.ConsumeIntegral<int>();
  const bool floats = standin::bytesPerComponent(c.layout.depth) == 4;
  const double special = pixelValue(in);
  image.fill([&](int x, int y, int ch) {
    const unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                       static_cast<unsigned>(ch) * 83492791u ^ static_cast<unsigned>(seed);
    if (floats && (h % 17) == 0) return special;
    return floats ? (h % 1000) / 999.0 : static_cast<double>(h % 65536);
  });
}

void setDouble(standin::Instance &instance, const char *name, FuzzedDataProvider &in) {
  instance.param(name).setValue(specialDouble(in));
}

// Int-typed parameters: any int (the stand-in converts its stored double).
void setInt(standin::Instance &instance, const char *name, FuzzedDataProvider &in, int usual) {
  instance.param(name).setValue(in.ConsumeBool() ? usual : in.ConsumeIntegral<int>());
}

bool isRenderStatus(OfxStatus status) {
  return status == kOfxStatOK || status == kOfxStatFailed || status == kOfxStatErrUnknown ||
         status == kOfxStatErrMemory || status == kOfxStatErrImageFormat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Harness *harness = new Harness();  // lives for the process, as a host keeps its plug-in
  standin::Instance &instance = *harness->instance;
  FuzzedDataProvider in(data, size);

  const ImageCase source = imageCase(in, nullptr);
  const ImageCase output = imageCase(in, &source);
  setUp(instance.clip(kOfxImageEffectSimpleSourceClipName), source, gPatch[1], in);
  setUp(instance.clip(kOfxImageEffectOutputClipName), output, gPatch[0], in);
  instance.setAbort(in.PickValueInArray({0, 0, 1, -1}));

  setInt(instance, "Corvane_on", in, 1);
  setDouble(instance, "Smoothness", in);
  setDouble(instance, "Texture", in);
  setDouble(instance, "TextureTransparency", in);
  setInt(instance, "EdgeDetectMode", in, in.ConsumeIntegralInRange(0, 2));
  setInt(instance, "showMask", in, 0);
  setDouble(instance, "edgeWidth", in);
  setDouble(instance, "threshold", in);
  setDouble(instance, "borderBlur", in);
  // OpenCL stays off: it would bring up an OpenCL runtime per process, which
  // the OpenCL tests cover; the CPU path is where host memory is touched.
  instance.param("openclMode").setValue(0.0);

  standin::RenderArgs args;
  args.renderScale = {specialDouble(in), specialDouble(in)};

  standin::HostImage &sourceImage = *instance.clip(kOfxImageEffectSimpleSourceClipName).image();
  standin::HostImage &outputImage = *instance.clip(kOfxImageEffectOutputClipName).image();
  sourceImage.snapshot();
  outputImage.snapshot();
  harness->host.clearErrors();

  const OfxStatus status = instance.render(0.0, args);

  if (!isRenderStatus(status)) fail("answer " + std::to_string(status) + " is not a render status");
  const std::string guard = outputImage.guardReport();
  if (!guard.empty()) fail("output " + guard);
  if (!sourceImage.unchangedSinceSnapshot()) fail("the source buffer changed");
  if (status != kOfxStatOK && !outputImage.unchangedSinceSnapshot()) fail("a failed render wrote the output");
  for (const std::string &error : harness->host.errors()) fail("host: " + error);
  if (instance.heldImages() != 0) fail("images still held after the render");
  return 0;
}
