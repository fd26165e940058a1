#pragma once
// The rotate tool: the photo in a zoomable view with four buttons, turn left, turn right, flip
// vertically and flip horizontally. Each tap animates the shown picture into its new orientation,
// stores the orientation code in the rotate-and-crop model, and turns or mirrors what the other
// models hold in picture coordinates so that earlier edits follow the picture: the crop rectangle
// and ratio, the big-aperture centre, line points and band angle, and the text stickers with
// their type scales. The screen renders nothing; the editor re-renders when the tool is left.
//
// Two sets of counters: the model set describes the picture relative to the unturned photo and
// lives as long as the screen; the view set describes the shown transform relative to the picture
// shown at entry and is zeroed on every exit.
#include <memory>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class RotateViewController;

class RotateViewControllerDelegate {
 public:
  virtual ~RotateViewControllerDelegate() = default;
  // Main thread, at the start of every turn or flip, before its animation.
  virtual void rotateViewControllerDidActive(RotateViewController* controller) = 0;
};

// Kinds of a tap.
enum RotateKind : int { RotateKindLeft = 0, RotateKindRight = 1, RotateKindFlipV = 2, RotateKindFlipH = 3 };

// The orientation counters of one set.
struct RotateCounters {
  int left = 0, right = 0, vertical = 0, horizontal = 0, rotate = 0;
  // Counts one tap of `kind` and returns the orientation code of the result.
  int apply(int kind);
};

class RotateViewController : public platform::UIViewController, public platform::UIScrollViewDelegate {
 public:
  using UIImagePtr = platform::UIImagePtr;
  using CGRect = platform::CGRect;
  using CGSize = platform::CGSize;
  using CGPoint = platform::CGPoint;

  explicit RotateViewController(std::string nibName);
  ~RotateViewController() override;
  static std::string nibNameForScreen(bool tallScreen) {
    return tallScreen ? "RotateViewController" : "RotateViewController-legacy";
  }

  void setDelegate(const std::shared_ptr<RotateViewControllerDelegate>& d) { delegate_ = d; }
  void setImageFrame(CGRect f) { imageFrame_ = f; }
  CGRect imageFrame() const { return imageFrame_; }
  void setPreviewImage(const UIImagePtr& image) { previewImage_ = image; }
  UIImagePtr previewImage() const { return previewImage_; }

  void enterRotate();
  void exitRotate(std::function<void()> block);

  void leftRorate(platform::UIResponder* sender);
  void rightRorate(platform::UIResponder* sender);
  void flipV(platform::UIResponder* sender);
  void flipH(platform::UIResponder* sender);
  void handleTap(platform::UIGestureRecognizer* g);
  std::shared_ptr<platform::UIView> viewForZoomingInScrollView(platform::UIScrollView* sv) override;
  void scrollViewDidZoom(platform::UIScrollView* sv) override;

  int setRorateOrientation(int kind);
  void tranfromImageView(int kind);
  static platform::CGAffineTransform RotateView(int turns, bool isV, bool isH);
  static CGRect getFrameSize(CGSize size, CGRect rect);
  void setCropRectWhenRorate(bool left);
  void setCropRectWhenFlip(bool horizontal);

  const RotateCounters& modelCounters() const { return model_; }
  const RotateCounters& viewCounters() const { return view_; }
  CGSize rotateImageSize() const { return rotateImageSize_; }
  CGSize wordImageSize() const { return wordImageSize_; }
  CGSize showImageSize() const { return showImageSize_; }

  const std::shared_ptr<platform::UIScrollView>& rotateScrollView() const { return rotateScrollView_; }
  const std::shared_ptr<platform::UIImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<platform::UIView>& rotateToolbarView() const { return rotateToolbarView_; }
  const std::shared_ptr<platform::UIButton>& leftRorateButton() const { return leftRorateButton_; }
  const std::shared_ptr<platform::UIButton>& rightRorateButton() const { return rightRorateButton_; }
  const std::shared_ptr<platform::UIButton>& flipVButton() const { return flipVButton_; }
  const std::shared_ptr<platform::UIButton>& flipHButton() const { return flipHButton_; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  bool tallScreen() const;
  double areaHeight() const { return tallScreen() ? 399 : 313; }
  void buttonTapped(int kind);
  void setShadow(bool on);
  void resetAfterExit();
  // The picture's size in the big-aperture model's own units (its points at its own preview
  // scale), or the shown size when the model has no scale yet.
  CGSize apertureFrameSize() const;
  void writeAperturePoints();

  std::weak_ptr<RotateViewControllerDelegate> delegate_;
  CGRect imageFrame_{};
  UIImagePtr previewImage_;
  RotateCounters model_, view_;
  CGSize rotateImageSize_{}, wordImageSize_{}, showImageSize_{};
  // The preview picture's pixel size in the current orientation.
  CGSize previewPixelSize_{};
  CGPoint centerPoint_{}, point1_{}, point2_{};

  std::shared_ptr<platform::UIScrollView> rotateScrollView_;
  std::shared_ptr<platform::UIImageView> imageView_;
  std::shared_ptr<platform::UIView> rotateToolbarView_;
  std::shared_ptr<platform::UIButton> leftRorateButton_, rightRorateButton_, flipVButton_, flipHButton_;
  std::shared_ptr<platform::UITapGestureRecognizer> tapGesture_;
};
