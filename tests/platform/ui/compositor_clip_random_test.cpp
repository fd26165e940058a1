// Shadowed views the window cuts, in seeded random scenes: what reaches the screen is the same as
// drawing the view whole, and what the compositor makes off screen is bounded by the window and
// the shadow's reach however large, far or zoomed the view.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ui/compositor.h"
#include "platform/ui/layer.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

// Every pixel differs from its neighbours, so a picture drawn a pixel off shows.
UIImagePtr gradientPicture(int w, int h, bool opaque) {
  auto img = CGImage::create(w, h, opaque);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t r = x * 255 / w, g = y * 255 / h, b = static_cast<uint32_t>((x + y) % 7 * 36), a = 255;
      if (!opaque) r /= 2, g /= 2, b /= 2, a = 128;
      reinterpret_cast<uint32_t*>(img->row(y))[x] = a << 24 | r << 16 | g << 8 | b;
    }
  return UIImage::imageWithCGImage(img);
}

struct Scene {
  std::shared_ptr<UIView> root, container, parent;
  std::shared_ptr<UIImageView> view;
  double shadowRadius = 0;
  CGSize shadowOffset;
  std::string description;
};

// A window-sized container (so it can be moved into a larger screen), a parent that may clip,
// turn, zoom or fade, and in it a picture with a shadow that may be turned, zoomed, mirrored,
// faded, rounded and bordered. `frame` places the picture in its parent.
Scene randomScene(std::mt19937_64& rng, CGSize rootSize, const std::function<CGRect(std::mt19937_64&)>& frame, double maxZoom,
                  double maxRadius, double maxOffset) {
  std::uniform_real_distribution<double> u(0, 1);
  Scene s;
  s.root = std::make_shared<UIView>(CGRectMake(0, 0, rootSize.width, rootSize.height));
  s.root->setBackgroundColor(UIColor::blackColor());
  s.container = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
  s.root->addSubview(s.container);
  s.parent = std::make_shared<UIView>(CGRectMake(-100 + u(rng) * 200, -100 + u(rng) * 200, 300 + u(rng) * 300, 400 + u(rng) * 300));
  const bool clips = u(rng) < 0.3, turned = u(rng) < 0.3, faded = u(rng) < 0.2;
  s.parent->setClipsToBounds(clips);
  if (turned) s.parent->setTransform(CGAffineTransformMakeRotation((u(rng) - 0.5) * 1.2));
  if (faded) s.parent->setAlpha(0.6);
  s.container->addSubview(s.parent);
  const bool opaque = u(rng) < 0.6;
  const CGRect f = frame(rng);
  s.view = std::make_shared<UIImageView>(f);
  s.view->setImage(gradientPicture(std::clamp(static_cast<int>(f.size.width / 4), 2, 64),
                                   std::clamp(static_cast<int>(f.size.height / 4), 2, 64), opaque));
  const int kind = static_cast<int>(u(rng) * 5);
  const double zoom = 1 + u(rng) * (maxZoom - 1);
  const CGAffineTransform transforms[] = {CGAffineTransformIdentity, CGAffineTransformMakeRotation((u(rng) - 0.5) * 6.28),
                                          CGAffineTransformMakeScale(zoom, zoom),
                                          CGAffineTransformRotate(CGAffineTransformMakeScale(zoom, zoom), u(rng) * 3),
                                          CGAffineTransformMakeScale(-1, 1)};
  s.view->setTransform(transforms[kind]);
  if (u(rng) < 0.3) s.view->setAlpha(0.7);
  if (u(rng) < 0.3) s.view->layer()->setCornerRadius(u(rng) * 30), s.view->setClipsToBounds(true);
  if (u(rng) < 0.3) s.view->layer()->setBorderWidth(1 + u(rng) * 5), s.view->layer()->setBorderColor(UIColor::whiteColor());
  s.shadowRadius = u(rng) < 0.3 ? u(rng) * maxRadius : u(rng) * 6;
  s.shadowOffset = u(rng) < 0.3 ? CGSizeMake((u(rng) - 0.5) * 2 * maxOffset, (u(rng) - 0.5) * 2 * maxOffset)
                                : CGSizeMake((u(rng) - 0.5) * 8, (u(rng) - 0.5) * 8);
  s.view->layer()->setShadowRadius(s.shadowRadius);
  s.view->layer()->setShadowOffset(s.shadowOffset);
  s.view->layer()->setShadowOpacity(0.5 + u(rng) * 0.5);
  s.parent->addSubview(s.view);
  s.description = "parent clips " + std::to_string(clips) + " turned " + std::to_string(turned) + " faded " +
                  std::to_string(faded) + ", view opaque " + std::to_string(opaque) + " transform kind " + std::to_string(kind) +
                  " frame " + std::to_string(f.origin.x) + "," + std::to_string(f.origin.y) + " " + std::to_string(f.size.width) +
                  "x" + std::to_string(f.size.height) + " shadow radius " + std::to_string(s.shadowRadius) + " offset " +
                  std::to_string(s.shadowOffset.width) + "," + std::to_string(s.shadowOffset.height);
  return s;
}

