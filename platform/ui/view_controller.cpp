/*
 * Loads each controller's view on demand, tracks whether it is on screen, and hosts controllers
 * modally over a window, in a stack under a bar, or around a table. A first call to view() runs
 * loadView and then viewDidLoad. Changes to the navigation stack go through show(), which swaps
 * the views and refills the bar, and a tap on the back button returns through a closure to the
 * pop. The stack and the presenter own their controllers, while the links back to a parent or
 * presenter are raw pointers set and cleared by hand.
 */
#include "platform/ui/view_controller.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/animation.h"
#include "platform/ui/nib.h"
#include "platform/ui/table_view.h"
#include "platform/ui/window.h"

namespace platform {

namespace {
// Live controllers, for memory warnings (not owned).
std::vector<UIViewController*>& liveControllers() {
  // A function-local static is built on first use, so a controller constructed during static
  // initialization can already register.
  static std::vector<UIViewController*> all;
  return all;
}
}  // namespace

UIViewController::UIViewController() { liveControllers().push_back(this); }

UIViewController::UIViewController(std::string nibName) : nibName_(std::move(nibName)) {
  liveControllers().push_back(this);
}

UIViewController::~UIViewController() {
  std::erase(liveControllers(), this);
  // Others may still hold the view, and its link back is a raw pointer. It is cleared only if it
  // still names this controller, since the view may have been given to another one.
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
}

// While loading_ is set, a call from inside loadView returns whatever view is set so far instead
// of recursing. If loadView throws, the half-made view is dropped and the next call starts afresh.
// The flag is cleared before viewDidLoad, which can call view() freely because view_ is set by
// then.
std::shared_ptr<UIView> UIViewController::view() {
  if (!view_ && !loading_) {
    loading_ = true;
    try {
      loadView();
    } catch (...) {
      loading_ = false;
      view_.reset();
      throw;
    }
    loading_ = false;
    // Covers a loadView that set no view. This assignment bypasses setView, so the link to the
    // controller is made below.
    if (!view_) view_ = std::make_shared<UIView>(UIApplication::sharedApplication().applicationFrame());
    view_->controller_ = this;
    viewDidLoad();
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> v) {
  if (v == view_) return;
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  view_ = std::move(v);
  if (view_) view_->controller_ = this;
}

void UIViewController::loadView() {
  if (nibName_.empty()) {
    setView(std::make_shared<UIView>(UIApplication::sharedApplication().applicationFrame()));
    return;
  }
  NibBinder binder;
  // The subclass fills its outlet and action table first, because instantiate is handed the binder
  // to work with.
  bindNib(binder);
  auto root = UINib::instantiate(nibName_, this, binder);
  setView(root);
}

void UIViewController::didReceiveMemoryWarning() {
  // Tests view_ rather than view(), so a warning never loads a view just to drop it. After the
  // release, the next view() runs loadView and viewDidLoad again.
  if (view_ && !view_->window()) {
    // Keeps the old view alive until viewDidUnload returns, though isViewLoaded() is already false
    // by then.
    auto keep = view_;
    setView(nullptr);
    viewDidUnload();
  }
}

void UIViewController::broadcastMemoryWarning() {
  // Walks a copy because handlers may create or destroy controllers and so change the list. A
  // pointer in the copy may be stale, so it is only compared, not dereferenced, until it is found
  // in the live list.
  auto all = liveControllers();
  for (auto* c : all) {
    // A controller destroyed by an earlier one's handler has left the list.
    if (std::find(liveControllers().begin(), liveControllers().end(), c) == liveControllers().end()) continue;
    // Holds the controller while its handler runs; the lock is null if no shared_ptr owns it.
    auto keep = c->weak_from_this().lock();
    c->didReceiveMemoryWarning();
  }
}

void UIViewController::setTitle(const std::string& t) {
  title_ = t;
  // The item keeps its own copy of the title, and that copy is what the bar shows.
  navigationItem()->setTitle(t);
  if (auto* nav = navigationController()) nav->refreshBar();
}

UINavigationItem* UIViewController::navigationItem() {
  // Made on first use and owned by the controller, so the returned pointer must not outlive it.
  if (!navItem_) {
    navItem_ = std::make_unique<UINavigationItem>();
    navItem_->setTitle(title_);
  }
  return navItem_.get();
}

UINavigationController* UIViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller does not find itself, and the
  // nearest enclosing one wins.
  for (UIViewController* p = parent_; p; p = p->parent_)
    if (auto* nav = dynamic_cast<UINavigationController*>(p)) return nav;
  return nullptr;
}

UIResponder* UIViewController::nextResponder() const {
  if (view_ && view_->superview()) return view_->superview();
  if (parent_) return parent_;
  return nullptr;
}

// A repeated call in the same direction is ignored, so viewWillAppear fires once even if both a
// container and the window report the change. The state is set before the callback, so a nested
// call returns early. A reversal is accepted midway: Appearing can go straight to Disappearing.
void UIViewController::beginAppearance(bool appearing) {
  auto keep = weak_from_this().lock();
  if (appearing) {
    if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) return;
    appearance_ = Appearance::Appearing;
    viewWillAppear(false);
  } else {
    if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) return;
    appearance_ = Appearance::Disappearing;
    viewWillDisappear(false);
  }
}

