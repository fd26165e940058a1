/*
 * Keeps the shown picture and the edits stored in its coordinates turning together. enterRotate()
 * takes the sizes and aperture points of the visit, so the frame and preview image must be set
 * before it. Each button runs buttonTapped(), which counts the tap in model_, animates the scroll
 * view from view_, and rewrites the crop, aperture and sticker models. exitRotate() hands control
 * to its block, then clears the transform together with view_.
 */
#include "app/editor/ImageEdit/RotateViewController.h"

#include <cmath>

#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/AppDelegate.h"
#include "platform/ui/layer.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

constexpr double kAreaWidth = 300;

// The bounding box of (0, 0, w, h) turned by `angle`: the crop is measured in it.
CGSize straightenedBox(float w, float h, float angle) {
  // Without an angle the size stays free of trigonometric rounding. At 0.1 radians, 400 by 300
  // gives a box of about 428 by 338.
  if (angle == 0) return CGSizeMake(w, h);
  return CGRectApplyAffineTransform(CGRectMake(0, 0, w, h), CGAffineTransformMakeRotation(angle)).size;
}

std::shared_ptr<RotateCropModel> rotateCropModel() {
  return std::dynamic_pointer_cast<RotateCropModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyRotateCrop));
}
std::shared_ptr<BigApertureModel> apertureModel() {
  return std::dynamic_pointer_cast<BigApertureModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyBigAperture));
}
std::shared_ptr<WordsModel> wordsModel() {
  return std::dynamic_pointer_cast<WordsModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyWords));
}

}  // namespace

int RotateCounters::apply(int kind) {
  if (kind == RotateKindLeft || kind == RotateKindRight) {
    // A turn of a once-mirrored picture goes the other way in the unmirrored one.
    const bool sameFlips = (vertical == 0 && horizontal == 0) || (vertical > 0 && horizontal > 0);
    // After one vertical flip, a left tap takes left to -1, so rotate becomes 1. RotateView() then
    // mirrors and turns by +90 degrees, which looks the same as turning the mirrored picture by
    // -90.
    const int step = sameFlips ? 1 : -1;
    int& count = kind == RotateKindLeft ? left : right;
    count = (count + step) % 4;
  } else if (kind == RotateKindFlipV) {
    vertical = (vertical + 1) % 2;
  } else if (kind == RotateKindFlipH) {
    horizontal = (horizontal + 1) % 2;
  }
  // The % operator keeps the sign, so this difference can be negative; adding 4 brings rotate into
  // 0 to 3. One left tap gives -1, hence 3 right turns.
  rotate = (right - left) % 4;
  if (rotate < 0) rotate += 4;
  return UIImageSizeAdditional::getImageOrientation(rotate, vertical > 0, horizontal > 0);
}

RotateViewController::RotateViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

RotateViewController::~RotateViewController() {
  // The animation blocks share ownership of the scroll view, so it can outlive this controller; a
  // later zoom callback must not reach a destroyed delegate.
  if (rotateScrollView_) rotateScrollView_->setDelegate(nullptr);
}

bool RotateViewController::tallScreen() const {
  auto app = AppDelegate::getInstance();
  return app ? app->isNewRatioOfScreen() : true;
}

void RotateViewController::bindNib(NibBinder& b) {
  b.outlet("rotateScrollView", rotateScrollView_);
  b.outlet("imageView", imageView_);
  b.outlet("rotateToolbarView", rotateToolbarView_);
  b.outlet("leftRorateButton", leftRorateButton_);
  b.outlet("rightRorateButton", rightRorateButton_);
  b.outlet("flipVButton", flipVButton_);
  b.outlet("flipHButton", flipHButton_);
  b.action("leftRorate:", [this](NibBinder::Sender s) { leftRorate(s); });
  b.action("rightRorate:", [this](NibBinder::Sender s) { rightRorate(s); });
  b.action("flipV:", [this](NibBinder::Sender s) { flipV(s); });
  b.action("flipH:", [this](NibBinder::Sender s) { flipH(s); });
}

void RotateViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The controller owns the recognizer, so a strong pointer in its handler would form a cycle and
  // keep both alive.
  std::weak_ptr<RotateViewController> weak = std::static_pointer_cast<RotateViewController>(shared_from_this());
  tapGesture_ = std::make_shared<UITapGestureRecognizer>([weak](UITapGestureRecognizer* g) {
    if (auto self = weak.lock()) self->handleTap(g);
  });
  tapGesture_->setNumberOfTapsRequired(2);
  rotateScrollView_->addGestureRecognizer(tapGesture_);
  rotateScrollView_->setDelegate(this);
  for (auto* b : {leftRorateButton_.get(), rightRorateButton_.get(), flipVButton_.get(), flipHButton_.get()})
    b->setExclusiveTouch(true);
  showImageSize_ = CGSizeZero;
}

