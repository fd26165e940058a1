/*
 * Ties groups of buttons to stored settings and shows a small version screen. A tap changes the
 * buttons first, then gives the result of the SettingsModel setter to stored(), which on a failed
 * write shows a notice and calls showStored() to set the buttons from the model again. The option
 * screens also read the model whenever they are about to appear, so the buttons are never the
 * record of a setting. The two quality screens share all of this through one base class and supply
 * only their getter and setter.
 */
#include "app/home/Settings/SettingsSubScreens.h"

#include "app/foundation/Settings/SettingsModel.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Strings.h"
#include "platform/system/Device.h"
#include "platform/ui/nib.h"

using namespace platform;

std::shared_ptr<UIAlertView> tellSettingWrite(const SettingWrite& write) {
  if (write.written()) return nullptr;
  // Both localized texts serve as format strings with the reason as their argument, so a
  // translation must keep the placeholder for it.
  const std::string text = write.inPlace() ? NSLocalizedString("SettingNotConfirmed") : NSLocalizedString("SettingNotSaved");
  auto notice = std::make_shared<UIAlertView>(NSLocalizedString("SettingNotSavedTitle"), stringWithFormat(text, write.reason()),
                                              nullptr, NSLocalizedString("OK"));
  notice->show();
  // Returned although it is already showing, so that the caller can take it down later.
  return notice;
}

bool SettingOptionScreen::stored(const SettingWrite& write) {
  if (write.written()) return true;
  // Takes down the notice of an earlier failed write, so that two failures in a row do not stack
  // two alerts.
  if (notice_ && notice_->isVisible()) notice_->dismissWithClickedButtonIndex(0, false);
  notice_ = tellSettingWrite(write);
  // The tap has already changed the buttons. Reading the model again, rather than undoing the tap,
  // shows the right state whichever value the store now holds.
  showStored();
  return false;
}

// ---- save options -------------------------------------------------------------------------------

SaveSettingViewController::SaveSettingViewController(std::string nibName) : SettingOptionScreen(std::move(nibName)) {}

void SaveSettingViewController::bindNib(NibBinder& b) {
  // An outlet and an action may differ only by the colon, as "normalSaveButton" and
  // "normalSaveButton:" do; both must match the interface file.
  b.outlet("coverSaveButton", coverSaveButton_);
  b.outlet("normalSaveButton", normalSaveButton_);
  b.outlet("saveToSystemAlbumButton", saveToSystemAlbumButton_);
  b.action("normalSaveButton:", [this](UIResponder* s) { normalSaveButton(s); });
  b.action("coverSaveButtonTapped:", [this](UIResponder* s) { coverSaveButtonTapped(s); });
  b.action("systemSaveButtonTapped:", [this](UIResponder* s) { systemSaveButtonTapped(s); });
}

void SaveSettingViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Runs at each appearance, so a value changed elsewhere since the last one is picked up. The
  // outlets must be bound by then.
  showStored();
}

void SaveSettingViewController::showStored() {
  SettingsModel& s = SettingsModel::getInstance();
  // One flag drives both buttons, so exactly one of them is selected.
  const bool normal = s.bNormalSave();
  normalSaveButton_->setSelected(normal);
  coverSaveButton_->setSelected(!normal);
  // The check box is the reverse of the setting: a stored true, meaning pictures are copied,
  // leaves it unselected.
  saveToSystemAlbumButton_->setSelected(!s.bSaveToSystemAlbum());
}

void SaveSettingViewController::viewDidUnload() {
  coverSaveButton_.reset();
  normalSaveButton_.reset();
  saveToSystemAlbumButton_.reset();
  UIViewController::viewDidUnload();
}

void SaveSettingViewController::normalSaveButton(UIResponder*) {
  // Makes the pair a radio group: a second tap neither writes nor clears the choice.
  if (normalSaveButton_->isSelected()) return;
  // The buttons change before the write because stored() may set them back. Done afterwards, these
  // two lines would cover up the stored value after a failure.
  normalSaveButton_->setSelected(true);
  coverSaveButton_->setSelected(false);
  stored(SettingsModel::getInstance().setBNormalSave(true));
}

void SaveSettingViewController::coverSaveButtonTapped(UIResponder*) {
  if (coverSaveButton_->isSelected()) return;
  coverSaveButton_->setSelected(true);
  normalSaveButton_->setSelected(false);
  stored(SettingsModel::getInstance().setBNormalSave(false));
}

void SaveSettingViewController::systemSaveButtonTapped(UIResponder*) {
  // Selected means the pictures stay out of the system photo library.
  saveToSystemAlbumButton_->setSelected(!saveToSystemAlbumButton_->isSelected());
  // Reads the button after the flip above: a tap on an unselected box selects it and stores false.
  // Unlike the radio buttons, the box writes on every tap.
  stored(SettingsModel::getInstance().setBSaveToSystemAlbum(!saveToSystemAlbumButton_->isSelected()));
}

// ---- start screen -------------------------------------------------------------------------------

SetupSettingViewController::SetupSettingViewController(std::string nibName) : SettingOptionScreen(std::move(nibName)) {}

