/*
 * Lets the user cut and straighten a picture: a frame view is dragged or fitted to a ratio over
 * the picture, a shade darkens what lies outside, and the result goes into the rotate-and-crop
 * model. The frame view's position is what counts; the crop rectangle is derived from it by taking
 * off a margin. Entry restores the saved crop and angle, drags and the slider change them, and
 * Done writes them back before the delegate is told. The picture, its frame and its scales have to
 * be set before entry.
 */
#include "app/editor/ImageEdit/CropViewController.h"

#include <algorithm>
#include <cmath>

#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/AppDelegate.h"
#include "platform/graphics/Context.h"
#include "platform/ui/layer.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// The frame is the crop rectangle grown by this much on every side.
constexpr double kMargin = 11;
// The picture area inside the view.
constexpr double kClipX = 10, kClipY = 8;
// A touch this close to the frame starts a drag; this close to a corner it takes the corner.
constexpr double kReach = 35;
// No frame gets narrower or lower than this (a crop of 18 points).
constexpr double kMinFrame = 40;

// A button has the same index here, in the action table and in ratioButtons_. That index must also
// equal the button's tag, because marking goes by the tag of the sender.
const char* const kRatioButtonNames[kCropRatioCount] = {
    "freeCropButton",          "oneAndOneCropButton",     "threeAndTwoCropButton",   "fourAndThreeCropButton",
    "fourAndSixCropButton",    "fiveAndThreeCropButton",  "fiveAndSevenCropButton",  "sevenAndFiveCropButton",
    "eightAndTenCropButton",   "twelveAndTenCropButton",  "fifteenAndElevenCropButton", "sixteenAndNineCropButton"};
const char* const kRatioActions[kCropRatioCount] = {
    "freeCrop:",          "oneAndOneCrop:",     "threeAndTwoCrop:",   "fourAndThreeCrop:",
    "fourAndSixCrop:",    "fiveAndThreeCrop:",  "fiveAndSevenCrop:",  "sevenAndFiveCrop:",
    "eightAndTenCrop:",   "twelveAndTenCrop:",  "fifteenAndEleven:",  "sixteenAndNine:"};

// Moves c to the origin, turns, and moves back; Concat applies its first argument first, so the
// order matters. A point 10 to the right of c, turned by pi / 2, ends 10 below it, as y grows
// downwards.
CGPoint rotateAbout(CGPoint p, CGPoint c, double angle) {
  const CGAffineTransform t = CGAffineTransformConcat(
      CGAffineTransformConcat(CGAffineTransformMakeTranslation(-c.x, -c.y), CGAffineTransformMakeRotation(angle)),
      CGAffineTransformMakeTranslation(c.x, c.y));
  return CGPointApplyAffineTransform(p, t);
}

// Zero on the line through a and c, opposite signs on its two sides.
double lineSide(CGPoint a, CGPoint c, CGPoint q) { return (q.x - a.x) / (c.x - a.x) - (q.y - a.y) / (c.y - a.y); }

}  // namespace

// Height divided by width: tag 2 gives 2 / 3, so a crop 300 wide is 200 high. Tag 0, the free
// crop, and tags out of range give 1.
float cropRatioForTag(int tag) {
  static const float kRatios[kCropRatioCount] = {1.0f,         1.0f,  2.0f / 3.0f, 0.75f, 1.5f,         0.6f,
                                                 1.4f,         5.0f / 7.0f, 1.25f, 10.0f / 12.0f, 11.0f / 15.0f, 0.5625f};
  return tag >= 0 && tag < kCropRatioCount ? kRatios[tag] : 1.0f;
}

CropViewController::CropViewController(std::string nibName) : UIViewController(std::move(nibName)) {
  // The grid's class has to be registered before an interface file that names it is loaded.
  CropGridView::registerNibClass();
}

CropViewController::~CropViewController() = default;

bool CropViewController::tallScreen() const {
  auto app = AppDelegate::getInstance();
  return app ? app->isNewRatioOfScreen() : true;
}

// Looked up anew at each call; the result is null when the manager holds something of another type
// under this key.
std::shared_ptr<RotateCropModel> CropViewController::model() const {
  return std::dynamic_pointer_cast<RotateCropModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyRotateCrop));
}

