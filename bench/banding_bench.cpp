// Whole-frame against banded work, side by side in one run: Render_core and
// the whole render action (the linked-in plug-in through the stand-in host),
// at 1080p and 4K on 1, 2 and all cores, next to the frame's memory-traffic
// floor measured in the same run (a banded copy of a frame-sized buffer on
// all cores). The frame-sized matrices take, in turn: fresh huge pages (what
// renders use), fresh small pages (the same mappings without the advice),
// OpenCV's default allocator (as before), and a recycling allocator, present
// only here, that shows what reusing work matrices from frame to frame would
// gain and hold. Run with
//   --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// and read the tables printed at the end.

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_frames.h"
#include "bench_table.h"
#include "actions.h"
#include "frame_bands.h"
#include "frame_memory.h"
#include "pixel_transfer.h"
#include "retouch.h"
#include "standin.h"
#include "velmark_param.h"

namespace {

// ---- what one frame moves ------------------------------------------------------------
// In one-channel float planes of the frame (read + written) at the defaults
// ("Auto", mask blended in): twelve three-channel box passes 72, three
// one-channel box passes 6, two weightings 12, sum and difference 18,
// absolute difference 9, split 6, two maxima 6, threshold 2, the two merges
// and the inverse 10, two products 18, the last sum 9.
constexpr double kCorePlanes = 168;
// The render adds its copies: host RGBA in, colour out (7); colour and host
// RGBA (for alpha) in, host RGBA out (11).
constexpr double kRenderPlanes = kCorePlanes + 18;
// A copy of a three-channel frame reads 3 planes and writes 3.
constexpr double kCopyPlanes = 6;

// ---- frames and the host ---------------------------------------------------------------



std::unique_ptr<standin::Session> gSession;

standin::Instance &instance() {
  if (!gSession) {
    gSession = std::make_unique<standin::Session>(&basicPlugin, kOfxImageEffectContextFilter);
    gSession->host.log().setEnabled(false);
  }
  return *gSession->instance;
}


// ---- allocation ------------------------------------------------------------------------

// Hands freed matrix memory back to the next matrix of the same byte size,
// as a cache of work matrices would: no mapping, no page faults, no zeroing
// by the kernel. Counts what it holds.
class RecyclingAllocator : public cv::MatAllocator {
 public:
  static constexpr size_t kAutoStep = 0x7fffffff;  // OpenCV's "no step given" for user data

  cv::UMatData *allocate(int dims, const int *sizes, int type, void *data0, size_t *step, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step != nullptr) {
        if (data0 != nullptr && step[i] != kAutoStep) {
          CV_Assert(total <= step[i]);
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= sizes[i];
    }
    auto *u = new cv::UMatData(this);
    u->size = total;
    if (data0 != nullptr) {
      u->data = u->origdata = static_cast<uchar *>(data0);
      u->flags |= cv::UMatData::USER_ALLOCATED;
    } else {
      u->data = u->origdata = take(total);
    }
    return u;
  }
  bool allocate(cv::UMatData *u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
  void deallocate(cv::UMatData *u) const override {
    if (u == nullptr) return;
    CV_Assert(u->urefcount == 0 && u->refcount == 0);
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) give(u->origdata, u->size);
    delete u;
  }

  // Bytes held: in use plus waiting for reuse.
  double heldMB() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_ / (1024.0 * 1024.0);
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &block : free_) {
      cv::fastFree(block.second);
      held_ -= block.first;
    }
    free_.clear();
  }

 private:
  uchar *take(size_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = free_.find(size);
    if (found != free_.end()) {
      uchar *p = found->second;
      free_.erase(found);
      return p;
    }
    held_ += size;
    return static_cast<uchar *>(cv::fastMalloc(size));
  }
  void give(uchar *p, size_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.emplace(size, p);
  }

  mutable std::mutex mutex_;
  mutable std::multimap<size_t, uchar *> free_;
  mutable size_t held_ = 0;
};

RecyclingAllocator &recycler() {
  static auto *allocator = new RecyclingAllocator;  // outlives every matrix it made
  return *allocator;
}

// ---- the benchmarks --------------------------------------------------------------------

// Where the frame-sized matrices come from (state.range(4); -1 where the
// benchmark allocates nothing per frame).
enum Memory { kHugePages, kSmallPages, kOpenCvAllocator, kRecycled };
const char *const kMemoryNames[] = {"huge pages", "small pages", "OpenCV's allocator", "recycled"};

