/*
 * Checks the picture helpers that scale, cut, turn and crop, and the conversion between UIImage
 * and OpenCV's IplImage. The sources are gradients whose colour tells a pixel's column and row, so
 * reading one output pixel shows where it came from. Turns and conversions are compared exactly
 * because no resampling is expected there; scaled results are checked by size or within a
 * tolerance.
 */
#include <opencv2/core/core_c.h>

#include "app/foundation/Additional/UIImage+OpenCV.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "foundation_test_support.h"

using namespace platform;
using ftest::gradientImage;
using ftest::pixelHeight;
using ftest::pixelWidth;

TEST(SizeAdditional, ScaleToSizeMin) {
  struct Case {
    int w, h, k, ew, eh;
  };
  // The longer side becomes k and the other keeps the proportion, rounded: 333 x 75 / 1000 =
  // 24.975 gives 25.
  const Case cases[] = {{3264, 2448, 600, 600, 450}, {2448, 3264, 600, 450, 600}, {1000, 333, 75, 75, 25},
                        {300, 300, 200, 200, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto out = UIImageSizeAdditional::scaleToSizeMin(gradientImage(c.w, c.h), c.k);
    EXPECT_EQ(pixelWidth(out), c.ew);
    EXPECT_EQ(pixelHeight(out), c.eh);
    EXPECT_EQ(out->imageOrientation(), UIImageOrientationUp);
  }
  // Its longer side, 500, is already under 600, and this helper does not enlarge.
  auto small = gradientImage(500, 400);
  EXPECT_EQ(UIImageSizeAdditional::scaleToSizeMin(small, 600), small);  // the very same object
  EXPECT_EQ(UIImageSizeAdditional::scaleToSizeMin(nullptr, 600), nullptr);
}

TEST(SizeAdditional, ScaleImageWithPixel) {
  // The factor is the square root of 1000000 / (3264 x 2448), about 0.3538, giving 1154.7 x
  // 866.03. Both sides are expected rounded up, so the result holds 1155 x 867 = 1001385 pixels,
  // slightly over the budget.
  auto out = UIImageSizeAdditional::scaleImageWithPixel(gradientImage(3264, 2448), 1000000);
  EXPECT_EQ(pixelWidth(out), 1155);
  EXPECT_EQ(pixelHeight(out), 867);
  auto small = gradientImage(100, 100);
  // 100 x 100 is 10000 pixels, one below this budget, so the same object comes back.
  EXPECT_EQ(UIImageSizeAdditional::scaleImageWithPixel(small, 10001), small);
  // Exactly the budget: redrawn at its own size.
  auto same = UIImageSizeAdditional::scaleImageWithPixel(small, 10000);
  EXPECT_NE(same, small);
  EXPECT_EQ(pixelWidth(same), 100);
}

TEST(SizeAdditional, CutToSize2TakesTheCentredSquare) {
  auto out = UIImageSizeAdditional::cutToSize2(gradientImage(200, 100), 57, 57);
  ASSERT_TRUE(out);
  EXPECT_EQ(pixelWidth(out), 57);
  EXPECT_EQ(pixelHeight(out), 57);
  // The square starts at x = 50: the left edge's red is about 50.
  int red = (out->CGImage()->pixel(0, 28) >> 16) & 0xFF;
  // One output pixel covers about 100 / 57 = 1.75 source columns, so the first mixes columns 50
  // and 51.
  EXPECT_NEAR(red, 50, 2);
}

TEST(SizeAdditional, OrientationTable) {
  // Rows are clockwise quarter turns; columns are no flip, horizontal, vertical, both. The values
  // are orientation codes: one turn without a flip gives 3, the code that displayed() below also
  // treats as a clockwise quarter turn.
  const int table[4][4] = {{0, 4, 5, 1}, {3, 6, 7, 2}, {1, 5, 4, 0}, {2, 7, 6, 3}};
  for (int turns = 0; turns < 4; ++turns)
    for (int col = 0; col < 4; ++col) {
      bool v = col >= 2, h = col == 1 || col == 3;
      EXPECT_EQ(UIImageSizeAdditional::getImageOrientation(turns, v, h), table[turns][col]) << turns << " " << col;
    }
  EXPECT_EQ(UIImageSizeAdditional::getImageOrientation(1, true, true), 2);
  EXPECT_EQ(UIImageSizeAdditional::getImageOrientation(2, false, false), 1);
  // A turn count of 7 gives the same code as 3.
  EXPECT_EQ(UIImageSizeAdditional::getImageOrientation(7, false, false), 2);
}

TEST(SizeAdditional, RotateCode3TurnsClockwise) {
  auto src = gradientImage(400, 300);
  EXPECT_EQ(UIImageSizeAdditional::rotate(0, src), src);
  auto out = UIImageSizeAdditional::rotate(3, src);
  ASSERT_TRUE(out);
  EXPECT_EQ(pixelWidth(out), 300);
  EXPECT_EQ(pixelHeight(out), 400);
  // After a clockwise turn the source's bottom-left pixel, (0, 299), is at the top left.
  EXPECT_EQ(out->CGImage()->pixel(0, 0), src->CGImage()->pixel(0, 299));
}

// The displayed picture of each code, pixel by pixel: where source pixel (x, y) of a w x h
// bitmap lands.
static CGPoint displayed(int code, int x, int y, int w, int h) {
  // w and h are the stored size, so codes 2, 3, 6 and 7 give points in an h x w picture. For a 6 x
  // 4 bitmap, code 3 sends (0, 0) to (3, 0), the top-right corner.
  switch (code) {
    case 0: return CGPointMake(x, y);
    case 1: return CGPointMake(w - 1 - x, h - 1 - y);
    case 2: return CGPointMake(y, w - 1 - x);
    case 3: return CGPointMake(h - 1 - y, x);
    case 4: return CGPointMake(w - 1 - x, y);
    case 5: return CGPointMake(x, h - 1 - y);
    case 6: return CGPointMake(y, x);
    default: return CGPointMake(h - 1 - y, w - 1 - x);
  }
}

TEST(SizeAdditional, RotateImage2ForOrientations6And7) {
  // Unequal sides expose swapped axes, and at this size no two pixels share a colour, so a
  // misplaced one cannot pass.
  const int w = 6, h = 4;
  for (int code = 0; code < 8; ++code) {
    SCOPED_TRACE(code);
    auto src = gradientImage(w, h, 40, static_cast<UIImageOrientation>(code));
    auto out = UIImageSizeAdditional::rotateImage2(src);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->imageOrientation(), UIImageOrientationUp);
    bool turned = code == 2 || code == 3 || code == 6 || code == 7;
    ASSERT_EQ(pixelWidth(out), turned ? h : w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        CGPoint p = displayed(code, x, y, w, h);
        EXPECT_EQ(out->CGImage()->pixel(p.x, p.y), src->CGImage()->pixel(x, y)) << x << "," << y;
      }
  }
}