void RotateViewController::viewDidUnload() {
  if (rotateScrollView_) rotateScrollView_->setDelegate(nullptr);
  rotateScrollView_.reset(); imageView_.reset(); rotateToolbarView_.reset(); leftRorateButton_.reset();
  rightRorateButton_.reset(); flipVButton_.reset(); flipHButton_.reset(); tapGesture_.reset();
  UIViewController::viewDidUnload();
}

void RotateViewController::setShadow(bool on) {
  CALayer* l = imageView_->layer();
  l->setShadowOffset(on ? CGSizeMake(0, 2) : CGSizeMake(0, 0));
  l->setShadowOpacity(on ? 0.8 : 0);
  l->setShadowRadius(on ? 3 : 0);
}

void RotateViewController::enterRotate() {
  imageView_->setContentMode(UIViewContentModeScaleAspectFit);
  imageView_->setFrame(CGRectOffset(imageFrame_, 10, 8));
  imageView_->setImage(previewImage_);
  rotateImageSize_ = imageFrame_.size;
  wordImageSize_ = imageFrame_.size;
  // The fit of this entry's picture: a size kept from an earlier entry would give the stickers
  // the scale of a picture that is no longer shown.
  showImageSize_ = CGSizeZero;
  // These are pixels, while the sizes above are points; apertureFrameSize() divides them by the
  // aperture model's scale.
  previewPixelSize_ = previewImage_ && previewImage_->CGImage()
                          ? CGSizeMake(previewImage_->CGImage()->width(), previewImage_->CGImage()->height())
                          : imageFrame_.size;
  rotateScrollView_->setContentSize(imageView_->frame().size);
  auto ba = apertureModel();
  const BigApertureModel::Settings s = ba->settings();
  centerPoint_ = CGPointMake(static_cast<float>(s.circleCenterX), static_cast<float>(s.circleCenterY));
  point1_ = CGPointMake(static_cast<float>(s.point1x), static_cast<float>(s.point1y));
  point2_ = CGPointMake(static_cast<float>(s.point2x), static_cast<float>(s.point2y));
  setShadow(true);
}

// The transform and view_ are reset together: each tap builds its transform from the counters
// alone, so resetting just one would make the next tap jump.
void RotateViewController::resetAfterExit() {
  rotateScrollView_->setTransform(CGAffineTransformIdentity);
  imageView_->setImage(nullptr);
  previewImage_.reset();
  view_ = RotateCounters{};
}

// The block runs before resetAfterExit() drops the picture. When zoomed, it waits for the zoom
// back to 1, and it runs even if the controller is gone by then.
void RotateViewController::exitRotate(std::function<void()> block) {
  if (rotateScrollView_->zoomScale() == 1.0) {
    if (block) block();
    resetAfterExit();
    return;
  }
  setShadow(false);
  auto sv = rotateScrollView_;
  std::weak_ptr<RotateViewController> weak = std::static_pointer_cast<RotateViewController>(shared_from_this());
  UIView::animateWithDuration(0.2, [sv] { sv->setZoomScale(1.0); }, [weak, block](bool) {
    if (block) block();
    auto self = weak.lock();
    if (!self) return;
    self->resetAfterExit();
    self->setShadow(true);
  });
}

// ---- taps ---------------------------------------------------------------------------------------

void RotateViewController::buttonTapped(int kind) {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  const int o = setRorateOrientation(kind);
  tranfromImageView(kind);
  rotateCropModel()->setRorateOrientation(o);
  switch (kind) {
    case RotateKindLeft: setCropRectWhenRorate(true); break;
    case RotateKindRight: setCropRectWhenRorate(false); break;
    case RotateKindFlipV: setCropRectWhenFlip(false); break;
    case RotateKindFlipH: setCropRectWhenFlip(true); break;
  }
}

void RotateViewController::leftRorate(UIResponder*) { buttonTapped(RotateKindLeft); }
void RotateViewController::rightRorate(UIResponder*) { buttonTapped(RotateKindRight); }
void RotateViewController::flipV(UIResponder*) { buttonTapped(RotateKindFlipV); }
void RotateViewController::flipH(UIResponder*) { buttonTapped(RotateKindFlipH); }

int RotateViewController::setRorateOrientation(int kind) { return model_.apply(kind); }

