/*
 * Drives the big-aperture tool: buttons choose circle or band and the blur level, sliders and
 * gestures change radii, centre and angle, and updateImage asks for the render. The centre is held
 * in canvas-area coordinates, while the model gets whole numbers relative to the shown picture, so
 * canvasShowImageRect_'s origin is taken off on the way in and added on the way back. drawTshift
 * redraws the guide and shows it, and a one-shot timer fades it out. The picture rectangle and
 * both scales are read here but not set, so they must be in place before showBigAperture.
 */
#include "app/editor/ImageEdit/BigApertureViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/editor/ImageEdit/BigApertureGuideView.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/AppDelegate.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

constexpr double kPanelSlideSeconds = 0.3;
constexpr double kFadeSeconds = 0.3;
// The parked place is exactly one panel height below the shown one.
const CGRect kPanelDown = CGRectMake(0, 41, 320, 41);
const CGRect kPanelUp = CGRectMake(0, 0, 320, 41);

void playSound() {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
}

// Cuts toward zero like the model writes do, so 20.9 reads "20".
std::string intText(double v) {
  char text[24];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
  return text;
}

}  // namespace

// The band's middle line runs through (ix, iy) at angle a with total length w, ix of it before the
// point and w - ix after it. At angle 0 it spans (0, iy) to (w, iy). With (100, 50), w = 300 and a
// quarter turn the ends are (100, -50) and (100, 250), so an end may lie outside the picture.
BigApertureBand bigApertureBandEnds(int ix, int iy, double w, double a) {
  const double c = std::cos(a), s = std::sin(a);
  BigApertureBand b;
  b.p1 = CGPointMake(static_cast<float>(ix - ix * c), static_cast<float>(iy - ix * s));
  b.p2 = CGPointMake(static_cast<float>(ix + (w - ix) * c), static_cast<float>(iy + (w - ix) * s));
  return b;
}

// Brings the angle strictly between -pi and pi by half turns, which leave a line through the same
// point unchanged: 3.5 becomes about 0.36, and pi becomes 0.
double bigApertureFoldAngle(double a) {
  if (a >= M_PI) {
    while (a >= M_PI) a -= M_PI;
  } else {
    while (a <= -M_PI) a += M_PI;
  }
  return a;
}

// Keeps a radius between 3 and half the longer side: for 300 x 200, 500 gives 150 and 1 gives 3.
// The upper limit is applied last, so it wins over the 3 in a rectangle less than 6 long.
double bigApertureClampRadius(double r, CGRect rect) {
  const double most = std::max(rect.size.width, rect.size.height) / 2;
  return std::min(std::max(r, 3.0), most);
}

BigApertureViewController::BigApertureViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

// A scheduled timer can outlast this object, so it is stopped here.
BigApertureViewController::~BigApertureViewController() {
  if (timer_) timer_->invalidate();
}

// Needs the controller to be owned by a shared_ptr already, so it cannot be used from the
// constructor.
std::weak_ptr<BigApertureViewController> BigApertureViewController::weakSelf() {
  return std::static_pointer_cast<BigApertureViewController>(shared_from_this());
}

// Without an app delegate the taller area is assumed.
double BigApertureViewController::canvasHeight() const {
  auto app = AppDelegate::getInstance();
  return !app || app->isNewRatioOfScreen() ? 399 : 313;
}

// ---- loading ------------------------------------------------------------------------------------

