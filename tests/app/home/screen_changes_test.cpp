// Every screen change of the app, played on the headless host with the app's own screens, store and
// photo library, once with one tap and again with a second tap at the change's start, half-way and
// just before its end: on a control of the screen that is leaving and on one of the screen beneath
// (or of the one arriving). Afterwards the screens shown, with the controls a finger reaches on each,
// the album's records, the photo library and the settings must be what the one tap left.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>
#include <typeinfo>

#include "app/album/AlbumPreViewViewController.h"
#include "app/album/AlbumViewCell.h"
#include "app/album/ImageSelectorViewController.h"
#include "app/album/MPKImagePickerController.h"
#include "app/camera/CameraFooterViewController.h"
#include "app/camera/CameraViewController.h"
#include "app/collage/CollageViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/home/AlbumImageSelector.h"
#include "app/home/Settings/SettingsSubScreens.h"
#include "app/home/Settings/SettingsViewController.h"
#include "app/share/ShareViewController.h"
#include "home_test_support.h"
#include "platform/foundation/FileManager.h"
#include "platform/system/Mail.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"

using namespace platform;
using namespace htest;

// Named, not anonymous: the checked build compiles a folder's tests as one source.
namespace screenchanges {

// Where a finger aims: the middle of a control, found when the finger comes (none: nowhere).
using Aim = std::function<std::optional<CGPoint>()>;

// The name is used only in failure messages and traces. The place is a function because the tables
// are built before most screens exist; it is asked again at each use, so it finds the control of
// the screen that is up by then.
struct Target {
  const char* name;
  Aim where;
};

// One screen change: how to get to the screen it starts from (from the bare home screen), the tap
// that starts it, how long it runs from that tap, and where second taps fall.
struct Change {
  // A null `open` means the change starts from the bare home screen. `seconds` is multiplied by 0,
  // 0.5 and 0.95 in playTable() to get the moments of the second tap, so a wrong length moves
  // those taps out of the change they are meant to hit.
  const char* name;
  std::function<void()> open;
  Target tap;
  double seconds;
  std::vector<Target> second;
};

// A null view as the destination gives window coordinates, which is what the host's touches are
// placed in.
CGPoint centre(const UIView& v) {
  const CGRect b = v.bounds();
  return v.convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), static_cast<const UIView*>(nullptr));
}

// The middle of the view `get` gives, while that view is in the window and not hidden.
template <class Get>
Aim at(Get get) {
  // The getter is kept and called again on each use, never its result, so a control rebuilt
  // between two runs is still found. Only the view's own hidden flag is looked at, not those of
  // its ancestors.
  return [get]() -> std::optional<CGPoint> {
    std::shared_ptr<UIView> v = get();
    if (!v || !v->window() || v->isHidden()) return std::nullopt;
    return centre(*v);
  };
}

// What a person has before them: every screen in the window (a view controller's view, or a view
// the window holds itself), bottom to top, each with the controls a finger reaches on it (where they
// are, on or chosen, enabled).
void describe(const UIView& v, bool root, std::string& out) {
  // A view that is hidden, all but transparent or closed to touches ends the walk for its whole
  // subtree, since a finger cannot reach anything inside it. 0.01 is the alpha below which UIKit's
  // hit testing passes a view over. The root is exempt, so the window is walked whatever its own
  // state.
  if (!root && (v.isHidden() || v.alpha() <= 0.01 || !v.isUserInteractionEnabled())) return;
  const UIViewController* c = v.viewControllerForView();
  // Either test starts a new line for a screen: the view belongs to a controller, or it sits
  // directly in a window. Controls found further down are added to the line begun last.
  if (c || dynamic_cast<const UIWindow*>(v.superview())) {
    out += "\n";
    // Controllers without a nib name are told apart by their type's name. Its form depends on the
    // compiler, which does no harm because these strings are only compared within one run of the
    // program.
    out += c ? (c->nibName().empty() ? std::string(typeid(*c).name()) : c->nibName()) : std::string(v.className());
    out += ":";
  }
  if (auto* control = dynamic_cast<const UIControl*>(&v)) {
    // Positions are in window coordinates and rounded to whole points, so a screen left a few
    // points away from its place shows as a difference while a tiny fraction does not.
    const CGRect r = v.convertRect(v.bounds(), static_cast<const UIView*>(nullptr));
    char buf[160];
    const auto* sw = dynamic_cast<const UISwitch*>(&v);
    std::snprintf(buf, sizeof buf, " %s@%ld,%ld%s%s%s", v.className(), std::lround(r.origin.x), std::lround(r.origin.y),
                  control->isSelected() ? "+chosen" : "", control->isEnabled() ? "" : "+off", sw && sw->isOn() ? "+on" : "");
    out += buf;
  }
  // Subviews come bottom to top, so the order of the text also records which screen lies over
  // which. Two results with the same screens stacked differently are not equal.
  for (const auto& s : v.subviews()) describe(*s, false, out);
}

// What a screen change leaves behind besides the screens.
struct Traces {
  // traces() fills these with totals; after minus() the same fields hold what one run added or
  // took away, so they can be negative.
  long photos = 0, libraryFiles = 0, mails = 0;
  std::string settings;
  bool operator==(const Traces&) const = default;
};

// Lets a failed EXPECT_EQ print the two results in words rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const Traces& t) {
  return os << t.photos << " records, " << t.libraryFiles << " library files, " << t.mails << " mails, settings "
            << t.settings;
}

