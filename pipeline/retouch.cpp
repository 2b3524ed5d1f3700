#include "retouch.h"

#include <vector>

#include <opencv2/imgproc.hpp>

#include "gauss_blur.h"
#include "velmark_param.h"

namespace {

double doubleOf(uiElement *element) { return *static_cast<double *>(element->getValue()); }
int intOf(uiElement *element) { return *static_cast<int *>(element->getValue()); }
bool boolOf(uiElement *element) { return *static_cast<bool *>(element->getValue()); }

double depthMaximum(int depth) {
  if (depth == CV_8U) return 255.0;
  if (depth == CV_16U) return 65535.0;
  return 1.0;
}

}  // namespace

void velmarkU(cv::UMat &source, cv::UMat &destination, VelmarkParam *params, bool) {
  const double scale = params->renderScale;
  const int rows = source.rows;
  const int cols = source.cols;
  const int type = source.type();

  cv::UMat blurScratch, lowPass;
  blurScratch.create(rows, cols, type);
  lowPass.create(rows, cols, type);

  GaussBlurU(source, destination, blurScratch, scale * doubleOf(params->Texture));
  const double smoothness = doubleOf(params->Smoothness);
  GaussBlurU(source, lowPass, blurScratch, scale * smoothness);

  {
    const double w = 1.0 - (doubleOf(params->TextureTransparency) / 100.0);
    cv::UMat weightedBlur, weightedSource;
    // Taken before the sum below overwrites the destination.
    destination.convertTo(weightedBlur, -1, w, 0);
    source.convertTo(weightedSource, -1, w, 0);

    if (source.depth() == CV_32F) {
      cv::add(lowPass, weightedSource, destination, cv::noArray());
      cv::subtract(destination, weightedBlur, destination, cv::noArray());
    } else {
      // 32-bit sums so that nothing saturates before the last conversion.
      cv::UMat lowInt, sourceInt, blurInt, sumInt;
      lowInt.create(rows, cols, CV_32SC3);
      sourceInt.create(rows, cols, CV_32SC3);
      blurInt.create(rows, cols, CV_32SC3);
      sumInt.create(rows, cols, CV_32SC3);
      lowPass.convertTo(lowInt, CV_32S, 1.0, 0);
      weightedSource.convertTo(sourceInt, CV_32S, 1.0, 0);
      weightedBlur.convertTo(blurInt, CV_32S, 1.0, 0);
      cv::add(lowInt, sourceInt, sumInt, cv::noArray());
      cv::subtract(sumInt, blurInt, sumInt, cv::noArray());
      sumInt.convertTo(destination, type, 1.0, 0);
    }
  }

  double edgeWidth, threshold, borderBlur;
  switch (intOf(params->EdgeDetectMode)) {
    case kEdgeModeManual:
      edgeWidth = doubleOf(params->edgeWidth);
      borderBlur = doubleOf(params->borderBlur);
      threshold = doubleOf(params->threshold);
      break;
    case kEdgeModeOff:
      return;
    default:
      edgeWidth = smoothness * 1.5;
      threshold = 4.0;
      borderBlur = edgeWidth * 0.5;
      break;
  }

  cv::UMat referenceBlur, wideBlur, difference;
  referenceBlur.create(rows, cols, type);
  GaussBlurU(source, referenceBlur, blurScratch, 3.0 * scale);
  wideBlur.create(rows, cols, type);
  GaussBlurU(source, wideBlur, blurScratch, edgeWidth * scale);
  difference.create(rows, cols, type);
  cv::absdiff(referenceBlur, wideBlur, difference);

  std::vector<cv::UMat> planes;
  cv::split(difference, planes);
  cv::UMat channelMax = planes[0];
  for (size_t i = 1; i < planes.size(); ++i) cv::max(channelMax, planes[i], channelMax);

  const double maximum = depthMaximum(destination.depth());
  cv::UMat hardMask;
  hardMask.create(channelMax.size(), channelMax.type());
  cv::threshold(channelMax, hardMask, (threshold * 0.01) * maximum, maximum, cv::THRESH_BINARY);

  cv::UMat softMask, maskScratch;
  softMask.create(hardMask.size(), hardMask.type());
  maskScratch.create(softMask.size(), softMask.type());
  GaussBlurU(hardMask, softMask, maskScratch, borderBlur * scale);

  const std::vector<cv::UMat> maskList(destination.channels(), softMask);
  if (boolOf(params->showMask)) {
    cv::merge(maskList, destination);
    return;
  }

  const double blendMaximum = depthMaximum(destination.depth());
  cv::UMat mergedMask, inverseMask, mergedInverse, keptPart, restoredPart;
  cv::merge(maskList, mergedMask);
  cv::subtract(cv::Scalar(blendMaximum), softMask, inverseMask, cv::noArray());
  cv::merge(std::vector<cv::UMat>(destination.channels(), inverseMask), mergedInverse);
  const double blendScale = 1.0 / blendMaximum;
  cv::multiply(destination, mergedInverse, keptPart, blendScale);
  cv::multiply(source, mergedMask, restoredPart, blendScale);
  cv::add(keptPart, restoredPart, destination, cv::noArray());
}

void Render_core(cv::UMat source, cv::UMat &destination, VelmarkParam *params) {
  if (boolOf(params->Corvane_on)) {
    velmarkU(source, destination, params, false);
    return;
  }
  // Switched off: hand the source's pixels through, nothing copied.
  destination = source;
}
