// An alert keeps its title and buttons on the screen however long its message: a refusal that
// names many long pieces scrolls its message between them, on the tall and the short screen.
#include <string>
#include <vector>

#include "platform/ui/alert.h"
#include "ui_test_support.h"

namespace uitest {
namespace {

// Whether `v` lies wholly inside the window, as the person sees it.
::testing::AssertionResult liesInside(const UIView* v, const UIWindow& w) {
  const CGRect r = v->convertRect(v->bounds(), static_cast<const UIView*>(nullptr));
  const CGRect s = w.bounds();
  if (r.size.height > 0 && r.origin.x >= s.origin.x && r.origin.y >= s.origin.y &&
      r.origin.x + r.size.width <= s.origin.x + s.size.width && r.origin.y + r.size.height <= s.origin.y + s.size.height)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << v->className() << " at (" << r.origin.x << ", " << r.origin.y << ", "
                                       << r.size.width << ", " << r.size.height << ") is not inside the window of height "
                                       << s.size.height;
}

std::string refusalNaming(const std::string& piece, int count) {
  std::string out = "This message cannot be sent to ";
  for (int i = 0; i < count; ++i) out += (i ? ", “" : "“") + piece + std::to_string(i) + "”";
  return out + ". Correct or remove what is named here, then send again.";
}

class ClickRecorder : public UIAlertViewDelegate {
 public:
  void alertViewClickedButtonAtIndex(UIAlertView*, int i) override { clicked.push_back(i); }
  std::vector<int> clicked;
};

TEST(AlertFit, TitleAndButtonsStayOnScreenAndTheMessageScrolls) {
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> others;
  };
  const std::string latin(63, 'w');
  const std::vector<Case> cases = {
      {"twelve 63-letter names, one button", refusalNaming(latin, 12), {}},
      {"twelve 63-letter names, two buttons", refusalNaming(latin, 12), {"Retry"}},
      {"CJK names, three buttons", refusalNaming("摄影俱乐部成员名单中的第一位朋友张伟的新地址", 24), {"重试", "稍后"}},
      {"a short message", "Nothing more to say.", {}},
  };
  for (const CGSize screen : {CGSizeMake(320, 568), CGSizeMake(320, 480)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " on " << screen.height);
      RunLoop::main().reset();
      UIApplication::sharedApplication().reset();
      {
        HeadlessHost host(screen, 1.0, true);
        ClickRecorder recorder;
        auto alert = std::make_shared<UIAlertView>("Check the Addresses", c.message, &recorder, "OK", c.others);
        alert->show();
        host.wait(0.3);
        ASSERT_TRUE(alert->isVisible());
        EXPECT_TRUE(liesInside(alert.get(), host.window()));
        EXPECT_TRUE(liesInside(alert->titleLabel().get(), host.window()));
        for (int i = 0; i < alert->numberOfButtons(); ++i) EXPECT_TRUE(liesInside(alert->buttonAtIndex(i), host.window())) << i;
        // The message lies between the title and the buttons, never under them.
        const auto area = alert->messageArea();
        const CGRect shown = area->frame();
        EXPECT_GE(shown.origin.y, alert->titleLabel()->frame().origin.y + alert->titleLabel()->frame().size.height);
        for (int i = 0; i < alert->numberOfButtons(); ++i)
          EXPECT_LE(shown.origin.y + shown.size.height, alert->buttonAtIndex(i)->frame().origin.y) << i;
        const bool longMessage = c.message.size() > 100;
        EXPECT_EQ(area->contentSize().height > shown.size.height, longMessage);
        if (longMessage) {
          // The person can read the rest: a drag up in the message moves it.
          const CGRect r = area->convertRect(area->bounds(), static_cast<const UIView*>(nullptr));
          const CGPoint mid = CGPointMake(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
          host.drag(CGPointMake(mid.x, mid.y + r.size.height / 3), CGPointMake(mid.x, mid.y - r.size.height / 3));
          host.wait(1.0);
          EXPECT_GT(area->contentOffset().y, 0);
        }
        host.render();
        // OK answers and takes the alert away.
        host.tapView(alert->buttonAtIndex(0));
        host.wait(0.3);
        EXPECT_EQ(recorder.clicked, std::vector<int>{0});
        EXPECT_FALSE(alert->isVisible());
        EXPECT_EQ(alert->superview(), nullptr);
      }
      RunLoop::main().reset();
      UIApplication::sharedApplication().reset();
    }
  }
}

}  // namespace
}  // namespace uitest
