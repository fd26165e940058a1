// Every screen of the app, opened the way a person reaches it from the home screen, in both screen
// classes: at each stop every visible button of every screen on the window must show a picture or
// a caption, and every interface file of the screen class must have been on the window at some
// stop. Each stop is also kept as a screenshot; the stops of one screen class end up side by side
// on one labelled contact sheet in build/screenshots/tour/ (for eyes; the assertions are above).
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/album/AlbumImageInfoViewController.h"
#include "app/album/AlbumPreViewViewController.h"
#include "app/album/AlbumViewCell.h"
#include "app/album/ImageSelectorViewController.h"
#include "app/album/MPKImagePickerController.h"
#include "app/album/MultipleImageSelectedViewController.h"
#include "app/album/PhotoPreViewController.h"
#include "app/camera/CameraFooterViewController.h"
#include "app/editor/ImageEdit/AdjustViewController.h"
#include "app/editor/ImageEdit/BorderViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/hdr/HDRMerginViewController.h"
#include "app/home/AlbumImageSelector.h"
#include "app/home/Settings/SettingsViewController.h"
#include "home_test_support.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIImage.h"
#include "platform/system/Device.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"

using namespace platform;
using namespace htest;

namespace {

// ---- what a person sees of a button -----------------------------------------------------------

bool hasPicture(const UIImagePtr& p) { return p && p->size().width > 0 && p->size().height > 0; }

bool blank(const std::string& s) { return s.find_first_not_of(" \t\n") == std::string::npos; }

// Drawn on screen: neither it nor an ancestor hidden or transparent, and some of it inside the
// window and inside every ancestor that clips.
bool onScreen(const UIView& v) {
  if (!v.window()) return false;
  CGRect r = v.bounds();  // in v's own space
  for (const UIView* a = &v; a; a = a->superview()) {
    if (a->isHidden() || a->alpha() < 0.02) return false;
    if (a->clipsToBounds() && a != &v) {
      r = CGRectIntersection(r, a->convertRect(a->bounds(), &v));
      if (CGRectIsEmpty(r)) return false;
    }
  }
  const CGRect inWindow = v.convertRect(r, static_cast<const UIView*>(nullptr));
  return !CGRectIsEmpty(CGRectIntersection(inWindow, v.window()->bounds()));
}

// A picture or a caption on the button itself, or a visible picture or text laid on it.
bool showsSomething(const UIView& v, bool top);

// A transparent button laid over a picture or a text of its own screen shows that.
bool overSomething(const UIView& b) {
  const UIView* parent = b.superview();
  if (!parent) return false;
  const CGPoint c = CGPointMake(CGRectGetMidX(b.frame()), CGRectGetMidY(b.frame()));
  for (const auto& s : parent->subviews()) {
    if (s.get() == &b) break;  // only what lies beneath it
    if (CGRectContainsPoint(s->frame(), c) && !dynamic_cast<const UIButton*>(s.get()) && showsSomething(*s, false))
      return true;
  }
  return false;
}

bool showsSomething(const UIView& v, bool top) {
  if (!top && (v.isHidden() || v.alpha() < 0.02)) return false;
  if (auto* b = dynamic_cast<const UIButton*>(&v)) {
    if (hasPicture(b->currentImage()) || hasPicture(b->currentBackgroundImage()) || !blank(b->currentTitle()))
      return true;
  } else if (auto* iv = dynamic_cast<const UIImageView*>(&v)) {
    if (hasPicture(iv->image())) return true;
  } else if (auto* l = dynamic_cast<const UILabel*>(&v)) {
    if (!blank(l->text())) return true;
  }
  for (const auto& s : v.subviews())
    if (showsSomething(*s, false)) return true;
  return false;
}

// The interface file a view belongs to: the file of the nearest controller above it.
std::string fileOf(const UIView& v) {
  for (const UIView* a = &v; a; a = a->superview())
    if (auto* c = a->viewControllerForView(); c && !c->nibName().empty()) return c->nibName();
  return {};
}

// Outlet names of a file's buttons by their frame, so a report names what the file names.
class OutletNames {
 public:
  std::string nameOf(const std::string& file, const UIButton& b) {
    auto& table = files_[file];
    if (table.empty()) load(file, table);
    const CGRect f = b.frame();
    std::ostringstream key;
    key << f.origin.x << ',' << f.origin.y << ',' << f.size.width << ',' << f.size.height;
    auto it = table.find(key.str());
    std::ostringstream out;
    if (it != table.end()) out << it->second;
    else out << "button made in code";
    out << " (tag " << b.tag() << ", frame " << key.str() << ")";
    return out.str();
  }

