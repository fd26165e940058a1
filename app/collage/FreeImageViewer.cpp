/*
 * Shows a photo card that gestures move, turn and scale through the view's centre and transform.
 * touchesBegan decides whether a touch holds the handle, and movePiece then follows
 * isRorationMode_ either to drag the print or to turn and scale it; two-finger gestures go to
 * rotatePiece and scalePiece. resultScale_ tracks the scale those gestures put into the transform,
 * and the size limits, border width and handle size are worked out from it.
 */
#include "app/collage/FreeImageViewer.h"

#include <cmath>

#include "app/collage/CollageViewControllerInternal.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/touch.h"

using namespace platform;

using collage::kCanvasH;
using collage::kCanvasW;

namespace {
const UIColor kActiveBorder = UIColor::colorWithRed(70 / 255.0, 97 / 255.0, 206 / 255.0, 1);
}  // namespace

FreeImageViewer::FreeImageViewer(const CGRect& card, UIImagePtr image) {
  card_ = makeView<UIView>();
  card_->setTag(kCardTag);
  card_->setBackgroundColor(UIColor::whiteColor());
  card_->layer()->setShadowOpacity(0.1f);
  card_->layer()->setShadowColor(UIColor::whiteColor());
  card_->layer()->setShouldRasterize(true);
  photo_ = makeView<UIImageView>();
  photo_->setTag(kPhotoTag);
  photo_->setContentMode(UIViewContentModeScaleAspectFit);
  handle_ = makeView<UIImageView>();
  handle_->setTag(kHandleTag);
  handle_->setImage(UIImage::imageNamed("collage_tool_rotate.png"));
  addSubview(card_);
  addSubview(photo_);
  addSubview(handle_);
  setBackgroundColor(UIColor::clearColor());
  setExclusiveTouch(true);
  setRectAndImage(card, std::move(image));
  resultScale_ = 1;
  addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>([this](UIPanGestureRecognizer* g) { movePiece(g); }));
  addGestureRecognizer(
      std::make_shared<UIRotationGestureRecognizer>([this](UIRotationGestureRecognizer* g) { rotatePiece(g); }));
  addGestureRecognizer(std::make_shared<UIPinchGestureRecognizer>([this](UIPinchGestureRecognizer* g) { scalePiece(g); }));
}

// The view is kHandleMargin larger than the card so that the overhanging handle still lies within
// its bounds. For a 100 x 120 card the view is 115 x 135, and the handle runs from (80, 100) to
// exactly that corner.
void FreeImageViewer::layoutCard(const CGRect& c) {
  const double w = c.size.width, h = c.size.height;
  card_->setFrame(CGRectMake(0, 0, w, h));
  photo_->setFrame(CGRectMake(2, 2, w - 4, h - 4));
  // The transform goes back to identity before the frame is set, because a frame assigned under a
  // scale would yield different bounds.
  handle_->setTransform(CGAffineTransformIdentity);
  handle_->setFrame(CGRectMake(w - 20, h - 20, 35, 35));
  handle_->setHidden(true);
}

void FreeImageViewer::setRectAndImage(const CGRect& c, UIImagePtr image) {
  setFrame(CGRectMake(c.origin.x, c.origin.y, c.size.width + kHandleMargin, c.size.height + kHandleMargin));
  layoutCard(c);
  photo_->setImage(std::move(image));
}

// Limits the right and bottom edges only; a centre too far left or up comes back unchanged.
CGPoint FreeImageViewer::keepInside(CGPoint c, CGSize size, CGSize limit) {
  if (c.x + size.width / 2 > limit.width) c.x = limit.width - size.width / 2;
  if (c.y + size.height / 2 > limit.height) c.y = limit.height - size.height / 2;
  return c;
}

