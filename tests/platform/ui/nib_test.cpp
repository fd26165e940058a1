// Interface files: a sample screen loads with its outlets and actions wired (a button tapped
// through its action), and every kind of bad file is a clear error naming the file and key.
#include "platform/ui/nib.h"
#include "platform/ui/control.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

// Loads views from JSON into an owner that names its outlets and actions in bindNib, then checks
// the wiring by reading the owner's members or by sending touches and reading its logs. A
// controller loads its interface file when its view is first needed. The tests with inline JSON do
// the same steps by hand: they fill a NibBinder from the owner, then pass both to UINib. A failed
// load must throw an error that tells where it went wrong and must leave the owner's outlets
// empty.
class PanelController : public UIViewController {
 public:
  explicit PanelController(std::string nib) : UIViewController(std::move(nib)) {}
  // Has to run before the loading, since a name in the file that was not bound here is an error.
  // The handlers capture this, so they may be called only while the controller is alive.
  void bindNib(NibBinder& b) override {
    b.outlet("titleLabel", titleLabel);
    b.outlet("okButton", okButton);
    b.outlet("blendSlider", blendSlider);
    b.outlet("saveSwitch", saveSwitch);
    // The typed form hands the handler its sender as that class. A missing sender is logged as -1,
    // which cannot be mistaken for the tag 7 that the sample's button carries.
    b.action<UIButton>("okButtonTapped:", [this](UIButton* sender) {
      log.push_back("ok tag " + std::to_string(sender ? sender->tag() : -1));
    });
    b.action("okButtonDown:", [this](UIResponder*) { log.push_back("down"); });
    b.action<UISlider>("blendChanged:", [this](UISlider* s) { values.push_back(s->value()); });
    b.action("blendReleased:", [this](UIResponder*) { log.push_back("released"); });
  }
  std::shared_ptr<UILabel> titleLabel;
  std::shared_ptr<UIButton> okButton;
  std::shared_ptr<UISlider> blendSlider;
  // An outlet may also be weak: the view tree keeps the switch alive, and the test has to lock the
  // pointer before using it.
  std::weak_ptr<UISwitch> saveSwitch;
  std::vector<std::string> log;
  std::vector<float> values;
};

TEST_F(UITest, SampleScreenLoadsAndAButtonTapRunsItsAction) {
  auto vc = std::make_shared<PanelController>("test/UITestPanel");
  host->setRootViewController(vc);
  ASSERT_TRUE(vc->okButton);
  EXPECT_EQ(vc->titleLabel->text(), "Panel");
  EXPECT_EQ(vc->titleLabel->textAlignment(), NSTextAlignmentCenter);
  EXPECT_EQ(vc->okButton->frame(), CGRectMake(110, 100, 100, 44));
  EXPECT_TRUE(vc->okButton->isExclusiveTouch());
  EXPECT_EQ(vc->view()->viewWithTag(7), vc->okButton);
  EXPECT_FLOAT_EQ(vc->blendSlider->value(), 50);
  ASSERT_TRUE(vc->saveSwitch.lock());
  EXPECT_TRUE(vc->saveSwitch.lock()->isOn());
  host->tapView(vc->okButton);
  EXPECT_EQ(vc->log, (std::vector<std::string>{"down", "ok tag 7"}));
  // The slider's value-changed and release actions.
  host->drag(CGPointMake(20 + 11.5 + 128.5, 215), CGPointMake(20 + 11.5 + 257, 215), 0.3, 5);
  EXPECT_FALSE(vc->values.empty());
  EXPECT_FLOAT_EQ(vc->values.back(), 100);
  EXPECT_EQ(vc->log.back(), "released");
}

TEST_F(UITest, LegacyTwinLoadsItsOwnLayout) {
  auto vc = std::make_shared<PanelController>("test/UITestPanel-legacy");
  // Asking for the view is what loads the file; until then okButton is null and the check below
  // would crash.
  vc->view();
  EXPECT_EQ(vc->view()->frame().size.height, 480);
  EXPECT_EQ(vc->okButton->frame().origin.y, 80);
}

