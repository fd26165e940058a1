#pragma once
// Modal notices: UIAlertView (title, message, buttons, delegate), the progress overlay
// (ProgressHUD: a spinner with a label and a detail label over a view) and the shared edit
// menu (UIMenuController).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"

namespace platform {

class UIAlertView;

class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  virtual void alertViewClickedButtonAtIndex(UIAlertView* alert, int index) {}
  virtual void alertViewCancel(UIAlertView* alert) {}
  virtual void willPresentAlertView(UIAlertView* alert) {}
  virtual void didPresentAlertView(UIAlertView* alert) {}
  virtual void alertViewWillDismissWithButtonIndex(UIAlertView* alert, int index) {}
  virtual void alertViewDidDismissWithButtonIndex(UIAlertView* alert, int index) {}
};

// The alert box itself is the view; `show` puts it, centred over a dimming cover, on the key
// window. A button tap tells the delegate clickedButtonAtIndex, then dismisses. The box is never
// taller than the window less a margin: a message longer than the room left by the title and the
// buttons scrolls in its own area, so the buttons of this modal box stay within reach.
class UIAlertView : public UIView {
 public:
  // initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles: — an empty cancel
  // title means no cancel button. The delegate is not owned.
  UIAlertView(std::string title, std::string message, UIAlertViewDelegate* delegate, std::string cancelButtonTitle,
              std::vector<std::string> otherButtonTitles = {});
  UIAlertView();
  ~UIAlertView() override;
  const char* className() const override { return "UIAlertView"; }

  const std::string& title() const { return title_; }
  void setTitle(const std::string& t);
  const std::string& message() const { return message_; }
  void setMessage(const std::string& m);
  UIAlertViewDelegate* delegate() const { return delegate_; }
  void setDelegate(UIAlertViewDelegate* d) { delegate_ = d; }
  int addButtonWithTitle(const std::string& title);
  int numberOfButtons() const { return static_cast<int>(buttonTitles_.size()); }
  std::string buttonTitleAtIndex(int i) const;
  int cancelButtonIndex() const { return cancelIndex_; }
  int firstOtherButtonIndex() const;
  bool visible() const { return visible_; }
  bool isVisible() const { return visible_; }

  virtual void show();
  // Dismisses as if the program chose `index` (no clicked callback; will/did dismiss).
  virtual void dismissWithClickedButtonIndex(int index, bool animated);
  // A user's tap on a button (the box's buttons call this).
  void clickButtonAtIndex(int index);
  UIButton* buttonAtIndex(int i) const;

  void layoutSubviews() override;
  // Paints the box; a subclass that overrides drawRect replaces the look.
  void drawRect(const CGRect& rect) override;
  // The box's preferred size for its content, at most the key window's height less the margins.
  CGSize sizeThatFits(CGSize size) const override;
  // The area the message scrolls in, and the label in it.
  const std::shared_ptr<UIScrollView>& messageArea() const { return messageArea_; }
  const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<UILabel>& messageLabel() const { return messageLabel_; }

 protected:
  // Whether the alert holds every touch of the window while it shows (its cover takes them); a
  // notice that only informs lets them reach the screen beneath.
  virtual bool takesEveryTouch() const { return true; }

 private:
  void rebuildButtons();
  std::string title_, message_;
  UIAlertViewDelegate* delegate_ = nullptr;
  std::vector<std::string> buttonTitles_;
  int cancelIndex_ = -1;
  bool visible_ = false;
  double messageHeight(double width) const;
  std::shared_ptr<UILabel> titleLabel_, messageLabel_;
  std::shared_ptr<UIScrollView> messageArea_;
  std::vector<std::shared_ptr<UIButton>> buttons_;
  std::weak_ptr<UIView> cover_;  // owned by the window while the alert shows
};

enum class ProgressHUDMode { Indeterminate = 0, Text };

// The progress overlay: covers a view (touches stop there) with a dark rounded box holding a
// spinner, a label and a detail label. showHUDAddedTo / hideHUDForView find it by view.
class ProgressHUD : public UIView {
 public:
  explicit ProgressHUD(const CGRect& frame);
  const char* className() const override { return "ProgressHUD"; }
  static std::shared_ptr<ProgressHUD> showHUDAddedTo(UIView* view, bool animated);
  // Hides (and removes) the topmost overlay of `view`; false when there is none.
  static bool hideHUDForView(UIView* view, bool animated);
  static int hideAllHUDsForView(UIView* view, bool animated);
  static std::shared_ptr<ProgressHUD> HUDForView(UIView* view);
  template <class V>
  static std::shared_ptr<ProgressHUD> showHUDAddedTo(const std::shared_ptr<V>& v, bool animated) {
    return showHUDAddedTo(v.get(), animated);
  }
  template <class V>
  static bool hideHUDForView(const std::shared_ptr<V>& v, bool animated) {
    return hideHUDForView(v.get(), animated);
  }

  const std::string& labelText() const { return labelText_; }
  void setLabelText(const std::string& t);
  const std::string& detailsLabelText() const { return detailsText_; }
  void setDetailsLabelText(const std::string& t);
  ProgressHUDMode mode() const { return mode_; }
  void setMode(ProgressHUDMode m);
  bool removeFromSuperViewOnHide() const { return removeOnHide_; }
  void setRemoveFromSuperViewOnHide(bool r) { removeOnHide_ = r; }
  UILabel* label() const { return label_.get(); }
  UILabel* detailsLabel() const { return details_.get(); }
  bool isShowing() const { return showing_; }

  void show(bool animated);
  void hide(bool animated);
  void layoutSubviews() override;
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  // The dark box in this view's coordinates.
  CGRect boxRect() const;

 private:
  std::string labelText_, detailsText_;
  ProgressHUDMode mode_ = ProgressHUDMode::Indeterminate;
  bool removeOnHide_ = true, showing_ = false;
  std::shared_ptr<UIActivityIndicatorView> spinner_;
  std::shared_ptr<UILabel> label_, details_;
};

// A menu item of the edit menu: a title and the selector sent along the responder chain.
struct UIMenuItem {
  std::string title;
  std::string action;
};

// The shared edit menu. Showing it asks the first responder which of the standard actions
// ("cut:", "copy:", "paste:", "select:", "selectAll:") and the custom items it can perform;
// only those appear. Choosing one performs it on the first responder.
class UIMenuController {
 public:
  static UIMenuController& sharedMenuController();
  bool menuVisible() const { return visible_; }
  bool isMenuVisible() const { return visible_; }
  void setMenuVisible(bool visible);
  void setMenuVisible(bool visible, bool animated);
  // The rectangle (in `view`'s coordinates) the menu points at.
  void setTargetRect(const CGRect& r, UIView* view);
  CGRect menuFrame() const;
  const std::vector<UIMenuItem>& menuItems() const { return items_; }
  void setMenuItems(std::vector<UIMenuItem> items) { items_ = std::move(items); }
  void update();
  // The actions shown now (selector names), in order.
  std::vector<std::string> visibleActions() const { return shown_; }
  // Performs a shown action as a tap on it would, then hides the menu.
  bool performAction(const std::string& action);
  // Tests: hide and forget the target.
  void reset();

 private:
  UIMenuController() = default;
  bool visible_ = false;
  CGRect target_{};
  std::weak_ptr<UIView> targetView_;
  std::vector<UIMenuItem> items_;
  std::vector<std::string> shown_;
  std::shared_ptr<UIView> menuView_;
};

}  // namespace platform
