/*
 * Lets a photo in a vertical stack be picked up by holding still and dragged to another place
 * among its siblings. touchesBegan starts a one-shot timer, which a move or lift cancels; if it
 * fires, timerFunction sets movePhoto_, and only then do touchesMoved and endTouch move the piece.
 * orginPoint_ is the free slot: a neighbour that is passed slides over, the slot shifts
 * accordingly, and endTouch settles the piece there. While the finger is above or below the
 * visible area, a repeating timer runs scrollParentView, which scrolls and swaps instead.
 */
#include "app/collage/ImageViewDrag.h"

#include "platform/ui/touch.h"

using namespace platform;

ImageViewDrag::ImageViewDrag(const CGRect& frame, UIImagePtr image) {
  imageView_ = makeView<UIImageView>();
  addSubview(imageView_);
  setUserInteractionEnabled(true);
  setExclusiveTouch(true);
  setRectAndImage(frame, std::move(image));
}

// A scheduled timer is held by the run loop and would go on without its piece until invalidated.
ImageViewDrag::~ImageViewDrag() {
  if (timer_) timer_->invalidate();
  if (scrollTimer_) scrollTimer_->invalidate();
}

void ImageViewDrag::setRectAndImage(const CGRect& frame, UIImagePtr image) {
  setFrame(frame);
  imageView_->setFrame(CGRectMake(0, 0, frame.size.width, frame.size.height));
  imageView_->setImage(std::move(image));
}

void ImageViewDrag::clear() {
  imageView_->setImage(nullptr);
  if (timer_) timer_->invalidate();
  if (scrollTimer_) scrollTimer_->invalidate();
  timer_ = nullptr;
  scrollTimer_ = nullptr;
  parentView_ = nullptr;
}

// A one-shot timer that has fired is no longer valid, so a piece already lifted keeps its faded
// look.
void ImageViewDrag::cancelPendingPress() {
  if (timer_ && timer_->isValid()) {
    timer_->invalidate();
    imageView_->setAlpha(1);
  }
}

void ImageViewDrag::stopScrollTimer() {
  if (scrollTimer_) scrollTimer_->invalidate();
  scrollTimer_ = nullptr;
}

void ImageViewDrag::notify() {
  if (delegate_) delegate_->modifyDragImage();
}

double ImageViewDrag::bandWidth() const { return superview() ? superview()->bounds().size.width : 320; }

// Siblings come in subview order, which timerFunction alters by raising the lifted piece, so
// callers compare frames and do not rely on the order.
std::vector<std::shared_ptr<ImageViewDrag>> ImageViewDrag::otherPieces() const {
  std::vector<std::shared_ptr<ImageViewDrag>> out;
  if (!superview()) return out;
  for (auto& v : superview()->subviews())
    if (auto p = std::dynamic_pointer_cast<ImageViewDrag>(v); p && p.get() != this) out.push_back(p);
  return out;
}

// Changes only the origin, so pieces of different heights keep their size.
void ImageViewDrag::slidePiece(const std::shared_ptr<ImageViewDrag>& q, CGPoint origin) {
  UIView::animateWithDuration(0.5, [q, origin] {
    CGRect f = q->frame();
    f.origin = origin;
    q->setFrame(f);
  });
}

void ImageViewDrag::touchesBegan(const UITouchSet& touches, UIEvent*) {
  cancelPendingPress();
  imageView_->setAlpha(1);
  movePhoto_ = false;
  auto touch = touches.anyObject();
  UIView* parent = superview();
  if (touch && parent) {
    // The stack's coordinates shift with its content, the outer view's do not. The first point
    // tells which row the finger is over, the second how far the finger itself has moved.
    currentPoint_ = touch->locationInView(parent);
    currentSuperPoint_ = touch->locationInView(parent->superview());
  }
  std::weak_ptr<UIView> weak = sharedFromThis();
  timer_ = NSTimer::scheduledTimerWithTimeInterval(kHoldSeconds, false, [weak](NSTimer&) {
    if (auto self = std::static_pointer_cast<ImageViewDrag>(weak.lock())) self->timerFunction();
  });
}

void ImageViewDrag::timerFunction() {
  // Scrolling stays off while the piece is lifted, or the stack would compete for the same drag;
  // endTouch turns it on again.
  if (parentView_) parentView_->setScrollEnabled(false);
  imageView_->setAlpha(0.6);
  movePhoto_ = true;
  orginPoint_ = frame().origin;
  if (superview()) superview()->bringSubviewToFront(this);
}

