#pragma once
// The crop tool: the picture dimmed outside a crop rectangle, a frame with four corner and four
// edge handles and a grid, twelve ratio buttons (free and eleven fixed aspects) and a straighten
// slider. Done writes the rectangle, both scales, the straighten angle and the ratio into the
// rotate-and-crop model and tells the delegate; the screen renders nothing itself.
//
// Geometry is in the coordinates of the screen's own view ("view coordinates"); the shade and
// the frame's parent share them. The frame (cropButtonsView) is always the crop rectangle grown
// by 11 points on every side. The model keeps the crop in shown-picture points measured from the
// top-left of the straightened picture's bounding box, with cropScale = preview pixels per point.
//
// Dragging (one finger, the screen's pan recogniser): a touch within 35 points of a corner drags
// that corner, near an edge's middle (free framing only) that edge, anywhere else within 35
// points of the frame the whole frame. Frames under 40 points either way are refused; while the
// picture is straightened every proposed crop must stay inside the turned picture.
#include <array>
#include <memory>
#include <string>

#include "app/editor/ImageEdit/CropGridView.h"
#include "app/editor/Models/RotateCropModel.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

// Told when Done has written the crop into the model. The editor answers it; any other owner
// may leave it out.
class CropViewControllerDelegate {
 public:
  virtual ~CropViewControllerDelegate() = default;
  virtual void doneCrop() = 0;
};

// Drag modes of the crop frame.
enum CropDragMode : int {
  CropDragNone = 0,
  CropDragMove = 1,
  CropDragTopLeft = 2,
  CropDragBottomLeft = 3,
  CropDragTopRight = 4,
  CropDragBottomRight = 5,
  CropDragLeft = 6,
  CropDragTop = 7,
  CropDragRight = 8,
  CropDragBottom = 9,
};

// The ratio buttons by tag: crop height / crop width (tag 0, free framing, counts 1.0).
inline constexpr int kCropRatioCount = 12;
float cropRatioForTag(int tag);

class CropViewController : public platform::UIViewController {
 public:
  using UIImagePtr = platform::UIImagePtr;
  using CGRect = platform::CGRect;
  using CGPoint = platform::CGPoint;

  explicit CropViewController(std::string nibName);
  ~CropViewController() override;
  static std::string nibNameForScreen(bool tallScreen) {
    return tallScreen ? "CropViewController" : "CropViewController-legacy";
  }

  // ---- set by the editor before each entry ----
  void setDelegate(const std::shared_ptr<CropViewControllerDelegate>& d) { delegate_ = d; }
  void setImageFrame(CGRect f) { imageFrame_ = f; }
  CGRect imageFrame() const { return imageFrame_; }
  void setImageScale(float s) { imageScale_ = s; }
  float imageScale() const { return imageScale_; }
  void setOrgImageScale(float s) { orgImageScale_ = s; }
  float orgImageScale() const { return orgImageScale_; }
  void setPreviewImage(const UIImagePtr& image) { previewImage_ = image; }
  UIImagePtr previewImage() const { return previewImage_; }

  // ---- entry and exit ----
  void enterCrop(const UIImagePtr& image);
  void exitCrop();
  void exitCrop(const UIImagePtr& image, std::function<void()> block);

  // ---- actions ----
  // The ratio operations by tag (0 free ... 11 16:9), and the mark of the tapped button.
  void ratioButtonTapped(int tag);
  void buttonIsPressed(platform::UIResponder* sender);
  void onCrop(platform::UIResponder* sender);
  void onAdjust(platform::UIResponder* sender);
  void adjustValueChange(platform::UISlider* slider);
  void endAdjust(platform::UISlider* slider);
  void onDone(platform::UIResponder* sender);
  void pan(platform::UIPanGestureRecognizer* g);

  // ---- geometry ----
  void setCropButtonsFrame(CGRect frame, bool animated);
  void setRectForRatio();
  // The crop rectangle in the shade's coordinates (the frame's inner area).
  CGRect clearRect() const;
  // The crop rectangle a proposed frame would give.
  CGRect willClearRect(CGRect frame) const;
  // The shade: the size of shadowView, black at 50 % alpha with `rect` cleared.
  UIImagePtr imageClearRect(CGRect rect) const;
  void showCropBorderImage(bool hidden);
  void showCropFrameImage(bool hidden);
  void setCropRectForModel();
  bool rectContainWithImage(CGRect rect) const;
  static bool rectContainWithImage(CGRect rect, CGPoint p1, CGPoint p2, CGPoint p3, CGPoint p4);
  static bool betweenWithRect(CGPoint q, CGPoint p1, CGPoint p2, CGPoint p3, CGPoint p4);
  // The corners of the picture turned by `angle` about the picture's centre, in view coordinates:
  // top-left, top-right, bottom-left, bottom-right.
  std::array<CGPoint, 4> cornerPointsForAngle(float angle) const;