// Sets bounds and centre rather than the frame, which is not reliable on a turned or scaled view.
// The transform itself is left alone.
void FreeImageViewer::changeRect(const CGRect& c) {
  const double w = c.size.width, h = c.size.height;
  setBounds(CGRectMake(0, 0, w + kHandleMargin, h + kHandleMargin));
  CGPoint centre = CGPointMake(c.origin.x + (w + kHandleMargin) / 2, c.origin.y + (h + kHandleMargin) / 2);
  // A 100-wide card at x = 200 makes a 115-wide view centred at 257.5; its right edge, 315, passes
  // 248, so the centre becomes 190.5 and orginalRect_ starts at x = 133.
  centre = keepInside(centre, CGSizeMake(w + kHandleMargin, h + kHandleMargin), CGSizeMake(kCanvasW, kCanvasH));
  orginalRect_ = CGRectMake(centre.x - (w + kHandleMargin) / 2, centre.y - (h + kHandleMargin) / 2, w, h);
  setCenter(centre);
  card_->setFrame(CGRectMake(0, 0, w, h));
  photo_->layer()->setBorderColor(UIColor::clearColor());
  photo_->setFrame(CGRectMake(2, 2, w - 4, h - 4));
  resultScale_ = 1;
  handle_->setTransform(CGAffineTransformIdentity);
  handle_->setFrame(CGRectMake(w - 20, h - 20, 35, 35));
  handle_->setHidden(true);
}

UIImagePtr FreeImageViewer::image() const { return photo_->image(); }

bool FreeImageViewer::rorationShow() const { return !handle_->isHidden(); }

void FreeImageViewer::setRoration(bool hide) {
  handle_->setHidden(hide);
  if (hide) {
    photo_->layer()->setBorderWidth(0);
    photo_->layer()->setBorderColor(UIColor::clearColor());
  } else {
    // The border is scaled along with the print, so dividing keeps it 3 points wide on screen: at
    // scale 2 it is set to 1.5.
    photo_->layer()->setBorderWidth(3.0 / resultScale_);
    photo_->layer()->setBorderColor(kActiveBorder);
  }
}

float FreeImageViewer::getAnagle(CGPoint p, CGPoint q) const {
  const CGPoint c = center();
  const double ux = p.x - c.x, uy = p.y - c.y, wx = q.x - c.x, wy = q.y - c.y;
  const double m = std::hypot(ux, uy) * std::hypot(wx, wy);
  // A point right on the centre has no direction, and dividing by its zero length must be avoided.
  if (m == 0) return 0;
  const double cosine = (ux * wx + uy * wy) / m;
  // Turns below about 0.0014 radians count as none.
  if (cosine > 0.999999 && cosine < 1.000001) return 0;
  const double a = std::acos(std::clamp(cosine, -1.0, 1.0));
  // The cross product gives the sign that acos loses. With the centre at (0, 0), q = (0, 1) and p
  // = (1, 0) it is 1, so the result is -pi/2, a counter-clockwise turn on screen where y runs
  // down.
  return static_cast<float>(ux * wy - uy * wx > 0 ? -a : a);
}

void FreeImageViewer::touchesBegan(const UITouchSet& touches, UIEvent*) {
  if (touches.count() != 1) return;
  if (UIView* parent = superview()) parent->bringSubviewToFront(this);
  isRorationMode_ = false;
  if (delegate_) delegate_->restFreeImageViewer();
  // Comes after the delegate call, so this print ends up with its handle shown whatever that call
  // did to it.
  setRoration(false);
  auto touch = touches.anyObject();
  if (CGRectContainsPoint(handle_->frame(), touch->locationInView(this))) {
    isRorationMode_ = true;
    // Kept in the superview's coordinates, as center() is; the print's own coordinates would turn
    // and scale with it during the drag.
    pushPoint_ = touch->locationInView(superview());
    length_ = static_cast<float>(std::hypot(pushPoint_.x - center().x, pushPoint_.y - center().y));
  }
}

// Must follow a change of resultScale_. The handle gets the inverse scale, so at scale 2 it is
// halved and stays 35 points on screen.
void FreeImageViewer::applyScaleSideEffects() {
  photo_->layer()->setBorderWidth(3.0 / resultScale_);
  photo_->layer()->setRasterizationScale(resultScale_);
  handle_->setTransform(CGAffineTransformMakeScale(1.0 / resultScale_, 1.0 / resultScale_));
}

