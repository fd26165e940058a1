// The app's widgets and the application delegate, on the headless host with a virtual clock.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/DatabaseStack.h"
#include "app/foundation/Models/Photo_v1.h"
#include "app/foundation/General/ImageProgressBar.h"
#include "app/foundation/General/IntendTextField.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "foundation_test_support.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/data/CoreData.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/system/Services.h"
#include "platform/ui/host.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"
#include "support/text_lines.h"

using namespace platform;

namespace {
// The home screen's interface file, bound as the home screen binds it.
class TestHome : public UIViewController {
 public:
  using UIViewController::UIViewController;
  void bindNib(NibBinder& b) override {
    b.outlet("titleLabel", title);
    b.outlet("subtitleLabel", subtitle);
  }
  std::shared_ptr<UILabel> title, subtitle;
};

class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, true);
    AppDelegate::setHomePageFactory([](const std::string& nib) { return std::make_shared<TestHome>(nib); });
  }
  void TearDown() override {
    host->wait(1);
    host.reset();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    UIDeviceHardware::setPlatformForTesting("");
  }
  ftest::HomeFolder home;
  std::unique_ptr<HeadlessHost> host;
};
}  // namespace

TEST_F(Widgets, NoticeStaysForItsDuration) {
  for (double duration : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(duration);
    auto notice = std::make_shared<QXAlertView>("Saved", duration);
    EXPECT_DOUBLE_EQ(notice->duration(), duration);
    std::thread([notice] { notice->show(); }).join();  // from another thread
    EXPECT_FALSE(notice->visible());                     // queued to the main queue
    host->wait(0.01);
    EXPECT_TRUE(notice->visible());
    auto bg = notice->backgroundImageView();
    ASSERT_TRUE(bg);
    EXPECT_EQ(notice->bounds().size.width, bg->frame().size.width);
    host->wait(duration - 0.1);
    EXPECT_TRUE(notice->visible());
    host->wait(0.5);
    EXPECT_FALSE(notice->visible());
  }
  EXPECT_DOUBLE_EQ(QXAlertView("x").duration(), 1.0);
  QXAlertView legacy("Title", "Message only", nullptr, "Cancel", {"Other"});
  EXPECT_EQ(legacy.progressMessage()->text(), "Message only");
  EXPECT_EQ(legacy.numberOfButtons(), 0);
}

TEST_F(Widgets, WaitingOverlayDismissalDeadlockingFromAThreadTheMainThreadWaitsOn) {
  auto hud = std::make_shared<QXProgressHUD>("Saving");
  hud->show();
  host->wait(0.01);
  ASSERT_TRUE(hud->visible());
  auto queue = dispatch_queue_create("test.worker", nullptr);
  // The main thread waits on the worker, which asks for the dismissal: this used to hang.
  dispatch_sync(queue, [hud] { hud->dismiss(); });
  host->wait(1);
  EXPECT_FALSE(hud->visible());
  // On the main thread it takes effect at once.
  hud->show();
  host->wait(0.01);
  hud->dismissWithClickedButtonIndex(0, false);
  host->wait(0.5);
  EXPECT_FALSE(hud->visible());
}

TEST_F(Widgets, OverlayLayout) {
  auto hud = std::make_shared<QXProgressHUD>("A long waiting text that goes over two lines of the overlay");
  hud->show();
  host->wait(0.1);
  auto bg = hud->backgroundImageView();
  ASSERT_TRUE(bg);
  EXPECT_EQ(hud->bounds().size.width, bg->frame().size.width);
  EXPECT_EQ(hud->bounds().size.height, bg->frame().size.height);
  EXPECT_DOUBLE_EQ(hud->progressMessage()->frame().origin.x, bg->frame().origin.x + 5);
  EXPECT_DOUBLE_EQ(hud->progressMessage()->frame().size.width, bg->frame().size.width - 10);
  EXPECT_TRUE(hud->activityIndicator()->isAnimating());
  hud->dismiss();
}