  // ---- state ----
  bool freeCrop() const { return freeCrop_; }
  float ratio() const { return ratio_; }
  float allAngle() const { return allAngle_; }
  int cropMode() const { return cropMode_; }
  CGRect imageOrgRect() const { return imageOrgRect_; }
  CGRect cropClearRect() const { return cropClearRect_; }
  CGRect cropedImageFrame() const { return cropedImageFrame_; }
  std::array<CGPoint, 4> imagePoints() const { return {imageOnePoint_, imageTwoPoint_, imageThreePoint_, imageFourPoint_}; }
  // The crop rectangle in view coordinates, as it is now.
  CGRect currentCropRect() const;
  std::shared_ptr<platform::UIButton> selectedCropButton() const { return selectedCropButton_; }
  std::shared_ptr<platform::UIButton> tmpSelectedCropButton() const { return tmpSelectedCropButton_; }

  // ---- interface elements ----
  const std::shared_ptr<platform::UIView>& clipView() const { return clipView_; }
  const std::shared_ptr<platform::UIImageView>& previewImageView() const { return previewImageView_; }
  const std::shared_ptr<platform::UIImageView>& shadowView() const { return shadowView_; }
  const std::shared_ptr<platform::UIView>& cropButtonsView() const { return cropButtonsView_; }
  const std::shared_ptr<platform::UIImageView>& circleImageView(int i) const { return circleImageViews_[i]; }
  const std::shared_ptr<platform::UIImageView>& frameImageView(int i) const { return frameImageViews_[i]; }
  const std::shared_ptr<CropGridView>& cropLineView() const { return cropLineView_; }
  const std::shared_ptr<platform::UIView>& sliderView() const { return sliderView_; }
  const std::shared_ptr<platform::UISlider>& slider() const { return slider_; }
  const std::shared_ptr<platform::UIScrollView>& buttonsView() const { return buttonsView_; }
  const std::shared_ptr<platform::UIView>& cropToolbarView() const { return cropToolbarView_; }
  const std::shared_ptr<platform::UIButton>& ratioButton(int tag) const { return ratioButtons_[tag]; }
  const std::shared_ptr<platform::UIButton>& doneButton() const { return doneButton_; }
  const std::shared_ptr<platform::UIButton>& cropModeButton() const { return cropModeButton_; }
  const std::shared_ptr<platform::UIButton>& adjustModeButton() const { return adjustModeButton_; }
  const std::shared_ptr<platform::UIImageView>& animiView() const { return animiView_; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidUnload() override;

 private:
  bool tallScreen() const;
  std::shared_ptr<RotateCropModel> model() const;
  std::shared_ptr<platform::UIImageView> ensureAnimiView();
  CGPoint rotatedFrameOrigin() const;
  void applyFreeFraming();
  // The frame a drag step proposes for the current mode; false when the mode moves nothing.
  bool proposedFrame(double dx, double dy, CGRect& out) const;

  std::weak_ptr<CropViewControllerDelegate> delegate_;
  bool freeCrop_ = true;
  float ratio_ = 1.0f;
  float allAngle_ = 0;
  CGRect imageFrame_{};
  float imageScale_ = 1, orgImageScale_ = 1;
  UIImagePtr previewImage_;
  CGRect imageOrgRect_{};
  CGPoint imageOnePoint_{}, imageTwoPoint_{}, imageThreePoint_{}, imageFourPoint_{};
  CGRect cropClearRect_{}, cropedImageFrame_{};
  int cropMode_ = CropDragNone;
  CGPoint startXY_{};
  double cropButtonsRightPoint_ = 0, cropButtonsDownPoint_ = 0;
  std::shared_ptr<platform::UIButton> tmpSelectedCropButton_, selectedCropButton_;
  std::shared_ptr<platform::UIPanGestureRecognizer> panGestureRecognizer_;

  std::shared_ptr<platform::UIView> clipView_, cropButtonsView_, sliderView_, cropToolbarView_;
  std::shared_ptr<platform::UIImageView> previewImageView_, shadowView_, animiView_;
  std::shared_ptr<CropGridView> cropLineView_;
  std::array<std::shared_ptr<platform::UIImageView>, 4> circleImageViews_, frameImageViews_;
  std::shared_ptr<platform::UISlider> slider_;
  std::shared_ptr<platform::UIScrollView> buttonsView_;
  std::array<std::shared_ptr<platform::UIButton>, kCropRatioCount> ratioButtons_;
  std::shared_ptr<platform::UIButton> doneButton_, cropModeButton_, adjustModeButton_;
};
