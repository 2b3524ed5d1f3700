// Pixel values the bundle tests fill host images with.
#ifndef VQ_TEST_PIXELS_H
#define VQ_TEST_PIXELS_H

#include <cstdint>
#include <string>

#include "ofx_api.h"

// The code value of full intensity for an OFX depth name (1 for float).
inline double codeMax(const std::string &depth) {
  if (depth == kOfxBitDepthByte) return 255.0;
  if (depth == kOfxBitDepthShort) return 65535.0;
  return 1.0;
}

// Grain in 0..1, the same for the same pixel and component.
inline double noise(int x, int y, int c) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(c + 1) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h & 0xffffu) / 65535.0;
}

#endif
