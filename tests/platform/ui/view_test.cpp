// The view tree: order, tags, geometry under transforms, conversion, autoresizing, hit
// testing and how touches are routed (exclusive touch, the key window's lock).
#include <cmath>

#include "platform/ui/control.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

// The tag defaults to 0, so a test passes one only when it tells views apart by tag.
std::shared_ptr<UIView> box(double x, double y, double w, double h, int tag = 0) {
  auto v = std::make_shared<UIView>(CGRectMake(x, y, w, h));
  v->setTag(tag);
  return v;
}

// Reads the order from index 0 upwards, which is back to front: the expected lists below start
// with the rearmost view.
std::vector<int> tags(const UIView& v) {
  std::vector<int> t;
  for (auto& s : v.subviews()) t.push_back(s->tag());
  return t;
}

// Each step starts from the order the step before it left, so adding, dropping or moving a step
// changes every expectation after it.
TEST_F(UITest, SubviewOrderFollowsInsertBringAndSend) {
  auto a = box(0, 0, 10, 10, 1), b = box(0, 0, 10, 10, 2), c = box(0, 0, 10, 10, 3), d = box(0, 0, 10, 10, 4);
  root->addSubview(a);
  root->addSubview(b);
  root->insertSubview(c, 0);
  EXPECT_EQ(tags(*root), (std::vector<int>{3, 1, 2}));
  root->insertSubviewAboveSubview(d, a.get());
  EXPECT_EQ(tags(*root), (std::vector<int>{3, 1, 4, 2}));
  // From {3, 1, 4, 2}, view 2 leaves the end and takes the place just before 3. It must be moved,
  // not listed twice.
  root->insertSubviewBelowSubview(b, c.get());  // moving an existing subview
  EXPECT_EQ(tags(*root), (std::vector<int>{2, 3, 1, 4}));
  // Taking 2 out of {2, 3, 1, 4} shifts view 1 from index 2 to index 1. The sibling's index has to
  // be the one after the removal: with the old one, 2 would land behind 4 in the list and give {3,
  // 1, 4, 2}.
  root->insertSubviewAboveSubview(b, a.get());  // moving one from before its sibling
  EXPECT_EQ(tags(*root), (std::vector<int>{3, 1, 2, 4}));
  // Here the sibling stands before the moved view, so the removal does not shift it: 3 stays at
  // index 0 and 2 goes to index 1.
  root->insertSubviewAboveSubview(b, c.get());  // and from after it
  EXPECT_EQ(tags(*root), (std::vector<int>{3, 2, 1, 4}));
  root->exchangeSubviewAtIndex(1, 2);
  EXPECT_EQ(tags(*root), (std::vector<int>{3, 1, 2, 4}));
  root->insertSubviewBelowSubview(b, c.get());
  EXPECT_EQ(tags(*root), (std::vector<int>{2, 3, 1, 4}));
  root->bringSubviewToFront(c);
  EXPECT_EQ(tags(*root), (std::vector<int>{2, 1, 4, 3}));
  root->sendSubviewToBack(d);
  EXPECT_EQ(tags(*root), (std::vector<int>{4, 2, 1, 3}));
  // The local pointer keeps the view alive once the tree lets go of it, so its superview and
  // window can still be asked for.
  a->removeFromSuperview();
  EXPECT_EQ(tags(*root), (std::vector<int>{4, 2, 3}));
  EXPECT_EQ(a->superview(), nullptr);
  EXPECT_EQ(a->window(), nullptr);
  EXPECT_EQ(c->window(), &host->window());
}

// The views form one chain, root, outer, inner, deep, so finding tag 11 from the root means going
// down three levels. The first lookup asks a view for its own tag, and a tag that no view carries
// gives null.
TEST_F(UITest, ViewWithTagSearchesDepthFirstIncludingSelf) {
  auto outer = box(0, 0, 100, 100, 5);
  auto inner = box(0, 0, 10, 10, 9);
  auto deep = box(0, 0, 5, 5, 11);
  outer->addSubview(inner);
  inner->addSubview(deep);
  root->addSubview(outer);
  EXPECT_EQ(outer->viewWithTag(5), outer);
  EXPECT_EQ(root->viewWithTag(11), deep);
  EXPECT_EQ(root->viewWithTag(42), nullptr);
  EXPECT_TRUE(deep->isDescendantOfView(outer));
  // The relation runs one way only: an ancestor is not a descendant of what it contains.
  EXPECT_FALSE(outer->isDescendantOfView(deep));
}

