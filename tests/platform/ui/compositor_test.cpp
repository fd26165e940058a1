// The compositor: a small tree with transforms, clipping, alpha, borders, shadows, patterns
// and text painted to a PNG, checked at sampled pixels; render-in-context off the main thread.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/ui/compositor.h"
#include "platform/ui/label.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

std::shared_ptr<UIView> solid(CGRect f, UIColor c) {
  auto v = std::make_shared<UIView>(f);
  v->setBackgroundColor(c);
  return v;
}

// A 2 x 2 checker picture: red and green cells of `cell` pixels.
UIImagePtr checker(int cell) {
  auto img = CGImage::create(2 * cell, 2 * cell, true);
  for (int y = 0; y < 2 * cell; ++y)
    for (int x = 0; x < 2 * cell; ++x)
      reinterpret_cast<uint32_t*>(img->row(y))[x] = ((x / cell + y / cell) % 2) ? 0xFF00FF00u : 0xFFFF0000u;
  return UIImage::imageWithCGImage(img);
}

TEST_F(UITest, TreeWithTransformClipAlphaAndTextPaintsWhereItShould) {
  root->setBackgroundColor(UIColor::whiteColor());
  // A clipping parent: its child's overflow is cut.
  auto clip = solid(CGRectMake(10, 10, 100, 100), UIColor::blueColor());
  clip->setClipsToBounds(true);
  clip->addSubview(solid(CGRectMake(50, 50, 100, 100), UIColor::redColor()));
  root->addSubview(clip);
  // Half-transparent black over white.
  auto half = solid(CGRectMake(150, 10, 60, 60), UIColor::blackColor());
  half->setAlpha(0.5);
  root->addSubview(half);
  // A thin bar turned a quarter: it stands upright.
  auto bar = solid(CGRectMake(200, 200, 100, 10), UIColor::greenColor());
  bar->setTransform(CGAffineTransformMakeRotation(M_PI / 2));
  root->addSubview(bar);
  // Text.
  auto label = std::make_shared<UILabel>(CGRectMake(10, 300, 300, 60));
  label->setText("HELLO");
  label->setFont(UIFont::boldSystemFontOfSize(40));
  label->setTextColor(UIColor::blackColor());
  root->addSubview(label);
  // A hidden view paints nothing.
  auto hidden = solid(CGRectMake(250, 400, 50, 50), UIColor::redColor());
  hidden->setHidden(true);
  root->addSubview(hidden);

  std::string path = tempPath("vorandel_ui_compositor.png");
  ASSERT_TRUE(host->screenshot(path));
  // The PNG on disk holds the same picture.
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 320);
  EXPECT_EQ(cairo_image_surface_get_height(png), 568);
  auto pngPixel = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(png) +
                                             y * cairo_image_surface_get_stride(png))[x];
  };
  struct Sample {
    const char* what;
    double x, y;
    RGBA colour;
  } samples[] = {
      {"clip parent", 20, 20, {0, 0, 255, 255}},
      {"child inside the clip", 90, 90, {255, 0, 0, 255}},
      {"child cut by the clip", 130, 130, {255, 255, 255, 255}},
      {"half alpha", 180, 40, {128, 128, 128, 255}},
      {"turned bar, upright part", 250, 170, {0, 255, 0, 255}},
      {"turned bar, where it lay", 210, 205, {255, 255, 255, 255}},
      {"hidden view", 275, 425, {255, 255, 255, 255}},
  };
  for (auto& s : samples) {
    EXPECT_TRUE(near(host->pixelAt(s.x, s.y), s.colour, 2)) << s.what;
    EXPECT_TRUE(near(pngPixel(static_cast<int>(s.x), static_cast<int>(s.y)), s.colour, 2)) << s.what << " (png)";
  }
  // The text left dark pixels inside the label and none outside it.
  // (Painted once, read many times: a render per pixel is minutes under a loaded, checked build.)
  const Compositor& painted = host->render();
  int dark = 0;
  for (int y = 300; y < 360; ++y)
    for (int x = 10; x < 200; ++x)
      if (unpack(painted.pixelAtPoint(x, y)).r < 100) ++dark;
  EXPECT_GT(dark, 200);
  cairo_surface_destroy(png);
  std::filesystem::remove(path);
}

