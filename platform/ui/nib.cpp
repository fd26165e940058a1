/*
 * Builds a tree of views from a JSON interface description and connects it to an owner object.
 * instantiate reads the file, instantiateFromText parses it, and a Loader walks the nodes: it
 * creates objects through a registry of named factories and lets them apply their properties, with
 * values converted by NibContext. Outlets and actions are held back until the whole document has
 * been accepted, so a document that is refused leaves the owner unwired. The registry is shared by
 * the process and guarded by a mutex; application classes must be registered before a document
 * naming them is loaded.
 */
#include "platform/ui/nib.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/Bundle.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace platform {

using nlohmann::json;

// detail_ keeps the bare message so that the loader can rebuild the error with a longer key. File
// "Main.json", key "alpha" and "expected a number" give: Main.json: "alpha": expected a number. An
// empty key leaves the quoted part out.
NibLoadError::NibLoadError(const std::string& file, const std::string& key, const std::string& what)
    : std::runtime_error(file + ": " + (key.empty() ? std::string() : "\"" + key + "\": ") + what),
      file_(file),
      key_(key),
      detail_(what) {}

// Hands out the binder's tables by const reference: the loader can look names up but not change
// them, and the binder must outlive the references.
struct NibLoaderAccess {
  static const std::map<std::string, NibBinder::Setter>& outlets(const NibBinder& b) { return b.outlets_; }
  static const std::map<std::string, NibBinder::ActionFn>& actions(const NibBinder& b) { return b.actions_; }
};

// ---- class registry ---------------------------------------------------------------------------

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, UINib::ViewFactory> views;
  std::map<std::string, UINib::ControllerFactory> controllers;
  // The map keys are the strings a document gives as "class". Each call of a factory makes a new
  // object, so two nodes of one class do not share an instance.
  Registry() {
    views["UIView"] = [] { return std::make_shared<UIView>(); };
    views["UIWindow"] = [] { return std::make_shared<UIWindow>(); };
    views["UIImageView"] = [] { return std::make_shared<UIImageView>(); };
    views["UILabel"] = [] { return std::make_shared<UILabel>(); };
    views["UIButton"] = [] { return std::make_shared<UIButton>(); };
    views["UISlider"] = [] { return std::make_shared<UISlider>(); };
    views["UISwitch"] = [] { return std::make_shared<UISwitch>(); };
    views["UIPageControl"] = [] { return std::make_shared<UIPageControl>(); };
    views["UIActivityIndicatorView"] = [] { return std::make_shared<UIActivityIndicatorView>(); };
    views["UIScrollView"] = [] { return std::make_shared<UIScrollView>(); };
    views["UITableView"] = [] { return std::make_shared<UITableView>(); };
    views["UITextView"] = [] { return std::make_shared<UITextView>(); };
    views["UITextField"] = [] { return std::make_shared<UITextField>(); };
    controllers["UIViewController"] = [] { return std::make_shared<UIViewController>(); };
  }
};
Registry& registry() {
  // A function-local static is built on first use, once even with several threads, so
  // registrations made from static initialisers in other source files find the built-in classes
  // already there.
  static Registry r;
  return r;
}
}  // namespace

void UINib::registerViewClass(const std::string& name, ViewFactory f) {
  std::lock_guard lock(registry().mutex);
  // Assignment replaces an entry of the same name, so an application can register its own class as
  // "UILabel" and documents then get that one.
  registry().views[name] = std::move(f);
}

void UINib::registerControllerClass(const std::string& name, ControllerFactory f) {
  std::lock_guard lock(registry().mutex);
  registry().controllers[name] = std::move(f);
}

bool UINib::hasViewClass(const std::string& name) {
  std::lock_guard lock(registry().mutex);
  return registry().views.count(name) != 0;
}