 private:
  using Table = std::map<std::string, std::string>;
  static void walk(const nlohmann::json& node, Table& table) {
    if (!node.is_object()) return;
    if (node.value("class", "") == "UIButton" && node.contains("frame") && node["frame"].size() == 4) {
      std::ostringstream key;
      const auto& f = node["frame"];
      key << f[0].get<double>() << ',' << f[1].get<double>() << ',' << f[2].get<double>() << ','
          << f[3].get<double>();
      table[key.str()] = node.value("outlet", std::string("unnamed button"));
    }
    if (node.contains("subviews"))
      for (const auto& s : node["subviews"]) walk(s, table);
  }
  static void load(const std::string& file, Table& table) {
    std::ifstream in(UINib::pathForNib(file));
    const auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded()) return;
    walk(doc.value("root", nlohmann::json()), table);
    for (const auto& o : doc.value("objects", nlohmann::json::array())) walk(o, table);
    table.emplace("", "");  // loaded
  }
  std::map<std::string, Table> files_;
};

// The interface files of one screen class: the "-legacy" twins on the short screen, the plain
// files on the tall one, and a file without a twin on both.
std::set<std::string> interfaceFiles(bool tall) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(UINib::pathForNib("x")).parent_path()))
    if (e.path().extension() == ".json") names.insert(e.path().stem().string());
  std::set<std::string> out;
  const std::string suffix = "-legacy";
  for (const auto& n : names) {
    const bool legacy = n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (legacy) {
      if (!tall) out.insert(n);
    } else if (tall || !names.count(n + suffix)) {
      out.insert(n);
    }
  }
  return out;
}

class ScreenTour : public HomeFixture {
 protected:
  void TearDown() override {
    HomeFixture::TearDown();
    unsetenv("VORANDEL_DEVICE");
  }

  // The app as a new user starts it on a phone of the given screen class.
  void start(bool tall) {
    tall_ = tall;
    setenv("VORANDEL_DEVICE", tall ? "iPhone5,2" : "iPhone4,1", 1);
    useRealScreens();
    auto jpeg = UIImageJPEGRepresentation(ftest::gradientImage(240, 180, 90), 0.9);
    ASSERT_TRUE(jpeg && writeDataToFile(*jpeg, library + "/Camera Roll/IMG_0001.jpg", false));
    HomePageViewController::setScreenFactory("UserGuideViewController", nullptr);
    launchApp();
  }
  void launchApp() {
    AppDelegate::setHomePageFactory([](const std::string& nib) { return std::make_shared<WatchedHome>(nib); });
    hostUI = std::make_unique<HeadlessHost>(CGSizeMake(320, tall_ ? 568 : 480), 1.0, true);
    app = std::make_shared<AppDelegate>();
    UIApplication::sharedApplication().setDelegate(app);
    UIApplication::sharedApplication().finishLaunching();
    ASSERT_TRUE(waitFor([&] { return app->launchWorkDone(); }, 60));
    hostUI->attachWindow(app->window());
    wait(0.7);
  }