// Counts regular files at any depth and leaves folders out. A folder that does not exist yet
// counts as 0, as an outbox may before the first mail is sent.
long filesIn(const std::string& folder) {
  long n = 0;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) ++n;
  return n;
}

// One launch of the app serves all rows of a test. Each row therefore has to start from and return
// to the same bare home screen, while the photos and files it stores stay for the rows after it.
class ScreenChanges : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    useRealScreens();
    // The settings are made before launch(), so the app starts with them already in place. The
    // photos are stored after it, because they go through the running app's album.
    SettingsModel& model = SettingsModel::getInstance();
    model.setFirstUseString("nofirst");  // no guide
    model.setProcessImageQuality(2);     // quick renders in the checked build
    model.setBNormalSave(true);
    model.setBSaveToSystemAlbum(false);
    launch();
    storePhotos(3);
    // Taken once the notices of the saves have gone. goHome() compares against this text exactly,
    // so anything passing that was still on the screen here would make home unreachable for every
    // row.
    bare_ = shown();
  }
  void TearDown() override {
    HomeFixture::TearDown();
    // SettingsModel is one object for the whole program and outlives the fixture, so the 2 set in
    // SetUp() would otherwise carry over into the tests that run next.
    SettingsModel::getInstance().setProcessImageQuality(1);
  }

  // ---- what is seen and kept ------------------------------------------------------------------

  std::string shown() {
    std::string out;
    describe(*app->window(), true, out);
    return out;
  }
  Traces traces() {
    Traces t;
    t.photos = static_cast<long>(storedPhotos().size());
    t.libraryFiles = filesIn(library);
    t.mails = filesIn(libraryDirectory() + "/Outbox");
    SettingsModel& s = SettingsModel::getInstance();
    // One number per setting, always in this order. With the values from SetUp() the text begins
    // with "10" (normal save on, system album off), and the fifth number is the processing
    // quality, 2.
    t.settings = std::to_string(s.bNormalSave()) + std::to_string(s.bSaveToSystemAlbum()) +
                 std::to_string(s.bCameraSetup()) + std::to_string(s.shareImageQuality()) +
                 std::to_string(s.processImageQuality()) + std::to_string(s.bMusic());
    return t;
  }
  // Totals cannot be compared between runs, because earlier rows leave photos and files behind.
  // Differences can: 3 records before and 4 after give 1, just as 5 and 6 do, and a delete gives
  // -1. Settings have no difference, so unchanged ones become "kept" and changed ones stay as the
  // new text.
  static Traces minus(Traces after, const Traces& before) {
    after.photos -= before.photos;
    after.libraryFiles -= before.libraryFiles;
    after.mails -= before.mails;
    if (after.settings == before.settings) after.settings = "kept";
    return after;
  }

  // ---- fingers and time -------------------------------------------------------------------------

  // A finger down and up at once on `p`.
  void press(CGPoint p) {
    // Each touch gets a number of its own (9000, 9001, ...), so the second tap is a new finger to
    // the host and not the first one coming back.
    const int id = 9000 + finger_++;
    hostUI->touchDown(id, p);
    hostUI->touchUp(id, p);
  }
  // A null view is simply not pressed. In goHome() that costs one step of its limit instead of a
  // crash.
  void press(const std::shared_ptr<UIView>& v) {
    if (v) press(centre(*v));
  }
  // A tap on `v`, and the time for what it starts to end (set-up).
  void tapAndSettle(const std::shared_ptr<UIView>& v) {
    // ASSERT_TRUE leaves only this function, so the opener that called it carries on. play() asks
    // HasFatalFailure() after the opener for that reason.
    ASSERT_TRUE(v && v->window() && !v->isHidden());
    press(centre(*v));
    ASSERT_TRUE(atRest());
  }
  // Nothing under way: no change holding the touches, no waiting overlay or spinner up, no work
  // queued on other threads (renders, saves), and 0.7 s more with nothing starting (no change here
  // lasts longer than that).
  bool atRest() {
    // The camera counts as busy from the moment it is on the window until cameraReady() holds.
    // Without that part the app would seem at rest while the preview is still starting.
    const auto still = [&] {
      return app->window()->takesTouches() && !UIApplication::sharedApplication().isIgnoringInteractionEvents() &&
             !waitingShown(*app->window()) && (!cameraShown() || cameraReady());
    };
    // Each round first lets the queued work end and then gives the app 0.1 s to act on it, since a
    // finished render or save can itself start a change. After 300 rounds, at least 30 s of
    // waiting, the app counts as stuck.
    for (int i = 0; i < 300; ++i) {
      settleWork();
      wait(0.1);
      if (!still()) continue;
      wait(0.7);
      settleWork();
      // The second look catches what began during the 0.7 s. If something did, the loop goes on
      // instead of giving up.
      if (still()) return true;
    }
    return false;
  }
  // The work of other threads ends. A picker waiting for a choice keeps a thread of the global
  // queues waiting with it: then only the album's saves are waited for.
  void settleWork() {
    // With the selector up, waiting for all the queues would mean waiting for a choice nobody is
    // going to make.
    if (!selectorShown()) {
      settleSaves();
      return;
    }
    // The flag is shared with the queued block and not a local, because the block may still run
    // after waitFor() has given up at 60 s and this function has returned.
    auto drained = std::make_shared<std::atomic<bool>>(false);
    // A marker placed behind the saves already queued; its turn coming is taken as the sign that
    // they are done.
    dispatch_async(album()->saveOperationQueue(), [drained] { *drained = true; });
    waitFor([&] { return drained->load(); }, 60);
  }
  // The two kinds of overlay have separate types and separate flags, so both are asked for at
  // every level of the view tree.
  static bool waitingShown(const UIView& v) {
    if (auto* hud = dynamic_cast<const ProgressHUD*>(&v); hud && hud->isShowing()) return true;
    if (auto* overlay = dynamic_cast<const QXProgressHUD*>(&v); overlay && overlay->isVisible()) return true;
    for (const auto& s : v.subviews())
      if (waitingShown(*s)) return true;
    return false;
  }

  // ---- the screens ------------------------------------------------------------------------------

  std::shared_ptr<SettingsViewController> settings() {
    return std::dynamic_pointer_cast<SettingsViewController>(home()->settingsViewController());
  }
  std::shared_ptr<ImageSelectorViewController> selectorScreen() {
    if (!home()->hasImageSelectorController()) return nullptr;
    // Home holds the selector through an adapter. The cast gives null for any other kind of
    // selector, and selectorShown() is then false.
    auto adapter = std::dynamic_pointer_cast<AlbumImageSelector>(home()->imageSelectorController());
    return adapter ? adapter->screen() : nullptr;
  }
  static bool onWindow(const std::shared_ptr<UIViewController>& c) {
    // isViewLoaded() is asked first because, as in UIKit, asking a controller for its view loads
    // it. Without it this question alone could build a screen nobody has opened.
    return c && c->isViewLoaded() && c->view()->window();
  }
  bool selectorShown() { return onWindow(selectorScreen()); }
  std::shared_ptr<ShareViewController> shareScreen() {
    return home()->hasShareViewController() ? home()->shareViewController() : nullptr;
  }
  bool shareShown() { return onWindow(shareScreen()); }
  std::shared_ptr<AlbumPreViewViewController> viewer() { return album()->albumPreViewController(); }
  // Both have to be in the window: the viewer is reached through the album, and its controls are
  // of use only while the album is up too.
  bool viewerShown() { return onWindow(album()) && onWindow(viewer()); }
  std::shared_ptr<ImageEditViewController> editor() { return home()->hasImageEditVC() ? home()->imageEditVC() : nullptr; }
  std::shared_ptr<CollageViewController> collage() {
    return home()->hasCollageController() ? home()->collageController() : nullptr;
  }
  std::shared_ptr<CameraViewController> camera() { return home()->hasCameraController() ? home()->cameraController() : nullptr; }
  bool cameraShown() { return onWindow(camera()); }
  // The camera runs: its preview is up and its bars take taps.
  bool cameraReady() {
    auto c = camera();
    return c && !c->initView->superview() && c->footerController()->bottomHomeBtn->isEnabled();
  }

  // The thumbnail of `index` (newest first) in a grid of album rows.
  static std::shared_ptr<UIView> thumbnail(UITableView* table, int index) {
    if (!table) return nullptr;
    // Brings the rows up to date first; visibleCells() could otherwise still give the rows from
    // before the last change of the photos.
    table->layoutIfNeeded();
    // Four thumbnails to a row, tagged from 1: index 2 is row 0, tag 3, and index 5 would be row
    // 1, tag 2. Only rows now visible are searched, so a photo scrolled out of sight gives null
    // and an aim at it gives nowhere.
    for (const auto& cell : table->visibleCells())
      if (auto ip = table->indexPathForCell(cell.get()); ip && ip->section == 0 && ip->row == index / 4)
        if (auto row = std::dynamic_pointer_cast<AlbumViewCell>(cell))
          return row->cellViewController()->view()->viewWithTag(1 + index % 4);
    return nullptr;
  }
  std::shared_ptr<UIView> albumThumbnail(int index) { return thumbnail(album()->photoTableView.get(), index); }
  std::shared_ptr<UIView> pickerThumbnail(int index) {
    auto s = selectorScreen();
    return s ? thumbnail(s->photoTableView.get(), index) : nullptr;
  }
  std::shared_ptr<UIView> pickerCancel() {
    auto s = selectorScreen();
    return s ? s->buttonCancel : nullptr;
  }
  // The buttons of the sheets and questions are found by tag. The same tag differs in meaning
  // between them: 102 is Save in the editor's and the collage's question, but goHome() uses it to
  // close the album's delete sheet.
  static std::shared_ptr<UIView> tagged(const std::shared_ptr<UIView>& in, int tag) {
    return in ? in->viewWithTag(tag) : nullptr;
  }
  // The middle of a navigation bar's right button (the import picker's Cancel).
  static std::optional<CGPoint> rightBarButton(UINavigationBar* bar) {
    // The button is had here as a rectangle in the bar's own coordinates and not as a view, so
    // at() cannot serve. A bar outside the window gives nowhere, like a control that is not shown.
    if (!bar || !bar->window()) return std::nullopt;
    const CGRect r = bar->rightButtonRect();
    return bar->convertPoint(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), static_cast<const UIView*>(nullptr));
  }

  // ---- getting somewhere (set-up) ---------------------------------------------------------------

  void storePhotos(int n) {
    storePhotosThroughAlbum(n);
    wait(4);  // the saves' notices time out
  }
  void openSettings() { tapAndSettle(home()->settingsButton); }
  void openSubScreen(std::shared_ptr<UIButton> (SettingsViewController::*button)() const) {
    openSettings();
    // settings() is asked only after the screen has opened; it is dereferenced here without a
    // check.
    tapAndSettle(((*settings()).*button)());
  }
  // Tops the album up to three: with 2 left after a delete, one is stored. More than three are
  // left as they are, so the number can grow over a test, which is why results are compared as
  // differences.
  void openAlbum() {
    // A delete before took photos away: the album holds three again.
    if (const auto n = storedPhotos().size(); n < 3) storePhotos(static_cast<int>(3 - n));
    tapAndSettle(home()->favariteButton);
  }
  void openManageModeWithOnePhoto() {
    openAlbum();
    tapAndSettle(album()->btnMangage);
    // The tap that opens the viewer in openViewer() chooses the photo here, because manage mode is
    // on by now. Share, Export and Delete then have one photo to work on.
    tapAndSettle(albumThumbnail(0));
  }
  void openViewer() {
    openAlbum();
    tapAndSettle(albumThumbnail(0));
  }
  // The viewer on a photo whose exported copy stands in the photo library.
  void openViewerOnExportedPhoto() {
    // A row with two second targets runs this seven times on the newest photo, so it may have been
    // exported by an earlier run. The app then asks first, and Cancel is the answer: the copy
    // already stands, and another would only add a file.
    openViewer();
    tapAndSettle(viewer()->exportButton);
    if (auto question = viewer()->exportAgainQuestion())
      tapAndSettle(std::static_pointer_cast<UIView>(question->buttonAtIndex(question->cancelButtonIndex())->sharedFromThis()));
    wait(3);  // the export's notice goes
    ASSERT_TRUE(atRest());
  }
  void openPicker(const std::shared_ptr<UIButton>& from) {
    tapAndSettle(from);
    // The second thumbnail is waited for too, since rows go on to tap it. The selector being in
    // the window does not yet mean that its photos are laid out.
    ASSERT_TRUE(waitFor([&] { return selectorShown() && pickerThumbnail(1) && atRest(); }, 60));
  }
  void openCollagePickerWithTwoPhotos() {
    openPicker(home()->collageButton);
    tapAndSettle(pickerThumbnail(0));
    tapAndSettle(pickerThumbnail(1));
  }
  // A single pick is enough for the editor, while the collage's picker stays up until Done.
  // `changed` decides what Return does later: with false the editor fades out at once, with true
  // it asks whether to save.
  void openEditor(bool changed) {
    openPicker(home()->imageEditButton);
    tapAndSettle(pickerThumbnail(0));
    ASSERT_TRUE(waitFor([&] { return onWindow(editor()) && editor()->processingFullImage() && atRest(); }, 120));
    // Set-up: edits not saved yet.
    editor()->setNeedSave(changed);
  }
  void openCollage(bool changed) {
    openCollagePickerWithTwoPhotos();
    tapAndSettle(selectorScreen()->multiImageSelectedController()->buttonDone);
    // The collage alone being in the window is not enough, as the picker can still be over it
    // while it fades. The flag below is set only once all that is over.
    ASSERT_TRUE(waitFor([&] { return onWindow(collage()) && !selectorShown() && atRest(); }, 120));
    // Set-up: a collage just made is unsaved; one shared or saved since is not.
    if (!changed) collage()->setModifyImage(false);
  }
  // The Share button is passed as a function because it belongs to a screen that exists only after
  // `screen` has run.
  void openShareOver(const std::function<void()>& screen, const std::function<std::shared_ptr<UIView>()>& share) {
    screen();
    tapAndSettle(share());
    ASSERT_TRUE(waitFor([&] { return shareShown() && atRest(); }, 120));
  }

  // Back to the bare home screen from wherever the app is, closing what is in front first: with a
  // tap where one tap does it, with the screens' own calls where a question would follow.
  bool goHome() {
    // Each step closes one thing, then lets the app come to rest and looks again. Twenty steps are
    // far more than any stack of screens here needs; the limit ends the loop when a tap has no
    // effect.
    for (int step = 0; step < 20; ++step) {
      if (!atRest()) return false;
      if (shown() == bare_) return true;
      auto a = album();
      auto s = settings();
      auto e = editor();
      auto c = collage();
      // The order of these cases is front to back. Screens beneath stay in the window, so asking
      // for the album, editor or collage before the alerts, the share screen and the picker would
      // press a covered button and get nowhere.
      if (s && s->presentedViewController()) {
        s->dismissViewControllerAnimated(true, nullptr);
      } else if (auto alert = shownAlert()) {
        // An alert without a cancel button gives a negative index, as in UIKit; its first button
        // is pressed then.
        press(std::static_pointer_cast<UIView>(alert->buttonAtIndex(std::max(0, alert->cancelButtonIndex()))->sharedFromThis()));
      } else if (a->deleteAlertView && a->deleteAlertView->window()) {
        press(tagged(a->deleteAlertView, 102));
      } else if (e && e->saveAlertShown()) {
        // 102 must not be used here: in this question it is Save, which would store another
        // record.
        press(tagged(e->saveAlertView(), 104));
      } else if (c && c->outlets().alertBackgroundView && c->outlets().alertBackgroundView->window()) {
        press(tagged(c->outlets().saveAlertView, 104));
      } else if (a->mpkImagePickerController()) {
        // Called straight on the album as the picker's delegate, so this way home does not depend
        // on where the picker's bar stands.
        a->mpkImagePickerControllerDidCancel(a->mpkImagePickerController().get());
      } else if (cameraShown()) {
        press(camera()->footerController()->bottomHomeBtn);
      } else if (shareShown()) {
        press(shareScreen()->returnButton());
      } else if (selectorShown()) {
        press(pickerCancel());
      } else if (viewerShown()) {
        press(viewer()->returnButton);
      } else if (onWindow(a) && a->bManageSelected()) {
        // In manage mode this button is Done. It only ends the mode; the next step then leaves the
        // album with Home.
        press(a->btnMangage);
      } else if (onWindow(a)) {
        press(a->btnHome);
      } else if (onWindow(e)) {
        // With nothing marked as unsaved, Return leaves at once. Otherwise it would bring up the
        // save question and cost further steps.
        e->setNeedSave(false);
        press(e->returnButton());
      } else if (onWindow(c)) {
        c->setModifyImage(false);
        press(c->outlets().homeButton);
      } else if (onWindow(s)) {
        press(s->returnButton());
      } else {
        // None of the known screens is in front, so there is nothing to press. play() reports it
        // and starts the app afresh.
        return false;
      }
    }
    return false;
  }
  // An alert on the window waiting for an answer.
  std::shared_ptr<UIAlertView> shownAlert() {
    std::shared_ptr<UIAlertView> found;
    // The walk calls itself through the captured reference, which holds because it is used only
    // while this function runs.
    const std::function<void(const UIView&)> walk = [&](const UIView& v) {
      for (const auto& sub : v.subviews()) {
        // Alerts without buttons, or with the first one hidden, are notices that go by themselves
        // and are passed over. Later finds replace earlier ones, so of several alerts the topmost
        // is answered.
        if (auto alert = std::dynamic_pointer_cast<UIAlertView>(sub);
            alert && alert->isVisible() && alert->numberOfButtons() > 0 && !alert->buttonAtIndex(0)->isHidden())
          found = alert;
        walk(*sub);
      }
    };
    walk(*app->window());
    return found;
  }

  // ---- the table ----------------------------------------------------------------------------------

  struct Outcome {
    // Both parts are read at rest and before going home, since the taps of goHome() change the
    // screens.
    std::string shown;
    Traces traces;
  };
  // Opens the change's screen and taps; with `second`, taps there `after` seconds later. Then lets
  // everything end, reads what it left, and goes home.
  std::optional<Outcome> play(const Change& change, const Target* second, double after) {
    if (change.open) change.open();
    // Failures are reported with ADD_FAILURE, which does not end the test, and the empty result
    // makes playTable() skip the comparison.
    if (::testing::Test::HasFatalFailure() || !atRest()) {
      ADD_FAILURE() << "could not open the screen the change starts from";
      return std::nullopt;
    }
    // Read after the opener, so photos saved or exported to set the row up are not counted as the
    // change's doing.
    const Traces before = traces();
    const auto first = change.tap.where();
    if (!first) {
      ADD_FAILURE() << change.tap.name << " is not on the screen";
      return std::nullopt;
    }
    // A control on the screen now is aimed at where it stands; one of a screen still to come, at
    // where it will stand.
    std::optional<CGPoint> aim = second ? second->where() : std::nullopt;
    // Both aims that can be known are taken before this tap, as the screen may already have begun
    // to move or close once it is made.
    press(*first);
    if (second) {
      // With `after` at 0 no time passes between the two taps, so the second meets the change in
      // the same instant it begins.
      if (after > 0) wait(after);
      // Reached for a control of the arriving screen. That screen has to be in the window by the
      // moment of the tap, which at moment 0 is directly after the first one; otherwise the row
      // fails as aimed at nowhere.
      if (!aim) aim = second->where();
      if (aim) press(*aim);
      else ADD_FAILURE() << second->name << " is nowhere";
    }
    if (!atRest()) {
      ADD_FAILURE() << "the app did not come to rest";
      return std::nullopt;
    }
    Outcome outcome{shown(), minus(traces(), before)};
    if (!goHome()) {
      ADD_FAILURE() << "could not go back home from:" << shown() << "\n(the window takes touches: "
                    << app->window()->takesTouches() << ", paused: "
                    << UIApplication::sharedApplication().isIgnoringInteractionEvents()
                    << ", waiting shown: " << waitingShown(*app->window()) << ") to:" << bare_;
      // A new launch keeps one stuck row from failing all those after it. The home text is read
      // again, as the following rows are measured against this launch. The outcome was read before
      // and is still returned.
      quit();
      launch();
      bare_ = shown();
    }
    return outcome;
  }
  void playTable(const std::vector<Change>& changes) {
    for (const Change& change : changes) {
      SCOPED_TRACE(change.name);
      // The run with one tap is the measure for all the others; without it there is nothing to
      // compare and the row is left.
      const auto once = play(change, nullptr, 0);
      if (!once) continue;
      // A row with two second targets is played 1 + 2 x 3 = 7 times. For a change of 0.6 s the
      // second taps fall at 0, 0.3 and 0.57 s; for one of 0.3 s at 0, 0.15 and 0.285 s.
      for (const Target& target : change.second)
        for (const double moment : {0.0, 0.5, 0.95}) {
          SCOPED_TRACE(std::string("a second tap on ") + target.name + " at " + std::to_string(moment) +
                       " of the change");
          const auto twice = play(change, &target, moment * change.seconds);
          if (!twice) continue;
          EXPECT_EQ(twice->shown, once->shown);
          EXPECT_EQ(twice->traces, once->traces);
        }
    }
  }

  std::string bare_;
  int finger_ = 0;
};

