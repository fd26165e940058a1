#pragma once
// The effects tool: five categories of effects, each shown as a two-column list of thumbnails of
// the picture as it enters the effect step; a pick applies the effect at full strength, slides
// the list away and brings in a bar with the effect's name, and the strength slider lowers it.
// Writes the effect id and strength into the effect model and asks for a preview from it.
//
// The thumbnails are rendered on a background queue. Each request works on its own copy of the
// ids and carries a number; only the latest request's answer is shown, and none once the list
// was closed. While a request is under way the list still shows the category that was left, so
// its thumbnails take no pick until the new ones are in.
//
// The thumbnail of the effect applied now carries a mark (`selectedImageView`) whenever its
// category is the one listed, so coming back from the detail bar shows which effect is on.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/Models/FXModel.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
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

  // The editor's preview picture (kept for the editor; the thumbnails start from the picture that
  // enters the effect step, so they show a one-tap enhancement already applied).
  void setProcessImage(const UIImagePtr& image) { processImage_ = image; }
  UIImagePtr processImage() const { return processImage_; }

  // ---- actions of the interface file ----
  // A category button (tags 10..14).
  void categoryButtonTapped(platform::UIResponder* sender);
  // The button without effect.
  void originalButtonTapped(platform::UIResponder* sender);
  // The detail bar's return and show-strength buttons.
  void fxReturnButtonTapped(platform::UIResponder* sender);
  void fxProgressButtonTapped(platform::UIResponder* sender);
  // The strength slider moves; it is let go.
  void onFxBlendValueChanged(platform::UIResponder* sender);
  void fxBlendValueChangeEnd(platform::UIResponder* sender);

  // ---- the list ----
  void fetchFxIDArray(int category);
  void fetchFxNameArray(int category);
  // Opens the list of category `tag` (10..14), or switches the open list to it; the open
  // category itself renders nothing.
  void switchFXListByTag(int tag, bool animation);
  // Starts the thumbnails of the open category on the background queue; `animate`: the list
  // slides up into place when they arrive (else it fades).
  void showFXList(bool animate);
  void refreshFxListScrollView(const std::vector<UIImagePtr>& thumbnails, bool animate);
  void removeScrollSubView();
  // A thumbnail's tap.
  void addFx(platform::UIGestureRecognizer* gesture);
  // The application went to the background: a strength shown but never let go is put back.
  void resetSlider();

  // The thumbnails of `ids` made from `picture`: reduced to 290 pixels on its longer side, each
  // effect with the small effect pictures, cut around the centre to 137 : 112. Any thread.
  static std::vector<UIImagePtr> thumbnailsOf(const UIImagePtr& picture, const std::vector<int>& ids);

  int currentSelectedButtonTag() const { return currentSelectedButtonTag_; }
  const std::vector<int>& fxIDArray() const { return fxIDArray_; }
  const std::vector<std::string>& fxFrameNameArray() const { return fxFrameNameArray_; }
  // The open category's thumbnails are on the list and the list has come to rest.
  bool thumbnailsComplete() const;
  const std::vector<std::shared_ptr<platform::UIImageView>>& thumbnailViews() const { return thumbnailViews_; }
  // The chosen thumbnail's place in the list shown (-1: none listed) and its effect id (-1: none).
  int selectedIndex() const { return selectedIndex_; }
  int selectedFxID() const { return selectedFxID_; }

  const std::shared_ptr<platform::UIView>& fxToolbarView() const { return fxToolbarView_; }
  const std::shared_ptr<platform::UIScrollView>& fxCategoryScrollView() const { return fxCategoryScrollView_; }
  const std::shared_ptr<platform::UIView>& fxDetailView() const { return fxDetailView_; }
  const std::shared_ptr<platform::UIView>& fxCenterAnimationView() const { return fxCenterAnimationView_; }
  const std::shared_ptr<platform::UIView>& fxCenterView() const { return fxCenterView_; }
  const std::shared_ptr<platform::UIScrollView>& fxListScrollView() const { return fxListScrollView_; }
  const std::shared_ptr<platform::UIView>& blendSliderView() const { return blendSliderView_; }
  const std::shared_ptr<platform::UILabel>& fxNameLabel() const { return fxNameLabel_; }
  const std::shared_ptr<platform::UISlider>& fxBlendSlider() const { return fxBlendSlider_; }
  const std::shared_ptr<platform::UILabel>& fxBlendValueLabel() const { return fxBlendValueLabel_; }
  const std::shared_ptr<platform::UIButton>& originalButton() const { return originalButton_; }
  const std::shared_ptr<platform::UIButton>& fxReturnButton() const { return fxReturnButton_; }
  const std::shared_ptr<platform::UIButton>& showProgressButton() const { return showProgressButton_; }
  const std::shared_ptr<platform::UIImageView>& selectedImageView() const { return selectedImageView_; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  bool tallLayout() const { return nibName() == nibNameForScreen(true); }
  // Where the strength bar rests (below the view) and where the show-strength button raises it.
  double strengthBarRestY() const { return tallLayout() ? 415 : 327; }
  double strengthBarShownY() const { return strengthBarRestY() - 41; }
  void showStrength(int value);
  void moveCentreView(double y);
  // Lays the mark over the thumbnail of the chosen effect when the list shows it, else hides it.
  void placeSelectionMark();

  std::shared_ptr<FXModel> model_;
  UIImagePtr processImage_;
  std::vector<int> fxIDArray_;
  std::vector<std::string> fxFrameNameArray_;
  int currentSelectedButtonTag_ = -1;
  platform::UIButton* previousCategoryButton_ = nullptr;  // a view of the loaded tree
  int sliderValue_ = 100;  // the slider's last value as an integer
  int selectedIndex_ = -1, selectedFxID_ = -1;
  uint64_t thumbnailRequest_ = 0;
  uint64_t shownRequest_ = 0;  // the request whose thumbnails are on the list
  std::vector<int> shownIDs_;  // their effect ids, in list order
  bool listSettled_ = false;
  std::vector<std::shared_ptr<platform::UIImageView>> thumbnailViews_;

  std::shared_ptr<platform::UIView> fxToolbarView_, fxDetailView_, blendSliderView_, fxCenterAnimationView_,
      fxCenterView_;
  std::shared_ptr<platform::UIScrollView> fxCategoryScrollView_, fxListScrollView_;
  std::shared_ptr<platform::UILabel> fxNameLabel_, fxBlendValueLabel_;
  std::shared_ptr<platform::UISlider> fxBlendSlider_;
  std::shared_ptr<platform::UIButton> originalButton_, fxReturnButton_, showProgressButton_;
  std::shared_ptr<platform::UIImageView> selectedImageView_;
};