void BigApertureViewController::bindNib(NibBinder& b) {
  b.outlet("bigApertureToolView", bigApertureToolView_);
  b.outlet("bigApertureToolScrollView", bigApertureToolScrollView_);
  b.outlet("circleButton", circleButton_);
  b.outlet("lineButton", lineButton_);
  b.outlet("originalImageButton", originalImageButton_);
  // Entry i is blur level i + 1. The actions below count from 1, as blurButtonTapped does, because
  // level 0 belongs to the original-picture button.
  static const char* const kBlur[5] = {"blus1Button", "blus2Button", "blus3Button", "blus4Button", "blus5Button"};
  for (int i = 0; i < 5; ++i) b.outlet(kBlur[i], blurButtons_[i]);
  b.outlet("circle1SliderView", circle1SliderView_);
  b.outlet("line1SliderView", line1SliderView_);
  b.outlet("circle1Slider", circle1Slider_);
  b.outlet("line1Slider", line1Slider_);
  b.outlet("circleSliderValueLabel", circleSliderValueLabel_);
  b.outlet("lineSliderValueLabel", lineSliderValueLabel_);
  b.outlet("tShiftImageView", tShiftImageView_);
  b.outlet("animationSliderView", animationSliderView_);
  b.action("circleButtonTapped:", [this](NibBinder::Sender) { circleButtonTapped(); });
  b.action("lineButtonTapped:", [this](NibBinder::Sender) { lineButtonTapped(); });
  b.action("originalButtonTapped:", [this](NibBinder::Sender) { originalButtonTapped(); });
  for (int i = 1; i <= 5; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "blus%dButtonTapped:", i);
    b.action(name, [this, i](NibBinder::Sender) { blurButtonTapped(i); });
  }
  b.action("circle1SliderValueChanged:", [this](NibBinder::Sender) { circleSliderValueChanged(); });
  b.action("line1SliderValueChanged:", [this](NibBinder::Sender) { lineSliderValueChanged(); });
  b.action("circle1SliderValueChangeEnd:", [this](NibBinder::Sender) { circleSliderValueChangeEnd(); });
  b.action("line1SliderValueChangeEnd:", [this](NibBinder::Sender) { lineSliderValueChangeEnd(); });
}

void BigApertureViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  model_ = std::dynamic_pointer_cast<BigApertureModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyBigAperture));
  angleToRotate_ = 0;
  bigApertureToolScrollView_->setContentSize(CGSizeMake(300, 49));
  isCircle_ = model_->isCircleForModel();
  auto track = UIImage::imageNamed("slide_area.png");
  auto thumb = UIImage::imageNamed("slide_bar.png");
  for (auto* s : {circle1Slider_.get(), line1Slider_.get()}) {
    s->setExclusiveTouch(true);
    if (track) {
      auto stretch = track->resizableImageWithCapInsets(UIEdgeInsetsMake(0, 0, 0, 0));
      s->setMinimumTrackImage(stretch, UIControlStateNormal);
      s->setMaximumTrackImage(stretch, UIControlStateNormal);
    }
    if (thumb) {
      s->setThumbImage(thumb, UIControlStateNormal);
      // The same thumb in both states, so it does not change while held.
      s->setThumbImage(thumb, UIControlStateHighlighted);
    }
  }
  circleButton_->setExclusiveTouch(true);
  lineButton_->setExclusiveTouch(true);
  originalImageButton_->setExclusiveTouch(true);
  for (auto& b : blurButtons_) b->setExclusiveTouch(true);
  // Starting look until showBigAperture sets the mode buttons from the model; level 3 is also what
  // it picks for a new picture.
  selectLevel(3);
  circleButton_->setSelected(true);
  lineButton_->setSelected(false);
  // The panels come into the sliding strip when a mode is chosen.
  circle1SliderView_->removeFromSuperview();
  line1SliderView_->removeFromSuperview();
  // Touches stay off until initTshift or initGesture turns them on.
  tShiftImageView_->setUserInteractionEnabled(false);
}

void BigApertureViewController::viewDidUnload() {
  // The timer goes first, since its block would fade the view released below.
  if (timer_) timer_->invalidate();
  timer_.reset();
  bigApertureToolView_.reset(); circle1SliderView_.reset(); line1SliderView_.reset(); animationSliderView_.reset();
  bigApertureToolScrollView_.reset(); circleButton_.reset(); lineButton_.reset(); originalImageButton_.reset();
  for (auto& b : blurButtons_) b.reset();
  circle1Slider_.reset(); line1Slider_.reset(); circleSliderValueLabel_.reset(); lineSliderValueLabel_.reset();
  tShiftImageView_.reset();
  longPress_.reset(); pan_.reset(); pinch_.reset(); rotation_.reset(); tap_.reset();
  UIViewController::viewDidUnload();
}

