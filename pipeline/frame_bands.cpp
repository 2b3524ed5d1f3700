#include "frame_bands.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

std::atomic<FrameWork> gFrameWork{FrameWork::Banded};
std::atomic<int> gBandRows{0};

// Up to 16 bands, for the cores of a large machine, each at least 128 rows
// tall so that the rows a wide box reads above and below a band (up to 46
// at the defaults) stay a small part of its work.
constexpr int kMaxBands = 16;
constexpr int kMinBandRows = 128;

}  // namespace

void setFrameWork(FrameWork work) { gFrameWork = work; }
FrameWork frameWork() { return gFrameWork; }
void setBandRows(int rows) { gBandRows = std::max(0, rows); }

int bandRowsFor(int rows) {
  const int fixed = gBandRows;
  if (fixed > 0) return fixed;
  const int bands = std::min(kMaxBands, std::max(1, rows / kMinBandRows));
  return (rows + bands - 1) / bands;
}

void forEachBand(int rows, const std::function<void(const cv::Range &)> &step, int chunkRows) {
  if (rows <= 0) return;
  if (frameWork() == FrameWork::WholeFrame) {
    step(cv::Range(0, rows));
    return;
  }
  const int height = bandRowsFor(rows);
  const int bands = (rows + height - 1) / height;
  const auto runBand = [&](int b) {
    const int first = b * height;
    const int end = std::min(rows, first + height);
    if (chunkRows <= 0) {
      step(cv::Range(first, end));
      return;
    }
    for (int r = first; r < end; r += chunkRows) step(cv::Range(r, std::min(end, r + chunkRows)));
  };
  // A step may write what it reads, so no band may run twice.
  std::vector<std::atomic<bool>> done(bands);
  try {
    // OpenCV may hand one worker several bands at once (or all of them, when
    // called from inside another parallel loop); each is still run on its own.
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range &range) {
          for (int b = range.start; b < range.end; ++b) {
            runBand(b);
            done[b] = true;
          }
        },
        bands);
  } catch (const std::exception &e) {
    // A band is either done or not begun once the loop has given up.
    if (!isThreadStartFailure(e)) throw;
    for (int b = 0; b < bands; ++b)
      if (!done[b]) runBand(b);
  }
}

bool isThreadStartFailure(const std::exception &e) {
  static constexpr char kWords[] = "pthread_create has failed";
  return std::strncmp(e.what(), kWords, sizeof kWords - 1) == 0;
}
