#include "app/editor/ImageEdit/BorderViewController.h"

#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/AppDelegate.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

constexpr double kButtonStep = 53, kButtonInset = 6, kButtonTop = 3, kButtonSide = 45;

void setKeyWindowTouches(bool on) {
  if (auto* w = UIApplication::sharedApplication().keyWindow()) w->setUserInteractionEnabled(on);
}

}  // namespace

BorderViewController::BorderViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

std::vector<std::string> BorderViewController::fetchFrameSourceNameArray(int) {
  return {"",
          "1,0.05,F33.png",
          "1,0.05,F32.png",
          "2,0.035,F4",
          "2,0.07,F12",
          "3,0.07,FF20",
          "3,0.07,FF19",
          "2,0.07,F3",
          "1,0.05,F30.png",
          "2,0.375,F38",
          "3,0.07,FF3",
          "3,0.12,FF4",
          "5,0.09,0,100,0,FF25_a",
          "5,0.05,0,100,0,FF24_a",
          "3,0.07,FF14",
          "3,0.06,FF12",
          "3,0.118,FF11",
          "3,0.06,FF13",
          "3,0.08,FF2",
          "3,0.09,FF9"};
}

void BorderViewController::bindNib(NibBinder& b) {
  b.outlet("borderToolbarView", borderToolbarView_);
  b.outlet("previewButtonsScrollView", previewButtonsScrollView_);
  b.outlet("selectedImageView", selectedImageView_);
  b.action("borderButtonTapped:", [this](NibBinder::Sender s) { borderButtonTapped(s); });
}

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
  if (tag == currentSelectedButtonTag_) return;
  if (tag < 0 || tag >= static_cast<int>(frameResourceNameArray_.size())) return;
  currentSelectedButtonTag_ = tag;
  model_->setBorderResourceName(frameResourceNameArray_[static_cast<size_t>(tag)]);
  auto mark = selectedImageView_;
  const CGRect target = button->frame();
  // No tap may land while the mark moves; the render starts once it has arrived.
  UIView::animateWithDuration(
      0.2,
      [mark, target] {
        setKeyWindowTouches(false);
        mark->setFrame(target);
      },
      [](bool) {
        setKeyWindowTouches(true);
        ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyBorder);
      });
}
