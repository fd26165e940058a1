#pragma once
// The help screen: pictures in a recycling pager with a page dot control over it. The home screen
// creates it once from "HelpViewController" (tall screen) or the "-legacy" twin, adds view() over
// its own view and zooms it in; the back button zooms it out and removes it, and the close
// callback then tells the host it is gone. The interface file supplies the pager with its
// picture names and page size.
#include <functional>
#include <memory>
#include <string>

#include "app/home/Guide/PhotoViewController.h"
#include "platform/ui/control.h"
#include "platform/ui/view_controller.h"

class HelpViewController : public platform::UIViewController, public PhotoViewControllerDelegate {
 public:
  // initWithNibName:bundle:.
  explicit HelpViewController(std::string nibName);
  static std::string nibNameForTallScreen(bool tall) { return tall ? "HelpViewController" : "HelpViewController-legacy"; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

  void backHomeTapped(platform::UIResponder* sender);
  // Pager callbacks: the dot follows the page index; the last page needs nothing.
  void lastPageInPhotoViewController(PhotoViewController* pager) override {}
  void photoViewControllerPageIndex(PhotoViewController* pager, int index) override;

  void setCloseCallback(std::function<void()> done) { closed_ = std::move(done); }

  std::shared_ptr<platform::UIView> contentView() const { return contentView_; }
  std::shared_ptr<PhotoViewController> photoViewController() const { return photoViewController_; }
  std::shared_ptr<platform::UIPageControl> pageController() const { return pageController_; }

 private:
  std::shared_ptr<platform::UIView> contentView_;
  std::shared_ptr<PhotoViewController> photoViewController_;
  std::shared_ptr<platform::UIPageControl> pageController_;
  std::function<void()> closed_;
};
