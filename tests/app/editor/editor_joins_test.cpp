// The editor's tools one after another, through the real screen on the headless host: what one
// tool leaves behind when the next one takes over (stickers and focus after a crop or a turn, the
// tools after a new HDR merge), and a whole session stored through the album's store.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "app/album/AlbumViewController.h"
#include "app/editor/ImageEdit/BigApertureViewController.h"
#include "app/editor/ImageEdit/BorderViewController.h"
#include "app/editor/ImageEdit/CropViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/ImageEdit/RotateViewController.h"
#include "app/editor/ImageEdit/WordsViewController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/DatabaseStack.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Models/Photo_v1.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/foundation/foundation_test_support.h"
#include "app/hdr/hdr_test_support.h"
#include "editor_test_support.h"
#include "platform/data/CoreData.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/host.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace editor_joins_test_cases {

using namespace platform;

namespace {

using etest::apertureModel;
using etest::checkerboard;
using etest::contrast;
using etest::rotateCropModel;
using etest::storedPhotos;
using etest::wordsModel;

bool waitUntil(const std::function<bool()>& pred, double realSeconds = 120) { return etest::waitFor(pred, realSeconds); }

// The home screen's side: every edited photo goes through the album into its store.
class AlbumHost : public ImageEditViewControllerDelegate {
 public:
  std::shared_ptr<AlbumViewController> album;
  std::atomic<int> stored{0}, exits{0};
  void imageEditViewControllerEndEditImage(ImageEditViewController*, const ExtImagePtr& image,
                                           std::function<void()> done) override {
    album->syncSaveImage(image, false, false, nullptr);
    ++stored;
    dispatch_async(dispatch_get_main_queue(), std::move(done));
  }
  void exitImageEditViewController(ImageEditViewController*) override { ++exits; }
};

// Mean of one channel (shift 16 red, 8 green, 0 blue) over a rectangle of pixels.
double meanChannel(const UIImagePtr& p, double x0, double y0, double x1, double y1, int shift) {
  double sum = 0;
  int n = 0;
  for (int y = int(y0); y < int(y1); ++y)
    for (int x = int(x0); x < int(x1); ++x) {
      sum += (p->CGImage()->pixel(x, y) >> shift) & 255;
      ++n;
    }
  return n ? sum / n : -1;
}

size_t storedStickers() {
  auto list = wordsModel()->imageAndWordsArray();
  return list ? list->size() : 0;
}

class EditorToolJoins : public etest::EditorFixture {
 protected:
  void SetUp() override {
    SettingsModel::getInstance().setProcessImageQuality(1);
    SettingsModel::getInstance().setBNormalSave(true);
    AlbumViewController::registerWithApplication();
    ASSERT_NO_FATAL_FAILURE(launchApp("iPhone5,2"));
    host = std::make_shared<AlbumHost>();
    host->album = AppDelegate::currentAlbumViewController();
    ASSERT_TRUE(host->album);
    makeEditor(host, true);
  }
  void TearDown() override {
    if (editor) {
      if (auto hdr = editor->hdrMerginViewController(); hdr && hdr->isViewLoaded())
        waitUntil([&] { return !hdr->isMerging(); });
    }
    closeApp([&] {
      if (host) host->album.reset();
    });
  }
  // A 1200 x 900 photo: a 600 x 450 preview at scale 2, shown at (0, 87, 300, 225); the reduced
  // picture stays 1200 x 900.
  void openPhoto() {
    source = checkerboard(1200, 900);
    open(std::make_shared<ExtImage>(source, nullptr, Dictionary{{"Orientation", 1}}));
    ASSERT_TRUE(waitUntil([&] { return editor->processingFullImage() != nullptr; }));
    settle();
  }
  bool touchesOn() { return app->window()->takesTouches(); }
  CGPoint middleOf(const std::shared_ptr<UIView>& v) { return etest::centreInWindow(v); }
  // Until no render runs, the bars have slid and the screen takes touches.
  void settle() {
    ASSERT_TRUE(waitUntil([&] {
      dispatchWaitIdle();
      return !ImageProcessingModelManager::sharedManager()->isInWork() && touchesOn();
    }));
    hostUI->wait(0.6);
    dispatchWaitIdle();
    ASSERT_TRUE(waitUntil([&] { return touchesOn(); }));
  }
  void tap(const std::shared_ptr<UIView>& v) {
    ASSERT_TRUE(v);
    hostUI->tap(middleOf(v));
    hostUI->wait(0.05);
  }
  // A tool button of the bottom row: the row is dragged as a finger would until the button lies
  // on the screen, then the button is tapped and the screen left to settle.
  void tapTool(const std::shared_ptr<UIButton>& button) {
    ASSERT_TRUE(button);
    etest::scrollIntoView(*hostUI, editor->bottomScrollView(), button, app->window()->bounds().size.width);
    // A notice over the screen (the ghost switch shows one) holds the finger off until it goes.
    ASSERT_TRUE(waitUntil([&] {
      if (app->window()->hitTest(middleOf(button), nullptr) == button) return true;
      hostUI->wait(0.2);
      return false;
    }));
    tap(button);
    settle();
  }
  // The crop tool: 16:9 (full width, centred), then Done.
  void cropSixteenByNine() {
    tapTool(editor->cropButton());
    auto crop = editor->cropViewController();
    ASSERT_FALSE(crop->view()->hidden());
    crop->buttonsView()->setContentOffset(CGPointMake(340, 0));
    tap(crop->ratioButton(11));
    hostUI->wait(0.6);
    ASSERT_FLOAT_EQ(crop->ratio(), 0.5625f);
    tap(crop->doneButton());
    ASSERT_TRUE(waitUntil([&] { return crop->view()->hidden() && touchesOn(); }));
    settle();
  }
  // Stores the photo through the save alert; returns the picture read back from the store's file.
  UIImagePtr saveAndReadBack() {
    const size_t before = storedPhotos(app->persistentStoreCoordinator()).size();
    tap(editor->returnButton());
    hostUI->wait(0.5);
    EXPECT_TRUE(editor->saveAlertShown());
    tap(editor->saveAlertView()->viewWithTag(102));
    EXPECT_TRUE(waitUntil([&] { return host->exits.load() == 1; }));
    dispatchWaitIdle();
    const auto photos = storedPhotos(app->persistentStoreCoordinator());
    EXPECT_EQ(photos.size(), before + 1);
    if (photos.size() != before + 1) return nullptr;
    const auto paths = ImagePathHelper::fullImagePathsOfPhoto(photos.back().get());
    EXPECT_EQ(paths.size(), 1u);
    return paths.empty() ? nullptr : UIImage::imageWithContentsOfFile(paths[0]);
  }