void UIViewController::endAppearance(bool appearing) {
  auto keep = weak_from_this().lock();
  if (appearing) {
    // While show() holds the report back, the state stays Appearing; its completion clears the
    // hold and calls again.
    if (appearance_ != Appearance::Appearing || holdDidAppear_) return;
    appearance_ = Appearance::Appeared;
    viewDidAppear(false);
  } else {
    // If an appearance has begun in the meantime, the state is no longer Disappearing and this
    // late end is dropped.
    if (appearance_ != Appearance::Disappearing) return;
    appearance_ = Appearance::Disappeared;
    UIAnimator::shared().screenLeftWindow();
    viewDidDisappear(false);
  }
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> vc, bool animated,
                                             std::function<void()> completion) {
  if (!vc || presented_) return;
  UIWindow* w = view_ ? view_->window() : nullptr;
  // A controller whose view is unloaded or outside a window presents over the key window.
  if (!w) w = UIApplication::sharedApplication().keyWindow();
  if (!w) return;
  presented_ = vc;
  vc->presenting_ = this;
  auto v = vc->view();
  CGRect full = w->bounds();
  if (animated) {
    // Starts one window height down: in a 320 by 480 window the view slides from y 480 to y 0.
    v->setFrame(CGRectOffset(full, 0, full.size.height));
    w->addSubview(v);
    // A screen change: taps wait for the sheet to settle (see UIAnimator::run).
    UIView::animateWithDuration(0.3, [v, full] { v->setFrame(full); }, [completion](bool) {
      if (completion) completion();
    });
  } else {
    v->setFrame(full);
    w->addSubview(v);
    if (completion) RunLoop::main().post(completion);
  }
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  // Sent to the presented controller, it asks its presenter.
  if (!presented_ && presenting_) {
    presenting_->dismissViewControllerAnimated(animated, std::move(completion));
    return;
  }
  if (!presented_) return;
  auto vc = presented_;
  // Cleared before the slide, so a second dismissal finds nothing to do. The local vc and the
  // finish closure keep the controller and its view alive until the slide ends.
  presented_.reset();
  auto v = vc->view();
  auto finish = [vc, v, completion](bool) {
    v->removeFromSuperview();
    vc->presenting_ = nullptr;
    if (completion) completion();
  };
  if (animated && v->superview()) {
    CGRect f = v->frame();
    UIView::animateWithDuration(0.3, [v, f] { v->setFrame(CGRectOffset(f, 0, f.size.height)); }, finish);
  } else {
    finish(true);
  }
}

// ---- navigation bar ---------------------------------------------------------------------

UIBarButtonItem::UIBarButtonItem(SystemItem item, Action action) : action_(std::move(action)) {
  switch (item) {
    case Done: title_ = "Done"; break;
    case Cancel: title_ = "Cancel"; break;
    case Edit: title_ = "Edit"; break;
    case Save: title_ = "Save"; break;
  }
}

UIBarButtonItem::UIBarButtonItem(std::string title, Action action)
    : title_(std::move(title)), action_(std::move(action)) {}

UINavigationBar::UINavigationBar(const CGRect& frame) : UIView(frame) {
  setBackgroundColor(UIColor::colorWithRed(0.16, 0.18, 0.22, 1));
}

void UINavigationBar::setContent(std::string title, std::shared_ptr<UIBarButtonItem> left,
                                 std::shared_ptr<UIBarButtonItem> right, std::string backTitle,
                                 std::function<void()> back) {
  title_ = std::move(title);
  left_ = std::move(left);
  right_ = std::move(right);
  backTitle_ = std::move(backTitle);
  back_ = std::move(back);
  setNeedsDisplay();
}

// Drawing and hit testing share these rectangles, so they stay in step. In a 320 by 44 bar the
// left button spans x 5 to 75 and the right one 245 to 315, both 30 high.
CGRect UINavigationBar::leftButtonRect() const { return CGRectMake(5, 7, 70, bounds().size.height - 14); }
CGRect UINavigationBar::rightButtonRect() const {
  return CGRectMake(bounds().size.width - 75, 7, 70, bounds().size.height - 14);
}

