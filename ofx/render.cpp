#include <algorithm>
#include <cstdlib>

#include <opencv2/core/ocl.hpp>

#include "actions.h"
#include "frame_memory.h"
#include "host_suites.h"
#include "instance.h"
#include "ofx_exceptions.h"
#include "ofx_strings.h"
#include "pixel_transfer.h"
#include "retouch.h"
#include "stays_loaded.h"
#include "velmark_param.h"

namespace {

// A fetched host image, released once when it goes out of scope.
class HeldImage {
 public:
  HeldImage() = default;
  HeldImage(const HeldImage &) = delete;
  HeldImage &operator=(const HeldImage &) = delete;
  ~HeldImage() { release(); }

  void fetch(OfxImageClipHandle clip, double time) {
    OfxPropertySetHandle image = nullptr;
    if (gEffectHost->clipGetImage(clip, time, nullptr, &image) == kOfxStatOK) {
      handle = image;
      readProperties();
      if (pixels.data == nullptr) {
        release();
        throw OfxuNoImageException();
      }
    }
    if (image == nullptr) throw OfxuNoImageException();
    handle = image;
  }

  OfxPropertySetHandle handle = nullptr;
  HostPixels pixels;
  const char *components = nullptr;
  bool alphaOnly = false;

 private:
  void readProperties() {
    int rowBytes = 0;
    gPropHost->propGetInt(handle, kOfxImagePropRowBytes, 0, &rowBytes);
    pixels.rowBytes = rowBytes;
    char *depth = nullptr;
    gPropHost->propGetString(handle, kOfxImageEffectPropPixelDepth, 0, &depth);
    pixels.depthBits = pixelDepthBits(depth);
    char *comps = nullptr;
    gPropHost->propGetString(handle, kOfxImageEffectPropComponents, 0, &comps);
    components = comps;
    alphaOnly = ofxStringIs(comps, kOfxImageComponentAlpha);
    int bounds[4] = {0, 0, 0, 0};
    gPropHost->propGetIntN(handle, kOfxImagePropBounds, 4, bounds);
    pixels.x1 = bounds[0];
    pixels.y1 = bounds[1];
    pixels.x2 = bounds[2];
    pixels.y2 = bounds[3];
    void *data = nullptr;
    gPropHost->propGetPointer(handle, kOfxImagePropData, 0, &data);
    pixels.data = static_cast<unsigned char *>(data);
  }

  void release() {
    if (handle != nullptr) gEffectHost->clipReleaseImage(handle);
    handle = nullptr;
  }
};

bool hasKnownComponents(const HeldImage &image) {
  return image.alphaOnly || ofxStringIs(image.components, kOfxImageComponentRGBA);
}

// Everything the pixel loops rely on, checked before any value changes.
void checkImage(HeldImage &image) {
  HostPixels &p = image.pixels;
  if (p.depthBits == 0 || !hasKnownComponents(image) || p.x2 < p.x1 || p.y2 < p.y1)
    throw OfxuStatusException(kOfxStatErrImageFormat);
  p.channels = image.alphaOnly ? 1 : 4;
  const std::ptrdiff_t componentBytes = p.depthBits / 8;
  if (p.rowBytes % componentBytes != 0)
    CV_Error(cv::Error::BadStep, "row bytes are not a multiple of the component size");
  if (p.height() > 1 && std::llabs(p.rowBytes) < static_cast<long long>(p.pixelBytes()) * p.width())
    throw OfxuStatusException(kOfxStatErrImageFormat);
}

void checkImages(HeldImage &output, HeldImage &source) {
  if (output.pixels.depthBits != source.pixels.depthBits || output.alphaOnly != source.alphaOnly)
    throw OfxuStatusException(kOfxStatErrImageFormat);
  checkImage(output);
  checkImage(source);
}

void retouch(const HostPixels &source, const HostPixels &output, VelmarkParam *params) {
  // Declared so that views are dropped before the matrices they look into.
  cv::Mat colour = newFrameMatrix<cv::Mat>(source.height(), source.width(), CV_32FC3);
  cv::UMat destination;
  cv::Mat result = colour;
  if (!colour.empty()) {
    // A blur's running sums would carry a NaN, an infinity or a huge value
    // far beyond the blur's reach, so the retouch takes them as 0 or as the
    // bound; switched off, the frame passes through as the host gave it.
    readColour(source, colour, *static_cast<bool *>(params->Corvane_on->getValue()));
    cv::UMat sourceMatrix = colour.getUMat(cv::ACCESS_RW);
    destination = newFrameMatrix<cv::UMat>(sourceMatrix.rows, sourceMatrix.cols, sourceMatrix.type());
    Render_core(sourceMatrix, destination, params);
    result = destination.getMat(cv::ACCESS_READ);
  }
  writeOutput(source, result, output);
}

}  // namespace

OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle) {
  double time = 0.0;
  gPropHost->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  MyInstanceData *data = getMyInstanceData(effect);
  // No record (a failed create-instance): there is nothing to render with.
  if (data == nullptr) return kOfxStatFailed;

  // Declared in this order so that the source is released first.
  HeldImage output;
  HeldImage source;
  try {
    output.fetch(data->outputClip, time);
    source.fetch(data->sourceClip, time);

    double scale[2] = {1.0, 1.0};
    gPropHost->propGetDoubleN(inArgs, kOfxImageEffectPropRenderScale, 2, scale);
    checkImages(output, source);

    VelmarkParam *params = data->params;
    for (uiElement *element : params->uiList) element->storeValueFromUI(time);
    params->renderScale = std::min(scale[0], scale[1]);
    bool openCl = *static_cast<bool *>(params->openclMode->getValue());
    if (openCl) {
      keepModuleLoaded();
      // A render the device would not survive takes the CPU road.
      openCl = openClSurvivesRender(cv::Size(source.pixels.width(), source.pixels.height()), params);
    }
    cv::ocl::setUseOpenCL(openCl);

    if (source.alphaOnly)
      writeOutput(source.pixels, cv::Mat(), output.pixels);
    else
      retouch(source.pixels, output.pixels, params);
  } catch (const OfxuNoImageException &) {
    return gEffectHost->abort(effect) != 0 ? kOfxStatOK : kOfxStatFailed;
  } catch (const OfxuStatusException &e) {
    return e.status;
  }
  return kOfxStatOK;
}
