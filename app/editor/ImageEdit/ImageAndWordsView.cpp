/*
 * Builds a sticker, a template picture with a text drawn into it, and lets touches move, turn,
 * scale, edit and delete it. The text gets a font size found by stepping down from 300 until it
 * fits its rectangle. The first touch decides whether the pan that follows moves the sticker or,
 * from the handle, turns and scales it. Each accepted step multiplies the view's transform, and
 * resultScale_ gathers the scale so that border and buttons can be scaled back. Changes are
 * reported to the delegate, which also carries out editing and removal.
 */
#include "app/editor/ImageEdit/ImageAndWordsView.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/graphics/Context.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/layer.h"
#include "platform/ui/touch.h"

using namespace platform;

namespace {

constexpr double kInset = 18;    // the picture's distance from the sticker's edge
constexpr double kButton = 36;   // handle and delete button
constexpr double kBorder = 3;    // the selection border's width on screen
constexpr double kStartSize = 300;
constexpr double kLeastSize = 1;  // a text that never fits is drawn this small, not searched for ever

UIColor borderColor() { return UIColor::colorWithRed(70 / 255.0, 97 / 255.0, 206 / 255.0, 1); }

double distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

namespace {

// One run of the search; no value when it reaches the floor without a fit. `whole(e)` refuses a
// size whose lines break a word inside, where there is such a test.
std::optional<double> searchFontSize(const std::function<CGSize(double)>& measure,
                                     const std::function<bool(double)>& whole, CGSize T) {
  const double Tw = T.width, Th = T.height;
  double e = kStartSize;
  for (;;) {
    // The negated test also ends the loop if e should become NaN, which a plain e <= kLeastSize
    // would let through.
    if (!(e > kLeastSize)) return std::nullopt;
    const CGSize m = measure(e);
    const double W = m.width, H = m.height;
    // The width must stay strictly under the whole part of the target: for 100.6 a width of 99.9
    // passes and 100 does not.
    if (H <= Th && W < std::floor(Tw) && (!whole || whole(e))) return e;
    // Single steps where the height already fits and only width or words fail, where e is 20 or
    // less, or where the overshoot is small: with H 110 and Th 100, the 10 over is within 10 * 1.1
    // = 11.
    if (H <= Th || e <= 20 || H - Th <= 10 * H / Th) {
      e -= 1;
      continue;
    }
    // Text far too tall is shrunk in steps that grow with the overshoot: at size 300 with H 400
    // and Th 100, q is 4, 300 exceeds 160, and the next size is 260.
    const double q = H / Th;
    if (e > 40 * q) e -= 10 * q;
    else if (e > 20 * q) e -= 5 * q;
    else if (e > 4 * q) e -= 2 * q;
    else if (e > 2 * q) e -= q;
    else if (e > q) e -= q / 2;
    else e -= 2;
  }
}

}  // namespace

double imageAndWordsFontSize(const std::function<CGSize(double)>& measure, CGSize T,
                             const std::function<bool(double)>& keepsWordsWhole) {
  // A size at which a word is split over two lines fits only when no size down to the floor keeps
  // every word whole: a long word is shrunk until it fits its line first.
  // A word that is broken even at the floor is broken at every size above it: that search would
  // only walk down to the floor in steps of one.
  if (keepsWordsWhole && keepsWordsWhole(kLeastSize))
    if (auto e = searchFontSize(measure, keepsWordsWhole, T)) return *e;
  // This run accepts broken words; a text that still does not fit gets the floor size of 1.
  return searchFontSize(measure, nullptr, T).value_or(kLeastSize);
}

double imageAndWordsFontSize(const std::string& text, CGSize T) {
  auto style = [](double size) {
    TextStyle st;
    st.font = UIFont::systemFontOfSize(size);
    st.lineBreakMode = NSLineBreakByWordWrapping;
    return st;
  };
  // The 2000 leaves the text room to run past T, so the search can see how far too tall it is.
  return imageAndWordsFontSize([&](double size) { return measureText(text, style(size), CGSizeMake(T.width, 2000)); },
                               T, [&](double size) { return !wrapsInsideWord(text, style(size), T.width); });
}

std::shared_ptr<ImageAndWordsView> ImageAndWordsView::create(CGRect r, const std::string& imageName,
                                                             const std::string& text, CGRect textRect,
                                                             const UIColor& color, double fullImageScale) {
  auto v = std::make_shared<ImageAndWordsView>();
  v->wordsImageNameString_ = imageName;
  v->wordsTextString_ = text;
  v->wordsTextRectString_ = NSStringFromCGRect(textRect);
  v->wordsImageRectString_ = NSStringFromCGRect(r);
  v->wordsTextColor_ = color;
  v->fullImageScale_ = fullImageScale;
  // Widens r by the inset on each side: 100 x 80 at (50, 40) becomes 136 x 116 at (32, 22), which
  // puts the inset picture exactly over r.
  v->setFrame(CGRectMake(r.origin.x - kInset, r.origin.y - kInset, r.size.width + 2 * kInset, r.size.height + 2 * kInset));
  v->resultScale_ = 1;
  v->isSelected_ = true;
  // Read after the frame is set, as notifyChanged measures the sticker's offset from this point.
  v->originalCenter_ = v->center();
  v->orientationChanged_ = false;
  // Kept out of a constructor because it calls shared_from_this, which needs the shared pointer
  // made above; it also reads the rectangles stored before it.
  v->build();
  return v;
}

void ImageAndWordsView::build() {
  const CGRect r = CGRectFromString(wordsImageRectString_);
  const double w = r.size.width, h = r.size.height;
  setUserInteractionEnabled(true);
  setExclusiveTouch(true);
  // The view keeps the callbacks that use this, so a strong pointer would keep the sticker alive
  // for good.
  std::weak_ptr<ImageAndWordsView> weak = std::static_pointer_cast<ImageAndWordsView>(shared_from_this());

  // Starts 3 points outside the picture on each side, so the 3-point line runs around it and does
  // not cover it.
  border_ = std::make_shared<UIView>(CGRectMake(15, 15, w + 6, h + 6));
  border_->setTag(kBorderTag);
  border_->setBackgroundColor(UIColor::clearColor());
  addSubview(border_);

  picture_ = std::make_shared<UIImageView>(CGRectMake(kInset, kInset, w, h));
  picture_->setTag(kPictureTag);
  picture_->setContentMode(UIViewContentModeScaleAspectFit);
  picture_->setUserInteractionEnabled(true);
  auto tap = std::make_shared<UITapGestureRecognizer>([weak](UITapGestureRecognizer*) {
    if (auto s = weak.lock()) s->tapImage();
  });
  picture_->addGestureRecognizer(tap);
  picture_->setImage(fetchWordsImage());
  addSubview(picture_);

  addGestureRecognizer(std::make_shared<UIPanGestureRecognizer>([weak](UIPanGestureRecognizer* g) {
    if (auto s = weak.lock()) s->movePiece(g);
  }));
  addGestureRecognizer(std::make_shared<UIRotationGestureRecognizer>([weak](UIRotationGestureRecognizer* g) {
    if (auto s = weak.lock()) s->rotatePiece(g);
  }));
  addGestureRecognizer(std::make_shared<UIPinchGestureRecognizer>([weak](UIPinchGestureRecognizer* g) {
    if (auto s = weak.lock()) s->scalePiece(g);
  }));

  // With the view 36 points larger than the picture, this fills the bottom right corner and the
  // delete button the top left, each centred on a corner of the picture.
  handle_ = std::make_shared<UIImageView>(CGRectMake(w, h, kButton, kButton));
  handle_->setTag(kHandleTag);
  handle_->setImage(UIImage::imageNamed("btn_black_Rotation_default.png"));
  addSubview(handle_);

  delete_ = std::make_shared<UIButton>(CGRectMake(0, 0, kButton, kButton));
  delete_->setTag(kDeleteTag);
  delete_->setImage(UIImage::imageNamed("btn_Delete_default.png"), UIControlStateNormal);
  delete_->setImage(UIImage::imageNamed("btn_Delete_pressed.png"), UIControlStateHighlighted);
  delete_->addTarget(this, [weak] {
    if (auto s = weak.lock()) s->remove();
  }, UIControlEventTouchDown);
  addSubview(delete_);
  // Gives the new sticker its selected look, so border, picture, handle and delete button must
  // exist by now.
  setRoration(false);
}

UIImagePtr ImageAndWordsView::fetchWordsImage() const {
  // Picture and text rectangle take the same factor, so the text keeps its place in the template:
  // with a scale of 2, k is 1.5 and a 200 x 100 rectangle is drawn on a 300 x 150 canvas.
  const double k = 0.75 * fullImageScale_;
  const CGRect r = CGRectFromString(wordsImageRectString_);
  const CGRect t = CGRectFromString(wordsTextRectString_);
  // At least one pixel each way, so a tiny rectangle still gives a canvas with an area.
  const CGSize size = CGSizeMake(std::max(1.0, r.size.width * k), std::max(1.0, r.size.height * k));
  const CGRect T = CGRectMake(t.origin.x * k, t.origin.y * k, t.size.width * k, t.size.height * k);
  CGContextRef ctx = makeImageCanvas(size, false, 1.0);
  if (!ctx) return nullptr;
  // If the template picture is not found, the text is drawn alone on the canvas.
  if (auto templ = UIImage::imageNamed(wordsImageNameString_))
    templ->drawInContext(*ctx, CGRectMake(0, 0, size.width, size.height));
  CGContextSetFillColorWithColor(ctx, wordsTextColor_);
  const double e = imageAndWordsFontSize(wordsTextString_, T.size);
  TextStyle style;
  style.font = UIFont::fontWithName("Helvetica", e);
  style.lineBreakMode = NSLineBreakByWordWrapping;
  style.alignment = NSTextAlignmentCenter;
  drawText(*ctx, wordsTextString_, T, style, wordsTextColor_);
  return imageFromCanvas(ctx);
}

void ImageAndWordsView::updateImage(const UIImagePtr& image) { picture_->setImage(image); }

UIImagePtr ImageAndWordsView::image() const { return picture_ ? picture_->image() : nullptr; }

// The argument is the reverse of the stored state: true takes the selection off. The picture then
// takes no taps, so its text cannot be opened for editing, and movePiece ignores pans.
void ImageAndWordsView::setRoration(bool deselect) {
  isSelected_ = !deselect;
  handle_->setHidden(deselect);
  delete_->setHidden(deselect);
  picture_->setUserInteractionEnabled(!deselect);
  if (isSelected_) {
    // The view's transform enlarges the border as well, so the width is divided by it: at scale 2
    // a width of 1.5 shows as 3.
    border_->layer()->setBorderWidth(kBorder / resultScale_);
    border_->layer()->setBorderColor(borderColor());
  } else {
    border_->layer()->setBorderWidth(0);
    border_->layer()->setBorderColor(UIColor::clearColor());
  }
}

WordsStickerRecord ImageAndWordsView::getDataDictionary() const {
  WordsStickerRecord r;
  CGRect rect = CGRectFromString(wordsImageRectString_);
  // The stored rectangle is still the one from creation, so the offset of the last reported change
  // is added. Its size stays unscaled; scale and turn travel in the transform.
  rect.origin.x += offsetPoint_.x;
  rect.origin.y += offsetPoint_.y;
  r.imageRect = NSStringFromCGRect(rect);
  r.imageCenter = NSStringFromCGPoint(center());
  r.image = image();
  r.wordsViewTransform = NSStringFromCGAffineTransform(transform());
  r.rotateOrientationChanged = orientationChanged_ ? 1 : 0;
  return r;
}

// The angle at the centre from p2 to p1, in radians: the dot product gives its size, the cross
// product its sign. A finger going from (1, 0) to (0, 1) around the centre, passed as new point
// then old, gives a cross product of -1 and so +pi/2, clockwise on screen where y runs down.
double ImageAndWordsView::getAnagle(CGPoint p1, CGPoint p2) const {
  const CGPoint c = center();
  const double ax = p1.x - c.x, ay = p1.y - c.y, bx = p2.x - c.x, by = p2.y - c.y;
  const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
  // A point on the centre has no direction, so it counts as no turn and the division below is
  // avoided.
  if (!(la * lb > 0)) return 0;
  // Rounding can put the cosine a hair outside [-1, 1]; acos would answer NaN there.
  const double cosine = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
  // Turns below about 0.0014 radians count as none.
  if (cosine > 0.999999) return 0;
  const double a = std::acos(cosine);
  return ax * by - ay * bx > 0 ? -a : a;
}

CGPoint ImageAndWordsView::centerInContainer() const { return center(); }

void ImageAndWordsView::touchesBegan(const UITouchSet& touches, UIEvent*) {
  if (touches.size() != 1) return;
  if (auto* container = superview()) container->bringSubviewToFront(this);
  isRorationMode_ = false;
  if (auto d = delegate()) d->resetImageAndWordsView(this);
  const auto& touch = touches.front();
  // The hit test uses the view's own coordinates, where the handle's frame lies; the distance and
  // push point use the container's, where center() and the pan's locations lie.
  if (!handle_->hidden() && CGRectContainsPoint(handle_->frame(), touch->locationInView(this))) {
    isRorationMode_ = true;
    const CGPoint p = touch->locationInView(superview());
    length_ = distance(center(), p);
    pushPoint_ = p;
  }
}

void ImageAndWordsView::notifyChanged() {
  // Called before the centre is read, so a correction the delegate makes to the position is part
  // of the stored offset.
  if (auto d = delegate()) d->imageAndWordsViewChanged(this);
  const CGPoint c = center();
  offsetPoint_ = CGPointMake(c.x - originalCenter_.x, c.y - originalCenter_.y);
}

void ImageAndWordsView::applyScaleDecorations() {
  border_->layer()->setBorderWidth(isSelected_ ? kBorder / resultScale_ : 0);
  border_->layer()->setRasterizationScale(resultScale_);
  // Handle and delete button take the inverse scale to keep their size on screen: with the sticker
  // at 0.5 they are doubled.
  const CGAffineTransform keep = CGAffineTransformMakeScale(1 / resultScale_, 1 / resultScale_);
  handle_->setTransform(keep);
  delete_->setTransform(keep);
}

void ImageAndWordsView::movePiece(UIPanGestureRecognizer* g) {
  if (!isSelected_) return;
  UIView* container = superview();
  if (!container) return;
  const auto state = g->state();
  if (state == UIGestureRecognizerStateBegan) {
    // Later steps move by the difference from this value, so the sticker does not jump at the
    // first one.
    movePoint_ = g->translationInView(container);
    return;
  }
  if (state != UIGestureRecognizerStateChanged && state != UIGestureRecognizerStateEnded) return;
  if (isRorationMode_) {
    if (state == UIGestureRecognizerStateChanged && g->numberOfTouches() == 1) {
      const CGPoint L = g->locationInView(container);
      const double F = distance(center(), L);
      const double a = getAnagle(L, pushPoint_);
      // A finger on the centre has no distance to scale by: the step keeps the scale, and the
      // next step measures from where the finger is then.
      if (length_ > 0 && F > 0) {
        const double J = F / length_;
        // Going from 100 to 110 points off the centre gives J 1.1. At a limit only the way back is
        // open, and length_ then stays at the last accepted distance, so the finger has to return
        // past it before the scale changes again.
        if (std::isfinite(J) && ((canMaxScale() && J > 1) || (canMinScale() && J < 1))) {
          setTransform(CGAffineTransformScale(transform(), J, J));
          resultScale_ *= J;
          length_ = F;
        }
      } else if (F > 0) {
        length_ = F;
      }
      setTransform(CGAffineTransformRotate(transform(), orientationChanged_ ? -a : a));
      applyScaleDecorations();
      // Moves on with the finger, so each step adds its own angle and not the whole turn since the
      // touch.
      pushPoint_ = L;
    }
  } else {
    const CGPoint t = g->translationInView(container);
    const double dx = t.x - movePoint_.x, dy = t.y - movePoint_.y;
    const CGSize box = container->bounds().size;
    CGPoint c = center();
    // Each axis stops by itself and only on the way out: a centre at x 5 with dx -10 keeps its x
    // while y still moves, and one already outside can come back.
    const bool stopX = (dx < 0 && c.x + dx < 0) || (dx > 0 && c.x + dx > box.width);
    const bool stopY = (dy < 0 && c.y + dy < 0) || (dy > 0 && c.y + dy > box.height);
    if (!stopX) c.x += dx;
    if (!stopY) c.y += dy;
    setCenter(c);
    movePoint_ = t;
  }
  notifyChanged();
}

void ImageAndWordsView::rotatePiece(UIRotationGestureRecognizer* g) {
  const auto state = g->state();
  if (state != UIGestureRecognizerStateBegan && state != UIGestureRecognizerStateChanged) return;
  const double r = g->rotation();
  setTransform(CGAffineTransformRotate(transform(), orientationChanged_ ? -r : r));
  // The turn is already in the transform; without this reset the next call would add it a second
  // time.
  g->setRotation(0);
  notifyChanged();
}

void ImageAndWordsView::scalePiece(UIPinchGestureRecognizer* g) {
  const auto state = g->state();
  if (state != UIGestureRecognizerStateBegan && state != UIGestureRecognizerStateChanged) return;
  const double s = g->scale();
  // Fingers on one spot give no scale at all: a zero scale would collapse the sticker for good.
  if (!(s > 0) || !std::isfinite(s)) return;
  // A refused step returns before the reset below, so the recognizer's scale goes on gathering
  // until the fingers turn it the allowed way.
  if (!((canMaxScale() && s > 1) || (canMinScale() && s < 1))) return;
  setTransform(CGAffineTransformScale(transform(), s, s));
  resultScale_ *= s;
  applyScaleDecorations();
  // Makes the next report relative to this step, so two steps of 1.1 give 1.21.
  g->setScale(1);
  notifyChanged();
}

// Hands over the stored string, since the picture holds the text only as pixels.
void ImageAndWordsView::tapImage() {
  if (auto d = delegate()) d->addTextViewWithText(this, wordsTextString_);
}

// The sticker does not take itself out of its container; that is the delegate's part, and without
// a delegate nothing happens.
void ImageAndWordsView::remove() {
  if (auto d = delegate()) d->removeImageAndWordsView(this);
}