void CropViewController::bindNib(NibBinder& b) {
  b.outlet("clipView", clipView_);
  b.outlet("previewImageView", previewImageView_);
  b.outlet("shadowView", shadowView_);
  b.outlet("cropButtonsView", cropButtonsView_);
  b.outlet("circleImageView1", circleImageViews_[0]);
  b.outlet("circleImageView2", circleImageViews_[1]);
  b.outlet("circleImageView3", circleImageViews_[2]);
  b.outlet("circleImageView4", circleImageViews_[3]);
  b.outlet("frameImageView1", frameImageViews_[0]);
  b.outlet("frameImageView2", frameImageViews_[1]);
  b.outlet("frameImageView3", frameImageViews_[2]);
  b.outlet("frameImageView4", frameImageViews_[3]);
  b.outlet("cropLineView", cropLineView_);
  b.outlet("sliderView", sliderView_);
  b.outlet("slider", slider_);
  b.outlet("buttonsView", buttonsView_);
  b.outlet("cropToolbarView", cropToolbarView_);
  b.outlet("doneButton", doneButton_);
  b.outlet("cropModeButton", cropModeButton_);
  b.outlet("adjustModeButton", adjustModeButton_);
  for (int t = 0; t < kCropRatioCount; ++t) {
    b.outlet(kRatioButtonNames[t], ratioButtons_[t]);
    b.action(kRatioActions[t], [this, t](NibBinder::Sender) { ratioButtonTapped(t); });
  }
  b.action("buttonIsPressed:", [this](NibBinder::Sender s) { buttonIsPressed(s); });
  b.action("onCrop:", [this](NibBinder::Sender s) { onCrop(s); });
  b.action("onAdjust:", [this](NibBinder::Sender s) { onAdjust(s); });
  b.action("onDone:", [this](NibBinder::Sender s) { onDone(s); });
  b.action("adjustValueChange:", [this](NibBinder::Sender s) { adjustValueChange(dynamic_cast<UISlider*>(s)); });
  b.action("endAdjust:", [this](NibBinder::Sender s) { endAdjust(dynamic_cast<UISlider*>(s)); });
}

void CropViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  selectedCropButton_.reset();
  ratio_ = 1.0f;
  // The recognizer outlives an unloaded view, so a reloaded one gets the same object. Its handler
  // holds the controller weakly: the controller owns the recognizer, and a strong capture would
  // make a cycle that keeps both alive.
  if (!panGestureRecognizer_) {
    std::weak_ptr<CropViewController> weak = std::static_pointer_cast<CropViewController>(shared_from_this());
    panGestureRecognizer_ = std::make_shared<UIPanGestureRecognizer>([weak](UIPanGestureRecognizer* g) {
      if (auto self = weak.lock()) self->pan(g);
    });
    panGestureRecognizer_->setMaximumNumberOfTouches(1);
  }
  view()->addGestureRecognizer(panGestureRecognizer_);
  view()->setExclusiveTouch(true);
  for (auto& b : ratioButtons_) {
    b->setExclusiveTouch(true);
    // Every ratio button marks itself as well, after its own operation.
    b->addTarget(this, [this](UIControl* sender) { buttonIsPressed(sender); }, UIControlEventTouchUpInside);
  }
  freeCrop_ = true;
  clipView_->setClipsToBounds(true);
  buttonsView_->setContentSize(CGSizeMake(660, buttonsView_->frame().size.height));
}

void CropViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (freeCrop_) applyFreeFraming();
}

void CropViewController::viewDidUnload() {
  clipView_.reset(); cropButtonsView_.reset(); sliderView_.reset(); cropToolbarView_.reset();
  previewImageView_.reset(); shadowView_.reset(); cropLineView_.reset(); animiView_.reset(); slider_.reset();
  buttonsView_.reset(); doneButton_.reset(); cropModeButton_.reset(); adjustModeButton_.reset();
  for (auto& v : circleImageViews_) v.reset();
  for (auto& v : frameImageViews_) v.reset();
  for (auto& b : ratioButtons_) b.reset();
  UIViewController::viewDidUnload();
}

// Leaves the crop's size and place alone; it brings back the edge handles, which a fixed ratio
// hides, and marks button 0.
void CropViewController::applyFreeFraming() {
  ratio_ = 1.0f;
  showCropFrameImage(false);
  buttonIsPressed(ratioButtons_[0].get());
}

// ---- frame layout -------------------------------------------------------------------------------

CGRect CropViewController::willClearRect(CGRect frame) const {
  CGPoint o = cropButtonsView_->superview()
                  ? cropButtonsView_->superview()->convertPoint(frame.origin, shadowView_.get())
                  : frame.origin;
  // A frame of 322 by 222 gives a hole of 300 by 200, 11 points in from its corner. The size is
  // taken over unconverted, so the two views have to share one scale.
  return CGRectMake(o.x + kMargin, o.y + kMargin, frame.size.width - 2 * kMargin, frame.size.height - 2 * kMargin);
}

CGRect CropViewController::clearRect() const { return willClearRect(cropButtonsView_->frame()); }

// Goes through the shade's coordinates into those of its superview, the space in which the turned
// picture's corners and the offsets for the model are worked out.
CGRect CropViewController::currentCropRect() const {
  const CGRect r = clearRect();
  // The shade lies in the screen's own view.
  const CGPoint o = shadowView_->convertPoint(r.origin, shadowView_->superview());
  return CGRectMake(o.x, o.y, r.size.width, r.size.height);
}