TEST_F(UITest, BorderCornerShadowAndPatternPaint) {
  root->setBackgroundColor(UIColor::whiteColor());
  auto bordered = solid(CGRectMake(20, 20, 100, 100), UIColor::whiteColor());
  bordered->layer()->setBorderWidth(4);
  bordered->layer()->setBorderColor(UIColor::blackColor());
  root->addSubview(bordered);
  auto rounded = solid(CGRectMake(150, 20, 100, 100), UIColor::blackColor());
  rounded->layer()->setCornerRadius(30);
  root->addSubview(rounded);
  auto shadowed = solid(CGRectMake(20, 200, 100, 100), UIColor::whiteColor());
  shadowed->layer()->setShadowOffset(CGSizeMake(0, 2));
  shadowed->layer()->setShadowOpacity(0.8);
  shadowed->layer()->setShadowRadius(3);
  root->addSubview(shadowed);
  auto patterned = std::make_shared<UIView>(CGRectMake(150, 200, 40, 40));
  patterned->setBackgroundColor(UIColor::colorWithPatternImage(checker(10)));
  root->addSubview(patterned);
  host->render();
  EXPECT_TRUE(near(host->pixelAt(21, 60), {0, 0, 0, 255}, 2));        // border
  EXPECT_TRUE(near(host->pixelAt(70, 70), {255, 255, 255, 255}, 2));  // inside
  EXPECT_TRUE(near(host->pixelAt(151, 21), {255, 255, 255, 255}, 2)); // cut corner
  EXPECT_TRUE(near(host->pixelAt(200, 70), {0, 0, 0, 255}, 2));
  RGBA below = unpack(host->pixelAt(70, 301));  // the shadow falls below the view
  EXPECT_LT(below.r, 200);
  EXPECT_TRUE(near(host->pixelAt(70, 340), {255, 255, 255, 255}, 2));
  // The pattern tiles from the view's origin: red, green, then red again 20 points on.
  EXPECT_TRUE(near(host->pixelAt(155, 205), {255, 0, 0, 255}, 2));
  EXPECT_TRUE(near(host->pixelAt(165, 205), {0, 255, 0, 255}, 2));
  EXPECT_TRUE(near(host->pixelAt(175, 205), {255, 0, 0, 255}, 2));
}

// A standalone layer that paints itself black (a camera preview stands in).
class InkLayer : public CALayer {
 public:
  void drawInContext(cairo_t* cr) const override {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 0, 0, bounds().size.width, bounds().size.height);
    cairo_fill(cr);
  }
};

TEST_F(UITest, StandaloneLayerFrameFollowsItsTransform) {
  root->setBackgroundColor(UIColor::whiteColor());
  auto holder = solid(CGRectMake(0, 0, 320, 400), UIColor::whiteColor());
  root->addSubview(holder);
  auto preview = std::make_shared<InkLayer>();
  preview->setFrame(CGRectMake(100, 100, 100, 50));
  holder->layer()->insertSublayer(preview, 0);
  EXPECT_TRUE(CGRectEqualToRect(preview->frame(), CGRectMake(100, 100, 100, 50)));
  // Zoomed 2x about its centre: the frame is the zoomed area, the bounds stay.
  preview->setAffineTransform(CGAffineTransformMakeScale(2, 2));
  EXPECT_TRUE(CGRectEqualToRect(preview->frame(), CGRectMake(50, 75, 200, 100)));
  EXPECT_TRUE(CGRectEqualToRect(preview->bounds(), CGRectMake(0, 0, 100, 50)));
  EXPECT_EQ(preview->position().x, 150);
  // A tap's place in the zoomed picture, mapped through the frame: 3/4 across, 1/2 down.
  CGRect f = preview->frame();
  CGPoint tap = CGPointMake(200, 125);
  EXPECT_DOUBLE_EQ((tap.x - f.origin.x) / f.size.width, 0.75);
  EXPECT_DOUBLE_EQ((tap.y - f.origin.y) / f.size.height, 0.5);
  host->render();
  EXPECT_TRUE(near(host->pixelAt(60, 80), {0, 0, 0, 255}, 2));         // inside the zoomed area only
  EXPECT_TRUE(near(host->pixelAt(45, 80), {255, 255, 255, 255}, 2));   // outside it
  // Turned a quarter: the frame swaps width and height about the same centre.
  preview->setAffineTransform(CGAffineTransformMakeRotation(M_PI / 2));
  CGRect turned = preview->frame();
  EXPECT_NEAR(turned.origin.x, 125, 1e-9);
  EXPECT_NEAR(turned.origin.y, 75, 1e-9);
  EXPECT_NEAR(turned.size.width, 50, 1e-9);
  EXPECT_NEAR(turned.size.height, 100, 1e-9);
  // Setting the frame under a transform sets the centre and the untransformed size.
  preview->setFrame(CGRectMake(0, 0, 40, 20));
  EXPECT_EQ(preview->position().x, 20);
  EXPECT_TRUE(CGRectEqualToRect(preview->bounds(), CGRectMake(0, 0, 40, 20)));
}

