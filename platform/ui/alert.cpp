/*
 * Builds three overlays from ordinary views: a modal alert box, a progress box over a host view,
 * and an edit menu above a target. Hiding one clears its state flag first and takes the view away
 * after any fade, so the flag, not the view tree, says whether it is up. An alert goes from show()
 * through clickButtonAtIndex() to dismissWithClickedButtonIndex(), telling its delegate on the
 * way. The menu offers what the first responder accepts and sends the chosen action back to it.
 */
#include "platform/ui/alert.h"

#include <algorithm>

#include "platform/ui/draw_util.h"
#include "platform/ui/window.h"

namespace platform {

// ---- UIAlertView ---------------------------------------------------------------------------

UIAlertView::UIAlertView() : UIAlertView("", "", nullptr, "", {}) {}

UIAlertView::UIAlertView(std::string title, std::string message, UIAlertViewDelegate* delegate,
                         std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
  setBackgroundColor(UIColor::clearColor());
  setFrame(CGRectMake(0, 0, 284, 140));
  titleLabel_ = std::make_shared<UILabel>();
  titleLabel_->setBackgroundColor(UIColor::clearColor());
  titleLabel_->setTextColor(UIColor::whiteColor());
  titleLabel_->setFont(UIFont::boldSystemFontOfSize(18));
  titleLabel_->setTextAlignment(NSTextAlignmentCenter);
  titleLabel_->setText(title_);
  messageLabel_ = std::make_shared<UILabel>();
  messageLabel_->setBackgroundColor(UIColor::clearColor());
  messageLabel_->setTextColor(UIColor::whiteColor());
  messageLabel_->setFont(UIFont::systemFontOfSize(16));
  messageLabel_->setTextAlignment(NSTextAlignmentCenter);
  messageLabel_->setNumberOfLines(0);
  messageLabel_->setText(message_);
  messageArea_ = std::make_shared<UIScrollView>();
  messageArea_->setBackgroundColor(UIColor::clearColor());
  messageArea_->setClipsToBounds(true);
  messageArea_->setShowsHorizontalScrollIndicator(false);
  messageArea_->addSubview(messageLabel_);
  addSubview(titleLabel_);
  addSubview(messageArea_);
  // A cancel button, when there is one, takes index 0 and the others follow; without one the
  // others start at 0. The delegate receives these indexes.
  if (!cancelButtonTitle.empty()) {
    cancelIndex_ = 0;
    buttonTitles_.push_back(std::move(cancelButtonTitle));
  }
  for (auto& t : otherButtonTitles) buttonTitles_.push_back(std::move(t));
  rebuildButtons();
}

UIAlertView::~UIAlertView() = default;

void UIAlertView::setTitle(const std::string& t) {
  title_ = t;
  titleLabel_->setText(t);
  setNeedsLayout();
}

void UIAlertView::setMessage(const std::string& m) {
  message_ = m;
  messageLabel_->setText(m);
  setNeedsLayout();
}

int UIAlertView::addButtonWithTitle(const std::string& title) {
  buttonTitles_.push_back(title);
  rebuildButtons();
  return static_cast<int>(buttonTitles_.size()) - 1;
}

std::string UIAlertView::buttonTitleAtIndex(int i) const {
  if (i < 0 || i >= numberOfButtons()) return {};
  return buttonTitles_[i];
}

// With a cancel button and two others this is 1, with one other and no cancel button 0, and with
// the cancel button alone -1.
int UIAlertView::firstOtherButtonIndex() const {
  if (numberOfButtons() == 0) return -1;
  int first = cancelIndex_ == 0 ? 1 : 0;
  return first < numberOfButtons() ? first : -1;
}

UIButton* UIAlertView::buttonAtIndex(int i) const {
  if (i < 0 || i >= static_cast<int>(buttons_.size())) return nullptr;
  return buttons_[i].get();
}

void UIAlertView::rebuildButtons() {
  for (auto& b : buttons_) b->removeFromSuperview();
  buttons_.clear();
  for (int i = 0; i < numberOfButtons(); ++i) {
    auto b = std::make_shared<UIButton>();
    b->setTitle(buttonTitles_[i], UIControlStateNormal);
    b->setBackgroundColor(UIColor::colorWithWhite(1, 0.2));
    b->layer()->setCornerRadius(6);
    // The alert owns its buttons, so the action holds a plain pointer; a shared one would form a
    // cycle and keep the alert alive.
    UIAlertView* self = this;
    b->addTarget(this, [self, i](UIControl*) { self->clickButtonAtIndex(i); }, UIControlEventTouchUpInside);
    buttons_.push_back(b);
    addSubview(b);
  }
  setNeedsLayout();
}

namespace {
// Room kept between the box and the window's top and bottom edges.
constexpr double kAlertMargin = 10;
}  // namespace

double UIAlertView::messageHeight(double width) const {
  TextStyle st{messageLabel_->font(), NSLineBreakByWordWrapping, NSTextAlignmentCenter, 0};
  return message_.empty() ? 0 : measureText(message_, st, CGSizeMake(width - 24, 0)).height;
}

CGSize UIAlertView::sizeThatFits(CGSize) const {
  double w = 284;
  double mh = messageHeight(w);
  double th = title_.empty() ? 0 : 24;
  // Two buttons share a row and any other count is stacked, at 50 points a row: 42 for the button,
  // 8 for the gap. With a title, a 60-point message and two buttons, h is 16 + 24 + 68 + 50 + 8 =
  // 166. layoutSubviews() uses the same figures, so change both together.
  int rows = numberOfButtons() == 2 ? 1 : numberOfButtons();
  double h = 16 + th + (mh > 0 ? mh + 8 : 0) + rows * 50 + 8;
  // However long the message, the box fits the window: the message scrolls in what is left.
  UIWindow* window = UIApplication::sharedApplication().keyWindow();
  // Without a window the height is taken as 480, which leaves 460. A 600-point message with a
  // title and two buttons asks for 706 and gets 460. The inner max keeps room for the title and
  // buttons even when the window is lower than they are.
  const double room = (window ? window->bounds().size.height : 480) - 2 * kAlertMargin;
  return CGSizeMake(w, std::min(h, std::max(room, 16 + th + rows * 50 + 8)));
}

void UIAlertView::layoutSubviews() {
  CGRect b = bounds();
  double y = 16;
  if (!title_.empty()) {
    titleLabel_->setFrame(CGRectMake(12, y, b.size.width - 24, 24));
    y += 24;
  }
  const double mh = messageHeight(b.size.width);
  const int rows = buttons_.size() == 2 ? 1 : static_cast<int>(buttons_.size());
  // The buttons keep their place at the bottom; the message has the room above them.
  const double room = std::max(0.0, b.size.height - y - rows * 50 - 8 - (mh > 0 ? 8 : 0));
  // In that 460-point box the message may use 460 - 40 - 50 - 8 - 8 = 354 points, so its 600-point
  // label scrolls inside and the buttons start at 402.
  const double shown = std::min(mh, room);
  messageArea_->setFrame(CGRectMake(12, y, b.size.width - 24, shown));
  messageArea_->setContentSize(CGSizeMake(b.size.width - 24, mh));
  messageArea_->setScrollEnabled(mh > shown);
  messageLabel_->setFrame(CGRectMake(0, 0, b.size.width - 24, mh));
  y += mh > 0 ? shown + 8 : 0;
  if (buttons_.size() == 2) {
    // Two buttons side by side, cancel on the left.
    double w = (b.size.width - 36) / 2;
    buttons_[0]->setFrame(CGRectMake(12, y, w, 42));
    buttons_[1]->setFrame(CGRectMake(24 + w, y, w, 42));
  } else {
    for (auto& btn : buttons_) {
      btn->setFrame(CGRectMake(12, y, b.size.width - 24, 42));
      y += 50;
    }
  }
}

void UIAlertView::drawRect(const CGRect& b) {
  auto ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  cairo_t* cr = ctx->cairo();
  cairo_set_source_rgba(cr, 0.05, 0.1, 0.25, 0.9);
  // The 2-point border is centred on the path, so the inset of 1 keeps its outer half inside the
  // bounds. The fill preserves the path for the stroke.
  pathRoundedRect(cr, CGRectInset(b, 1, 1), 10);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
}

void UIAlertView::show() {
  if (visible_) return;
  UIWindow* w = UIApplication::sharedApplication().keyWindow();
  auto self = std::static_pointer_cast<UIAlertView>(sharedFromThis());
  if (!w || !self) return;  // no window, or an alert not made with make_shared
  // Comes before the box is measured, so text or buttons the delegate changes here still count in
  // the size.
  if (delegate_) delegate_->willPresentAlertView(this);
  auto cover = std::make_shared<UIView>(w->bounds());
  cover_ = cover;
  cover->setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
  cover->setUserInteractionEnabled(takesEveryTouch());
  CGSize s = sizeThatFits(CGSizeZero);
  CGRect wb = w->bounds();
  setFrame(CGRectMake((wb.size.width - s.width) / 2, (wb.size.height - s.height) / 2, s.width, s.height));
  cover->addSubview(self);
  w->addSubview(cover);
  visible_ = true;
  layoutIfNeeded();
  // Pops in over 0.2 s.
  setTransform(CGAffineTransformMakeScale(0.8, 0.8));
  cover->setAlpha(0);
  UIView::animateWithDuration(0.2, [self, cover] {
    self->setTransform(CGAffineTransformIdentity);
    cover->setAlpha(1);
  }, [self](bool) {
    if (self->delegate_ && self->visible_) self->delegate_->didPresentAlertView(self.get());
  });
}

void UIAlertView::clickButtonAtIndex(int index) {
  // A box answers once: a second finger on its buttons, or the same one again while it fades,
  // chooses nothing more.
  if (!visible_) return;
  // The delegate may drop the last outside reference in its callback; keep holds the alert until
  // this method ends. If the delegate dismisses the alert itself, visible_ is already false and
  // the call below does nothing.
  auto keep = sharedFromThis();
  if (delegate_) delegate_->alertViewClickedButtonAtIndex(this, index);
  dismissWithClickedButtonIndex(index, true);
}

void UIAlertView::dismissWithClickedButtonIndex(int index, bool animated) {
  auto self = std::static_pointer_cast<UIAlertView>(sharedFromThis());
  if (!visible_ || !self) return;
  // Cleared before the delegate is called, so a second dismissal from inside the callback stops at
  // the check above and the messages are not sent twice.
  visible_ = false;
  if (delegate_) delegate_->alertViewWillDismissWithButtonIndex(this, index);
  auto cover = cover_.lock();
  cover_.reset();
  // Holds the alert and its cover until the fade ends. Without animation it runs at once, so the
  // did message arrives before this method returns. delegate_ is read at that point, not captured.
  auto finish = [self, cover, index](bool) {
    self->removeFromSuperview();
    if (cover) cover->removeFromSuperview();
    if (self->delegate_) self->delegate_->alertViewDidDismissWithButtonIndex(self.get(), index);
  };
  if (animated && cover)
    UIView::animateWithDuration(0.2, [cover] { cover->setAlpha(0); }, finish);
  else
    finish(true);
}

// ---- ProgressHUD -----------------------------------------------------------------------------

ProgressHUD::ProgressHUD(const CGRect& frame) : UIView(frame) {
  setBackgroundColor(UIColor::clearColor());
  setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  spinner_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::WhiteLarge);
  spinner_->startAnimating();
  label_ = std::make_shared<UILabel>();
  label_->setBackgroundColor(UIColor::clearColor());
  label_->setTextColor(UIColor::whiteColor());
  label_->setFont(UIFont::boldSystemFontOfSize(16));
  label_->setTextAlignment(NSTextAlignmentCenter);
  details_ = std::make_shared<UILabel>();
  details_->setBackgroundColor(UIColor::clearColor());
  details_->setTextColor(UIColor::whiteColor());
  details_->setFont(UIFont::boldSystemFontOfSize(12));
  details_->setTextAlignment(NSTextAlignmentCenter);
  details_->setNumberOfLines(0);
  addSubview(spinner_);
  addSubview(label_);
  addSubview(details_);
}

