#pragma once
// The effects tool: five categories of effects, each shown as thumbnails of the current picture;
// a pick applies the effect at full strength and the slider lowers its strength. Writes the effect
// id and strength into the effect model and asks for a preview from it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/Models/FXModel.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

struct FXEffectEntry {
  int fxID;
  const char* name;  // a key of the localized string table
};

// The effects of a category (0..4; any other number is category 4), in their shown order.
const std::vector<FXEffectEntry>& fxEffectsOfCategory(int category);

class FXViewController : public platform::UIViewController {
 public:
  using UIImagePtr = platform::UIImagePtr;
  explicit FXViewController(std::string nibName);
  ~FXViewController() override;
  static std::string nibNameForScreen(bool tallScreen) {
    return tallScreen ? "FXViewController" : "FXViewController-legacy";
  }

  void setProcessImage(const UIImagePtr& image) { processImage_ = image; }
  UIImagePtr processImage() const { return processImage_; }

  // Category buttons (tags 10..14): loads the category's thumbnails.
  void fxCategoryButtonTapped(platform::UIResponder* sender);
  // A thumbnail (tag = its index in the open category).
  void fxThumbnailTapped(platform::UIResponder* sender);
  // No effect.
  void originalButtonTapped(platform::UIResponder* sender);
  void fxBlendSliderValueChanged(platform::UIResponder* sender);
  void fxBlendSliderValueChangeEnd(platform::UIResponder* sender);

  int currentSelectedButtonTag() const { return currentSelectedButtonTag_; }
  const std::vector<int>& fxIDArray() const { return fxIDArray_; }
  const std::vector<std::string>& fxFrameNameArray() const { return fxFrameNameArray_; }
  // How many thumbnails of the open category have arrived.
  int thumbnailsShown() const { return thumbnailsShown_; }
  bool thumbnailsComplete() const { return thumbnailsShown_ == static_cast<int>(fxIDArray_.size()); }
  std::vector<std::shared_ptr<platform::UIButton>> thumbnailButtons() const { return thumbnailButtons_; }

  const std::shared_ptr<platform::UIView>& fxToolbarView() const { return fxToolbarView_; }
  const std::shared_ptr<platform::UIScrollView>& fxListScrollView() const { return fxListScrollView_; }
  const std::shared_ptr<platform::UILabel>& fxNameLabel() const { return fxNameLabel_; }
  const std::shared_ptr<platform::UISlider>& fxBlendSlider() const { return fxBlendSlider_; }
  const std::shared_ptr<platform::UILabel>& fxBlendValueLabel() const { return fxBlendValueLabel_; }
  const std::shared_ptr<platform::UIButton>& originalButton() const { return originalButton_; }

  // The thumbnails of one category made from one picture (a request's own copy of the list).
  static std::vector<UIImagePtr> thumbnailsOf(const UIImagePtr& picture, const std::vector<int>& ids);

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  void showCategory(int category);
  void applyBlend(int value);

  std::shared_ptr<FXModel> model_;
  UIImagePtr processImage_;
  std::vector<int> fxIDArray_;
  std::vector<std::string> fxFrameNameArray_;
  int currentSelectedButtonTag_ = -1;
  int selectedIndex_ = -1, selectedFxID_ = -1, lastSliderValue_ = 100;
  uint64_t thumbnailRequest_ = 0;
  int thumbnailsShown_ = 0;
  std::vector<std::shared_ptr<platform::UIButton>> thumbnailButtons_;

  std::shared_ptr<platform::UIView> fxToolbarView_, fxCategoryScrollView_, fxDetailView_, blendSliderView_,
      fxCenterView_;
  std::shared_ptr<platform::UIScrollView> fxListScrollView_;
  std::shared_ptr<platform::UILabel> fxNameLabel_, fxBlendValueLabel_;
  std::shared_ptr<platform::UISlider> fxBlendSlider_;
  std::shared_ptr<platform::UIButton> originalButton_, showProgressButton_;
  platform::UIButton* previousCategoryButton_ = nullptr;
};