TEST_F(Widgets, ProgressBarMinimumFraction) {
  auto bar = std::make_shared<ImageProgressBar>(CGRectMake(0, 0, 268, 17));
  double lw = bar->leftImage()->size().width, rw = bar->rightImage()->size().width;
  struct Case {
    float p;
    float stored;
    float drawn;  // the fraction the pieces are laid out for
  };
  const Case cases[] = {{0.01f, 0.01f, 0.08f}, {0.5f, 0.5f, 0.5f}, {1.5f, 1.0f, 1.0f}, {-1, 0, 0}, {NAN, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    bar->setProgress(c.p);
    EXPECT_FLOAT_EQ(bar->progress(), c.stored);
    EXPECT_FLOAT_EQ(bar->displayProgress(), c.stored);
    auto r = bar->pieceRects();
    EXPECT_EQ(r.left.origin.x, 0);
    EXPECT_FLOAT_EQ(r.right.origin.x, static_cast<int>(268 * c.drawn - rw));
    EXPECT_FLOAT_EQ(r.middle.size.width, static_cast<int>(268 * c.drawn - lw - rw));
  }
  bar->setProgress(1.0f);
  EXPECT_FLOAT_EQ(bar->pieceRects().right.origin.x + rw, 268);  // ends at the right edge
  // Animated upward: 0.02 every 0.015 seconds; downward: at once.
  bar->setProgress(0.0f);
  bar->setProgress(0.1f, true);
  EXPECT_NEAR(bar->displayProgress(), 0.02, 1e-6);
  host->wait(0.016);
  EXPECT_NEAR(bar->displayProgress(), 0.04, 1e-6);
  host->wait(0.2);
  EXPECT_NEAR(bar->displayProgress(), 0.1, 1e-6);
  bar->setProgress(0.05f, true);
  EXPECT_FLOAT_EQ(bar->displayProgress(), 0.05f);
}

TEST_F(Widgets, InsetTextAndPassThroughViews) {
  IntendTextField field(CGRectMake(0, 0, 200, 30));
  EXPECT_EQ(field.textRectForBounds(CGRectMake(10, 4, 200, 30)), CGRectMake(35, 4, 165, 30));
  EXPECT_EQ(field.editingRectForBounds(CGRectMake(10, 4, 200, 30)), CGRectMake(35, 4, 165, 30));
  EXPECT_EQ(field.textRectForBounds(CGRectMake(0, 0, 20, 30)).size.width, -15);

  auto under = std::make_shared<UIButton>();
  under->setFrame(CGRectMake(0, 0, 320, 568));
  int underTaps = 0, innerTaps = 0;
  under->addTarget(this, [&] { ++underTaps; }, UIControlEventTouchUpInside);
  auto over = std::make_shared<EventTransformView>(CGRectMake(0, 0, 320, 568));
  auto inner = std::make_shared<UIButton>();
  inner->setFrame(CGRectMake(100, 100, 50, 50));
  inner->addTarget(this, [&] { ++innerTaps; }, UIControlEventTouchUpInside);
  over->addSubview(inner);
  host->window().addSubview(under);
  host->window().addSubview(over);
  host->tap(CGPointMake(20, 400));
  host->tap(CGPointMake(125, 125));
  EXPECT_EQ(underTaps, 1);
  EXPECT_EQ(innerTaps, 1);
}

TEST_F(Widgets, ScreenClassFromTheModel) {
  struct Case {
    const char* code;
    bool tall, iphone5;
  };
  const Case cases[] = {{"iPhone5,2", true, true},  {"iPod5,1", true, false},  {"iPhone4,1", false, false},
                        {"iPhone5,1", true, true},  {"iPad2,1", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    UIDeviceHardware::setPlatformForTesting(c.code);
    UIApplication::sharedApplication().reset();
    auto delegate = std::make_shared<AppDelegate>();
    UIApplication::sharedApplication().setDelegate(delegate);
    UIApplication::sharedApplication().finishLaunching();
    // The launch block hands work to the main thread: keep the main loop turning until it ends.
    for (int i = 0; i < 2000 && !delegate->launchWorkDone(); ++i) {
      host->wait(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(delegate->launchWorkDone());
    EXPECT_EQ(delegate->isNewRatioOfScreen(), c.tall);
    EXPECT_EQ(delegate->isIPhone5(), c.iphone5);
    EXPECT_EQ(delegate->window()->frame().size.height, c.tall ? 568 : 480);
    EXPECT_EQ(delegate->homePageController()->nibName(),
              c.tall ? "HomePageViewController" : "HomePageViewController-legacy");
    EXPECT_TRUE(UIApplication::sharedApplication().isStatusBarHidden());
    EXPECT_EQ(AppDelegate::getInstance(), delegate);
  }
  // Each launch started the usage statistics with the app's key, which the log shows masked only,
  // in a file that is the owner's alone.
  const std::string log = stringWithContentsOfFile(UsageStatistics::logPath()).value_or("");
  EXPECT_NE(log.find(" start key=**** policy=1"), std::string::npos) << log;
  EXPECT_EQ(log.find(SettingsModel::getInstance().usageStatisticsAppKey()), std::string::npos) << log;
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(UsageStatistics::logPath()).permissions()), 0600u);
}

TEST_F(Widgets, WaitingTextsSoundsAndLocation) {
  auto delegate = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(delegate);
  delegate->closeWaitingAlert();  // nothing to close: nothing happens
  EXPECT_EQ(delegate->loadingView(), nullptr);
  delegate->showWaitingAlert("");
  EXPECT_EQ(delegate->loadingView()->progressMessage()->text(), "Waiting...");
  auto first = delegate->loadingView();
  delegate->showWaitingAlert("Saving");
  EXPECT_EQ(delegate->loadingView(), first);
  EXPECT_EQ(first->progressMessage()->text(), "Saving");
  delegate->closeWaitingAlert();
  host->wait(0.5);

  SettingsModel::getInstance().setBMusic(false);
  delegate->playDelBtnSound();
  delegate->playFunctionBtnSound();
  EXPECT_FALSE(delegate->soundCreated(0));
  EXPECT_FALSE(delegate->soundCreated(1));
  delegate->applicationWillTerminate(&UIApplication::sharedApplication());
  EXPECT_EQ(delegate->disposedSoundCount(), 0);

  CLLocationManager::setServicesEnabledForTesting(false);
  EXPECT_EQ(delegate->location().latitude, 0);
  CLLocationManager::setServicesEnabledForTesting(true);
  CLLocationManager::setLocationForTesting(CLLocationCoordinate2DMake(48.5, 2.25));
  CLLocationManager::setAuthorizationForTesting(kCLAuthorizationStatusDenied);
  delegate->applicationDidBecomeActive(&UIApplication::sharedApplication());
  EXPECT_TRUE(delegate->hasLocationManager());
  EXPECT_EQ(delegate->location().latitude, 0);  // denied: nothing, though the manager exists
  CLLocationManager::setAuthorizationForTesting(kCLAuthorizationStatusAuthorized);
  delegate->startRequestLocationService();
  EXPECT_EQ(delegate->location().latitude, 48.5);
  EXPECT_EQ(delegate->location().longitude, 2.25);
  CLLocationManager::setServicesEnabledForTesting(std::nullopt);
  CLLocationManager::setLocationForTesting(std::nullopt);
  CLLocationManager::setAuthorizationForTesting(std::nullopt);
  // The usage-statistics package gets the key from the settings and the start event.
  EXPECT_EQ(delegate->appKey(), "a9c06e2bd4f81ca5e7d2b9c6");
  auto events = UsageStatistics::recordedEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find("APP_START"), std::string::npos);
}

TEST_F(Widgets, LocationAlertShownOnce) {
  CLLocationManager::setServicesEnabledForTesting(false);
  auto delegate = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(delegate);
  EXPECT_FALSE(SettingsModel::getInstance().alertKey().has_value());
  delegate->startRequestLocationService();
  EXPECT_EQ(SettingsModel::getInstance().alertKey().value_or(""), "SHOW_ALERT");
  // What it says reads as plain English, whole inside its box.
  host->wait(0.3);
  std::shared_ptr<UIAlertView> alert;
  for (const auto& cover : host->window().subviews())
    for (const auto& v : cover->subviews())
      if (auto a = std::dynamic_pointer_cast<UIAlertView>(v); a && a->visible()) alert = a;
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Allow Location Services");
  const std::string said = "You need to allow location services to import photos.";
  // The message lies in the area it scrolls in, when it must.
  std::shared_ptr<UILabel> message = alert->messageLabel();
  ASSERT_TRUE(message && !message->hidden() && message->text() == said) << "the alert does not show: " << said;
  EXPECT_LE(message->sizeThatFits(CGSizeMake(message->frame().size.width, 1e6)).height, message->frame().size.height);
  EXPECT_TRUE(CGRectContainsRect(alert->bounds(), message->convertRect(message->bounds(), alert.get())));
  EXPECT_TRUE(CGRectContainsRect(alert->bounds(), alert->messageArea()->frame()));
  EXPECT_EQ(alert->messageArea()->frame().size.height, message->frame().size.height);
  size_t before = host->window().subviews().size();
  delegate->startRequestLocationService();
  EXPECT_EQ(host->window().subviews().size(), before);
  CLLocationManager::setServicesEnabledForTesting(std::nullopt);
}

// The lines of light letters painted in `area` (window points): bands of rows dense with them, as
// the middle of a line of letters is (the rows of ascenders and descenders between two lines are
// sparse and part none).
std::size_t linesOfLettersIn(HeadlessHost& host, const CGRect& area) {
  const Compositor& painted = host.render();
  std::vector<int> light;
  for (double y = area.origin.y + 2; y < CGRectGetMaxY(area) - 2; y += 1) {
    int n = 0;
    for (double x = area.origin.x + 2; x < CGRectGetMaxX(area) - 2; x += 1) {
      const uint32_t p = painted.pixelAtPoint(x + 0.5, y + 0.5);
      n += std::min({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}) > 180;
    }
    light.push_back(n);
  }
  const int most = light.empty() ? 0 : *std::max_element(light.begin(), light.end());
  std::size_t bands = 0;
  bool in = false;
  for (int n : light) {
    const bool dense = most > 0 && n * 3 >= most;
    bands += dense && !in;
    in = dense;
  }
  return bands;
}

// The refusals the screens show through the timed notice, in their real words with the system's
// reasons, and texts far longer than a notice holds (long Latin names, CJK text). On the tall and
// the short screen each is read whole: in the notice's two lines, for at least as long as it takes
// to read, or else as an alert with OK that lies on the screen and stays until OK is tapped.
TEST_F(Widgets, EveryNoticeIsReadInFullOnBothScreens) {
  auto text = [](const char* key, const std::string& reason) {
    const std::string format = NSLocalizedString(key);
    EXPECT_NE(format, key) << "no string for " << key;
    return stringWithFormat(format, reason);
  };
  std::string latin, cjk;
  for (int i = 0; i < 12; ++i) latin += "“" + std::string(63, 'n') + std::to_string(i) + "” ";
  for (int i = 0; i < 12; ++i) cjk += "“摄影俱乐部成员名单中的朋友张伟" + std::to_string(i) + "” ";
  // Texts that fill the notice's one line, and its two, to within a short word (a few points to
  // spare): a notice that measured its text at a width other than its own would wrap the one into
  // two lines, or the two into three and show them as an alert.
  const UIFont noticeFont = UIFont::fontWithName("Helvetica", 14);
  const double noticeWidth = QXAlertView("x").backgroundImageView()->frame().size.width;
  auto filling = [&](std::size_t lines) {
    static const char* const words[] = {"to", "an", "album", "of", "my", "own", "at", "home"};
    std::string text = "Saved";
    for (std::size_t i = 0;; ++i) {
      const std::string next = text + " " + words[i % 8];
      const auto laid = texttest::textLines(next, noticeFont, noticeWidth);
      if (laid.size() > lines || laid.back().width > noticeWidth - 4) return text;
      text = next;
    }
  };
  const std::string full = "No space left on device";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"editor, collage, HDR merge, Share", text("SaveFailedReason", full)},
      {"photo-library copy", text("SavedWithoutSystemCopy", "Read-only file system")},
      {"delete", text("DeleteFailedReason", "database or disk is full")},
      {"files left", text("DeleteFilesLeft", "Permission denied")},
      {"take-over", text("LegacyMigrationDeferred", "database or disk is full")},
      {"camera shot", text("CameraShotNotSaved", "Input/output error")},
      {"camera choice", text("CameraChoiceNotKept", full)},
      {"import", NSLocalizedString("ImportError") + text("ImportNotWritten", full) + "\n" + NSLocalizedString("ImportFailedOne")},
      {"short", NSLocalizedString("Save Success")},
      {"one full line", filling(1)},
      {"two full lines", filling(2)},
      {"long Latin names", latin},
      {"long CJK text", cjk},
  };
  for (const CGSize screen : {CGSizeMake(320, 568), CGSizeMake(320, 480)}) {
    host.reset();
    RunLoop::main().reset();
    UIApplication::sharedApplication().reset();
    host = std::make_unique<HeadlessHost>(screen, 1.0, true);
    for (const auto& [name, message] : cases) {
      SCOPED_TRACE(testing::Message() << screen.height << " points high: " << name);
      auto notice = std::make_shared<QXAlertView>(message, 1.0);
      notice->show();
      host->wait(0.3);
      ASSERT_TRUE(notice->visible());
      EXPECT_EQ(notice->shownText(), message);
      // Judged apart from the notice's own measure: the text laid out by Pango at the notice
      // picture's width fits its two lines, or else it shows as an alert; on the notice, the
      // lines of letters painted are those lines.
      ASSERT_TRUE(notice->backgroundImageView());
      const CGRect picture = notice->backgroundImageView()->convertRect(notice->backgroundImageView()->bounds(),
                                                                        static_cast<const UIView*>(nullptr));
      const std::size_t lines = texttest::textLines(message, UIFont::fontWithName("Helvetica", 14), picture.size.width).size();
      EXPECT_EQ(notice->showsAsAlert(), lines > 2) << lines << " lines at " << picture.size.width;
      if (!notice->showsAsAlert()) { EXPECT_EQ(linesOfLettersIn(*host, picture), lines); }
      // What shows lies on the screen: the notice's picture, or the alert's box.
      const UIView* box = notice->showsAsAlert() ? static_cast<const UIView*>(notice.get()) : notice->backgroundImageView().get();
      ASSERT_TRUE(box);
      const CGRect r = box->convertRect(box->bounds(), static_cast<const UIView*>(nullptr));
      EXPECT_GE(r.origin.x, 0);
      EXPECT_GE(r.origin.y, 0);
      EXPECT_LE(r.origin.x + r.size.width, screen.width);
      EXPECT_LE(r.origin.y + r.size.height, screen.height);
      if (!notice->showsAsAlert()) {
        // Two lines on the notice, there as long as they take to read, then gone by themselves.
        const double seconds = notice->shownSeconds();
        EXPECT_GE(seconds, 1.0);
        EXPECT_GE(seconds, static_cast<double>(utf16Length(message)) / 20 - 1e-9);
        host->wait(seconds - 0.3 - 0.05);
        EXPECT_TRUE(notice->visible());
        host->wait(0.5);
        EXPECT_FALSE(notice->visible());
        continue;
      }
      // The alert waits for its OK, even when the one who showed it asks it to go.
      ASSERT_EQ(notice->numberOfButtons(), 1);
      EXPECT_EQ(notice->buttonTitleAtIndex(0), NSLocalizedString("OK"));
      notice->dismiss();
      host->wait(30);
      ASSERT_TRUE(notice->visible());
      EXPECT_EQ(notice->shownText(), message);
      host->tapView(notice->buttonAtIndex(0));
      host->wait(0.5);
      EXPECT_FALSE(notice->visible());
    }
  }
}

