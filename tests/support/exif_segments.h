#pragma once
// JPEG files whose APP1 segments are laid out by hand: a camera's Exif header taken out of one file
// and put into another, and the empty stubs tagged Exif that some writers put before it. TIFF
// blocks laid out entry by entry, damaged where a test wants. PNG files with chunks put in by hand:
// an Exif block in an eXIf chunk or in a text chunk's raw profile.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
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

// ---- TIFF blocks laid out by hand --------------------------------------------------------------

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSShort = 8, kSRational = 10, kDouble = 12 };

// A TIFF block in either byte order: IFD0, then the Exif and GPS directories IFD0 points to (when
// they have entries), then the values too long for their entries. Each entry is written as given,
// whether or not its type, count and value agree: the damage a test needs.
class TiffBlock {
 public:
  enum Dir { IFD0, ExifDir, GPSDir };
  explicit TiffBlock(bool littleEndian) : le_(littleEndian) {}

  // The entry of `tag` in `dir` (in place of one there already) holding `value`, bytes in the
  // block's order made by the helpers below: in the entry when they are 4 or fewer, else after
  // the directories.
  TiffBlock& put(Dir dir, uint16_t tag, uint16_t type, uint32_t count, Bytes value) {
    return set({dir, tag, type, count, std::move(value), 0, false});
  }
  // The same whose value field holds `field` as it stands (an offset into the header, or past the
  // end).
  TiffBlock& putField(Dir dir, uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    return set({dir, tag, type, count, {}, field, true});
  }
  // Another entry of `tag` in `dir`, after the ones there already: a tag written twice.
  TiffBlock& putAgain(Dir dir, uint16_t tag, uint16_t type, uint32_t count, Bytes value) {
    entries_.push_back({dir, tag, type, count, std::move(value), 0, false});
    return *this;
  }
  TiffBlock& remove(Dir dir, uint16_t tag) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.dir == dir && e.tag == tag; }),
                   entries_.end());
    return *this;
  }

  Bytes shorts(std::initializer_list<unsigned> v) const {
    Bytes out;
    for (unsigned x : v) append16(out, x);
    return out;
  }
  Bytes longs(std::initializer_list<uint32_t> v) const {
    Bytes out;
    for (uint32_t x : v) append32(out, x);
    return out;
  }
  Bytes rationals(std::initializer_list<std::pair<int64_t, int64_t>> v) const {
    Bytes out;
    for (const auto& [n, d] : v) {
      append32(out, static_cast<uint32_t>(n));
      append32(out, static_cast<uint32_t>(d));
    }
    return out;
  }
  Bytes doubles(std::initializer_list<double> v) const {
    Bytes out;
    for (double x : v) {
      uint64_t bits;
      std::memcpy(&bits, &x, 8);
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (le_ ? 8 * i : 56 - 8 * i)));
    }
    return out;
  }
  static Bytes ascii(const std::string& s) {
    Bytes out(s.begin(), s.end());
    out.push_back(0);
    return out;
  }

  Bytes block() const {
    std::vector<const Entry*> dirs[3];
    for (const auto& e : entries_) dirs[e.dir].push_back(&e);
    for (auto& d : dirs) std::stable_sort(d.begin(), d.end(), [](const Entry* a, const Entry* b) { return a->tag < b->tag; });
    const size_t pointers = (dirs[ExifDir].empty() ? 0 : 1) + (dirs[GPSDir].empty() ? 0 : 1);
    auto size = [](size_t n) { return 2 + 12 * n + 4; };
    const size_t ifd0 = 8, exif = ifd0 + size(dirs[IFD0].size() + pointers), gps = exif + (dirs[ExifDir].empty() ? 0 : size(dirs[ExifDir].size()));
    size_t data = gps + (dirs[GPSDir].empty() ? 0 : size(dirs[GPSDir].size()));
    Bytes out = le_ ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
    append32(out, static_cast<uint32_t>(ifd0));
    Bytes values;
    auto writeDir = [&](const std::vector<const Entry*>& list, std::vector<Entry> extra) {
      std::vector<const Entry*> all = list;
      for (const auto& e : extra) all.push_back(&e);
      std::stable_sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) { return a->tag < b->tag; });
      append16(out, static_cast<unsigned>(all.size()));
      for (const Entry* e : all) {
        append16(out, e->tag);
        append16(out, e->type);
        append32(out, e->count);
        if (e->raw) {
          append32(out, e->field);
        } else if (e->value.size() <= 4) {
          Bytes v = e->value;
          v.resize(4, 0);
          out.insert(out.end(), v.begin(), v.end());
        } else {
          append32(out, static_cast<uint32_t>(data + values.size()));
          values.insert(values.end(), e->value.begin(), e->value.end());
          if (values.size() % 2) values.push_back(0);
        }
      }
      append32(out, 0);
    };
    std::vector<Entry> links;
    if (!dirs[ExifDir].empty()) links.push_back({IFD0, 0x8769, kLong, 1, {}, static_cast<uint32_t>(exif), true});
    if (!dirs[GPSDir].empty()) links.push_back({IFD0, 0x8825, kLong, 1, {}, static_cast<uint32_t>(gps), true});
    writeDir(dirs[IFD0], links);
    if (!dirs[ExifDir].empty()) writeDir(dirs[ExifDir], {});
    if (!dirs[GPSDir].empty()) writeDir(dirs[GPSDir], {});
    out.insert(out.end(), values.begin(), values.end());
    return out;
  }
  // The body of an APP1 segment holding the block.
  Bytes payload() const {
    Bytes out = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes b = block();
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }

 private:
  struct Entry {
    Dir dir;
    uint16_t tag, type;
    uint32_t count;
    Bytes value;
    uint32_t field;
    bool raw;
  };
  TiffBlock& set(Entry e) {
    remove(e.dir, e.tag);
    entries_.push_back(std::move(e));
    return *this;
  }
  void append16(Bytes& out, unsigned v) const {
    const auto low = static_cast<uint8_t>(v), high = static_cast<uint8_t>(v >> 8);
    out.push_back(le_ ? low : high);
    out.push_back(le_ ? high : low);
  }
  void append32(Bytes& out, uint32_t v) const {
    append16(out, le_ ? v & 0xFFFF : v >> 16);
    append16(out, le_ ? v >> 16 : v & 0xFFFF);
  }
  bool le_;
  std::vector<Entry> entries_;
};

