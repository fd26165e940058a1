#pragma once
// UIViewController and the containers the screens use (navigation controller, table view
// controller). A controller's view is made on first use (`view()`: loadView, then
// viewDidLoad); will/did appear and disappear fire when its view enters or leaves a window,
// which is how the screens here host each other (adding views, no stack).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/responder.h"
#include "platform/ui/types.h"
#include "platform/ui/view.h"

namespace platform {

class NibBinder;
class UIBarButtonItem;
class UINavigationController;
class UINavigationItem;

class UIViewController : public UIResponder {
 public:
  UIViewController();
  // initWithNibName:bundle: — the interface file "<nibName>.json" in the resource folder's
  // "ui" folder; an empty name makes loadView build a plain view.
  explicit UIViewController(std::string nibName);
  ~UIViewController() override;

  // The view, loaded on first use.
  std::shared_ptr<UIView> view();
  void setView(std::shared_ptr<UIView> v);
  bool isViewLoaded() const { return view_ != nullptr; }
  const std::string& nibName() const { return nibName_; }

  // Life cycle. loadView's default loads the interface file (or makes a plain view); a
  // failing file throws NibLoadError naming the file and the key.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  virtual void viewDidUnload() {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  // Default: a loaded view that is not in a window is released (then viewDidUnload).
  virtual void didReceiveMemoryWarning();
  // Portrait only, as every screen here answers.
  virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
    return o == UIInterfaceOrientationPortrait;
  }
  virtual bool shouldAutorotate() { return false; }
  virtual unsigned supportedInterfaceOrientations() { return 1u << UIInterfaceOrientationPortrait; }
  virtual void willRotateToInterfaceOrientation(UIInterfaceOrientation o, double duration) {}
  virtual void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation o, double duration) {}
  UIInterfaceOrientation interfaceOrientation() const { return UIInterfaceOrientationPortrait; }

  // The interface file's table: outlets and actions by name (see NibBinder).
  virtual void bindNib(NibBinder& binder) {}
  // Interface files may set a nested controller's properties by key; false = unknown key.
  virtual bool applyNibProperty(const std::string& key, const nlohmann::json& value, class NibContext& ctx) {
    return false;
  }

  const std::string& title() const { return title_; }
  void setTitle(const std::string& t);
  UINavigationItem* navigationItem();
  UINavigationController* navigationController() const;

  // Modal presentation: the presented controller's view covers the window, sliding up
  // when animated (0.3 s); dismissing slides it down and removes it.
  void presentViewController(std::shared_ptr<UIViewController> vc, bool animated, std::function<void()> completion);
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
  void presentModalViewController(std::shared_ptr<UIViewController> vc, bool animated) {
    presentViewController(std::move(vc), animated, nullptr);
  }
  void dismissModalViewControllerAnimated(bool animated) { dismissViewControllerAnimated(animated, nullptr); }
  std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
  UIViewController* presentingViewController() const { return presenting_; }
  UIViewController* parentViewController() const { return parent_; }

  UIResponder* nextResponder() const override;

  // Appearance bookkeeping, called as the view enters (true) or leaves (false) a window.
  void beginAppearance(bool appearing);
  void endAppearance(bool appearing);
  bool isAppeared() const { return appearance_ == Appearance::Appeared; }
  // Between viewWillAppear and viewDidAppear: its view is on its way into a window.
  bool isAppearing() const { return appearance_ == Appearance::Appearing; }
  // Every controller with a loaded view hears the memory warning.
  static void broadcastMemoryWarning();

 protected:
  friend class UINavigationController;
  void setParent(UIViewController* p) { parent_ = p; }

 private:
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
  std::string nibName_;
  std::string title_;
  std::shared_ptr<UIView> view_;
  std::unique_ptr<UINavigationItem> navItem_;
  std::shared_ptr<UIViewController> presented_;
  UIViewController* presenting_ = nullptr;
  // Set by a container that reports "did appear" itself at the end of its transition.
  bool holdDidAppear_ = false;
  UIViewController* parent_ = nullptr;
  Appearance appearance_ = Appearance::Disappeared;
  bool loading_ = false;
};