// The shadow's reach in the view's points: its margin (twice the radius and one), the blur inside
// it (one and a half radii), its offset and the pixels the filters read past an edge.
double shadowReach(const Scene& s) {
  return (2 * s.shadowRadius + 1) + 1.5 * s.shadowRadius + 2 +
         std::max(std::fabs(s.shadowOffset.width), std::fabs(s.shadowOffset.height)) + 3;
}

// Each surface made fits the window seen in the view's own points (no more than the view) plus the
// shadow's reach on every side, at the device pixels one of the view's points covers.
void expectSurfacesWithinTheWindow(const Scene& s, const std::vector<std::tuple<OffscreenSurfaceKind, int, int>>& made) {
  const CGRect window = s.view->convertRectFromView(CGRectMake(0, 0, 320, 568), s.root.get());
  const CGAffineTransform t = s.view->transform(), pt = s.parent->transform();
  const double pixelsPerPoint = 2 * std::sqrt(std::fabs(t.a * t.d - t.b * t.c)) * std::sqrt(std::fabs(pt.a * pt.d - pt.b * pt.c));
  const CGSize own = s.view->bounds().size;
  const double reach = shadowReach(s);
  for (const auto& [kind, w, h] : made) {
    EXPECT_LE(w, (std::min(window.size.width, own.width) + 2 * reach) * pixelsPerPoint + 8) << static_cast<int>(kind);
    EXPECT_LE(h, (std::min(window.size.height, own.height) + 2 * reach) * pixelsPerPoint + 8) << static_cast<int>(kind);
  }
}