UIImagePtr CropViewController::imageClearRect(CGRect rect) const {
  const CGSize size = shadowView_->frame().size;
  // The bitmap must not be opaque, or the cleared rectangle would not come out transparent. It has
  // the shade view's size at scale 1, so rect can be used in points as it is.
  UIGraphicsBeginImageContextWithOptions(size, false, 1.0);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(c, 0, 0, 0, 0.5);
  CGContextFillRect(c, CGRectMake(0, 0, size.width, size.height));
  CGContextClearRect(c, rect);
  UIImagePtr shade = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return shade;
}

void CropViewController::setCropButtonsFrame(CGRect f, bool animated) {
  const double w = f.size.width, h = f.size.height;
  // The frame is set first, because clearRect reads it to place the hole. The 22-point corner
  // handles are centred on the crop's corners: with w = 122 the right ones start at 100 and have
  // their centre at 111, which is w - 11.
  auto layout = [this, f, w, h] {
    cropButtonsView_->setFrame(f);
    circleImageViews_[0]->setFrame(CGRectMake(0, 0, 22, 22));
    circleImageViews_[1]->setFrame(CGRectMake(w - 22, 0, 22, 22));
    circleImageViews_[2]->setFrame(CGRectMake(0, h - 22, 22, 22));
    circleImageViews_[3]->setFrame(CGRectMake(w - 22, h - 22, 22, 22));
    cropLineView_->setFrame(CGRectMake(kMargin, kMargin, w - 2 * kMargin, h - 2 * kMargin));
    frameImageViews_[0]->setFrame(CGRectMake(w / 2 - 17, 3, 34, 15));
    frameImageViews_[1]->setFrame(CGRectMake(3, h / 2 - 17, 15, 34));
    frameImageViews_[2]->setFrame(CGRectMake(w / 2 - 17, h - 18, 34, 15));
    frameImageViews_[3]->setFrame(CGRectMake(w - 18, h / 2 - 17, 15, 34));
  };
  if (!animated) {
    layout();
    shadowView_->setImage(imageClearRect(clearRect()));
    return;
  }
  auto shade = shadowView_;
  UIView::animateWithDuration(0.3, [this, layout] {
    layout();
    shadowView_->setImage(imageClearRect(clearRect()));
  }, [](bool) {});
  // The layer transition fades the old shade into the new one over the same 0.3 seconds in which
  // the frame moves, so the hole does not jump ahead of the handles.
  auto fade = CATransition::animation();
  fade->setDuration(0.3);
  fade->setType(kCATransitionFade);
  fade->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
  shade->layer()->addAnimation(fade, "animation");
}

// The argument is the hidden flag itself, so false shows the corner handles; the method for the
// edge handles works the same way.
void CropViewController::showCropBorderImage(bool hidden) {
  for (auto& v : circleImageViews_) v->setHidden(hidden);
}
void CropViewController::showCropFrameImage(bool hidden) {
  for (auto& v : frameImageViews_) v->setHidden(hidden);
}

// Turns the upright picture's corners about the view's centre, which a rotation leaves in place,
// so the transform may be set before or after. The clip offset then brings them into the screen's
// coordinates: a picture at (0, 100) has its first corner at (10, 108) for angle 0. The order is
// top left, top right, bottom left, bottom right, and betweenWithRect relies on it.
std::array<CGPoint, 4> CropViewController::cornerPointsForAngle(float angle) const {
  const CGPoint c = previewImageView_->center();
  const CGRect f = imageFrame_;
  const CGPoint corners[4] = {CGPointMake(f.origin.x, f.origin.y), CGPointMake(f.origin.x + f.size.width, f.origin.y),
                              CGPointMake(f.origin.x, f.origin.y + f.size.height),
                              CGPointMake(f.origin.x + f.size.width, f.origin.y + f.size.height)};
  std::array<CGPoint, 4> out;
  for (int i = 0; i < 4; ++i) {
    const CGPoint p = rotateAbout(corners[i], c, angle);
    out[i] = CGPointMake(p.x + kClipX, p.y + kClipY);
  }
  return out;
}

// The frame of a turned view is its bounding box, so this is the box's corner, not the picture's.
// A picture 300 by 200 centred at x = 150 and turned by 10 degrees has a box about 330.2 wide,
// which puts the origin at about x = -15.1.
CGPoint CropViewController::rotatedFrameOrigin() const { return previewImageView_->frame().origin; }

// ---- ratios -------------------------------------------------------------------------------------

void CropViewController::ratioButtonTapped(int tag) {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  // Free cropping keeps the frame where it is and shows the edge handles; the other tags refit the
  // frame at once.
  if (tag == 0) {
    freeCrop_ = true;
    ratio_ = 1.0f;
    showCropFrameImage(false);
    return;
  }
  freeCrop_ = false;
  ratio_ = cropRatioForTag(tag);
  setRectForRatio();
}

