// Moving pixels between host image buffers and the pipeline's matrices. Host
// rows are addressed with signed row bytes, bottom row first, and nothing
// outside a row's pixels is read or written. Rows are spread over OpenCV's
// workers in bands (frame_bands.h); each row is written by one band.
#ifndef VQ_PIXEL_TRANSFER_H
#define VQ_PIXEL_TRANSFER_H

#include <cstddef>

#include <opencv2/core.hpp>

// One host image as the render sees it: bounds in pixel coordinates, data at
// pixel (x1, y1), row k at data + k * rowBytes.
struct HostPixels {
  int depthBits = 0;  // 8, 16 or 32
  int channels = 0;   // 4 (RGBA) or 1 (alpha)
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::ptrdiff_t rowBytes = 0;
  unsigned char *data = nullptr;

  int width() const { return x2 - x1; }
  int height() const { return y2 - y1; }
  std::size_t pixelBytes() const { return static_cast<std::size_t>(channels) * (depthBits / 8); }
  unsigned char *row(int k) const { return data + static_cast<std::ptrdiff_t>(k) * rowBytes; }
};

// The largest magnitude a float colour value keeps for the retouch: the
// largest finite half float, so that frames from half-float files pass as
// they are.
constexpr float kColourBound = 65504.0f;

// The colour of an RGBA source as blue, green, red floats in 0..1 for
// integer depths (host units for float), row 0 being the bottom row. With
// boundValues, NaN and infinite float values are read as 0 and finite ones
// beyond the bound as the bound with their sign.
void readColour(const HostPixels &source, cv::Mat &bgr, bool boundValues);

// Writes every output pixel: the result's colour and the source's alpha
// where a source pixel has the same coordinates, transparent black elsewhere.
// For alpha-only images `bgr` is unused and the source alpha is copied.
void writeOutput(const HostPixels &source, const cv::Mat &bgr, const HostPixels &output);

#endif