std::shared_ptr<ProgressHUD> ProgressHUD::showHUDAddedTo(UIView* view, bool animated) {
  if (!view) return nullptr;
  auto hud = std::make_shared<ProgressHUD>(view->bounds());
  view->addSubview(hud);
  hud->show(animated);
  return hud;
}

// Searches from the last subview, so the HUD added last is found first. One that is still fading
// out has showing_ false and is passed over, which lets the loop in hideAllHUDsForView() end.
std::shared_ptr<ProgressHUD> ProgressHUD::HUDForView(UIView* view) {
  if (!view) return nullptr;
  auto subs = view->subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (auto h = std::dynamic_pointer_cast<ProgressHUD>(*it); h && h->showing_) return h;
  return nullptr;
}

bool ProgressHUD::hideHUDForView(UIView* view, bool animated) {
  auto hud = HUDForView(view);
  if (!hud) return false;
  hud->setRemoveFromSuperViewOnHide(true);
  hud->hide(animated);
  return true;
}

int ProgressHUD::hideAllHUDsForView(UIView* view, bool animated) {
  int n = 0;
  while (hideHUDForView(view, animated)) ++n;
  return n;
}

void ProgressHUD::setLabelText(const std::string& t) {
  labelText_ = t;
  label_->setText(t);
  setNeedsLayout();
}