unsigned controlEventsFromName(const std::string& n) {
  static const std::map<std::string, unsigned> names = {
      {"touchDown", UIControlEventTouchDown},
      {"touchDownRepeat", UIControlEventTouchDownRepeat},
      {"touchDragInside", UIControlEventTouchDragInside},
      {"touchDragOutside", UIControlEventTouchDragOutside},
      {"touchDragEnter", UIControlEventTouchDragEnter},
      {"touchDragExit", UIControlEventTouchDragExit},
      {"touchUpInside", UIControlEventTouchUpInside},
      {"touchUpOutside", UIControlEventTouchUpOutside},
      {"touchCancel", UIControlEventTouchCancel},
      {"valueChanged", UIControlEventValueChanged},
      {"editingDidBegin", UIControlEventEditingDidBegin},
      {"editingChanged", UIControlEventEditingChanged},
      {"editingDidEnd", UIControlEventEditingDidEnd},
  };
  auto it = names.find(n);
  return it == names.end() ? 0 : it->second;
}

// ---- converters -----------------------------------------------------------------------------

void NibContext::fail(const std::string& key, const std::string& what) const { throw NibLoadError(file_, key, what); }

namespace {
std::vector<double> numbers(const NibContext& c, const std::string& key, const json& v, std::size_t n) {
  // The count must match exactly: [10, 20, 30] is refused for a rectangle instead of being padded
  // with a zero.
  if (!v.is_array() || v.size() != n) c.fail(key, "expected an array of " + std::to_string(n) + " numbers");
  std::vector<double> r;
  for (auto& x : v) {
    if (!x.is_number()) c.fail(key, "expected numbers");
    r.push_back(x.get<double>());
  }
  return r;
}
}  // namespace

CGRect NibContext::rect(const std::string& key, const json& v) const {
  if (v.is_string()) return CGRectFromString(v.get<std::string>());
  auto n = numbers(*this, key, v, 4);
  return CGRectMake(n[0], n[1], n[2], n[3]);
}

CGPoint NibContext::point(const std::string& key, const json& v) const {
  auto n = numbers(*this, key, v, 2);
  return CGPointMake(n[0], n[1]);
}

CGSize NibContext::size(const std::string& key, const json& v) const {
  auto n = numbers(*this, key, v, 2);
  return CGSizeMake(n[0], n[1]);
}

UIEdgeInsets NibContext::insets(const std::string& key, const json& v) const {
  auto n = numbers(*this, key, v, 4);
  return UIEdgeInsetsMake(n[0], n[1], n[2], n[3]);
}

double NibContext::number(const std::string& key, const json& v) const {
  if (!v.is_number()) fail(key, "expected a number");
  return v.get<double>();
}

bool NibContext::boolean(const std::string& key, const json& v) const {
  if (!v.is_boolean()) fail(key, "expected true or false");
  return v.get<bool>();
}

std::string NibContext::string(const std::string& key, const json& v) const {
  if (!v.is_string()) fail(key, "expected a string");
  return v.get<std::string>();
}

UIColor NibContext::color(const std::string& key, const json& v) const {
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s == "clear") return UIColor::clearColor();
    if (s == "white") return UIColor::whiteColor();
    if (s == "black") return UIColor::blackColor();
    if (s == "gray") return UIColor::grayColor();
    if (s == "red") return UIColor::redColor();
    if (s == "green") return UIColor::greenColor();
    if (s == "blue") return UIColor::blueColor();
    if (s.size() == 7 || s.size() == 9) {
      if (s[0] != '#') fail(key, "bad colour \"" + s + "\"");
      unsigned long x = 0;
      try {
        std::size_t used = 0;
        // stoul stops at the first character that is not hexadecimal, so the count has to be
        // checked: "#12G456" uses 2 of 6. The exception thrown by fail passes the handler below,
        // as NibLoadError derives from runtime_error and not from logic_error.
        x = std::stoul(s.substr(1), &used, 16);
        if (used != s.size() - 1) fail(key, "bad colour \"" + s + "\"");
      } catch (const std::logic_error&) {
        fail(key, "bad colour \"" + s + "\"");
      }
      // Six digits get an opaque alpha byte, so one layout serves both lengths. "#3366CC" becomes
      // 0x3366CCFF, which gives red 51/255 = 0.2, green 0.4, blue 0.8 and alpha 1.
      if (s.size() == 7) x = (x << 8) | 0xFF;
      return UIColor::colorWithRed(((x >> 24) & 0xFF) / 255.0, ((x >> 16) & 0xFF) / 255.0, ((x >> 8) & 0xFF) / 255.0,
                                   (x & 0xFF) / 255.0);
    }
    fail(key, "bad colour \"" + s + "\"");
  }
  if (v.is_array()) {
    // Array components are passed on unscaled, so they are fractions like those computed from the
    // hexadecimal form, not 0 to 255.
    auto n = numbers(*this, key, v, 4);
    return UIColor::colorWithRed(n[0], n[1], n[2], n[3]);
  }
  if (v.is_object()) {
    // "pattern" is tested first and wins when "white" is present too; "alpha" is read with "white"
    // alone.
    if (v.contains("pattern")) return UIColor::colorWithPatternImage(image(key, v["pattern"]));
    if (v.contains("white"))
      return UIColor::colorWithWhite(number(key, v["white"]), v.contains("alpha") ? number(key, v["alpha"]) : 1.0);
  }
  // fail throws and does not return, so the function needs no value at its end; other converters
  // here rely on this too.
  fail(key, "bad colour");
}