void CropViewController::setRectForRatio() {
  // A picture 300 by 200 has H / W = 0.667. For r = 1 the height is the limit and the crop is 200
  // by 200 with ox = 50, or 100 by 100 when the picture is turned. For r = 0.5625 the width is the
  // limit and the crop is 300 by 168.75 with oy = 15.625.
  const double W = imageFrame_.size.width, H = imageFrame_.size.height, r = ratio_;
  CGRect crop;
  if (allAngle_ != 0) {
    // Straightened: half the picture about its centre, which the turned picture always holds.
    double cw, ch;
    if (H / W < r) {
      ch = H / 2;
      cw = ch / r;
    } else {
      cw = W / 2;
      ch = cw * r;
    }
    const CGPoint c = previewImageView_->center();
    crop = CGRectMake(c.x - cw / 2 + kClipX, c.y - ch / 2 + kClipY, cw, ch);
  } else {
    double cw, ch, ox = 0, oy = 0;
    if (H / W < r) {
      ch = H;
      cw = H / r;
      ox = (W - cw) / 2;
    } else {
      cw = W;
      ch = W * r;
      oy = (H - ch) / 2;
    }
    const CGPoint o = previewImageView_->frame().origin;
    crop = CGRectMake(o.x + ox + kClipX, o.y + oy + kClipY, cw, ch);
  }
  // The negative inset grows the crop by the margin, since setCropButtonsFrame takes the outer
  // frame.
  setCropButtonsFrame(CGRectInset(crop, -kMargin, -kMargin), true);
  showCropFrameImage(true);
}

// Clears the marks first, so at most one button stays selected; a sender that is no view or has a
// tag out of range leaves none. The choice stays provisional until onDone confirms it.
void CropViewController::buttonIsPressed(UIResponder* sender) {
  for (auto& b : ratioButtons_) b->setSelected(false);
  auto* v = dynamic_cast<UIView*>(sender);
  const int tag = v ? v->tag() : -1;
  if (tag < 0 || tag >= kCropRatioCount) return;
  ratioButtons_[tag]->setSelected(true);
  tmpSelectedCropButton_ = ratioButtons_[tag];
}

// ---- modes --------------------------------------------------------------------------------------

void CropViewController::onCrop(UIResponder*) {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  sliderView_->setAlpha(0);
  buttonsView_->setAlpha(1);
  showCropBorderImage(false);
  showCropFrameImage(!freeCrop_);
  // Choosing this mode twice in a row must not attach the recognizer a second time.
  const auto& rs = view()->gestureRecognizers();
  if (std::find(rs.begin(), rs.end(), panGestureRecognizer_) == rs.end()) view()->addGestureRecognizer(panGestureRecognizer_);
  cropModeButton_->setSelected(true);
  adjustModeButton_->setSelected(false);
}

void CropViewController::onAdjust(UIResponder*) {
  sliderView_->setAlpha(1);
  buttonsView_->setAlpha(0);
  showCropBorderImage(true);
  showCropFrameImage(true);
  // Dragging is off while the slider is shown. panGestureRecognizer_ still owns the recognizer, so
  // onCrop can attach it again.
  view()->removeGestureRecognizer(panGestureRecognizer_.get());
  cropModeButton_->setSelected(false);
  adjustModeButton_->setSelected(true);
}

// ---- entry and exit -----------------------------------------------------------------------------

std::shared_ptr<UIImageView> CropViewController::ensureAnimiView() {
  if (!animiView_) animiView_ = std::make_shared<UIImageView>();
  return animiView_;
}