// A bar button: a title or a system item (Cancel, Done) with a target's action.
class UIBarButtonItem {
 public:
  enum SystemItem { Done = 0, Cancel = 1, Edit = 2, Save = 3 };
  using Action = std::function<void(UIBarButtonItem*)>;
  UIBarButtonItem(SystemItem item, Action action);
  UIBarButtonItem(std::string title, Action action);
  const std::string& title() const { return title_; }
  bool enabled() const { return enabled_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  // Runs the action (the navigation bar does this on a tap).
  void trigger() {
    if (action_ && enabled_) action_(this);
  }

 private:
  std::string title_;
  Action action_;
  bool enabled_ = true;
};
inline constexpr UIBarButtonItem::SystemItem UIBarButtonSystemItemDone = UIBarButtonItem::Done;
inline constexpr UIBarButtonItem::SystemItem UIBarButtonSystemItemCancel = UIBarButtonItem::Cancel;

class UINavigationItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(const std::string& t) { title_ = t; }
  std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> b) { right_ = std::move(b); }
  void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> b, bool animated) { right_ = std::move(b); }
  std::shared_ptr<UIBarButtonItem> leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> b) { left_ = std::move(b); }
  bool hidesBackButton() const { return hidesBack_; }
  void setHidesBackButton(bool h) { hidesBack_ = h; }

 private:
  std::string title_;
  std::shared_ptr<UIBarButtonItem> right_, left_;
  bool hidesBack_ = false;
};

class UINavigationControllerDelegate {
 public:
  virtual ~UINavigationControllerDelegate() = default;
  virtual void navigationControllerWillShowViewController(UINavigationController* nav, UIViewController* vc,
                                                          bool animated) {}
  virtual void navigationControllerDidShowViewController(UINavigationController* nav, UIViewController* vc,
                                                         bool animated) {}
};

// The 44-point bar of a navigation controller: title, back button and bar buttons.
class UINavigationBar : public UIView {
 public:
  explicit UINavigationBar(const CGRect& frame);
  const char* className() const override { return "UINavigationBar"; }
  void draw(cairo_t* cr, const CGRect& bounds) const override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override {}
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override {}
  // What the bar shows (set by the navigation controller).
  void setContent(std::string title, std::shared_ptr<UIBarButtonItem> left, std::shared_ptr<UIBarButtonItem> right,
                  std::string backTitle, std::function<void()> back);
  CGRect leftButtonRect() const;
  CGRect rightButtonRect() const;
  const std::string& titleText() const { return title_; }

 private:
  std::string title_, backTitle_;
  std::shared_ptr<UIBarButtonItem> left_, right_;
  std::function<void()> back_;
};

// A stack of controllers under a 44-point bar with the top one's title, its bar buttons and
// a back button. Pushing slides the new view in from the right (0.35 s when animated).
class UINavigationController : public UIViewController {
 public:
  UINavigationController();
  explicit UINavigationController(std::shared_ptr<UIViewController> root);

  void pushViewController(std::shared_ptr<UIViewController> vc, bool animated);
  std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
  void popToRootViewControllerAnimated(bool animated);
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs, bool animated);
  std::shared_ptr<UIViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
  std::shared_ptr<UIViewController> visibleViewController() const;
  UINavigationBar* navigationBar();
  bool navigationBarHidden() const { return barHidden_; }
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool h);
  void setNavigationBarHidden(bool h, bool animated) { setNavigationBarHidden(h); }
  UINavigationControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(UINavigationControllerDelegate* d) { delegate_ = d; }

  void loadView() override;
  void viewDidLoad() override;
  // The bar shows the top controller's items again (after they changed).
  void refreshBar();

 private:
  void show(const std::shared_ptr<UIViewController>& incoming, const std::shared_ptr<UIViewController>& outgoing,
            bool animated, bool forward);
  CGRect contentFrame() const;
  std::vector<std::shared_ptr<UIViewController>> stack_;
  std::shared_ptr<UINavigationBar> bar_;
  UINavigationControllerDelegate* delegate_ = nullptr;
  bool barHidden_ = false;
};

class UITableView;

// A controller whose view is a table with itself as data source and delegate (set those up
// in a subclass; see UITableViewDataSource / UITableViewDelegate).
class UITableViewController : public UIViewController {
 public:
  UITableViewController() = default;
  explicit UITableViewController(std::string nibName) : UIViewController(std::move(nibName)) {}
  std::shared_ptr<UITableView> tableView();
  void loadView() override;

 private:
  std::shared_ptr<UITableView> table_;
};

}  // namespace platform