// Small views near and across the window's edges: the window (cut) and a screen large enough to
// hold the view and its shadow whole, the scene moved into its middle, show the same pixels.
TEST_F(UITest, RandomShadowedViewsCutByTheWindowShowWhatTheyShowWhole) {
  std::mt19937_64 rng(777);
  const double shift = 600;
  auto nearTheEdges = [](std::mt19937_64& r) {
    std::uniform_real_distribution<double> u(0, 1);
    return CGRectMake(-300 + u(r) * 900, -300 + u(r) * 1100, 20 + u(r) * 300, 20 + u(r) * 300);
  };
  for (int i = 0; i < 6; ++i) {
    Scene s = randomScene(rng, CGSizeMake(320 + 2 * shift, 568 + 2 * shift), nearTheEdges, 3, 40, 100);
    SCOPED_TRACE("case " + std::to_string(i) + ": " + s.description);
    std::vector<std::tuple<OffscreenSurfaceKind, int, int>> made;
    Compositor cut(CGSizeMake(320, 568), 2);
    {
      OffscreenSurfaceWatch watch([&](OffscreenSurfaceKind k, int w, int h) { made.emplace_back(k, w, h); });
      cut.compositeView(*s.root);
    }
    expectSurfacesWithinTheWindow(s, made);
    s.container->setFrame(CGRectMake(shift, shift, 320, 568));
    Compositor whole(CGSizeMake(320 + 2 * shift, 568 + 2 * shift), 2);
    whole.compositeView(*s.root);
    int largest = 0;
    for (int y = 0; y < cut.pixelHeight(); ++y)
      for (int x = 0; x < cut.pixelWidth(); ++x) {
        const RGBA a = unpack(cut.pixelAtPoint((x + 0.5) / 2, (y + 0.5) / 2));
        const RGBA b = unpack(whole.pixelAtPoint((x + 0.5) / 2 + shift, (y + 0.5) / 2 + shift));
        largest = std::max({largest, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
      }
    EXPECT_LE(largest, 3);
  }
}

// Views up to sixty windows across, partly off each edge, wholly off, zoomed, turned, in clipping
// and stretched parents, with shadows far-reaching and offset either way: the surfaces stay within
// the window plus the shadow's reach, and a view whose shadow cannot reach the window makes none.
TEST_F(UITest, RandomHugeShadowedViewsAreDrawnWithSurfacesTheWindowBounds) {
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> u(0, 1);
  struct Place {
    const char* name;
    std::function<CGRect(double w, double h)> at;
  } places[] = {
      {"over the window", [](double w, double h) { return CGRectMake(-w / 2 + 160, -h / 2 + 284, w, h); }},
      {"off the left edge", [&](double w, double h) { return CGRectMake(-w + 50 + u(rng) * 100, -u(rng) * h, w, h); }},
      {"off the right edge", [&](double w, double h) { return CGRectMake(270 - u(rng) * 100, -u(rng) * h, w, h); }},
      {"off the top", [&](double w, double h) { return CGRectMake(-u(rng) * w, -h + 50 + u(rng) * 100, w, h); }},
      {"off the bottom", [&](double w, double h) { return CGRectMake(-u(rng) * w, 518 - u(rng) * 100, w, h); }},
      {"wholly off to the left", [&](double w, double h) { return CGRectMake(-w - 3000, -u(rng) * h, w, h); }},
      {"wholly off below", [&](double w, double h) { return CGRectMake(-u(rng) * w, 4000, w, h); }},
  };
  for (int i = 0; i < 21; ++i) {
    const Place& place = places[i % std::size(places)];
    const double w = 1000 + u(rng) * 19000, h = 1000 + u(rng) * 19000;
    Scene s = randomScene(rng, CGSizeMake(320, 568), [&](std::mt19937_64&) { return place.at(w, h); }, 2, 40, 300);
    SCOPED_TRACE("case " + std::to_string(i) + " " + place.name + ": " + s.description);
    std::vector<std::tuple<OffscreenSurfaceKind, int, int>> made;
    Compositor comp(CGSizeMake(320, 568), 2);
    {
      OffscreenSurfaceWatch watch([&](OffscreenSurfaceKind k, int sw, int sh) { made.emplace_back(k, sw, sh); });
      comp.compositeView(*s.root);
    }
    expectSurfacesWithinTheWindow(s, made);
    // Where neither the view nor anything its shadow could reach meets the window (the reach taken
    // at the view's largest stretch), nothing is made.
    const CGRect onScreen = s.view->convertRect(s.view->bounds(), s.root.get());
    const CGAffineTransform t = s.view->transform();
    const double stretch = std::max(std::hypot(t.a, t.b), std::hypot(t.c, t.d)) * std::max(1.0, std::hypot(s.parent->transform().a, s.parent->transform().b));
    const CGRect reachable = CGRectInset(onScreen, -shadowReach(s) * stretch * 2, -shadowReach(s) * stretch * 2);
    if (!CGRectIntersectsRect(reachable, CGRectMake(0, 0, 320, 568))) {
      EXPECT_TRUE(made.empty());
    }
  }
}

}  // namespace
}  // namespace uitest