// The 40 x 20 view turns about its centre (120, 110), so its box becomes 20 x 40 with its origin
// at (120 - 10, 110 - 20) = (110, 90).
TEST_F(UITest, FrameIsTheBoundingBoxOfTheTransformedBounds) {
  auto v = box(100, 100, 40, 20);
  EXPECT_EQ(v->center(), CGPointMake(120, 110));
  v->setTransform(CGAffineTransformMakeRotation(M_PI / 2));
  CGRect f = v->frame();
  // Compared with a tolerance because M_PI / 2 is rounded, so its cosine does not come out as
  // exactly 0.
  EXPECT_NEAR(f.origin.x, 110, 1e-9);
  EXPECT_NEAR(f.origin.y, 90, 1e-9);
  EXPECT_NEAR(f.size.width, 20, 1e-9);
  EXPECT_NEAR(f.size.height, 40, 1e-9);
  EXPECT_EQ(v->bounds().size, CGSizeMake(40, 20));  // untouched by the transform
}

// Setting the frame of a transformed view sets its centre and its untransformed size so that it
// covers the frame given; reading the frame and writing it back changes nothing. A zoomed view
// written back with its own frame once took the zoomed size as its own and grew at every write.
TEST_F(UITest, SettingTheFrameOfATransformedViewCoversThatFrame) {
  // The frame given is the box around the transformed bounds, so the setter has to solve for the
  // size. For the stretched case that is 200 / 2 = 100 by 100 / 0.5 = 200. For the 30 degree turn,
  // the box of a 100 x 50 view is 100 cos + 50 sin = 111.6 wide and 100 sin + 50 cos = 93.3 high,
  // and both equations together must lead back to 100 x 50.
  struct Case {
    const char* name;
    CGAffineTransform transform;
    CGRect frame;
    CGSize bounds;  // the untransformed size that covers the frame
  } cases[] = {
      {"no transform", CGAffineTransformIdentity, CGRectMake(10, 20, 200, 100), CGSizeMake(200, 100)},
      {"zoomed 2x", CGAffineTransformMakeScale(2, 2), CGRectMake(10, 20, 200, 100), CGSizeMake(100, 50)},
      {"zoomed 15x", CGAffineTransformMakeScale(15, 15), CGRectMake(0, 0, 4500, 3000), CGSizeMake(300, 200)},
      // Once taken for flat, as any transform with a determinant below a fixed threshold, and given
      // a square's proportions.
      {"zoomed far out", CGAffineTransformMakeScale(1.0 / 65536, 1.0 / 65536), CGRectMake(0, 0, 200, 100),
       CGSizeMake(200 * 65536.0, 100 * 65536.0)},
      {"stretched 2 x 0.5", CGAffineTransformMakeScale(2, 0.5), CGRectMake(0, 0, 200, 100), CGSizeMake(100, 200)},
      {"mirrored", CGAffineTransformMakeScale(-1, 1), CGRectMake(5, 5, 60, 40), CGSizeMake(60, 40)},
      {"a quarter turn", CGAffineTransformMakeRotation(M_PI / 2), CGRectMake(104, 167, 112, 140),
       CGSizeMake(140, 112)},
      {"three quarter turns", CGAffineTransformMakeRotation(3 * M_PI / 2), CGRectMake(0, 0, 30, 90),
       CGSizeMake(90, 30)},
      {"turned 30 degrees", CGAffineTransformMakeRotation(M_PI / 6),
       CGRectMake(0, 0, 100 * std::cos(M_PI / 6) + 50 * 0.5, 100 * 0.5 + 50 * std::cos(M_PI / 6)),
       CGSizeMake(100, 50)},
      {"moved and zoomed", CGAffineTransformTranslate(CGAffineTransformMakeScale(2, 2), 10, -5),
       CGRectMake(40, 60, 80, 40), CGSizeMake(40, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = box(0, 0, 10, 10);
    // The transform has to be in place before the frame is set, because the size is worked out
    // from the transform the view has at that moment.
    v->setTransform(c.transform);
    v->setFrame(c.frame);
    // For the far zoomed-out case the expected width is 13107200, where neighbouring doubles lie
    // further apart than 1e-9, so the result must be exact. A scale that is a power of two makes
    // that possible.
    EXPECT_NEAR(v->bounds().size.width, c.bounds.width, 1e-9);
    EXPECT_NEAR(v->bounds().size.height, c.bounds.height, 1e-9);
    const CGRect f = v->frame();
    EXPECT_NEAR(f.origin.x, c.frame.origin.x, 1e-9);
    EXPECT_NEAR(f.origin.y, c.frame.origin.y, 1e-9);
    EXPECT_NEAR(f.size.width, c.frame.size.width, 1e-9);
    EXPECT_NEAR(f.size.height, c.frame.size.height, 1e-9);
    // Written back, and written back with only its origin moved (how screens centre a zoomed view).
    const CGRect bounds = v->bounds();
    const CGPoint centre = v->center();
    // Repeating the write lets a small error add up. A 2x view that took its zoomed size as its
    // own would double each time and be 32 times too large after five writes.
    for (int i = 0; i < 5; ++i) v->setFrame(v->frame());
    // The bounds are compared without a stated tolerance, unlike the centre below.
    EXPECT_EQ(v->bounds(), bounds);
    EXPECT_NEAR(v->center().x, centre.x, 1e-9);
    EXPECT_NEAR(v->center().y, centre.y, 1e-9);
    CGRect moved = v->frame();
    // Only the origin changes, by (7, -3), so the centre must move by the same amount and the size
    // must stay.
    moved.origin = CGPointMake(moved.origin.x + 7, moved.origin.y - 3);
    v->setFrame(moved);
    EXPECT_NEAR(v->bounds().size.width, bounds.size.width, 1e-9);
    EXPECT_NEAR(v->bounds().size.height, bounds.size.height, 1e-9);
    EXPECT_NEAR(v->center().x, centre.x + 7, 1e-9);
    EXPECT_NEAR(v->center().y, centre.y - 3, 1e-9);
  }
}

// No rectangle turned by 45 degrees has a box wider than tall: the view keeps its proportions
// and covers the frame, and writing its frame back still changes nothing.
TEST_F(UITest, AViewTurnedSoNoSizeFitsKeepsItsProportionsAndCoversTheFrame) {
  // The 40 x 20 start matters: its 2:1 proportions are what the view has to keep below.
  auto v = box(0, 0, 40, 20);
  v->setTransform(CGAffineTransformMakeRotation(M_PI / 4));
  // At 45 degrees the box is always a square with side (w + h) * 0.7071, so 200 x 100 cannot be
  // met exactly. A 2:1 view of about 188.6 x 94.3, for example, has a 200 x 200 box, which covers
  // the frame when centred on it.
  v->setFrame(CGRectMake(0, 0, 200, 100));
  EXPECT_NEAR(v->bounds().size.width / v->bounds().size.height, 2.0, 1e-9);
  const CGRect f = v->frame();
  // The negative inset grows the box by a hair, so that rounding at an edge does not fail the
  // containment check.
  EXPECT_TRUE(CGRectContainsRect(CGRectInset(f, -1e-9, -1e-9), CGRectMake(0, 0, 200, 100)));
  EXPECT_NEAR(CGRectGetMidX(f), 100, 1e-9);
  EXPECT_NEAR(CGRectGetMidY(f), 50, 1e-9);
  const CGRect bounds = v->bounds();
  // Every size with the same w + h has this same square box at 45 degrees, so the frame alone no
  // longer determines the bounds. The write has to keep the present proportions to come back to
  // the same size.
  v->setFrame(v->frame());
  EXPECT_NEAR(v->bounds().size.width, bounds.size.width, 1e-9);
  EXPECT_NEAR(v->bounds().size.height, bounds.size.height, 1e-9);
}

TEST_F(UITest, ConversionHonoursTransformsAndScrolledBounds) {
  auto parent = box(50, 60, 200, 200);
  auto child = box(10, 20, 50, 50);
  parent->addSubview(child);
  root->addSubview(parent);
  // The origins add up on the way to the root: 50 + 10 and 60 + 20.
  EXPECT_EQ(child->convertPoint(CGPointMake(0, 0), root), CGPointMake(60, 80));
  // A scrolled parent (bounds origin moved) shifts its children.
  parent->setBounds(CGRectMake(5, 5, 200, 200));
  // With a null target the result is in window coordinates, which match the root's because the
  // root sits at the window's origin. The bounds origin is subtracted: 60 - 5 and 80 - 5.
  EXPECT_EQ(child->convertPoint(CGPointMake(0, 0), nullptr), CGPointMake(55, 75));
  // Scaled by 2 about its centre: the child's corner moves away from the centre.
  parent->setBounds(CGRectMake(0, 0, 200, 200));
  parent->setTransform(CGAffineTransformMakeScale(2, 2));
  CGPoint p = child->convertPoint(CGPointMake(0, 0), root);
  // The parent's centre is at (150, 160) in the root and (100, 100) in its own bounds. The child's
  // corner (10, 20) is 90 left of and 80 above that centre; doubled, it lands at (-30, 0).
  EXPECT_NEAR(p.x, 150 + (10 - 100) * 2, 1e-9);
  EXPECT_NEAR(p.y, 160 + (20 - 100) * 2, 1e-9);
  // Going back must apply the inverse of the same chain, so the corner returns to (0, 0).
  CGPoint back = child->convertPointFromView(p, root);
  EXPECT_NEAR(back.x, 0, 1e-9);
  EXPECT_NEAR(back.y, 0, 1e-9);
  // The child is 50 wide and its parent's scale of 2 applies to it too, hence 100.
  CGRect r = child->convertRect(child->bounds(), root);
  EXPECT_NEAR(r.size.width, 100, 1e-9);
}

// The parent grows by 100 in width and 50 in height. Along each axis the change goes to the parts
// marked flexible; an axis with none marked keeps both position and size.
TEST_F(UITest, AutoresizingSharesTheChangeAmongFlexibleParts) {
  auto parent = box(0, 0, 100, 100);
  auto stretch = box(10, 10, 80, 20);
  // The width takes all 100, from 80 to 180, and the margins of 10 stay. Nothing is flexible
  // vertically, so y and height stay as they were.
  stretch->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
  auto pinnedRight = box(70, 50, 20, 20);
  // The margins before the view take the whole change, 70 + 100 = 170 and 50 + 50 = 100, so its
  // distance to the right and bottom edges stays 10 and 30.
  pinnedRight->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin);
  auto centred = box(40, 40, 20, 20);
  // Both side margins are 40 and flexible, so each takes half of the 100 and x goes from 40 to 90.
  centred->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
  parent->addSubview(stretch);
  parent->addSubview(pinnedRight);
  parent->addSubview(centred);
  // The children are checked right after this call with no wait between, so resizing them must not
  // be put off to the end of the loop turn.
  parent->setFrame(CGRectMake(0, 0, 200, 150));
  EXPECT_EQ(stretch->frame(), CGRectMake(10, 10, 180, 20));
  EXPECT_EQ(pinnedRight->frame(), CGRectMake(170, 100, 20, 20));
  EXPECT_EQ(centred->frame(), CGRectMake(90, 40, 20, 20));
}

// Counts its layout passes and gives its first subview half its own width, so a test can see both
// that a pass ran and that it used the current bounds.
class LayoutCounter : public UIView {
 public:
  using UIView::UIView;
  void layoutSubviews() override {
    ++passes;
    if (!subviews().empty()) subviews()[0]->setFrame(CGRectMake(0, 0, bounds().size.width / 2, 10));
  }
  int passes = 0;
};

// Adding a child and being added to the root both come before the first turn, yet they lead to a
// single pass.
TEST_F(UITest, LayoutRunsAtTheEndOfTheLoopTurnWithoutPainting) {
  auto v = std::make_shared<LayoutCounter>(CGRectMake(0, 0, 100, 100));
  auto child = std::make_shared<UIView>(CGRectZero);
  v->addSubview(child);
  root->addSubview(v);
  EXPECT_EQ(v->passes, 0);  // not inside the call
  // A wait of 0 lets the loop do what is already due without asking for any time to go by.
  wait(0);
  EXPECT_EQ(v->passes, 1);
  EXPECT_EQ(child->frame().size.width, 50);
  // The new width asks for a second pass, which brings the child from 50 to 100. Setting the
  // child's frame inside that pass must not ask for a third, as the last wait checks.
  v->setFrame(CGRectMake(0, 0, 200, 100));
  wait(0);
  EXPECT_EQ(v->passes, 2);
  EXPECT_EQ(child->frame().size.width, 100);
  wait(0);
  EXPECT_EQ(v->passes, 2);  // nothing changed, no pass
}

// hitTest override: a container whose empty area lets touches through.
class PassThroughView : public UIView {
 public:
  using UIView::UIView;
  std::shared_ptr<UIView> hitTest(CGPoint p, UIEvent* e) override {
    // The base search returns the view itself only when no subview took the point. Turning that
    // answer into null makes the parent go on to the views behind; a hit on a subview passes
    // through unchanged.
    auto hit = UIView::hitTest(p, e);
    return hit.get() == this ? nullptr : hit;
  }
};

// Two boxes cover the same area and only the upper one is altered. A hit on tag 2 means the upper
// box still takes touches; tag 1 means the search went past it.
TEST_F(UITest, HitTestingSkipsHiddenTransparentAndNonInteractiveViews) {
  struct Case {
    const char* name;
    std::function<void(UIView&)> change;
    bool hitsTop;
  };
  // The two alpha cases enclose the cut-off: 0.005 no longer takes touches and 0.05 still does.
  // The two zero scales have no inverse, so a point cannot be converted into such a view and it
  // has to count as missed.
  std::vector<Case> cases = {
      {"plain", [](UIView&) {}, true},
      {"hidden", [](UIView& v) { v.setHidden(true); }, false},
      {"nearly transparent", [](UIView& v) { v.setAlpha(0.005); }, false},
      {"faint but visible", [](UIView& v) { v.setAlpha(0.05); }, true},
      {"no interaction", [](UIView& v) { v.setUserInteractionEnabled(false); }, false},
      // Once each took every touch on the screen, though nothing of it shows.
      {"scaled to nothing", [](UIView& v) { v.setTransform(CGAffineTransformMakeScale(0, 0)); }, false},
      {"flattened to a line", [](UIView& v) { v.setTransform(CGAffineTransformMakeScale(0, 1)); }, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bottom = box(0, 0, 100, 100, 1);
    auto top = box(0, 0, 100, 100, 2);
    root->addSubview(bottom);
    root->addSubview(top);
    c.change(*top);
    auto hit = host->window().hitTest(CGPointMake(50, 50), nullptr);
    // An assertion that stops the test, because the next line dereferences the hit.
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->tag(), c.hitsTop ? 2 : 1);
    // Both boxes go, so the next case again finds only its own pair in the root.
    bottom->removeFromSuperview();
    top->removeFromSuperview();
  }
}

TEST_F(UITest, HitTestingHonoursParentsAndOverrides) {
  auto parent = box(0, 0, 100, 100, 1);
  // In the parent's coordinates the child spans 80 to 130 on both axes, so (90, 90) lies in both
  // views and (120, 120) in the child alone.
  auto child = box(80, 80, 50, 50, 2);  // sticks out of its parent
  parent->addSubview(child);
  root->addSubview(parent);
  EXPECT_EQ(host->window().hitTest(CGPointMake(90, 90), nullptr), child);
  // Outside the parent's bounds the child is not reached (the parent is tested first).
  EXPECT_EQ(host->window().hitTest(CGPointMake(120, 120), nullptr), root);
  // Switching off the parent takes its whole subtree out of the search, although the child itself
  // is still enabled.
  parent->setUserInteractionEnabled(false);
  EXPECT_EQ(host->window().hitTest(CGPointMake(90, 90), nullptr), root);

  auto pass = std::make_shared<PassThroughView>(CGRectMake(0, 200, 320, 100));
  auto button = std::make_shared<UIButton>(CGRectMake(10, 10, 40, 40));
  pass->addSubview(button);
  root->addSubview(pass);
  // The point is in the container but not on the button, so the container gives way to the root.
  EXPECT_EQ(host->window().hitTest(CGPointMake(200, 250), nullptr), root);
  // The button's origin (10, 10) is relative to the container at y = 200, so it covers y from 210
  // to 250 in the window.
  EXPECT_EQ(host->window().hitTest(CGPointMake(20, 220), nullptr), button);
  // A disabled control lets the touch through to what is behind it.
  button->setEnabled(false);
  // Two steps lead to the root here: the disabled button is skipped, which leaves the container as
  // the hit, and the container's override then turns itself into null.
  EXPECT_EQ(host->window().hitTest(CGPointMake(20, 220), nullptr), root);
}

// Logs each touch call in order, so tests can compare whole sequences. None of the overrides calls
// the base class, so what arrives here is not handed on from here.
class TouchRecorder : public UIView {
 public:
  using UIView::UIView;
  // Logs how many touches came in this one call, not how many fingers are down.
  void touchesBegan(const UITouchSet& t, UIEvent*) override { log.push_back("began " + std::to_string(t.count())); }
  void touchesMoved(const UITouchSet& t, UIEvent*) override { log.push_back("moved"); }
  void touchesEnded(const UITouchSet& t, UIEvent* e) override {
    log.push_back("ended");
    last = t.anyObject()->locationInView(this);
    timestamp = t.anyObject()->timestamp();
  }
  void touchesCancelled(const UITouchSet&, UIEvent*) override { log.push_back("cancelled"); }
  std::vector<std::string> log;
  CGPoint last{};
  double timestamp = 0;
};

TEST_F(UITest, TouchesArePinnedToTheViewHitAtTouchDown) {
  auto a = std::make_shared<TouchRecorder>(CGRectMake(0, 0, 100, 100));
  auto b = std::make_shared<TouchRecorder>(CGRectMake(100, 0, 100, 100));
  root->addSubview(a);
  root->addSubview(b);
  // Read before the touch goes down. The only wait in the test is 0.1, so the final touch's
  // timestamp must be that much later on the loop's clock.
  double t0 = RunLoop::main().now();
  host->touchDown(1, CGPointMake(50, 50));
  wait(0.1);
  host->touchMove(1, CGPointMake(150, 50));  // wanders onto b
  // Lifted over the second view, yet the first one gets the end, because the view is chosen once,
  // at touch down.
  host->touchUp(1, CGPointMake(150, 60));
  EXPECT_EQ(a->log, (std::vector<std::string>{"began 1", "moved", "ended"}));
  EXPECT_TRUE(b->log.empty());
  EXPECT_EQ(a->last, CGPointMake(150, 60));  // in a's coordinates
  EXPECT_NEAR(a->timestamp - t0, 0.1, 1e-9);
}

TEST_F(UITest, ExclusiveTouchBlocksOtherViews) {
  auto exclusive = std::make_shared<TouchRecorder>(CGRectMake(0, 0, 100, 100));
  exclusive->setExclusiveTouch(true);
  auto other = std::make_shared<TouchRecorder>(CGRectMake(100, 0, 100, 100));
  root->addSubview(exclusive);
  root->addSubview(other);
  // A touch in the exclusive view keeps the other view from getting one.
  host->touchDown(1, CGPointMake(50, 50));
  // Finger 2 is refused when it goes down, so its later lift reaches nobody either.
  host->touchDown(2, CGPointMake(150, 50));
  host->touchUp(2, CGPointMake(150, 50));
  host->touchUp(1, CGPointMake(50, 50));
  EXPECT_TRUE(other->log.empty());
  // The two entries are the began and ended of finger 1.
  EXPECT_EQ(exclusive->log.size(), 2u);
  // And the exclusive view gets no touch while another view has one.
  host->touchDown(3, CGPointMake(150, 50));
  host->touchDown(4, CGPointMake(50, 50));
  host->touchUp(4, CGPointMake(50, 50));
  host->touchUp(3, CGPointMake(150, 50));
  // Still the two entries from the first half: finger 4 added nothing, while finger 3 gave the
  // other view its own pair.
  EXPECT_EQ(exclusive->log.size(), 2u);
  EXPECT_EQ(other->log.size(), 2u);
}

// The same two fingers are played with the setting off, its default, and then on. While it is off,
// the second finger's down and lift both leave no trace.
TEST_F(UITest, MultipleTouchOffDeliversOnlyTheFirstFinger) {
  auto v = std::make_shared<TouchRecorder>(CGRectMake(0, 0, 200, 200));
  root->addSubview(v);
  host->touchDown(1, CGPointMake(50, 50));
  host->touchDown(2, CGPointMake(60, 60));
  host->touchUp(2, CGPointMake(60, 60));
  host->touchUp(1, CGPointMake(50, 50));
  EXPECT_EQ(v->log, (std::vector<std::string>{"began 1", "ended"}));
  v->log.clear();
  // Changed while no finger is down, so both touches that follow start under the new setting.
  v->setMultipleTouchEnabled(true);
  host->touchDown(1, CGPointMake(50, 50));
  host->touchDown(2, CGPointMake(60, 60));
  // Each finger arrives in a call of its own with one touch in it, hence "began 1" twice and not
  // "began 2".
  EXPECT_EQ(v->log, (std::vector<std::string>{"began 1", "began 1"}));
}

TEST_F(UITest, KeyWindowLockStopsEveryTouch) {
  auto button = std::make_shared<UIButton>(CGRectMake(10, 10, 100, 44));
  int taps = 0;
  button->addTarget(this, [&] { ++taps; }, UIControlEventTouchUpInside);
  root->addSubview(button);
  // The window is the root of the tree, so switching it off shuts out everything below it at once.
  UIApplication::sharedApplication().keyWindow()->setUserInteractionEnabled(false);
  host->tap(CGPointMake(50, 30));
  EXPECT_EQ(taps, 0);
  UIApplication::sharedApplication().keyWindow()->setUserInteractionEnabled(true);
  // The same tap now counts, which shows that the lock, not the position, stopped the first one.
  host->tap(CGPointMake(50, 30));
  EXPECT_EQ(taps, 1);
}

// The three actions share one target and differ only in their event, so the log shows the order in
// which the button sends them.
TEST_F(UITest, ButtonEventsFollowTheFinger) {
  auto button = std::make_shared<UIButton>(CGRectMake(100, 100, 100, 44));
  std::vector<std::string> log;
  button->addTarget(this, [&] { log.push_back("down"); }, UIControlEventTouchDown);
  button->addTarget(this, [&] { log.push_back("upInside"); }, UIControlEventTouchUpInside);
  button->addTarget(this, [&] { log.push_back("upOutside"); }, UIControlEventTouchUpOutside);
  root->addSubview(button);
  host->touchDown(1, CGPointMake(150, 120));
  EXPECT_TRUE(button->isHighlighted());
  host->touchUp(1, CGPointMake(150, 120));
  EXPECT_FALSE(button->isHighlighted());
  // Lifted well outside (beyond the slop): up-outside.
  host->drag(CGPointMake(150, 120), CGPointMake(150, 400));
  EXPECT_EQ(log, (std::vector<std::string>{"down", "upInside", "down", "upOutside"}));
  // Removes the target for the down event alone; its other two actions stay.
  button->removeTarget(this, UIControlEventTouchDown);
  host->tap(CGPointMake(150, 120));
  // The tap still logs its release, while the count of "down" stays at the two from before the
  // removal.
  EXPECT_EQ(log.back(), "upInside");
  EXPECT_EQ(std::count(log.begin(), log.end(), "down"), 2);
}

// The button is never put in a window: the choice depends only on its state and the images set.
TEST_F(UITest, ButtonPicksTheImageOfItsStateWithNormalAsFallback) {
  auto img = [](int w) { return UIImage::imageWithCGImage(CGImage::create(w, 1)); };
  auto normal = img(1), highlighted = img(2), selected = img(3), both = img(4);
  UIButton b(CGRectMake(0, 0, 10, 10));
  b.setImage(normal, UIControlStateNormal);
  b.setImage(highlighted, UIControlStateHighlighted);
  b.setImage(selected, UIControlStateSelected);
  EXPECT_EQ(b.currentImage(), normal);
  b.setSelected(true);
  EXPECT_EQ(b.currentImage(), selected);
  b.setHighlighted(true);
  // Highlighted and selected without its own picture: the normal one.
  EXPECT_EQ(b.currentImage(), normal);
  // The state is a combination of bits with an image slot of its own. Setting it while the button
  // is in that state must take effect at once, in the image view as well.
  b.setImage(both, UIControlStateHighlighted | UIControlStateSelected);
  EXPECT_EQ(b.currentImage(), both);
  EXPECT_EQ(b.imageView()->image(), both);
  // Clearing one bit leaves the button highlighted only, so that state's own picture comes back.
  b.setSelected(false);
  EXPECT_EQ(b.currentImage(), highlighted);
}

// The numbers assume a thumb 23 wide on a 223 wide slider: its centre travels 200 points, from
// 11.5 to 211.5, so 100 points of drag are worth 50 of the 0 to 100 range.
TEST_F(UITest, SliderSendsContinuousChangesThenRelease) {
  auto slider = std::make_shared<UISlider>(CGRectMake(10, 100, 223, 23));
  slider->setMinimumValue(0);
  slider->setMaximumValue(100);
  slider->setValue(0);
  int changes = 0, releases = 0;
  slider->addTarget(this, [&] { ++changes; }, UIControlEventValueChanged);
  // One registration covers both release events, so the count does not depend on whether the
  // finger is still over the slider when it lifts.
  slider->addTarget(this, [&] { ++releases; }, UIControlEventTouchUpInside | UIControlEventTouchUpOutside);
  root->addSubview(slider);
  // Grab the thumb (at the left end) and drag it half the travel.
  host->drag(CGPointMake(10 + 11.5, 111), CGPointMake(10 + 11.5 + 100, 111), 0.3, 10);
  EXPECT_NEAR(slider->value(), 50, 0.5);
  // A lower bound, since only the fact that changes keep coming during the drag matters, not their
  // exact number.
  EXPECT_GE(changes, 5);
  EXPECT_EQ(releases, 1);
  // Not continuous: one change at the end.
  changes = 0;
  slider->setContinuous(false);
  // Starts where the first drag left the thumb and ends at the right end of the travel, so the
  // value must be the maximum.
  host->drag(CGPointMake(10 + 11.5 + 100, 111), CGPointMake(10 + 11.5 + 200, 111), 0.3, 10);
  EXPECT_EQ(changes, 1);
  EXPECT_FLOAT_EQ(slider->value(), 100);
}

TEST_F(UITest, SwitchAndPageControlReportValueChanges) {
  // Created with no size and then tapped through its view rather than at a fixed point.
  auto sw = std::make_shared<UISwitch>(CGRectMake(10, 10, 0, 0));
  auto pages = std::make_shared<UIPageControl>(CGRectMake(0, 100, 320, 36));
  pages->setNumberOfPages(3);
  int swChanges = 0, pageChanges = 0;
  sw->addTarget(this, [&] { ++swChanges; }, UIControlEventValueChanged);
  pages->addTarget(this, [&] { ++pageChanges; }, UIControlEventValueChanged);
  root->addSubview(sw);
  root->addSubview(pages);
  host->tapView(sw);
  EXPECT_TRUE(sw->isOn());
  EXPECT_EQ(swChanges, 1);
  // Right of the middle, so each tap goes one page on: 0 to 1, then 1 to 2.
  host->tap(CGPointMake(300, 118));
  host->tap(CGPointMake(300, 118));
  host->tap(CGPointMake(300, 118));  // already on the last page
  EXPECT_EQ(pages->currentPage(), 2);
  // Three taps but two events: a tap that leaves the page as it is must not report a change.
  EXPECT_EQ(pageChanges, 2);
}

}  // namespace
}  // namespace uitest