// ---- model writes -------------------------------------------------------------------------------

void BigApertureViewController::writeRadii() {
  // Both modes' radii are written whichever mode is active, cut to whole numbers.
  model_->setSmallCircleRadiusModel(static_cast<int>(smallCircleRadius_));
  model_->setBigCircleRadiusModel(static_cast<int>(bigCircleRadius_));
  model_->setSmallLineRadiusModel(static_cast<int>(smallLineRadius_));
  model_->setBigLineRadiusModel(static_cast<int>(bigLineRadius_));
}

// The ends are in picture coordinates and may be negative once the band is turned; the cast cuts
// toward zero.
void BigApertureViewController::writePoints(bool) {
  model_->setPoint1x(static_cast<int>(currentPoint1_.x));
  model_->setPoint1y(static_cast<int>(currentPoint1_.y));
  model_->setPoint2x(static_cast<int>(currentPoint2_.x));
  model_->setPoint2y(static_cast<int>(currentPoint2_.y));
}

// Turns the centre and angle into the band's two ends. With the picture's origin at (10, 50), a
// centre of (110, 100) becomes (100, 50). It must run after a change of centre or angle and before
// writePoints.
void BigApertureViewController::recomputeBand() {
  const CGRect r = canvasShowImageRect_;
  const int ix = static_cast<int>(currentCenter_.x - r.origin.x);
  const int iy = static_cast<int>(currentCenter_.y - r.origin.y);
  const BigApertureBand band = bigApertureBandEnds(ix, iy, r.size.width, angleToRotate_);
  currentPoint1_ = band.p1;
  currentPoint2_ = band.p2;
}

void BigApertureViewController::updateImage() {
  // The mode goes into the model with each request; radii, points and amount must have been
  // written by the caller.
  model_->setIsCircleForModel(isCircle_);
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyBigAperture);
}

// ---- reset and entry ----------------------------------------------------------------------------

void BigApertureViewController::resetSliders() {
  // The outer radii are built on the inner ones, so those must be set first. With inner radii of
  // 40 the circle's outer radius becomes 40 + 40 + 20 = 100 and the band's 40 + 40 + 0 = 80.
  circle1Slider_->setValue(20);
  line1Slider_->setValue(0);
  circlezoomValue_ = circle1Slider_->value();
  lineZoomValue_ = line1Slider_->value();
  circleSliderValueLabel_->setText(intText(circlezoomValue_));
  lineSliderValueLabel_->setText(intText(lineZoomValue_));
  bigCircleRadius_ = smallCircleRadius_ + 40 + circlezoomValue_;
  bigLineRadius_ = smallLineRadius_ + 40 + lineZoomValue_;
  // What the guide shows is what the blur gets: the outer radii follow the sliders into the model.
  model_->setBigCircleRadiusModel(static_cast<int>(bigCircleRadius_));
  model_->setBigLineRadiusModel(static_cast<int>(bigLineRadius_));
}

// Puts focus, radii, angle and the model back to their starting values. With noBlur the guide view
// is not moved and takes no touches. The mode buttons skip the slider reset, because
// showSliderPanel does it while the new panel is still out of sight.
void BigApertureViewController::initTshift(bool noBlur, bool skipSliderReset) {
  const double H = canvasHeight();
  // The middle of a canvas area 300 wide: (150, 199.5) on the tall screen.
  defaultCenter_ = CGPointMake(150, H / 2);
  currentCenter_ = currentLineCenter_ = defaultCenter_;
  if (!noBlur) tShiftImageView_->setCenter(defaultCenter_);
  smallCircleRadius_ = smallLineRadius_ = 40;
  bigCircleRadius_ = bigLineRadius_ = 80;
  writeRadii();
  angleToRotate_ = 0;
  model_->setRotateAngle(0);
  model_->setPreviewTypeScale(static_cast<float>(previewImageScale_));
  model_->setFullTypeScale(static_cast<float>(fullImageScale_));
  const CGRect r = canvasShowImageRect_;
  // The model's centre is half the shown picture, the same spot as defaultCenter_ when the picture
  // sits centred in the canvas area.
  model_->setCircleCenterX(static_cast<int>(r.size.width / 2));
  model_->setCircleCenterY(static_cast<int>(r.size.height / 2));
  // A level line across the middle, as bigApertureBandEnds gives for angle 0.
  currentPoint1_ = CGPointMake(0, r.size.height / 2);
  currentPoint2_ = CGPointMake(r.size.width, r.size.height / 2);
  writePoints(false);
  if (!skipSliderReset) resetSliders();
  tShiftImageView_->setUserInteractionEnabled(!noBlur);
}