// ------------------------------------------------------------------------------------------------

TEST_F(ScreenChanges, HomeAndTheScreensItOpens) {
  const Target homeCollage{"home's Collage", at([this] { return home()->collageButton; })};
  const Target homeEdit{"home's Edit", at([this] { return home()->imageEditButton; })};
  const Target homeAlbum{"home's Album", at([this] { return home()->favariteButton; })};
  // The return type is written out because the two results, a button and nullptr, have to become
  // the same pointer type.
  const Target settingsBack{"the settings' Back", at([this]() -> std::shared_ptr<UIView> {
                              auto s = settings();
                              return s ? s->returnButton() : nullptr;
                            })};
  const Target albumHome{"the album's Home", at([this] { return album()->btnHome; })};
  const Target pickerCancelled{"the picker's Cancel", at([this] { return pickerCancel(); })};
  // Rows with a null opener start from home as it is. The row with a third photo in the picker
  // depends on the three photos stored by SetUp(), and nothing in this test deletes one.
  playTable({
      {"settings zoom in", nullptr, {"home's Settings", at([this] { return home()->settingsButton; })}, 0.3,
       {homeCollage, settingsBack}},
      {"settings zoom out", [this] { openSettings(); }, settingsBack, 0.3, {settingsBack, homeCollage}},
      {"the album fades in", nullptr, homeAlbum, 0.6, {homeEdit, albumHome}},
      {"the album fades out", [this] { openAlbum(); }, albumHome, 0.6,
       {{"the album's Manage", at([this] { return album()->btnMangage; })}, homeCollage}},
      {"the collage's picker fades in", nullptr, homeCollage, 0.6, {homeAlbum, pickerCancelled}},
      {"the picker's Cancel fades it out", [this] { openPicker(home()->collageButton); }, pickerCancelled, 0.6,
       {pickerCancelled, homeEdit}},
      {"a photo picked opens the editor", [this] { openPicker(home()->imageEditButton); },
       {"a photo in the picker", at([this] { return pickerThumbnail(0); })}, 0.6,
       {{"another photo in the picker", at([this] { return pickerThumbnail(1); })}, homeAlbum}},
      {"two photos picked open the collage", [this] { openCollagePickerWithTwoPhotos(); },
       {"the picker's Done", at([this] { return selectorScreen()->multiImageSelectedController()->buttonDone; })}, 0.6,
       {{"a third photo in the picker", at([this] { return pickerThumbnail(2); })}, homeEdit}},
  });
}

