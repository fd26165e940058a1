#include "app/foundation/General/QXAlertView.h"

#include <algorithm>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/types.h"

using namespace platform;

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
  bg->setFrame(CGRectMake(0, 0, img ? img->size().width : 0, img ? img->size().height : 0));
  bg->setAutoresizingMask(kFlexibleMargins);
  return bg;
}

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

void QXAlertView::show() {
  auto self = std::static_pointer_cast<QXAlertView>(shared_from_this());
  dispatch_async(dispatch_get_main_queue(), [self] {
    self->UIAlertView::show();
    if (auto bg = self->backgroundImageView())
      self->setBounds(CGRectMake(0, 0, bg->frame().size.width, bg->frame().size.height));
    self->bringSubviewToFront(self->progressMessage_);
    // The timer keeps the notice alive until it fires.
    NSTimer::scheduledTimerWithTimeInterval(self->duration_, false, [self](NSTimer&) { self->dismiss(); });
  });
}

void QXAlertView::dismiss() { dismissWithClickedButtonIndex(0, true); }

void QXAlertView::dismissWithClickedButtonIndex(int index, bool animated) {
  auto self = std::static_pointer_cast<QXAlertView>(shared_from_this());
  performSelectorOnMainThread([self, index, animated] { self->UIAlertView::dismissWithClickedButtonIndex(index, animated); },
                              true);
}

void QXAlertView::layoutSubviews() {
  UIAlertView::layoutSubviews();
  auto bg = backgroundImageView();
  CGSize fit = progressMessage_->sizeThatFits(CGSizeMake(bounds().size.width, 1e6));
  // The label shows two lines at most: it is never taller than the notice, so a long text is cut
  // inside the notice rather than drawn past its edges.
  progressMessage_->setFrame(CGRectMake(0, 0, fit.width, std::min(fit.height, bounds().size.height)));
  if (fit.width > bounds().size.width) progressMessage_->setFrame(bounds());
  if (bg) progressMessage_->setCenter(centreOf(bg->frame()));
  bringSubviewToFront(progressMessage_);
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