void BigApertureViewController::initGesture() {
  auto v = tShiftImageView_;
  v->setUserInteractionEnabled(true);
  v->setMultipleTouchEnabled(true);
  // A second entry with a new picture must not stack a second set of recognizers.
  for (auto g : {std::static_pointer_cast<UIGestureRecognizer>(longPress_), std::static_pointer_cast<UIGestureRecognizer>(pan_),
                 std::static_pointer_cast<UIGestureRecognizer>(pinch_), std::static_pointer_cast<UIGestureRecognizer>(rotation_),
                 std::static_pointer_cast<UIGestureRecognizer>(tap_)})
    if (g) v->removeGestureRecognizer(g);
  // The controller holds the recognizers and they hold these blocks, so a strong pointer here
  // would keep the controller alive for good.
  std::weak_ptr<BigApertureViewController> weak = weakSelf();
  // A long press shares the drag handler, so a finger that rested first can still move the focus.
  longPress_ = std::make_shared<UILongPressGestureRecognizer>([weak](UIGestureRecognizer* g) {
    if (auto s = weak.lock()) s->handlePan(g);
  });
  pan_ = std::make_shared<UIPanGestureRecognizer>([weak](UIGestureRecognizer* g) {
    if (auto s = weak.lock()) s->handlePan(g);
  });
  pan_->setMaximumNumberOfTouches(1);
  // With two fingers down the fingers pinch or turn: a drag must not start from one of them.
  longPress_->setDelegate(this);
  pan_->setDelegate(this);
  pinch_ = std::make_shared<UIPinchGestureRecognizer>([weak](UIPinchGestureRecognizer* g) {
    if (auto s = weak.lock()) s->handlePinch(g);
  });
  rotation_ = std::make_shared<UIRotationGestureRecognizer>([weak](UIRotationGestureRecognizer* g) {
    if (auto s = weak.lock()) s->handleRotation(g);
  });
  // A tap changes nothing in the model; it brings the guide back and restarts its timer.
  tap_ = std::make_shared<UITapGestureRecognizer>([weak](UITapGestureRecognizer* g) {
    if (auto s = weak.lock()) s->showTShiftImageView();
  });
  v->addGestureRecognizer(longPress_);
  v->addGestureRecognizer(pan_);
  v->addGestureRecognizer(pinch_);
  v->addGestureRecognizer(rotation_);
  v->addGestureRecognizer(tap_);
}

// Lights one of the six buttons for levels 0 to 5. The model's amount is separate and is written
// by the callers.
void BigApertureViewController::selectLevel(int level) {
  originalImageButton_->setSelected(level == 0);
  for (int i = 1; i <= 5; ++i) blurButtons_[i - 1]->setSelected(i == level);
}