// Tags the tests name.
enum : uint16_t {
  kOrientation = 0x0112, kXResolution = 0x011A, kYResolution = 0x011B, kModel = 0x0110,
  kExposureTime = 0x829A, kFNumber = 0x829D, kISO = 0x8827, kDateTimeOriginal = 0x9003, kExposureBias = 0x9204,
  kFlash = 0x9209, kFocalLength = 0x920A, kPixelXDimension = 0xA002, kExposureMode = 0xA402, kWhiteBalance = 0xA403,
  kGPSLatitudeRef = 1, kGPSLatitude = 2, kGPSLongitudeRef = 3, kGPSLongitude = 4, kGPSAltitude = 6,
};

// A camera's block: turned by `orientation`, 300 dpi, its model, capture time, exposure and a
// position (52.5 N, 13.25 E, 34 m).
inline TiffBlock cameraBlock(bool littleEndian, int orientation = 6, const std::string& model = "Damaged",
                             const std::string& taken = "2021:02:03 04:05:06") {
  TiffBlock t(littleEndian);
  t.put(TiffBlock::IFD0, kModel, kAscii, static_cast<uint32_t>(model.size() + 1), TiffBlock::ascii(model));
  t.put(TiffBlock::IFD0, kOrientation, kShort, 1, t.shorts({static_cast<unsigned>(orientation)}));
  t.put(TiffBlock::IFD0, kXResolution, kRational, 1, t.rationals({{300, 1}}));
  t.put(TiffBlock::IFD0, kYResolution, kRational, 1, t.rationals({{300, 1}}));
  t.put(TiffBlock::ExifDir, kExposureTime, kRational, 1, t.rationals({{1, 125}}));
  t.put(TiffBlock::ExifDir, kFNumber, kRational, 1, t.rationals({{28, 10}}));
  t.put(TiffBlock::ExifDir, kISO, kShort, 1, t.shorts({200}));
  t.put(TiffBlock::ExifDir, kDateTimeOriginal, kAscii, static_cast<uint32_t>(taken.size() + 1), TiffBlock::ascii(taken));
  t.put(TiffBlock::ExifDir, kFlash, kShort, 1, t.shorts({9}));
  t.put(TiffBlock::ExifDir, kFocalLength, kRational, 1, t.rationals({{428, 100}}));
  t.put(TiffBlock::GPSDir, kGPSLatitudeRef, kAscii, 2, TiffBlock::ascii("N"));
  t.put(TiffBlock::GPSDir, kGPSLatitude, kRational, 3, t.rationals({{52, 1}, {30, 1}, {0, 1}}));
  t.put(TiffBlock::GPSDir, kGPSLongitudeRef, kAscii, 2, TiffBlock::ascii("E"));
  t.put(TiffBlock::GPSDir, kGPSLongitude, kRational, 3, t.rationals({{13, 1}, {15, 1}, {0, 1}}));
  t.put(TiffBlock::GPSDir, kGPSAltitude, kRational, 1, t.rationals({{34, 1}}));
  return t;
}