TEST_F(UITest, BadInterfaceFilesAreClearErrors) {
  // The key is a path through the JSON: dots lead into objects and [n] into arrays, so
  // root.subviews[0].outlet is the outlet of the first subview. An outlet whose class does not fit
  // is reported under the outlet's own name instead.
  struct Case {
    const char* name;
    const char* text;
    const char* key;      // expected key in the message ("" for whole-file errors)
    const char* message;  // expected words
  } cases[] = {
      {"malformed JSON", R"({"root": {"class": "UIView",)", "", "malformed JSON"},
      {"not an object", R"([1, 2])", "", "JSON object"},
      {"no root", R"({"objects": []})", "root", "missing"},
      {"unknown class", R"({"root": {"class": "UIFancyView"}})", "root.class", "unknown class \"UIFancyView\""},
      {"unknown outlet", R"({"root": {"subviews": [{"class": "UILabel", "outlet": "nope"}]}})",
       "root.subviews[0].outlet", "unknown outlet \"nope\""},
      {"unknown action",
       R"({"root": {"subviews": [{"class": "UIButton", "actions": {"touchUpInside": "missing:"}}]}})",
       "root.subviews[0].actions.touchUpInside", "unknown action \"missing:\""},
      {"unknown event", R"({"root": {"subviews": [{"class": "UIButton", "actions": {"touchSideways": "okButtonTapped:"}}]}})",
       "root.subviews[0].actions.touchSideways", "unknown control event"},
      {"actions on a plain view", R"({"root": {"actions": {"touchUpInside": "okButtonTapped:"}}})", "root.actions",
       "not a control"},
      {"unknown property", R"({"root": {"properties": {"sparkle": true}}})", "root.properties.sparkle",
       "unknown property of UIView"},
      {"bad property value", R"({"root": {"properties": {"alpha": "half"}}})", "root.properties.alpha",
       "expected a number"},
      {"bad colour", R"({"root": {"properties": {"backgroundColor": "#12345"}}})", "root.properties.backgroundColor",
       "bad colour"},
      {"bad frame", R"({"root": {"frame": [0, 0, 320]}})", "root.frame", "array of 4 numbers"},
      {"missing picture", R"({"root": {"subviews": [{"class": "UIImageView", "properties": {"image": "no-such.png"}}]}})",
       "root.subviews[0].properties.image", "no picture named \"no-such.png\""},
      {"outlet of the wrong class", R"({"root": {"subviews": [{"class": "UILabel", "outlet": "okButton"}]}})",
       "okButton", "does not fit"},
      {"unknown key", R"({"root": {"colour": "red"}})", "root.colour", "unknown key"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelController owner("");
    // Owner and binder are new for each case, so nothing wired by one case can hide or cause a
    // failure in the next.
    NibBinder binder;
    owner.bindNib(binder);
    try {
      UINib::instantiateFromText(c.text, "Broken.json", &owner, binder);
      ADD_FAILURE() << "no error";
    } catch (const NibLoadError& e) {
      std::string msg = e.what();
      EXPECT_EQ(e.file(), "Broken.json");
      EXPECT_EQ(e.key(), c.key);
      EXPECT_NE(msg.find("Broken.json"), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
    // Nothing was half-wired into the owner.
    EXPECT_FALSE(owner.okButton);
    EXPECT_FALSE(owner.titleLabel);
  }
}

TEST_F(UITest, MissingInterfaceFileIsAnErrorFromTheControllersView) {
  auto vc = std::make_shared<PanelController>("NoSuchScreen");
  try {
    // The constructor only takes the name, so a missing file shows up here, at the first request
    // for the view.
    vc->view();
    ADD_FAILURE() << "no error";
  } catch (const NibLoadError& e) {
    EXPECT_EQ(e.file(), "NoSuchScreen.json");
    EXPECT_NE(std::string(e.what()).find("no interface file"), std::string::npos);
  }
  EXPECT_FALSE(vc->isViewLoaded());
  std::string err;
  NibBinder binder;
  // The same failure without an exception: the result is null and the message goes to err.
  EXPECT_EQ(UINib::tryInstantiate("NoSuchScreen", vc.get(), binder, &err), nullptr);
  EXPECT_NE(err.find("NoSuchScreen.json"), std::string::npos);
}

// A custom view class and a nested controller with properties, registered by the app.
class Badge : public UIView {
 public:
  const char* className() const override { return "Badge"; }
  bool applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) override {
    if (key == "count") {
      count = static_cast<int>(ctx.number(key, v));
      return true;
    }
    // Other keys go on to the base class; that is how autoresizingMask and contentMode in the test
    // below still work on a Badge.
    return UIView::applyNibProperty(key, v, ctx);
  }
  int count = 0;
};

class Pager : public UIViewController {
 public:
  bool applyNibProperty(const std::string& key, const nlohmann::json& v, NibContext& ctx) override {
    // Returning false tells the loader that this class does not know the key.
    if (key != "arrayImageNames") return false;
    for (auto& n : v) names.push_back(ctx.string(key, n));
    return true;
  }
  std::vector<std::string> names;
};

TEST_F(UITest, RegisteredClassesAndNestedControllersLoad) {
  // The loader makes objects by class name, so both names must be registered before a file that
  // uses them is loaded.
  UINib::registerViewClass("Badge", [] { return std::make_shared<Badge>(); });
  UINib::registerControllerClass("Pager", [] { return std::make_shared<Pager>(); });
  struct Owner : UIViewController {
    void bindNib(NibBinder& b) override {
      b.outlet("badge", badge);
      b.outlet("pager", pager);
    }
    std::shared_ptr<Badge> badge;
    std::shared_ptr<Pager> pager;
  } owner;
  NibBinder binder;
  owner.bindNib(binder);
  // The returned root is kept because the superview check below compares against it. The pager is
  // no view, so it stands in "objects" beside the root and is reached through its outlet.
  auto root = UINib::instantiateFromText(
      R"({"root": {"frame": [0, 0, 100, 100], "subviews": [{"class": "Badge", "outlet": "badge",
          "properties": {"count": 3, "autoresizingMask": ["flexibleWidth"], "contentMode": "scaleAspectFit"}}]},
          "objects": [{"class": "Pager", "outlet": "pager", "properties": {"arrayImageNames": ["g1.png", "g2.png"]}}]})",
      "Custom.json", &owner, binder);
  ASSERT_TRUE(owner.badge);
  EXPECT_EQ(owner.badge->count, 3);
  EXPECT_EQ(owner.badge->autoresizingMask(), UIViewAutoresizingFlexibleWidth);
  EXPECT_EQ(owner.badge->contentMode(), UIViewContentModeScaleAspectFit);
  EXPECT_EQ(owner.badge->superview(), root.get());
  ASSERT_TRUE(owner.pager);
  EXPECT_EQ(owner.pager->names, (std::vector<std::string>{"g1.png", "g2.png"}));
}

}  // namespace
}  // namespace uitest