void BigApertureViewController::showBigAperture(bool newPicture) {
  // Asking for the view loads it, which fills the outlets and model_ used below.
  view();
  if (newPicture) {
    initTshift(false, false);
    initGesture();
    isCircle_ = model_->isCircleForModel();
    circleButton_->setSelected(isCircle_);
    lineButton_->setSelected(!isCircle_);
    selectLevel(3);
    model_->setShiftAmount(kLevelAmounts[3]);
    updateImage();
    // No reset is needed here, as initTshift has just set the sliders.
    showSlider(false);
    return;
  }
  // A negative amount is taken as no blur: the state and scales are refreshed, and no guide is
  // drawn.
  if (model_->shiftAmount() < 0) {
    initTshift(true, false);
    return;
  }
  // The same picture at another canvas scale: carry the focus over so it stays on the same content.
  const BigApertureModel::Settings m = model_->settings();
  // Old scale over new: going from 2 to 1 gives k = 2, so a radius of 40 becomes 80 and a centre
  // at 75 moves to 150. A scale that is not positive gives 1. m is a copy, so the writes below do
  // not disturb the values still to be read.
  const double k = previewImageScale_ > 0 && m.previewTypeScale > 0 ? m.previewTypeScale / previewImageScale_ : 1.0;
  smallCircleRadius_ *= k;
  bigCircleRadius_ *= k;
  smallLineRadius_ *= k;
  bigLineRadius_ *= k;
  currentPoint1_ = CGPointMake(k * m.point1x, k * m.point1y);
  currentPoint2_ = CGPointMake(k * m.point2x, k * m.point2y);
  // Back from picture to canvas-area coordinates, the reverse of what handlePan writes.
  currentCenter_ = CGPointMake(k * m.circleCenterX + canvasShowImageRect_.origin.x,
                               k * m.circleCenterY + canvasShowImageRect_.origin.y);
  model_->setCircleCenterX(static_cast<int>(k * m.circleCenterX));
  model_->setCircleCenterY(static_cast<int>(k * m.circleCenterY));
  writePoints(false);
  // Replaced after k is known; the next entry reads it as the old scale.
  model_->setPreviewTypeScale(static_cast<float>(previewImageScale_));
  model_->setFullTypeScale(static_cast<float>(fullImageScale_));
  writeRadii();
  angleToRotate_ = m.rotateAngle;
  tShiftImageView_->setCenter(currentCenter_);
  drawTshift();
}

// ---- buttons ------------------------------------------------------------------------------------

void BigApertureViewController::circleButtonTapped() {
  playSound();
  // The mode is already on, so the tap just shows the guide again and its settings stay.
  if (circleButton_->selected()) {
    if (timer_) timer_->invalidate();
    showTShiftImageView();
    return;
  }
  // Keeps the old shape out of sight until drawTshift has the new one and unhides the view.
  tShiftImageView_->setHidden(true);
  isCircle_ = true;
  circleButton_->setSelected(true);
  lineButton_->setSelected(false);
  // Coming from the original picture there is no blur level to keep, so the middle one is chosen.
  if (originalImageButton_->selected()) {
    selectLevel(3);
    model_->setShiftAmount(kLevelAmounts[3]);
  }
  initTshift(false, true);
  updateImage();
  showSlider(true);
}

void BigApertureViewController::lineButtonTapped() {
  playSound();
  if (lineButton_->selected()) {
    if (timer_) timer_->invalidate();
    showTShiftImageView();
    return;
  }
  tShiftImageView_->setHidden(true);
  // Set before updateImage and showSlider, which both read the mode.
  isCircle_ = false;
  lineButton_->setSelected(true);
  circleButton_->setSelected(false);
  if (originalImageButton_->selected()) {
    selectLevel(3);
    model_->setShiftAmount(kLevelAmounts[3]);
  }
  initTshift(false, true);
  updateImage();
  showSlider(true);
}

void BigApertureViewController::blurButtonTapped(int level) {
  if (level < 1 || level > 5) return;
  playSound();
  selectLevel(level);
  // originalButtonTapped clears both mode buttons and switches touches off, but isCircle_ keeps
  // the last mode, so it can be restored here.
  circleButton_->setSelected(isCircle_);
  lineButton_->setSelected(!isCircle_);
  tShiftImageView_->setUserInteractionEnabled(true);
  model_->setShiftAmount(kLevelAmounts[level]);
  updateImage();
  showSlider(false);
}

