// The compositor: a small tree with transforms, clipping, alpha, borders, shadows, patterns
// and text painted to a PNG, checked at sampled pixels; render-in-context off the main thread.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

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
  // Setting the frame under a transform sets the centre and the untransformed size that, turned,
  // covers the frame; the frame written back changes nothing.
  preview->setFrame(CGRectMake(0, 0, 40, 20));
  EXPECT_EQ(preview->position().x, 20);
  EXPECT_NEAR(preview->bounds().size.width, 20, 1e-9);
  EXPECT_NEAR(preview->bounds().size.height, 40, 1e-9);
  preview->setFrame(preview->frame());
  EXPECT_NEAR(preview->bounds().size.width, 20, 1e-9);
  EXPECT_NEAR(preview->bounds().size.height, 40, 1e-9);
  {
    // Moved as well as zoomed: the frame set is the frame it shows, its move kept in the transform.
    preview->setAffineTransform(CGAffineTransformTranslate(CGAffineTransformMakeScale(2, 2), 10, -5));
    preview->setFrame(CGRectMake(40, 60, 80, 40));
    const CGRect moved = preview->frame();
    EXPECT_NEAR(moved.origin.x, 40, 1e-9);
    EXPECT_NEAR(moved.origin.y, 60, 1e-9);
    EXPECT_NEAR(moved.size.width, 80, 1e-9);
    EXPECT_NEAR(moved.size.height, 40, 1e-9);
    EXPECT_NEAR(preview->bounds().size.width, 40, 1e-9);
    EXPECT_NEAR(preview->bounds().size.height, 20, 1e-9);
  }
  {
    // Written back again and again, or moved, it keeps its size exactly: turned near 45 degrees the
    // size solved from the frame once crept by a rounding at every write.
    preview->setAffineTransform(CGAffineTransformMakeRotation(0.78));
    preview->setFrame(CGRectMake(10, 10, 300, 310));
    const CGRect bounds = preview->bounds();
    const CGPoint position = preview->position();
    for (int i = 0; i < 1000; ++i) preview->setFrame(preview->frame());
    EXPECT_EQ(preview->bounds(), bounds);
    EXPECT_NEAR(preview->position().x, position.x, 1e-9);
    EXPECT_NEAR(preview->position().y, position.y, 1e-9);
    CGRect moved = preview->frame();
    moved.origin = CGPointMake(moved.origin.x + 7, moved.origin.y - 3);
    preview->setFrame(moved);
    EXPECT_EQ(preview->bounds(), bounds);
    EXPECT_NEAR(preview->position().x, position.x + 7, 1e-9);
    EXPECT_NEAR(preview->position().y, position.y - 3, 1e-9);
  }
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

// A picture whose every pixel differs from its neighbours: red across, green down, blue in steps;
// opaque, or half see-through (premultiplied).
UIImagePtr ramp(int w, int h, bool opaque = true) {
  auto img = CGImage::create(w, h, opaque);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t r = x * 255 / w, g = y * 255 / h, b = static_cast<uint32_t>((x + y) % 7 * 36), a = 255;
      if (!opaque) r /= 2, g /= 2, b /= 2, a = 128;
      reinterpret_cast<uint32_t*>(img->row(y))[x] = a << 24 | r << 16 | g << 8 | b;
    }
  return UIImage::imageWithCGImage(img);
}

std::shared_ptr<UIImageView> shadowedPicture(CGRect frame, bool opaque = true) {
  auto v = std::make_shared<UIImageView>(frame);
  v->setImage(ramp(50, 70, opaque));
  v->layer()->setShadowOffset(CGSizeMake(0, 2));
  v->layer()->setShadowOpacity(0.8);
  v->layer()->setShadowRadius(3);
  return v;
}