// ---- PNG chunks -------------------------------------------------------------------------------

inline void appendBE32(Bytes& out, uint32_t v) {
  out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                         static_cast<uint8_t>(v)});
}

// A chunk: length, type, data and the CRC of type and data.
inline Bytes pngChunk(const char* type, const Bytes& data) {
  Bytes out;
  appendBE32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  appendBE32(out, static_cast<uint32_t>(crc));
  return out;
}

// `png` with `beforePixels` right after its image header and `afterPixels` right before its end
// chunk.
inline Bytes withPngChunks(const Bytes& png, const std::vector<Bytes>& beforePixels, const std::vector<Bytes>& afterPixels = {}) {
  Bytes out(png.begin(), png.begin() + 33);
  for (const auto& c : beforePixels) out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), png.begin() + 33, png.end() - 12);
  for (const auto& c : afterPixels) out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), png.end() - 12, png.end());
  return out;
}

inline Bytes zlibCompressed(const Bytes& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 9);
  out.resize(n);
  return out;
}

// A raw profile's text as ImageMagick and exiv2 write it: a newline, its name, a newline, its
// length right-aligned in eight places, a newline, then its bytes in hex, 36 a line.
inline Bytes rawProfileText(const Bytes& profile, const std::string& name = "exif") {
  char length[32];
  std::snprintf(length, sizeof length, "%8zu", profile.size());
  std::string text = "\n" + name + "\n" + length + "\n";
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < profile.size(); ++i) {
    text += hex[profile[i] >> 4];
    text += hex[profile[i] & 15];
    if (i % 36 == 35 || i + 1 == profile.size()) text += '\n';
  }
  return Bytes(text.begin(), text.end());
}

// A text chunk ("tEXt", "zTXt" or "iTXt", compressed or not) holding `text` under `keyword`.
inline Bytes pngTextChunk(const char* type, const Bytes& text, bool compressed = true,
                          const std::string& keyword = "Raw profile type exif") {
  Bytes data(keyword.begin(), keyword.end());
  data.push_back(0);
  const std::string t = type;
  if (t == "zTXt") data.push_back(0);
  if (t == "iTXt") data.insert(data.end(), {static_cast<uint8_t>(compressed ? 1 : 0), 0, 0, 0});  // no language, no translation
  const Bytes body = t == "tEXt" || (t == "iTXt" && !compressed) ? text : zlibCompressed(text);
  data.insert(data.end(), body.begin(), body.end());
  return pngChunk(type, data);
}

}  // namespace exifseg