void ImageViewDrag::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  const size_t count = event ? event->allTouches().count() : touches.count();
  if (count != 1) cancelPendingPress();
  // A move within the hold time lets the stack scroll instead.
  if (timer_ && timer_->isValid()) timer_->invalidate();
  if (!movePhoto_) return;
  UIView* parent = superview();
  auto touch = touches.anyObject();
  if (!parent || !touch) return;
  UIView* outer = parent->superview();
  const CGPoint L = touch->locationInView(parent);
  const CGPoint G = touch->locationInView(outer);
  // The auto-scroll zones lie above and below the stack's visible area.
  const CGRect visible = parent->frame();
  const bool up = G.y < CGRectGetMinY(visible), down = G.y > CGRectGetMaxY(visible);
  if (up || down) {
    isUpScroll_ = up;
    if (!scrollTimer_) {
      std::weak_ptr<UIView> weak = sharedFromThis();
      scrollTimer_ = NSTimer::scheduledTimerWithTimeInterval(kScrollTick, true, [weak](NSTimer&) {
        if (auto self = std::static_pointer_cast<ImageViewDrag>(weak.lock())) self->scrollParentView();
      });
    }
    // Leaves both saved points as they were, so the first move back inside covers the whole
    // distance since the last one handled here.
    return;
  }
  stopScrollTimer();
  const double u = L.y - currentPoint_.y;
  CGPoint c = center();
  setCenter(CGPointMake(c.x + (G.x - currentSuperPoint_.x), c.y + (G.y - currentSuperPoint_.y)));
  const double band = bandWidth();
  for (auto& q : otherPieces()) {
    const CGRect qf = q->frame();
    // Only the height of the finger matters: the test spans the full band, so narrow pieces are
    // also found from the side.
    if (!CGRectContainsPoint(CGRectMake(0, qf.origin.y, band, qf.size.height), L)) continue;
    // The swap waits until the dragged frame touches a 2-point strip at the neighbour's middle,
    // not merely its edge.
    if (CGRectIntersectsRect(frame(), CGRectMake(0, CGRectGetMidY(qf) - 1, band, 2))) {
      if (u > 0) {
        // The neighbour takes the old slot, so it must be passed on before orginPoint_ changes.
        // With the slot at y = 0 and a neighbour 80 high, the neighbour goes to 0 and the new slot
        // starts at 90.
        slidePiece(q, orginPoint_);
        orginPoint_ = CGPointMake(qf.origin.x, orginPoint_.y + qf.size.height + 10);
      } else {
        // Going up, the neighbour makes room for the dragged height plus the gap of 10: from y = 0
        // it moves to 110 for a piece 100 high, and the slot becomes 0.
        slidePiece(q, CGPointMake(qf.origin.x, qf.origin.y + frame().size.height + 10));
        orginPoint_ = qf.origin;
      }
    }
    break;
  }
  notify();
  currentPoint_ = L;
  currentSuperPoint_ = G;
}

void ImageViewDrag::scrollParentView() {
  UIScrollView* parent = parentView_;
  if (!parent) {
    stopScrollTimer();
    return;
  }
  // Keeps the piece alive to the end of the tick, even if the delegate lets go of it in notify.
  auto keep = sharedFromThis();
  CGPoint o = parent->contentOffset();
  const double C = parent->contentSize().height, F = parent->frame().size.height;
  if (!isUpScroll_) {
    if (o.y < C - F) {
      parent->setContentOffset(CGPointMake(0, o.y + kScrollStep));
      // Moves the piece by the same step as the content, so it stays in place on screen under a
      // resting finger.
      setCenter(CGPointMake(center().x, center().y + kScrollStep));
    } else {
      stopScrollTimer();
    }
  } else {
    if (o.y > 0) {
      parent->setContentOffset(CGPointMake(0, o.y - kScrollStep));
      setCenter(CGPointMake(center().x, center().y - kScrollStep));
    } else {
      stopScrollTimer();
    }
  }
  // Read again because the swap tests below need the edge as it is after the step.
  o = parent->contentOffset();
  if (isUpScroll_) {
    for (auto& q : otherPieces()) {
      const CGRect qf = q->frame();
      if (!(qf.origin.y < o.y && o.y < qf.origin.y + qf.size.height)) continue;
      const double mid = CGRectGetMidY(qf);
      // The edge advances in steps and could miss the exact middle, hence a window of 6 points
      // either way: a piece at y = 200, 100 high, swaps while the top edge lies between 244 and
      // 256.
      if (mid - 6 < o.y && o.y < mid + 6) {
        slidePiece(q, CGPointMake(qf.origin.x, qf.origin.y + frame().size.height + 10));
        orginPoint_ = qf.origin;
        notify();
      }
      return;
    }
  } else {
    // The visible bottom edge in content coordinates, which takes the finger's part when scrolling
    // down.
    const double E = o.y + parent->frame().size.height;
    for (auto& q : otherPieces()) {
      const CGRect qf = q->frame();
      const double mid = CGRectGetMidY(qf);
      if (mid - 6 < E && E < mid + 6) {
        slidePiece(q, orginPoint_);
        orginPoint_ = CGPointMake(qf.origin.x, orginPoint_.y + qf.size.height + 10);
        notify();
        return;
      }
    }
  }
}

void ImageViewDrag::endTouch(const UITouchSet& touches, UIEvent* event) {
  const size_t count = event ? event->allTouches().count() : touches.count();
  if (count != 1) cancelPendingPress();
  stopScrollTimer();
  if (timer_ && timer_->isValid()) timer_->invalidate();
  // Without a lift there is no slot to settle into and scrolling was never turned off.
  if (!movePhoto_) return;
  auto touch = touches.anyObject();
  if (touch && superview()) currentPoint_ = touch->locationInView(superview());
  // The strong reference keeps the piece alive for the animation block.
  auto self = std::static_pointer_cast<ImageViewDrag>(sharedFromThis());
  const CGPoint target = orginPoint_;
  auto photo = imageView_;
  UIView::animateWithDuration(0.3, [self, target, photo] {
    CGRect f = self->frame();
    f.origin = target;
    self->setFrame(f);
    photo->setAlpha(1);
  });
  movePhoto_ = false;
  if (parentView_) parentView_->setScrollEnabled(true);
  notify();
}

void ImageViewDrag::touchesEnded(const UITouchSet& touches, UIEvent* event) { endTouch(touches, event); }
// A cancelled touch also settles the piece in the current slot; swaps already made are not undone.
void ImageViewDrag::touchesCancelled(const UITouchSet& touches, UIEvent* event) { endTouch(touches, event); }