UIFont NibContext::font(const std::string& key, const json& v) const {
  if (!v.is_object()) fail(key, "expected a font object");
  // "system" wins over "name" and "size", and "bold" is read just in that form.
  if (v.contains("system")) {
    double size = number(key, v["system"]);
    bool bold = v.contains("bold") && boolean(key, v["bold"]);
    return bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size);
  }
  if (v.contains("name") && v.contains("size")) return UIFont::fontWithName(string(key, v["name"]), number(key, v["size"]));
  fail(key, "a font needs \"system\" or \"name\" and \"size\"");
}

UIImagePtr NibContext::image(const std::string& key, const json& v) const {
  std::string name;
  UIEdgeInsets caps{};
  // A separate flag, since caps of [0, 0, 0, 0] still ask for a resizable picture and could not be
  // told from absent ones by value.
  bool resizable = false;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.contains("name")) {
    name = string(key, v["name"]);
    if (v.contains("caps")) {
      caps = insets(key, v["caps"]);
      resizable = true;
    }
  } else {
    fail(key, "expected an image name");
  }
  UIImagePtr img = UIImage::imageNamed(name);
  // Where it looked, so that a resource folder the build did not fill is told as such.
  if (!img) fail(key, "no picture named \"" + name + "\" in " + NSBundle::mainBundle().resourcePath());
  if (resizable) img = img->resizableImageWithCapInsets(caps);
  return img;
}

NSTextAlignment NibContext::alignment(const std::string& key, const json& v) const {
  std::string s = string(key, v);
  if (s == "left") return NSTextAlignmentLeft;
  if (s == "center") return NSTextAlignmentCenter;
  if (s == "right") return NSTextAlignmentRight;
  fail(key, "unknown alignment \"" + s + "\"");
}

UIViewContentMode NibContext::contentMode(const std::string& key, const json& v) const {
  static const std::map<std::string, UIViewContentMode> modes = {
      {"scaleToFill", UIViewContentMode::ScaleToFill}, {"scaleAspectFit", UIViewContentMode::ScaleAspectFit},
      {"scaleAspectFill", UIViewContentMode::ScaleAspectFill}, {"redraw", UIViewContentMode::Redraw},
      {"center", UIViewContentMode::Center}, {"top", UIViewContentMode::Top},
      {"bottom", UIViewContentMode::Bottom}, {"left", UIViewContentMode::Left},
      {"right", UIViewContentMode::Right}, {"topLeft", UIViewContentMode::TopLeft},
      {"topRight", UIViewContentMode::TopRight}, {"bottomLeft", UIViewContentMode::BottomLeft},
      {"bottomRight", UIViewContentMode::BottomRight},
  };
  std::string s = string(key, v);
  auto it = modes.find(s);
  if (it == modes.end()) fail(key, "unknown content mode \"" + s + "\"");
  return it->second;
}