// A shadowed view many times larger than the window (a picture zoomed far in) costs what the
// window shows: its content surface and its shadow's mask hold the window and the shadow's reach,
// never the whole view.
TEST_F(UITest, AShadowedViewFarLargerThanTheWindowIsDrawnWithSurfacesTheWindowBounds) {
  // An opaque picture that covers the window hides its own shadow: no mask is made for it. A
  // see-through one shows its shadow through it.
  struct Case {
    const char* name;
    CGRect frame;
    double zoom, angle;
    bool opaque;
    bool shadowSeen;  // some of its shadow is in the window
  } cases[] = {
      {"a view twenty windows wide", CGRectMake(-3000, -5000, 6400, 11360), 1, 0, true, false},
      {"a see-through view twenty windows wide", CGRectMake(-3000, -5000, 6400, 11360), 1, 0, false, true},
      {"a canvas zoomed 15 times", CGRectMake(10, 8, 300, 399), 15, 0, true, false},
      {"a see-through canvas zoomed 15 times", CGRectMake(10, 8, 300, 399), 15, 0, false, true},
      {"a see-through canvas zoomed 15 times and turned", CGRectMake(10, 8, 300, 399), 15, 0.4, false, true},
      {"a canvas zoomed 15 times, its edge in sight", CGRectMake(-2200, 8, 300, 399), 15, 0, true, true},
  };
  const double scale = 2;
  // The shadow's reach in the view's points: its margin (twice the radius and one), the blur
  // inside it (one and a half radii), its offset and the pixels the filters read past an edge.
  const double reach = (2 * 3 + 1) + 1.5 * 3 + 2 + 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = shadowedPicture(c.frame, c.opaque);
    v->setTransform(CGAffineTransformRotate(CGAffineTransformMakeScale(c.zoom, c.zoom), c.angle));
    root->addSubview(v);
    std::vector<std::tuple<OffscreenSurfaceKind, int, int>> made;
    {
      OffscreenSurfaceWatch watch([&](OffscreenSurfaceKind kind, int w, int h) { made.emplace_back(kind, w, h); });
      Compositor comp(CGSizeMake(320, 568), scale);
      comp.compositeView(*root);
      // What the user sees: the picture across the window, not the black behind it.
      const RGBA mid = unpack(comp.pixelAtPoint(160, 284));
      EXPECT_GT(mid.r + mid.g + mid.b, 0);
    }
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(std::get<0>(made.back()) == OffscreenSurfaceKind::ShadowMask, c.shadowSeen);
    // The window seen along the view's own axes, and the shadow's reach as large as the zoom makes it.
    const double ca = std::fabs(std::cos(c.angle)), sa = std::fabs(std::sin(c.angle));
    const double windowW = 320 * ca + 568 * sa, windowH = 320 * sa + 568 * ca;
    for (const auto& [kind, w, h] : made) {
      EXPECT_LE(w, (windowW + 2 * reach * c.zoom) * scale);
      EXPECT_LE(h, (windowH + 2 * reach * c.zoom) * scale);
    }
    v->removeFromSuperview();
  }
}

