#include "graphics_test_util.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/UIImage.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <random>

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage d = decodeImageData(c.data.data(), c.data.size());
    EXPECT_EQ(d.image, nullptr);
    EXPECT_FALSE(d.error.empty());
    EXPECT_EQ(UIImage::imageWithData(c.data), nullptr);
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
      if (r.image) EXPECT_GT(r.image->width(), 0);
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

}  // namespace