// state.range: width, height, threads, banded (0/1), memory
struct Setup {
  explicit Setup(benchmark::State &state)
      : width(static_cast<int>(state.range(0))),
        height(static_cast<int>(state.range(1))),
        threads(static_cast<int>(state.range(2))),
        banded(state.range(3) != 0),
        recycled(state.range(4) == kRecycled) {
    cv::ocl::setUseOpenCL(false);
    cv::setNumThreads(threads);
    setFrameWork(banded ? FrameWork::Banded : FrameWork::WholeFrame);
    const int memory = static_cast<int>(state.range(4));
    setFrameMemory(memory == kSmallPages ? FrameMemory::SmallPages
                   : memory == kOpenCvAllocator || recycled ? FrameMemory::OpenCvDefault
                                                            : FrameMemory::HugePages);
    if (recycled) cv::Mat::setDefaultAllocator(&recycler());
  }
  ~Setup() {
    setFrameWork(FrameWork::Banded);
    setFrameMemory(FrameMemory::HugePages);
    cv::setNumThreads(-1);
    if (recycled) {
      cv::Mat::setDefaultAllocator(previous);
      recycler().release();
    }
  }
  int width, height, threads;
  bool banded, recycled;
  cv::MatAllocator *const previous = cv::Mat::getDefaultAllocator();
};

void countFaults(benchmark::State &state, long before) {
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(minorFaults() - before), benchmark::Counter::kAvgIterations);
}

// A banded copy of a three-channel float frame: this machine's copy bandwidth.
void BM_Copy(benchmark::State &state) {
  Setup setup(state);
  const cv::Mat &from = frameOf(setup.width, setup.height);
  cv::Mat to(from.size(), from.type(), cv::Scalar::all(0));
  const size_t rowBytes = from.cols * from.elemSize();
  for (auto _ : state)
    forEachBand(from.rows, [&](const cv::Range &rows) {
      std::memcpy(to.ptr(rows.start), from.ptr(rows.start), rowBytes * rows.size());
    });
  benchmark::DoNotOptimize(to.data);
}

// A fresh frame-sized matrix each time, first written in bands: what the
// page faults of new memory cost here (time / faults per frame).
void BM_FreshMemory(benchmark::State &state) {
  Setup setup(state);
  const long faults = minorFaults();
  for (auto _ : state) {
    cv::Mat fresh = newFrameMatrix<cv::Mat>(setup.height, setup.width, CV_32FC3);
    forEachBand(fresh.rows, [&](const cv::Range &rows) {
      std::memset(fresh.ptr(rows.start), 0, fresh.step[0] * rows.size());
    });
    benchmark::DoNotOptimize(fresh.data);
  }
  countFaults(state, faults);
}

// The render's two copies alone, host RGBA in and out around a colour
// matrix, on host-like buffers: the adapter's share without the core.
void BM_Copies(benchmark::State &state) {
  Setup setup(state);
  const int width = setup.width, height = setup.height;
  cv::Mat rgba, output(height, width, CV_32FC4);
  cv::cvtColor(frameOf(width, height), rgba, cv::COLOR_BGR2RGBA);
  const auto host = [&](cv::Mat &m) {
    HostPixels p;
    p.depthBits = 32;
    p.channels = 4;
    p.x2 = width;
    p.y2 = height;
    p.rowBytes = static_cast<std::ptrdiff_t>(m.step[0]);
    p.data = m.data;
    return p;
  };
  const HostPixels source = host(rgba), out = host(output);
  cv::Mat colour(height, width, CV_32FC3);
  readColour(source, colour, true);  // first touch out of the timing
  writeOutput(source, colour, out);
  for (auto _ : state) {
    readColour(source, colour, true);
    writeOutput(source, colour, out);
  }
  benchmark::DoNotOptimize(output.data);
}

void BM_Core(benchmark::State &state) {
  Setup setup(state);
  VelmarkParam record;
  const cv::UMat source = frameOf(setup.width, setup.height).getUMat(cv::ACCESS_READ).clone();
  cv::UMat destination(source.size(), source.type());
  const double heldBefore = recycler().heldMB();
  Render_core(source, destination, &record);  // first touch and the recycler's first fill
  const long faults = minorFaults();
  for (auto _ : state) Render_core(source, destination, &record);
  countFaults(state, faults);
  if (setup.recycled) state.counters["held_MB"] = recycler().heldMB() - heldBefore;
}