  bool settled() { return app->window()->takesTouches(); }
  // Waits for `pred` and a window that takes touches again, then lets animations end.
  bool reach(const std::function<bool()>& pred, double settle = 0.6) {
    if (!waitFor([&] { return pred() && settled(); }, 20)) return false;
    wait(settle);
    return true;
  }
  CGPoint centre(const std::shared_ptr<UIView>& v) {
    const CGRect b = v->bounds();
    return v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
  }
  // Drags the nearest scroll view around `v` as a finger would until `v` lies on the screen.
  void bringOnScreen(const std::shared_ptr<UIView>& v) {
    UIScrollView* sv = nullptr;
    for (UIView* a = v->superview(); a && !sv; a = a->superview()) sv = dynamic_cast<UIScrollView*>(a);
    if (!sv) return;
    const CGRect screen = app->window()->bounds();
    const CGRect box = sv->convertRect(sv->bounds(), static_cast<const UIView*>(nullptr));
    const CGRect visible = CGRectIntersection(box, screen);
    for (int attempt = 0; attempt < 12; ++attempt) {
      const CGRect r = v->convertRect(v->bounds(), static_cast<const UIView*>(nullptr));
      if (CGRectContainsRect(visible, r)) return;
      const CGPoint mid = CGPointMake(CGRectGetMidX(visible), CGRectGetMidY(visible));
      const double dx = std::clamp(mid.x - CGRectGetMidX(r), -120.0, 120.0);
      const double dy = std::clamp(mid.y - CGRectGetMidY(r), -150.0, 150.0);
      hostUI->drag(mid, CGPointMake(mid.x + dx, mid.y + dy), 0.4, 12);
      wait(1.5);
    }
  }
  void tapOn(const std::shared_ptr<UIView>& v, double settle = 0.3) {
    ASSERT_TRUE(v);
    bringOnScreen(v);
    hostUI->tap(centre(v));
    wait(settle);
  }
  // The root views on the window that come from `file`.
  std::vector<const UIView*> rootsOf(const std::string& file) {
    std::vector<const UIView*> out;
    std::function<void(const UIView&)> walk = [&](const UIView& v) {
      if (auto* c = v.viewControllerForView(); c && c->nibName() == file && onScreen(v)) out.push_back(&v);
      for (const auto& s : v.subviews()) walk(*s);
    };
    walk(*app->window());
    return out;
  }

  // A stop of the tour: the screens named are on the window; each visible button under them
  // shows something; the screen is kept for the contact sheet.
  void stop(const std::string& label, const std::vector<std::string>& screens) {
    for (const auto& base : screens) {
      const std::string file = tall_ || base.rfind("MPK", 0) == 0 || base == "CameraHeaderViewController"
                                   ? base
                                   : base + "-legacy";
      const auto roots = rootsOf(file);
      EXPECT_FALSE(roots.empty()) << label << ": " << file << " is not on the screen";
      for (const UIView* root : roots) checkButtons(*root, label);
    }
    shots_.emplace_back(label, hostUI->render().snapshot());
  }
  void checkButtons(const UIView& v, const std::string& label) {
    if (auto* b = dynamic_cast<const UIButton*>(&v); b && onScreen(v)) {
      const std::string file = fileOf(v);
      seen_.insert(file);
      if (!showsSomething(v, true) && !overSomething(v)) blankButtons_.emplace(file + ": " + outlets_.nameOf(file, *b), label);
    }
    if (auto* c = v.viewControllerForView(); c && !c->nibName().empty() && onScreen(v)) seen_.insert(c->nibName());
    for (const auto& s : v.subviews()) checkButtons(*s, label);
  }

  // Every file of the screen class was on the window, and no visible button was blank.
  void expectEveryScreenComplete() {
    for (const auto& f : interfaceFiles(tall_)) {
      if (!kBehindSignIn.count(f.substr(0, f.find("-legacy")))) {
        EXPECT_TRUE(seen_.count(f)) << f << " was never on the screen";
      }
    }
    for (const auto& [button, stop] : blankButtons_)
      ADD_FAILURE() << "a visible button with neither picture nor caption: " << button << ", first seen at '" << stop << "'";
  }

