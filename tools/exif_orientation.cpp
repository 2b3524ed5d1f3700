/*
 * Finds the EXIF orientation of a JPEG or PNG file from its bytes and turns a decoded picture
 * upright by it. exifOrientation checks the file's signature and hands a Reader to the JPEG or PNG
 * walker, which finds the EXIF block and passes it to orientationInTiff. Any absence, odd
 * structure or out-of-range value gives 1, as stored. turnUpright then applies the flip, rotation
 * or transpose for values 2 to 8 and leaves the picture alone for any other value.
 */
#include "exif_orientation.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kAsStored = 1;
constexpr std::uint32_t kOrientationTag = 0x0112;
// TIFF's SHORT field type, an unsigned 16-bit number; the orientation entry must use it.
constexpr std::uint32_t kShortType = 3;

// The file's bytes from the front; every step checked against its end.
class Reader {
 public:
  // A cursor over the bytes; read and skip refuse a count past the end and leave the cursor where
  // it was.
  explicit Reader(const Bytes &file) : at_(file.data()), left_(file.size()) {}

  bool read(std::size_t count, Bytes &out) {
    if (count > left_) return false;
    out.assign(at_, at_ + count);
    return skip(count);
  }
  bool skip(std::size_t count) {
    if (count > left_) return false;
    at_ += count;
    left_ -= count;
    return true;
  }
  // The next byte, or -1 at the end.
  int get() { return left_ == 0 ? -1 : (--left_, *at_++); }

 private:
  const unsigned char *at_;
  std::size_t left_;
};

// Example: bytes 0x01 0x12 give 0x0112.
std::uint32_t bigEndian(const unsigned char *at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | at[i];
  return value;
}

// Example: bytes 0x12 0x01 give 0x0112.
std::uint32_t littleEndian(const unsigned char *at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// The first IFD's orientation in a TIFF-structured EXIF block; every offset
// is checked against the block, which comes from the file.
int orientationInTiff(const Bytes &tiff) {
  // The header is 8 bytes: byte order ("MM" or "II"), the number 42, and the first IFD's offset.
  if (tiff.size() < 8) return kAsStored;
  bool big = false;
  if (std::memcmp(tiff.data(), "MM", 2) == 0) big = true;
  else if (std::memcmp(tiff.data(), "II", 2) != 0) return kAsStored;
  auto number = [&](std::uint64_t at, int size) {
    return big ? bigEndian(&tiff[at], size) : littleEndian(&tiff[at], size);
  };
  if (number(2, 2) != 42) return kAsStored;
  const std::uint64_t ifd = number(4, 4);
  // Offsets are held as 64-bit so that an offset near 2^32 plus a few bytes cannot wrap around
  // before it is compared with the size.
  if (ifd + 2 > tiff.size()) return kAsStored;
  const std::uint32_t entries = number(ifd, 2);
  for (std::uint32_t k = 0; k < entries; ++k) {
    // Each entry is 12 bytes: tag, type, count, value; a count of 1 SHORT sits in the value
    // field's first two bytes.
    const std::uint64_t entry = ifd + 2 + 12ull * k;
    if (entry + 12 > tiff.size()) return kAsStored;
    if (number(entry, 2) != kOrientationTag) continue;
    if (number(entry + 2, 2) != kShortType || number(entry + 4, 4) != 1) return kAsStored;
    const std::uint32_t value = number(entry + 8, 2);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : kAsStored;
  }
  return kAsStored;
}

// JPEG: the "Exif" APP1 segment among those before the scan.
int jpegOrientation(Reader &in) {
  Bytes bytes;
  for (;;) {
    if (!in.read(2, bytes) || bytes[0] != 0xFF) return kAsStored;
    int marker = bytes[1];
    // Extra 0xFF bytes before a marker are fill and are skipped.
    while (marker == 0xFF) {
      const int next = in.get();
      if (next < 0) return kAsStored;
      marker = next;
    }
    if (marker == 0xDA || marker == 0xD9) return kAsStored;  // scan or end: no tag before the pixels
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a length
    if (!in.read(2, bytes)) return kAsStored;
    const std::uint32_t length = bigEndian(bytes.data(), 2);
    // The length counts its own two bytes, so anything below 2 is malformed.
    if (length < 2) return kAsStored;
    if (marker != 0xE1) {
      if (!in.skip(length - 2)) return kAsStored;
      continue;
    }
    if (!in.read(length - 2, bytes)) return kAsStored;
    if (bytes.size() >= 6 && std::memcmp(bytes.data(), "Exif\0\0", 6) == 0)
      return orientationInTiff(Bytes(bytes.begin() + 6, bytes.end()));
  }
}

// PNG: an "eXIf" chunk before the first "IDAT", where OpenCV looks too.
int pngOrientation(Reader &in) {
  // A larger chunk is not read; the picture is then taken as stored.
  constexpr std::uint32_t kLargestExif = 1u << 20;
  Bytes header;
  for (;;) {
    if (!in.read(8, header)) return kAsStored;
    const std::uint32_t length = bigEndian(header.data(), 4);
    const std::string type(header.begin() + 4, header.end());
    if (type == "IDAT" || type == "IEND") return kAsStored;
    if (type != "eXIf") {
      // Widened before adding 4, so a length near 2^32 cannot wrap.
      if (!in.skip(static_cast<std::size_t>(length) + 4)) return kAsStored;  // data and CRC
      continue;
    }
    Bytes tiff;
    if (length > kLargestExif || !in.read(length, tiff)) return kAsStored;
    return orientationInTiff(tiff);
  }
}

}  // namespace

int exifOrientation(const Bytes &file) {
  Reader in(file);
  Bytes signature, rest;
  if (!in.read(2, signature)) return kAsStored;
  if (signature == Bytes{0xFF, 0xD8}) return jpegOrientation(in);
  if (signature == Bytes{0x89, 'P'} && in.read(6, rest) && rest == Bytes{'N', 'G', '\r', '\n', 0x1A, '\n'})
    return pngOrientation(in);
  return kAsStored;
}

void turnUpright(cv::Mat &picture, int orientation) {
  switch (orientation) {
    case 2: cv::flip(picture, picture, 1); break;
    case 3: cv::rotate(picture, picture, cv::ROTATE_180); break;
    case 4: cv::flip(picture, picture, 0); break;
    case 5: cv::transpose(picture, picture); break;
    case 6: cv::rotate(picture, picture, cv::ROTATE_90_CLOCKWISE); break;
    case 7:
      cv::transpose(picture, picture);
      cv::flip(picture, picture, -1);
      break;
    case 8: cv::rotate(picture, picture, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: break;
  }
}
