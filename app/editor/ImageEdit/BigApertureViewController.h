#pragma once
// The big-aperture tool: the user places a sharp circle or a sharp band on the picture and picks
// one of five blur strengths; the rest of the photo is blurred by the big-aperture model. The
// screen never renders pixels: it keeps the focus geometry in canvas points, draws a guide over the
// canvas (BigApertureGuide) that fades out two seconds after each change, writes the geometry and
// the strength into the model and asks for a preview when a gesture ends.
//
// Geometry sent to the model is relative to the top-left corner of the picture on the canvas
// (canvasShowImageRect); the model turns it into pixels with the two scales handed over here.
#include <memory>

#include "app/editor/Models/BigApertureModel.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

// The band's end points for the focus centre (ix, iy) relative to the picture, the picture width
// `w` and the band angle `a`: the line through the centre at that angle, from the picture's left
// edge (measured along the line) to its right edge.
struct BigApertureBand {
  platform::CGPoint p1, p2;
};
BigApertureBand bigApertureBandEnds(int ix, int iy, double w, double a);
// A band angle folded back by pi until it lies within (-pi, pi).
double bigApertureFoldAngle(double a);
// An inner radius from a pinch: at least 3 points, at most half the picture's longer side.
double bigApertureClampRadius(double r, platform::CGRect imageRect);

class BigApertureViewController : public platform::UIViewController, public platform::UIGestureRecognizerDelegate {
 public:
  using CGPoint = platform::CGPoint;
  using CGRect = platform::CGRect;

  // The strength each level button writes (index 0: no blur).
  static constexpr float kLevelAmounts[6] = {-1.0f, 0.0045f, 0.006f, 0.008f, 0.0135f, 0.0195f};
  static constexpr double kHideSeconds = 2.0;

  explicit BigApertureViewController(std::string nibName);
  ~BigApertureViewController() override;
  static std::string nibNameForScreen(bool tallScreen) {
    return tallScreen ? "BigApertureViewController" : "BigApertureViewController-legacy";
  }

  // ---- the editor's side ----
  void setPreviewImageScale(double s) { previewImageScale_ = s; }
  void setFullImageScale(double s) { fullImageScale_ = s; }
  void setCanvasShowImageRect(CGRect r) { canvasShowImageRect_ = r; }
  double previewImageScale() const { return previewImageScale_; }
  double fullImageScale() const { return fullImageScale_; }
  CGRect canvasShowImageRect() const { return canvasShowImageRect_; }
  // newPicture: a photo was opened, merged or cropped since the tool last laid out its guide.
  void showBigAperture(bool newPicture);
  const std::shared_ptr<platform::UIView>& bigApertureToolView() const { return bigApertureToolView_; }

  // ---- actions ----
  void circleButtonTapped();
  void lineButtonTapped();
  void originalButtonTapped();
  void blurButtonTapped(int level);  // 1..5
  void circleSliderValueChanged();
  void circleSliderValueChangeEnd();
  void lineSliderValueChanged();
  void lineSliderValueChangeEnd();
  void handlePan(platform::UIGestureRecognizer* g);
  void handlePinch(platform::UIPinchGestureRecognizer* g);
  void handleRotation(platform::UIRotationGestureRecognizer* g);
  void showTShiftImageView();
  void hiddenTShiftImageView(bool recentre = false);
  // A drag (pan or long press) starts only while fewer than two fingers are down.
  bool gestureRecognizerShouldBegin(platform::UIGestureRecognizer* g) override;

  // ---- internal operations (public for the editor and the tests) ----
  void initTshift(bool noBlur = false, bool skipSliderReset = false);
  void initGesture();
  void updateImage();
  void drawTshift();
  void showSlider(bool resetSliders = false);

