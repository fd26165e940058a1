/*
 * A zoomable cell that keeps one image view as its scroll content and runs a small press-and-drag
 * state machine beside the normal scrolling. Each new photo is sized by makeFrameWithImage to
 * cover the cell at zoom 1, and zooming scales it from there. A touch starts a timer; if it fires
 * before the finger moves, movePhoto_ is set, later moves carry a translucent copy, and endDrag
 * reports the drop point to exDelegate_. setUp must run first, since nearly everything else uses
 * imageView_ unchecked.
 */
#include "app/collage/ImageVieweEX.h"

#include "platform/ui/touch.h"

using namespace platform;

namespace {
constexpr double kPressSeconds = 0.5;
constexpr double kMoveCopySide = 100;
}  // namespace

ImageVieweEX::ImageVieweEX() { setUp(CGRectZero, CGSizeZero, nullptr); }

ImageVieweEX::ImageVieweEX(const CGRect& frame, CGSize size, UIImagePtr image) { setUp(frame, size, std::move(image)); }

ImageVieweEX::~ImageVieweEX() {
  if (timer_) timer_->invalidate();
  setDelegate(nullptr);
}

void ImageVieweEX::setUp(const CGRect& frame, CGSize size, UIImagePtr image) {
  setFrame(frame);
  imageView_ = makeView<UIImageView>(CGRectMake(0, 0, size.width, size.height));
  imageView_->setFrame(centeredFrameForScrollView(bounds().size, imageView_.get()));
  imageView_->setImage(std::move(image));
  addSubview(imageView_);
  setExclusiveTouch(true);
  setScrollEnabled(true);
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
  setBackgroundColor(UIColor::clearColor());
  setClipsToBounds(true);
  // The block holds a bare pointer because the cell owns the recognizer; a shared one would make
  // the two keep each other alive.
  tapRecognizer_ = std::make_shared<UITapGestureRecognizer>([this](UITapGestureRecognizer* g) { tap(g); });
  addGestureRecognizer(tapRecognizer_);
  setMinimumZoomScale(1.0);
  setMaximumZoomScale(5.0);
  setContentSize(size);
  setContentOffset(CGPointZero);
  // Set last, so none of the setters above can call back into a half-built cell.
  setDelegate(this);
}

CGRect ImageVieweEX::makeFrameWithImage(const UIImagePtr& image, const CGRect& superFrame) {
  // Without a photo the cell's own size stands in, so both ratios are 1 and the result is the cell
  // itself.
  return makeFrameWithImage(image ? image->size() : superFrame.size, superFrame);
}

CGRect ImageVieweEX::makeFrameWithImage(CGSize is, const CGRect& superFrame) {
  const double W = superFrame.size.width, H = superFrame.size.height;
  // Empty sizes leave here, before they can become divisors.
  if (is.width <= 0 || is.height <= 0 || W <= 0 || H <= 0) return CGRectMake(0, 0, W, H);
  const double rw = is.width / W, rh = is.height / H;
  // The photo is relatively wider than the cell, so the height fits and the width overflows
  // evenly: 400 x 200 in 100 x 100 has ratios 4 and 2, giving width 200 at x = -50.
  if (rw > rh) {
    const double width = is.width * (H / is.height);
    return CGRectMake((W - width) / 2, 0, width, H);
  }
  if (rw < rh) {
    const double height = is.height * (W / is.width);
    return CGRectMake(0, (H - height) / 2, W, height);
  }
  return CGRectMake(0, 0, W, H);
}

CGSize ImageVieweEX::fillSize(const UIImagePtr& image) const {
  return makeFrameWithImage(image, CGRectMake(0, 0, frame().size.width, frame().size.height)).size;
}

