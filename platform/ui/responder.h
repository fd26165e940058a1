#pragma once
// UIResponder: the chain that touches and edit-menu questions travel along, and the one
// first responder that receives typed text.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/types.h"

namespace platform {

// The touches of one delivery, in the order they began.
class UITouchSet : public std::vector<std::shared_ptr<UITouch>> {
 public:
  using std::vector<std::shared_ptr<UITouch>>::vector;
  std::shared_ptr<UITouch> anyObject() const { return empty() ? nullptr : front(); }
  std::size_t count() const { return size(); }
};

enum class UITextCaretMove { Backward, Forward };

class UIResponder : public std::enable_shared_from_this<UIResponder> {
 public:
  virtual ~UIResponder();

  virtual UIResponder* nextResponder() const { return nullptr; }

  // Touch delivery; the defaults pass the touches up the chain.
  virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
  virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
  virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
  virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);

  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool canResignFirstResponder() const { return true; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  // The responder that receives typed text, or null.
  static std::shared_ptr<UIResponder> currentFirstResponder();
  // Drops the first responder without asking it (a forced end of editing).
  static void forceResign();

  // Edit-menu questions ("cut:", "copy:", "paste:", "select:", "selectAll:"): the default
  // asks the next responder; the chain's end answers no.
  virtual bool canPerformAction(const std::string& action, UIResponder* sender) const;
  // Runs an edit-menu action by selector name; false when nobody on the chain handles it.
  virtual bool performEditAction(const std::string& action, UIResponder* sender);

  // Typed text (the key-input protocol): the hosts send these to the first responder.
  virtual bool hasText() const { return false; }
  virtual void insertText(const std::string& utf8) {}
  virtual void deleteBackward() {}
  // The editing keys: Delete removes the character after the caret; the arrow keys move the
  // caret one character back or forward in the text's order (not on screen: in right-to-left
  // text "back" is to the right), Shift with them grows or shrinks the selection.
  virtual void deleteForward() {}
  virtual void moveCaret(UITextCaretMove move, bool extendSelection) {}

 protected:
  // Called after this object became or stopped being the first responder.
  virtual void firstResponderChanged(bool isFirst) {}
};

}  // namespace platform
