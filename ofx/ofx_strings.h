// String rules shared by the actions: whole, case-sensitive equality, and
// the pixel-depth names.
#ifndef VQ_OFX_STRINGS_H
#define VQ_OFX_STRINGS_H

#include <cstring>

#include "ofx_api.h"

// A null string (a property the host did not supply) equals nothing.
inline bool ofxStringIs(const char *value, const char *expected) {
  return value != nullptr && std::strcmp(value, expected) == 0;
}

// Bits per component for an "OfxBitDepth..." name: 8, 16, 32, or 0 when unknown.
inline int pixelDepthBits(const char *depth) {
  if (ofxStringIs(depth, kOfxBitDepthByte)) return 8;
  if (ofxStringIs(depth, kOfxBitDepthShort)) return 16;
  if (ofxStringIs(depth, kOfxBitDepthFloat)) return 32;
  return 0;
}

#endif