// A wide (CJK) character takes as long to read as three Latin letters: a short notice in Chinese,
// which its two lines hold, stays until it could be read, not one Latin letter's time a character.
TEST_F(Widgets, ANoticeInChineseStaysUntilItCouldBeRead) {
  const std::string text = "照片已保存请稍候再拍下一张照片";  // 15 characters: 2.25 s
  auto notice = std::make_shared<QXAlertView>(text, 1.0);
  notice->show();
  host->wait(0.01);
  ASSERT_TRUE(notice->visible());
  ASSERT_FALSE(notice->showsAsAlert()) << "the notice's two lines hold the text";
  host->wait(2.1);
  EXPECT_TRUE(notice->visible()) << "gone before it could be read";
  host->wait(0.5);
  EXPECT_FALSE(notice->visible());
}

// A notice asked to go before its text could be read (the sharing screens dismiss theirs 1.5
// seconds after showing) stays until it could be; a short one goes when asked.
TEST_F(Widgets, ANoticeDismissedEarlyStaysUntilItsTextIsRead) {
  const std::string longer = "Still saving the last photos: wait a moment, then shoot again";
  for (const std::string& text : {std::string("Saved"), longer}) {
    SCOPED_TRACE(text);
    auto notice = std::make_shared<QXAlertView>("");
    notice->progressMessage()->setText(text);
    notice->show();
    host->wait(0.2);
    ASSERT_TRUE(notice->visible());
    ASSERT_FALSE(notice->showsAsAlert());
    notice->dismiss();
    host->wait(0.3);
    if (text == longer) {
      EXPECT_TRUE(notice->visible());
      host->wait(notice->shownSeconds());
    }
    EXPECT_FALSE(notice->visible());
  }
}