  std::shared_ptr<AlbumHost> host;
  UIImagePtr source;
};

}  // namespace

// A sticker placed and then a crop applied: the sticker was placed on the uncropped picture, so it
// is dropped from the model and from what is stored, and the words tool comes back empty, laid out
// over the cropped picture.
TEST_F(EditorToolJoins, ACropDropsTheStickersAndTheWordsToolIsBuiltAnew) {
  openPhoto();
  tapTool(editor->wordsButton());
  auto words = editor->wordsViewController();
  tap(words->templateButtons()[0]);  // a white label in the middle
  settle();
  ASSERT_EQ(words->stickers().size(), 1u);
  std::weak_ptr<WordsViewController> oldWords = words;
  std::weak_ptr<UIView> oldWordsView = words->view();
  words.reset();

  // Entering the crop hands the sticker to the model and takes the words view off the picture.
  tapTool(editor->cropButton());
  EXPECT_FALSE(editor->hasEnterWords());
  EXPECT_EQ(storedStickers(), 1u);
  EXPECT_TRUE(oldWordsView.lock()->hidden());
  EXPECT_FALSE(editor->cropViewController()->view()->hidden());

  auto crop = editor->cropViewController();
  crop->buttonsView()->setContentOffset(CGPointMake(340, 0));
  tap(crop->ratioButton(11));
  hostUI->wait(0.6);
  tap(crop->doneButton());
  ASSERT_TRUE(waitUntil([&] { return crop->view()->hidden() && touchesOn(); }));
  settle();
  EXPECT_EQ(storedStickers(), 0u);
  EXPECT_TRUE(oldWords.expired());
  if (auto v = oldWordsView.lock()) { EXPECT_EQ(v->superview(), nullptr); }
  EXPECT_EQ(editor->currentSelectedButtonTag(), EditorToolTagOneTap);

  // The words tool again: a new one, empty, over the cropped picture.
  tapTool(editor->wordsButton());
  words = editor->wordsViewController();
  EXPECT_NE(words->view(), oldWordsView.lock());
  EXPECT_TRUE(words->stickers().empty());
  EXPECT_FALSE(words->view()->hidden());
  EXPECT_TRUE(editor->imageCanvas()->hidden());
  const CGRect shown = editor->canvasImageFrame();
  EXPECT_NEAR(shown.size.height, 168.75, 0.5);
  EXPECT_EQ(words->canvas()->frame(), CGRectOffset(shown, 10, 8));
  // Leaving it empty stores no sticker.
  tapTool(editor->fxButton());
  EXPECT_EQ(storedStickers(), 0u);

  // Stored: the cropped photo, with the checkerboard where the label was.
  const UIImagePtr saved = saveAndReadBack();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->CGImage()->width(), 1200);
  // 168.75 points of 4 pixels from 28.125 points down: the half pixels at both ends are kept.
  ASSERT_NEAR(saved->CGImage()->height(), 675, 1);
  // The label lay over (100, 102.5)-(200, 122.5) points of the uncropped picture, 4 pixels each;
  // the crop starts 28.125 points down.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{776, 332}, {600, 337}, {440, 337}})
    EXPECT_GT(contrast(saved, x, y, 6), 10) << x << "," << y;
}

