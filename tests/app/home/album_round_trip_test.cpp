// The album after one of its photos went to the editor and the person came home again, played on
// the headless host with the app's own screens: Album, a thumbnail, Edit, the editor's return
// (its save question answered), Home, Album. The album must come back as its grid under its own
// bars, with the full-screen viewer gone, and the buttons of its top bar must do what they show.
#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "app/album/AlbumPreViewViewController.h"
#include "app/album/AlbumViewCell.h"
#include "app/editor/ImageEdit/OneTapEnhanceViewController.h"
#include "app/hdr/HDRMerginViewController.h"
#include "home_test_support.h"

using namespace platform;
using namespace htest;

namespace {

class AlbumRoundTrip : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    // Low processing quality keeps the editor's renders and the merge quick in the checked build.
    SettingsModel::getInstance().setProcessImageQuality(2);
    SettingsModel::getInstance().setBSaveToSystemAlbum(false);
    SettingsModel::getInstance().setBNormalSave(true);  // a saved edit is a new photo
    SettingsModel::getInstance().setFirstUseString("nofirst");
  }
  void TearDown() override {
    HomeFixture::TearDown();
    SettingsModel::getInstance().setProcessImageQuality(1);
  }

  // Whether a finger at `v`'s centre lands on it (nothing over it, no animation holding it).
  bool underFinger(const std::shared_ptr<UIView>& v) const {
    if (!v || !v->window()) return false;
    const CGRect b = v->bounds();
    return app->window()->hitTest(v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr),
                                  nullptr) == v;
  }
  // The album's grid as the person sees it: each thumbnail a finger would land on, by the file
  // name of its photo.
  std::map<std::string, std::shared_ptr<UIView>> grid() const {
    std::map<std::string, std::shared_ptr<UIView>> out;
    auto a = album();
    if (!a || !a->isViewLoaded() || !a->photoTableView) return out;
    for (const auto& cell : a->photoTableView->visibleCells()) {
      auto row = std::dynamic_pointer_cast<AlbumViewCell>(cell);
      if (!row || !row->cellViewController()) continue;
      const auto& slots = row->cellViewController()->albumCellThumbnails();
      for (int i = 0; i < row->cellViewController()->photoCount() && i < static_cast<int>(slots.size()); ++i) {
        auto thumb = row->cellViewController()->view()->viewWithTag(i + 1);
        if (slots[i] && slots[i]->photo && underFinger(thumb)) out[slots[i]->photo->filename().value_or("")] = thumb;
      }
    }
    return out;
  }
  std::set<std::string> storedNames() const {
    std::set<std::string> out;
    for (const auto& p : storedPhotos()) out.insert(p->filename().value_or(""));
    return out;
  }
  std::set<std::string> gridNames() const {
    std::set<std::string> out;
    for (const auto& [name, thumb] : grid()) out.insert(name);
    return out;
  }
  // The pixels of a band of the screen, rows y0 to y1.
  std::vector<uint32_t> band(int y0, int y1) {
    hostUI->render();
    std::vector<uint32_t> out;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 320; ++x) out.push_back(hostUI->pixelAt(x + 0.5, y + 0.5));
    return out;
  }
  static CGPoint centreOf(const std::shared_ptr<UIView>& v) {
    const CGRect b = v->bounds();
    return v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
  }
  // Home -> Album, until the album has faded in and lists every stored photo.
  void openAlbum() {
    // A save's waiting overlay that pops in or fades out holds the touches meanwhile.
    ASSERT_TRUE(waitFor([&] { return app->window()->takesTouches(); }));
    tap(home()->favariteButton, 0.7);
    ASSERT_TRUE(waitFor([&] {
      auto a = album();
      return a && onHome(a->view()) && a->view()->alpha() == 1 && !a->photoTableView->isDecelerating() &&
             gridNames() == storedNames();
    }, 30));
  }
};

struct RoundTrip {
  const char* name;
  bool hdrSet;   // the photo opened is the HDR set (merged in the editor's HDR tool)
  bool changed;  // one-tap enhance applied before returning
  int answer;    // the save question's button: 102 "Save", 103 "Don't save"
};

}  // namespace