void CropViewController::enterCrop(const UIImagePtr& image) {
  const double areaH = tallScreen() ? 399 : 313;
  shadowView_->setFrame(CGRectMake(0, 0, 320, tallScreen() ? 415 : 327));
  clipView_->setFrame(CGRectMake(kClipX, kClipY, 300, areaH));
  // The transform goes back to identity first, because setting the frame of a turned view has no
  // defined result.
  previewImageView_->setTransform(CGAffineTransformIdentity);
  previewImageView_->setFrame(imageFrame_);
  previewImageView_->setImage(previewImage_);
  imageOrgRect_ = CGRectOffset(imageFrame_, kClipX, kClipY);

  auto m = model();
  // A copy, so the saved values used below do not change when this method writes to the model.
  const RotateCropModel::Settings st = m->settings();
  allAngle_ = st.angle;
  m->setCropImageWidth(static_cast<float>(imageFrame_.size.width));
  m->setCropImageHeight(static_cast<float>(imageFrame_.size.height));

  double x, y, w, h;
  if (st.cropWidth == 0 || st.cropHeight == 0) {
    x = y = 0;
    w = imageFrame_.size.width;
    h = imageFrame_.size.height;
  } else {
    // The saved numbers are points at the scale saved with them. Saved at scale 2 and shown at
    // scale 4, k is 0.5 and a width of 100 becomes 50. imageScale_ must not be zero here.
    const float k = st.cropScale / imageScale_;
    x = st.cropPointX * k;
    y = st.cropPointY * k;
    w = st.cropWidth * k;
    h = st.cropHeight * k;
  }

  const auto pts = cornerPointsForAngle(allAngle_);
  imageOnePoint_ = pts[0];
  imageTwoPoint_ = pts[1];
  imageThreePoint_ = pts[2];
  imageFourPoint_ = pts[3];
  // The turn has to come before rotatedFrameOrigin, which reads the bounding box that results from
  // it.
  previewImageView_->setTransform(CGAffineTransformMakeRotation(allAngle_));

  const CGPoint fo = rotatedFrameOrigin();
  // The -1 and -3 are the clip offset less the margin, 10 - 11 and 8 - 11, so the crop inside the
  // frame starts at fo plus the clip offset plus (x, y).
  setCropButtonsFrame(CGRectMake(fo.x + x - 1, fo.y + y - 3, w + 2 * kMargin, h + 2 * kMargin), false);
  cropedImageFrame_ = CGRectMake(fo.x + kClipX + x, fo.y + kClipY + y, w, h);
  shadowView_->setImage(imageClearRect(clearRect()));
  cropClearRect_ = currentCropRect();

  // Writes the crop back at the current scale, so the numbers and the scale in the model belong
  // together. If no crop was saved, the model now holds the whole picture.
  m->setCropScale(imageScale_);
  m->setCropFullScale(orgImageScale_);
  m->setCropPointX(static_cast<float>(x));
  m->setCropPointY(static_cast<float>(y));
  m->setCropWidth(static_cast<float>(w));
  m->setCropHeight(static_cast<float>(h));

  // The picture flies from its frame into the crop, then the tool fades in over it.
  clipView_->setAlpha(0);
  shadowView_->setAlpha(0);
  cropButtonsView_->setAlpha(0);
  auto fly = ensureAnimiView();
  fly->setAlpha(1);
  fly->setFrame(imageOrgRect_);
  fly->setImage(image);
  fly->setContentMode(UIViewContentModeScaleAspectFit);
  view()->addSubview(fly);
  std::weak_ptr<CropViewController> weak = std::static_pointer_cast<CropViewController>(shared_from_this());
  const CGRect target = cropedImageFrame_;
  // No touch lands while the picture flies in; the lock goes with the block that ends the flight.
  UIView::animateWithDuration(0.15, [fly, target] { fly->setFrame(target); },
                              [weak, fly, lock = lockKeyWindowTouches()](bool) {
    auto self = weak.lock();
    if (!self) return;
    // The last block holds its own copy of the lock, so touches stay off through the fade as well,
    // 0.3 seconds in all.
    UIView::animateWithDuration(
        0.15,
        [self, fly] {
          fly->setAlpha(0);
          self->clipView_->setAlpha(1);
          self->shadowView_->setAlpha(1);
          self->cropButtonsView_->setAlpha(1);
        },
        [fly, lock](bool) {
          fly->setAlpha(1);
          fly->removeFromSuperview();
        });
  });

  // The ratio: what the last Done confirmed, or else the button tapped last.
  if (selectedCropButton_) {
    // The restored frame stays as laid out above; the ratio, the mark and the handles are brought
    // into line with it.
    ratio_ = st.cropRatio;
    buttonIsPressed(selectedCropButton_.get());
    freeCrop_ = selectedCropButton_ == ratioButtons_[0];
    showCropFrameImage(!freeCrop_);
    return;
  }
  for (int t = 0; t < kCropRatioCount; ++t) {
    if (!ratioButtons_[t]->selected()) continue;
    if (t == 0) {
      freeCrop_ = true;
      ratio_ = 1.0f;
      showCropFrameImage(false);
    } else {
      // Refits with the value still held in ratio_, replacing the frame laid out above. The model
      // takes the new crop at Done or when a slider move ends.
      setRectForRatio();
    }
    buttonIsPressed(ratioButtons_[t].get());
    return;
  }
}

// Lets go of the picture, so one has to be set again before the next entry.
void CropViewController::exitCrop() {
  previewImageView_->setImage(nullptr);
  previewImage_.reset();
  previewImageView_->setTransform(CGAffineTransformIdentity);
}