// A focus placed with the big aperture, then the picture turned: the focus turns with the picture,
// and going back to the big aperture lays the tool out over the turned picture with its guide on
// the same spot; the stored photo is sharp there and blurred far from it.
TEST_F(EditorToolJoins, TheApertureFollowsATurnAndIsLaidOutAgain) {
  openPhoto();
  tapTool(editor->bigApertureButton());
  auto tool = editor->bigApertureViewController();
  tap(tool->blurButton(5));
  settle();
  // The focus from the middle (150, 112 of the picture) to (180, 132).
  pan(tool->view()->convertPoint(CGPointMake(160, 207.5), nullptr), 30, 20);
  ASSERT_EQ(apertureModel()->circleCenterX(), 180);
  ASSERT_EQ(apertureModel()->circleCenterY(), 132);
  settle();

  tapTool(editor->rotateButton());
  auto rotate = editor->rotateViewController();
  EXPECT_FALSE(rotate->view()->hidden());
  tap(rotate->rightRorateButton());
  hostUI->wait(0.6);
  // Turned right within the 300 x 225 points the focus was placed on.
  EXPECT_EQ(apertureModel()->circleCenterX(), 225 - 132);
  EXPECT_EQ(apertureModel()->circleCenterY(), 180);

  // Back to the big aperture: the turn is rendered and the same tool is laid out over it.
  tapTool(editor->bigApertureButton());
  EXPECT_TRUE(rotate->view()->hidden());
  EXPECT_EQ(editor->bigApertureViewController(), tool);
  EXPECT_FALSE(tool->view()->hidden());
  ASSERT_EQ(editor->imageCanvas()->image()->CGImage()->width(), 450);
  ASSERT_EQ(editor->imageCanvas()->image()->CGImage()->height(), 600);
  const CGRect shown = editor->canvasImageFrame();
  EXPECT_NEAR(shown.size.height, 399, 1e-6);
  EXPECT_NEAR(shown.size.width, 299.25, 1e-6);
  EXPECT_EQ(tool->canvasShowImageRect(), shown);
  const double scale = editor->previewImageScale();
  EXPECT_FLOAT_EQ(apertureModel()->previewTypeScale(), float(scale));
  // The same spot of the picture at the new fit: the points grow by the ratio of the scales.
  const double k = 2.0 / scale;
  EXPECT_EQ(apertureModel()->circleCenterX(), int(k * 93));
  EXPECT_EQ(apertureModel()->circleCenterY(), int(k * 180));
  EXPECT_NEAR(tool->currentCenter().x, shown.origin.x + k * 93, 1e-3);
  EXPECT_NEAR(tool->currentCenter().y, shown.origin.y + k * 180, 1e-3);
  EXPECT_EQ(tool->tShiftImageView()->center(), tool->currentCenter());
  EXPECT_FLOAT_EQ(apertureModel()->shiftAmount(), 0.0195f);

  // Stored 900 x 1200: (720, 528) of the photo turned right lies at (899 - 528, 720).
  const UIImagePtr saved = saveAndReadBack();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->CGImage()->width(), 900);
  ASSERT_EQ(saved->CGImage()->height(), 1200);
  const double sharp = contrast(source, 600, 450, 30);
  EXPECT_GT(contrast(saved, 371, 720, 30), sharp * 0.8);
  EXPECT_LT(contrast(saved, 800, 100, 30), sharp / 3);
  EXPECT_LT(contrast(saved, 100, 1100, 30), sharp / 3);
}