void ProgressHUD::setDetailsLabelText(const std::string& t) {
  detailsText_ = t;
  details_->setText(t);
  setNeedsLayout();
}

void ProgressHUD::setMode(ProgressHUDMode m) {
  mode_ = m;
  spinner_->setHidden(m != ProgressHUDMode::Indeterminate);
  setNeedsLayout();
}

// Both branches end at alpha 1, which undoes the 0 that an earlier animated hide() left behind.
void ProgressHUD::show(bool animated) {
  showing_ = true;
  setHidden(false);
  auto self = sharedFromThis();
  if (animated && self) {
    setAlpha(0);
    UIView::animateWithDuration(0.3, [self] { self->setAlpha(1); });
  } else {
    setAlpha(1);
  }
}

void ProgressHUD::hide(bool animated) {
  if (!showing_) return;
  showing_ = false;
  auto self = std::static_pointer_cast<ProgressHUD>(sharedFromThis());
  // Without a shared owner nothing could keep the HUD alive through a fade, so it is hidden at
  // once.
  if (!self) {
    setHidden(true);
    return;
  }
  auto done = [self](bool) {
    if (self->showing_) return;  // shown again meanwhile
    if (self->removeOnHide_)
      self->removeFromSuperview();
    else
      self->setHidden(true);
  };
  if (animated)
    UIView::animateWithDuration(0.3, [self] { self->setAlpha(0); }, done);
  else
    done(true);
}

