#pragma once
// The one-tap enhance tool: off and three strengths; a tap writes the strength into the one-tap
// model and re-renders the whole chain from that step. Its view is the bar the editor shows.
#include <array>
#include <memory>
#include <string>

#include "app/editor/Models/OneTapEnhanceModel.h"
#include "platform/ui/control.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

class OneTapEnhanceViewController : public platform::UIViewController {
 public:
  explicit OneTapEnhanceViewController(std::string nibName);
  static std::string nibNameForScreen(bool tallScreen) {
    return tallScreen ? "OneTapEnhanceViewController" : "OneTapEnhanceViewController-legacy";
  }
  // Strength of each level: off, low, medium, high.
  static constexpr std::array<float, 4> kStrengths{-1.0f, 20.0f, 50.0f, 90.0f};

  void levelTapped(int level);
  // The lock of whoever shows the render's picture (the editor): a level's render holds it, and
  // the picture's display lets it go. Without one, a level takes no lock.
  void setPreviewLock(std::shared_ptr<platform::TouchLock> lock) { previewLock_ = std::move(lock); }
  const std::shared_ptr<platform::UIButton>& button(int level) const { return buttons_[level]; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  std::shared_ptr<OneTapEnhanceModel> model_;
  std::array<std::shared_ptr<platform::UIButton>, 4> buttons_;
  std::shared_ptr<platform::TouchLock> previewLock_;
};