// A store the app cannot open (here its name is taken by a folder; a lock or a refused journal
// acts alike) is told in a title the alert's line holds and a message read whole that says what
// is true: it is never called damaged, and nothing is moved or made in its place.
TEST_F(Widgets, AStoreThatCannotBeOpenedIsToldShortlyAndTrulyAndLeftAsItIs) {
  const std::string store = home.documents() + "/CoreDataAlbum.CDAStore";
  std::filesystem::create_directories(store + "/kept");
  auto delegate = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(delegate);
  delegate->persistentStoreCoordinator();
  host->wait(0.5);
  std::vector<std::shared_ptr<UIAlertView>> alerts;
  std::function<void(const std::shared_ptr<UIView>&)> find = [&](const std::shared_ptr<UIView>& v) {
    if (auto a = std::dynamic_pointer_cast<UIAlertView>(v); a && a->visible()) alerts.push_back(a);
    for (const auto& s : v->subviews()) find(s);
  };
  find(host->window().sharedFromThis());
  ASSERT_EQ(alerts.size(), 1u);
  const auto& alert = alerts[0];
  EXPECT_EQ(alert->title(), NSLocalizedString("StoreOpenFolderInPlaceTitle"));
  EXPECT_EQ(alert->titleLabel()->shownText(), alert->title());
  EXPECT_EQ(alert->message(), formatString(NSLocalizedString("StoreOpenFolderInPlace"), {std::string("CoreDataAlbum.CDAStore")}));
  EXPECT_EQ(alert->messageLabel()->shownText(), alert->message());
  EXPECT_EQ(alert->message().find("not a valid store"), std::string::npos) << alert->message();
  EXPECT_TRUE(std::filesystem::is_directory(store + "/kept"));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(home.documents())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"CoreDataAlbum.CDAStore"});
  alert->clickButtonAtIndex(0);
  std::filesystem::remove_all(store);
  DatabaseStack::setCurrent(nullptr);
}

