#pragma once
// Interface-file classes: a text field whose text starts 35 points in from its left edge, and a
// container whose empty area lets touches through to the views behind it.
#include "platform/ui/text.h"
#include "platform/ui/view.h"

class IntendTextField : public platform::UITextField {
 public:
  IntendTextField() = default;
  explicit IntendTextField(const platform::CGRect& frame) : UITextField(frame) {}
  const char* className() const override { return "IntendTextField"; }
  // x is the fixed 35, not the bounds' x plus 35.
  platform::CGRect textRectForBounds(const platform::CGRect& bounds) const override;
  platform::CGRect editingRectForBounds(const platform::CGRect& bounds) const override;
};

class EventTransformView : public platform::UIView {
 public:
  EventTransformView() = default;
  explicit EventTransformView(const platform::CGRect& frame) : UIView(frame) {}
  const char* className() const override { return "EventTransformView"; }
  // A hit on the view itself answers nothing; hits on its subviews stand.
  std::shared_ptr<platform::UIView> hitTest(platform::CGPoint p, platform::UIEvent* event) override;
};

// Makes the app's own view classes known to the interface-file loader (once).
void registerFoundationViewClasses();
