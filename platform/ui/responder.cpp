/*
 * Passes touches and edit-menu requests from responder to responder and tracks the one object that
 * receives typed text. Both climb through nextResponder until an override handles them or the
 * chain ends, where touches are dropped and edit requests answer false. The tracked object sits in
 * a static weak slot, which does not keep it alive and reads as null once it is destroyed.
 */
#include "platform/ui/responder.h"

namespace platform {

namespace {
// One first responder for the whole application (there is one key window).
std::weak_ptr<UIResponder>& firstResponderSlot() {
  static std::weak_ptr<UIResponder> slot;
  return slot;
}
}  // namespace

UIResponder::~UIResponder() = default;

void UIResponder::touchesBegan(const UITouchSet& t, UIEvent* e) {
  if (auto* n = nextResponder()) n->touchesBegan(t, e);
}
void UIResponder::touchesMoved(const UITouchSet& t, UIEvent* e) {
  if (auto* n = nextResponder()) n->touchesMoved(t, e);
}
void UIResponder::touchesEnded(const UITouchSet& t, UIEvent* e) {
  if (auto* n = nextResponder()) n->touchesEnded(t, e);
}
void UIResponder::touchesCancelled(const UITouchSet& t, UIEvent* e) {
  if (auto* n = nextResponder()) n->touchesCancelled(t, e);
}

std::shared_ptr<UIResponder> UIResponder::currentFirstResponder() { return firstResponderSlot().lock(); }

void UIResponder::forceResign() {
  auto cur = firstResponderSlot().lock();
  // Emptied before the callback, so that isFirstResponder already answers false inside it.
  firstResponderSlot().reset();
  if (cur) cur->firstResponderChanged(false);
}

bool UIResponder::isFirstResponder() const {
  auto cur = firstResponderSlot().lock();
  return cur.get() == this;
}

bool UIResponder::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  auto cur = firstResponderSlot().lock();
  // A refusal from the current holder ends the attempt before the slot is changed.
  if (cur && !cur->resignFirstResponder()) return false;
  std::shared_ptr<UIResponder> self = weak_from_this().lock();
  if (!self) return false;  // not held by a shared_ptr: cannot be tracked
  firstResponderSlot() = self;
  firstResponderChanged(true);
  return true;
}

bool UIResponder::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  if (!canResignFirstResponder()) return false;
  // The slot is weak, so this strong reference keeps the object alive if the callback drops its
  // last owner.
  auto keep = weak_from_this().lock();
  firstResponderSlot().reset();
  firstResponderChanged(false);
  return true;
}

bool UIResponder::canPerformAction(const std::string& action, UIResponder* sender) const {
  if (auto* n = nextResponder()) return n->canPerformAction(action, sender);
  return false;
}

bool UIResponder::performEditAction(const std::string& action, UIResponder* sender) {
  if (auto* n = nextResponder()) return n->performEditAction(action, sender);
  return false;
}

}  // namespace platform