TEST(SizeAdditional, RotateImage2ForCodesAbove7) {
  auto src = gradientImage(5, 3, 40, static_cast<UIImageOrientation>(9));
  std::shared_ptr<const UIImage> out;
  EXPECT_NO_THROW(out = UIImageSizeAdditional::rotateImage2(src));
  ASSERT_TRUE(out);
  EXPECT_EQ(pixelWidth(out), 5);
  // An orientation code of 9 must leave the picture unturned: its last pixel, (4, 2), stays in
  // place.
  EXPECT_EQ(out->CGImage()->pixel(4, 2), src->CGImage()->pixel(4, 2));
}

TEST(SizeAdditional, CropKeepsOrientationAndRotateImageGrowsTheCanvas) {
  auto src = gradientImage(100, 80, 40, UIImageOrientationRight);  // shown 80 x 100
  auto crop = UIImageSizeAdditional::cropImage(src, CGRectMake(10, 20, 30, 40));
  ASSERT_TRUE(crop);
  // The bitmap is not turned, only cut, so the 30 x 40 rectangle of the shown picture is stored as
  // 40 x 30.
  EXPECT_EQ(crop->imageOrientation(), UIImageOrientationRight);
  EXPECT_EQ(pixelWidth(crop), 40);  // width h
  EXPECT_EQ(pixelHeight(crop), 30);
  EXPECT_EQ(crop->CGImage()->pixel(0, 0), src->CGImage()->pixel(40, 10));
  auto turned = UIImageSizeAdditional::rotateImage(gradientImage(100, 50), static_cast<float>(M_PI / 2));
  ASSERT_TRUE(turned);
  // A float holds a quarter turn only approximately, so the grown canvas may be a pixel off.
  EXPECT_NEAR(turned->size().width, 50, 1);
  EXPECT_NEAR(turned->size().height, 100, 1);
  auto ctx = UIImageSizeAdditional::createRGBBitmapContext(nullptr, 10.7f, 5.2f);
  ASSERT_TRUE(ctx);
  // The fraction of 10.7 is cut off, and a row is 10 pixels of 4 bytes without padding.
  EXPECT_EQ(ctx->width(), 10u);
  EXPECT_EQ(ctx->bytesPerRow(), 40u);
}