unsigned NibContext::autoresizing(const std::string& key, const json& v) const {
  static const std::map<std::string, unsigned> bits = {
      {"flexibleLeftMargin", UIViewAutoresizingFlexibleLeftMargin},
      {"flexibleWidth", UIViewAutoresizingFlexibleWidth},
      {"flexibleRightMargin", UIViewAutoresizingFlexibleRightMargin},
      {"flexibleTopMargin", UIViewAutoresizingFlexibleTopMargin},
      {"flexibleHeight", UIViewAutoresizingFlexibleHeight},
      {"flexibleBottomMargin", UIViewAutoresizingFlexibleBottomMargin},
  };
  if (!v.is_array()) fail(key, "expected an array of flexible parts");
  unsigned m = 0;
  for (auto& x : v) {
    std::string s = string(key, x);
    auto it = bits.find(s);
    if (it == bits.end()) fail(key, "unknown autoresizing part \"" + s + "\"");
    // Parts are combined as bits, so order and repeats do not matter, and an empty array gives 0.
    m |= it->second;
  }
  return m;
}

// ---- UIView's own keys ------------------------------------------------------------------------

bool UIView::applyNibProperty(const std::string& key, const json& v, NibContext& ctx) {
  // Each value is converted before the setter runs, so a bad value throws and leaves that property
  // as it was. Returning false for an unknown key lets a subclass try this after its own keys and
  // lets the loader report a key that no class took.
  if (key == "backgroundColor") setBackgroundColor(ctx.color(key, v));
  else if (key == "alpha") setAlpha(ctx.number(key, v));
  else if (key == "hidden") setHidden(ctx.boolean(key, v));
  else if (key == "opaque") setOpaque(ctx.boolean(key, v));
  else if (key == "tag") setTag(static_cast<int>(ctx.number(key, v)));
  else if (key == "clipsToBounds") setClipsToBounds(ctx.boolean(key, v));
  else if (key == "userInteractionEnabled") setUserInteractionEnabled(ctx.boolean(key, v));
  else if (key == "multipleTouchEnabled") setMultipleTouchEnabled(ctx.boolean(key, v));
  else if (key == "exclusiveTouch") setExclusiveTouch(ctx.boolean(key, v));
  else if (key == "contentMode") setContentMode(ctx.contentMode(key, v));
  else if (key == "autoresizingMask") setAutoresizingMask(ctx.autoresizing(key, v));
  else if (key == "cornerRadius") layer()->setCornerRadius(ctx.number(key, v));
  else if (key == "borderWidth") layer()->setBorderWidth(ctx.number(key, v));
  else if (key == "borderColor") layer()->setBorderColor(ctx.color(key, v));
  else if (key == "transform") setTransform(CGAffineTransformFromString(ctx.string(key, v)));
  else return false;
  return true;
}

// ---- the loader --------------------------------------------------------------------------------

namespace {

// One Loader serves one load. While it runs it holds new objects by shared_ptr, so an exception
// releases its references to what was built.
struct Loader {
  NibContext ctx;
  UIResponder* owner;
  NibBinder& binder;
  // Outlets and actions are collected first and applied only when the whole file loaded.
  std::vector<std::pair<std::string, std::shared_ptr<UIResponder>>> outlets;
  // Runs parallel to outlets: entry i names the class of the object in outlets[i], so both lists
  // must grow together.
  std::vector<std::pair<std::string, std::string>> outletClasses;
  struct PendingAction {
    std::shared_ptr<UIControl> control;
    unsigned events;
    std::string selector;
  };
  std::vector<PendingAction> actions;
  std::shared_ptr<UIView> ownerView;

  Loader(std::string file, UIResponder* o, NibBinder& b) : ctx(std::move(file)), owner(o), binder(b) {}

  // For example "root" and "frame" give "root.frame"; the empty path gives the key alone.
  std::string where(const std::string& path, const std::string& key) const {
    return path.empty() ? key : path + "." + key;
  }

  void outlet(const std::string& path, const json& node, const std::shared_ptr<UIResponder>& obj,
              const std::string& cls) {
    if (!node.contains("outlet")) return;
    std::string name = ctx.string(where(path, "outlet"), node["outlet"]);
    // "view" is reserved: it needs no entry in the binder and chooses what run() returns. If
    // several nodes claim it, the last one visited wins.
    if (name == "view") {
      auto v = std::dynamic_pointer_cast<UIView>(obj);
      if (!v) ctx.fail(where(path, "outlet"), "the \"view\" outlet needs a view");
      ownerView = v;
      return;
    }
    if (!binder.hasOutlet(name)) ctx.fail(where(path, "outlet"), "unknown outlet \"" + name + "\"");
    outlets.push_back({name, obj});
    outletClasses.push_back({name, cls});
  }

