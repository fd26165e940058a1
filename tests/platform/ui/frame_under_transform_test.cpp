// Setting the frame of a transformed view or layer, over many seeded random transforms and frames:
// the frame read back covers the one given (and is it, when an untransformed size exists that makes
// it so), and writing the frame back, or moving it, leaves the size where it was however often.
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>

#include "platform/ui/layer.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

// Transforms of the kinds screens use (zooms near and far, turns, quarter turns with mirrors,
// stretches) and of kinds they do not (shears, arbitrary matrices), each with a translation now
// and then.
CGAffineTransform randomTransform(std::mt19937_64& rng, int kind) {
  std::uniform_real_distribution<double> u(-1, 1);
  auto logUniform = [&](double lo, double hi) { return std::exp(std::log(lo) + (std::log(hi) - std::log(lo)) * (u(rng) + 1) / 2); };
  CGAffineTransform t = CGAffineTransformIdentity;
  switch (kind % 8) {
    case 0: {
      const double s = logUniform(1e-6, 1e6);
      t = CGAffineTransformMakeScale(s, s);
      break;
    }
    case 1:
      t = CGAffineTransformMakeRotation(u(rng) * M_PI);
      break;
    case 2:
      t = CGAffineTransformMakeRotation(static_cast<int>(rng() % 4) * M_PI / 2);
      if (rng() % 2) t = CGAffineTransformConcat(CGAffineTransformMakeScale(-1, 1), t);
      break;
    case 3:
      t = CGAffineTransformMakeScale(logUniform(1e-3, 1e3) * (rng() % 2 ? -1 : 1), logUniform(1e-3, 1e3) * (rng() % 2 ? -1 : 1));
      break;
    case 4:
      t = CGAffineTransformMake(1, 0, u(rng) * 3, 1, 0, 0);
      break;
    case 5:
      t = CGAffineTransformMake(u(rng) * 4, u(rng) * 4, u(rng) * 4, u(rng) * 4, u(rng) * 500, u(rng) * 500);
      break;
    case 6:  // around 45 degrees, where a box's proportions stop deciding the size
      t = CGAffineTransformMakeRotation(M_PI / 4 + u(rng) * 1e-3);
      break;
    case 7: {
      const double s = logUniform(0.01, 100);
      t = CGAffineTransformTranslate(CGAffineTransformRotate(CGAffineTransformMakeScale(s, s), u(rng) * M_PI), u(rng) * 1000,
                                     u(rng) * 1000);
      break;
    }
  }
  return t;
}

std::string describe(const CGAffineTransform& t, const CGRect& f) {
  std::ostringstream s;
  s.precision(17);
  s << "transform (" << t.a << " " << t.b << " " << t.c << " " << t.d << " " << t.tx << " " << t.ty << ") frame (" << f.origin.x
    << " " << f.origin.y << " " << f.size.width << " " << f.size.height << ")";
  return s.str();
}

template <class Obj>
void setTransformOf(Obj& o, const CGAffineTransform& t) {
  if constexpr (std::is_same_v<Obj, CALayer>)
    o.setAffineTransform(t);
  else
    o.setTransform(t);
}

