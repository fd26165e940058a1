#pragma once
// Interface files: JSON in <resources>/ui/<Name>.json (and the "-legacy" twin for the short
// screen). A file holds a view tree with classes, frames and properties, the outlet name of
// each view and the actions of each control by selector name:
//
//   { "root": { "class": "UIView", "frame": [0, 0, 320, 568], "outlet": "view",
//               "properties": { "backgroundColor": "#202020" },
//               "subviews": [ { "class": "UIButton", "frame": [10, 10, 60, 40], "outlet": "okButton",
//                               "properties": { "image": "ok.png", "imageHighlighted": "ok_on.png" },
//                               "actions": { "touchUpInside": "okButtonTapped:" } } ] },
//     "objects": [ { "class": "PhotoViewController", "outlet": "pager",
//                    "properties": { "arrayImageNames": ["a.png"] } } ] }
//
// The loader creates the views, sets the properties, fills the owner's outlets and binds
// actions through the owner's table (NibBinder: name -> member). A malformed file, an
// unknown class, property, outlet or action, or an outlet of the wrong class is a
// NibLoadError naming the file and the key; nothing is half-wired into the owner.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace platform {

class UIViewController;

class NibLoadError : public std::runtime_error {
 public:
  NibLoadError(const std::string& file, const std::string& key, const std::string& what);
  const std::string& file() const { return file_; }
  const std::string& key() const { return key_; }
  // The message without the file and key.
  const std::string& detail() const { return detail_; }

 private:
  std::string file_, key_, detail_;
};

// The owner's table of outlets and actions.
class NibBinder {
 public:
  // (The loader is a friend: it reads the tables.)
  using Sender = UIResponder*;
  using ActionFn = std::function<void(Sender)>;

  template <class T>
  void outlet(const std::string& name, std::shared_ptr<T>& slot) {
    outlets_[name] = [&slot](const std::shared_ptr<UIResponder>& obj, const std::string& cls, std::string& err, bool apply) {
      auto typed = std::dynamic_pointer_cast<T>(obj);
      if (!typed) {
        err = "object of class " + cls + " does not fit the outlet's type";
        return false;
      }
      if (apply) slot = typed;
      return true;
    };
  }
  template <class T>
  void outlet(const std::string& name, std::weak_ptr<T>& slot) {
    outlets_[name] = [&slot](const std::shared_ptr<UIResponder>& obj, const std::string& cls, std::string& err, bool apply) {
      auto typed = std::dynamic_pointer_cast<T>(obj);
      if (!typed) {
        err = "object of class " + cls + " does not fit the outlet's type";
        return false;
      }
      if (apply) slot = typed;
      return true;
    };
  }
  // An action by selector name ("okButtonTapped:"); the sender is the control.
  void action(const std::string& selector, ActionFn fn) { actions_[selector] = std::move(fn); }
  // Typed-sender form: action<UIButton>("tap:", [this](UIButton* b) {...}).
  template <class S, class F>
  void action(const std::string& selector, F fn) {
    actions_[selector] = [fn = std::move(fn)](Sender s) { fn(dynamic_cast<S*>(s)); };
  }

  bool hasOutlet(const std::string& n) const { return outlets_.count(n) != 0; }
  bool hasAction(const std::string& s) const { return actions_.count(s) != 0; }

 private:
  friend struct NibLoaderAccess;
  using Setter = std::function<bool(const std::shared_ptr<UIResponder>&, const std::string&, std::string&, bool)>;
  std::map<std::string, Setter> outlets_;
  std::map<std::string, ActionFn> actions_;
};

// What property setters may need while a file loads: its name (for messages) and
// converters for images, colours, fonts, rects.
class NibContext {
 public:
  explicit NibContext(std::string file) : file_(std::move(file)) {}
  const std::string& file() const { return file_; }
  [[noreturn]] void fail(const std::string& key, const std::string& what) const;
  // Converters; each fails with the key on a value it cannot read.
  CGRect rect(const std::string& key, const nlohmann::json& v) const;
  CGPoint point(const std::string& key, const nlohmann::json& v) const;
  CGSize size(const std::string& key, const nlohmann::json& v) const;
  UIEdgeInsets insets(const std::string& key, const nlohmann::json& v) const;
  // "#RRGGBB", "#RRGGBBAA", "clear", "white", "black", [r, g, b, a] (0..1),
  // {"white": w, "alpha": a}, {"pattern": "image.png"}.
  UIColor color(const std::string& key, const nlohmann::json& v) const;
  // {"name": "Helvetica", "size": 14} or {"system": 14, "bold": true}.
  UIFont font(const std::string& key, const nlohmann::json& v) const;
  // An image name in the bundle ("x.png"), or {"name": "x.png", "caps": [t, l, b, r]} for a
  // resizable one; a missing picture is an error.
  UIImagePtr image(const std::string& key, const nlohmann::json& v) const;
  double number(const std::string& key, const nlohmann::json& v) const;
  bool boolean(const std::string& key, const nlohmann::json& v) const;
  std::string string(const std::string& key, const nlohmann::json& v) const;
  NSTextAlignment alignment(const std::string& key, const nlohmann::json& v) const;
  UIViewContentMode contentMode(const std::string& key, const nlohmann::json& v) const;
  unsigned autoresizing(const std::string& key, const nlohmann::json& v) const;

 private:
  std::string file_;
};

class UINib {
 public:
  using ViewFactory = std::function<std::shared_ptr<UIView>()>;
  using ControllerFactory = std::function<std::shared_ptr<UIViewController>()>;

  // Classes the files may name. The platform's own views are registered already; the app
  // registers its custom views and nested controllers once at start-up.
  static void registerViewClass(const std::string& name, ViewFactory f);
  static void registerControllerClass(const std::string& name, ControllerFactory f);
  static bool hasViewClass(const std::string& name);

  // The path of "<Name>.json" in the resource folder's "ui" folder.
  static std::string pathForNib(const std::string& name);
  // Loads the file for `owner`: returns the root view (the owner's "view" outlet, or the
  // first top-level view) after wiring outlets and actions. Throws NibLoadError.
  static std::shared_ptr<UIView> instantiate(const std::string& name, UIResponder* owner, NibBinder& binder);
  // The same from JSON text (tests); `file` names it in errors.
  static std::shared_ptr<UIView> instantiateFromText(const std::string& text, const std::string& file,
                                                     UIResponder* owner, NibBinder& binder);
  // Non-throwing form: null and `error` filled on failure.
  static std::shared_ptr<UIView> tryInstantiate(const std::string& name, UIResponder* owner, NibBinder& binder,
                                                std::string* error);
};

// Maps the control-event names used in files ("touchUpInside", "valueChanged"...) to masks;
// 0 for an unknown name.
unsigned controlEventsFromName(const std::string& name);

}  // namespace platform
