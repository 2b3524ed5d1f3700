// The stand-in host's images: layout as hosts lay buffers out, guard bytes,
// and the bookkeeping of fetched and released images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "standin.h"

namespace {

struct LayoutCase {
  const char *depth;
  int padding;
  bool topDown;
};

class ImageLayouts : public ::testing::TestWithParam<LayoutCase> {};

// The image is 7 pixels wide and 4 rows tall, with x from -3 and y from 5. The expected stride is
// 7 pixels × 4 components × the component width, plus padding. For float with 12 bytes of padding
// that is 7*4*4+12 = 124. A top-down image reports the same stride as a negative rowBytes.
TEST_P(ImageLayouts, DataIsBottomLeftPixelAndRowsFollowRowBytes) {
  standin::ImageLayout layout;
  layout.bounds = {-3, 5, 4, 9};  // 7 x 4, not at the origin
  layout.depth = GetParam().depth;
  layout.rowPadding = GetParam().padding;
  layout.topDown = GetParam().topDown;
  standin::HostImage image(layout);
  int componentBytes = standin::bytesPerComponent(layout.depth);
  int stride = 7 * 4 * componentBytes + GetParam().padding;
  EXPECT_EQ(image.rowBytes(), GetParam().topDown ? -stride : stride);

  // data() is expected to point at the bottom row. Bottom-up, that row is stored first, right
  // after the leading guard bytes. Top-down, it is the fourth and last stored row, so it sits 3
  // strides further on.
  auto *base = static_cast<unsigned char *>(image.data());
  const unsigned char *first = image.buffer().data() + layout.guardBytes;
  EXPECT_EQ(base, GetParam().topDown ? first + 3 * stride : first);

  // Each pixel and component gets its own small value. The largest is 6*7+3*3+3 = 54, so every
  // depth, bytes included, holds it exactly. For example, x=3, y=8, c=2 stores 53.
  image.fill([](int x, int y, int c) { return (x + 3) * 7 + (y - 5) * 3 + c; });
  // Pixel (x, y), component c, lives at data + (y - y1) * rowBytes + (x - x1) * pixel + c.
  for (int y : {5, 6, 8})
    for (int x : {-3, 0, 3}) {
      // The address is built by hand from rowBytes, so a negative top-down stride walks backwards
      // from the bottom row. Component 2 is two component widths into the pixel. For float,
      // bottom-up, padding 12, (0, 6) is base + 124 + 3*16 + 8.
      const unsigned char *at =
          base + static_cast<long>(y - 5) * image.rowBytes() + (x + 3) * 4 * componentBytes + 2 * componentBytes;
      double stored = 0;
      // Each component is read at its own width. memcpy reads the wider values without assuming
      // the address is aligned for them.
      if (componentBytes == 1) stored = *at;
      if (componentBytes == 2) {
        uint16_t v;
        std::memcpy(&v, at, 2);
        stored = v;
      }
      if (componentBytes == 4) {
        float v;
        std::memcpy(&v, at, 4);
        stored = v;
      }
      // The streamed x and y name the failing pixel, since the same check runs nine times per
      // layout.
      EXPECT_EQ(stored, (x + 3) * 7 + (y - 5) * 3 + 2) << x << "," << y;
      EXPECT_EQ(image.value(x, y, 2), stored);
    }
  // An empty report means neither fill() nor the reads touched a byte outside the rows.
  EXPECT_EQ(image.guardReport(), "");
}

// The cases cover float with and without padding and in both row orders, bytes with an odd padding
// of 3 stored top-down, shorts top-down, and a depth name not among the host's own.
INSTANTIATE_TEST_SUITE_P(Host, ImageLayouts,
                         ::testing::Values(LayoutCase{kOfxBitDepthFloat, 0, false}, LayoutCase{kOfxBitDepthFloat, 12, false},
                                           LayoutCase{kOfxBitDepthFloat, 12, true}, LayoutCase{kOfxBitDepthByte, 3, true},
                                           LayoutCase{kOfxBitDepthShort, 0, true}, LayoutCase{"OfxBitDepthOdd", 4, false}));

// The default depth here is 4-byte components: row 0 ends 4 pixels × 16 bytes = 64 bytes after
// data, and 8 bytes of padding make a stride of 72. The last case lands on the first byte past row
// 2, 2*72+64 = 208.
TEST(HostImageGuards, ReportTheFirstByteWrittenOutsideTheRows) {
  standin::ImageLayout layout;
  layout.bounds = {0, 0, 4, 3};
  layout.rowPadding = 8;
  struct Case {
    long offsetFromData;  // from data(), in bytes
    const char *place;
  };
  // Row 0 ends at data + 64; the padding runs to data + 72.
  for (Case c : {Case{64, "padding between rows"}, Case{71, "padding between rows"}, Case{-1, "before the first row"},
                 Case{2 * 72 + 64, "after the last row"}}) {
    // A fresh image is used per case, so each report names only the one flipped byte.
    standin::HostImage image(layout);
    image.snapshot();
    // XOR with 0xFF changes the byte whatever it held, so the damage is seen even where a guard's
    // content matched a plain write.
    static_cast<unsigned char *>(image.data())[c.offsetFromData] ^= 0xFF;
    EXPECT_NE(image.guardReport().find(c.place), std::string::npos) << image.guardReport();
    EXPECT_FALSE(image.unchangedSinceSnapshot());
  }
  standin::HostImage image(layout);
  image.snapshot();
  // Component 3 of pixel (3, 2) takes bytes 204 to 207, ending just where the trailing guard
  // starts at 208.
  image.setValue(3, 2, 3, 0.5);  // the last pixel byte of all is not a guard
  EXPECT_EQ(image.guardReport(), "");
  EXPECT_FALSE(image.unchangedSinceSnapshot());
}

class HostClipImages : public ::testing::Test {
 protected:
  // The fixture gives one Source clip a 2×2 RGBA short image. The log is cleared so each test sees
  // only the calls it makes itself.
  HostClipImages() {
    standin::Clip *clip = nullptr;
    effect.defineClip("Source", &clip);
    source = clip;
    standin::ImageLayout layout;
    layout.bounds = {0, 0, 2, 2};
    layout.depth = kOfxBitDepthShort;
    source->setImage(layout);
    host.log().clear();
  }