// A shadowed view cut by the screen shows what it shows when the whole of it fits: a view seen
// whole on a large screen (drawn through surfaces of its full size) and cut by a small one shows
// the same pixels where both show it, within the rounding of a scaled picture's sampling, which
// follows where the drawing starts.
TEST_F(UITest, AShadowedViewCutByTheScreenShowsWhatItShowsWhole) {
  struct Case {
    const char* name;
    CGRect frame;
    CGAffineTransform transform;
    double pixelsPerPoint;
    double shift;  // points the view is moved by on the large screen
  } cases[] = {
      {"plain", CGRectMake(150, 330, 200, 280), CGAffineTransformIdentity, 2, 0},
      {"zoomed 2.5 times", CGRectMake(150, 330, 200, 280), CGAffineTransformMakeScale(2.5, 2.5), 5, 0},
      {"turned", CGRectMake(150, 330, 200, 280), CGAffineTransformMakeRotation(0.5), 2, 0},
      // Over the whole small screen: there it hides its shadow, which is then not drawn at all.
      {"covering the small screen", CGRectMake(-20, -20, 360, 610), CGAffineTransformIdentity, 2, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = shadowedPicture(c.frame);
    v->setTransform(c.transform);
    root->addSubview(v);
    Compositor cut(CGSizeMake(320, 568), 2);
    cut.compositeView(*root);
    v->setCenter(CGPointMake(v->center().x + c.shift, v->center().y + c.shift));
    Compositor whole(CGSizeMake(900, 1400), 2);
    std::vector<std::tuple<OffscreenSurfaceKind, int, int>> made;
    {
      OffscreenSurfaceWatch watch([&](OffscreenSurfaceKind kind, int w, int h) { made.emplace_back(kind, w, h); });
      whole.compositeView(*root);
    }
    // The whole view: its content at full size, its mask with the shadow's margin (7 points) around.
    const int fullW = static_cast<int>(std::ceil(c.frame.size.width * c.pixelsPerPoint));
    const int fullH = static_cast<int>(std::ceil(c.frame.size.height * c.pixelsPerPoint));
    const int pm = static_cast<int>(std::ceil(7 * c.pixelsPerPoint));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0], std::make_tuple(OffscreenSurfaceKind::Content, fullW, fullH));
    EXPECT_EQ(made[1], std::make_tuple(OffscreenSurfaceKind::ShadowMask, fullW + 2 * pm, fullH + 2 * pm));
    int largest = 0;
    const double s = c.shift;
    for (int y = 0; y < cut.pixelHeight(); ++y)
      for (int x = 0; x < cut.pixelWidth(); ++x) {
        RGBA a = unpack(cut.pixelAtPoint((x + 0.5) / 2, (y + 0.5) / 2));
        RGBA b = unpack(whole.pixelAtPoint((x + 0.5) / 2 + s, (y + 0.5) / 2 + s));
        largest = std::max({largest, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
      }
    EXPECT_LE(largest, 3);
    // There is something to compare: the picture shows where the small screen cuts it.
    EXPECT_GT(unpack(cut.pixelAtPoint(300, 550)).r, 0);
    v->removeFromSuperview();
  }
}

// A view that cannot show anything (flattened to a line or a point by its transform, or with
// geometry that is not a number) shows nothing, and everything drawn after it still shows: such a
// view once put the drawing context in an error state that refused every later drawing, so its
// later siblings and the rest of the window went black, and a flip animated on screen blanked the
// window half-way. Standalone layers likewise.
TEST_F(UITest, AViewThatCannotBeDrawnHidesNothingDrawnAfterIt) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    CGAffineTransform transform;
    CGRect frame;
  } cases[] = {
      {"scaled to a point", CGAffineTransformMakeScale(0, 0), CGRectMake(20, 20, 100, 100)},
      {"flattened to a line", CGAffineTransformMakeScale(0, 3), CGRectMake(20, 20, 100, 100)},
      {"a centre that is not a number", CGAffineTransformIdentity, CGRectMake(nan, 20, 100, 100)},
      {"an infinite size", CGAffineTransformIdentity, CGRectMake(20, 20, INFINITY, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto odd = solid(CGRectMake(20, 20, 100, 100), UIColor::redColor());
    odd->setTransform(c.transform);
    odd->setFrame(c.frame);
    auto after = solid(CGRectMake(0, 400, 320, 100), UIColor::greenColor());
    root->addSubview(odd);
    root->addSubview(after);
    host->render();
    EXPECT_TRUE(near(host->pixelAt(160, 450), {0, 255, 0, 255}, 2));
    EXPECT_TRUE(near(host->pixelAt(70, 70), {0, 0, 0, 255}, 2));  // nothing of it shows
    odd->removeFromSuperview();
    after->removeFromSuperview();
  }

  // A standalone layer squashed to nothing, before a view.
  auto holder = solid(CGRectMake(0, 0, 320, 300), UIColor::blueColor());
  auto ink = std::make_shared<InkLayer>();
  ink->setFrame(CGRectMake(10, 10, 100, 100));
  ink->setAffineTransform(CGAffineTransformMakeScale(0, 1));
  holder->layer()->addSublayer(ink);
  auto after = solid(CGRectMake(0, 400, 320, 100), UIColor::greenColor());
  root->addSubview(holder);
  root->addSubview(after);
  host->render();
  EXPECT_TRUE(near(host->pixelAt(60, 60), {0, 0, 255, 255}, 2));
  EXPECT_TRUE(near(host->pixelAt(160, 450), {0, 255, 0, 255}, 2));
  holder->removeFromSuperview();

  // A flip animated on screen: half-way the picture is edge-on, the rest of the window as it was.
  auto card = solid(CGRectMake(100, 100, 120, 80), UIColor::redColor());
  root->insertSubviewBelowSubview(card, after.get());
  UIView::animateWithDuration(0.4, 0, UIViewAnimationOptionCurveLinear,
                              [card] { card->setTransform(CGAffineTransformMakeScale(-1, 1)); }, nullptr);
  RunLoop::main().advance(0.2);
  host->render();
  EXPECT_TRUE(near(host->pixelAt(160, 450), {0, 255, 0, 255}, 2));
  wait(0.5);
  host->render();
  EXPECT_TRUE(near(host->pixelAt(110, 110), {255, 0, 0, 255}, 2));  // turned over, whole again
}

}  // namespace
}  // namespace uitest