CGRect ImageVieweEX::centeredFrameForScrollView(CGSize size, const UIView* view) const {
  CGRect f = view->frame();
  // A photo 100 wide in a 160 cell starts at 30; one 200 wide starts at 0, and scrolling reaches
  // the rest.
  f.origin.x = size.width > f.size.width ? (size.width - f.size.width) / 2 : 0;
  f.origin.y = size.height > f.size.height ? (size.height - f.size.height) / 2 : 0;
  return f;
}

void ImageVieweEX::resetRect(const CGRect& rect) {
  // The frame comes first because fillSize reads it.
  setFrame(rect);
  setZoomScale(1.0);
  const CGSize s = fillSize(imageView_->image());
  imageView_->setFrame(CGRectMake(0, 0, s.width, s.height));
  setContentSize(s);
  setContentOffset(CGPointZero);
}

UIImagePtr ImageVieweEX::image() const { return imageView_->image(); }

void ImageVieweEX::setImage(UIImagePtr image) {
  setZoomScale(1.0);
  // The size is taken before the image is moved from at the end.
  const CGSize s = fillSize(image);
  setContentSize(s);
  imageView_->setFrame(CGRectMake(0, 0, s.width, s.height));
  imageView_->setFrame(centeredFrameForScrollView(bounds().size, imageView_.get()));
  imageView_->setImage(std::move(image));
}

void ImageVieweEX::setImageAnimi(UIImagePtr image, bool fade) {
  setZoomScale(1.0);
  const CGSize s = fillSize(image);
  setContentSize(s);
  setContentOffset(CGPointZero);
  imageView_->setImage(std::move(image));
  imageView_->setFrame(CGRectMake(0, 0, s.width, s.height));
  imageView_->setFrame(centeredFrameForScrollView(bounds().size, imageView_.get()));
  if (fade) {
    imageView_->setAlpha(0);
    // The animation holds its own reference to the image view, so it does not depend on the cell
    // living for the whole fade.
    auto view = imageView_;
    UIView::animateWithDuration(0.5, [view] { view->setAlpha(1); });
  }
}

void ImageVieweEX::setImageIsScale(UIImagePtr image, bool) {
  // The zoom goes to 1 while the photo view takes its new unzoomed size, then back to z, so
  // the view is scaled once.
  const double z = zoomScale();
  setZoomScale(1.0);
  const CGSize s = fillSize(image);
  imageView_->setFrame(CGRectMake(0, 0, s.width, s.height));
  setContentSize(s);
  imageView_->setImage(std::move(image));
  setZoomScale(z);
  // Restoring the zoom changes the photo view's frame, so the centring has to follow it.
  imageView_->setFrame(centeredFrameForScrollView(bounds().size, imageView_.get()));
}

void ImageVieweEX::exchangeSuperView(ImageVieweEX* other) {
  if (!other) return;
  // Both photos are read before either cell changes; otherwise the second assignment would return
  // the photo just received.
  UIImagePtr mine = image(), theirs = other->image();
  setImageAnimi(theirs, true);
  other->setImageAnimi(mine, true);
}

void ImageVieweEX::clear() {
  if (moveImageView_) moveImageView_->setImage(nullptr);
  imageView_->setImage(nullptr);
  setZoomScale(1.0);
  setContentOffset(CGPointZero);
  if (timer_) timer_->invalidate();
  timer_ = nullptr;
  // The owner must set its delegate again before a cleared cell reports anything.
  exDelegate_ = nullptr;
}

void ImageVieweEX::cancelPendingPress() {
  // A one-shot timer is no longer valid once it has fired, so during a drag this does nothing and
  // the drag's alpha is left alone. That is why touchesMoved can call it on every move.
  if (timer_ && timer_->isValid()) {
    timer_->invalidate();
    setAlpha(1);
  }
}