void BM_Render(benchmark::State &state) {
  Setup setup(state);
  standin::Instance &fx = instance();
  prepareImages(instance(), setup.width, setup.height);
  const double heldBefore = recycler().heldMB();
  if (fx.render(0.0) != kOfxStatOK) {
    state.SkipWithError("render failed");
    return;
  }
  const long faults = minorFaults();
  for (auto _ : state)
    if (fx.render(0.0) != kOfxStatOK) state.SkipWithError("render failed");
  countFaults(state, faults);
  if (setup.recycled) state.counters["held_MB"] = recycler().heldMB() - heldBefore;
}

// ---- the tables ------------------------------------------------------------------------

struct Key {
  int width, height, threads;
  bool operator<(const Key &o) const {
    return std::tie(width, height, threads) < std::tie(o.width, o.height, o.threads);
  }
};

// The name of a row in the tables: kind, division, memory.
std::string rowName(const std::string &function, bool banded, int memory) {
  return function + (banded ? " banded" : " whole-frame") + (memory < 0 ? "" : std::string(", ") + kMemoryNames[memory]);
}

// Every row per frame and thread count against the floor, then the banded
// render by where its frame-sized matrices come from.
class BandingTables : public TableReporter {
 protected:
  void add(const Run &run) override {
    // run_name.args: w:W/h:H/threads:T/banded:B/memory:M
    int w = 0, h = 0, t = 0, b = 0, m = 0;
    std::sscanf(run.run_name.args.c_str(), "w:%d/h:%d/threads:%d/banded:%d/memory:%d", &w, &h, &t, &b, &m);
    Figures &f = figures_[{w, h, t}][rowName(run.run_name.function_name.substr(3), b != 0, m)];
    f.ms = run.GetAdjustedRealTime();
    f.faults = counter(run, "faults");
    f.heldMB = counter(run, "held_MB");
  }

  void print() override {
    const int all = cv::getNumThreads();
    std::printf("\nnproc %d, OpenCV threads (all) %d; medians in ms; floor = bytes moved / copy bandwidth on all "
                "cores\n",
                benchmark::CPUInfo::Get().num_cpus, all);
    std::printf("%-10s %7s %-36s %10s %9s %10s %12s %9s\n", "frame", "threads", "what", "ms", "x floor",
                "faults/fr", "vs 1 thread", "held MB");
    for (auto &entry : figures_) {
      const Key &key = entry.first;
      const Figures *copyAll = find({key.width, key.height, all}, rowName("Copy", true, -1));
      const double copyMs = copyAll ? copyAll->ms : 0;
      for (auto &row : entry.second) {
        const Figures &f = row.second;
        const bool render = row.first.rfind("Render", 0) == 0;
        const bool copies = row.first.rfind("Copies", 0) == 0;
        const bool copy = !copies && (row.first.rfind("Copy", 0) == 0 || row.first.rfind("FreshMemory", 0) == 0);
        const double planes = copies ? kRenderPlanes - kCorePlanes : render ? kRenderPlanes : kCorePlanes;
        const double floor = copy ? copyMs : copyMs * planes / kCopyPlanes;
        const Figures *single = find({key.width, key.height, 1}, row.first);
        std::printf("%4dx%-5d %7d %-36s %10.1f %9.2f %10.0f %12.2f %9.0f\n", key.width, key.height, key.threads,
                    row.first.c_str(), f.ms, floor > 0 ? f.ms / floor : 0.0, f.faults,
                    single && f.ms > 0 ? single->ms / f.ms : 0.0, f.heldMB);
      }
    }
    std::printf("\nfloor: core %.0f, render %.0f one-channel planes read or written per frame\n", kCorePlanes,
                kRenderPlanes);
    std::printf("render banded, by where its frame-sized matrices come from: OpenCV's allocator (before), fresh "
                "small pages, fresh huge pages (now), recycled\n");
    std::printf("%-10s %7s %9s %9s %9s %9s %10s %10s %12s   %s\n", "frame", "threads", "before", "small", "huge",
                "recycled", "huge/rec", "small/rec", "before/huge", "faults/frame before/small/huge/recycled");
    for (auto &entry : figures_) {
      const Key &key = entry.first;
      const Figures *r[4];
      for (int m = 0; m < 4; ++m) r[m] = find(key, rowName("Render", true, m));
      if (!r[0] || !r[1] || !r[2] || !r[3]) continue;
      const Figures &huge = *r[kHugePages], &small = *r[kSmallPages], &before = *r[kOpenCvAllocator],
                    &recycled = *r[kRecycled];
      std::printf("%4dx%-5d %7d %9.1f %9.1f %9.1f %9.1f %10.2f %10.2f %12.2f   %.0f/%.0f/%.0f/%.0f\n", key.width,
                  key.height, key.threads, before.ms, small.ms, huge.ms, recycled.ms, huge.ms / recycled.ms,
                  small.ms / recycled.ms, before.ms / huge.ms, before.faults, small.faults, huge.faults,
                  recycled.faults);
    }
  }

