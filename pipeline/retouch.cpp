#include "retouch.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "depth_maximum.h"
#include "frame_bands.h"
#include "frame_memory.h"
#include "gauss_blur.h"
#include "velmark_param.h"

namespace {

double doubleOf(uiElement *element) { return *static_cast<double *>(element->getValue()); }
int intOf(uiElement *element) { return *static_cast<int *>(element->getValue()); }
bool boolOf(uiElement *element) { return *static_cast<bool *>(element->getValue()); }

// The two ways a frame's work runs. WholeFrame: every call on the whole
// cv::UMat matrices, through OpenCL when it is on; the reference. Banded:
// cv::Mat views of the same pixels on the CPU, each blur pass and each run
// of element-wise steps divided into row bands.
struct WholeFrame {
  using Matrix = cv::UMat;
  template <class Step>
  void each(int rows, int, const Step &step) const {
    step(cv::Range(0, rows));
  }
  void blur(const cv::UMat &in, const cv::UMat &out, const cv::UMat &scratch, double sigma) const {
    GaussBlurU(in, out, scratch, sigma);
  }
  // A frame-sized work matrix, from OpenCV's own allocator.
  cv::UMat frame(int rows, int cols, int type) const { return cv::UMat(rows, cols, type); }
  // A one-channel matrix of the frame's size, new: a cv::UMat cannot take
  // another matrix's memory as a matrix of its own.
  cv::UMat plane(const cv::UMat &, int, int rows, int cols, int type) const { return cv::UMat(rows, cols, type); }
};

struct Banded {
  using Matrix = cv::Mat;
  // Element-wise steps go through a band in runs of about this many pixels,
  // so that a run's matrices are still in cache for the next step (shorter
  // runs lose more to the calls' own cost).
  static constexpr int kRunPixels = 32768;
  template <class Step>
  void each(int rows, int cols, const Step &step) const {
    forEachBand(rows, step, std::max(1, kRunPixels / std::max(1, cols)));
  }
  void blur(const cv::Mat &in, const cv::Mat &out, const cv::Mat &scratch, double sigma) const {
    GaussBlurBands(in, out, scratch, sigma);
  }
  // A frame-sized work matrix, in memory cheap to fault in (frame_memory.h).
  cv::Mat frame(int rows, int cols, int type) const { return newFrameMatrix<cv::Mat>(rows, cols, type); }
  // Plane k of a spent multi-channel work matrix, as a matrix of its own (not
  // a region of it, so that a blur mirrors at its edges): every page of
  // fresh memory costs a page fault.
  cv::Mat plane(const cv::Mat &spent, int k, int rows, int cols, int type) const {
    const size_t bytes = static_cast<size_t>(rows) * cols * CV_ELEM_SIZE(type);
    if (!spent.isContinuous() || spent.total() * spent.elemSize() < (k + 1) * bytes) return cv::Mat(rows, cols, type);
    return cv::Mat(rows, cols, type, spent.data + k * bytes);
  }
};

// The edge mask's settings; none with edge detection off.
struct EdgeSettings {
  double width, threshold, borderBlur;
};

std::optional<EdgeSettings> edgeSettings(VelmarkParam *params) {
  switch (intOf(params->EdgeDetectMode)) {
    case kEdgeModeManual:
      return EdgeSettings{doubleOf(params->edgeWidth), doubleOf(params->threshold), doubleOf(params->borderBlur)};
    case kEdgeModeOff:
      return std::nullopt;
    default: {
      const double width = doubleOf(params->Smoothness) * 1.5;
      return EdgeSettings{width, 4.0, width * 0.5};
    }
  }
}

// The sigma of the blur the wide blur is compared with, before the render scale.
constexpr double kReferenceSigma = 3.0;

// Rows of a matrix; the matrix itself for all of them, so that the whole
// frame runs exactly the whole-frame calls. Outputs are passed as these
// temporaries, fixed in size: they are written in place, never re-created.
template <class Matrix>
Matrix rowsOf(const Matrix &m, const cv::Range &rows) {
  return rows.start == 0 && rows.end == m.rows ? m : m.rowRange(rows);
}

// Matrices that a blur reads (and the destination) span the frame. Those
// only element-wise steps read are made per run of rows, for the rows the
// run covers: the whole frame in the reference, a few rows when banded,
// which spares the page faults of fresh frame-sized memory.
template <class Work>
void retouch(const typename Work::Matrix &source, const typename Work::Matrix &destination, VelmarkParam *params,
             const Work &work) {
  using Matrix = typename Work::Matrix;
  const double scale = params->renderScale;
  const int rows = source.rows;
  const int cols = source.cols;
  const int type = source.type();
  const auto each = [&](const auto &step) { work.each(rows, cols, step); };

  const Matrix blurScratch = work.frame(rows, cols, type), lowPass = work.frame(rows, cols, type);

  work.blur(source, destination, blurScratch, scale * doubleOf(params->Texture));
  const double smoothness = doubleOf(params->Smoothness);
  work.blur(source, lowPass, blurScratch, scale * smoothness);

  const double w = 1.0 - (doubleOf(params->TextureTransparency) / 100.0);
  each([&](const cv::Range &r) {
    const Matrix out = rowsOf(destination, r);
    Matrix weightedBlur, weightedSource;
    // Taken before the sum below overwrites the destination.
    out.convertTo(weightedBlur, -1, w, 0);
    rowsOf(source, r).convertTo(weightedSource, -1, w, 0);
    if (source.depth() == CV_32F) {
      cv::add(rowsOf(lowPass, r), weightedSource, out, cv::noArray());
      cv::subtract(out, weightedBlur, out, cv::noArray());
      return;
    }
    // 32-bit sums so that nothing saturates before the last conversion.
    const int n = r.size();
    Matrix lowInt(n, cols, CV_32SC3), sourceInt(n, cols, CV_32SC3), blurInt(n, cols, CV_32SC3),
        sumInt(n, cols, CV_32SC3);
    rowsOf(lowPass, r).convertTo(lowInt, CV_32S, 1.0, 0);
    weightedSource.convertTo(sourceInt, CV_32S, 1.0, 0);
    weightedBlur.convertTo(blurInt, CV_32S, 1.0, 0);
    cv::add(lowInt, sourceInt, sumInt, cv::noArray());
    cv::subtract(sumInt, blurInt, sumInt, cv::noArray());
    sumInt.convertTo(out, type, 1.0, 0);
  });

  const std::optional<EdgeSettings> edges = edgeSettings(params);
  if (!edges) return;

  // The frequency separation, the low-pass's only reader, is done.
  const Matrix referenceBlur = lowPass;
  work.blur(source, referenceBlur, blurScratch, kReferenceSigma * scale);
  const Matrix wideBlur = work.frame(rows, cols, type);
  work.blur(source, wideBlur, blurScratch, edges->width * scale);

  const double maximum = depthMaximum(destination.depth());
  // The blur scratch is spent: the masks take its planes when banded.
  const int maskType = CV_MAKETYPE(source.depth(), 1);
  const Matrix hardMask = work.plane(blurScratch, 0, rows, cols, maskType);
  each([&](const cv::Range &r) {
    Matrix difference(r.size(), cols, type);
    cv::absdiff(rowsOf(referenceBlur, r), rowsOf(wideBlur, r), difference);
    std::vector<Matrix> planes;
    cv::split(difference, planes);
    Matrix channelMax = planes[0];
    for (size_t i = 1; i < planes.size(); ++i) cv::max(channelMax, planes[i], channelMax);
    cv::threshold(channelMax, rowsOf(hardMask, r), (edges->threshold * 0.01) * maximum, maximum, cv::THRESH_BINARY);
  });

  const Matrix softMask = work.plane(blurScratch, 1, rows, cols, maskType);
  const Matrix maskScratch = work.plane(blurScratch, 2, rows, cols, maskType);
  work.blur(hardMask, softMask, maskScratch, edges->borderBlur * scale);

  const int channels = destination.channels();
  if (boolOf(params->showMask)) {
    each([&](const cv::Range &r) {
      cv::merge(std::vector<Matrix>(channels, rowsOf(softMask, r)), rowsOf(destination, r));
    });
    return;
  }

  const double blendMaximum = depthMaximum(destination.depth());
  const double blendScale = 1.0 / blendMaximum;
  each([&](const cv::Range &r) {
    const Matrix mask = rowsOf(softMask, r), out = rowsOf(destination, r);
    Matrix mergedMask, inverseMask, mergedInverse, keptPart, restoredPart;
    cv::merge(std::vector<Matrix>(channels, mask), mergedMask);
    cv::subtract(cv::Scalar(blendMaximum), mask, inverseMask, cv::noArray());
    cv::merge(std::vector<Matrix>(channels, inverseMask), mergedInverse);
    cv::multiply(out, mergedInverse, keptPart, blendScale);
    cv::multiply(rowsOf(source, r), mergedMask, restoredPart, blendScale);
    cv::add(keptPart, restoredPart, out, cv::noArray());
  });
}

}  // namespace

