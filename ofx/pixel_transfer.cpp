#include "pixel_transfer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame_bands.h"

namespace {

template <typename T>
struct Depth;
template <>
struct Depth<std::uint8_t> {
  static constexpr float max = 255.0f;
};
template <>
struct Depth<std::uint16_t> {
  static constexpr float max = 65535.0f;
};
template <>
struct Depth<float> {
  static constexpr float max = 1.0f;
};

// memcpy keeps component reads legal whatever the row alignment.
template <typename T>
T load(const unsigned char *p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <typename T>
void store(unsigned char *p, T value) {
  std::memcpy(p, &value, sizeof(T));
}

template <typename T, bool kBound>
float toUnit(T code) {
  return static_cast<float>(code) / Depth<T>::max;
}
template <>
float toUnit<float, false>(float value) {
  return value;
}
// The blurs' running sums add each value and later take it away again. A
// NaN or an infinity is never taken away; a finite value far brighter than
// its neighbours takes their low digits with it, for the rest of the frame,
// and near the float range the sums overflow. Up to the bound, measured on
// photos, the pixels beyond the blurs' reach keep their bits.
template <>
float toUnit<float, true>(float value) {
  if (std::fabs(value) <= kColourBound) return value;
  return std::isfinite(value) ? std::copysign(kColourBound, value) : 0.0f;
}

// Nearest code value, saturated; floats pass unchanged. The product is taken
// in double: in float it is off by up to 1/250 of a 16-bit code, which
// rounds some values to the wrong neighbour.
template <typename T>
T fromUnit(float value) {
  return cv::saturate_cast<T>(static_cast<double>(value) * Depth<T>::max);
}
template <>
float fromUnit<float>(float value) {
  return value;
}

template <typename T, bool kBound>
void readColourAs(const HostPixels &source, cv::Mat &bgr) {
  const int width = source.width();
  forEachBand(source.height(), [&](const cv::Range &rows) {
    for (int k = rows.start; k < rows.end; ++k) {
      const unsigned char *in = source.row(k);
      cv::Vec3f *out = bgr.ptr<cv::Vec3f>(k);
      for (int x = 0; x < width; ++x, in += 4 * sizeof(T)) {
        out[x][0] = toUnit<T, kBound>(load<T>(in + 2 * sizeof(T)));
        out[x][1] = toUnit<T, kBound>(load<T>(in + sizeof(T)));
        out[x][2] = toUnit<T, kBound>(load<T>(in));
      }
    }
  });
}

template <typename T>
void writeRgbaRow(const unsigned char *sourceRow, const cv::Vec3f *colour, unsigned char *out, int count) {
  for (int x = 0; x < count; ++x, out += 4 * sizeof(T), sourceRow += 4 * sizeof(T)) {
    store<T>(out, fromUnit<T>(colour[x][2]));
    store<T>(out + sizeof(T), fromUnit<T>(colour[x][1]));
    store<T>(out + 2 * sizeof(T), fromUnit<T>(colour[x][0]));
    std::memcpy(out + 3 * sizeof(T), sourceRow + 3 * sizeof(T), sizeof(T));
  }
}

template <typename T>
void writeOutputAs(const HostPixels &source, const cv::Mat &bgr, const HostPixels &output) {
  const std::size_t pixelBytes = output.pixelBytes();
  // The columns both images cover, in output and source pixel offsets.
  const int xBegin = std::max(output.x1, source.x1);
  const int xEnd = std::min(output.x2, source.x2);
  // Differences in 64 bits: images far apart in int's range must not wrap.
  const int shared = static_cast<int>(std::max<long long>(0, static_cast<long long>(xEnd) - xBegin));

  const auto writeRow = [&](int k) {
    unsigned char *out = output.row(k);
    const long long sourceOffset = static_cast<long long>(output.y1) + k - source.y1;
    if (shared == 0 || sourceOffset < 0 || sourceOffset >= source.height()) {
      std::memset(out, 0, pixelBytes * output.width());
      return;
    }
    const int sourceRow = static_cast<int>(sourceOffset);
    const std::size_t lead = static_cast<std::size_t>(xBegin - output.x1);
    const std::size_t trail = static_cast<std::size_t>(output.x2 - xEnd);
    std::memset(out, 0, lead * pixelBytes);
    unsigned char *covered = out + lead * pixelBytes;
    const unsigned char *in = source.row(sourceRow) + static_cast<std::size_t>(xBegin - source.x1) * pixelBytes;
    if (output.channels == 1) {
      std::memcpy(covered, in, shared * pixelBytes);
    } else {
      writeRgbaRow<T>(in, bgr.ptr<cv::Vec3f>(sourceRow) + (xBegin - source.x1), covered, shared);
    }
    std::memset(covered + shared * pixelBytes, 0, trail * pixelBytes);
  };
  // Each output row is written by one band only.
  forEachBand(output.height(), [&](const cv::Range &rows) {
    for (int k = rows.start; k < rows.end; ++k) writeRow(k);
  });
}

}  // namespace

void readColour(const HostPixels &source, cv::Mat &bgr, bool boundValues) {
  switch (source.depthBits) {
    case 8: readColourAs<std::uint8_t, false>(source, bgr); break;
    case 16: readColourAs<std::uint16_t, false>(source, bgr); break;
    default:
      if (boundValues)
        readColourAs<float, true>(source, bgr);
      else
        readColourAs<float, false>(source, bgr);
      break;
  }
}

void writeOutput(const HostPixels &source, const cv::Mat &bgr, const HostPixels &output) {
  switch (output.depthBits) {
    case 8: writeOutputAs<std::uint8_t>(source, bgr, output); break;
    case 16: writeOutputAs<std::uint16_t>(source, bgr, output); break;
    default: writeOutputAs<float>(source, bgr, output); break;
  }
}