// The mirror is applied before the turn. After an odd number of quarter turns the picture's x axis
// lies along the screen's vertical, so a vertical flip must negate x instead of y.
CGAffineTransform RotateViewController::RotateView(int turns, bool isV, bool isH) {
  double sx = 1, sy = 1;
  const bool even = turns % 2 == 0;
  if (isV && isH) {
    sx = sy = -1;
  } else if (isV) {
    if (even) sy = -1; else sx = -1;
  } else if (isH) {
    if (even) sx = -1; else sy = -1;
  }
  const float angle = static_cast<float>(turns * 90.0 / 180.0 * M_PI);
  return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), CGAffineTransformMakeRotation(angle));
}

// Centred aspect fit: 400 by 300 in a 300 by 399 area gives f = 225, so the width limits and the
// fit is 300 by 225. CGRectIntegral rounds outwards, so a fractional fit grows slightly.
CGRect RotateViewController::getFrameSize(CGSize size, CGRect rect) {
  const double a = size.width / size.height;
  const double W = rect.size.width, H = rect.size.height;
  const double f = W / a;
  CGSize fit = H >= f ? CGSizeMake(W, f) : CGSizeMake(H * a, H);
  return CGRectIntegral(CGRectMake(rect.origin.x + (W - fit.width) / 2, rect.origin.y + (H - fit.height) / 2,
                                   fit.width, fit.height));
}

// The transform goes on the scroll view because zooming uses the one of imageView_. It is rebuilt
// from view_ on each tap, so no error builds up.
void RotateViewController::tranfromImageView(int kind) {
  if (auto d = delegate_.lock()) d->rotateViewControllerDidActive(this);
  view_.apply(kind);
  const double Hmax = areaHeight();
  double c = 1;
  if (view_.rotate % 2 == 1 && imageView_->image()) {
    const CGSize s = imageView_->image()->size();
    const double W = s.width, H = s.height;
    // Here d is picture units per point with the picture on its side. For 800 by 200 on the tall
    // screen, 200 / 300 would make the long side 1200 points, so d becomes 800 / 399. The short
    // side is then 99.75 points against h0 = 75, and c is 1.33.
    double d = H / kAreaWidth;
    if (W / d > Hmax) d = W / Hmax;
    const CGPoint o = imageView_->frame().origin;
    const double h0 = getFrameSize(s, CGRectMake(o.x, o.y, kAreaWidth, Hmax)).size.height;
    if (h0 > 0) c = (H / d) / h0;
  }
  setShadow(false);
  const CGAffineTransform G = RotateView(view_.rotate, view_.vertical > 0, view_.horizontal > 0);
  const CGAffineTransform Gc = CGAffineTransformScale(G, c, c);
  const CGAffineTransform Gsmall = CGAffineTransformScale(G, 0.1, 0.1);
  const bool turn = kind == RotateKindLeft || kind == RotateKindRight;
  auto sv = rotateScrollView_;
  std::weak_ptr<RotateViewController> weak = std::static_pointer_cast<RotateViewController>(shared_from_this());
  // No touch lands from the start of the turn until its last animation ends: every block of it
  // shares the lock, which goes with the last of them.
  auto done = [weak, lock = lockKeyWindowTouches()](bool) {
    if (auto self = weak.lock()) self->setShadow(true);
  };
  // A turn animates straight to its target. A flip shrinks to a tenth, switches to the mirrored
  // transform at that size, and grows back, because animating into a mirror would squash the
  // picture flat midway.
  auto sequence = [sv, Gc, Gsmall, turn, done](double delay) {
    if (turn) {
      UIView::animateWithDuration(0.2, delay, 0, [sv, Gc] { sv->setTransform(Gc); }, done);
      return;
    }
    UIView::animateWithDuration(
        0.2, delay, 0, [sv] { sv->setTransform(CGAffineTransformScale(sv->transform(), 0.1, 0.1)); },
        [sv, Gc, Gsmall, done](bool) {
          sv->setTransform(Gsmall);
          UIView::animateWithDuration(0.2, 0, 0, [sv, Gc] { sv->setTransform(Gc); }, done);
        });
  };
  if (sv->zoomScale() == 1.0) {
    sequence(0);
  } else {
    // The target transform is meant for an unzoomed picture, so the zoom is undone before the turn
    // starts.
    UIView::animateWithDuration(0.3, [sv] { sv->setZoomScale(1.0); }, [sequence](bool) { sequence(0.1); });
  }
}

// ---- what the other models hold -----------------------------------------------------------------