  std::shared_ptr<UIView> view(const json& node, const std::string& path) {
    if (!node.is_object()) ctx.fail(path, "expected a view object");
    for (auto it = node.begin(); it != node.end(); ++it) {
      static const char* known[] = {"class", "frame", "outlet", "properties", "subviews", "actions", "comment"};
      // A misspelt key such as "subview" stops the load here instead of being silently ignored.
      if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return it.key() == k; }) ==
          std::end(known))
        ctx.fail(where(path, it.key()), "unknown key");
    }
    std::string cls = node.contains("class") ? ctx.string(where(path, "class"), node["class"]) : "UIView";
    UINib::ViewFactory factory;
    {
      // The lock covers the lookup alone, and the factory is copied out and called after it.
      // std::mutex is not recursive, so a factory that registers a class or loads another document
      // would otherwise deadlock.
      std::lock_guard lock(registry().mutex);
      auto f = registry().views.find(cls);
      if (f == registry().views.end()) ctx.fail(where(path, "class"), "unknown class \"" + cls + "\"");
      factory = f->second;
    }
    std::shared_ptr<UIView> v = factory();
    // The frame is set before the properties, so a "transform" property acts on a view that is
    // already placed.
    if (node.contains("frame")) v->setFrame(ctx.rect(where(path, "frame"), node["frame"]));
    if (node.contains("properties")) {
      const json& props = node["properties"];
      if (!props.is_object()) ctx.fail(where(path, "properties"), "expected an object");
      // nlohmann::json keeps object keys sorted by default, so properties are applied in
      // alphabetical order, not as written: "alpha" comes before "hidden". Properties that depend
      // on each other must work in that order.
      for (auto it = props.begin(); it != props.end(); ++it) {
        std::string key = where(path, "properties." + it.key());
        bool ok;
        // Converters see the short key. A wrong value for "alpha" in the root's third child is
        // thrown with "alpha" and leaves here as "root.subviews[2].properties.alpha".
        try {
          ok = v->applyNibProperty(it.key(), it.value(), ctx);
        } catch (const NibLoadError& e) {
          // Re-raise with the full path of the key.
          throw NibLoadError(ctx.file(), key, e.detail());
        }
        if (!ok) ctx.fail(key, "unknown property of " + cls);
      }
    }
    outlet(path, node, v, cls);
    if (node.contains("actions")) {
      const json& acts = node["actions"];
      auto control = std::dynamic_pointer_cast<UIControl>(v);
      if (!control) ctx.fail(where(path, "actions"), cls + " is not a control");
      if (!acts.is_object()) ctx.fail(where(path, "actions"), "expected an object of event: selector");
      for (auto it = acts.begin(); it != acts.end(); ++it) {
        std::string key = where(path, "actions." + it.key());
        unsigned events = controlEventsFromName(it.key());
        if (!events) ctx.fail(key, "unknown control event");
        std::string sel = ctx.string(key, it.value());
        if (!binder.hasAction(sel)) ctx.fail(key, "unknown action \"" + sel + "\"");
        actions.push_back({control, events, sel});
      }
    }
    if (node.contains("subviews")) {
      const json& subs = node["subviews"];
      if (!subs.is_array()) ctx.fail(where(path, "subviews"), "expected an array");
      for (std::size_t i = 0; i < subs.size(); ++i)
        v->addSubview(view(subs[i], where(path, "subviews[" + std::to_string(i) + "]")));
    }
    return v;
  }

  void object(const json& node, const std::string& path) {
    if (!node.is_object()) ctx.fail(path, "expected an object");
    // "class" has no default here, unlike in view(): a missing key yields a JSON null, which
    // ctx.string refuses with "expected a string".
    std::string cls = ctx.string(where(path, "class"), node.value("class", json()));
    UINib::ControllerFactory factory;
    {
      std::lock_guard lock(registry().mutex);
      auto f = registry().controllers.find(cls);
      if (f == registry().controllers.end()) ctx.fail(where(path, "class"), "unknown class \"" + cls + "\"");
      factory = f->second;
    }
    auto vc = factory();
    if (node.contains("properties")) {
      const json& props = node["properties"];
      if (!props.is_object()) ctx.fail(where(path, "properties"), "expected an object");
      for (auto it = props.begin(); it != props.end(); ++it)
        if (!vc->applyNibProperty(it.key(), it.value(), ctx))
          ctx.fail(where(path, "properties." + it.key()), "unknown property of " + cls);
    }
    // The outlet list keeps the controller alive after this function. Without an "outlet" the
    // loader holds no other reference to it and lets it go.
    outlet(path, node, vc, cls);
  }

  std::shared_ptr<UIView> run(const json& doc) {
    if (!doc.is_object()) ctx.fail("", "the file must hold a JSON object");
    for (auto it = doc.begin(); it != doc.end(); ++it)
      if (it.key() != "root" && it.key() != "objects" && it.key() != "comment") ctx.fail(it.key(), "unknown key");
    if (!doc.contains("root")) ctx.fail("root", "missing");
    std::shared_ptr<UIView> root = view(doc["root"], "root");
    if (doc.contains("objects")) {
      const json& objs = doc["objects"];
      if (!objs.is_array()) ctx.fail("objects", "expected an array");
      for (std::size_t i = 0; i < objs.size(); ++i) object(objs[i], "objects[" + std::to_string(i) + "]");
    }
    // Type-check every outlet before touching the owner, then wire.
    const auto& table = NibLoaderAccess::outlets(binder);
    for (std::size_t i = 0; i < outlets.size(); ++i) {
      std::string err;
      // The last argument false asks for the check alone. With three outlets and a mismatch in the
      // third, the first two are still unassigned when fail throws.
      if (!table.at(outlets[i].first)(outlets[i].second, outletClasses[i].second, err, false))
        ctx.fail(outlets[i].first, err);
    }
    for (std::size_t i = 0; i < outlets.size(); ++i) {
      std::string err;
      // The result is not read: the same arguments have just passed the check above.
      table.at(outlets[i].first)(outlets[i].second, outletClasses[i].second, err, true);
    }
    for (auto& a : actions) {
      // The function is copied out of the table and captured by value, since the control can keep
      // its target after the binder is gone.
      auto fn = NibLoaderAccess::actions(binder).at(a.selector);
      a.control->addTarget(owner, [fn](UIControl* sender) { fn(sender); }, a.events);
    }
    // Without a node marked "view" the root is the result; otherwise the marked view is, even deep
    // in the tree.
    return ownerView ? ownerView : root;
  }
};

}  // namespace

