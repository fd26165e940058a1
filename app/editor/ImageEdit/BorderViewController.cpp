/*
 * Turns a tap in a row of frame buttons into a frame description, hands that to the border model
 * and slides the selection mark to the tapped button. The button's tag ties the parts together: it
 * fixes the place in the row, the index in the description list and the current selection. Loading
 * has to come before the first tap, because it fetches both the model and the list. The preview is
 * asked for once the mark has arrived.
 */
#include "app/editor/ImageEdit/BorderViewController.h"

#include <iterator>

#include "app/editor/ImageEdit/BorderFrames.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/AppDelegate.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// Button 0 spans x 6 to 51; button 19 starts at 53 * 19 + 6 = 1013 and ends at 1058, which leaves
// 6 points before the content width of 1064.
constexpr double kButtonStep = 53, kButtonInset = 6, kButtonTop = 3, kButtonSide = 45;

}  // namespace

BorderViewController::BorderViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

std::vector<std::string> BorderViewController::fetchFrameSourceNameArray(int) {
  return {std::begin(border_frames::kDescriptions), std::end(border_frames::kDescriptions)};
}

void BorderViewController::bindNib(NibBinder& b) {
  b.outlet("borderToolbarView", borderToolbarView_);
  b.outlet("previewButtonsScrollView", previewButtonsScrollView_);
  b.outlet("selectedImageView", selectedImageView_);
  b.action("borderButtonTapped:", [this](NibBinder::Sender s) { borderButtonTapped(s); });
}

// Matching on the type as well as the tag skips another kind of subview that happens to share the
// tag. The result is null before the outlets are bound and after unloading.
std::shared_ptr<UIButton> BorderViewController::borderButton(int tag) const {
  if (!previewButtonsScrollView_) return nullptr;
  for (const auto& v : previewButtonsScrollView_->subviews())
    if (auto b = std::dynamic_pointer_cast<UIButton>(v); b && b->tag() == tag) return b;
  return nullptr;
}

void BorderViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  currentSelectedButtonTag_ = 0;
  model_ = std::dynamic_pointer_cast<BorderModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyBorder));
  for (const auto& v : previewButtonsScrollView_->subviews()) {
    auto b = std::dynamic_pointer_cast<UIButton>(v);
    if (!b) continue;
    b->setFrame(CGRectMake(kButtonStep * b->tag() + kButtonInset, kButtonTop, kButtonSide, kButtonSide));
    b->setExclusiveTouch(true);
  }
  previewButtonsScrollView_->setContentSize(CGSizeMake(1064, 49));
  frameResourceNameArray_ = fetchFrameSourceNameArray(0);
  if (auto first = borderButton(0)) selectedImageView_->setFrame(first->frame());
}

void BorderViewController::viewDidUnload() {
  borderToolbarView_.reset();
  previewButtonsScrollView_.reset();
  selectedImageView_.reset();
  UIViewController::viewDidUnload();
}

void BorderViewController::borderButtonTapped(UIResponder* sender) {
  auto* button = dynamic_cast<UIButton*>(sender);
  if (!button) return;
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  const int tag = button->tag();
  // A tap on the button already selected ends here, after the sound, so the same frame is not
  // rendered again.
  if (tag == currentSelectedButtonTag_) return;
  if (tag < 0 || tag >= static_cast<int>(frameResourceNameArray_.size())) return;
  currentSelectedButtonTag_ = tag;
  model_->setBorderResourceName(frameResourceNameArray_[static_cast<size_t>(tag)]);
  auto mark = selectedImageView_;
  const CGRect target = button->frame();
  // No tap may land while the mark moves; the render starts once it has arrived.
  UIView::animateWithDuration(
      0.2, [mark, target] { mark->setFrame(target); },
      [lock = lockKeyWindowTouches()](bool) mutable {
        lock.reset();
        ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyBorder);
      });
}