void CropViewController::exitCrop(const UIImagePtr& image, std::function<void()> block) {
  // The exit takes two steps of 0.2 seconds: the result fades in at the crop's place while the
  // tool fades out, then it grows into the picture area. The starting place, cropedImageFrame_,
  // was recorded at entry or by Done.
  auto fly = ensureAnimiView();
  fly->setFrame(cropedImageFrame_);
  fly->setImage(image);
  fly->setContentMode(UIViewContentModeScaleAspectFit);
  fly->setAlpha(0);
  view()->addSubview(fly);
  std::weak_ptr<CropViewController> weak = std::static_pointer_cast<CropViewController>(shared_from_this());
  const CGRect area = CGRectMake(kClipX, kClipY, 300, tallScreen() ? 399 : 313);
  UIView::animateWithDuration(
      0.2,
      [this, fly] {
        fly->setAlpha(1);
        clipView_->setAlpha(0);
        shadowView_->setAlpha(0);
        cropButtonsView_->setAlpha(0);
      },
      [weak, fly, area, block](bool) {
        UIView::animateWithDuration(0.2, [fly, area] { fly->setFrame(area); }, [weak, fly, block](bool) {
          // The caller's block runs while the flying picture still covers the area, so what it
          // shows is in place before the cover goes. It runs even if the controller is gone; the
          // clean-up after the check below does not.
          if (block) block();
          fly->removeFromSuperview();
          fly->setImage(nullptr);
          auto self = weak.lock();
          if (!self) return;
          self->exitCrop();
          self->clipView_->setAlpha(1);
          self->shadowView_->setAlpha(1);
          self->cropButtonsView_->setAlpha(1);
        });
      });
}

// ---- Done and the model -------------------------------------------------------------------------

void CropViewController::onDone(UIResponder*) {
  // The delegate is told last: by then the button is confirmed, the start of the exit flight is
  // recorded and the model holds the crop.
  selectedCropButton_ = tmpSelectedCropButton_;
  cropedImageFrame_ = currentCropRect();
  setCropRectForModel();
  if (auto d = delegate_.lock()) d->doneCrop();
}

void CropViewController::setCropRectForModel() {
  const CGRect r = currentCropRect();
  double x, y;
  // The reverse of the placement in enterCrop: offsets count from the bounding box when the
  // picture is turned and from its own corner when it is upright. With the picture at (10, 108)
  // and the crop at (60, 108), x is 50 and y is 0.
  if (allAngle_ != 0) {
    const CGPoint fo = rotatedFrameOrigin();
    x = r.origin.x - fo.x - kClipX;
    y = r.origin.y - fo.y - kClipY;
  } else {
    x = r.origin.x - imageOrgRect_.origin.x;
    y = r.origin.y - imageOrgRect_.origin.y;
  }
  auto m = model();
  m->setCropScale(imageScale_);
  m->setCropPointX(static_cast<float>(x));
  m->setCropPointY(static_cast<float>(y));
  m->setCropWidth(static_cast<float>(r.size.width));
  m->setCropHeight(static_cast<float>(r.size.height));
  m->setCropFullScale(orgImageScale_);
  m->setAngle(allAngle_);
  m->setCropRatio(ratio_);
}

// ---- containment --------------------------------------------------------------------------------

bool CropViewController::betweenWithRect(CGPoint q, CGPoint p1, CGPoint p2, CGPoint p3, CGPoint p4) {
  // An upright quadrilateral: the drags' own bounds already keep the crop inside it.
  if (p2.x == p1.x || p2.y == p1.y || p4.x == p3.x || p4.y == p3.y || p3.x == p1.x || p3.y == p1.y ||
      p4.x == p2.x || p4.y == p2.y)
    return true;
  // Opposite edges are parallel, so a point between them gets opposite signs and a negative
  // product; zero, on an edge, counts as inside. For p1 (0, 0), p2 (4, 3), p3 (-3, 4), p4 (1, 7)
  // and q (0.5, 3.5) the two values here are about 1.04 and -1.04. The upright case has to leave
  // earlier, because lineSide would divide by zero.
  if (lineSide(p3, p4, q) * lineSide(p1, p2, q) > 0) return false;
  if (lineSide(p2, p4, q) * lineSide(p1, p3, q) > 0) return false;
  return true;
}

bool CropViewController::rectContainWithImage(CGRect r, CGPoint p1, CGPoint p2, CGPoint p3, CGPoint p4) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  // The crop is grown by 2 points on each side for the test, so it keeps that distance from a
  // turned picture's edges: one from 100 to 150 is tested at 98 and 152. Four corners are enough,
  // because the picture's outline is convex.
  const CGPoint corners[4] = {CGPointMake(x - 2, y - 2), CGPointMake(x + w + 2, y - 2), CGPointMake(x - 2, y + h + 2),
                              CGPointMake(x + w + 2, y + h + 2)};
  for (const CGPoint& q : corners)
    if (!betweenWithRect(q, p1, p2, p3, p4)) return false;
  return true;
}

// Tests against the stored corners, which belong to the last accepted angle.
bool CropViewController::rectContainWithImage(CGRect r) const {
  return rectContainWithImage(r, imageOnePoint_, imageTwoPoint_, imageThreePoint_, imageFourPoint_);
}

// ---- straightening ------------------------------------------------------------------------------

