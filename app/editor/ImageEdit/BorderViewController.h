#pragma once
// The border tool: a row of twenty buttons, the first for no border and the others for nineteen
// frames. A tap writes the frame's description into the border model and re-renders the preview
// from the border step; the frames themselves are drawn by the effect engine.
#include <memory>
#include <string>
#include <vector>

#include "app/editor/Models/FXModel.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/control.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class BorderViewController : public platform::UIViewController {
 public:
  using UIImagePtr = platform::UIImagePtr;
  static constexpr int kBorderCount = 20;

  explicit BorderViewController(std::string nibName);
  static std::string nibNameForScreen(bool tallScreen) {
    return tallScreen ? "BorderViewController" : "BorderViewController-legacy";
  }

  // The frame description ("type,width,name") of each button tag; tag 0 is the empty one.
  static std::vector<std::string> fetchFrameSourceNameArray(int kind);

  void setProcessImage(const UIImagePtr& image) { processImage_ = image; }
  UIImagePtr processImage() const { return processImage_; }

  void borderButtonTapped(platform::UIResponder* sender);

  int currentSelectedButtonTag() const { return currentSelectedButtonTag_; }
  const std::vector<std::string>& frameResourceNameArray() const { return frameResourceNameArray_; }
  std::shared_ptr<platform::UIButton> borderButton(int tag) const;
  const std::shared_ptr<platform::UIView>& borderToolbarView() const { return borderToolbarView_; }
  const std::shared_ptr<platform::UIScrollView>& previewButtonsScrollView() const { return previewButtonsScrollView_; }
  const std::shared_ptr<platform::UIImageView>& selectedImageView() const { return selectedImageView_; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  std::shared_ptr<BorderModel> model_;
  UIImagePtr processImage_;
  int currentSelectedButtonTag_ = 0;
  std::vector<std::string> frameResourceNameArray_;
  std::shared_ptr<platform::UIView> borderToolbarView_;
  std::shared_ptr<platform::UIScrollView> previewButtonsScrollView_;
  std::shared_ptr<platform::UIImageView> selectedImageView_;
};