// An HDR pair merged, then crop, rotate, big aperture, words and an effect used on the result;
// back on the HDR tool the words tool is closed; the ghost switch asks, and redoing the merge
// releases every tool but the HDR screen, which merges again. The tools then start afresh on the
// new picture.
TEST_F(EditorToolJoins, RedoingTheMergeReleasesEveryToolButTheHDRScreen) {
  const auto pair = hdrtest::makePair(home.path() + "/pair");
  editor->setSelectedExtImage(hdrtest::recordOf(pair));
  app->window()->addSubview(editor->view());
  editor->viewWillAppear(false);
  auto hdr = editor->hdrMerginViewController();
  auto merged = [&] { return !hdr->isMerging() && hdr->hdrResultImage() && editor->processingFullImage() && touchesOn(); };
  ASSERT_TRUE(waitUntil(merged));
  settle();

  // Crop entered and left for the rotate tool, which turns the picture.
  tapTool(editor->cropButton());
  std::weak_ptr<CropViewController> crop = editor->cropViewController();
  tapTool(editor->rotateButton());
  EXPECT_TRUE(crop.lock()->view()->hidden());
  std::weak_ptr<RotateViewController> rotate = editor->rotateViewController();
  tap(rotate.lock()->leftRorateButton());
  hostUI->wait(0.6);
  tapTool(editor->bigApertureButton());
  std::weak_ptr<BigApertureViewController> aperture = editor->bigApertureViewController();
  EXPECT_EQ(aperture.lock()->canvasShowImageRect(), editor->canvasImageFrame());
  tapTool(editor->wordsButton());
  std::weak_ptr<WordsViewController> words = editor->wordsViewController();
  tap(words.lock()->templateButtons()[0]);
  settle();
  ASSERT_EQ(words.lock()->stickers().size(), 1u);
  tapTool(editor->fxButton());
  std::weak_ptr<FXViewController> fx = editor->fxViewController();
  EXPECT_EQ(storedStickers(), 1u);
  tap(fx.lock()->fxToolbarView()->viewWithTag(11));
  ASSERT_TRUE(waitUntil([&] { return fx.lock()->thumbnailsComplete() && !fx.lock()->fxIDArray().empty(); }));
  tap(fx.lock()->thumbnailViews()[0]);
  settle();

  // Back on the HDR tool straight from the words tool: the stickers are rendered into the picture
  // and the words tool does not come back over the HDR bar.
  tapTool(editor->wordsButton());
  ASSERT_TRUE(editor->hasEnterWords());
  tapTool(editor->hdrButton());
  EXPECT_FALSE(editor->hasEnterWords());
  EXPECT_FALSE(editor->imageCanvas()->hidden());
  EXPECT_TRUE(words.lock()->view()->hidden());
  EXPECT_EQ(editor->bottomAnimationAreaView()->viewWithTag(100), hdr->hdrMergeToolBar());
  EXPECT_EQ(storedStickers(), 1u);

  // The views of the tools, to see that they leave the screen.
  std::vector<std::weak_ptr<UIView>> toolViews{crop.lock()->view(),     rotate.lock()->view(),
                                                 aperture.lock()->view(), words.lock()->view(),
                                                 words.lock()->wordsToolBarView(), fx.lock()->view()};
  tap(hdr->ghostBtn());
  hostUI->wait(0.5);
  ASSERT_TRUE(editor->hdrAlertShown());
  tap(editor->hdrAlertView()->viewWithTag(101));
  ASSERT_TRUE(waitUntil([&] { return merged() && hdr->ghostBtn()->selected(); }));
  settle();

  EXPECT_TRUE(crop.expired());
  EXPECT_TRUE(rotate.expired());
  EXPECT_TRUE(aperture.expired());
  EXPECT_TRUE(words.expired());
  EXPECT_TRUE(fx.expired());
  for (size_t i = 0; i < toolViews.size(); ++i)
    if (auto v = toolViews[i].lock()) { EXPECT_EQ(v->superview(), nullptr) << i; }
  EXPECT_EQ(editor->hdrMerginViewController(), hdr);
  EXPECT_TRUE(editor->hdrButton()->selected());
  for (int tag = 1; tag <= 8; ++tag) EXPECT_FALSE(editor->toolButton(tag)->selected()) << tag;
  EXPECT_EQ(etest::maxDiff(editor->processingFullImage(), hdr->hdrResultImageWithGhost()), 0);
  EXPECT_EQ(etest::maxDiff(editor->imageCanvas()->image(), editor->previewImage()), 0);
  EXPECT_FALSE(editor->imageCanvas()->hidden());
  EXPECT_EQ(storedStickers(), 0u);
  EXPECT_EQ(rotateCropModel()->rorateOrientation(), 0);
  EXPECT_TRUE(editor->needSave());

  // Every tool starts afresh on the new picture: the crop over the merged picture, the words
  // tool empty, the big aperture from the middle.
  tapTool(editor->cropButton());
  EXPECT_FALSE(editor->cropViewController()->view()->hidden());
  EXPECT_EQ(editor->cropViewController()->imageFrame(), editor->canvasImageFrame());
  tapTool(editor->wordsButton());
  EXPECT_TRUE(editor->wordsViewController()->stickers().empty());
  EXPECT_FALSE(editor->wordsViewController()->view()->hidden());
  tapTool(editor->bigApertureButton());
  const CGRect shown = editor->canvasImageFrame();
  EXPECT_EQ(editor->bigApertureViewController()->canvasShowImageRect(), shown);
  EXPECT_EQ(apertureModel()->circleCenterX(), int(150 - shown.origin.x));
}