CGSize RotateViewController::apertureFrameSize() const {
  // The aperture's points are in its own units: pixels of the preview over its own preview
  // scale. Turning them inside the currently shown size would mix two fits.
  const float s = apertureModel()->previewTypeScale();
  if (s > 0 && previewPixelSize_.width > 0) return CGSizeMake(previewPixelSize_.width / s, previewPixelSize_.height / s);
  return rotateImageSize_;
}

// The casts drop the fraction towards zero in the model's copies. The members keep theirs, so
// repeated taps within a visit do not add up the loss.
void RotateViewController::writeAperturePoints() {
  auto ba = apertureModel();
  ba->setCircleCenterX(static_cast<int>(static_cast<float>(centerPoint_.x)));
  ba->setCircleCenterY(static_cast<int>(static_cast<float>(centerPoint_.y)));
  ba->setPoint1x(static_cast<int>(static_cast<float>(point1_.x)));
  ba->setPoint1y(static_cast<int>(static_cast<float>(point1_.y)));
  ba->setPoint2x(static_cast<int>(static_cast<float>(point2_.x)));
  ba->setPoint2y(static_cast<int>(static_cast<float>(point2_.y)));
}

void RotateViewController::setCropRectWhenRorate(bool left) {
  auto rc = rotateCropModel();
  RotateCropModel::Settings st = rc->settings();
  // No ratio chosen yet stays none (its inverse would be infinite).
  if (st.cropRatio != 0) st.cropRatio = 1.0f / st.cropRatio;
  const CGSize box = straightenedBox(st.cropImageWidth, st.cropImageHeight, st.angle);
  const float bw = static_cast<float>(box.width), bh = static_cast<float>(box.height);
  const float x = st.cropPointX, y = st.cropPointY, w = st.cropWidth, h = st.cropHeight;
  // The corner that becomes the new top left differs by direction. In a 400 by 300 box, a 100 by
  // 80 crop at (50, 20) goes to (20, 250) on a left turn and (200, 50) on a right one.
  if (left) {
    st.cropPointX = y;
    st.cropPointY = bw - (x + w);
  } else {
    st.cropPointX = bh - (y + h);
    st.cropPointY = x;
  }
  st.cropWidth = h;
  st.cropHeight = w;
  std::swap(st.cropImageWidth, st.cropImageHeight);
  rc->setSettings(st);

  // The big aperture, turned within the picture as it was before this turn.
  const CGSize frame = apertureFrameSize();
  auto turn = [&](CGPoint& p) {
    p = left ? CGPointMake(p.y, frame.width - p.x) : CGPointMake(frame.height - p.y, p.x);
  };
  turn(centerPoint_);
  turn(point1_);
  turn(point2_);
  auto ba = apertureModel();
  // This angle counts the opposite way to the stickers' rotation below, where left is negative. It
  // is not wrapped here.
  ba->setRotateAngle(static_cast<float>(ba->rotateAngle() + (left ? M_PI / 2 : -M_PI / 2)));
  writeAperturePoints();

  auto words = wordsModel();
  auto list = words->imageAndWordsArray();
  if (list && !list->empty()) {
    if (showImageSize_.width == 0 && showImageSize_.height == 0) showImageSize_ = imageFrame_.size;
    const double E = showImageSize_.width, F = showImageSize_.height, Hmax = areaHeight();
    // Refits the turned picture to the area. With E = 300 and F = 200 on the tall screen, 0.67 is
    // below 300 / 399, so the height limits: the size becomes 266 by 399 and K is 399 / 300 =
    // 1.33.
    if (F / E > kAreaWidth / Hmax) showImageSize_ = CGSizeMake(kAreaWidth, kAreaWidth * E / F);
    else showImageSize_ = CGSizeMake(Hmax / (E / F), Hmax);
    const double K = showImageSize_.height / E;
    WordsStickerList turned = *list;
    for (auto& r : turned) {
      const CGPoint c = CGPointFromString(r.imageCenter);
      // With those numbers, a left turn takes a centre at (100, 50) to (66.5, 266).
      const CGPoint n = left ? CGPointMake(K * c.y, K * (wordImageSize_.width - c.x))
                             : CGPointMake(K * (wordImageSize_.height - c.y), K * c.x);
      r.imageCenter = NSStringFromCGPoint(n);
      const float a = static_cast<float>(left ? -M_PI / 2 : M_PI / 2);
      CGAffineTransform t = CGAffineTransformFromString(r.wordsViewTransform);
      // The turn and scale are appended after the sticker's own transform, so they act along the
      // picture's axes.
      t = CGAffineTransformConcat(t, CGAffineTransformMakeRotation(a));
      t = CGAffineTransformConcat(t, CGAffineTransformMakeScale(K, K));
      r.wordsViewTransform = NSStringFromCGAffineTransform(t);
    }
    words->setImageAndWordsArray(std::move(turned));
    // The picture now spans K times as many points, so dividing by K keeps a position times its
    // scale unchanged.
    words->setPreviewTypeScale(static_cast<float>(words->previewTypeScale() / K));
    words->setFullTypeScale(static_cast<float>(words->fullTypeScale() / K));
    wordImageSize_ = CGSizeMake(K * wordImageSize_.height, K * wordImageSize_.width);
  }
  // These swaps come last: the aperture points above are turned within the old size, and the next
  // tap needs the new one.
  std::swap(rotateImageSize_.width, rotateImageSize_.height);
  std::swap(previewPixelSize_.width, previewPixelSize_.height);
}

