// Host-owned image buffers laid out as hosts lay them out, and the ledger of
// images a plug-in has fetched and released.
//
//   standin::ImageLayout layout;
//   layout.bounds = {10, 20, 74, 68};          // x1, y1, x2, y2 (pixels)
//   layout.depth = kOfxBitDepthFloat;          // or Byte, Short, any string
//   layout.rowPadding = 12;                    // bytes after each row
//   layout.topDown = true;                     // negative row bytes
//   standin::HostImage image(layout);
//   image.fill([](int x, int y, int c) { return (x + y + c) / 100.0; });
//   image.snapshot();
//   ... render ...
//   EXPECT_EQ(image.guardReport(), "");        // no byte outside the rows written
//   EXPECT_TRUE(image.unchangedSinceSnapshot());
//   double red = image.value(10, 20, 0);       // pixel (x, y) in image coordinates
//
// Memory: guard bytes, then the rows, then guard bytes. Rows are bottom row
// first (data() is pixel (x1, y1), row k at data() + k * rowBytes()); with
// topDown the rows are stored top row first, data() points at the last
// memory row and rowBytes() is negative. Bytes between rows (padding) are
// guard bytes too. Byte, short and float values are stored as they come
// (fill takes 0..255, 0..65535, or float values); an unknown depth is 4 bytes
// per component and stored as float.
#ifndef VQ_STANDIN_IMAGE_H
#define VQ_STANDIN_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx_api.h"
#include "property_set.h"

namespace standin {

class Host;

struct ImageLayout {
  OfxRectI bounds{0, 0, 8, 8};
  std::string depth = kOfxBitDepthFloat;
  std::string components = kOfxImageComponentRGBA;
  int rowPadding = 0;   // bytes after each row's pixels
  bool topDown = false;  // memory holds the top row first: negative row bytes
  int rowBytes = 0;      // non-zero: |row bytes| as given, overriding width and padding
  int guardBytes = 64;   // before the first and after the last memory row
};

int bytesPerComponent(const std::string &depth);    // 1, 2 (short, half), 4 (float and unknown)
int componentCount(const std::string &components);  // 4 (RGBA, unknown), 3 (RGB), 1 (Alpha)

class HostImage {
 public:
  explicit HostImage(const ImageLayout &layout);

  const ImageLayout &layout() const { return layout_; }
  int width() const { return layout_.bounds.x2 - layout_.bounds.x1; }
  int height() const { return layout_.bounds.y2 - layout_.bounds.y1; }
  int components() const { return componentCount(layout_.components); }
  int pixelBytes() const { return components() * bytesPerComponent(layout_.depth); }
  int rowBytes() const { return rowBytes_; }  // as handed to the plug-in (negative when topDown)
  void *data();                              // pixel (x1, y1)

  // Pixel (x, y) in image coordinates, component c, as a double.
  double value(int x, int y, int c) const;
  void setValue(int x, int y, int c, double value);
  void fill(const std::function<double(int x, int y, int c)> &valueAt);
  // Every pixel byte set to byte (guards untouched).
  void fillBytes(unsigned char byte);

  // "" when every guard byte still holds its pattern, else a line naming
  // the first one that does not (offset, place, expected, found).
  std::string guardReport() const;
  // The whole buffer, guards included, compared with the last snapshot().
  void snapshot();
  bool unchangedSinceSnapshot() const;

  const std::vector<unsigned char> &buffer() const { return buffer_; }

 private:
  std::size_t rowOffset(int k) const;  // buffer offset of row k (y = y1 + k)
  const unsigned char *component(int x, int y, int c) const;

  ImageLayout layout_;
  int stride_ = 0;
  int rowBytes_ = 0;
  std::size_t rowPixelBytes_ = 0;
  std::vector<unsigned char> buffer_;
  std::vector<unsigned char> snapshot_;
};

// The images handed out and not yet forgotten, by handle. Releases of
// unknown or already released handles, and images still held when their
// action ends, become errors on the host.
class ImageLedger {
 public:
  explicit ImageLedger(Host &host) : host_(host) {}
  OfxPropertySetHandle add(const void *owner, std::string clip, std::unique_ptr<PropertySet> image);
  OfxStatus release(OfxPropertySetHandle image);
  // Reports images of owner still held, then forgets all of owner's images.
  void endAction(const void *owner, const std::string &action);
  int held(const void *owner) const;

 private:
  struct Entry {
    const void *owner;
    std::string clip;
    bool released;
    std::unique_ptr<PropertySet> image;
  };
  Host &host_;
  mutable std::mutex mutex_;
  std::map<const void *, Entry> entries_;
};

}  // namespace standin

#endif