void CropViewController::adjustValueChange(UISlider* slider) {
  if (!slider) return;
  // The slider counts in degrees: 10 becomes about 0.1745 radians.
  const float theta = static_cast<float>(slider->value() / 180 * M_PI);
  const auto pts = cornerPointsForAngle(theta);
  // The crop as it stands now: a ratio refit since the last drag has moved it.
  if (!rectContainWithImage(currentCropRect(), pts[0], pts[1], pts[2], pts[3])) return;
  // Corners, angle and transform change together, or a later drag would be tested against a
  // different turn from the one shown. A refused angle changes none of them, so the picture stays
  // at the last one that fitted.
  imageOnePoint_ = pts[0];
  imageTwoPoint_ = pts[1];
  imageThreePoint_ = pts[2];
  imageFourPoint_ = pts[3];
  allAngle_ = theta;
  previewImageView_->setTransform(CGAffineTransformMakeRotation(theta));
}

// The crop stays put while the picture turns, but its offset counts from the bounding box, which
// has changed, so offset and angle are written together once the move ends.
void CropViewController::endAdjust(UISlider*) { setCropRectForModel(); }

// ---- dragging -----------------------------------------------------------------------------------

bool CropViewController::proposedFrame(double dx, double dy, CGRect& out) const {
  // Works out the frame a step would give without moving anything; out is filled when the result
  // is true. The bounds are those of the upright picture, and the frame may pass them by the
  // margin. With L = 10, X = 5 and dx = -10, left() cuts dx to -6, so the frame stops at -1 and
  // the crop at 10.
  const CGRect f = cropButtonsView_->frame();
  const double X = f.origin.x, Y = f.origin.y, w = f.size.width, h = f.size.height;
  const double L = imageOrgRect_.origin.x, T = imageOrgRect_.origin.y;
  const double R = L + imageOrgRect_.size.width, B = T + imageOrgRect_.size.height;
  auto left = [&] { if (X + dx < L - kMargin) dx = L - kMargin - X; };
  auto right = [&] { if (X + w - kMargin + dx > R) dx = R - (X + w - kMargin); };
  auto top = [&] { if (Y + dy < T - kMargin) dy = T - kMargin - Y; };
  auto bottom = [&] { if (Y + h - kMargin + dy > B) dy = B - (Y + h - kMargin); };

  // The range test relies on the four corner modes being neighbours in the enum.
  const bool ratioCorner = !freeCrop_ && cropMode_ >= CropDragTopLeft && cropMode_ <= CropDragBottomRight;
  if (ratioCorner) {
    const double r = ratio_;
    const double Right = cropButtonsRightPoint_, Down = cropButtonsDownPoint_;
    double W2, H2, X2, Y2;
    const bool topCorner = cropMode_ == CropDragTopLeft || cropMode_ == CropDragTopRight;
    const bool leftCorner = cropMode_ == CropDragTopLeft || cropMode_ == CropDragBottomLeft;
    if (leftCorner) {
      if (dx < 0) left();
      W2 = w - dx;
    } else {
      if (dx > 0) right();
      W2 = w + dx;
    }
    // The ratio holds for the crop, not the frame, so the margins come off before scaling and go
    // back on after it: W2 = 222 and r = 0.75 give 172. The width leads, and dy plays no part in a
    // ratio drag.
    H2 = (W2 - 2 * kMargin) * r + 2 * kMargin;
    if (topCorner) {
      // The bottom edge stays where the gesture found it. With Down = 300 and T = 108 the top
      // stops at 97, the height at 203, and for r = 0.75 the width is cut to about 263.3. The cut
      // makes the frame narrower, so the side limit applied before still holds.
      Y2 = Down - H2;
      if (Y2 < T - kMargin) {
        Y2 = T - kMargin;
        H2 = Down - Y2;
        W2 = (H2 - 2 * kMargin) / r + 2 * kMargin;
      }
    } else {
      Y2 = Y;
      if (Y + H2 > B + kMargin) {
        H2 = B + kMargin - Y;
        W2 = (H2 - 2 * kMargin) / r + 2 * kMargin;
      }
    }
    // Comes after the last change to W2, so the right edge stays fixed when a left corner is
    // dragged.
    X2 = leftCorner ? Right - W2 : X;
    out = CGRectMake(X2, Y2, W2, H2);
    return true;
  }

  // When resizing, a step is limited if it pushes an edge outwards; inward steps are held by the
  // smallest size checked in pan. Dragging the left or top edge changes origin and size by
  // opposite amounts, so the far edge stays: dx = 5 moves the left edge by 5 and takes 5 off the
  // width.
  switch (cropMode_) {
    case CropDragMove:
      if (dx <= 0) left(); else right();
      if (dy > 0) bottom(); else top();
      out = CGRectMake(X + dx, Y + dy, w, h);
      return true;
    case CropDragTopLeft:
      if (dx < 0) left();
      if (dy < 0) top();
      out = CGRectMake(X + dx, Y + dy, w - dx, h - dy);
      return true;
    case CropDragBottomLeft:
      if (dx < 0) left();
      if (dy > 0) bottom();
      out = CGRectMake(X + dx, Y, w - dx, h + dy);
      return true;
    case CropDragTopRight:
      if (dx > 0) right();
      if (dy < 0) top();
      out = CGRectMake(X, Y + dy, w + dx, h - dy);
      return true;
    case CropDragBottomRight:
      if (dx > 0) right();
      if (dy > 0) bottom();
      out = CGRectMake(X, Y, w + dx, h + dy);
      return true;
    case CropDragLeft:
      if (dx < 0) left();
      out = CGRectMake(X + dx, Y, w - dx, h);
      return true;
    case CropDragTop:
      if (dy < 0) top();
      out = CGRectMake(X, Y + dy, w, h - dy);
      return true;
    case CropDragRight:
      if (dx > 0) right();
      out = CGRectMake(X, Y, w + dx, h);
      return true;
    case CropDragBottom:
      if (dy > 0) bottom();
      out = CGRectMake(X, Y, w, h + dy);
      return true;
    // A gesture that began out of reach ends up here, so its steps do nothing.
    default:
      return false;
  }
}