// Sets `cases` random frames under random transforms and reads each back; stops at the first frame
// that is not covered or whose size drifts when written back.
template <class Obj>
void checkRandomFrames(int cases, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < cases; ++i) {
    const CGAffineTransform t = randomTransform(rng, i);
    const CGRect f = CGRectMake(u(rng) * 1000, u(rng) * 1000, std::exp(u(rng) * 8), std::exp(u(rng) * 8));
    auto o = std::make_shared<Obj>();
    o->setFrame(CGRectMake(0, 0, std::exp(u(rng) * 4), std::exp(u(rng) * 4)));
    setTransformOf(*o, t);
    o->setFrame(f);
    SCOPED_TRACE(describe(t, f));
    const CGRect g = o->frame();
    ASSERT_TRUE(std::isfinite(g.origin.x) && std::isfinite(g.origin.y) && std::isfinite(g.size.width) &&
                std::isfinite(g.size.height));
    const double tol = 1e-9 * (std::fabs(f.origin.x) + std::fabs(f.origin.y) + f.size.width + f.size.height + 1);
    ASSERT_LE(g.origin.x, f.origin.x + tol);
    ASSERT_LE(g.origin.y, f.origin.y + tol);
    ASSERT_GE(CGRectGetMaxX(g), CGRectGetMaxX(f) - tol);
    ASSERT_GE(CGRectGetMaxY(g), CGRectGetMaxY(f) - tol);
    ASSERT_NEAR(CGRectGetMidX(g), CGRectGetMidX(f), tol);
    ASSERT_NEAR(CGRectGetMidY(g), CGRectGetMidY(f), tol);
    // Where a positive size covers the frame exactly (a box of width a*w + c*h and height
    // b*w + d*h), it is the one taken; clearly so, away from the flat and 45-degree edges.
    const double a = std::fabs(t.a), b = std::fabs(t.b), c = std::fabs(t.c), d = std::fabs(t.d);
    const double det = a * d - b * c;
    if (std::fabs(det) > 1e-3 * (a * d + b * c)) {
      const double w = (d * f.size.width - c * f.size.height) / det, h = (a * f.size.height - b * f.size.width) / det;
      if (w > 0 && h > 0) {
        const double rt = 1e-6 * (f.size.width + f.size.height);
        ASSERT_NEAR(g.size.width, f.size.width, rt);
        ASSERT_NEAR(g.size.height, f.size.height, rt);
      }
    }
    // Written back many times, then moved: the size never creeps and the centre stays put.
    const CGRect bounds = o->bounds();
    const CGPoint centre = CGPointMake(CGRectGetMidX(g), CGRectGetMidY(g));
    for (int k = 0; k < 200; ++k) o->setFrame(o->frame());
    ASSERT_EQ(o->bounds().size, bounds.size);
    ASSERT_NEAR(CGRectGetMidX(o->frame()), centre.x, tol);
    ASSERT_NEAR(CGRectGetMidY(o->frame()), centre.y, tol);
    CGRect moved = o->frame();
    moved.origin = CGPointMake(moved.origin.x + 7.25, moved.origin.y - 3.5);
    o->setFrame(moved);
    ASSERT_EQ(o->bounds().size, bounds.size);
    ASSERT_NEAR(CGRectGetMidX(o->frame()), centre.x + 7.25, tol + 1e-9);
  }
}

TEST_F(UITest, RandomFramesOfTransformedViewsCoverTheFrameAndDoNotDrift) { checkRandomFrames<UIView>(3000, 12345); }

TEST_F(UITest, RandomFramesOfTransformedLayersCoverTheFrameAndDoNotDrift) { checkRandomFrames<CALayer>(3000, 54321); }