void BigApertureViewController::originalButtonTapped() {
  playSound();
  if (originalImageButton_->selected()) return;
  circle1SliderView_->setHidden(true);
  line1SliderView_->setHidden(true);
  selectLevel(0);
  circleButton_->setSelected(false);
  lineButton_->setSelected(false);
  auto indicator = tShiftImageView_;
  auto panel = isCircle_ ? circle1SliderView_ : line1SliderView_;
  const bool fade = hideTimerValid();
  // The blocks take the views and the centre by value, so they do not depend on the controller
  // during the fade.
  const CGPoint home = defaultCenter_;
  UIView::animateWithDuration(
      kFadeSeconds,
      [indicator, panel, fade] {
        if (fade) indicator->setAlpha(0);
        panel->setFrame(kPanelDown);
      },
      [indicator, panel, home](bool) {
        indicator->setImage(nullptr);
        // Opaque again once the picture is gone; otherwise the next guide would be shown
        // transparent.
        indicator->setAlpha(1);
        indicator->setCenter(home);
        // Out of the strip, so that the next blur level makes showSliderPanel slide it in again.
        panel->removeFromSuperview();
      });
  model_->setShiftAmount(kLevelAmounts[0]);
  initTshift(true, false);
  updateImage();
  tShiftImageView_->setUserInteractionEnabled(false);
}

// ---- sliders ------------------------------------------------------------------------------------

void BigApertureViewController::circleSliderValueChanged() {
  circlezoomValue_ = circle1Slider_->value();
  circleSliderValueLabel_->setText(intText(circlezoomValue_));
  bigCircleRadius_ = circlezoomValue_ + smallCircleRadius_ + 40;
  drawTshift();
}

void BigApertureViewController::circleSliderValueChangeEnd() {
  bigCircleRadius_ = smallCircleRadius_ + 40 + circle1Slider_->value();
  // The model gets the whole part of the final radius, and one render is asked for.
  model_->setBigCircleRadiusModel(static_cast<int>(bigCircleRadius_));
  if (timer_) timer_->invalidate();
  showTShiftImageView();
  updateImage();
}

// Works as the circle's slider does, on the band's half-height.
void BigApertureViewController::lineSliderValueChanged() {
  lineZoomValue_ = line1Slider_->value();
  lineSliderValueLabel_->setText(intText(lineZoomValue_));
  bigLineRadius_ = lineZoomValue_ + smallLineRadius_ + 40;
  drawTshift();
}

void BigApertureViewController::lineSliderValueChangeEnd() {
  bigLineRadius_ = smallLineRadius_ + 40 + line1Slider_->value();
  model_->setBigLineRadiusModel(static_cast<int>(bigLineRadius_));
  if (timer_) timer_->invalidate();
  showTShiftImageView();
  updateImage();
}

void BigApertureViewController::showSlider(bool reset) { showSliderPanel(isCircle_, reset); }

void BigApertureViewController::showSliderPanel(bool circle, bool reset) {
  auto panel = circle ? circle1SliderView_ : line1SliderView_;
  auto other = circle ? line1SliderView_ : circle1SliderView_;
  // The panel is already up, so just the guide is redrawn; a requested reset is not done on this
  // path.
  if (panel->superview() == animationSliderView_.get()) {
    drawTshift();
    return;
  }
  std::weak_ptr<BigApertureViewController> weak = weakSelf();
  // No touch lands from here until the last slide ends: the blocks of the slides share the lock.
  auto show = [weak, panel, circle, reset, lock = lockKeyWindowTouches()] {
    auto self = weak.lock();
    // The controller or its strip may be gone when the other panel has finished sliding out; then
    // nothing is shown, and the lock ends with the blocks.
    if (!self || !self->animationSliderView_) return;
    // Done before the panel is added, so the slider is not seen jumping. The guide is redrawn
    // afterwards because the reset changes the outer radii.
    if (reset) self->resetSliders();
    if (!circle) self->drawTshift();
    panel->setFrame(kPanelDown);
    self->animationSliderView_->addSubview(panel);
    panel->setHidden(false);
    if (circle) self->drawTshift();
    UIView::animateWithDuration(kPanelSlideSeconds, [panel] { panel->setFrame(kPanelUp); }, [lock](bool) {});
  };
  if (other->superview() != animationSliderView_.get()) {
    show();
    return;
  }
  // The old panel leaves the strip before the new one enters, and being removed is what marks it
  // as not shown for later calls.
  UIView::animateWithDuration(kPanelSlideSeconds, [other] { other->setFrame(kPanelDown); }, [other, show](bool) {
    other->removeFromSuperview();
    other->setHidden(true);
    show();
  });
}

