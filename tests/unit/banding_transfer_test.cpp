// The render's pixel copies spread over row bands write the same bytes as
// the whole-frame loops, and nothing outside the host rows' pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "frame_bands.h"
#include "pixel_transfer.h"

namespace {

// A host buffer with a guard before, after and between rows (row bytes
// beyond the pixels), rows stored bottom first or, with negative row bytes,
// top first.
struct HostBuffer {
  std::vector<unsigned char> bytes;
  HostPixels pixels;

  HostBuffer(int depthBits, int channels, cv::Rect bounds, int padBytes, bool topFirst, unsigned seed) {
    pixels.depthBits = depthBits;
    pixels.channels = channels;
    pixels.x1 = bounds.x;
    pixels.y1 = bounds.y;
    pixels.x2 = bounds.x + bounds.width;
    pixels.y2 = bounds.y + bounds.height;
    const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(pixels.pixelBytes()) * bounds.width + padBytes;
    const std::size_t guard = 64;
    bytes.assign(guard * 2 + rowBytes * bounds.height, 0xA5);
    cv::RNG rng(seed);
    for (std::size_t i = guard; i + guard < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(rng.uniform(0, 256));
    if (depthBits == 32) {
      // Floats in 0..1.5, NaN-free, so that compared bytes mean compared values.
      for (std::size_t i = guard; i + 4 + guard <= bytes.size(); i += 4) {
        const float v = rng.uniform(0.0f, 1.5f);
        std::memcpy(&bytes[i], &v, 4);
      }
    }
    pixels.rowBytes = topFirst ? -rowBytes : rowBytes;
    pixels.data = bytes.data() + guard + (topFirst ? rowBytes * (bounds.height - 1) : 0);
  }
};

cv::Mat readWith(FrameWork work, const HostPixels &source) {
  setFrameWork(work);
  setBandRows(3);
  cv::Mat bgr(source.height(), source.width(), CV_32FC3, cv::Scalar::all(-7));
  readColour(source, bgr, true);
  setFrameWork(FrameWork::Banded);
  setBandRows(0);
  return bgr;
}

std::vector<unsigned char> writeWith(FrameWork work, const HostPixels &source, const cv::Mat &bgr,
                                     const HostBuffer &outputTemplate) {
  HostBuffer output = outputTemplate;
  output.pixels.data = output.bytes.data() + (outputTemplate.pixels.data - outputTemplate.bytes.data());
  setFrameWork(work);
  setBandRows(3);
  writeOutput(source, bgr, output.pixels);
  setFrameWork(FrameWork::Banded);
  setBandRows(0);
  return output.bytes;
}

TEST(BandingTransfer, SameBytesAsWholeFrameLoops) {
  struct Case {
    std::string name;
    int depthBits, channels;
    cv::Rect source, output;
    int pad;
    bool topFirst;
  };
  const std::vector<Case> cases = {
      {"float, same bounds", 32, 4, {0, 0, 37, 29}, {0, 0, 37, 29}, 0, false},
      {"8-bit, padded rows, top first", 8, 4, {0, 0, 41, 17}, {0, 0, 41, 17}, 13, true},
      {"16-bit, output offset and larger", 16, 4, {5, 3, 30, 20}, {0, 0, 40, 31}, 6, false},
      {"float, output overlaps a corner", 32, 4, {10, 10, 25, 25}, {20, -4, 30, 22}, 16, true},
      {"alpha only, 8-bit", 8, 1, {0, 0, 23, 19}, {2, 1, 23, 19}, 3, false},
      {"one row", 32, 4, {0, 0, 50, 1}, {0, 0, 50, 1}, 0, false},
      {"one column", 16, 4, {0, 0, 1, 50}, {0, 0, 1, 50}, 2, true},
  };
  unsigned seed = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HostBuffer source(c.depthBits, c.channels, c.source, c.pad, c.topFirst, seed++);
    const HostBuffer output(c.depthBits, c.channels, c.output, c.pad + 1, !c.topFirst, seed++);
    cv::Mat bgr;
    if (c.channels == 4) {
      bgr = readWith(FrameWork::WholeFrame, source.pixels);
      const cv::Mat banded = readWith(FrameWork::Banded, source.pixels);
      EXPECT_EQ(cv::norm(bgr, banded, cv::NORM_INF), 0.0);
      bgr += cv::Scalar(0.1, -0.05, 0.02);  // a result that differs from the source
    }
    const std::vector<unsigned char> whole = writeWith(FrameWork::WholeFrame, source.pixels, bgr, output);
    const std::vector<unsigned char> banded = writeWith(FrameWork::Banded, source.pixels, bgr, output);
    EXPECT_EQ(whole, banded);
    EXPECT_NE(whole, output.bytes) << "nothing written";
    // The guards before the first and after the last row stay as they were.
    EXPECT_TRUE(std::equal(banded.begin(), banded.begin() + 64, output.bytes.begin()));
    EXPECT_TRUE(std::equal(banded.end() - 64, banded.end(), output.bytes.end() - 64));
  }
}

}  // namespace
