/*
 * Host images live in one byte vector: a guard region, the rows at a fixed stride, then a second
 * guard region. Every byte first gets a position-dependent pattern, then the pixel bytes are
 * overwritten. Pixel access maps image coordinates to a row index k, and rowOffset flips k to a
 * memory row when the layout is top-down. guardReport walks the buffer in memory order and checks
 * only the bytes outside pixel rows. ImageLedger keys each fetched image by its property-set
 * handle, under a mutex, and turns bad releases and leftover images into errors on the host.
 */
#include "image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host.h"

namespace standin {

// Byte gives 1; short and half give 2; every other string, float included, gives 4.
int bytesPerComponent(const std::string &depth) {
  if (depth == kOfxBitDepthByte) return 1;
  if (depth == kOfxBitDepthShort || depth == kOfxBitDepthHalf) return 2;
  return 4;
}

int componentCount(const std::string &components) {
  if (components == kOfxImageComponentAlpha) return 1;
  if (components == kOfxImageComponentRGB) return 3;
  return 4;
}

namespace {
// Position-dependent, so a shifted copy of guard bytes is still caught.
unsigned char guardByte(std::size_t offset) { return static_cast<unsigned char>(0xA5 ^ (offset * 0x3B)); }
}  // namespace

// Example: bounds {10,20,74,68}, float RGBA, padding 12 gives width 64, 16 bytes per pixel, 1024
// pixel bytes per row and stride 1036. The 48 rows span 47*1036+1024 = 49716 bytes, and the buffer
// is 49716+128 = 49844. The last row's padding is not allocated, so the trailing guard follows its
// pixels directly.
HostImage::HostImage(const ImageLayout &layout) : layout_(layout) {
  // Checked before any size arithmetic: a negative width or height would wrap when cast to size_t.
  if (width() < 0 || height() < 0) throw std::invalid_argument("image bounds with x2 < x1 or y2 < y1");
  if (layout_.guardBytes < 0 || layout_.rowPadding < 0 || layout_.rowBytes < 0)
    throw std::invalid_argument("negative guard, padding or row bytes");
  rowPixelBytes_ = static_cast<std::size_t>(width()) * pixelBytes();
  stride_ = layout_.rowBytes != 0 ? layout_.rowBytes : static_cast<int>(rowPixelBytes_) + layout_.rowPadding;
  rowBytes_ = layout_.topDown ? -stride_ : stride_;
  std::size_t span = height() == 0 ? 0 : static_cast<std::size_t>(height() - 1) * stride_ + rowPixelBytes_;
  buffer_.resize(span + 2 * static_cast<std::size_t>(layout_.guardBytes));
  // Order matters: the pattern covers the whole buffer first, and fillBytes then overwrites only
  // the pixel bytes, so the padding keeps the pattern and counts as guard.
  for (std::size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = guardByte(i);
  fillBytes(0xCD);
}

std::size_t HostImage::rowOffset(int k) const {
  // With topDown, image row k=0 (y1) is the last memory row. For a height of 48, k=0 maps to
  // memory row 47 and k=47 to memory row 0.
  int memoryRow = layout_.topDown ? height() - 1 - k : k;
  return static_cast<std::size_t>(layout_.guardBytes) + static_cast<std::size_t>(memoryRow) * stride_;
}

// An image without rows still points inside its buffer, at the first row's place.
void *HostImage::data() { return buffer_.data() + (height() > 0 ? rowOffset(0) : layout_.guardBytes); }

// Coordinates are checked against the bounds and c against the component count; anything outside
// throws std::out_of_range instead of reading a guard byte.
const unsigned char *HostImage::component(int x, int y, int c) const {
  int col = x - layout_.bounds.x1;
  int k = y - layout_.bounds.y1;
  if (col < 0 || col >= width() || k < 0 || k >= height() || c < 0 || c >= components())
    throw std::out_of_range("pixel outside the image");
  return buffer_.data() + rowOffset(k) + static_cast<std::size_t>(col) * pixelBytes() +
         static_cast<std::size_t>(c) * bytesPerComponent(layout_.depth);
}

double HostImage::value(int x, int y, int c) const {
  const unsigned char *p = component(x, y, c);
  switch (bytesPerComponent(layout_.depth)) {
    case 1: return *p;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    default: {
      float v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
  }
}

void HostImage::setValue(int x, int y, int c, double value) {
  auto *p = const_cast<unsigned char *>(component(x, y, c));
  switch (bytesPerComponent(layout_.depth)) {
    // Integer depths round and then clamp: 1.5 stores 2, 300.4 stores 255 and -3 stores 0. For
    // 2-byte depths the limit is 65535.
    case 1: *p = static_cast<unsigned char>(std::clamp(std::lround(value), 0L, 255L)); break;
    case 2: {
      auto v = static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
      std::memcpy(p, &v, sizeof v);
      break;
    }
    default: {
      // Float depth (and any unknown depth) stores the value narrowed to float, with no clamping.
      auto v = static_cast<float>(value);
      std::memcpy(p, &v, sizeof v);
      break;
    }
  }
}

// Visits rows, then columns, then components, and calls valueAt once per component. Each write
// goes through the bounds-checked setValue.
void HostImage::fill(const std::function<double(int x, int y, int c)> &valueAt) {
  for (int y = layout_.bounds.y1; y < layout_.bounds.y2; ++y)
    for (int x = layout_.bounds.x1; x < layout_.bounds.x2; ++x)
      for (int c = 0; c < components(); ++c) setValue(x, y, c, valueAt(x, y, c));
}

void HostImage::fillBytes(unsigned char byte) {
  for (int k = 0; k < height(); ++k) std::memset(buffer_.data() + rowOffset(k), byte, rowPixelBytes_);
}

std::string HostImage::guardReport() const {
  // Walk the buffer in memory order, skipping the pixel bytes of each row.
  std::size_t offset = 0;
  // check advances the shared offset up to end and returns the first mismatching byte as one line.
  // Because offset is shared, each region starts where the previous call stopped.
  auto check = [&](std::size_t end, const char *place) -> std::string {
    for (; offset < end; ++offset) {
      if (buffer_[offset] == guardByte(offset)) continue;
      char line[160];
      std::snprintf(line, sizeof line, "guard byte at offset %zu (%s) holds 0x%02x, expected 0x%02x", offset, place,
                    buffer_[offset], guardByte(offset));
      return line;
    }
    return {};
  };
  std::size_t first = layout_.guardBytes;
  for (int m = 0; m < height(); ++m) {
    std::size_t rowStart = first + static_cast<std::size_t>(m) * stride_;
    std::string fault = check(rowStart, m == 0 ? "before the first row" : "padding between rows");
    if (!fault.empty()) return fault;
    // max keeps offset from moving backward when a rowBytes override makes rows overlap, so pixel
    // bytes are never checked as guard.
    offset = std::max(offset, rowStart + rowPixelBytes_);
  }
  // The region after the last row's pixels, up to the buffer's end, is checked last.
  return check(buffer_.size(), "after the last row");
}

// The copy includes the guards, so unchangedSinceSnapshot also notices guard writes.
void HostImage::snapshot() { snapshot_ = buffer_; }

bool HostImage::unchangedSinceSnapshot() const { return snapshot_ == buffer_; }

// ---- ImageLedger -----------------------------------------------------------------

OfxPropertySetHandle ImageLedger::add(const void *owner, std::string clip, std::unique_ptr<PropertySet> image) {
  // The handle is read before the unique_ptr is moved into the map. A handle already present is
  // overwritten, dropping its old entry.
  OfxPropertySetHandle handle = image->handle();
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[handle] = Entry{owner, std::move(clip), false, std::move(image)};
  return handle;
}

OfxStatus ImageLedger::release(OfxPropertySetHandle image) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(image);
  if (it == entries_.end()) {
    // Unknown handles, such as one whose action already ended through endAction, are reported and
    // answered with bad handle.
    host_.addError("clipReleaseImage of an unknown image handle " + formatValue(static_cast<const void *>(image)));
    return kOfxStatErrBadHandle;
  }
  // A second release keeps the entry but reports an error and answers bad handle.
  if (it->second.released) {
    host_.addError("clipReleaseImage of an image of clip " + it->second.clip + " already released");
    return kOfxStatErrBadHandle;
  }
  it->second.released = true;
  return kOfxStatOK;
}

void ImageLedger::endAction(const void *owner, const std::string &action) {
  std::lock_guard<std::mutex> lock(mutex_);
  // erase returns the next iterator, which keeps the loop valid while entries are removed.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.owner != owner) {
      ++it;
      continue;
    }
    // Only unreleased images are reported, but every entry of the owner is forgotten.
    if (!it->second.released)
      host_.addError("image of clip " + it->second.clip + " not released by the end of " + action);
    it = entries_.erase(it);
  }
}

int ImageLedger::held(const void *owner) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const auto &entry : entries_)
    if (entry.second.owner == owner && !entry.second.released) ++count;
  return count;
}

}  // namespace standin