// A whole session: crop, turn, an effect, a frame, a label and the big aperture, stored through
// the album. The stored file has the cropped and turned size, and what the canvas showed last.
TEST_F(EditorToolJoins, AWholeSessionIsStoredAsItWasShown) {
  openPhoto();
  cropSixteenByNine();
  tapTool(editor->rotateButton());
  tap(editor->rotateViewController()->rightRorateButton());
  hostUI->wait(0.6);

  tapTool(editor->fxButton());
  auto fx = editor->fxViewController();
  tap(fx->fxToolbarView()->viewWithTag(11));
  ASSERT_TRUE(waitUntil([&] { return fx->thumbnailsComplete() && !fx->fxIDArray().empty(); }));
  tap(fx->thumbnailViews()[0]);
  settle();
  // The turn was taken over: the picture on the canvas stands upright now.
  ASSERT_EQ(editor->imageCanvas()->image()->CGImage()->width(), 338);
  ASSERT_EQ(editor->imageCanvas()->image()->CGImage()->height(), 600);

  tapTool(editor->borderButton());
  auto border = editor->borderViewController();
  auto frame = border->borderButton(3);
  border->previewButtonsScrollView()->setContentOffset(CGPointMake(0, 0));
  tap(frame);
  settle();

  tapTool(editor->wordsButton());
  auto words = editor->wordsViewController();
  tap(words->templateButtons()[0]);
  settle();
  ASSERT_EQ(words->stickers().size(), 1u);

  tapTool(editor->bigApertureButton());
  EXPECT_EQ(storedStickers(), 1u);
  tap(editor->bigApertureViewController()->blurButton(5));
  settle();
  const UIImagePtr shown = editor->imageCanvas()->image();
  ASSERT_TRUE(shown);

  const UIImagePtr saved = saveAndReadBack();
  ASSERT_TRUE(saved);
  // 1200 x 675 cropped (give or take the half pixels at its ends), turned right.
  ASSERT_NEAR(saved->CGImage()->width(), 675, 1);
  ASSERT_EQ(saved->CGImage()->height(), 1200);
  // The label: 100 x 20 points in the middle of the shown picture, 1200 / 399 pixels a point;
  // right of its text it is flat paint over the checkerboard.
  const double ppp = 1200.0 / 399;
  const int mid = saved->CGImage()->width() / 2;
  EXPECT_LT(contrast(saved, int(mid + 44 * ppp), 597, 5), 3);
  // Sharp just below the label (inside the focus), blurred far from it.
  EXPECT_GT(contrast(saved, mid, 700, 20), 3 * contrast(saved, 150, 250, 20));
  // Block by block, the stored picture is the one shown: frame, effect, label and blur included.
  const double r = double(saved->CGImage()->width()) / shown->CGImage()->width();
  for (auto [bx, by] : std::vector<std::pair<int, int>>{{2, 2}, {160, 4}, {300, 300}, {169, 298}, {30, 500}, {320, 580}, {169, 150}})
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(meanChannel(saved, bx * r, by * r, (bx + 12) * r, (by + 12) * r, shift),
                  meanChannel(shown, bx, by, bx + 12, by + 12, shift), 12)
          << bx << "," << by << " shift " << shift;
}

}  // namespace editor_joins_test_cases
