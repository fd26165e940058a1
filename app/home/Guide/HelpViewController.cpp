/*
 * Shows the help pages and closes them again. The pager and the dot control come from the
 * interface file as outlets, and viewDidLoad joins them. Scrolling then sends page indexes back
 * through the delegate call to the dots, until the back button starts the closing animation.
 */
#include "app/home/Guide/HelpViewController.h"

#include "platform/ui/nib.h"

using namespace platform;

HelpViewController::HelpViewController(std::string nibName) : UIViewController(std::move(nibName)) {
  // The interface file names the pager as a nested controller.
  PhotoViewController::registerNibClass();
}

void HelpViewController::bindNib(NibBinder& b) {
  b.outlet("contentView", contentView_);
  b.outlet("photoViewController", photoViewController_);
  b.outlet("pageController", pageController_);
  b.action("backHomeTapped:", [this](UIResponder* s) { backHomeTapped(s); });
}

void HelpViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  photoViewController_->setDelegate(this);
  contentView_->addSubview(photoViewController_->view());
  pageController_->setNumberOfPages(photoViewController_->imageCount());
  pageController_->setCurrentPage(0);
  // The pager's view was added above, so the dots are raised within their own superview.
  pageController_->superview()->bringSubviewToFront(pageController_);
}

void HelpViewController::viewDidUnload() {
  // The pager keeps a raw pointer to this object, so it is cleared before the pager is released.
  if (photoViewController_) photoViewController_->setDelegate(nullptr);
  contentView_.reset();
  photoViewController_.reset();
  pageController_.reset();
  UIViewController::viewDidUnload();
}

void HelpViewController::photoViewControllerPageIndex(PhotoViewController*, int index) {
  if (pageController_) pageController_->setCurrentPage(index);
}

void HelpViewController::backHomeTapped(UIResponder*) {
  auto v = view();
  // The completion block holds this reference, so the controller outlives the animation even if
  // its owner lets go. The object must therefore be owned by a shared_ptr.
  auto self = std::static_pointer_cast<HelpViewController>(shared_from_this());
  UIView::animateWithDuration(
      0.3, 0, 0,
      [v] {
        v->setTransform(CGAffineTransformMakeScale(0.1, 0.1));
        v->setAlpha(0);
      },
      [self, v](bool) {
        v->removeFromSuperview();
        if (self->closed_) self->closed_();
      });
}
