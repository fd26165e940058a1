/*
 * Puts short notices and a spinner panel on top of the system alert view. QXAlertView::show
 * measures the text first: if it fits, the notice closes by timer; if not, becomeAlert turns it
 * into an ordinary alert that waits for its button. The flag asAlert_ records that choice, and
 * sizing, drawing, layout and dismiss all follow it. QXProgressHUD has no timer and stays until it
 * is dismissed.
 */
#include "app/foundation/General/QXAlertView.h"

#include <glib.h>

#include <algorithm>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/types.h"

using namespace platform;

// When the named picture cannot be loaded, a translucent black rectangle of the fallback size is
// drawn in its place, so callers still have something with a size to lay out.
UIImagePtr foundationPicture(const std::string& name, CGSize fallback) {
  if (auto img = UIImage::imageNamed(name)) return img;
  UIGraphicsBeginImageContextWithOptions(fallback, false, 1.0);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(c, 0, 0, 0, 0.75);
  CGContextFillRect(c, CGRectMake(0, 0, fallback.width, fallback.height));
  UIImagePtr out = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return out;
}

namespace {
constexpr unsigned kFlexibleMargins = UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                      UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin;

std::shared_ptr<UIImageView> makeBackground(const std::string& name, CGSize fallback) {
  auto bg = std::make_shared<UIImageView>(foundationPicture(name, fallback));
  UIImagePtr img = bg->image();
  // The frame takes the picture's own size, and the notice and the panel later take their bounds
  // from this frame. The fallback size therefore matters only when the picture is absent.
  bg->setFrame(CGRectMake(0, 0, img ? img->size().width : 0, img ? img->size().height : 0));
  bg->setAutoresizingMask(kFlexibleMargins);
  return bg;
}

// The notice passes false for shrink, so a text that is too long is cut rather than made smaller;
// show relies on that cut to detect it. The spinner panel passes true.
std::shared_ptr<UILabel> makeLabel(const std::string& text, bool shrink) {
  auto label = std::make_shared<UILabel>();
  label->setTextColor(UIColor::whiteColor());
  label->setBackgroundColor(UIColor::clearColor());
  label->setFont(UIFont::fontWithName("Helvetica", 14));
  label->setTextAlignment(NSTextAlignmentCenter);
  label->setAdjustsFontSizeToFitWidth(shrink);
  label->setNumberOfLines(2);
  label->setText(text);
  return label;
}

CGPoint centreOf(const CGRect& r) { return CGPointMake(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// QXAlertView

QXAlertView::QXAlertView(const std::string& label, double duration) : UIAlertView(), duration_(duration) {
  build(label);
}

// Only the message is used: title, delegate and button titles are ignored, and the duration is one
// second.
QXAlertView::QXAlertView(const std::string&, const std::string& message, UIAlertViewDelegate*, const std::string&,
                         const std::vector<std::string>&)
    : UIAlertView(), duration_(1.0) {
  build(message);
}

void QXAlertView::build(const std::string& text) {
  auto bg = makeBackground("alter_back_values.png", CGSizeMake(240, 70));
  backgroundImageView_ = bg;
  addSubview(bg);
  progressMessage_ = makeLabel(text, false);
  addSubview(progressMessage_);
}

namespace {
// Reading pace: about twenty Latin letters a second; a wide (CJK) character counts as three.
constexpr double kLettersPerSecond = 20;

double readingSeconds(const std::string& text) {
  double letters = 0;
  // Stepping through malformed UTF-8 could run past the end of the text, so a repaired copy is
  // walked instead; it belongs to this function and is freed below.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  // Forty Latin letters take 2 seconds; ten CJK characters count as thirty letters and take 1.5.
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) letters += g_utf8_get_char(p) >= 0x2E80 ? 3 : 1;
  g_free(valid);
  return letters / kLettersPerSecond;
}
}  // namespace

// The given duration is a minimum: one second with a text of sixty letters becomes three.
double QXAlertView::shownSeconds() const { return std::max(duration_, readingSeconds(progressMessage_->text())); }

std::string QXAlertView::shownText() const {
  if (!visible()) return {};
  if (asAlert_) {
    // The alert's message scrolls in its area: all of it is read.
    return messageLabel()->shownText();
  }
  return progressMessage_->isHidden() ? std::string() : progressMessage_->shownText();
}

// May be called from any thread and returns before the notice is up. The object must already be
// owned by a shared_ptr, so this cannot be called from a constructor.
void QXAlertView::show() {
  auto self = std::static_pointer_cast<QXAlertView>(shared_from_this());
  dispatch_async(dispatch_get_main_queue(), [self] {
    if (self->asAlert_ && self->visible()) return;  // waits for its OK
    // The label laid out in the notice as it will be drawn tells whether its two lines hold the text.
    self->asAlert_ = false;
    // Picture, bounds and label are put back to the notice's state before measuring, because
    // layOutNotice limits the label to the bounds and an earlier showing as an alert has hidden
    // both views.
    auto bg = self->backgroundImageView();
    if (bg) {
      bg->setHidden(false);
      self->setBounds(CGRectMake(0, 0, bg->frame().size.width, bg->frame().size.height));
    }
    self->progressMessage_->setHidden(false);
    self->layOutNotice();
    if (self->progressMessage_->shownText() != self->progressMessage_->text()) {
      // A notice already showing makes way for the alert, which holds the touches.
      if (self->visible()) self->UIAlertView::dismissWithClickedButtonIndex(0, false);
      self->becomeAlert();
    }
    // The reading time counts from shownAt_, so showing a visible notice again starts it afresh. A
    // timer left from the earlier showing then finds time remaining in dismiss and waits for it.
    self->dismissPending_ = false;
    self->shownAt_ = RunLoop::main().now();
    self->UIAlertView::show();
    if (self->asAlert_) return;
    if (auto bg = self->backgroundImageView())
      self->setBounds(CGRectMake(0, 0, bg->frame().size.width, bg->frame().size.height));
    self->bringSubviewToFront(self->progressMessage_);
    // The timer keeps the notice alive until it fires.
    NSTimer::scheduledTimerWithTimeInterval(self->shownSeconds(), false, [self](NSTimer&) { self->dismiss(); });
  });
}

void QXAlertView::becomeAlert() {
  asAlert_ = true;
  auto bg = backgroundImageView();
  // Reverses layOutNotice: the alert's own views come back, and the picture and the notice's label
  // are hidden.
  for (const auto& v : subviews()) v->setHidden(v.get() == bg.get() || v == progressMessage_);
  setMessage(progressMessage_->text());
  // A second change into an alert must not add another OK.
  if (numberOfButtons() == 0) addButtonWithTitle(NSLocalizedString("OK"));
  setNeedsLayout();
}

// Closes a notice, but not before its text could be read; an alert ignores the call. If a text of
// forty letters is dismissed 0.5 seconds after showing, it closes 1.5 seconds later.
void QXAlertView::dismiss() {
  if (asAlert_) return;
  auto self = std::static_pointer_cast<QXAlertView>(shared_from_this());
  performSelectorOnMainThread(
      [self] {
        if (!self->visible()) return;
        const double left = self->shownAt_ + readingSeconds(self->progressMessage_->text()) - RunLoop::main().now();
        // The small tolerance keeps a timer that fires a rounding error early from scheduling one
        // more wait.
        if (left > 1e-6) {
          // One wait is enough, however often dismiss is called meanwhile.
          if (self->dismissPending_) return;
          self->dismissPending_ = true;
          RunLoop::main().schedule(left, [self] {
            // Cleared before the new call, which would otherwise return at the check above if the
            // notice had been shown again and still had time left.
            self->dismissPending_ = false;
            self->dismiss();
          });
          return;
        }
        self->dismissWithClickedButtonIndex(0, true);
      },
      true);
}

// Closes without the wait for reading that dismiss applies, and works for the alert form too. The
// captured pointer keeps the view alive until the main thread has run it.
void QXAlertView::dismissWithClickedButtonIndex(int index, bool animated) {
  auto self = std::static_pointer_cast<QXAlertView>(shared_from_this());
  performSelectorOnMainThread([self, index, animated] { self->UIAlertView::dismissWithClickedButtonIndex(index, animated); },
                              true);
}

CGSize QXAlertView::sizeThatFits(CGSize size) const {
  if (asAlert_) return UIAlertView::sizeThatFits(size);
  auto bg = backgroundImageView();
  return bg ? bg->frame().size : UIAlertView::sizeThatFits(size);
}

void QXAlertView::drawRect(const CGRect& rect) {
  // As a notice the view paints nothing itself, since the picture is its whole background.
  if (asAlert_) UIAlertView::drawRect(rect);
}

void QXAlertView::layoutSubviews() {
  // The base class lays out its own views first; what follows overrides that for the current form.
  UIAlertView::layoutSubviews();
  if (asAlert_) {
    if (auto bg = backgroundImageView()) bg->setHidden(true);
    progressMessage_->setHidden(true);
    return;
  }
  layOutNotice();
}

void QXAlertView::layOutNotice() {
  auto bg = backgroundImageView();
  // The huge height lets the label report what it needs at this width; the result is then cut to
  // the notice.
  CGSize fit = progressMessage_->sizeThatFits(CGSizeMake(bounds().size.width, 1e6));
  // The label shows two lines at most and is never taller than the notice; a text they cannot
  // hold whole is shown as an alert instead (see show).
  progressMessage_->setFrame(CGRectMake(0, 0, fit.width, std::min(fit.height, bounds().size.height)));
  // A label that still comes out wider than the notice is given exactly the notice's area.
  if (fit.width > bounds().size.width) progressMessage_->setFrame(bounds());
  if (bg) progressMessage_->setCenter(centreOf(bg->frame()));
  bringSubviewToFront(progressMessage_);
  // Hides the views that belong to the base alert, leaving the picture and the text.
  for (const auto& v : subviews())
    if (v.get() != bg.get() && v != progressMessage_) v->setHidden(true);
}

// ---------------------------------------------------------------------------------------------
// QXProgressHUD

QXProgressHUD::QXProgressHUD(const std::string& label) : UIAlertView() {
  auto bg = makeBackground("QXProgressHUDBackground.png", CGSizeMake(180, 120));
  backgroundImageView_ = bg;
  addSubview(bg);
  progressMessage_ = makeLabel(label, true);
  addSubview(progressMessage_);
  auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhiteLarge);
  activityIndicator_ = spinner;
  addSubview(spinner);
  spinner->startAnimating();
}

void QXProgressHUD::show() {
  UIAlertView::show();
  if (auto bg = backgroundImageView()) setBounds(CGRectMake(0, 0, bg->frame().size.width, bg->frame().size.height));
  if (auto spinner = activityIndicator()) bringSubviewToFront(spinner);
  bringSubviewToFront(progressMessage_);
}

void QXProgressHUD::dismiss() { dismissWithClickedButtonIndex(0, true); }

void QXProgressHUD::dismissWithClickedButtonIndex(int index, bool animated) {
  // On the main thread the panel closes within the call. From elsewhere the closing is queued and
  // the caller goes on without waiting.
  if (RunLoop::isMainThread()) {
    realDismissWithArgs(index, animated);
    return;
  }
  auto self = std::static_pointer_cast<QXProgressHUD>(shared_from_this());
  dispatch_async(dispatch_get_main_queue(), [self, index, animated] { self->realDismissWithArgs(index, animated); });
}

void QXProgressHUD::realDismissWithArgs(int index, bool animated) {
  UIAlertView::dismissWithClickedButtonIndex(index, animated);
}

void QXProgressHUD::layoutSubviews() {
  UIAlertView::layoutSubviews();
  auto bg = backgroundImageView();
  auto spinner = activityIndicator();
  if (!bg) return;
  CGSize fit = progressMessage_->sizeThatFits(CGSizeMake(bg->frame().size.width, 1e6));
  progressMessage_->setFrame(CGRectMake(0, 0, fit.width, fit.height));
  CGPoint c = centreOf(bg->frame());
  progressMessage_->setCenter(c);
  if (spinner) spinner->setCenter(c);
  CGRect lf = progressMessage_->frame();
  // The text moves below the middle and the spinner above it. With a background of 180 by 120 at
  // the origin and a text 16 high, the label's top goes from 52 to 82, its size becomes 170 by 32,
  // and the spinner's centre rises from 60 to 50.
  progressMessage_->setFrame(
      CGRectMake(bg->frame().origin.x + 5, lf.origin.y + 30, bg->frame().size.width - 10, 2 * fit.height));
  if (spinner) {
    CGPoint sc = spinner->center();
    spinner->setCenter(CGPointMake(sc.x, sc.y - 10));
    bringSubviewToFront(spinner);
  }
  bringSubviewToFront(progressMessage_);
  for (const auto& v : subviews())
    if (v.get() != bg.get() && v != progressMessage_ && v.get() != spinner.get()) v->setHidden(true);
}