TEST(OpenCVConversion, RoundTripIsExact) {
  // Premultiplied, half-transparent pixels survive both ways unchanged.
  auto cg = CGImage::create(7, 5, false);
  // The colours reach at most 60 and 80, below the alpha of 128, as premultiplied pixels require.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) reinterpret_cast<uint32_t*>(cg->row(y))[x] = 0x80000000u | (x * 10 << 16) | (y * 20 << 8) | 5;
  auto img = UIImage::imageWithCGImage(cg);
  IplImage* ipl = UIImageOpenCV::GetIplImageFromUImage(img);
  ASSERT_TRUE(ipl);
  EXPECT_EQ(ipl->nChannels, 4);
  // Pixel (3, 2), so red is 3 x 10 and green 2 x 20. The row start comes from widthStep because
  // OpenCV may pad rows.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(ipl->imageData + 2 * ipl->widthStep) + 3 * 4;
  EXPECT_EQ(p[0], 0x80);  // A, R, G, B in memory
  EXPECT_EQ(p[1], 30);
  EXPECT_EQ(p[2], 40);
  EXPECT_EQ(p[3], 5);
  auto back = UIImageOpenCV::UIImageFromIplImage(ipl, false);
  // Released before the comparison, so the new picture must own its pixels.
  cvReleaseImage(&ipl);
  ASSERT_TRUE(back);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(back->CGImage()->pixel(x, y), cg->pixel(x, y));
}

TEST(OpenCVConversion, ThreeChannelsGiveAnOpaquePicture) {
  IplImage* rgb = cvCreateImage(cvSize(3, 2), IPL_DEPTH_8U, 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = reinterpret_cast<uint8_t*>(rgb->imageData + y * rgb->widthStep) + 3 * x;
      p[0] = 200;  // R
      p[1] = 100;  // G
      p[2] = static_cast<uint8_t>(x);
    }
  for (auto img : {UIImageOpenCV::UIImageFromIplImage(rgb, true), UIImageOpenCV::UIImageFromIplImage2(rgb)}) {
    ASSERT_TRUE(img);
    EXPECT_TRUE(img->CGImage()->isOpaque());
    // Alpha FF is added; 200 is C8, 100 is 64, and the blue of column 2 is 02.
    EXPECT_EQ(img->CGImage()->pixel(2, 1), 0xFFC86402u);
  }
  cvReleaseImage(&rgb);
  EXPECT_EQ(UIImageOpenCV::GetIplImageFromUImage(nullptr), nullptr);
}
