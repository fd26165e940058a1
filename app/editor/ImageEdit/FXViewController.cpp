#include "app/editor/ImageEdit/FXViewController.h"

#include <algorithm>
#include <cstdio>

#include "app/editor/Algorithms/FXAlgorithm.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/AppDelegate.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {

constexpr int kThumbSide = 60;
constexpr int kThumbPixels = 120;  // the thumbnails' longer side

}  // namespace

const std::vector<FXEffectEntry>& fxEffectsOfCategory(int category) {
  static const std::vector<FXEffectEntry> table[5] = {
      {{75, "Real-Illusion"}, {74, "Dawn Light"}, {73, "Mini-Oven"}, {76, "Nostalgic"}, {11, "Pittsburgh"},
       {80, "Red Wash"}, {14, "Bright Spot"}, {78, "Hot Fudge Sunday"}, {27, "Straight Ink"}, {15, "Precious Time"},
       {79, "Old Glow"}},
      {{0, "Cool Summer"}, {1, "Angel's Kiss"}, {4, "Sepia Glow"}, {25, "Yellow Wash"}, {3, "Sparta"},
       {24, "Warm Yellow"}, {21, "Ancient"}, {6, "Sunset"}, {19, "Maldives"}, {23, "Warm"}, {12, "Lomo"},
       {2, "Walden"}, {22, "Sutro Fx"}, {10, "Toy"}, {5, "Lomo Life"}, {7, "Mildness"}, {102, "Lomo-Fx"},
       {103, "Nashville"}, {117, "Yellowish"}},
      {{81, "Grey Grain"}, {32, "Comic Book"}, {29, "B&W Comics"}, {28, "Gray Popper"}, {82, "Ruined Wall"},
       {31, "Grainy Grey"}, {30, "B&W II"}, {111, "Grayscale"}, {112, "B&W"}},
      {{33, "Scratchy Pencil"}, {38, "Vintage"}, {63, "Kraft Paper"}, {55, "Concrete Wall"}, {56, "Rice Paper"},
       {57, "Old Wall"}, {50, "Rusty"}, {51, "Mask Melon"}, {87, "Cyanotype"}, {96, "Rainbow"}, {90, "Extrude"},
       {105, "Sutro Fi"}, {106, "HK Film"}, {113, "Burst"}, {114, "Scratch"}, {116, "Retro"}},
      {{91, "Relief"}, {93, "Green Glow"}, {94, "Green Light"}, {98, "Turquoise"}, {107, "Dallas"}, {108, "Blues"},
       {109, "Cantaloup"}, {110, "Deep Blue"}, {118, "Sepia"}},
  };
  if (category < 0 || category > 3) category = 4;
  return table[category];
}

FXViewController::FXViewController(std::string nibName) : UIViewController(std::move(nibName)) {}
FXViewController::~FXViewController() = default;

void FXViewController::bindNib(NibBinder& b) {
  b.outlet("fxToolbarView", fxToolbarView_);
  b.outlet("fxCategoryScrollView", fxCategoryScrollView_);
  b.outlet("fxDetailView", fxDetailView_);
  b.outlet("blendSliderView", blendSliderView_);
  b.outlet("fxCenterView", fxCenterView_);
  b.outlet("fxListScrollView", fxListScrollView_);
  b.outlet("fxNameLabel", fxNameLabel_);
  b.outlet("fxBlendValueLabel", fxBlendValueLabel_);
  b.outlet("fxBlendSlider", fxBlendSlider_);
  b.outlet("originalButton", originalButton_);
  b.outlet("showProgressButton", showProgressButton_);
  b.action("fxCategoryButtonTapped:", [this](NibBinder::Sender s) { fxCategoryButtonTapped(s); });
  b.action("originalButtonTapped:", [this](NibBinder::Sender s) { originalButtonTapped(s); });
  b.action("fxBlendSliderValueChanged:", [this](NibBinder::Sender s) { fxBlendSliderValueChanged(s); });
  b.action("fxBlendSliderValueChangeEnd:", [this](NibBinder::Sender s) { fxBlendSliderValueChangeEnd(s); });
}

void FXViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  model_ = std::dynamic_pointer_cast<FXModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyFX));
  currentSelectedButtonTag_ = -1;
  previousCategoryButton_ = originalButton_.get();
  originalButton_->setSelected(true);
  blendSliderView_->setHidden(true);
}

void FXViewController::viewDidUnload() {
  fxToolbarView_.reset(); fxCategoryScrollView_.reset(); fxDetailView_.reset(); blendSliderView_.reset();
  fxCenterView_.reset(); fxListScrollView_.reset(); fxNameLabel_.reset(); fxBlendValueLabel_.reset();
  fxBlendSlider_.reset(); originalButton_.reset(); showProgressButton_.reset(); thumbnailButtons_.clear();
  previousCategoryButton_ = nullptr;
  UIViewController::viewDidUnload();
}

std::vector<UIImagePtr> FXViewController::thumbnailsOf(const UIImagePtr& picture, const std::vector<int>& ids) {
  std::vector<UIImagePtr> out;
  if (!picture) return out;
  UIImagePtr small = UIImageSizeAdditional::scaleToSizeMin(picture, kThumbPixels);
  out.reserve(ids.size());
  for (int id : ids) out.push_back(FXAlgorithm::onFX(id, small, "", "", ""));
  return out;
}