TEST_F(ScreenChanges, Settings) {
  using Button = std::shared_ptr<UIButton> (SettingsViewController::*)() const;
  // The getter is named by a member pointer and called when the finger comes. settings() is not
  // checked there, so these aims may be used only after an opener has brought the settings up.
  const auto button = [this](Button b) { return at([this, b] { return ((*settings()).*b)(); }); };
  // The same button leaves a sub-page and the settings themselves. A second tap that got through
  // while a page slides out would therefore close the settings too, and the screens shown would
  // differ.
  const Target back{"Back", button(&SettingsViewController::returnButton)};
  const Target processing{"the main page's processing quality",
                          button(&SettingsViewController::processImageQualityButton)};
  const Target cover{"the save options' Cover", at([this] { return settings()->saveSettingViewController()->coverSaveButton(); })};
  std::vector<Change> changes = {
      {"save options slide in", [this] { openSettings(); }, {"Save options", button(&SettingsViewController::saveSettingButton)},
       0.3, {processing, back}},
      {"save options slide out", [this] { openSubScreen(&SettingsViewController::saveSettingButton); }, back, 0.3,
       {back, cover, processing}},
  };
  // These pages get Back as their only second target, so each of them costs four runs instead of
  // seven.
  const std::pair<const char*, Button> others[] = {
      {"share quality slides out", &SettingsViewController::shareImageSizeButton},
      {"processing quality slides out", &SettingsViewController::processImageQualityButton},
      {"start screen slides out", &SettingsViewController::setupSettingButton},
      {"accounts slide out", &SettingsViewController::shareSettingButton},
      {"help slides out", &SettingsViewController::helpButton},
      {"version slides out", &SettingsViewController::infoButton},
  };
  // The opener is captured by value, because the rows are played only after this loop has ended.
  for (const auto& [name, opener] : others)
    changes.push_back({name, [this, opener] { openSubScreen(opener); }, back, 0.3, {back}});
  const Target feedback{"Feedback", button(&SettingsViewController::feedbackButton)};
  // Null while nothing is presented, or when what is presented is not the mail composer; `send`
  // then aims nowhere.
  const auto composer = [this] { return std::dynamic_pointer_cast<MFMailComposeViewController>(settings()->presentedViewController()); };
  const Target send{"the composer's Send", at([composer]() -> std::shared_ptr<UIView> {
                      auto c = composer();
                      return c ? c->sendButton() : nullptr;
                    })};
  changes.push_back({"the support mail's composer slides up", [this] { openSettings(); }, feedback, 0.3, {back, send}});
  // The opener ends with the composer up and at rest, so that Send is the tap being timed. A mail
  // sent twice would show in the count of files in the outbox.
  changes.push_back({"Send slides the composer down", [this, feedback] {
                       openSettings();
                       press(*feedback.where());
                       ASSERT_TRUE(atRest());
                     },
                     send, 0.3, {send, back}});
  playTable(changes);
}

