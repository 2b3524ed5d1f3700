// The whole render action through the loaded bundle and the stand-in host,
// against Render_core alone on the same frame, on the CPU and through
// OpenCL, with the peak memory each adds and the render's page faults. Run with
//   --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// and read the table of medians printed at the end.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_frames.h"
#include "bench_table.h"
#include "retouch.h"
#include "standin.h"
#include "velmark_param.h"

namespace {

// ---- memory ----------------------------------------------------------------------

long statusKiB(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  return 0;
}

// Peak resident memory above the level at construction: freed heap pages go
// back to the system first (else they hide reuse), and the kernel's
// high-water mark is reset, so each run measures its own peak.
class PeakMemory {
 public:
  PeakMemory() {
    malloc_trim(0);
    base_ = statusKiB("VmRSS");
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    reset_ = static_cast<bool>(clear.flush());
  }
  double megabytes() const { return reset_ ? (statusKiB("VmHWM") - base_) / 1024.0 : -1.0; }

 private:
  long base_ = 0;
  bool reset_ = false;
};

// ---- frames ------------------------------------------------------------------------



// One session for the whole run, with the call log off as a host has none.
std::unique_ptr<standin::Session> gSession;

standin::Instance &instance() {
  if (!gSession) {
    gSession = std::make_unique<standin::Session>(VQ_MODULE_PATH, kOfxImageEffectContextFilter);
    gSession->host.log().setEnabled(false);
  }
  return *gSession->instance;
}


bool switchOpenCl(benchmark::State &state, bool on) {
  cv::ocl::setUseOpenCL(on);
  if (on && !cv::ocl::useOpenCL()) {
    state.SkipWithError("no OpenCL device");
    return false;
  }
  return true;
}

double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The whole render of a frame (the benchmark's time), and in the same
// iteration Render_core alone on the same frame as the render hands it
// over, so that both see the same machine load on a shared machine. The
// core's destination is made once, outside its timing. Peaks come from one
// untimed call of each after the warm-up (kernel builds, first faults).
// state.range: width, height, OpenCL (0/1)
void BM_Render(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const bool openCl = state.range(2) != 0;
  if (!switchOpenCl(state, openCl)) return;
  standin::Instance &fx = instance();
  prepareImages(instance(), width, height);
  fx.param("openclMode").setValue(openCl ? 1.0 : 0.0);
  VelmarkParam record;
  const cv::UMat source = frameOf(width, height).getUMat(cv::ACCESS_READ).clone();
  cv::UMat destination(source.size(), source.type());
  const auto core = [&] {
    Render_core(source, destination, &record);
    cv::ocl::finish();
  };

  if (fx.render(0.0) != kOfxStatOK) {
    state.SkipWithError("render failed");
    return;
  }
  core();
  double renderPeak = 0, corePeak = 0;
  {
    PeakMemory peak;
    fx.render(0.0);
    renderPeak = peak.megabytes();
  }
  {
    PeakMemory peak;
    core();
    corePeak = peak.megabytes();
  }

  double renderTime = 0, coreTime = 0;
  long renderFaults = 0;
  for (auto _ : state) {
    const long faults = minorFaults();
    const auto t0 = std::chrono::steady_clock::now();
    const OfxStatus status = fx.render(0.0);
    const auto t1 = std::chrono::steady_clock::now();
    renderFaults += minorFaults() - faults;
    core();
    const auto t2 = std::chrono::steady_clock::now();
    if (status != kOfxStatOK) state.SkipWithError("render failed");
    state.SetIterationTime(seconds(t0, t1));
    renderTime += seconds(t0, t1);
    coreTime += seconds(t1, t2);
  }
  state.counters["core_ms"] = 1e3 * coreTime / static_cast<double>(state.iterations());
  state.counters["ratio"] = renderTime / coreTime;
  state.counters["render_MB"] = renderPeak;
  state.counters["core_MB"] = corePeak;
  state.counters["faults"] = static_cast<double>(renderFaults) / static_cast<double>(state.iterations());
  state.counters["threads"] = cv::getNumThreads();
  cv::ocl::setUseOpenCL(false);
}

// ---- the table ---------------------------------------------------------------------

// One line per frame from the medians (or from the single run without
// repetitions).
class RenderTable : public TableReporter {
 protected:
  void add(const Run &run) override {
    char line[200];
    std::snprintf(line, sizeof line, "%-20s %12.1f %12.1f %8.2f %12.0f %12.0f %14.0f", run.run_name.args.c_str(),
                  run.GetAdjustedRealTime(), counter(run, "core_ms"), counter(run, "ratio"), counter(run, "render_MB"),
                  counter(run, "core_MB"), counter(run, "faults"));
    lines_.push_back(line);
  }

  void print() override {
    std::printf("\n%-20s %12s %12s %8s %12s %12s %14s\n", "frame", "render ms", "core ms", "ratio", "render MB",
                "core MB", "render faults");
    for (const std::string &line : lines_) std::printf("%s\n", line.c_str());
    std::printf("nproc %d, OpenCV threads %d; MB: peak resident memory added by one call\n",
                benchmark::CPUInfo::Get().num_cpus, cv::getNumThreads());
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace

int main(int argc, char **argv) {
  for (int ocl : {0, 1})
    for (auto size : {std::pair<int, int>{1920, 1080}, std::pair<int, int>{3840, 2160}})
      benchmark::RegisterBenchmark("BM_Render", BM_Render)
          ->ArgNames({"w", "h", "ocl"})
          ->Args({size.first, size.second, ocl})
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RenderTable reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  gSession.reset();
  benchmark::Shutdown();
  return 0;
}