void FreeImageViewer::movePiece(UIPanGestureRecognizer* g) {
  UIView* parent = superview();
  if (!parent) return;
  const CGPoint t = g->translationInView(parent);
  const auto state = g->state();
  if (state == UIGestureRecognizerStateBegan) {
    // The translation is counted from the start of the gesture, so the last value is kept and each
    // later step moves by the difference.
    movePoint_ = t;
    return;
  }
  if (state != UIGestureRecognizerStateChanged && state != UIGestureRecognizerStateEnded) return;
  if (isRorationMode_) {
    if (state == UIGestureRecognizerStateEnded || g->numberOfTouches() != 1) return;
    const CGPoint p = g->locationInView(parent);
    const float angle = getAnagle(p, pushPoint_);
    const double h = std::hypot(p.x - center().x, p.y - center().y);
    const double l = length_ > 0 ? h / length_ : 1;
    // length_ advances only when a scale is applied. Once a limit refuses further growth, the size
    // holds until the finger comes back inside the last accepted distance.
    if ((canMaxScale() && l > 1) || (canMinScale() && l < 1)) {
      setTransform(CGAffineTransformScale(transform(), l, l));
      resultScale_ = static_cast<float>(resultScale_ * l);
      length_ = static_cast<float>(h);
    }
    setTransform(CGAffineTransformRotate(transform(), angle));
    applyScaleSideEffects();
    pushPoint_ = p;
  } else {
    double dx = t.x - movePoint_.x, dy = t.y - movePoint_.y;
    const CGPoint c = center();
    const CGSize limit = parent->bounds().size;
    // Each axis is checked alone, so a print stopped at one edge still slides along it. A refused
    // step is dropped whole: centre 240 plus 10 would pass 248, so x stays 240.
    if ((dx < 0 && c.x + dx < 0) || (dx > 0 && c.x + dx > limit.width)) dx = 0;
    if ((dy < 0 && c.y + dy < 0) || (dy > 0 && c.y + dy > limit.height)) dy = 0;
    setCenter(CGPointMake(c.x + dx, c.y + dy));
    movePoint_ = t;
  }
  if (delegate_) delegate_->modifyFreeImage();
}

void FreeImageViewer::rotatePiece(UIRotationGestureRecognizer* g) {
  if (g->state() != UIGestureRecognizerStateBegan && g->state() != UIGestureRecognizerStateChanged) return;
  UIView* v = g->view();
  v->setTransform(CGAffineTransformRotate(v->transform(), g->rotation()));
  // The recognizer's rotation is cumulative; without this reset the next call would apply the
  // earlier turn again.
  g->setRotation(0);
  if (delegate_) delegate_->modifyFreeImage();
}

void FreeImageViewer::scalePiece(UIPinchGestureRecognizer* g) {
  if (g->state() != UIGestureRecognizerStateBegan && g->state() != UIGestureRecognizerStateChanged) return;
  const double s = g->scale();
  // The limit is tested before the step, so one step may carry past it: 1.9 times 1.2 gives 2.28,
  // and after that only shrinking is accepted.
  if (!((canMaxScale() && s > 1) || (canMinScale() && s < 1))) return;
  UIView* v = g->view();
  v->setTransform(CGAffineTransformScale(v->transform(), s, s));
  resultScale_ = static_cast<float>(resultScale_ * s);
  applyScaleSideEffects();
  g->setScale(1);
  if (delegate_) delegate_->modifyFreeImage();
}

void FreeImageViewer::tap(UIGestureRecognizer*) {
  if (delegate_) delegate_->tapFree(this);
}

// Resets resultScale_ and the transform together so they agree for the next photo, and drops the
// delegate so later gestures no longer report to it.
void FreeImageViewer::clear() {
  photo_->setImage(nullptr);
  delegate_ = nullptr;
  resultScale_ = 1;
  photo_->layer()->setBorderColor(UIColor::clearColor());
  setTransform(CGAffineTransformIdentity);
  handle_->setTransform(CGAffineTransformIdentity);
}