TEST_F(AlbumRoundTrip, AfterAnEditTheAlbumIsNotLeftShowingOnePhotoUnderItsBars) {
  launch();
  auto h = home();
  auto a = h->albumViewController();
  // A plain photo and an HDR set, stored as the camera stores them.
  std::atomic<bool> plainStored{false};
  std::thread saver([&] {
    a->syncSaveImage(std::make_shared<ExtImage>(ftest::gradientImage(96, 72, 70), nullptr, Dictionary{}), false,
                     false, nullptr);
    plainStored = true;
  });
  const bool plainDone = waitFor([&] { return plainStored.load(); }, 60);
  saver.join();
  ASSERT_TRUE(plainDone);
  std::atomic<bool> pairStored{false};
  a->saveHDRImage(std::make_shared<ExtImage>(
                      std::vector<ExposedImagePtr>{
                          std::make_shared<ExposedImage>(ftest::gradientImage(96, 72, 200), std::nullopt, ExposureBright),
                          std::make_shared<ExposedImage>(ftest::gradientImage(96, 72, 40), std::nullopt, ExposureDark)},
                      Dictionary{}),
                  [&](const AlbumSaveOutcome&) { pairStored = true; });
  ASSERT_TRUE(waitFor([&] { return pairStored.load(); }, 60));
  settleSaves();
  std::string plainName, pairName;
  for (const auto& p : storedPhotos()) (p->isHDRPhoto() ? pairName : plainName) = p->filename().value_or("");
  ASSERT_FALSE(plainName.empty());
  ASSERT_FALSE(pairName.empty());

  // The album as the person first sees it: its bars, the places of its top bar's buttons.
  openAlbum();
  wait(1.5);  // the saves' notices time out
  const auto header = band(0, 48), footer = band(516, 568);
  const CGPoint homePlace = centreOf(a->btnHome), managePlace = centreOf(a->btnMangage);

  for (const RoundTrip& c : {RoundTrip{"plain photo, saved", false, true, 102},
                             RoundTrip{"plain photo, not saved", false, true, 103},
                             RoundTrip{"HDR set, not saved", true, false, 103}}) {
    SCOPED_TRACE(c.name);
    const size_t before = storedPhotos().size();
    if (!onHome(a->view())) openAlbum();

    // A thumbnail, then Edit in the viewer.
    const auto shown = grid();
    ASSERT_TRUE(shown.count(c.hdrSet ? pairName : plainName));
    tap(shown.at(c.hdrSet ? pairName : plainName), 0.7);
    auto preview = a->albumPreViewController();
    ASSERT_TRUE(waitFor([&] { return preview->view()->window() && preview->headerBar->alpha() == 1; }));
    const auto listed = a->photos();
    const auto at = std::find_if(listed.begin(), listed.end(), [&](const Photo_v1Ptr& p) {
      return p->filename() == (c.hdrSet ? pairName : plainName);
    });
    EXPECT_EQ(preview->titleLabel->text(),
              std::to_string(at - listed.begin() + 1) + " / " + std::to_string(listed.size()));
    auto edit = c.hdrSet ? preview->hdrEditButton : preview->editButton;
    ASSERT_TRUE(underFinger(edit));
    tap(edit);
    auto editor = h->imageEditVC();
    ASSERT_TRUE(waitFor([&] {
      const bool ready = c.hdrSet ? editor->hdrMerginViewController()->hdrResultImage() &&
                                        !editor->hdrMerginViewController()->isMerging()
                                  : editor->processingFullImage() != nullptr;
      return ready && onHome(editor->view()) && !a->view()->superview() && app->window()->takesTouches();
    }, 120));
    wait(0.7);

    if (c.changed) {
      tap(editor->oneTapEnhanceViewController()->button(1));
      ASSERT_TRUE(waitFor([&] {
        return editor->needSave() && !ImageProcessingModelManager::sharedManager()->isInWork();
      }));
    }
    // The editor's return, and its question answered.
    tap(editor->returnButton(), 0.5);
    ASSERT_TRUE(editor->saveAlertShown());
    tap(editor->saveAlertView()->viewWithTag(c.answer), 0.5);
    ASSERT_TRUE(waitFor([&] { return !editor->view()->superview(); }));
    settleSaves();
    wait(1.5);  // any save notice times out
    EXPECT_EQ(storedPhotos().size(), before + (c.answer == 102 ? 1 : 0));

    // Home -> Album: the grid of the stored photos under the album's own bars; the viewer gone.
    openAlbum();
    EXPECT_FALSE(preview->view()->window());
    EXPECT_FALSE(preview->headerBar->window());
    EXPECT_FALSE(preview->footerBar->window());
    EXPECT_TRUE(band(0, 48) == header) << "the top bar does not look as it did";
    EXPECT_TRUE(band(516, 568) == footer) << "the bottom bar does not look as it did";
    EXPECT_EQ(gridNames(), storedNames());

    // The top right button: manage mode, over the grid.
    hostUI->tap(managePlace);
    wait(0.5);
    EXPECT_TRUE(a->bManageSelected());
    EXPECT_TRUE(a->exportFooterBar->window());
    EXPECT_FALSE(preview->view()->window());
    EXPECT_EQ(gridNames(), storedNames());
    hostUI->tap(managePlace);
    wait(0.5);
    EXPECT_FALSE(a->bManageSelected());

    // "Home" goes home.
    hostUI->tap(homePlace);
    ASSERT_TRUE(waitFor([&] { return !a->view()->superview(); }));
    wait(0.3);
  }
}