// ---- the guide ----------------------------------------------------------------------------------

void BigApertureViewController::drawTshift() {
  const double H = canvasHeight();
  CGRect inner, outer;
  if (isCircle_) {
    // The circles are drawn around the default centre wherever the focus is; the view's own centre
    // carries the movement.
    smallCircleRect_ = BigApertureGuide::circleRect(defaultCenter_, H, smallCircleRadius_);
    bigCircleRect_ = BigApertureGuide::circleRect(defaultCenter_, H, bigCircleRadius_);
    inner = smallCircleRect_;
    outer = bigCircleRect_;
  } else {
    smallLineRect_ = BigApertureGuide::bandRect(currentLineCenter_, H, smallLineRadius_);
    bigLineRect_ = BigApertureGuide::bandRect(currentLineCenter_, H, bigLineRadius_);
    inner = smallLineRect_;
    outer = bigLineRect_;
  }
  tShiftImage_ = BigApertureGuide::draw(isCircle_, inner, outer, H);
  tShiftImageView_->setImage(tShiftImage_);
  // The band is drawn level and turned by the view. The circle sets the identity to clear a turn
  // left over from band mode.
  tShiftImageView_->setTransform(isCircle_ ? CGAffineTransformIdentity : CGAffineTransformMakeRotation(angleToRotate_));
  if (timer_) timer_->invalidate();
  showTShiftImageView();
}

// Cancels the pending timer first, so repeated calls push the fade back and leave one timer
// running.
void BigApertureViewController::startHideTimer() {
  if (timer_) timer_->invalidate();
  std::weak_ptr<BigApertureViewController> weak = weakSelf();
  timer_ = NSTimer::scheduledTimerWithTimeInterval(kHideSeconds, false, [weak](NSTimer&) {
    if (auto s = weak.lock()) s->hiddenTShiftImageView(false);
  });
}

void BigApertureViewController::showTShiftImageView() {
  if (!tShiftImageView_) return;
  tShiftImageView_->setHidden(false);
  // Hiding takes the picture off the view but leaves tShiftImage_, so it can return without being
  // drawn again.
  tShiftImageView_->setImage(tShiftImage_);
  startHideTimer();
}

void BigApertureViewController::hiddenTShiftImageView(bool recentre) {
  // With no timer held there is nothing to fade, so a repeated call does nothing.
  if (timer_) {
    auto indicator = tShiftImageView_;
    const CGPoint home = defaultCenter_;
    UIView::animateWithDuration(kFadeSeconds, [indicator] { indicator->setAlpha(0); }, [indicator, recentre, home](bool) {
      indicator->setImage(nullptr);
      indicator->setAlpha(1);
      if (recentre) indicator->setCenter(home);
    });
    timer_->invalidate();
    timer_.reset();
  }
}

// ---- gestures -----------------------------------------------------------------------------------

bool BigApertureViewController::gestureRecognizerShouldBegin(UIGestureRecognizer*) {
  // Asked for the long press and the drag, whose delegate this is: both are refused while two
  // fingers are on the pinch.
  return !(pinch_ && pinch_->numberOfTouches() >= 2);
}

// Called on each event, not just the first: it holds off the fade while fingers are down. The
// handlers restart the timer when the gesture ends.
void BigApertureViewController::gestureBegins() {
  if (timer_) timer_->invalidate();
  tShiftImageView_->setHidden(false);
  tShiftImageView_->setImage(tShiftImage_);
}