  OfxStatus fetch(OfxPropertySetHandle *image) {
    // The fetch is at time 1.0 with no region, so the host returns the whole image.
    return suite->clipGetImage(source->handle(), 1.0, nullptr, image);
  }

  standin::Host host;
  // host is declared before suite and effect, so it is built before they use it.
  const OfxImageEffectSuiteV1 *suite = static_cast<const OfxImageEffectSuiteV1 *>(host.suite(kOfxImageEffectSuite, 1));
  standin::Effect effect{host, standin::Effect::Kind::Instance, kOfxImageEffectContextFilter, "instance"};
  standin::Clip *source = nullptr;
};

TEST_F(HostClipImages, ImagePropertiesDescribeTheBuffer) {
  OfxPropertySetHandle image = nullptr;
  ASSERT_EQ(fetch(&image), kOfxStatOK);
  standin::PropertySet *props = standin::PropertySet::from(image);
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(props->getPointer(kOfxImagePropData), source->image()->data());
  // 2 pixels × 4 components × 2 bytes = 16, with no padding.
  EXPECT_EQ(props->getInt(kOfxImagePropRowBytes), 16);
  EXPECT_EQ(props->getInts(kOfxImagePropBounds), (std::vector<int>{0, 0, 2, 2}));
  EXPECT_EQ(props->getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthShort);
  EXPECT_EQ(props->getString(kOfxImageEffectPropComponents), kOfxImageComponentRGBA);
  EXPECT_EQ(source->properties().getString(kOfxImageClipPropUnmappedPixelDepth), kOfxBitDepthShort);
  EXPECT_EQ(suite->clipReleaseImage(image), kOfxStatOK);
  // Ending the action checks that nothing is still held; with the one image released, no error is
  // recorded.
  host.images().endAction(&effect, "render");
  EXPECT_TRUE(host.errors().empty());
}

TEST_F(HostClipImages, ReleaseMistakesAreRecorded) {
  OfxPropertySetHandle first = nullptr, second = nullptr;
  ASSERT_EQ(fetch(&first), kOfxStatOK);
  ASSERT_EQ(fetch(&second), kOfxStatOK);
  EXPECT_NE(first, second);
  // Two fetches give two distinct handles, and both count as held until released.
  EXPECT_EQ(host.images().held(&effect), 2);
  EXPECT_EQ(suite->clipReleaseImage(first), kOfxStatOK);
  // A second release of the same handle answers bad handle and is recorded as already released.
  EXPECT_EQ(suite->clipReleaseImage(first), kOfxStatErrBadHandle);
  int notAnImage = 0;
  // A pointer the host never handed out is refused as an unknown image.
  EXPECT_EQ(suite->clipReleaseImage(reinterpret_cast<OfxPropertySetHandle>(&notAnImage)), kOfxStatErrBadHandle);
  // Ending the action reports the second image, which was never released, and drops it; that is
  // why held falls to 0 below.
  host.images().endAction(&effect, kOfxImageEffectActionRender);
  auto errors = host.errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("already released"), std::string::npos);
  EXPECT_NE(errors[1].find("unknown image"), std::string::npos);
  EXPECT_NE(errors[2].find("not released by the end of OfxImageEffectActionRender"), std::string::npos);
  EXPECT_EQ(host.images().held(&effect), 0);
}

TEST_F(HostClipImages, FailedFetchesAndImagesWithoutData) {
  // With fetches failing, the fetch answers failed and leaves the handle null.
  source->setFetchFails(true);
  OfxPropertySetHandle image = nullptr;
  EXPECT_EQ(fetch(&image), kOfxStatFailed);
  EXPECT_EQ(image, nullptr);
  source->setFetchFails(false);

  // Here the fetch succeeds but the image carries a null data pointer.
  source->setNullData(true);
  ASSERT_EQ(fetch(&image), kOfxStatOK);
  EXPECT_EQ(standin::PropertySet::from(image)->getPointer(kOfxImagePropData), nullptr);
  // Released, so ending the action finds nothing outstanding.
  suite->clipReleaseImage(image);

  // With no image on the clip, the fetch fails as well.
  source->clearImage();
  image = nullptr;
  EXPECT_EQ(fetch(&image), kOfxStatFailed);
  EXPECT_EQ(image, nullptr);
  host.images().endAction(&effect, "render");
  EXPECT_TRUE(host.errors().empty());
}

}  // namespace