void UINavigationBar::draw(cairo_t* cr, const CGRect& b) const {
  TextStyle title{UIFont::boldSystemFontOfSize(17), NSLineBreakByTruncatingTail, NSTextAlignmentCenter, 1};
  CGFloat lh = title.font.lineHeight();
  // Leaves 80 points free on each side: in a 320-wide bar the title spans x 80 to 240, clear of
  // both buttons.
  drawText(cr, title_, CGRectMake(80, (b.size.height - lh) / 2, b.size.width - 160, lh), title, UIColor::whiteColor());
  auto button = [&](CGRect r, const std::string& text) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_fill(cr);
    cairo_restore(cr);
    TextStyle st{UIFont::boldSystemFontOfSize(12), NSLineBreakByTruncatingTail, NSTextAlignmentCenter, 1};
    CGFloat h = st.font.lineHeight();
    drawText(cr, text, CGRectMake(r.origin.x, r.origin.y + (r.size.height - h) / 2, r.size.width, h), st,
             UIColor::whiteColor());
  };
  // A left item takes the place of the back button; touchesEnded tests them in the same order.
  if (left_)
    button(leftButtonRect(), left_->title());
  else if (back_)
    button(leftButtonRect(), backTitle_.empty() ? "Back" : backTitle_);
  if (right_) button(rightButtonRect(), right_->title());
}

void UINavigationBar::touchesEnded(const UITouchSet& touches, UIEvent*) {
  auto t = touches.anyObject();
  if (!t) return;
  CGPoint p = t->locationInView(this);
  // Keep the bar alive while an action may pop its controller.
  auto keep = sharedFromThis();
  if (CGRectContainsPoint(leftButtonRect(), p)) {
    if (left_) {
      auto item = left_;
      item->trigger();
    } else if (back_) {
      // Runs a copy, because the pop refills the bar through setContent, which would replace back_
      // while it is still executing.
      auto b = back_;
      b();
    }
  } else if (right_ && CGRectContainsPoint(rightButtonRect(), p)) {
    auto item = right_;
    item->trigger();
  }
}

// ---- navigation controller ----------------------------------------------------------------

UINavigationController::UINavigationController() = default;

UINavigationController::UINavigationController(std::shared_ptr<UIViewController> root) {
  if (root) {
    root->setParent(this);
    stack_.push_back(std::move(root));
  }
}

void UINavigationController::loadView() {
  auto v = std::make_shared<UIView>(UIApplication::sharedApplication().applicationFrame());
  // Views slide in from and out to the sides, so what lies beyond the container must not be drawn.
  v->setClipsToBounds(true);
  v->setBackgroundColor(UIColor::blackColor());
  bar_ = std::make_shared<UINavigationBar>(CGRectMake(0, 0, v->bounds().size.width, 44));
  bar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
  v->addSubview(bar_);
  setView(v);
}

void UINavigationController::viewDidLoad() {
  if (auto top = topViewController()) {
    auto tv = top->view();
    tv->setFrame(contentFrame());
    view()->insertSubviewBelowSubview(tv, bar_.get());
  }
  refreshBar();
}

UINavigationBar* UINavigationController::navigationBar() {
  // The bar is created by loadView, so the view is loaded first.
  view();
  return bar_.get();
}

void UINavigationController::setNavigationBarHidden(bool h) {
  barHidden_ = h;
  if (!isViewLoaded()) return;
  bar_->setHidden(h);
  // The isViewLoaded test keeps this from loading the top controller's view early.
  if (auto top = topViewController(); top && top->isViewLoaded()) top->view()->setFrame(contentFrame());
}

// Loads the view if needed, hence the cast. With bounds of 320 by 480 the content is 436 high from
// y 44, or the full bounds when the bar is hidden.
CGRect UINavigationController::contentFrame() const {
  CGRect b = const_cast<UINavigationController*>(this)->view()->bounds();
  if (barHidden_) return b;
  return CGRectMake(0, 44, b.size.width, b.size.height - 44);
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
  if (auto p = presentedViewController()) return p;
  return topViewController();
}

void UINavigationController::refreshBar() {
  // Nothing is lost by returning early, as viewDidLoad refreshes the bar.
  if (!isViewLoaded() || !bar_) return;
  auto top = topViewController();
  if (!top) {
    bar_->setContent("", nullptr, nullptr, "", nullptr);
    return;
  }
  UINavigationItem* item = top->navigationItem();
  std::function<void()> back;
  std::string backTitle;
  if (stack_.size() > 1 && !item->hidesBackButton()) {
    // The title comes from the controller just below the top: for A, B, C it is B's.
    backTitle = stack_[stack_.size() - 2]->title();
    // The controller owns the bar and the bar holds this closure, so a strong capture would form a
    // cycle that keeps both alive.
    std::weak_ptr<UIResponder> weak = weak_from_this();
    back = [weak] {
      if (auto self = std::static_pointer_cast<UINavigationController>(weak.lock())) self->popViewControllerAnimated(true);
    };
  }
  bar_->setContent(item->title(), item->leftBarButtonItem(), item->rightBarButtonItem(), backTitle, back);
}

