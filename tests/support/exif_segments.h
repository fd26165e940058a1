#pragma once
// JPEG files whose APP1 segments are laid out by hand: a camera's Exif header taken out of one file
// and put into another, and the empty stubs tagged Exif that some writers put before it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace exifseg {

using Bytes = std::vector<uint8_t>;

// The body of the first APP1 segment tagged Exif of `jpeg` ("Exif\0\0" and its TIFF block; empty
// when there is none).
inline Bytes exifPayloadOf(const Bytes& jpeg) {
  for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
    const size_t length = (static_cast<size_t>(jpeg[at + 2]) << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xE1 && length >= 8 && at + 2 + length <= jpeg.size() &&
        std::memcmp(jpeg.data() + at + 4, "Exif\0\0", 6) == 0)
      return Bytes(jpeg.begin() + static_cast<long>(at + 4), jpeg.begin() + static_cast<long>(at + 2 + length));
    if (jpeg[at + 1] == 0xDA) break;
    at += 2 + length;
  }
  return {};
}

// `jpeg` (without an Exif header of its own) with APP1 segments of `payloads`, in that order,
// right after its start marker.
inline Bytes withApp1Segments(const Bytes& jpeg, const std::vector<Bytes>& payloads) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const auto& p : payloads) {
    const size_t length = p.size() + 2;
    out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), p.begin(), p.end());
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The kinds of stub exifStub makes.
inline constexpr int kStubKinds = 5;

// A writer's Exif stub of `n` bytes (6 to 16): "Exif\0\0" and what cannot be a TIFF header,
// zeros (kind 0) or bytes that nearly are one (kinds 1 to 4).
inline Bytes exifStub(size_t n, int kind) {
  static const uint8_t tails[kStubKinds][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                                 // zeros
      {'I', 'I', 0, 42, 8, 0, 0, 0, 1, 0},                            // 42 in the other byte order
      {'M', 'M', 42, 0, 0, 0, 0, 8, 0, 1},                            // and here too
      {'I', 'M', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF},                      // two byte orders at once
      {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // markers where the header goes
  };
  Bytes stub = {'E', 'x', 'i', 'f', 0, 0};
  if (n < 6 || n > 16 || kind < 0 || kind >= kStubKinds) return stub;
  stub.insert(stub.end(), tails[kind], tails[kind] + (n - 6));
  return stub;
}

}  // namespace exifseg
