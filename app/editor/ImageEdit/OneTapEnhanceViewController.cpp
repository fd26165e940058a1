/*
 * Keeps four level buttons and the strength in the one-tap model in step. viewDidLoad selects the
 * button that matches the model's current value. A tap then moves the selection, writes the new
 * strength, holds the preview lock if one was set, and asks for an asynchronous update from the
 * one-tap step.
 */
#include "app/editor/ImageEdit/OneTapEnhanceViewController.h"

#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/AppDelegate.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {
// The index in these three tables is the level, the same as in kStrengths and buttons_, so their
// orders must change together.
const char* const kOutlets[4] = {"originalButton", "lowButton", "mediumButton", "highButton"};
const char* const kActions[4] = {"originalButtonTapped:", "lowButtonTapped:", "mediumButtonTapped:", "highButtonTapped:"};
const char* const kPressed[4] = {"middle_menu_tapEnhance_original_pressed.png", "middle_menu_tapEnhance_low_pressed.png",
                                 "middle_menu_tapEnhance_medium_pressed.png", "middle_menu_tapEnhance_high_pressed.png"};
}  // namespace

OneTapEnhanceViewController::OneTapEnhanceViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

void OneTapEnhanceViewController::bindNib(NibBinder& b) {
  for (int i = 0; i < 4; ++i) {
    b.outlet(kOutlets[i], buttons_[i]);
    b.action(kActions[i], [this, i](NibBinder::Sender) { levelTapped(i); });
  }
}

void OneTapEnhanceViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  for (int i = 0; i < 4; ++i) {
    buttons_[i]->setImage(UIImage::imageNamed(kPressed[i]), UIControlStateHighlighted | UIControlStateSelected);
    buttons_[i]->setExclusiveTouch(true);
  }
  model_ = std::dynamic_pointer_cast<OneTapEnhanceModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyOneTapEnhance));
  // Exact comparison works for values written by levelTapped(); with any other value no button is
  // selected.
  const float now = model_->oneTapEnhanceValue();
  for (int i = 0; i < 4; ++i) buttons_[i]->setSelected(now == kStrengths[i]);
}

void OneTapEnhanceViewController::viewDidUnload() {
  buttons_ = {};
  UIViewController::viewDidUnload();
}

void OneTapEnhanceViewController::levelTapped(int level) {
  if (level < 0 || level > 3) return;
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  // Tapping the current level plays the sound but neither takes the lock nor renders again.
  if (buttons_[level]->selected()) return;
  for (int i = 0; i < 4; ++i) buttons_[i]->setSelected(i == level);
  model_->setOneTapEnhanceValue(kStrengths[level]);
  // No touch until the editor shows the picture of this level.
  if (previewLock_) previewLock_->hold();
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyOneTapEnhance);
}
