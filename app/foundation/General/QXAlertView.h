#pragma once
// The app's own alert-view looks: QXAlertView, a short notice that goes away by itself, and
// QXProgressHUD, the one waiting overlay of the application delegate. Both replace the alert's
// standard look by a background picture and a white two-line label.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alert.h"
#include "platform/ui/label.h"

// A text that its two lines cannot hold whole is not cut: the notice then shows as a plain alert
// with the whole message and an OK button, and stays until the person taps OK. A notice that fits
// stays at least as long as its text takes to read, and lets touches reach the screen beneath it
// (a shutter tap while it shows takes the photo); the alert form holds them as every alert does.
class QXAlertView : public platform::UIAlertView {
 public:
  // initWithLabel:duration: / initWithLabel: (1 second).
  explicit QXAlertView(const std::string& label, double duration = 1.0);
  // initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles: — only the message is used.
  QXAlertView(const std::string& title, const std::string& message, platform::UIAlertViewDelegate* delegate,
              const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles);
  const char* className() const override { return "QXAlertView"; }

  std::shared_ptr<platform::UIImageView> backgroundImageView() const { return backgroundImageView_.lock(); }
  const std::shared_ptr<platform::UILabel>& progressMessage() const { return progressMessage_; }
  double duration() const { return duration_; }
  // Whether the text was too long for the notice's two lines, so that it shows as an alert with OK.
  bool showsAsAlert() const { return asAlert_; }
  // How long a notice of this text stays: its duration, or longer when the text takes longer to read.
  double shownSeconds() const;
  // The text as the person reads it on screen: drawn on the notice, or in the alert's message.
  std::string shownText() const;

  // From any thread: shows on the main queue and dismisses itself after `shownSeconds`.
  void show() override;
  // The timed dismissal: a notice asked to go before its text could be read goes once it could
  // be (its duration aside); the alert form waits for its OK.
  void dismiss();
  // Runs the dismissal on the main thread and waits for it.
  void dismissWithClickedButtonIndex(int index, bool animated) override;
  void layoutSubviews() override;
  void drawRect(const platform::CGRect& rect) override;
  platform::CGSize sizeThatFits(platform::CGSize size) const override;

 protected:
  bool takesEveryTouch() const override { return asAlert_; }

 private:
  void build(const std::string& text);
  void layOutNotice();
  void becomeAlert();
  std::weak_ptr<platform::UIImageView> backgroundImageView_;
  std::shared_ptr<platform::UILabel> progressMessage_;
  double duration_ = 1.0;
  bool asAlert_ = false;
  double shownAt_ = 0;  // the run loop's clock when the notice showed
  bool dismissPending_ = false;
};

class QXProgressHUD : public platform::UIAlertView {
 public:
  // initWithLabel:
  explicit QXProgressHUD(const std::string& label);
  const char* className() const override { return "QXProgressHUD"; }

  std::shared_ptr<platform::UIImageView> backgroundImageView() const { return backgroundImageView_.lock(); }
  const std::shared_ptr<platform::UILabel>& progressMessage() const { return progressMessage_; }
  std::shared_ptr<platform::UIActivityIndicatorView> activityIndicator() const { return activityIndicator_.lock(); }

  void show() override;
  void dismiss();
  // The dismissal runs on the main thread. Asked from another thread it is queued there and the
  // caller does not wait: the main thread may itself be waiting on the caller's thread.
  void dismissWithClickedButtonIndex(int index, bool animated) override;
  void layoutSubviews() override;
  void drawRect(const platform::CGRect&) override {}

 private:
  void realDismissWithArgs(int index, bool animated);
  std::weak_ptr<platform::UIImageView> backgroundImageView_;
  std::shared_ptr<platform::UILabel> progressMessage_;
  std::weak_ptr<platform::UIActivityIndicatorView> activityIndicator_;
};

// A bundle picture, or when the bundle lacks it a plain rounded dark panel of `fallback` points.
platform::UIImagePtr foundationPicture(const std::string& name, platform::CGSize fallback);