TEST_F(UITest, ImageViewContentModesPlaceThePicture) {
  root->setBackgroundColor(UIColor::whiteColor());
  auto img = checker(10);  // 20 x 20: red top-left, green top-right
  struct Case {
    UIViewContentMode mode;
    CGPoint redPoint, whitePoint;
  } cases[] = {
      {UIViewContentModeScaleToFill, {5, 5}, {-1, -1}},
      {UIViewContentModeScaleAspectFit, {25, 5}, {5, 5}},     // 80 x 40 view: picture 40 x 40 centred
      {UIViewContentModeScaleAspectFill, {5, 5}, {-1, -1}},   // 80 x 80 picture, clipped
      {UIViewContentModeCenter, {35, 15}, {5, 5}},
  };
  for (auto& c : cases) {
    auto iv = std::make_shared<UIImageView>(CGRectMake(0, 0, 80, 40));
    iv->setImage(img);
    iv->setContentMode(c.mode);
    iv->setClipsToBounds(true);
    root->addSubview(iv);
    host->render();
    EXPECT_TRUE(near(host->pixelAt(c.redPoint.x, c.redPoint.y), {255, 0, 0, 255}, 2)) << static_cast<int>(c.mode);
    if (c.whitePoint.x >= 0) {
      EXPECT_TRUE(near(host->pixelAt(c.whitePoint.x, c.whitePoint.y), {255, 255, 255, 255}, 2))
          << static_cast<int>(c.mode);
    }
    iv->removeFromSuperview();
  }
}

TEST_F(UITest, BigAndTurnedPicturesShowTheSameWhateverTheirSize) {
  // Left half red, right half green; orientation "right" turns it a quarter clockwise, so
  // red ends on top.
  auto halves = [](int w, int h) {
    auto img = CGImage::create(w, h, true);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(img->row(y))[x] = x < w / 2 ? 0xFFFF0000u : 0xFF00FF00u;
    return img;
  };
  root->setBackgroundColor(UIColor::whiteColor());
  for (int px : {40, 1600}) {  // drawn at its size, and reduced 40 times
    SCOPED_TRACE(px);
    auto iv = std::make_shared<UIImageView>(CGRectMake(0, 0, 40, 40));
    iv->setImage(UIImage::imageWithCGImage(halves(px, px), 1.0, UIImageOrientationRight));
    root->addSubview(iv);
    host->render();
    host->render();  // the second frame reuses a reduction
    EXPECT_TRUE(near(host->pixelAt(20, 5), {255, 0, 0, 255}, 3));
    EXPECT_TRUE(near(host->pixelAt(20, 35), {0, 255, 0, 255}, 3));
    iv->removeFromSuperview();
  }
}

TEST_F(UITest, RenderInContextWorksOffTheMainThread) {
  // A tree no window holds, drawn the way the collage compositor does.
  auto canvas = solid(CGRectMake(0, 0, 64, 64), UIColor::whiteColor());
  auto photo = std::make_shared<UIImageView>(CGRectMake(8, 8, 48, 48));
  photo->setImage(checker(4));
  photo->setTransform(CGAffineTransformMakeRotation(0.3));
  canvas->addSubview(photo);
  auto label = std::make_shared<UILabel>(CGRectMake(0, 40, 64, 20));
  label->setText("字");
  label->setBackgroundColor(UIColor::clearColor());
  canvas->addSubview(label);
  UIImagePtr onMain = imageOfView(*canvas, 2.0);
  UIImagePtr offMain;
  std::thread worker([&] { offMain = imageOfView(*canvas, 2.0); });
  worker.join();
  ASSERT_TRUE(onMain && offMain);
  ASSERT_EQ(onMain->CGImage()->width(), 128);
  EXPECT_EQ(offMain->size(), CGSizeMake(64, 64));
  EXPECT_EQ(std::memcmp(onMain->CGImage()->data(), offMain->CGImage()->data(), onMain->CGImage()->bytesPerRow() * 128),
            0);
  // renderInContext paints the model values even mid-animation.
  UIView::animateWithDuration(1.0, [&] { photo->setAlpha(0); });
  UIImagePtr during = imageOfView(*canvas, 1.0);
  EXPECT_TRUE(near(during->CGImage()->pixel(32, 32), {255, 255, 255, 255}, 2));
}

TEST_F(UITest, RasterizationScaleLowersTheResolution) {
  root->setBackgroundColor(UIColor::whiteColor());
  auto v = std::make_shared<UIImageView>(CGRectMake(0, 0, 40, 40));
  v->setImage(checker(1));  // 2 x 2 picture stretched: hard edge in the middle
  v->layer()->setShouldRasterize(true);
  v->layer()->setRasterizationScale(0.25);
  root->addSubview(v);
  Compositor comp(CGSizeMake(320, 568), 2.0);
  comp.compositeView(*root);
  // Sampled at a quarter of the resolution, the hard edge becomes a wide blend.
  RGBA nearEdge = unpack(comp.pixelAtPoint(18, 5));
  EXPECT_GT(nearEdge.g, 20);
  EXPECT_GT(nearEdge.r, 20);
}

}  // namespace
}  // namespace uitest