void CropViewController::pan(UIPanGestureRecognizer* g) {
  if (!g) return;
  UIView* parent = cropButtonsView_->superview();
  const CGPoint loc = g->locationInView(parent);
  switch (g->state()) {
    case UIGestureRecognizerStateBegan: {
      const CGPoint l = g->locationInView(cropButtonsView_.get());
      const CGRect f = cropButtonsView_->frame();
      const double w = f.size.width, h = f.size.height;
      startXY_ = loc;
      if (!CGRectContainsPoint(CGRectInset(f, -kReach, -kReach), startXY_)) {
        cropMode_ = CropDragNone;
        return;
      }
      // The right and bottom edges at the start of the gesture. Ratio drags from a left or top
      // corner are anchored to them, so these edges do not drift from step to step.
      cropButtonsRightPoint_ = f.origin.x + w;
      cropButtonsDownPoint_ = f.origin.y + h;
      const double lx = l.x, ly = l.y;
      // Corners are tried before edges and left before right: in a frame 40 wide, x = 20 lies in
      // both side zones and counts as left. The edge zones cover the middle of a side and apply in
      // free cropping; at h = 200 the left one takes y between 75 and 120. A touch within reach
      // that fits none of these moves the whole frame.
      if (lx < kReach && ly < kReach) cropMode_ = CropDragTopLeft;
      else if (lx < kReach && ly > h - kReach) cropMode_ = CropDragBottomLeft;
      else if (lx > w - kReach && ly < kReach) cropMode_ = CropDragTopRight;
      else if (lx > w - kReach && ly > h - kReach) cropMode_ = CropDragBottomRight;
      else if (freeCrop_ && lx < kReach && ly > h / 2 - 25 && ly < h / 2 + 20) cropMode_ = CropDragLeft;
      else if (freeCrop_ && ly < kReach && lx > w / 2 - 25 && lx < w / 2 + 20) cropMode_ = CropDragTop;
      else if (freeCrop_ && lx > w - kReach && ly > h / 2 - 25 && ly < h / 2 + 25) cropMode_ = CropDragRight;
      else if (freeCrop_ && ly > h - kReach && lx > w / 2 - 25 && lx < w / 2 + 25) cropMode_ = CropDragBottom;
      else cropMode_ = CropDragMove;
      return;
    }
    case UIGestureRecognizerStateChanged: {
      const double dx = loc.x - startXY_.x, dy = loc.y - startXY_.y;
      startXY_ = loc;  // a refused step is dropped, not carried into the next one
      CGRect proposed;
      if (!proposedFrame(dx, dy, proposed)) return;
      // A step that would make the frame too small is refused whole, not cut down to the minimum.
      if (proposed.size.width < kMinFrame || proposed.size.height < kMinFrame) return;
      if (allAngle_ != 0) {
        // The upright bounds are not enough for a turned picture, so the proposed crop is also
        // tested against the turned corners, before the frame is moved.
        const CGRect inner = willClearRect(proposed);
        const CGPoint o = shadowView_->convertPoint(inner.origin, view().get());
        if (!rectContainWithImage(CGRectMake(o.x, o.y, inner.size.width, inner.size.height))) return;
      }
      // Set without animation, so the frame and the shade follow the finger at each step.
      setCropButtonsFrame(proposed, false);
      return;
    }
    case UIGestureRecognizerStateEnded:
      // The end of a drag does not write the model; Done or the end of a slider move does.
      cropClearRect_ = currentCropRect();
      return;
    default:
      return;
  }
}
