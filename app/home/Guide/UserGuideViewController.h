#pragma once
// The user guide: five full-screen pages side by side in a paging scroll view with a page dot
// control. Its last page carries the follow-us check box and the start button.
//
// Hosts: the home screen shows it at the first run of a version and removes it when the delegate
// hears userGuideCloseGuideWithAnimation; the settings screen keeps one as its help page, sends
// enterSettings after adding its view (no check box, no start button, no title) and hears
// animationShowTopbarForUserGuide when the pages are tapped.
//
// Interface files: "UserGuideViewController" (tall screen, 568-point pages) or the "-legacy" twin
// (480-point pages), chosen by the creator.
#include <memory>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class UserGuideViewController;

// Both operations are optional (the defaults do nothing).
class UserGuideDelegate {
 public:
  virtual ~UserGuideDelegate() = default;
  // The start button was tapped; `animated` is always true. The delegate removes the guide.
  virtual void userGuideCloseGuideWithAnimation(UserGuideViewController* guide, bool animated) {}
  // The page area was tapped.
  virtual void animationShowTopbarForUserGuide(UserGuideViewController* guide) {}
};

class UserGuideViewController : public platform::UIViewController, public platform::UIScrollViewDelegate {
 public:
  static constexpr int kPageCount = 5;
  static constexpr double kPageWidth = 320;

  // initWithNibName:bundle:.
  explicit UserGuideViewController(std::string nibName);
  static std::string nibNameForTallScreen(bool tall) {
    return tall ? "UserGuideViewController" : "UserGuideViewController-legacy";
  }
  // Whether this instance pages 568-point pages (from its interface file's name).
  bool isTallScreen() const;

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

  void scrollViewDidScroll(platform::UIScrollView* sv) override;
  void startTapped(platform::UIResponder* sender);
  void fellowWeTapped(platform::UIResponder* sender);
  // The settings screen's mode: no check box, no start button, no title; the last page shows the
  // picture without their places.
  void enterSettings();
  void tapView(platform::UIResponder* sender);

  // Not retained.
  void setDelegate(std::weak_ptr<UserGuideDelegate> d) { delegate_ = std::move(d); }
  std::weak_ptr<UserGuideDelegate> delegate() const { return delegate_; }

  bool isFellowWe() const { return isFellowWe_; }
  std::shared_ptr<platform::UIPageControl> pageController() const { return pageController_; }
  std::shared_ptr<platform::UIScrollView> scrollView() const { return scrollView_; }
  std::shared_ptr<platform::UIButton> btnStart() const { return btnStart_; }
  std::shared_ptr<platform::UIButton> btnFellowWe() const { return btnFellowWe_; }
  std::shared_ptr<platform::UIImageView> lastImageView() const { return lastImageView_; }
  std::shared_ptr<platform::UIView> titleView() const { return titleView_; }

 private:
  void showCheckBox();

  std::shared_ptr<platform::UIPageControl> pageController_;
  std::shared_ptr<platform::UIScrollView> scrollView_;
  std::shared_ptr<platform::UIButton> btnStart_, btnFellowWe_;
  std::shared_ptr<platform::UIImageView> lastImageView_;
  std::shared_ptr<platform::UIView> titleView_;
  std::weak_ptr<UserGuideDelegate> delegate_;
  bool isFellowWe_ = true;
};