  // ---- state ----
  bool isCircle() const { return isCircle_; }
  CGPoint currentCenter() const { return currentCenter_; }
  CGPoint defaultCenter() const { return defaultCenter_; }
  CGPoint currentPoint1() const { return currentPoint1_; }
  CGPoint currentPoint2() const { return currentPoint2_; }
  double angleToRotate() const { return angleToRotate_; }
  double smallCircleRadius() const { return smallCircleRadius_; }
  double bigCircleRadius() const { return bigCircleRadius_; }
  double smallLineRadius() const { return smallLineRadius_; }
  double bigLineRadius() const { return bigLineRadius_; }
  CGRect smallCircleRect() const { return smallCircleRect_; }
  CGRect bigCircleRect() const { return bigCircleRect_; }
  CGRect smallLineRect() const { return smallLineRect_; }
  CGRect bigLineRect() const { return bigLineRect_; }
  bool hideTimerValid() const { return timer_ && timer_->isValid(); }
  platform::UIImagePtr tShiftImage() const { return tShiftImage_; }

  const std::shared_ptr<platform::UIImageView>& tShiftImageView() const { return tShiftImageView_; }
  const std::shared_ptr<platform::UIButton>& circleButton() const { return circleButton_; }
  const std::shared_ptr<platform::UIButton>& lineButton() const { return lineButton_; }
  const std::shared_ptr<platform::UIButton>& originalImageButton() const { return originalImageButton_; }
  const std::shared_ptr<platform::UIButton>& blurButton(int level) const { return blurButtons_[level - 1]; }
  const std::shared_ptr<platform::UISlider>& circleSlider() const { return circle1Slider_; }
  const std::shared_ptr<platform::UISlider>& lineSlider() const { return line1Slider_; }
  const std::shared_ptr<platform::UILabel>& circleSliderValueLabel() const { return circleSliderValueLabel_; }
  const std::shared_ptr<platform::UILabel>& lineSliderValueLabel() const { return lineSliderValueLabel_; }
  const std::shared_ptr<platform::UIView>& circleSliderView() const { return circle1SliderView_; }
  const std::shared_ptr<platform::UIView>& lineSliderView() const { return line1SliderView_; }
  const std::shared_ptr<platform::UIView>& animationSliderView() const { return animationSliderView_; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  double canvasHeight() const;
  void resetSliders();
  void writeRadii();
  void writePoints(bool truncate);
  void recomputeBand();
  void selectLevel(int level);  // 0 no blur
  void startHideTimer();
  void gestureBegins();
  void showSliderPanel(bool circle, bool resetSliders);
  std::weak_ptr<BigApertureViewController> weakSelf();

  bool isCircle_ = true;
  CGPoint currentCenter_{}, defaultCenter_{}, startCenter_{}, moveCenter_{};
  double lastRadius_ = 0;
  CGRect bigCircleRect_{}, smallCircleRect_{};
  double bigCircleRadius_ = 80, smallCircleRadius_ = 40;
  double circlezoomValue_ = 0;
  CGPoint currentLineCenter_{};
  double bigLineRadius_ = 80, smallLineRadius_ = 40;
  double lineZoomValue_ = 0;
  CGPoint currentPoint1_{}, currentPoint2_{};
  CGRect bigLineRect_{}, smallLineRect_{};
  double angleToRotate_ = 0;

  double previewImageScale_ = 1, fullImageScale_ = 1;
  CGRect canvasShowImageRect_{};
  std::shared_ptr<platform::NSTimer> timer_;
  platform::UIImagePtr tShiftImage_;
  std::shared_ptr<BigApertureModel> model_;

  std::shared_ptr<platform::UIView> bigApertureToolView_, circle1SliderView_, line1SliderView_, animationSliderView_;
  std::shared_ptr<platform::UIScrollView> bigApertureToolScrollView_;
  std::shared_ptr<platform::UIButton> circleButton_, lineButton_, originalImageButton_;
  std::shared_ptr<platform::UIButton> blurButtons_[5];
  std::shared_ptr<platform::UISlider> circle1Slider_, line1Slider_;
  std::shared_ptr<platform::UILabel> circleSliderValueLabel_, lineSliderValueLabel_;
  std::shared_ptr<platform::UIImageView> tShiftImageView_;
  std::shared_ptr<platform::UILongPressGestureRecognizer> longPress_;
  std::shared_ptr<platform::UIPanGestureRecognizer> pan_;
  std::shared_ptr<platform::UIPinchGestureRecognizer> pinch_;
  std::shared_ptr<platform::UIRotationGestureRecognizer> rotation_;
  std::shared_ptr<platform::UITapGestureRecognizer> tap_;
};
