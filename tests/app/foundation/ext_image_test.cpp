/*
 * Checks the photo record ExtImage and the exposures it holds: which form is made from the other,
 * what counts as valid or HDR, the size limits and the full-screen copy. Several checks compare
 * pointers instead of contents, because the point is that a costly picture is made once and then
 * handed out again. The last test compares the record's full-screen copy with the one
 * ImagePathHelper draws, at sample points and within a small tolerance.
 */
#include "app/foundation/Album/ExtImage.h"

#include <cstdlib>

#include "app/foundation/Album/ImagePathHelper.h"
#include "foundation_test_support.h"

using namespace platform;
using ftest::gradientImage;

TEST(ExtImage, ExposureMakesEachFormFromTheOtherOnce) {
  auto jpeg = UIImageJPEGRepresentation(gradientImage(40, 30), 0.9);
  ASSERT_TRUE(jpeg);
  ExposedImage fromData(nullptr, jpeg, ExposurePlain);
  auto a = fromData.image();
  ASSERT_TRUE(a);
  EXPECT_EQ(fromData.image(), a);  // decoded once
  ExposedImage fromImage(gradientImage(40, 30), std::nullopt, ExposurePlain);
  // Held by reference so that the address can be compared below: a second call must return the
  // same stored data, not encode again.
  const auto& d1 = fromImage.jpegRepresentation();
  ASSERT_TRUE(d1);
  EXPECT_EQ(&fromImage.jpegRepresentation(), &d1);
  // With neither picture nor data there is nothing to encode, so the result is empty.
  EXPECT_FALSE(ExposedImage(nullptr, std::nullopt, 2).jpegRepresentation().has_value());
}

TEST(ExtImage, ValidityAndHDR) {
  ExtImage empty(std::vector<ExposedImagePtr>{}, Dictionary{});
  EXPECT_FALSE(empty.isValid());
  EXPECT_FALSE(empty.jpegRepresentationOfFullImage().has_value());
  EXPECT_FALSE(empty.fullImages().has_value());
  ExtImage single(gradientImage(10, 10), nullptr, Dictionary{});
  EXPECT_TRUE(single.isValid());
  EXPECT_FALSE(single.isHDR());
  EXPECT_EQ(single.brightImage(), nullptr);
  // Different blue values, 1 and 2, but the checks below go by object identity.
  auto dark = gradientImage(10, 10, 1), bright = gradientImage(10, 10, 2);
  ExtImage pair({std::make_shared<ExposedImage>(bright, std::nullopt, ExposureBright),
                 std::make_shared<ExposedImage>(dark, std::nullopt, ExposureDark)},
                Dictionary{});
  EXPECT_TRUE(pair.isHDR());
  EXPECT_EQ(pair.brightImage(), bright);
  EXPECT_EQ(pair.darkImage(), dark);
  EXPECT_EQ(pair.plainImages().size(), 2u);
  // The exposures keep the order they were given in, bright first, so index 1 is the dark one.
  EXPECT_EQ(pair.fullImages()->at(1), dark);
}

TEST(ExtImage, SizeLimits) {
  struct Case {
    int w, h;
    bool edit, collage;
  };
  // Only the sizes matter: flat pictures keep these quick.
  const Case cases[] = {{4500, 8000, true, false}, {4501, 100, false, false}, {4500, 4500, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ExtImage r(UIImage::imageWithCGImage(CGImage::create(c.w, c.h, true)), nullptr, Dictionary{});
    EXPECT_EQ(r.isValidSizeForEdit(), c.edit);
    EXPECT_EQ(r.isValidSizeForCollage(), c.collage);
  }
}

TEST(ExtImage, FullscreenCopyIsMadeOnceAndKept) {
  ExtImage r(gradientImage(3264, 2448), nullptr, Dictionary{});
  auto f = r.fullscreenImage();
  ASSERT_TRUE(f);
  // The width is brought to 600 and the height follows: 2448 x 600 / 3264 = 450.
  EXPECT_EQ(ftest::pixelWidth(f), 600);
  EXPECT_EQ(ftest::pixelHeight(f), 450);
  // The record and its first exposure share one copy, so asking either gives the same object.
  EXPECT_EQ(r.images()[0]->fullscreenImage(), f);
}

// The record's full-screen copy has the size, the way up and the colours of the album helper's
// drawn copy, whatever the photo's orientation and scale (smooth colours, so that the two ways of
// averaging agree within rounding; the bright top-left quarter shows a turn or a mirror).
TEST(ExtImage, FullscreenCopyAgreesWithTheDrawnCopy) {
  auto photo = [](int w, int h, CGFloat scale, UIImageOrientation o) {
    auto cg = CGImage::create(w, h, true);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
      for (int x = 0; x < w; ++x) {
        const uint32_t b = (x < w / 2 && y < h / 2) ? 220 : 30;
        // Red and green rise once across the whole picture, from 0 to 254 here. gradientImage
        // would wrap from 255 back to 0 every 256 pixels, and two ways of averaging would differ
        // widely at those jumps.
        row[x] = 0xFF000000u | (uint32_t(x * 255 / w) << 16) | (uint32_t(y * 255 / h) << 8) | b;
      }
    }
    return UIImage::imageWithCGImage(cg, scale, o);
  };
  // The turned photo is stored as landscape but shown as portrait, and the 500 x 400 one has to be
  // enlarged instead of reduced.
  struct Case {
    const char* name;
    int w, h;
    CGFloat scale;
    UIImageOrientation orientation;
  } cases[] = {
      {"landscape", 3264, 2448, 1.0, UIImageOrientationUp},
      {"portrait", 2448, 3264, 1.0, UIImageOrientationUp},
      {"turned", 3264, 2448, 1.0, UIImageOrientationRight},
      {"scale 2", 2400, 1800, 2.0, UIImageOrientationUp},
      {"smaller than the screen", 500, 400, 1.0, UIImageOrientationUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UIImagePtr full = photo(c.w, c.h, c.scale, c.orientation);
    ExtImage r(full, nullptr, Dictionary{});
    UIImagePtr got = r.fullscreenImage(), drawn = ImagePathHelper::fullScreenImageForImage(full);
    ASSERT_TRUE(got && drawn);
    // A mismatch stops the test here, since the loop below reads both pictures at the same
    // coordinates.
    ASSERT_EQ(ftest::pixelWidth(got), ftest::pixelWidth(drawn));
    ASSERT_EQ(ftest::pixelHeight(got), ftest::pixelHeight(drawn));
    EXPECT_EQ(got->imageOrientation(), drawn->imageOrientation());
    EXPECT_EQ(got->scale(), drawn->scale());
    const int W = ftest::pixelWidth(got), H = ftest::pixelHeight(got);
    // Away from the quarter's edges: the quarter centres and points along both diagonals.
    const std::pair<double, double> at[] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75},
                                            {0.1, 0.1},   {0.9, 0.9},   {0.1, 0.9},   {0.9, 0.1}};
    for (auto [fx, fy] : at) {
      const int x = static_cast<int>(fx * W), y = static_cast<int>(fy * H);
      const uint32_t a = got->CGImage()->pixel(x, y), b = drawn->CGImage()->pixel(x, y);
      // Each byte is compared alone (blue, green, red, alpha from the lowest). As one number, a
      // step of 1 in red would already count as 65536.
      for (int shift : {0, 8, 16, 24})
        EXPECT_LE(std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)), 3)
            << "at " << x << "," << y << " byte " << shift / 8;
    }
  }
}