void velmarkU(cv::UMat &source, cv::UMat &destination, VelmarkParam *params, bool) {
  if (frameWork() == FrameWork::Banded && !cv::ocl::useOpenCL() && !source.empty()) {
    // Views of the caller's pixels; dropped before the caller uses its matrices again.
    const cv::Mat sourcePixels = source.getMat(cv::ACCESS_READ);
    const cv::Mat destinationPixels = destination.getMat(cv::ACCESS_RW);
    retouch(sourcePixels, destinationPixels, params, Banded{});
    return;
  }
  retouch(source, destination, params, WholeFrame{});
}

bool openClSurvivesRender(cv::Size frame, VelmarkParam *params) {
  if (!boolOf(params->Corvane_on)) return true;
  const BoxFilterDevice device = defaultBoxFilterDevice();
  const double scale = params->renderScale;
  // The blurs retouch() runs: on the colour frame, then on the edge mask.
  std::vector<double> colourSigmas{scale * doubleOf(params->Texture), scale * doubleOf(params->Smoothness)};
  const std::optional<EdgeSettings> edges = edgeSettings(params);
  if (edges) {
    colourSigmas.push_back(kReferenceSigma * scale);
    colourSigmas.push_back(edges->width * scale);
  }
  for (double sigma : colourSigmas)
    if (!survivesGaussBlur(device, frame, 3, sigma)) return false;
  return !edges || survivesGaussBlur(device, frame, 1, edges->borderBlur * scale);
}

void Render_core(cv::UMat source, cv::UMat &destination, VelmarkParam *params) {
  if (boolOf(params->Corvane_on)) {
    velmarkU(source, destination, params, false);
    return;
  }
  // Switched off: hand the source's pixels through, nothing copied.
  destination = source;
}