void FXViewController::fxCategoryButtonTapped(UIResponder* sender) {
  auto* button = dynamic_cast<UIButton*>(sender);
  if (!button) return;
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  if (button->tag() == currentSelectedButtonTag_) return;  // the open category: only the sound
  if (previousCategoryButton_) previousCategoryButton_->setSelected(false);
  button->setSelected(true);
  previousCategoryButton_ = button;
  currentSelectedButtonTag_ = button->tag();
  showCategory(button->tag() - 10);
}

void FXViewController::showCategory(int category) {
  const auto& entries = fxEffectsOfCategory(category);
  fxIDArray_.clear();
  fxFrameNameArray_.clear();
  for (const auto& e : entries) {
    fxIDArray_.push_back(e.fxID);
    fxFrameNameArray_.push_back(NSBundle::mainBundle().localizedStringForKey(e.name, ""));
  }
  for (auto& b : thumbnailButtons_) b->removeFromSuperview();
  thumbnailButtons_.clear();
  thumbnailsShown_ = 0;
  for (size_t i = 0; i < fxIDArray_.size(); ++i) {
    auto b = std::make_shared<UIButton>(CGRectMake(5 + static_cast<double>(i) * (kThumbSide + 5), 5, kThumbSide, kThumbSide));
    b->setTag(static_cast<int>(i));
    b->setExclusiveTouch(true);
    UIButton* raw = b.get();
    b->addTarget(this, [this, raw] { fxThumbnailTapped(raw); }, UIControlEventTouchUpInside);
    fxListScrollView_->addSubview(b);
    thumbnailButtons_.push_back(b);
  }
  fxListScrollView_->setContentSize(CGSizeMake(5 + static_cast<double>(fxIDArray_.size()) * (kThumbSide + 5), kThumbSide + 10));
  // Each request works on its own copy of the list; an answer for a category no longer open is
  // dropped.
  const uint64_t request = ++thumbnailRequest_;
  const std::vector<int> ids = fxIDArray_;
  const UIImagePtr picture = processImage_;
  std::weak_ptr<FXViewController> weak = std::static_pointer_cast<FXViewController>(shared_from_this());
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, request, ids, picture] {
    auto thumbs = thumbnailsOf(picture, ids);
    dispatch_async(dispatch_get_main_queue(), [weak, request, thumbs] {
      auto self = weak.lock();
      if (!self || request != self->thumbnailRequest_ || !self->isViewLoaded()) return;
      const size_t n = std::min(thumbs.size(), self->thumbnailButtons_.size());
      for (size_t i = 0; i < n; ++i) self->thumbnailButtons_[i]->setImage(thumbs[i], UIControlStateNormal);
      self->thumbnailsShown_ = static_cast<int>(n);
    });
  });
}

void FXViewController::fxThumbnailTapped(UIResponder* sender) {
  auto* button = dynamic_cast<UIButton*>(sender);
  if (!button) return;
  const int index = button->tag();
  if (index < 0 || index >= static_cast<int>(fxIDArray_.size())) return;
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  if (index == selectedIndex_ && fxIDArray_[index] == selectedFxID_) return;
  selectedIndex_ = index;
  selectedFxID_ = fxIDArray_[index];
  fxNameLabel_->setText(fxFrameNameArray_[index]);
  lastSliderValue_ = 100;
  fxBlendSlider_->setValue(100);
  fxBlendValueLabel_->setText("100");
  blendSliderView_->setHidden(false);
  model_->setFxIDValue(selectedFxID_);
  model_->setFxBlendValue(100);
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyFX);
}

void FXViewController::originalButtonTapped(UIResponder*) {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  if (previousCategoryButton_) previousCategoryButton_->setSelected(false);
  originalButton_->setSelected(true);
  previousCategoryButton_ = originalButton_.get();
  currentSelectedButtonTag_ = -1;
  ++thumbnailRequest_;
  for (auto& b : thumbnailButtons_) b->removeFromSuperview();
  thumbnailButtons_.clear();
  fxIDArray_.clear();
  fxFrameNameArray_.clear();
  selectedIndex_ = selectedFxID_ = -1;
  blendSliderView_->setHidden(true);
  if (model_->fxIDValue() == -1) return;
  model_->initData();
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyFX);
}

void FXViewController::applyBlend(int value) {
  value = std::clamp(value, 0, 100);
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  fxBlendValueLabel_->setText(text);
  if (value == lastSliderValue_) return;
  lastSliderValue_ = value;
  model_->setFxBlendValue(value);
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyFX);
}

void FXViewController::fxBlendSliderValueChanged(UIResponder*) {
  auto manager = ImageProcessingModelManager::sharedManager();
  const int value = static_cast<int>(fxBlendSlider_->value());
  if (manager->isInWork()) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    fxBlendValueLabel_->setText(text);
    return;
  }
  manager->setIsInWork(true);
  applyBlend(value);
}

void FXViewController::fxBlendSliderValueChangeEnd(UIResponder*) { applyBlend(static_cast<int>(fxBlendSlider_->value())); }