// Transforms and frames no screen means to set (flattened, not numbers, astronomically large):
// nothing stops, a finite view's frame written back changes nothing, and the window goes on
// drawing what comes after the view.
TEST_F(UITest, DegenerateTransformsAndFramesLeaveTheWindowDrawing) {
  const double nan = std::nan(""), inf = INFINITY;
  struct Case {
    const char* name;
    CGAffineTransform t;
    CGRect f;
    bool finite;  // the view's geometry stays made of numbers
  } cases[] = {
      {"scaled to nothing", CGAffineTransformMakeScale(0, 0), CGRectMake(0, 0, 100, 50), true},
      {"flattened to a line", CGAffineTransformMakeScale(0, 2), CGRectMake(0, 0, 100, 50), true},
      {"zoomed out 1e-7", CGAffineTransformMakeScale(1e-7, 1e-7), CGRectMake(0, 0, 200, 100), true},
      {"zoomed in 1e9", CGAffineTransformMakeScale(1e9, 1e9), CGRectMake(0, 0, 200, 100), true},
      {"frame of nothing, zoomed", CGAffineTransformMakeScale(2, 2), CGRectMake(5, 5, 0, 0), true},
      {"frame of nothing, 45 degrees", CGAffineTransformMakeRotation(M_PI / 4), CGRectMake(5, 5, 0, 0), true},
      {"frame of 1e300, zoomed", CGAffineTransformMakeScale(2, 2), CGRectMake(-1e300, -1e300, 1e300, 1e300), true},
      {"transform not a number", CGAffineTransformMake(nan, 0, 0, 1, 0, 0), CGRectMake(0, 0, 200, 100), false},
      {"transform infinite", CGAffineTransformMake(inf, 0, 0, 1, 0, 0), CGRectMake(0, 0, 200, 100), false},
      {"frame not a number", CGAffineTransformMakeScale(2, 2), CGRectMake(nan, 0, 200, 100), false},
      {"frame infinite", CGAffineTransformMakeScale(2, 2), CGRectMake(0, 0, inf, 100), false},
  };
  auto after = std::make_shared<UIView>(CGRectMake(0, 500, 320, 68));
  after->setBackgroundColor(UIColor::greenColor());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = std::make_shared<UIView>(CGRectMake(0, 0, 40, 20));
    v->setBackgroundColor(UIColor::redColor());
    v->setTransform(c.t);
    v->setFrame(c.f);
    if (c.finite) {
      const CGRect bounds = v->bounds();
      v->setFrame(v->frame());
      EXPECT_EQ(v->bounds(), bounds);
    }
    root->addSubview(v);
    root->addSubview(after);
    host->render();
    EXPECT_TRUE(near(host->pixelAt(160, 540), {0, 255, 0, 255}, 0));
    v->removeFromSuperview();
  }
}

// A frame animated on a zoomed and turned view: the screen moves between the two and comes to
// rest on the frame given, with the view's own size the one that covers it.
TEST_F(UITest, AFrameAnimatedUnderATransformEndsOnThatFrame) {
  struct Case {
    const char* name;
    CGAffineTransform t;
  } cases[] = {
      {"zoomed 2x", CGAffineTransformMakeScale(2, 2)},
      {"a quarter turn", CGAffineTransformMakeRotation(M_PI / 2)},
      {"zoomed and turned 30 degrees", CGAffineTransformRotate(CGAffineTransformMakeScale(3, 3), M_PI / 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = std::make_shared<UIView>(CGRectMake(10, 10, 60, 40));
    v->setBackgroundColor(UIColor::redColor());
    root->addSubview(v);
    v->setTransform(c.t);
    const CGRect start = v->frame();
    const CGRect target = CGRectMake(100, 200, start.size.width * 1.5, start.size.height * 1.5);
    UIView::animateWithDuration(0.4, 0, UIViewAnimationOptionCurveLinear, [&] { v->setFrame(target); }, nullptr);
    wait(0.2);
    const CGRect mid = v->presentationFrame();
    EXPECT_GT(CGRectGetMidX(mid), CGRectGetMidX(start) + 1);
    EXPECT_LT(CGRectGetMidX(mid), CGRectGetMidX(target) - 1);
    EXPECT_GT(mid.size.width, start.size.width + 1);
    EXPECT_LT(mid.size.width, target.size.width - 1);
    wait(0.3);
    const CGRect end = v->presentationFrame();
    EXPECT_NEAR(end.origin.x, target.origin.x, 1e-9);
    EXPECT_NEAR(end.origin.y, target.origin.y, 1e-9);
    EXPECT_NEAR(end.size.width, target.size.width, 1e-9);
    EXPECT_NEAR(end.size.height, target.size.height, 1e-9);
    EXPECT_EQ(v->presentationTransform(), c.t);
    host->render();
    EXPECT_TRUE(near(host->pixelAt(static_cast<int>(CGRectGetMidX(target)), static_cast<int>(CGRectGetMidY(target))),
                     {255, 0, 0, 255}, 0));
    v->removeFromSuperview();
  }
}

}  // namespace
}  // namespace uitest