// For a spinner and a label the height is 60 + 24 = 84. Label text 100 points wide gives a width
// of 140; text 400 wide is held to 300 in a 320-point host. layoutSubviews() and draw() both call
// this, so the contents and the painted box agree on position.
CGRect ProgressHUD::boxRect() const {
  CGRect b = bounds();
  double w = 120, h = mode_ == ProgressHUDMode::Indeterminate ? 60 : 20;
  if (!labelText_.empty()) {
    w = std::max(w, sizeWithFont(labelText_, label_->font()).width + 40);
    h += 24;
  }
  if (!detailsText_.empty()) {
    w = std::max(w, std::min(b.size.width - 40, sizeWithFont(detailsText_, details_->font()).width + 40));
    TextStyle st{details_->font(), NSLineBreakByWordWrapping, NSTextAlignmentCenter, 0};
    h += measureText(detailsText_, st, CGSizeMake(w - 40, 0)).height + 4;
  }
  w = std::min(w, b.size.width - 20);
  return CGRectMake(b.origin.x + (b.size.width - w) / 2, b.origin.y + (b.size.height - h) / 2, w, h);
}

void ProgressHUD::layoutSubviews() {
  CGRect box = boxRect();
  double y = box.origin.y + 12;
  if (mode_ == ProgressHUDMode::Indeterminate) {
    // The spinner's centre is 30 points below the top of the box and the label starts at 56, which
    // leaves 6 points under its 22 in an 84-point box.
    spinner_->setCenter(CGPointMake(box.origin.x + box.size.width / 2, y + 18));
    y += 44;
  }
  label_->setFrame(CGRectMake(box.origin.x + 10, y, box.size.width - 20, labelText_.empty() ? 0 : 22));
  if (!labelText_.empty()) y += 24;
  TextStyle st{details_->font(), NSLineBreakByWordWrapping, NSTextAlignmentCenter, 0};
  double dh = detailsText_.empty() ? 0 : measureText(detailsText_, st, CGSizeMake(box.size.width - 40, 0)).height;
  details_->setFrame(CGRectMake(box.origin.x + 20, y, box.size.width - 40, dh));
}

void ProgressHUD::draw(cairo_t* cr, const CGRect&) const {
  cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
  pathRoundedRect(cr, boxRect(), 10);
  cairo_fill(cr);
}

// ---- UIMenuController ---------------------------------------------------------------------------

UIMenuController& UIMenuController::sharedMenuController() {
  static UIMenuController menu;
  return menu;
}

// The view is held weakly. With no view, or one that is gone when the menu opens, the rectangle is
// taken as window coordinates.
void UIMenuController::setTargetRect(const CGRect& r, UIView* view) {
  target_ = r;
  targetView_ = view ? view->sharedFromThis() : nullptr;
}