std::string UINib::pathForNib(const std::string& name) {
  // The name goes into the path as given, without extension: "Main" is looked up as ui/Main.json
  // under the resource folder.
  return NSBundle::mainBundle().resourcePath() + "/ui/" + name + ".json";
}

std::shared_ptr<UIView> UINib::instantiateFromText(const std::string& text, const std::string& file, UIResponder* owner,
                                                   NibBinder& binder) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    // The parser's exception is translated so that callers have one error type to catch; the key
    // stays empty because no node is known yet.
    throw NibLoadError(file, "", std::string("malformed JSON: ") + e.what());
  }
  Loader loader(file, owner, binder);
  return loader.run(doc);
}

std::shared_ptr<UIView> UINib::instantiate(const std::string& name, UIResponder* owner, NibBinder& binder) {
  std::string path = pathForNib(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw NibLoadError(name + ".json", "", "no interface file at " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return instantiateFromText(ss.str(), name + ".json", owner, binder);
}

std::shared_ptr<UIView> UINib::tryInstantiate(const std::string& name, UIResponder* owner, NibBinder& binder,
                                              std::string* error) {
  // Catches load errors alone; other exceptions, such as one from an object's constructor, go on
  // to the caller. error may be null and is left untouched on success.
  try {
    return instantiate(name, owner, binder);
  } catch (const NibLoadError& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

}  // namespace platform
