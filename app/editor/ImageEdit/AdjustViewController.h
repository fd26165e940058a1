#pragma once
// The adjust tool: nine adjustments, each a button that slides its slider into the panel; a moving
// slider writes its value, mapped to the adjust model's units, and asks for a preview.
#include <array>
#include <memory>
#include <string>

#include "app/editor/Models/AdjustModel.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

// Adjustments by tag - 10: light, contrast, saturation, detail, vintage, temperature, tint,
// highlights, shadows.
enum AdjustKind : int { AdjustLight, AdjustContrast, AdjustSaturation, AdjustDetail, AdjustVintage, AdjustTemp,
                        AdjustTint, AdjustHighlights, AdjustShadows, AdjustKindCount };

// The model value of a slider value `v` while moving (released false) or when let go (true).
double adjustModelValue(int kind, float v, bool released);

class AdjustViewController : public platform::UIViewController {
 public:
  explicit AdjustViewController(std::string nibName);
  static std::string nibNameForScreen(bool tallScreen) {
    return tallScreen ? "AdjustViewController" : "AdjustViewController-legacy";
  }

  void buttonTapped(int tag);
  void showSelectedButton(int tag);
  void switchSliderViewByTag(int tag, bool animation);
  void sliderValueChanged(int kind);
  void sliderValueChangeEnd(int kind);

  int currentSelectedButtonTag() const { return currentSelectedButtonTag_; }
  const std::shared_ptr<platform::UIScrollView>& adjustToolBarScrollView() const { return adjustToolBarScrollView_; }
  const std::shared_ptr<platform::UIView>& sliderAnimationView() const { return sliderAnimationView_; }
  const std::shared_ptr<platform::UISlider>& slider(int kind) const { return sliders_[kind]; }
  const std::shared_ptr<platform::UILabel>& valueLabel(int kind) const { return labels_[kind]; }
  const std::shared_ptr<platform::UIButton>& button(int kind) const { return buttons_[kind]; }
  const std::shared_ptr<platform::UIView>& sliderView(int kind) const { return sliderViews_[kind]; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  void send(int kind, float v, bool released);

  int oldSmoothValue_ = 0;
  std::shared_ptr<AdjustModel> model_;
  int currentSelectedButtonTag_ = -1;
  std::shared_ptr<platform::UIView> sliderAnimationView_;
  std::shared_ptr<platform::UIScrollView> adjustToolBarScrollView_, buttonScrollView_;
  std::array<std::shared_ptr<platform::UIButton>, AdjustKindCount> buttons_;
  std::array<std::shared_ptr<platform::UIView>, AdjustKindCount> sliderViews_;
  std::array<std::shared_ptr<platform::UISlider>, AdjustKindCount> sliders_;
  std::array<std::shared_ptr<platform::UILabel>, AdjustKindCount> labels_;
};