void SetupSettingViewController::bindNib(NibBinder& b) {
  b.outlet("cameraSetupButton", cameraSetupButton_);
  b.outlet("homepageSetupButton", homepageSetupButton_);
  b.action("cameraSetupButtonTapped:", [this](UIResponder* s) { cameraSetupButtonTapped(s); });
  b.action("homepageSetupButtonTapped:", [this](UIResponder* s) { homepageSetupButtonTapped(s); });
}

void SetupSettingViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  showStored();
}

void SetupSettingViewController::showStored() {
  // Read once and used for both buttons, so they cannot disagree; false stands for the home page.
  const bool camera = SettingsModel::getInstance().bCameraSetup();
  cameraSetupButton_->setSelected(camera);
  homepageSetupButton_->setSelected(!camera);
}

void SetupSettingViewController::viewDidUnload() {
  cameraSetupButton_.reset();
  homepageSetupButton_.reset();
  UIViewController::viewDidUnload();
}

// Stores true, and homepageSetupButtonTapped stores false. Each does nothing while its own button
// is selected, and each leaves the correction after a failed write to stored().
void SetupSettingViewController::cameraSetupButtonTapped(UIResponder*) {
  if (cameraSetupButton_->isSelected()) return;
  cameraSetupButton_->setSelected(true);
  homepageSetupButton_->setSelected(false);
  stored(SettingsModel::getInstance().setBCameraSetup(true));
}

void SetupSettingViewController::homepageSetupButtonTapped(UIResponder*) {
  if (homepageSetupButton_->isSelected()) return;
  homepageSetupButton_->setSelected(true);
  cameraSetupButton_->setSelected(false);
  stored(SettingsModel::getInstance().setBCameraSetup(false));
}

// ---- qualities ----------------------------------------------------------------------------------

void QualitySettingViewController::bindNib(NibBinder& b) {
  // The position in the array is the stored quality itself, and show() and choose() index by it,
  // so this order must not change.
  b.outlet("highQualityButton", buttons_[0]);
  b.outlet("mediumQualityButton", buttons_[1]);
  b.outlet("lowQualityButton", buttons_[2]);
  b.action("highQualityButtonTapped:", [this](UIResponder* s) { highQualityButtonTapped(s); });
  b.action("mediumQualityButtonTapped:", [this](UIResponder* s) { mediumQualityButtonTapped(s); });
  b.action("lowQualityButtonTapped:", [this](UIResponder* s) { lowQualityButtonTapped(s); });
}

void QualitySettingViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  show(storedQuality());
}

void QualitySettingViewController::viewDidUnload() {
  // By reference, since resetting copies would leave the members holding the buttons.
  for (auto& b : buttons_) b.reset();
  UIViewController::viewDidUnload();
}

void QualitySettingViewController::show(int32_t quality) {
  // A stored value outside the three leaves the buttons as they are.
  if (quality < 0 || quality > 2) return;
  // Sets all three in one pass, which also clears the former choice: quality 1 selects the middle
  // button and deselects 0 and 2.
  for (int32_t i = 0; i < 3; ++i) buttons_[static_cast<size_t>(i)]->setSelected(i == quality);
}

void QualitySettingViewController::choose(int32_t quality) {
  // The index is not checked here, so quality must be 0, 1 or 2; the three tap handlers pass just
  // these constants.
  if (buttons_[static_cast<size_t>(quality)]->isSelected()) return;
  show(quality);
  // If the write fails, stored() comes back through showStored() to show(), this time with the
  // stored quality.
  stored(storeQuality(quality));
}

// This getter and the setter below must name the same setting, or a failed write would bring back
// the value of another one.
int32_t ShareImageSizeSettingViewController::storedQuality() const {
  return SettingsModel::getInstance().shareImageQuality();
}
SettingWrite ShareImageSizeSettingViewController::storeQuality(int32_t q) const {
  return SettingsModel::getInstance().setShareImageQuality(q);
}
// The same pair over the processing quality; the button handling stays in the base class.
int32_t ImageSizeSettingViewController::storedQuality() const {
  return SettingsModel::getInstance().processImageQuality();
}
SettingWrite ImageSizeSettingViewController::storeQuality(int32_t q) const {
  return SettingsModel::getInstance().setProcessImageQuality(q);
}

// ---- info ---------------------------------------------------------------------------------------

InfoSettingViewController::InfoSettingViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

void InfoSettingViewController::bindNib(NibBinder& b) {
  b.outlet("intoWebPageButton", intoWebPageButton_);
  b.outlet("versionLabel", versionLabel_);
  b.outlet("buildVersionLabel", buildVersionLabel_);
  b.action("intoWebPageButtonTapped:", [this](UIResponder* s) { intoWebPageButtonTapped(s); });
}

void InfoSettingViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  versionLabel_->setText(NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion").stringValue());
  // Blanks whatever text the interface file gives the label.
  buildVersionLabel_->setText("");
}

void InfoSettingViewController::viewDidUnload() {
  intoWebPageButton_.reset();
  versionLabel_.reset();
  buildVersionLabel_.reset();
  UIViewController::viewDidUnload();
}

void InfoSettingViewController::intoWebPageButtonTapped(UIResponder*) { openURL(kWebSiteAddress); }