TEST_F(ScreenChanges, TheAlbumAndItsViewer) {
  // The album's buttons are public fields, so they are named by pointers to data members, where
  // the settings and the editor use getters.
  const auto albumButton = [this](std::shared_ptr<UIButton> AlbumViewController::*b) {
    return at([this, b] { return (*album()).*b; });
  };
  const Target albumHome{"Home", albumButton(&AlbumViewController::btnHome)};
  const Target manage{"Manage (Done in manage mode)", albumButton(&AlbumViewController::btnMangage)};
  const Target share{"Share", albumButton(&AlbumViewController::btnShare)};
  const Target exportButton{"Export", albumButton(&AlbumViewController::btnExport)};
  const Target deleteButton{"Delete", albumButton(&AlbumViewController::btnDelete)};
  const Target import{"Import", albumButton(&AlbumViewController::btnImport)};
  const Target confirm{"the sheet's Delete", at([this] { return tagged(album()->deleteAlertView, 101); })};
  // shareScreen() is not checked, so this aim needs the share screen to have been made; its row
  // opens that screen first with openShareOver().
  const Target shareBack{"the share screen's Back", at([this] { return shareScreen()->returnButton(); })};
  const auto viewerButton = [this](std::shared_ptr<UIButton> AlbumPreViewViewController::*b) {
    return at([this, b] { return (*viewer()).*b; });
  };
  const Target viewerReturn{"the viewer's return", viewerButton(&AlbumPreViewViewController::returnButton)};
  const Target viewerDelete{"the viewer's Delete", viewerButton(&AlbumPreViewViewController::deleteButton)};
  const Target viewerExport{"the viewer's Export", viewerButton(&AlbumPreViewViewController::exportButton)};
  const Target viewerCollage{"the viewer's Collage", viewerButton(&AlbumPreViewViewController::collageButton)};
  const Target viewerEdit{"the viewer's Edit", viewerButton(&AlbumPreViewViewController::editButton)};
  const Target viewerShare{"the viewer's Share", viewerButton(&AlbumPreViewViewController::shareButton)};
  const Target pickerCancelled{"the import picker's Cancel", [this] {
                                 auto picker = album()->mpkImagePickerController();
                                 return picker ? rightBarButton(picker->navigationBar()) : std::nullopt;
                               }};
  // The row that deletes takes one photo away per run, and openAlbum() puts one back before the
  // next, so every run starts with at least three and its difference can be compared.
  playTable({
      {"a thumbnail slides the viewer in", [this] { openAlbum(); },
       {"a thumbnail", at([this] { return albumThumbnail(0); })}, 0.35, {manage, viewerReturn}},
      {"the viewer slides out", [this] { openViewer(); }, viewerReturn, 0.35, {viewerDelete, albumHome}},
      {"manage mode's Share slides the share screen in", [this] { openManageModeWithOnePhoto(); }, share, 0.3,
       {albumHome, manage, deleteButton, exportButton}},
      {"the share screen slides out over the album",
       [this, share] { openShareOver([this] { openManageModeWithOnePhoto(); }, [this] { return album()->btnShare; }); },
       shareBack, 0.3, {shareBack, deleteButton}},
      {"Delete slides its sheet up", [this] { openManageModeWithOnePhoto(); }, deleteButton, 0.3, {exportButton, share}},
      {"the sheet's Delete slides it down and deletes",
       [this, deleteButton] {
         // The sheet is brought up as part of the set-up and left to come to rest. The row then
         // times the sheet's own Delete, and a photo deleted beyond the first would show in the
         // record count.
         openManageModeWithOnePhoto();
         press(*deleteButton.where());
         ASSERT_TRUE(atRest());
       },
       confirm, 0.3, {confirm, share}},
      {"Import slides the picker up", [this] { openAlbum(); }, import, 0.3, {albumHome, import}},
      {"the picker's Cancel slides it down",
       [this, import] {
         // Import is pressed here and not timed; the change under test begins with the picker's
         // Cancel.
         openAlbum();
         press(*import.where());
         ASSERT_TRUE(atRest());
       },
       pickerCancelled, 0.3, {pickerCancelled, albumHome}},
      {"Export of an exported photo asks first", [this] { openViewerOnExportedPhoto(); }, viewerExport, 0.2,
       {viewerCollage, viewerExport}},
      {"the viewer's Collage opens the picker", [this] { openViewer(); }, viewerCollage, 0.7, {viewerReturn, viewerShare}},
      {"the viewer's Edit opens the editor", [this] { openViewer(); }, viewerEdit, 0.7, {viewerShare, viewerReturn}},
      {"the viewer's Share slides the share screen in", [this] { openViewer(); }, viewerShare, 0.4,
       {viewerDelete, viewerReturn}},
  });
}

