// Render_core on full frames, CPU and OpenCL, and the same retouch with exact
// Gaussians for comparison. Run with
//   --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// The work matrices are allocated per frame; where fresh pages are costly
// that dominates. Running once more with MALLOC_MMAP_MAX_=0 and a large
// MALLOC_TRIM_THRESHOLD_ (glibc reuses its heap) shows the compute alone.
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_frames.h"
#include "gauss_blur.h"
#include "retouch.h"
#include "velmark_param.h"

namespace {



void finish(bool openCl) {
  if (openCl) cv::ocl::finish();
}

// state.range: width, height, OpenCL (0/1), Smoothness x 10
void BM_RenderCore(benchmark::State &state) {
  const bool openCl = state.range(2) != 0;
  cv::ocl::setUseOpenCL(openCl);
  if (openCl && !cv::ocl::useOpenCL()) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  VelmarkParam record;
  record.Smoothness->value = state.range(3) / 10.0;
  const cv::UMat src = makeFrame(state.range(0), state.range(1)).getUMat(cv::ACCESS_READ).clone();
  cv::UMat dst(src.size(), src.type());
  Render_core(src, dst, &record);  // kernel builds and first-touch faults out of the timing
  finish(openCl);
  for (auto _ : state) {
    Render_core(src, dst, &record);
    finish(openCl);
  }
  state.counters["threads"] = cv::getNumThreads();
  cv::ocl::setUseOpenCL(false);
}

// The same frequency separation and edge mask with exact Gaussians at the
// sigmas the three-box form approximates (half the G sigma), work matrices
// made per call as in the pipeline. CPU only: OpenCV runs GaussianBlur on
// three-channel float on the CPU even with OpenCL on.
void exactGauss(const cv::UMat &in, cv::UMat &out, double gSigma) {
  const double s = gSigma * 0.5;
  if (s <= 0) {
    in.copyTo(out);
    return;
  }
  cv::GaussianBlur(in, out, cv::Size(0, 0), s, s, cv::BORDER_REFLECT_101);
}

void retouchExact(const cv::UMat &source, cv::UMat &destination, double smoothness, double texture) {
  cv::UMat lowPass, weightedBlur, weightedSource;
  exactGauss(source, destination, texture);
  exactGauss(source, lowPass, smoothness);
  destination.convertTo(weightedBlur, -1, 1.0, 0);
  source.convertTo(weightedSource, -1, 1.0, 0);
  cv::add(lowPass, weightedSource, destination);
  cv::subtract(destination, weightedBlur, destination);

  const double edgeWidth = smoothness * 1.5;
  cv::UMat reference, wide, difference, hardMask, softMask, mergedMask, inverse, mergedInverse, kept, restored;
  exactGauss(source, reference, 3.0);
  exactGauss(source, wide, edgeWidth);
  cv::absdiff(reference, wide, difference);
  std::vector<cv::UMat> planes;
  cv::split(difference, planes);
  for (size_t i = 1; i < planes.size(); ++i) cv::max(planes[0], planes[i], planes[0]);
  cv::threshold(planes[0], hardMask, 0.04, 1.0, cv::THRESH_BINARY);
  exactGauss(hardMask, softMask, edgeWidth * 0.5);
  cv::merge(std::vector<cv::UMat>(3, softMask), mergedMask);
  cv::subtract(cv::Scalar(1.0), softMask, inverse);
  cv::merge(std::vector<cv::UMat>(3, inverse), mergedInverse);
  cv::multiply(destination, mergedInverse, kept, 1.0);
  cv::multiply(source, mergedMask, restored, 1.0);
  cv::add(kept, restored, destination);
}

void BM_RetouchExactGaussian(benchmark::State &state) {
  cv::ocl::setUseOpenCL(false);
  const cv::UMat src = makeFrame(state.range(0), state.range(1)).getUMat(cv::ACCESS_READ).clone();
  cv::UMat dst(src.size(), src.type());
  const double smoothness = state.range(3) / 10.0;
  retouchExact(src, dst, smoothness, 5.0);
  for (auto _ : state) retouchExact(src, dst, smoothness, 5.0);
  state.counters["threads"] = cv::getNumThreads();
}

// One G and one exact Gaussian on their own, at the default low-pass sigma.
void BM_Blur(benchmark::State &state) {
  cv::ocl::setUseOpenCL(false);
  const cv::UMat src = makeFrame(state.range(0), state.range(1)).getUMat(cv::ACCESS_READ).clone();
  cv::UMat dst(src.size(), src.type()), scratch(src.size(), src.type());
  const bool exact = state.range(2) != 0;
  for (auto _ : state) {
    if (exact)
      exactGauss(src, dst, 30.5);
    else
      GaussBlurU(src, dst, scratch, 30.5);
  }
}

constexpr int kDefaultSmoothness = 305;

}  // namespace

BENCHMARK(BM_RenderCore)
    ->ArgNames({"w", "h", "ocl", "smooth10"})
    ->Args({1920, 1080, 0, kDefaultSmoothness})
    ->Args({3840, 2160, 0, kDefaultSmoothness})
    ->Args({1920, 1080, 1, kDefaultSmoothness})
    ->Args({3840, 2160, 1, kDefaultSmoothness})
    ->Args({1920, 1080, 0, 50})
    ->Args({1920, 1080, 0, 1000})
    ->Args({1920, 1080, 1, 50})
    ->Args({1920, 1080, 1, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_RetouchExactGaussian)
    ->ArgNames({"w", "h", "ocl", "smooth10"})
    ->Args({1920, 1080, 0, kDefaultSmoothness})
    ->Args({3840, 2160, 0, kDefaultSmoothness})
    ->Args({1920, 1080, 0, 50})
    ->Args({1920, 1080, 0, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Blur)
    ->ArgNames({"w", "h", "exact"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