// A start whose store cannot be written, for each cause the disk or the file system gives: the
// alert names the cause in the system's words, in a few lines and without a path, with advice
// that fits it; the store is left as it is, and once the cause is gone the next start opens it
// with its photo.
TEST_F(Widgets, AStoreThatCannotBeWrittenAtTheStartIsToldByItsCause) {
  namespace fs = std::filesystem;
  const std::string docs = home.documents();
  const std::string store = docs + "/CoreDataAlbum.CDAStore";
  {
    DatabaseStack stack([](const std::string&, const std::string&) {});
    auto* ctx = stack.managedObjectContext();
    auto p = std::dynamic_pointer_cast<Photo_v1>(ctx->insertNewObjectForEntityForName("Photo_v1"));
    ASSERT_TRUE(p);
    p->setFilename("kept.jpg");
    p->setCofilecount(Value(1));
    p->setPixelwidth(Value(40.0));
    p->setPixelheight(Value(30.0));
    p->setCreationdate(Value(Date::date()));
    p->setCreationday(Value("2026年12月14日"));
    NSError error;
    ASSERT_TRUE(ctx->save(&error)) << error.description();
    ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
    ASSERT_TRUE(writeDataToFile(*UIImageJPEGRepresentation(ftest::gradientImage(40, 30), 0.9),
                                ImagePathHelper::fullImagePathOfPhotoNamed("kept.jpg"), false));
    ImagePathHelper::setRecordSource(nullptr);
  }
  struct Case {
    const char* name;
    std::optional<AtomicWriteStep> step;  // the file layer's step refused, with `error`, on `path`
    std::string path;
    int error;
    std::function<void()> make, unmake;  // a cause the file system itself gives
    const char* key;
    std::string words;
  };
  auto none = [] {};
  const Case cases[] = {
      {"store's folder on a read-only disk", AtomicWriteStep::StoreOpen, docs, EROFS, none, none, "StoreOpenReadOnlyDisk",
       "Read-only file system"},
      {"store file on a read-only disk", AtomicWriteStep::StoreOpen, store, EROFS, none, none, "StoreOpenReadOnlyDisk",
       "Read-only file system"},
      // Refused at the file layer as the system refuses a user without write permission, so the
      // case holds for any user (a superuser writes where the permission bits say no).
      {"store file without write permission", AtomicWriteStep::StoreOpen, store, EACCES, none, none,
       "StoreOpenFileNotWritable", "Permission denied"},
      {"store's folder without write permission", AtomicWriteStep::StoreOpen, docs, EACCES, none, none,
       "StoreOpenFolderNotWritable", "Permission denied"},
      {"index that cannot be made, disk full", AtomicWriteStep::StoreOpen, store + "-shm", ENOSPC, none, none,
       "StoreOpenNoSpace", "No space left on device"},
      {"index that cannot be made, failing disk", AtomicWriteStep::StoreOpen, store + "-shm", EIO, none, none,
       "StoreOpenDiskFailed", "Input/output error"},
      {"index that cannot be written, failing disk", AtomicWriteStep::StoreWrite, store + "-shm", EIO, none, none,
       "StoreOpenDiskFailed", "Input/output error"},
      {"journal that cannot be made", AtomicWriteStep::StoreOpen, store + "-wal", EACCES, none, none,
       "StoreOpenJournalNotWritable", "Permission denied"},
      {"journal there that opens read-only", AtomicWriteStep::StoreOpen, store + "-wal", EACCES,
       [&] { std::ofstream(store + "-wal").flush(); }, none, "StoreOpenJournalNotWritable", "Permission denied"},
      {"a folder in the index's place", std::nullopt, "", 0, [&] { fs::create_directory(store + "-shm"); },
       [&] { fs::remove(store + "-shm"); }, "StoreOpenFolderInPlace", "CoreDataAlbum.CDAStore-shm"},
      {"a folder in the journal's place", std::nullopt, "", 0, [&] { fs::create_directory(store + "-wal"); },
       [&] { fs::remove(store + "-wal"); }, "StoreOpenFolderInPlace", "CoreDataAlbum.CDAStore-wal"},
  };
  std::vector<std::shared_ptr<UIAlertView>> alerts;
  std::function<void(const std::shared_ptr<UIView>&)> find = [&](const std::shared_ptr<UIView>& v) {
    if (auto a = std::dynamic_pointer_cast<UIAlertView>(v); a && a->visible()) alerts.push_back(a);
    for (const auto& sub : v->subviews()) find(sub);
  };
  // A start of the app: its alerts, and the photos its store holds.
  auto start = [&](std::set<std::string>* photos) {
    auto delegate = std::make_shared<AppDelegate>();
    UIApplication::sharedApplication().setDelegate(delegate);
    auto coordinator = delegate->persistentStoreCoordinator();
    host->wait(0.5);
    alerts.clear();
    find(host->window().sharedFromThis());
    NSManagedObjectContext context(NSConfinementConcurrencyType);
    context.setPersistentStoreCoordinator(coordinator);
    if (auto found = context.executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr))
      for (const auto& o : *found) photos->insert(*std::dynamic_pointer_cast<Photo_v1>(o)->filename());
    for (const auto& a : alerts) a->clickButtonAtIndex(0);
    host->wait(0.5);
    UIApplication::sharedApplication().setDelegate(nullptr);
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    std::set<std::string> photos;
    {
      std::optional<AtomicWriteWatch> watch;
      if (c.step)
        watch.emplace([&c](AtomicWriteStep s, const std::string& path) { return !(s == *c.step && path == c.path); },
                      std::vector<AtomicWriteWatch::Refusal>{{*c.step, c.error}});
      start(&photos);
    }
    EXPECT_TRUE(photos.empty()) << "the store was taken as open";
    ASSERT_EQ(alerts.size(), 1u);
    const auto& alert = alerts[0];
    const std::string told = formatString(NSLocalizedString(c.key), {c.words});
    EXPECT_EQ(alert->title(), NSLocalizedString(std::string(c.key) + "Title"));
    EXPECT_EQ(alert->message(), told);
    EXPECT_NE(told.find(c.words), std::string::npos);
    EXPECT_EQ(alert->message().find(home.path()), std::string::npos) << "no path";
    EXPECT_EQ(alert->message().find("Documents"), std::string::npos) << "no path";
    EXPECT_EQ(alert->message().find('\n'), std::string::npos) << "one paragraph";
    EXPECT_EQ(alert->messageLabel()->shownText(), alert->message()) << "read whole";
    c.unmake();
    // The next start, the cause gone: the store as it was, nothing told.
    photos.clear();
    start(&photos);
    EXPECT_TRUE(alerts.empty()) << alerts.front()->message();
    EXPECT_EQ(photos, std::set<std::string>{"kept.jpg"});
  }
}
