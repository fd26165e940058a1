/*
 * Indents a text field, makes a container's own surface transparent to touches, and registers
 * these classes and the progress bar by name for the interface-file loader.
 */
#include "app/foundation/General/IntendTextField.h"

#include <mutex>

#include "app/foundation/General/ImageProgressBar.h"
#include "platform/ui/nib.h"

using namespace platform;

CGRect IntendTextField::textRectForBounds(const CGRect& bounds) const {
  return CGRectMake(35, bounds.origin.y, bounds.size.width - 35, bounds.size.height);
}

// Sharing the rectangle keeps the text from jumping when editing begins.
CGRect IntendTextField::editingRectForBounds(const CGRect& bounds) const { return textRectForBounds(bounds); }

std::shared_ptr<UIView> EventTransformView::hitTest(CGPoint p, UIEvent* event) {
  std::shared_ptr<UIView> hit = UIView::hitTest(p, event);
  // The base search has run already, so a subview under the finger has had its chance.
  if (hit.get() == this) return nullptr;
  return hit;
}

void registerFoundationViewClasses() {
  static std::once_flag once;
  // Repeated calls, even from several threads, register the classes a single time.
  std::call_once(once, [] {
    UINib::registerViewClass("IntendTextField", [] { return std::make_shared<IntendTextField>(); });
    UINib::registerViewClass("EventTransformView", [] { return std::make_shared<EventTransformView>(); });
    UINib::registerViewClass("ImageProgressBar",
                             [] { return std::make_shared<ImageProgressBar>(CGRectMake(0, 0, 268, 17)); });
  });
}