TEST_F(ScreenChanges, TheEditor) {
  // The editor's getters return references to the pointers, so the member pointer type differs
  // from the settings' and needs a helper of its own.
  const auto editorButton = [this](const std::shared_ptr<UIButton>& (ImageEditViewController::*b)() const) {
    return at([this, b] { return ((*editor()).*b)(); });
  };
  const Target share{"Share", editorButton(&ImageEditViewController::shareAndSaveButton)};
  const Target back{"Return", editorButton(&ImageEditViewController::returnButton)};
  const Target open{"Open", editorButton(&ImageEditViewController::openButton)};
  const Target shareBack{"the share screen's Back", at([this] { return shareScreen()->returnButton(); })};
  const Target save{"the question's Save", at([this] { return tagged(editor()->saveAlertView(), 102); })};
  const Target homeCollage{"home's Collage", at([this] { return home()->collageButton; })};
  const Target homeAlbum{"home's Album", at([this] { return home()->favariteButton; })};
  // Share and Return each appear with and without unsaved edits, because the flag changes what the
  // same button starts: Return fades out over 0.6 s when nothing is unsaved, and slides up a
  // question in 0.3 s when something is.
  playTable({
      {"Share slides the share screen in", [this] { openEditor(false); }, share, 0.3, {back, open}},
      {"Share saves the edit and slides the share screen in", [this] { openEditor(true); }, share, 0.3, {back, share}},
      {"the share screen slides out over the editor",
       [this] { openShareOver([this] { openEditor(false); }, [this] { return editor()->shareAndSaveButton(); }); },
       shareBack, 0.3, {shareBack, back}},
      {"Return fades the editor out", [this] { openEditor(false); }, back, 0.6, {open, homeCollage}},
      {"Return slides the save question up", [this] { openEditor(true); }, back, 0.3, {open, share}},
      {"Save stores the edit and fades the editor out",
       [this, back] {
         // Return is pressed with unsaved edits, so the question is up when the row begins. A
         // second tap on Save that stored the edit again would show as one more record than the
         // single tap left.
         openEditor(true);
         press(*back.where());
         ASSERT_TRUE(atRest());
       },
       save, 0.6, {save, homeAlbum}},
      {"Open fades the picker in over the editor", [this] { openEditor(false); }, open, 0.6, {back, share}},
  });
}

