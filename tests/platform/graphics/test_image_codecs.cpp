#include "graphics_test_util.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/PictureFile.h"
#include "platform/graphics/UIImage.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace platform;
using gtestutil::argb;

namespace {

TEST(ImageCodecs, JpegRoundTripStaysCloseAtEveryQualityTheAppUses) {
  auto src = gtestutil::smoothImage(64, 48);
  auto img = UIImage::imageWithCGImage(src);
  size_t previous = 0;
  for (double q : {0.4, 0.8, 0.9, 1.0}) {
    SCOPED_TRACE(q);
    auto data = UIImageJPEGRepresentation(img, q);
    ASSERT_TRUE(data);
    EXPECT_GT(data->size(), previous) << "better quality, more bytes";
    previous = data->size();
    auto back = UIImage::imageWithData(*data);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->CGImage()->width(), 64);
    ASSERT_EQ(back->CGImage()->height(), 48);
    EXPECT_TRUE(back->CGImage()->isOpaque());
    int worst = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        worst = std::max(worst, gtestutil::maxChannelDiff(back->CGImage()->pixel(x, y), src->pixel(x, y)));
    EXPECT_LE(worst, q >= 1.0 ? 6 : 24);
  }
  // OpenCV reads our files, and we read OpenCV's.
  auto ours = UIImageJPEGRepresentation(img, 0.9);
  cv::Mat decoded = cv::imdecode(*ours, cv::IMREAD_COLOR);
  ASSERT_EQ(decoded.cols, 64);
  std::vector<uint8_t> theirs;
  cv::imencode(".jpg", decoded, theirs);
  EXPECT_TRUE(UIImage::imageWithData(theirs));
}

TEST(ImageCodecs, JpegCarriesTheOrientationAsExif) {
  auto src = gtestutil::smoothImage(40, 30);
  for (int o = 0; o < 8; ++o) {
    SCOPED_TRACE(o);
    auto img = UIImage::imageWithCGImage(src, 1.0, static_cast<UIImageOrientation>(o));
    auto data = UIImageJPEGRepresentation(img, 0.8);
    ASSERT_TRUE(data);
    auto back = UIImage::imageWithData(*data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->imageOrientation(), o);
    EXPECT_EQ(back->size(), img->size());
    EXPECT_EQ(back->CGImage()->width(), 40) << "pixels are stored unturned";
  }
}

TEST(ImageCodecs, PngRoundTripIsExactForOpaqueAndForFullOrNoAlpha) {
  auto opaque = gtestutil::coordinateImage(7, 5);
  auto back = UIImage::imageWithData(*UIImagePNGRepresentation(UIImage::imageWithCGImage(opaque)));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->CGImage()->isOpaque());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(back->CGImage()->pixel(x, y), opaque->pixel(x, y));

  auto alpha = CGImage::create(4, 1, false);
  uint32_t* row = reinterpret_cast<uint32_t*>(alpha->row(0));
  row[0] = argb(0, 0, 0, 0);
  row[1] = argb(255, 1, 2, 3);
  row[2] = argb(128, 64, 32, 0);  // premultiplied
  row[3] = argb(10, 10, 5, 0);
  auto png = UIImagePNGRepresentation(UIImage::imageWithCGImage(alpha));
  ASSERT_TRUE(png);
  auto again = UIImage::imageWithData(*png);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->CGImage()->isOpaque());
  EXPECT_EQ(again->CGImage()->pixel(0, 0), row[0]);
  EXPECT_EQ(again->CGImage()->pixel(1, 0), row[1]);
  EXPECT_LE(gtestutil::maxChannelDiff(again->CGImage()->pixel(2, 0), row[2]), 1);
  EXPECT_LE(gtestutil::maxChannelDiff(again->CGImage()->pixel(3, 0), row[3]), 1);
}

Data bytesOf(const std::vector<uint8_t>& v) { return Data(v.begin(), v.end()); }