void RotateViewController::setCropRectWhenFlip(bool horizontal) {
  auto rc = rotateCropModel();
  RotateCropModel::Settings st = rc->settings();
  const CGSize box = straightenedBox(st.cropImageWidth, st.cropImageHeight, st.angle);
  // The old far edge becomes the near one: in a box 400 wide, a 100 wide crop at 50 moves to 250.
  if (horizontal) st.cropPointX = static_cast<float>(box.width) - (st.cropPointX + st.cropWidth);
  else st.cropPointY = static_cast<float>(box.height) - (st.cropPointY + st.cropHeight);
  // The mirrored picture is straightened the other way, or the mirrored crop would leave it.
  st.angle = -st.angle;
  rc->setSettings(st);

  auto ba = apertureModel();
  const CGSize frame = apertureFrameSize();
  if (horizontal) {
    // Mirroring left to right takes an angle of 30 degrees to 150; mirroring top to bottom takes
    // it to -30.
    ba->setRotateAngle(static_cast<float>(M_PI - ba->rotateAngle()));
    for (CGPoint* p : {&centerPoint_, &point1_, &point2_}) p->x = frame.width - p->x;
  } else {
    ba->setRotateAngle(-ba->rotateAngle());
    for (CGPoint* p : {&centerPoint_, &point1_, &point2_}) p->y = frame.height - p->y;
  }
  writeAperturePoints();

  auto words = wordsModel();
  auto list = words->imageAndWordsArray();
  if (!list || list->empty()) return;
  WordsStickerList flipped = *list;
  for (auto& r : flipped) {
    CGPoint c = CGPointFromString(r.imageCenter);
    CGAffineTransform t = CGAffineTransformFromString(r.wordsViewTransform);
    // Mirroring after the sticker's own transform makes a tilted sticker lean the other way, as
    // the picture under it does.
    if (horizontal) {
      c.x = wordImageSize_.width - c.x;
      t = CGAffineTransformConcat(t, CGAffineTransformMakeScale(-1, 1));
    } else {
      c.y = wordImageSize_.height - c.y;
      t = CGAffineTransformConcat(t, CGAffineTransformMakeScale(1, -1));
    }
    r.imageCenter = NSStringFromCGPoint(c);
    r.wordsViewTransform = NSStringFromCGAffineTransform(t);
    // A second flip, of either kind, sets this back to 0; quarter turns leave it alone.
    r.rotateOrientationChanged = r.rotateOrientationChanged == 0 ? 1 : 0;
  }
  words->setImageAndWordsArray(std::move(flipped));
}

// ---- zoom ---------------------------------------------------------------------------------------

void RotateViewController::handleTap(UIGestureRecognizer* g) {
  if (g && g->state() != UIGestureRecognizerStateRecognized) return;
  rotateScrollView_->setZoomScale(rotateScrollView_->zoomScale() == 1.0 ? 2.0 : 1.0, true);
}

std::shared_ptr<UIView> RotateViewController::viewForZoomingInScrollView(UIScrollView*) { return imageView_; }

// Zooming resizes imageView_, so it is centred again at each step: 200 points within 320 start at
// 60. A side larger than the bounds starts at 0, so that scrolling can reach all of it.
void RotateViewController::scrollViewDidZoom(UIScrollView* sv) {
  CGRect f = imageView_->frame();
  const CGSize b = sv->bounds().size;
  f.origin.x = f.size.width < b.width ? (b.width - f.size.width) / 2 : 0;
  f.origin.y = f.size.height < b.height ? (b.height - f.size.height) / 2 : 0;
  imageView_->setFrame(f);
}
