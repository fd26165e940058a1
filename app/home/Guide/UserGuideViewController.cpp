#include "app/home/Guide/UserGuideViewController.h"

#include "app/home/Settings/SettingsSubScreens.h"

#include <cmath>

#include "app/foundation/Settings/SettingsModel.h"
#include "platform/ui/gesture.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {
constexpr const char* kCheckedPicture = "VDL_Guide_6_checked_pressed";
constexpr const char* kUncheckedPicture = "VDL_Guide_6_checked";
}  // namespace

UserGuideViewController::UserGuideViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

bool UserGuideViewController::isTallScreen() const {
  const std::string& n = nibName();
  return !(n.size() >= 7 && n.compare(n.size() - 7, 7, "-legacy") == 0);
}

void UserGuideViewController::bindNib(NibBinder& b) {
  b.outlet("pageController", pageController_);
  b.outlet("scrollView", scrollView_);
  b.outlet("btnStart", btnStart_);
  b.outlet("btnFellowWe", btnFellowWe_);
  b.outlet("lastImageView", lastImageView_);
  b.outlet("titleView", titleView_);
  b.action("startTapped:", [this](UIResponder* s) { startTapped(s); });
  b.action("fellowWeTapped:", [this](UIResponder* s) { fellowWeTapped(s); });
}

void UserGuideViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The check box starts from the stored choice (on for a new user). Loading a guide does not
  // write it: the settings screen's guide has no check box, and switching the user's "no" back on
  // there would follow the maker's account at the next login against their choice.
  isFellowWe_ = SettingsModel::getInstance().isFollowWe();
  showCheckBox();
  scrollView_->setContentSize(CGSizeMake(kPageWidth * kPageCount, isTallScreen() ? 568 : 480));
  scrollView_->setDelegate(this);
  pageController_->setNumberOfPages(kPageCount);
  pageController_->setCurrentPage(0);
  auto tap = std::make_shared<UITapGestureRecognizer>([this](UITapGestureRecognizer*) { tapView(scrollView_.get()); });
  scrollView_->addGestureRecognizer(tap);
}

void UserGuideViewController::viewDidUnload() {
  if (scrollView_) scrollView_->setDelegate(nullptr);
  pageController_.reset();
  scrollView_.reset();
  btnStart_.reset();
  btnFellowWe_.reset();
  lastImageView_.reset();
  titleView_.reset();
  UIViewController::viewDidUnload();
}

void UserGuideViewController::scrollViewDidScroll(UIScrollView* sv) {
  if (!pageController_) return;
  pageController_->setCurrentPage(static_cast<int>(sv->contentOffset().x / kPageWidth));
}

void UserGuideViewController::showCheckBox() {
  btnFellowWe_->setImage(UIImage::imageNamed(isFellowWe_ ? kCheckedPicture : kUncheckedPicture), UIControlStateNormal);
}

void UserGuideViewController::fellowWeTapped(UIResponder*) {
  // The box shows what the settings keep: a choice the file refused stays unticked, and is told.
  const SettingWrite w = SettingsModel::getInstance().setIsFollowWe(!isFellowWe_);
  if (w.inPlace()) isFellowWe_ = !isFellowWe_;
  tellSettingWrite(w);
  showCheckBox();
}

void UserGuideViewController::startTapped(UIResponder*) {
  if (auto d = delegate_.lock()) d->userGuideCloseGuideWithAnimation(this, true);
}

void UserGuideViewController::enterSettings() {
  view();
  btnFellowWe_->setHidden(true);
  btnStart_->setHidden(true);
  titleView_->setHidden(true);
  lastImageView_->setImage(UIImage::imageNamed(isTallScreen() ? "Start_6~568h.jpg" : "Start_6.jpg"));
}

void UserGuideViewController::tapView(UIResponder*) {
  if (auto d = delegate_.lock()) d->animationShowTopbarForUserGuide(this);
}