void putBE32(Data& d, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) d[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

// `png` with the length field of its first `type` chunk set to `length`.
Data withChunkLength(Data png, const char* type, uint32_t length) {
  for (size_t i = 12; i + 4 <= png.size(); ++i)
    if (std::memcmp(&png[i], type, 4) == 0) {
      putBE32(png, i - 4, length);
      break;
    }
  return png;
}

uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// `png` whose header chunk declares w x h, its checksum made to match, so that only the size
// can be refused.
Data withPngSize(Data png, uint32_t w, uint32_t h) {
  putBE32(png, 16, w);
  putBE32(png, 20, h);
  putBE32(png, 29, crc32(&png[12], 17));  // over the chunk type and its 13 bytes
  return png;
}

// `jpeg` whose frame header declares w x h (both below 65536).
Data withJpegSize(Data jpeg, unsigned w, unsigned h) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(h);
      jpeg[i + 7] = static_cast<uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(w);
      break;
    }
  return jpeg;
}

// `jpeg` with an APP1 segment holding `payload` right after its start marker.
Data withApp1(const Data& jpeg, const Data& payload) {
  Data out(jpeg.begin(), jpeg.begin() + 2);
  const size_t length = payload.size() + 2;
  out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// An Exif payload: "Exif\0\0", a TIFF header in the given byte order whose first directory is at
// `ifd`, then `rest` (16- and 32-bit values written in that byte order by the helpers below).
struct ExifWriter {
  bool le;
  Data bytes;
  ExifWriter(bool littleEndian, uint32_t ifd) : le(littleEndian) {
    bytes = {'E', 'x', 'i', 'f', 0, 0};
    bytes.push_back(le ? 'I' : 'M');
    bytes.push_back(le ? 'I' : 'M');
    u16(42);
    u32(ifd);
  }
  ExifWriter& u16(unsigned v) {
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    if (le) std::swap(b[0], b[1]);
    bytes.insert(bytes.end(), b, b + 2);
    return *this;
  }
  ExifWriter& u32(uint32_t v) {
    return le ? u16(v & 0xFFFF).u16(v >> 16) : u16(v >> 16).u16(v & 0xFFFF);
  }
  // One directory entry: a SHORT tag with one value.
  ExifWriter& entry(unsigned tag, unsigned value) { return u16(tag).u16(3).u32(1).u16(value).u16(0); }
  // One entry of any type and count whose value field holds `value` as that type stores it
  // inline: a SHORT or BYTE left-justified, anything else as 32 bits.
  ExifWriter& tagged(unsigned tag, unsigned type, uint32_t count, uint32_t value) {
    u16(tag).u16(type).u32(count);
    if (type == 3) return u16(value).u16(0);
    if (type == 1) {
      bytes.insert(bytes.end(), {static_cast<uint8_t>(value), 0, 0, 0});
      return *this;
    }
    return u32(value);
  }
};

TEST(ImageCodecs, TruncatedOrCorruptFilesAreErrorsNotImages) {
  auto src = gtestutil::smoothImage(48, 32);
  Data jpeg = encodeJPEG(*src, 0.9);
  Data png = encodePNG(*src);
  ASSERT_FALSE(jpeg.empty());
  ASSERT_FALSE(png.empty());
  auto cut = [](const Data& d, size_t n) { return Data(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n)); };
  Data badSof = jpeg;
  for (size_t i = 2; i + 1 < badSof.size(); ++i)
    if (badSof[i] == 0xFF && badSof[i + 1] == 0xC0) {
      for (size_t k = i + 4; k < i + 12 && k < badSof.size(); ++k) badSof[k] = 0;  // zero size, zero components
      break;
    }
  Data badCrc = png;
  badCrc[40] ^= 0x55;  // inside the header chunk: its checksum no longer matches
  struct Case {
    const char* name;
    Data data;
  } cases[] = {
      {"empty", {}},
      {"text", bytesOf({'h', 'e', 'l', 'l', 'o'})},
      {"jpeg signature only", cut(jpeg, 3)},
      {"jpeg header only", cut(jpeg, 200)},
      {"jpeg half", cut(jpeg, jpeg.size() / 2)},
      {"jpeg without its last bytes", cut(jpeg, jpeg.size() - 40)},
      {"jpeg broken frame header", badSof},
      {"png signature only", cut(png, 8)},
      {"png half", cut(png, png.size() / 2)},
      {"png without its end chunk", cut(png, png.size() - 12)},
      {"png bad checksum", badCrc},
      {"png chunk longer than the file", withChunkLength(png, "IDAT", 0x7FFFFFF0u)},
      {"png chunk length of 4 GB", withChunkLength(png, "IDAT", 0xFFFFFFFFu)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage d = decodeImageData(c.data.data(), c.data.size());
    EXPECT_EQ(d.image, nullptr);
    EXPECT_FALSE(d.error.empty());
    EXPECT_EQ(UIImage::imageWithData(c.data), nullptr);
  }
}

// Exif comes from the file (and from pictures a server sends): offsets that wrap 32 bits, point
// past the end or promise more entries than there are bytes leave the picture upright.
TEST(ImageCodecs, ExifWithWrappingOrRunawayOffsetsLeavesThePictureUpright) {
  auto src = gtestutil::smoothImage(24, 16);
  const Data jpeg = encodeJPEG(*src, 0.8);
  auto orientationIs = [](bool le, unsigned exif) { return ExifWriter(le, 8).u16(1).entry(0x0112, exif).u32(0).bytes; };
  const size_t tiffSize = ExifWriter(true, 8).u16(1).entry(0x0112, 6).u32(0).bytes.size() - 6;
  struct Case {
    const char* name;
    Data payload;
    int orientation;  // UIImageOrientation expected
  } cases[] = {
      {"orientation right, little-endian", orientationIs(true, 6), UIImageOrientationRight},
      {"orientation left, big-endian", orientationIs(false, 8), UIImageOrientationLeft},
      {"directory offset that wraps 32 bits", ExifWriter(true, 0xFFFFFFFEu).u16(1).entry(0x0112, 6).u32(0).bytes, 0},
      {"directory offset that wraps, big-endian", ExifWriter(false, 0xFFFFFFFEu).u16(1).entry(0x0112, 6).u32(0).bytes, 0},
      {"directory offset of 4 GB - 1", ExifWriter(true, 0xFFFFFFFFu).u16(1).entry(0x0112, 6).u32(0).bytes, 0},
      {"directory at the last byte", ExifWriter(true, static_cast<uint32_t>(tiffSize - 1)).u16(1).entry(0x0112, 6).u32(0).bytes, 0},
      {"directory just past the end", ExifWriter(true, static_cast<uint32_t>(tiffSize)).u16(1).entry(0x0112, 6).u32(0).bytes, 0},
      {"more entries than bytes", ExifWriter(true, 8).u16(0xFFFF).entry(0x010F, 1).bytes, 0},
      {"entry cut short", ExifWriter(true, 8).u16(1).u16(0x0112).u16(3).u32(1).bytes, 0},
      {"orientation 0", orientationIs(true, 0), 0},
      {"orientation 9", orientationIs(true, 9), 0},
      {"unknown byte order", [&] { Data d = orientationIs(true, 6); d[6] = d[7] = 'X'; return d; }(), 0},
      {"header cut short", bytesOf({'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0}), 0},
      {"not Exif", bytesOf({'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0, '<', 'x', '/', '>'}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Data file = withApp1(jpeg, c.payload);
    DecodedImage d = decodeImageData(file.data(), file.size());
    ASSERT_TRUE(d.image) << d.error;
    EXPECT_EQ(d.image->width(), 24);
    EXPECT_EQ(d.orientation, c.orientation);
  }
  // Random directories, their offsets mostly near either end of the range.
  std::mt19937 rng(2);
  for (int round = 0; round < 300; ++round) {
    uint32_t ifd = rng() % 2 ? static_cast<uint32_t>(rng() % 64) : 0xFFFFFFFFu - rng() % 64;
    ExifWriter w(rng() % 2 == 0, ifd);
    for (size_t n = rng() % 80; n > 0; --n) w.bytes.push_back(static_cast<uint8_t>(rng()));
    Data file = withApp1(jpeg, w.bytes);
    DecodedImage d = decodeImageData(file.data(), file.size());
    ASSERT_TRUE(d.image) << d.error;
    EXPECT_GE(d.orientation, 0);
    EXPECT_LE(d.orientation, 7);
  }
}

// Cameras write the orientation as a SHORT, some editors as a LONG, in either byte order: the
// reader of headers and the decoder take each alike. A value that cannot be an orientation leaves
// the picture as stored in both, whichever half of a LONG looks like one.
TEST(PictureHeaders, TheOrientationIsTakenAsCamerasAndEditorsWriteItByBothReaders) {
  const Data jpeg = encodeJPEG(*gtestutil::smoothImage(24, 16), 0.8);
  constexpr unsigned kByte = 1, kShort = 3, kLong = 4, kRational = 5;
  auto one = [](bool le, unsigned type, uint32_t count, uint32_t value) {
    return ExifWriter(le, 8).u16(1).tagged(0x0112, type, count, value).u32(0).bytes;
  };
  struct Case {
    std::string name;
    Data file;
    int exif;  // as both readers must take it
  };
  std::vector<Case> cases;
  for (bool le : {true, false})
    for (unsigned type : {kShort, kLong})
      for (unsigned v = 1; v <= 8; ++v)
        cases.push_back({std::string(type == kShort ? "SHORT " : "LONG ") + (le ? "II " : "MM ") + std::to_string(v),
                         withApp1(jpeg, one(le, type, 1, v)), static_cast<int>(v)});
  const Data xmp = bytesOf({'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', 0});
  const Case odd[] = {
      {"LONG whose low half is 6, little-endian", withApp1(jpeg, one(true, kLong, 1, 0x00010006u)), 1},
      {"LONG whose high half is 6, big-endian", withApp1(jpeg, one(false, kLong, 1, 0x00060000u)), 1},
      {"LONG of 4 GB - 1", withApp1(jpeg, one(true, kLong, 1, 0xFFFFFFFFu)), 1},
      {"SHORT 0", withApp1(jpeg, one(false, kShort, 1, 0)), 1},
      {"SHORT 9", withApp1(jpeg, one(true, kShort, 1, 9)), 1},
      {"SHORT 65535", withApp1(jpeg, one(false, kShort, 1, 0xFFFF)), 1},
      {"two SHORTs", withApp1(jpeg, one(true, kShort, 2, 6)), 1},
      {"a LONG without a value", withApp1(jpeg, one(true, kLong, 0, 6)), 1},
      {"a count of 4 G", withApp1(jpeg, one(false, kLong, 0xFFFFFFFFu, 6)), 1},
      {"typed BYTE", withApp1(jpeg, one(true, kByte, 1, 6)), 1},
      {"typed RATIONAL, its offset 6", withApp1(jpeg, one(true, kRational, 1, 6)), 1},
      {"the first of two tags decides",
       withApp1(jpeg, ExifWriter(true, 8).u16(2).tagged(0x0112, kShort, 1, 3).tagged(0x0112, kLong, 1, 6).u32(0).bytes), 3},
      {"an unreadable first tag decides too",
       withApp1(jpeg, ExifWriter(false, 8).u16(2).tagged(0x0112, kShort, 1, 9).tagged(0x0112, kShort, 1, 6).u32(0).bytes), 1},
      {"an XMP segment before the Exif one", withApp1(withApp1(jpeg, one(true, kLong, 1, 8)), xmp), 8},
      {"the first of two Exif segments decides", withApp1(withApp1(jpeg, one(true, kShort, 1, 6)), one(false, kLong, 1, 3)), 3},
  };
  cases.insert(cases.end(), std::begin(odd), std::end(odd));
  // An Exif segment of 6 to 15 bytes (the start of a real one) beside the real one: too short to
  // hold a TIFF header (up to 13 bytes), or a header whose directory is missing, it names nothing
  // and is passed over by both readers.
  const Data real = one(true, kShort, 1, 6);
  for (size_t n = 6; n <= 15; ++n) {
    const Data stub(real.begin(), real.begin() + static_cast<long>(n));
    cases.push_back({"an Exif segment of " + std::to_string(n) + " bytes before the real one",
                     withApp1(withApp1(jpeg, real), stub), 6});
    cases.push_back({"the real Exif segment before one of " + std::to_string(n) + " bytes",
                     withApp1(withApp1(jpeg, stub), real), 6});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    auto header = readPictureBytes(c.file.data(), c.file.size(), &why);
    ASSERT_TRUE(header) << why;
    EXPECT_EQ(header->exifOrientation, c.exif);
    EXPECT_EQ(header->width, 24);
    DecodedImage d = decodeImageData(c.file.data(), c.file.size());
    ASSERT_TRUE(d.image) << d.error;
    EXPECT_EQ(d.orientation, orientationOfExif(c.exif));
  }
}

// A header may declare any size: above the caller's limit the picture is refused from the header
// alone ("too large"), before pixels are allocated or decoded.
TEST(ImageCodecs, HeadersDeclaringTooManyPixelsAreRefusedBeforeDecoding) {
  auto src = gtestutil::smoothImage(64, 48);
  const Data jpeg = encodeJPEG(*src, 0.8), png = encodePNG(*src);
  struct Case {
    const char* name;
    Data data;
    uint64_t maxPixels;
    bool decodes;
  } cases[] = {
      {"jpeg at the limit", jpeg, 64 * 48, true},
      {"jpeg one pixel over", jpeg, 64 * 48 - 1, false},
      {"jpeg declaring 65500 x 65500", withJpegSize(jpeg, 65500, 65500), kMaxDecodedPixels, false},
      {"png at the limit", png, 64 * 48, true},
      {"png one pixel over", png, 64 * 48 - 1, false},
      {"png declaring 30000 x 30000", withPngSize(png, 30000, 30000), kMaxDecodedPixels, false},
      {"png declaring 4 billion squared", withPngSize(png, 0xFFFFFFFFu, 0xFFFFFFFFu), kMaxDecodedPixels, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage d = decodeImageData(c.data.data(), c.data.size(), c.maxPixels);
    EXPECT_EQ(d.image != nullptr, c.decodes) << d.error;
    if (!c.decodes) { EXPECT_NE(d.error.find("too large"), std::string::npos) << d.error; }
  }
}

TEST(ImageCodecs, RandomDamageNeverCrashes) {
  auto src = gtestutil::smoothImage(32, 24);
  const Data originals[] = {encodeJPEG(*src, 0.8), encodePNG(*src)};
  std::mt19937 rng(1234);
  for (const Data& original : originals) {
    for (int round = 0; round < 300; ++round) {
      Data d = original;
      int flips = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < flips; ++i) d[rng() % d.size()] = static_cast<uint8_t>(rng());
      if (rng() % 3 == 0) d.resize(rng() % d.size());
      DecodedImage r = decodeImageData(d.data(), d.size());
      EXPECT_TRUE(r.image || !r.error.empty());
      if (r.image) { EXPECT_GT(r.image->width(), 0); }
    }
  }
}

TEST(ImageCodecs, FilesThroughUIImage) {
  char tmpl[] = "/tmp/vorandel-img-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto img = UIImage::imageWithCGImage(gtestutil::smoothImage(20, 10));
  ASSERT_TRUE(writeDataToFile(*UIImageJPEGRepresentation(img, 1.0), dir + "/a.jpg", true));
  ASSERT_TRUE(writeDataToFile(Data{0xFF, 0xD8, 0xFF, 0xE0}, dir + "/broken.jpg", true));
  auto a = UIImage::imageWithContentsOfFile(dir + "/a.jpg");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), CGSizeMake(20, 10));
  EXPECT_EQ(UIImage::imageWithContentsOfFile(dir + "/broken.jpg"), nullptr);
  EXPECT_EQ(UIImage::imageWithContentsOfFile(dir + "/missing.jpg"), nullptr);
  NSFileManager::defaultManager().removeItemAtPath(dir);
}


// ---- decoding a file, reduced on the way -------------------------------------------------------

// A PNG written by libpng itself, in layouts the app's own encoder never makes: grey, 16-bit,
// palette with transparency, interlaced. `pixel(x, y)` gives straight 8-bit B, G, R, A.
Data pngOf(int w, int h, int colourType, int depth, bool interlaced,
           const std::function<uint32_t(int, int)>& pixel) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Data out;
  png_set_write_fn(png, &out, [](png_structp p, png_bytep data, png_size_t n) {
    auto* d = static_cast<Data*>(png_get_io_ptr(p));
    d->insert(d->end(), data, data + n);
  }, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 16; ++i) {
      palette.push_back({static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16), static_cast<png_byte>(i * 7)});
      alphas.push_back(static_cast<png_byte>(i == 0 ? 0 : 128 + i * 8));
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  png_write_info(png, info);
  const int channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colourType == PNG_COLOR_TYPE_RGB ? 3
                       : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  const int bytes = depth == 16 ? 2 : 1;
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(h), std::vector<png_byte>(static_cast<size_t>(w * channels * bytes)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pixel(x, y);
      const uint8_t b = p & 255, g = (p >> 8) & 255, r = (p >> 16) & 255, a = p >> 24;
      uint8_t c[4] = {r, g, b, a};
      if (colourType == PNG_COLOR_TYPE_PALETTE) c[0] = static_cast<uint8_t>((x + y) % 16);
      if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) c[1] = a, c[0] = g;
      for (int k = 0; k < channels; ++k)
        for (int byte = 0; byte < bytes; ++byte)
          rows[static_cast<size_t>(y)][static_cast<size_t>((x * channels + k) * bytes + byte)] = c[k];
    }
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

class FileDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorandel-decode-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const std::string& name, const Data& bytes) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(writeDataToFile(bytes, path, false));
    return path;
  }
  std::string dir_;
};

// At full size a file decodes to the very bytes the in-memory decoder gives (Cairo's
// premultiplication included), whatever the layout of the PNG.
TEST_F(FileDecode, FullSizeGivesTheBytesOfTheDecodeFromMemory) {
  auto colour = [](int x, int y) {
    return gtestutil::argb(static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 13),
                           static_cast<uint8_t>(x * y));
  };
  struct Case {
    const char* name;
    Data bytes;
    int tolerance;  // 16-bit samples: rounding to 8 bits may differ by one
  } cases[] = {
      {"jpeg", encodeJPEG(*gtestutil::smoothImage(61, 47), 0.9), 0},
      {"rgb 8", pngOf(61, 47, PNG_COLOR_TYPE_RGB, 8, false, colour), 0},
      {"rgba 8", pngOf(61, 47, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, colour), 0},
      {"rgba 8 interlaced", pngOf(61, 47, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, colour), 0},
      {"grey 8", pngOf(61, 47, PNG_COLOR_TYPE_GRAY, 8, false, colour), 0},
      {"grey and alpha 8", pngOf(61, 47, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, colour), 0},
      {"palette with transparency", pngOf(61, 47, PNG_COLOR_TYPE_PALETTE, 8, false, colour), 0},
      {"rgb 16", pngOf(61, 47, PNG_COLOR_TYPE_RGB, 16, false, colour), 1},
      {"rgba 16 interlaced", pngOf(61, 47, PNG_COLOR_TYPE_RGB_ALPHA, 16, true, colour), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage memory = decodeImageData(c.bytes.data(), c.bytes.size());
    DecodedImage fromFile = decodeImageFile(file("p", c.bytes));
    ASSERT_TRUE(memory.image) << memory.error;
    ASSERT_TRUE(fromFile.image) << fromFile.error;
    ASSERT_EQ(fromFile.image->width(), 61);
    ASSERT_EQ(fromFile.image->height(), 47);
    EXPECT_EQ(fromFile.image->isOpaque(), memory.image->isOpaque());
    int worst = 0;
    for (int y = 0; y < 47; ++y)
      for (int x = 0; x < 61; ++x)
        worst = std::max(worst, gtestutil::maxChannelDiff(fromFile.image->pixel(x, y), memory.image->pixel(x, y)));
    EXPECT_LE(worst, c.tolerance);
  }
}

// A JPEG comes at the smallest of the decoder's eight scales that covers the size asked for; a
// PNG averaged down by the largest whole factor that does, each output pixel the mean of its
// block of the full picture.
TEST_F(FileDecode, ReducedToTheSmallestSizeThatCoversTheRequest) {
  const std::string jpeg = file("camera.jpg", encodeJPEG(*gtestutil::smoothImage(800, 600), 0.9));
  struct Case {
    int minW, minH, w, h;
  } scales[] = {
      {1, 1, 100, 75}, {100, 75, 100, 75}, {100, 76, 200, 150}, {150, 150, 200, 150},
      {400, 300, 400, 300}, {401, 1, 500, 375}, {0, 0, 800, 600}, {801, 1, 800, 600},
  };
  for (const auto& c : scales) {
    SCOPED_TRACE(std::to_string(c.minW) + " x " + std::to_string(c.minH));
    DecodedImage d = decodeImageFile(jpeg, c.minW, c.minH);
    ASSERT_TRUE(d.image) << d.error;
    EXPECT_EQ(d.image->width(), c.w);
    EXPECT_EQ(d.image->height(), c.h);
  }

  auto colour = [](int x, int y) {
    return gtestutil::argb(static_cast<uint8_t>(255 - (x % 7) * 30), static_cast<uint8_t>(x % 256), static_cast<uint8_t>((y * 3) % 256),
                           static_cast<uint8_t>((x * y) % 251));
  };
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced png" : "png");
    const Data bytes = pngOf(203, 101, PNG_COLOR_TYPE_RGB_ALPHA, 8, interlaced, colour);
    DecodedImage full = decodeImageData(bytes.data(), bytes.size());
    DecodedImage reduced = decodeImageFile(file("p.png", bytes), 40, 20);
    ASSERT_TRUE(full.image && reduced.image) << reduced.error;
    // 203 / 40 = 5 and 101 / 20 = 5: a factor of 5, the last three columns and last row unused.
    ASSERT_EQ(reduced.image->width(), 40);
    ASSERT_EQ(reduced.image->height(), 20);
    int worst = 0;
    for (int oy = 0; oy < 20; ++oy)
      for (int ox = 0; ox < 40; ++ox) {
        uint32_t sum[4] = {};
        for (int y = oy * 5; y < oy * 5 + 5; ++y)
          for (int x = ox * 5; x < ox * 5 + 5; ++x)
            for (int k = 0; k < 4; ++k) sum[k] += (full.image->pixel(x, y) >> (8 * k)) & 255;
        uint32_t mean = 0;
        for (int k = 0; k < 4; ++k) mean |= ((sum[k] + 12) / 25) << (8 * k);
        worst = std::max(worst, gtestutil::maxChannelDiff(reduced.image->pixel(ox, oy), mean));
      }
    EXPECT_LE(worst, 1);
  }

  // A large picture asked for at one pixel averages over more than 32 bits of sum.
  const Data white = pngOf(4200, 4200, PNG_COLOR_TYPE_GRAY, 8, false, [](int, int) { return 0xFFFFFFFFu; });
  DecodedImage dot = decodeImageFile(file("white.png", white), 1, 1);
  ASSERT_TRUE(dot.image) << dot.error;
  ASSERT_EQ(dot.image->width(), 1);
  EXPECT_EQ(dot.image->pixel(0, 0), 0xFFFFFFFFu);
}