void BigApertureViewController::handlePan(UIGestureRecognizer* g) {
  gestureBegins();
  if (g->state() == UIGestureRecognizerStateEnded) {
    startCenter_ = CGPointMake(0, 0);
    updateImage();
    startHideTimer();
    return;
  }
  if (g->numberOfTouches() != 1) return;
  if (g->state() == UIGestureRecognizerStateBegan) {
    // Measured against no view, thus in window coordinates: the guide view moves with the finger
    // and would distort the steps.
    startCenter_ = g->locationInView(static_cast<const UIView*>(nullptr));
    return;
  }
  if (g->state() != UIGestureRecognizerStateChanged) return;
  moveCenter_ = g->locationInView(static_cast<const UIView*>(nullptr));
  const double dx = moveCenter_.x - startCenter_.x, dy = moveCenter_.y - startCenter_.y;
  // Moves the reference along, so dx and dy are the step since the last event and not the whole
  // drag.
  startCenter_ = moveCenter_;
  const CGRect r = canvasShowImageRect_;
  // The focus stays on the picture: with origin 10 and width 280, x is held within 10..290.
  currentCenter_.x = std::clamp(currentCenter_.x + dx, r.origin.x, r.origin.x + r.size.width);
  currentCenter_.y = std::clamp(currentCenter_.y + dy, r.origin.y, r.origin.y + r.size.height);
  // The band runs through the centre, so its ends move with it. The model follows the drag, but
  // the render waits for its end.
  recomputeBand();
  tShiftImageView_->setCenter(currentCenter_);
  model_->setRotateAngle(static_cast<float>(angleToRotate_));
  model_->setCircleCenterX(static_cast<int>(currentCenter_.x - r.origin.x));
  model_->setCircleCenterY(static_cast<int>(currentCenter_.y - r.origin.y));
  writePoints(false);
}

void BigApertureViewController::handlePinch(UIPinchGestureRecognizer* g) {
  gestureBegins();
  if (g->state() == UIGestureRecognizerStateEnded) {
    updateImage();
    startHideTimer();
    return;
  }
  if (g->numberOfTouches() != 2) return;
  if (g->state() == UIGestureRecognizerStateBegan) {
    // The recognizer's scale counts from the start of the pinch, so it must multiply the starting
    // radius; applied to the current one it would compound.
    lastRadius_ = isCircle_ ? smallCircleRadius_ : smallLineRadius_;
    return;
  }
  if (g->state() != UIGestureRecognizerStateChanged) return;
  const double r = bigApertureClampRadius(lastRadius_ * g->scale(), canvasShowImageRect_);
  if (isCircle_) {
    smallCircleRadius_ = r;
    // The slider's share is kept: 40 pinched to 1.5 times gives an inner radius of 60 and, with
    // the slider at 20, an outer one of 120.
    bigCircleRadius_ = r + 40 + circlezoomValue_;
  } else {
    smallLineRadius_ = r;
    bigLineRadius_ = r + 40 + lineZoomValue_;
  }
  drawTshift();
  writeRadii();
}

void BigApertureViewController::handleRotation(UIRotationGestureRecognizer* g) {
  // Turning a circle changes nothing, so the gesture counts in band mode alone.
  if (isCircle_) return;
  gestureBegins();
  if (g->state() == UIGestureRecognizerStateChanged) {
    angleToRotate_ = bigApertureFoldAngle(angleToRotate_ + g->rotation());
    // Turning the view is enough; the picture of the band need not be redrawn.
    tShiftImageView_->setTransform(CGAffineTransformMakeRotation(angleToRotate_));
    // Zeroed after use, so the next event reports just the further turn and can be added to the
    // angle.
    g->setRotation(0);
    return;
  }
  if (g->state() == UIGestureRecognizerStateEnded) {
    // The ends are worked out once from the final angle and must be ready before writePoints;
    // during the turn the model is left alone.
    recomputeBand();
    model_->setRotateAngle(static_cast<float>(angleToRotate_));
    writePoints(true);
    updateImage();
    startHideTimer();
  }
}