  // The stops side by side, four a row, each under its label.
  void writeContactSheet(const std::string& name) {
    fs::create_directories(kShots);
    const double cellW = 200, shotH = cellW * (tall_ ? 568 : 480) / 320, labelH = 22, gap = 8;
    const int columns = 6, rows = static_cast<int>((shots_.size() + columns - 1) / columns);
    const CGSize size = CGSizeMake(columns * (cellW + gap) + gap, rows * (shotH + labelH + gap) + gap);
    UIGraphicsBeginImageContextWithOptions(size, true, 1.0);
    auto ctx = UIGraphicsGetCurrentContext();
    CGContextSetRGBFillColor(ctx, 0.85, 0.85, 0.85, 1);
    CGContextFillRect(ctx, CGRectMake(0, 0, size.width, size.height));
    const UIFont font = UIFont::boldSystemFontOfSize(12);
    for (size_t i = 0; i < shots_.size(); ++i) {
      const double x = gap + (i % columns) * (cellW + gap), y = gap + (i / columns) * (shotH + labelH + gap);
      CGContextSetRGBFillColor(ctx, 0, 0, 0, 1);
      drawInRect(std::to_string(i + 1) + " " + shots_[i].first, CGRectMake(x, y + 3, cellW, labelH), font,
                 NSLineBreakByTruncatingTail, NSTextAlignmentLeft);
      if (shots_[i].second) shots_[i].second->drawInRect(CGRectMake(x, y + labelH, cellW, shotH));
    }
    auto sheet = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    // Each stop at its own size too, beside the sheet, for a closer look.
    const fs::path stops = fs::path(kShots) / name;
    fs::remove_all(stops);
    fs::create_directories(stops);
    for (size_t i = 0; i < shots_.size(); ++i) {
      std::string file = std::to_string(i + 1) + " " + shots_[i].first;
      if (i < 9) file.insert(file.begin(), '0');
      std::replace_if(file.begin(), file.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '-');
      const auto stop = shots_[i].second ? UIImagePNGRepresentation(shots_[i].second) : std::nullopt;
      EXPECT_TRUE(stop && writeDataToFile(*stop, (stops / (file + ".png")).string(), true)) << file;
    }
    auto png = UIImagePNGRepresentation(sheet);
    const std::string path = std::string(kShots) + "/" + name + ".png";
    ASSERT_TRUE(png && writeDataToFile(*png, path, true)) << path;
    std::cout << "contact sheet: " << fs::absolute(path).string() << "\n";
  }

  void tour();

  std::shared_ptr<ImageSelectorViewController> selectorScreen() {
    auto adapter = std::dynamic_pointer_cast<AlbumImageSelector>(home()->imageSelectorController());
    return adapter ? adapter->screen() : nullptr;
  }
  // The photos' thumbnails of a photo list (the album's or the selector's), in the order shown.
  std::vector<std::shared_ptr<UIView>> thumbnails(const std::shared_ptr<UITableView>& table) {
    std::vector<std::shared_ptr<UIView>> out;
    if (!table) return out;
    for (const auto& cell : table->visibleCells()) {
      auto row = std::dynamic_pointer_cast<AlbumViewCell>(cell);
      if (!row || !row->cellViewController()) continue;
      const auto& shown = row->cellViewController()->albumCellThumbnails();
      for (size_t i = 0; i < shown.size(); ++i)
        if (auto t = row->cellViewController()->view()->viewWithTag(static_cast<int>(i) + 1);
            t && shown[i] && shown[i]->photo && onScreen(*t))
          out.push_back(t);
    }
    return out;
  }
  bool onWindow(const std::shared_ptr<UIView>& v) { return v && v->window() && onScreen(*v); }
  static bool nearWhite(uint32_t argb) {
    return ((argb >> 16) & 0xFF) > 235 && ((argb >> 8) & 0xFF) > 235 && (argb & 0xFF) > 235;
  }

  static constexpr const char* kShots = VORANDEL_TOUR_SCREENSHOTS;
  // Screens that open only with a network account signed in (not toured).
  inline static const std::set<std::string> kBehindSignIn = {"FriendsViewController"};
  bool tall_ = true;
  std::vector<std::pair<std::string, UIImagePtr>> shots_;
  std::set<std::string> seen_;
  std::map<std::string, std::string> blankButtons_;  // button -> the first stop it was seen at
  OutletNames outlets_;
};