// Damaged, cut and oversized files are refused with a reason, never a partial picture; damage
// ends the decode where it is found, so a file of noise is not read through.
TEST_F(FileDecode, DamageAndOversizedHeadersAreRefused) {
  const Data jpeg = encodeJPEG(*gtestutil::smoothImage(320, 240), 0.9);
  const Data png = encodePNG(*gtestutil::smoothImage(320, 240));
  std::mt19937 rng(77);
  Data noisyMiddle = jpeg;
  for (size_t i = noisyMiddle.size() / 3; i < noisyMiddle.size() / 2; ++i) noisyMiddle[i] = static_cast<uint8_t>(rng());
  struct Case {
    const char* name;
    Data bytes;
    uint64_t maxPixels;
    const char* reason;
  } cases[] = {
      {"empty", Data(), kMaxDecodedPixels, "no image data"},
      {"text", Data{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, kMaxDecodedPixels, "not a JPEG or PNG"},
      {"jpeg cut in half", Data(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)), kMaxDecodedPixels, "JPEG"},
      {"jpeg with noise in the middle", noisyMiddle, kMaxDecodedPixels, "JPEG"},
      {"jpeg over the limit", jpeg, 320 * 240 - 1, "too large"},
      {"jpeg declaring 65500 x 65500", withJpegSize(jpeg, 65500, 65500), kMaxDecodedPixels, "too large"},
      {"png cut in half", Data(png.begin(), png.begin() + static_cast<long>(png.size() / 2)), kMaxDecodedPixels, "PNG"},
      {"png declaring more rows than it has", withPngSize(png, 320, 480), kMaxDecodedPixels, "PNG"},
      {"png declaring 4 billion squared", withPngSize(png, 0xFFFFFFFFu, 0xFFFFFFFFu), kMaxDecodedPixels, "PNG"},
      {"png declaring 30000 x 30000", withPngSize(png, 30000, 30000), kMaxDecodedPixels, "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int minSide : {0, 16}) {
      DecodedImage d = decodeImageFile(file("x", c.bytes), minSide, minSide, c.maxPixels);
      EXPECT_FALSE(d.image);
      EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
    }
  }
  EXPECT_NE(decodeImageFile(dir_ + "/missing.jpg").error.find("cannot be opened"), std::string::npos);
  // Random damage, at full size and reduced: a picture or a reason, never a crash.
  for (const Data& original : {jpeg, png})
    for (int round = 0; round < 60; ++round) {
      Data d = original;
      for (int i = 1 + static_cast<int>(rng() % 8); i > 0; --i) d[rng() % d.size()] = static_cast<uint8_t>(rng());
      if (rng() % 3 == 0) d.resize(rng() % d.size());
      DecodedImage r = decodeImageFile(file("r", d), round % 2 ? 40 : 0, round % 2 ? 30 : 0);
      EXPECT_TRUE(r.image || !r.error.empty());
    }
}

// The counters a benchmark or test reads to see what was decoded.
TEST_F(FileDecode, CountsWhatIsDecoded) {
  const std::string path = file("c.jpg", encodeJPEG(*gtestutil::smoothImage(160, 120), 0.9));
  const ImageDecodeCounts before = imageDecodeCounts();
  ASSERT_TRUE(decodeImageFile(path, 20, 15).image);
  ASSERT_FALSE(decodeImageFile(dir_ + "/missing.jpg").image);
  const ImageDecodeCounts after = imageDecodeCounts();
  EXPECT_EQ(after.pictures - before.pictures, 1u);
  EXPECT_EQ(after.pixels - before.pixels, 20u * 15u);
}

}  // namespace
