#pragma once
// The app's own alert-view looks: QXAlertView, a short notice that goes away by itself, and
// QXProgressHUD, the one waiting overlay of the application delegate. Both replace the alert's
// standard look by a background picture and a white two-line label.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alert.h"
#include "platform/ui/label.h"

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

  // From any thread: shows on the main queue and dismisses itself after `duration`.
  void show() override;
  void dismiss();
  // Runs the dismissal on the main thread and waits for it.
  void dismissWithClickedButtonIndex(int index, bool animated) override;
  void layoutSubviews() override;
  void drawRect(const platform::CGRect&) override {}

 private:
  void build(const std::string& text);
  std::weak_ptr<platform::UIImageView> backgroundImageView_;
  std::shared_ptr<platform::UILabel> progressMessage_;
  double duration_ = 1.0;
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