void ScreenTour::tour() {
  auto h = home();
  // The guide, paged through to its start button.
  auto guide = std::dynamic_pointer_cast<UserGuideViewController>(h->userGuideCotroller());
  ASSERT_TRUE(guide);
  stop("guide", {"UserGuideViewController"});
  for (int page = 1; page < UserGuideViewController::kPageCount; ++page) ASSERT_TRUE(swipeGuideTo(*guide, page));
  stop("guide, last page", {"UserGuideViewController"});
  tapOn(guide->btnStart());
  ASSERT_TRUE(reach([&] { return !guide->view()->superview() && h->notFirstAppear(); }));
  wait(1);
  stop("home", {"HomePageViewController"});

  // The selector over the still empty album opens on the library; its album tab says why it is
  // empty, with Cancel where the library's own lies.
  tapOn(h->imageEditButton, 0.7);
  auto firstSelector = selectorScreen();
  ASSERT_TRUE(reach([&] { return firstSelector && onWindow(firstSelector->view()) && !firstSelector->bIsFavSelected(); }));
  tapOn(firstSelector->buttonFavorite, 0.5);
  stop("selector, empty album", {"ImageSelectorViewController"});
  tapOn(firstSelector->buttonCancel, 0.5);
  ASSERT_TRUE(reach([&] { return !firstSelector->view()->superview(); }));

  // Help, recommendations, settings and each settings page.
  tapOn(h->view()->viewWithTag(HomePageViewController::kHelpButtonTag));
  ASSERT_TRUE(reach([&] { return h->helpController() && onWindow(h->helpController()->view()); }));
  stop("help", {"HelpViewController"});
  h->helpController()->view()->removeFromSuperview();

  tapOn(h->recommendButton);
  ASSERT_TRUE(reach([&] { return h->recommendController() && onWindow(h->recommendController()->view()); }, 1.5));
  stop("recommendations", {"AppRecommendViewController"});
  h->recommendController()->view()->removeFromSuperview();

  tapOn(h->settingsButton);
  auto settings = std::dynamic_pointer_cast<SettingsViewController>(h->settingsViewController());
  ASSERT_TRUE(reach([&] { return settings && onWindow(settings->view()); }));
  stop("settings", {"SettingsViewController"});
  const std::vector<std::pair<std::string, std::shared_ptr<UIButton>>> pages = {
      {"SaveSettingViewController", settings->saveSettingButton()},
      {"ShareImageSizeSettingViewController", settings->shareImageSizeButton()},
      {"ImageSizeSettingViewController", settings->processImageQualityButton()},
      {"SetupSettingViewController", settings->setupSettingButton()},
      {"InfoSettingViewController", settings->infoButton()},
      {"AccountViewController", settings->shareSettingButton()},
  };
  for (const auto& [file, button] : pages) {
    tapOn(button, 0.6);
    EXPECT_TRUE(reach([&] { return !rootsOf(tall_ ? file : file + "-legacy").empty(); })) << file;
    stop("settings: " + file.substr(0, file.size() - std::string("ViewController").size()), {file});
    tapOn(settings->returnButton(), 0.6);
  }
  tapOn(settings->returnButton(), 0.6);

  // The camera: a shot, its mode strip; the HDR camera: a pair (the frames come in real time).
  auto camera = [&] { return h->cameraController(); };
  const auto openCamera = [&](const std::shared_ptr<UIButton>& button) {
    tapOn(button);
    return reach([&] { return h->hasCameraController() && camera()->isViewLoaded() && onWindow(camera()->view()) &&
                              !camera()->initView->superview(); }, 1);
  };
  const auto shoot = [&] {
    const size_t before = storedPhotos().size();
    auto proxy = camera()->cameraProxy();
    RunLoop::main().setVirtualClock(false);
    tapOn(camera()->footerController()->bottomShotBtn, 0);
    const bool stored = waitFor([&] {
      auto centre = proxy->persistenCenter();
      return storedPhotos().size() == before + 1 && !camera()->isShooting() && proxy->pendingShots() == 0 &&
             (!centre || centre->saveCounter() == 0);
    });
    RunLoop::main().setVirtualClock(true);
    return stored;
  };
  ASSERT_TRUE(openCamera(h->cameraButton));
  stop("camera", {"CameraViewController", "CameraFooterViewController", "CameraHeaderViewController"});
  {
    // The shutter held down (let go off it, so no shot is taken).
    const CGPoint shutter = centre(camera()->footerController()->bottomShotBtn);
    hostUI->touchDown(5, shutter);
    wait(0.3);
    stop("camera, shutter held", {"CameraFooterViewController"});
    hostUI->touchUp(5, CGPointMake(shutter.x, 200));
    wait(0.3);
  }
  ASSERT_TRUE(shoot());
  auto footer = camera()->footerController();
  tapOn(footer->bottomModeBtn, 0.8);
  stop("camera, modes", {"CameraViewController", "CameraFooterViewController"});
  tapOn(footer->bottomHomeBtn);
  ASSERT_TRUE(reach([&] { return !camera()->view()->superview(); }));
  ASSERT_TRUE(openCamera(h->hdrCameraButton));
  stop("HDR camera", {"CameraViewController", "CameraFooterViewController", "CameraHeaderViewController"});
  ASSERT_TRUE(shoot());

  // The album (from the camera), a day's cells, manage mode, the pager and its information.
  footer = camera()->footerController();
  ASSERT_TRUE(reach([&] { return footer->bottomAlbumBtn->isEnabled(); }));
  tapOn(footer->bottomAlbumBtn, 0.7);
  auto album = h->albumViewController();
  ASSERT_TRUE(reach([&] { return onWindow(album->view()); }));
  album->prepareFectedResult();
  album->updateTable();
  const bool listed = reach([&] { return thumbnails(album->photoTableView).size() == 2; });
  stop("album", {"AlbumViewController", "AlbumCellViewController"});
  ASSERT_TRUE(listed);
  tapOn(album->btnMangage, 0.6);
  stop("album, manage", {"AlbumViewController"});
  tapOn(thumbnails(album->photoTableView).front(), 0.4);
  stop("album, manage, one marked", {"AlbumViewController"});
  tapOn(album->btnMangage, 0.6);
  if (album->bManageSelected()) album->manageTapped();  // (no way back there yet but Home)
  wait(0.5);
  Photo_v1Ptr single, pair;
  for (const auto& p : album->photos()) (p->isHDRPhoto() ? pair : single) = p;
  ASSERT_TRUE(single && pair);
  album->showPreViewOfPhoto(single);
  auto preview = album->albumPreViewController();
  ASSERT_TRUE(reach([&] { return preview->isViewLoaded() && onWindow(preview->view()); }, 1));
  stop("album preview", {"AlbumPreViewViewController"});
  tapOn(preview->infoButton, 0.8);
  stop("album preview, information", {"AlbumPreViewViewController", "AlbumImageInfoViewController"});
  for (int i = 0; i < 2 && onWindow(preview->view()); ++i) tapOn(preview->returnButton, 0.8);
  EXPECT_TRUE(reach([&] { return !onWindow(preview->view()); }));
  stop("album, back from the preview", {"AlbumViewController"});

  // The import picker: its album list, then a group's photos.
  tapOn(album->btnImport, 1);
  EXPECT_TRUE(reach([&] { return !rootsOf("MPKAlbumPickerController").empty(); }, 1));
  stop("import: albums", {"MPKAlbumPickerController"});
  // The group that holds the library's photo (the one the tour's set-up put there), as a person
  // with photos would choose it: its grid shows their thumbnails.
  std::shared_ptr<UITableViewCell> roll;
  if (auto list = album->mpkAlbumController(); list && list->tableView())
    for (const auto& cell : list->tableView()->visibleCells())
      if (cell->textLabel()->text() == "Camera Roll (1)") roll = cell;
  EXPECT_TRUE(roll) << "the library's photo is not offered";
  if (roll) {
    tapOn(roll, 1);
    auto grid = std::dynamic_pointer_cast<MPKAssetTablePicker>(album->mpkAlbumController()->navigationController()
                                                                     ->topViewController());
    EXPECT_TRUE(reach([&] { return grid && !rootsOf("MPKAssetTablePicker").empty(); }, 1));
    stop("import: photos", {"MPKAssetTablePicker"});
    std::vector<std::shared_ptr<MPKAsset>> shown;
    if (grid)
      for (const auto& cell : grid->tableView()->visibleCells())
        if (auto row = std::dynamic_pointer_cast<MPKAssetCell>(cell))
          for (const auto& a : row->rowAssets())
            if (onWindow(a) && a->thumbnailView()->image() && !nearWhite(hostUI->pixelAt(centre(a).x, centre(a).y)))
              shown.push_back(a);
    EXPECT_EQ(shown.size(), 1u) << "the grid shows no thumbnail of the library's photo";
  }
  album->dismissViewControllerAnimated(false, nullptr);
  wait(0.5);

  // The share screen, from a photo's preview.
  album->showPreViewOfPhoto(single);
  ASSERT_TRUE(reach([&] { return preview->isViewLoaded() && onWindow(preview->view()); }, 1));
  tapOn(preview->shareButton, 1);
  EXPECT_TRUE(reach([&] { return h->hasShareViewController() && onWindow(h->shareViewController()->view()); }, 1));
  if (h->hasShareViewController()) {
    auto share = h->shareViewController();
    stop("share", {"ShareViewController"});
    // No share server is set: a network's button says so.
    tapOn(share->buttonForPlatform(0), 0.3);
    stop("share, no share server", {"ShareViewController"});
    wait(1.6);
    // Typing starts with a topic: the header stays clear of the text box.
    tapOn(share->themeBtn(), 0.6);
    hostUI->type("sunset");
    wait(0.6);
    stop("share, typing", {"ShareViewController"});
    tapOn(share->returnButton(), 0.8);
  }
  if (onWindow(preview->view())) tapOn(preview->returnButton, 0.8);

  // The HDR pair opens in the editor's merge screen.
  album->showPreViewOfPhoto(pair);
  ASSERT_TRUE(reach([&] { return preview->isViewLoaded() && onWindow(preview->view()) && !preview->hdrFooterBar->isHidden(); }));
  stop("album preview, HDR pair", {"AlbumPreViewViewController"});
  tapOn(preview->hdrEditButton, 0.1);
  auto editor = h->imageEditVC();
  auto merge = editor->hdrMerginViewController();
  ASSERT_TRUE(waitFor([&] { return merge->isViewLoaded() && onWindow(merge->view()); }));
  wait(0.3);
  stop("HDR merge", {"ImageEditViewController", "HDRMerginViewController"});
  ASSERT_TRUE(reach([&] { return merge->hdrResultImage() && !merge->isMerging() && editor->processingFullImage(); }, 1));
  stop("editor after the merge", {"ImageEditViewController"});
  // De-ghosting: its notice, then the merge's own when it is done, one at a time.
  tapOn(merge->ghostBtn(), 0.3);
  stop("HDR merge: de-ghosting", {"ImageEditViewController"});
  ASSERT_TRUE(reach([&] { return merge->hdrResultImageWithGhost() && !merge->isMerging() && editor->processingFullImage(); }, 0.3));
  stop("HDR merge: de-ghosted", {"ImageEditViewController"});
  wait(2.5);

  // Each tool of the editor.
  const std::vector<std::tuple<int, std::string, std::string>> tools = {
      {EditorToolTagOneTap, "one-tap", "OneTapEnhanceViewController"},
      {EditorToolTagFX, "FX", "FXViewController"},
      {EditorToolTagCrop, "crop", "CropViewController"},
      {EditorToolTagRotate, "rotate", "RotateViewController"},
      {EditorToolTagBorder, "border", "BorderViewController"},
      {EditorToolTagAdjust, "adjust", "AdjustViewController"},
      {EditorToolTagBigAperture, "aperture", "BigApertureViewController"},
      {EditorToolTagWords, "words", "WordsViewController"},
  };
  for (const auto& [tag, label, file] : tools) {
    tapOn(editor->toolButton(tag), 0.1);
    EXPECT_TRUE(reach([&] { return !ImageProcessingModelManager::sharedManager()->isInWork(); }, 1)) << label;
    // The border tool lays its frames into the editor's own bar.
    if (tag == EditorToolTagBorder) {
      stop("editor: " + label, {"ImageEditViewController"});
      if (editor->borderViewController()->isViewLoaded()) seen_.insert(editor->borderViewController()->nibName());
    } else {
      stop("editor: " + label, {"ImageEditViewController", file});
    }
    if (tag == EditorToolTagAdjust) {
      auto adjust = editor->adjustViewController();
      tapOn(adjust->button(AdjustLight), 0.8);
      stop("editor: adjust, light", {"ImageEditViewController", file});
      tapOn(adjust->button(AdjustLight), 0.8);
    }
    if (tag == EditorToolTagFX) {
      auto fx = editor->fxViewController();
      tapOn(fx->fxToolbarView()->viewWithTag(11), 0.2);
      EXPECT_TRUE(reach([&] { return fx->thumbnailsComplete() && !fx->fxIDArray().empty(); }, 0.5));
      stop("editor: FX effects", {"ImageEditViewController", file});
      // An effect picked, then back from its bar: its thumbnail is marked.
      tapOn(fx->thumbnailViews()[2], 0.6);
      EXPECT_TRUE(reach([&] { return !ImageProcessingModelManager::sharedManager()->isInWork(); }, 0.3));
      tapOn(fx->fxReturnButton(), 0.7);
      stop("editor: FX, back from an effect", {"ImageEditViewController", file});
      // The texture looks, scrolled down to the paper, wall and rust surfaces.
      const std::vector<FXEffectEntry>& textures = fxEffectsOfCategory(3);
      tapOn(fx->fxToolbarView()->viewWithTag(13), 0.2);
      EXPECT_TRUE(reach([&] { return fx->thumbnailsComplete() && fx->fxIDArray().size() == textures.size(); }, 0.5));
      const auto rusty = std::find_if(textures.begin(), textures.end(), [](const FXEffectEntry& e) { return e.fxID == 50; });
      if (rusty != textures.end() && fx->thumbnailViews().size() == textures.size())
        bringOnScreen(fx->thumbnailViews()[static_cast<size_t>(rusty - textures.begin())]);
      stop("editor: FX textures", {"ImageEditViewController", file});
    }
  }
  // Saved, back home.
  const size_t stored = storedPhotos().size();
  tapOn(editor->returnButton(), 0.5);
  ASSERT_TRUE(editor->saveAlertShown());
  stop("editor: save?", {"ImageEditViewController"});
  tapOn(editor->saveAlertView()->viewWithTag(102));
  ASSERT_TRUE(waitFor([&] { return storedPhotos().size() > stored && !editor->view()->superview() && settled(); }));
  wait(1.5);

  // A collage of the two single photos, picked in the selector, in each of its modes.
  tapOn(h->collageButton, 0.7);
  auto selector = selectorScreen();
  ASSERT_TRUE(reach([&] { return selector && selector->isViewLoaded() && onWindow(selector->view()) &&
                                 selector->view()->alpha() == 1 && thumbnails(selector->photoTableView).size() == 2; }));
  stop("selector", {"ImageSelectorViewController", "AlbumCellViewController"});
  for (const auto& t : thumbnails(selector->photoTableView)) tapOn(t, 0.5);
  auto tray = selector->multiImageSelectedController();
  EXPECT_TRUE(reach([&] { return tray->entries().size() == 2; }));
  stop("selector, two marked", {"ImageSelectorViewController", "MultipleImageSelectedViewController"});
  tapOn(tray->buttonDone);
  auto collage = h->collageController();
  ASSERT_TRUE(reach([&] { return onWindow(collage->view()) && !selector->view()->superview(); }, 1));
  stop("collage: template", {"CollageViewController"});
  tapOn(collage->outlets().freeButto, 1);
  stop("collage: free", {"CollageViewController"});
  tapOn(collage->outlets().stitchingButton, 1);
  stop("collage: stitching", {"CollageViewController"});
}

TEST_F(ScreenTour, TallScreen) {
  start(true);
  tour();
  writeContactSheet("tour");
  expectEveryScreenComplete();
}

TEST_F(ScreenTour, ShortScreen) {
  start(false);
  tour();
  writeContactSheet("tour-legacy");
  expectEveryScreenComplete();
}

}  // namespace
