#include "app/foundation/Album/ExtImage.h"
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
  const auto& d1 = fromImage.jpegRepresentation();
  ASSERT_TRUE(d1);
  EXPECT_EQ(&fromImage.jpegRepresentation(), &d1);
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
  auto dark = gradientImage(10, 10, 1), bright = gradientImage(10, 10, 2);
  ExtImage pair({std::make_shared<ExposedImage>(bright, std::nullopt, ExposureBright),
                 std::make_shared<ExposedImage>(dark, std::nullopt, ExposureDark)},
                Dictionary{});
  EXPECT_TRUE(pair.isHDR());
  EXPECT_EQ(pair.brightImage(), bright);
  EXPECT_EQ(pair.darkImage(), dark);
  EXPECT_EQ(pair.plainImages().size(), 2u);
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
  EXPECT_EQ(ftest::pixelWidth(f), 600);
  EXPECT_EQ(ftest::pixelHeight(f), 450);
  EXPECT_EQ(r.images()[0]->fullscreenImage(), f);
}