TEST_F(ScreenChanges, TheCollage) {
  // The outlets are asked for anew at each use, so the aim follows the collage screen that exists
  // then. There must be one, as collage() is not checked.
  const auto collageButton = [this](std::shared_ptr<UIButton> CollageViewController::Outlets::*b) {
    return at([this, b] { return collage()->outlets().*b; });
  };
  const Target share{"Share", collageButton(&CollageViewController::Outlets::exportButton)};
  const Target homeButton{"Home", collageButton(&CollageViewController::Outlets::homeButton)};
  const Target photos{"Photos", collageButton(&CollageViewController::Outlets::addButton)};
  const Target shareBack{"the share screen's Back", at([this] { return shareScreen()->returnButton(); })};
  const Target save{"the question's Save", at([this] { return tagged(collage()->outlets().saveAlertView, 102); })};
  const Target homeEdit{"home's Edit", at([this] { return home()->imageEditButton; })};
  const Target homeAlbum{"home's Album", at([this] { return home()->favariteButton; })};
  // As with the editor, the unsaved flag splits Share and Home into two changes each. The other
  // second targets are controls of home, which lies beneath the collage as it fades.
  playTable({
      {"Share slides the share screen in", [this] { openCollage(false); }, share, 0.3, {photos, homeButton}},
      {"Share saves the collage and slides the share screen in", [this] { openCollage(true); }, share, 0.3,
       {homeButton, share}},
      {"the share screen slides out over the collage",
       [this] { openShareOver([this] { openCollage(false); }, [this] { return collage()->outlets().exportButton; }); },
       shareBack, 0.3, {shareBack, homeButton}},
      {"Home fades the collage out", [this] { openCollage(false); }, homeButton, 0.6, {photos, homeEdit}},
      {"Home slides the save question up", [this] { openCollage(true); }, homeButton, 0.3, {share, photos}},
      {"Save stores the collage and fades it out",
       [this, homeButton] {
         // Only an unsaved collage brings up the question whose Save is the tap of this row.
         openCollage(true);
         press(*homeButton.where());
         ASSERT_TRUE(atRest());
       },
       save, 0.6, {save, homeAlbum}},
      {"Photos fades the picker in over the collage", [this] { openCollage(false); }, photos, 0.6, {homeButton, share}},
  });
}

// The camera renders its preview on the screen's clock, which makes each of its rows cost seconds
// in the checked build: its entry stands for its changes (its exits close the same shutter, which
// holds the touches by itself).
TEST_F(ScreenChanges, TheCamera) {
  // At 0.6 s in all, the second taps come at 0, 0.3 and 0.57 s: as the shutter starts to close, as
  // it turns to open, and just before it is fully open. With one second target that makes four
  // runs.
  const Target homeCamera{"home's Camera", at([this] { return home()->cameraButton; })};
  const Target homeAlbum{"home's Album", at([this] { return home()->favariteButton; })};
  // The shutter closes (0.3 s) and opens again (0.3 s).
  playTable({{"the shutter opens on the camera", nullptr, homeCamera, 0.6, {homeAlbum}}});
}

}  // namespace screenchanges