void ImageVieweEX::touchesBegan(const UITouchSet&, UIEvent*) {
  cancelPendingPress();
  // The last long press may have left scrolling off; endDrag does not turn it back on.
  setScrollEnabled(true);
  movePhoto_ = false;
  // A pending timer must not keep the cell alive, and firing after the cell is gone does nothing.
  std::weak_ptr<UIView> weak = sharedFromThis();
  timer_ = NSTimer::scheduledTimerWithTimeInterval(kPressSeconds, false, [weak](NSTimer& t) {
    if (auto self = std::static_pointer_cast<ImageVieweEX>(weak.lock())) self->timerFunction(&t);
  });
}

void ImageVieweEX::timerFunction(NSTimer*) {
  // With scrolling off, the finger carries the photo instead of panning it inside the cell.
  setScrollEnabled(false);
  setAlpha(0.6);
  movePhoto_ = true;
}

void ImageVieweEX::touchesMoved(const UITouchSet& touches, UIEvent*) {
  // Moving before the half second is up cancels the press, so the touch stays a scroll.
  cancelPendingPress();
  if (!movePhoto_) return;
  setAlpha(0);
  UIView* canvas = superview();
  // The copy lives one level above the canvas, so its position is measured in that view and not in
  // the canvas.
  UIView* holder = canvas ? canvas->superview() : nullptr;
  auto touch = touches.anyObject();
  if (!holder || !touch) return;
  const CGPoint L = touch->locationInView(holder);
  if (!moveImageView_) moveImageView_ = makeView<UIImageView>(CGRectMake(0, 0, kMoveCopySide, kMoveCopySide));
  // Centred under the finger: a touch at (150, 80) puts the origin at (100, 30).
  moveImageView_->setFrame(CGRectMake(L.x - kMoveCopySide / 2, L.y - kMoveCopySide / 2, kMoveCopySide, kMoveCopySide));
  moveImageView_->setImage(image());
  moveImageView_->setAlpha(0.6);
  // Added only when it is not there yet, not again on each move.
  if (moveImageView_->superview() != holder) {
    moveImageView_->removeFromSuperview();
    holder->addSubview(moveImageView_);
  }
  holder->bringSubviewToFront(moveImageView_);
}

void ImageVieweEX::endDrag(const UITouchSet& touches) {
  // A finger lifted early must stop the timer, or the drag would begin with nothing touching the
  // cell.
  cancelPendingPress();
  if (!movePhoto_) return;
  // The delegate may re-lay the canvas: keep this cell alive while it runs.
  auto keep = sharedFromThis();
  auto touch = touches.anyObject();
  // Unlike the copy, the drop point is in the coordinates of the direct superview, as the delegate
  // expects.
  if (touch && superview() && exDelegate_) exDelegate_->pan(this, touch->locationInView(superview()));
  if (moveImageView_) moveImageView_->removeFromSuperview();
  setAlpha(1);
  movePhoto_ = false;
}

void ImageVieweEX::touchesEnded(const UITouchSet& touches, UIEvent*) { endDrag(touches); }
// Cancelling takes the same path, so the copy is removed and the cell made visible again.
void ImageVieweEX::touchesCancelled(const UITouchSet& touches, UIEvent*) { endDrag(touches); }

void ImageVieweEX::tap(UITapGestureRecognizer* recognizer) {
  if (recognizer->state() == UIGestureRecognizerStateBegan) cancelPendingPress();
  if (recognizer->state() == UIGestureRecognizerStateEnded) {
    // A tap is over, so its press timer must not go on to start a drag.
    cancelPendingPress();
    if (exDelegate_) exDelegate_->tap(this);
  }
}

std::shared_ptr<UIView> ImageVieweEX::viewForZoomingInScrollView(UIScrollView*) { return imageView_; }

void ImageVieweEX::scrollViewDidScroll(UIScrollView*) {
  if (exDelegate_) exDelegate_->scroll(this);
}

void ImageVieweEX::scrollViewDidZoom(UIScrollView*) {
  // Zooming resizes the photo view, so its origin is worked out again each time.
  imageView_->setFrame(centeredFrameForScrollView(bounds().size, imageView_.get()));
}