// Callers change stack_ first, because refreshBar reads the new top from it. Either controller may
// be null, and forward only picks the direction of the slide.
void UINavigationController::show(const std::shared_ptr<UIViewController>& incoming,
                                  const std::shared_ptr<UIViewController>& outgoing, bool animated, bool forward) {
  if (!isViewLoaded()) {
    return;  // viewDidLoad shows the top one
  }
  if (delegate_) delegate_->navigationControllerWillShowViewController(this, incoming.get(), animated);
  auto container = view();
  CGRect frame = contentFrame();
  auto in = incoming ? incoming->view() : nullptr;
  auto out = outgoing && outgoing->isViewLoaded() ? outgoing->view() : nullptr;
  refreshBar();
  std::weak_ptr<UIResponder> weak = weak_from_this();
  auto done = [weak, incoming, animated] {
    auto self = std::static_pointer_cast<UINavigationController>(weak.lock());
    if (self && self->delegate_)
      self->delegate_->navigationControllerDidShowViewController(self.get(), incoming.get(), animated);
  };
  // An emptied stack also ends here, as there is no view to slide in. The out != in test keeps a
  // view that stays on top from being removed.
  if (!animated || !in) {
    if (out && out != in) out->removeFromSuperview();
    if (in) {
      in->setFrame(frame);
      container->insertSubviewBelowSubview(in, bar_.get());
    }
    done();
    return;
  }
  double w = frame.size.width;
  // On screen, the order is: incoming will appear, outgoing will disappear, the slide,
  // outgoing did disappear, incoming did appear.
  bool onScreen = container->window() != nullptr;
  if (onScreen) {
    // Must be set before the view is inserted, or entering the window could report "did appear"
    // before the slide ends.
    incoming->holdDidAppear_ = true;
    incoming->beginAppearance(true);
    if (out) outgoing->beginAppearance(false);
  }
  // With a width of 320, a push brings the new view from x 320 to 0 and sends the old one to -320;
  // a pop mirrors this.
  in->setFrame(CGRectOffset(frame, forward ? w : -w, 0));
  container->insertSubviewBelowSubview(in, bar_.get());
  UIView::animateWithDuration(
      0.35,
      [in, out, frame, forward, w] {
        in->setFrame(frame);
        if (out) out->setFrame(CGRectOffset(frame, forward ? -w : w, 0));
      },
      [out, in, incoming, done](bool) {
        if (out && out != in) out->removeFromSuperview();
        // The hold must go first, since endAppearance(true) returns early while it is set.
        incoming->holdDidAppear_ = false;
        incoming->endAppearance(true);
        done();
      });
}

void UINavigationController::pushViewController(std::shared_ptr<UIViewController> vc, bool animated) {
  if (!vc) return;
  // Read before the push, while the old controller is still on top.
  auto out = topViewController();
  vc->setParent(this);
  stack_.push_back(vc);
  show(vc, out, animated, true);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
  if (stack_.size() <= 1) return nullptr;
  auto out = stack_.back();
  stack_.pop_back();
  show(stack_.back(), out, animated, false);
  // Cleared after show(), so the outgoing controller can still find its navigation controller in
  // viewWillDisappear when the slide announces it.
  out->setParent(nullptr);
  return out;
}

void UINavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.size() <= 1) return;
  auto out = stack_.back();
  // Handles only the controllers between root and top: for A, B, C, D it detaches B and C, while D
  // is left for show() to take out.
  for (std::size_t i = 1; i + 1 < stack_.size(); ++i) {
    if (stack_[i]->isViewLoaded()) stack_[i]->view()->removeFromSuperview();
    stack_[i]->setParent(nullptr);
  }
  stack_.resize(1);
  show(stack_.front(), out, animated, false);
  out->setParent(nullptr);
}

void UINavigationController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs, bool animated) {
  auto out = topViewController();
  // Parents are cleared before the new ones are set, so a controller in both the old and the new
  // stack ends up with its parent.
  for (auto& c : stack_)
    if (c != out) c->setParent(nullptr);
  stack_ = std::move(vcs);
  for (auto& c : stack_) c->setParent(this);
  show(topViewController(), out, animated, true);
}

// ---- table view controller ------------------------------------------------------------------

void UITableViewController::loadView() {
  if (!nibName().empty()) {
    UIViewController::loadView();
    // Called during loading, view() returns the view just set instead of loading again. The cast
    // gives null if the root is not a table.
    table_ = std::dynamic_pointer_cast<UITableView>(view());
    return;
  }
  table_ = std::make_shared<UITableView>(UIApplication::sharedApplication().applicationFrame());
  setView(table_);
}

std::shared_ptr<UITableView> UITableViewController::tableView() {
  // Loading the view is what fills table_.
  view();
  return table_;
}

}  // namespace platform