 private:
  struct Figures {
    double ms = 0, faults = 0, heldMB = 0;
  };
  const Figures *find(const Key &key, const std::string &row) const {
    auto k = figures_.find(key);
    if (k == figures_.end()) return nullptr;
    auto r = k->second.find(row);
    return r == k->second.end() ? nullptr : &r->second;
  }
  std::map<Key, std::map<std::string, Figures>> figures_;
};

// How far the banded frame is from the whole-frame one at the defaults.
void printAgreement(int width, int height) {
  const cv::UMat source = frameOf(width, height).getUMat(cv::ACCESS_READ).clone();
  cv::Mat out[2];
  for (int banded : {0, 1}) {
    setFrameWork(banded ? FrameWork::Banded : FrameWork::WholeFrame);
    VelmarkParam record;
    cv::UMat destination(source.size(), source.type());
    Render_core(source, destination, &record);
    out[banded] = destination.getMat(cv::ACCESS_READ).clone();
  }
  setFrameWork(FrameWork::Banded);
  cv::Mat differs = out[0].reshape(1) != out[1].reshape(1);
  std::printf("%dx%d at the defaults: banded and whole-frame differ in %d of %d values, by at most %.3g\n", width,
              height, cv::countNonZero(differs), static_cast<int>(out[0].total() * 3),
              cv::norm(out[0], out[1], cv::NORM_INF));
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  cv::ocl::setUseOpenCL(false);
  const int all = cv::getNumThreads();
  for (auto size : {std::pair<int, int>{1920, 1080}, std::pair<int, int>{3840, 2160}}) {
    printAgreement(size.first, size.second);
    for (int threads : {1, 2, all}) {
      struct Entry {
        const char *name;
        void (*function)(benchmark::State &);
        int banded, memory;
      };
      for (const Entry &e :
           {Entry{"BM_Copy", BM_Copy, 1, -1}, Entry{"BM_FreshMemory", BM_FreshMemory, 1, kSmallPages},
            Entry{"BM_FreshMemory", BM_FreshMemory, 1, kHugePages}, Entry{"BM_Copies", BM_Copies, 0, -1},
            Entry{"BM_Copies", BM_Copies, 1, -1}, Entry{"BM_Core", BM_Core, 0, kRecycled},
            Entry{"BM_Render", BM_Render, 0, kRecycled}, Entry{"BM_Core", BM_Core, 0, kHugePages},
            Entry{"BM_Render", BM_Render, 0, kHugePages}, Entry{"BM_Core", BM_Core, 1, kOpenCvAllocator},
            Entry{"BM_Render", BM_Render, 1, kOpenCvAllocator}, Entry{"BM_Core", BM_Core, 1, kSmallPages},
            Entry{"BM_Render", BM_Render, 1, kSmallPages}, Entry{"BM_Core", BM_Core, 1, kHugePages},
            Entry{"BM_Render", BM_Render, 1, kHugePages}, Entry{"BM_Core", BM_Core, 1, kRecycled},
            Entry{"BM_Render", BM_Render, 1, kRecycled}})
        benchmark::RegisterBenchmark(e.name, e.function)
            ->ArgNames({"w", "h", "threads", "banded", "memory"})
            ->Args({size.first, size.second, threads, e.banded, e.memory})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
  }
  BandingTables reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  gSession.reset();
  benchmark::Shutdown();
  return 0;
}