CGRect UIMenuController::menuFrame() const { return menuView_ ? menuView_->frame() : CGRectZero; }

// Takes a snapshot of what the first responder accepts at this moment: the standard actions in a
// fixed order, then the added items. performAction() refuses an action outside it.
void UIMenuController::update() {
  shown_.clear();
  auto fr = UIResponder::currentFirstResponder();
  if (!fr) return;
  for (const char* a : {"cut:", "copy:", "select:", "selectAll:", "paste:"})
    if (fr->canPerformAction(a, nullptr)) shown_.push_back(a);
  for (auto& item : items_)
    if (fr->canPerformAction(item.action, nullptr)) shown_.push_back(item.action);
}

void UIMenuController::setMenuVisible(bool visible) { setMenuVisible(visible, false); }

void UIMenuController::setMenuVisible(bool visible, bool animated) {
  if (!visible) {
    if (!visible_) return;
    visible_ = false;
    if (menuView_) {
      // menuView_ is emptied first, so a menu opened during the fade gets its own view and the old
      // one is removed by itself.
      auto v = menuView_;
      menuView_.reset();
      if (animated)
        UIView::animateWithDuration(0.2, [v] { v->setAlpha(0); }, [v](bool) { v->removeFromSuperview(); });
      else
        v->removeFromSuperview();
    }
    return;
  }
  update();
  // Nothing to offer: the menu does not appear.
  if (shown_.empty()) return;
  UIWindow* w = UIApplication::sharedApplication().keyWindow();
  auto tv = targetView_.lock();
  CGRect inWindow = tv ? tv->convertRect(target_, static_cast<const UIView*>(nullptr)) : target_;
  if (menuView_) menuView_->removeFromSuperview();
  double bw = 70;
  double width = bw * shown_.size();
  // Centres the menu on the target but keeps it 4 points from the left edge. Three buttons are 210
  // wide, so over a target centred at 30 x would be -75 and becomes 4. Five are 350 wide, more
  // than a 320-point window; the inner max then holds the upper limit at 4, since std::clamp needs
  // it no lower than the lower limit.
  double x = std::clamp(inWindow.origin.x + inWindow.size.width / 2 - width / 2, 4.0,
                        std::max(4.0, (w ? w->bounds().size.width : 320) - width - 4));
  // The menu is 40 high, so 48 leaves a gap of 8 above the target; near the top of the window it
  // stops at 4 and may cover the target.
  double y = std::max(4.0, inWindow.origin.y - 48);
  menuView_ = std::make_shared<UIView>(CGRectMake(x, y, width, 40));
  menuView_->setBackgroundColor(UIColor::colorWithWhite(0.1, 0.92));
  menuView_->layer()->setCornerRadius(8);
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    auto b = std::make_shared<UIButton>(CGRectMake(bw * i, 0, bw, 40));
    std::string action = shown_[i];
    // Dropping the colon turns "copy:" into "Copy" and "selectAll:" into "SelectAll" once the
    // first letter is raised. An added item's own title replaces this and gets the same capital if
    // it starts with a to z.
    std::string title = action.substr(0, action.size() - 1);
    for (auto& item : items_)
      if (item.action == action) title = item.title;
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
    b->setTitle(title, UIControlStateNormal);
    b->titleLabel()->setFont(UIFont::boldSystemFontOfSize(13));
    b->addTarget(this, [this, action](UIControl*) { performAction(action); }, UIControlEventTouchUpInside);
    menuView_->addSubview(b);
  }
  if (w) w->addSubview(menuView_);
  visible_ = true;
  if (animated) {
    menuView_->setAlpha(0);
    auto v = menuView_;
    UIView::animateWithDuration(0.2, [v] { v->setAlpha(1); });
  }
}

bool UIMenuController::performAction(const std::string& action) {
  if (std::find(shown_.begin(), shown_.end(), action) == shown_.end()) return false;
  // The menu is hidden before the edit runs, so a menu that the action itself opens stays up.
  auto fr = UIResponder::currentFirstResponder();
  setMenuVisible(false, false);
  if (!fr) return false;
  return fr->performEditAction(action, nullptr);
}

void UIMenuController::reset() {
  setMenuVisible(false, false);
  items_.clear();
  shown_.clear();
  targetView_.reset();
  target_ = CGRectZero;
}

}  // namespace platform
