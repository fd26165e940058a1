// The home screen's side of the hand-offs between feature screens: the editor, the collage, the
// album and the camera call back here to have the next screen brought forward, a picture saved or
// the share screen shown.
#include "app/home/HomePageViewController.h"

#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// Yields a copy of the picture's "{GPS}" metadata, or an empty dictionary when the key is absent
// or holds something other than a dictionary. Callers can therefore pass the result to the share
// screen without a check of their own.
Dictionary gpsOf(const ExtImagePtr& image) {
  if (const Value* gps = image->metaData().get("{GPS}"))
    if (const Dictionary* d = gps->dictionary()) return *d;
  return {};
}

// The picture handed to the share screen from the collage or the album.
constexpr double kSharePixelBudget = 1000000;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The editor

void HomePageViewController::imageEditViewControllerExtImageForEditSwitchBlock(ImageEditViewController*,
                                                                               SwitchBlock block) {
  // A missing selector still gets an answer, a null picture, so the editor is not left waiting for
  // its block. The block has to accept null anyway, since the record passed to it further down may
  // be null too.
  auto selector = imageSelectorController();
  if (!selector) {
    if (block) block(nullptr);
    return;
  }
  // The selector is already open for another request: this one changes nothing.
  if (!selector->beginRequest()) return;
  // The same selector object also serves the collage, which switches it to its own kind of choice.
  // Both flags are therefore set for this request, before the next turn puts the selector's view
  // on the screen.
  selector->setBMutipleMode(false);
  selector->setCollage(false);
  std::weak_ptr<HomePageViewController> weak = self();
  onNextTurn([weak, block] {
    auto s = weak.lock();
    if (!s) return;
    // This callback runs on the main queue once the choice has been read on a background queue.
    // requestOnePhoto starts the selector's exit only after it returns, so the block has its
    // record before the selector begins to leave.
    s->requestOnePhoto(s->view(), true, [weak, block](const ExtImagePtr& record) {
      auto s2 = weak.lock();
      if (!s2) return;
      if (block) block(record);
      // The selector outlives the request, so the choice is cleared here, after the block has had
      // it, and is not left over for the next request.
      s2->imageSelectorController_->setSelectedImage(nullptr);
      // Goes through the member and not the getter, so no editor is made merely to have its scroll
      // view shown.
      if (s2->imageEditVC_) s2->imageEditVC_->canvasScrollView()->setHidden(false);
      s2->currentWorkView_ = WorkViewEditor;
    });
  });
}

// An adapter over the reporting version below. A false result is dropped here without a word, so a
// caller that must react to a failed save has to use the reporting version.
void HomePageViewController::imageEditViewControllerEndEditImage(ImageEditViewController* editor,
                                                                 const ExtImagePtr& image,
                                                                 std::function<void()> completionBlock) {
  // The completion runs only for a picture that was stored: the editor's edits stay otherwise.
  imageEditViewControllerEndEditImageReporting(editor, image, [completionBlock](bool saved) {
    if (saved && completionBlock) completionBlock();
  });
}

// Starts the save and returns; the result comes later through `done`, on the main queue whatever
// thread the album reports from. An empty `done` is allowed, and the save runs all the same.
void HomePageViewController::imageEditViewControllerEndEditImageReporting(ImageEditViewController*,
                                                                          const ExtImagePtr& image,
                                                                          std::function<void(bool)> done) {
  auto album = albumViewController();  // held for the whole call
  if (!album) return;
  album->setLatestImage(nullptr);
  // The switches are read at the moment of saving, so a change made in the settings counts from
  // the next save on. Note that bNormalSave goes to the album negated.
  SettingsModel& settings = SettingsModel::getInstance();
  // The album tells the person how it went (stored, stored without the system-library copy, or
  // not stored and why); the editor hears whether to close.
  album->syncSaveImage(image, !settings.bNormalSave(), settings.bSaveToSystemAlbum(),
                       [done](const AlbumSaveOutcome& outcome) {
                         if (!done) return;
                         // `outcome` is a reference that need not outlive the album's callback, so
                         // the bool is copied out before the hop to the main queue.
                         const bool saved = outcome.saved;
                         dispatch_async(dispatch_get_main_queue(), [done, saved] { done(saved); });
                       });
}

// isViewLoaded() is asked before view(), since asking an unloaded controller for its view would
// load it. The camera's view is taken off only if it sits directly in the home view.
void HomePageViewController::exitImageEditViewController(ImageEditViewController*) {
  if (auto album = albumViewController()) album->removeExpiredPhotos();
  if (cameraController_ && cameraController_->isViewLoaded() && cameraController_->view()->superview() == view().get())
    cameraController_->view()->removeFromSuperview();
}

// With `needSave` the picture first goes to the album and the share screen opens once the album
// has reported; without it the share screen opens on a later main-queue turn and the picture
// counts as saved. Both ways end in `goOn`.
void HomePageViewController::imageEditViewControllerShareImage(ImageEditViewController*, const ExtImagePtr& image,
                                                               bool needSave) {
  // Dropping the old screen makes shareViewController() below build a new one, so nothing set on
  // the last one, such as the isFromAlbum mark of a share from the album, carries over. This
  // happens even when `image` is null.
  dropShareViewController();
  if (!image) return;
  currentWorkView_ = WorkViewShare;
  auto share = shareViewController();
  if (!share) return;
  share->setIsImageChanged(needSave);
  std::weak_ptr<HomePageViewController> weak = self();
  // `saved`: the picture is stored. One that could not be (the album told why) is still shared,
  // without the "saved" mark, and the editor keeps it as unsaved edits.
  auto goOn = [weak, share, image](bool saved) {
    // `goOn` holds the share screen strongly, so the screen lives until it is shown even if the
    // home screen lets go of it during the save. The home screen itself is held weakly, and
    // without it nothing is shown.
    auto s = weak.lock();
    if (!s) return;
    auto editor = s->imageEditVC();
    share->setGpsDateDictionary(gpsOf(image));
    // The picture shown for sharing is the editor's own share image; `image` contributes just its
    // GPS data here.
    share->setPreShareImage(editor->savedShareImage());
    share->setIsImageUnsaved(!saved);
    s->showShareScreen(share, editor->isViewLoaded() ? editor->view() : nullptr);
    editor->shareAndSaveButton()->setEnabled(true);
    if (saved) editor->setNeedSave(false);
  };
  if (needSave) {
    auto album = albumViewController();
    if (!album) return;
    album->setLatestImage(nullptr);
    SettingsModel& settings = SettingsModel::getInstance();
    album->syncSaveImage(image, !settings.bNormalSave(), settings.bSaveToSystemAlbum(),
                         [goOn](const AlbumSaveOutcome& outcome) {
                           const bool saved = outcome.saved;
                           dispatch_async(dispatch_get_main_queue(), [goOn, saved] { goOn(saved); });
                         });
  } else {
    // Nothing has to be stored, so `goOn` gets true. It is still queued, which lets this call
    // return before the share screen comes up, as it does on the saving path.
    dispatch_async(dispatch_get_main_queue(), [goOn] { goOn(true); });
  }
}

// `over` can serve as a reference only while it is a direct child of the home view, because the
// insertion works among siblings. Otherwise, and for a null `over`, the share screen goes on top
// of everything.
void HomePageViewController::showShareScreen(const std::shared_ptr<ShareViewController>& share,
                                             const std::shared_ptr<UIView>& over) {
  auto v = share->view();
  if (over && over->superview() == view().get()) view()->insertSubviewAboveSubview(v, over.get());
  else view()->addSubview(v);
}

// ---------------------------------------------------------------------------------------------
// The collage

void HomePageViewController::collageViewControllerImagesForCollageBlock(CollageViewController*,
                                                                        std::function<void()> block) {
  auto selector = imageSelectorController();
  auto collage = collageController();
  // beginRequest() stands last in the test, so a request is opened only once both the selector and
  // the collage exist.
  if (!selector || !collage || !selector->beginRequest()) return;
  chooseForCollage(*selector, true, true);
  std::weak_ptr<HomePageViewController> weak = self();
  onNextTurn([weak, block] {
    auto s = weak.lock();
    if (!s) return;
    auto collage = s->collageController();
    collage->view()->setAlpha(0);
    s->requestCollagePhotos(s->view(), true, [weak, block](const std::optional<std::vector<UIImagePtr>>& images) {
      auto s2 = weak.lock();
      if (!s2) return;
      // No selection turns into an empty list, so the collage is emptied and the block still runs.
      // The switch request below differs: it leaves the collage's pictures alone in that case.
      s2->collageController()->setCollageImages(images.value_or(std::vector<UIImagePtr>{}));
      if (block) block();
      s2->currentWorkView_ = WorkViewCollage;
    });
  });
}

// Changes the pictures of a collage that is already open. `block` hears true when a selection came
// back, and false when none did or when the selector could not be made.
void HomePageViewController::collageViewControllerImagesForCollageSwitchBlock(CollageViewController*,
                                                                              std::function<void(bool)> block) {
  auto selector = imageSelectorController();
  if (!selector) {
    if (block) block(false);
    return;
  }
  if (!selector->beginRequest()) return;
  // The previous selection is not cleared, because selectorOverCollage() marks the collage's
  // present pictures as chosen and the person goes on from there.
  chooseForCollage(*selector, true, false);
  std::weak_ptr<HomePageViewController> weak = self();
  onNextTurn([weak, block] {
    auto s = weak.lock();
    if (!s) return;
    auto collage = s->selectorOverCollage();
    s->requestCollagePhotos(collage->view(), true,
                            [weak, block](const std::optional<std::vector<UIImagePtr>>& images) {
                              auto s2 = weak.lock();
                              if (!s2) return;
                              if (images) s2->collageController()->setCollageImages(*images);
                              if (block) block(images.has_value());
                              s2->currentWorkView_ = WorkViewCollage;
                            });
  });
}

// Runs `block` on a later main-queue turn with touches locked until then. The lock is taken at
// once, while the queued block is being built, and lives in its `change` capture, so it goes when
// the finished block is destroyed. Without it a tap could slip in before the turn.
void HomePageViewController::onNextTurn(Block block) {
  dispatch_async(dispatch_get_main_queue(), [block = std::move(block), change = lockKeyWindowTouchesForScreenChange()] {
    block();
  });
}

// Fits the selector to the collage's view, into which the callers then put it, and preselects the
// pictures the collage holds. imageSelectorController_ is used without a check: it must have been
// made first, as both callers do before they queue their turn.
std::shared_ptr<CollageViewController> HomePageViewController::selectorOverCollage() {
  auto collage = collageController();
  auto selector = imageSelectorController_;
  selector->selectorView()->setFrame(collage->view()->bounds());
  selector->setSelectedImagesWithFullscreenImages(collage->collageImages());
  return collage;
}

// Gives the pixel limit for one replaced collage picture. "iPod5,1" gives 350000 and "iPhone6,1"
// gives 700000; a device with no known name gets the smaller limit.
double HomePageViewController::collageCellPixelBudget(const std::optional<std::string>& platformString) {
  if (!platformString || platformString->find("iPod") != std::string::npos) return 350000;
  return 700000;
}

// Replaces a single picture of the open collage, the one at `index`. `block` hears true only if
// the new picture really went into that place.
void HomePageViewController::collageViewControllerIndexSwitchCollageBlock(CollageViewController*, int index,
                                                                          std::function<void(bool)> block) {
  auto selector = imageSelectorController();
  if (!selector) {
    if (block) block(false);
    return;
  }
  if (!selector->beginRequest()) return;
  chooseForCollage(*selector, false, true);
  std::weak_ptr<HomePageViewController> weak = self();
  onNextTurn([weak, block, index] {
    auto s = weak.lock();
    if (!s) return;
    auto collage = s->selectorOverCollage();
    s->requestOnePhoto(collage->view(), true, [weak, block, index](const ExtImagePtr& record) {
      auto s2 = weak.lock();
      if (!s2) return;
      if (!record || record->images().empty()) {
        if (block) block(false);
      } else {
        auto picture = UIImageSizeAdditional::scaleImageWithPixel(
            record->fullImage(), collageCellPixelBudget(UIDeviceHardware::platformString()));
        // A reference into the collage's own list, so the assignment below changes the collage
        // itself.
        auto& images = s2->collageController()->collageImages();
        // The index was given before the selector was shown, so it is checked against the list as
        // it is now: with 4 pictures, 0 to 3 fit, while 4 and -1 do not. The sign is tested before
        // the cast, which would turn -1 into a huge number. A null scaled picture also counts as
        // not fitting.
        const bool fits = index >= 0 && static_cast<size_t>(index) < images.size() && picture;
        if (fits) images[static_cast<size_t>(index)] = picture;
        if (block) block(fits);
        s2->imageSelectorController_->setSelectedImage(nullptr);
      }
      s2->currentWorkView_ = WorkViewCollage;
    });
  });
}

void HomePageViewController::collageViewControllerEndCollageImageFinishBlock(CollageViewController* collage,
                                                                             ExtImagePtr image,
                                                                             std::function<void()> finishBlock) {
  // The finish block runs after the save, however it ended.
  collageViewControllerEndCollageImageReporting(collage, std::move(image), [finishBlock](bool) {
    if (finishBlock) finishBlock();
  });
}

// Moves the save off the main queue; albumViewController() then waits for the main thread to hand
// over the album. `done` is called straight from the album's callback with no hop, so it must not
// assume that it runs on the main thread.
void HomePageViewController::collageViewControllerEndCollageImageReporting(CollageViewController*, ExtImagePtr image,
                                                                           std::function<void(bool)> done) {
  std::weak_ptr<HomePageViewController> weak = self();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, image, done] {
    auto s = weak.lock();
    if (!s) return;
    auto album = s->albumViewController();
    if (!album) return;
    album->setLatestImage(nullptr);
    album->saveCollagedImage(image ? image->fullImage() : nullptr,
                             SettingsModel::getInstance().bSaveToSystemAlbum(),
                             [done](const AlbumSaveOutcome& outcome) {
                               if (done) done(outcome.saved);
                             });
  });
}

// Only a collage marked as modified is stored first; otherwise sharing goes ahead as for a saved
// picture. The album gets the picture at full size, the share screen one scaled to
// kSharePixelBudget.
void HomePageViewController::shareImage(CollageViewController* c, ExtImagePtr image, bool change) {
  UIImagePtr picture = image ? image->fullImage() : nullptr;
  std::weak_ptr<HomePageViewController> weak = self();
  // A collage that could not be stored is still shared, without the "saved" mark, and stays
  // marked as changed.
  auto goOn = [weak, picture, change](bool saved) {
    auto s = weak.lock();
    if (!s) return;
    auto share = s->shareViewController();
    if (!share) return;
    share->setPreShareImage(UIImageSizeAdditional::scaleImageWithPixel(picture, kSharePixelBudget));
    share->setIsImageChanged(change);
    share->setIsImageUnsaved(!saved);
    s->showShareScreen(share, nullptr);
    s->currentWorkView_ = WorkViewShare;
    // Uses the member, so a collage released in the meantime is not made again just to clear its
    // mark.
    if (saved && s->collageController_) s->collageController_->setModifyImage(false);
  };
  if (c && c->modifyImage()) {
    auto album = albumViewController();
    if (!album) return;
    album->setLatestImage(nullptr);
    album->saveCollagedImage(picture, SettingsModel::getInstance().bSaveToSystemAlbum(),
                             [goOn](const AlbumSaveOutcome& outcome) {
                               const bool saved = outcome.saved;
                               dispatch_async(dispatch_get_main_queue(), [goOn, saved] { goOn(saved); });
                             });
  } else {
    dispatch_async(dispatch_get_main_queue(), [goOn] { goOn(true); });
  }
}

// Takes the other screens' views off when the collage is left. They are reached through the
// members and hasShareViewController(), so none is made only to be removed, and unloaded ones are
// passed over because view() would load them.
void HomePageViewController::returnFromCollageViewController(CollageViewController*) {
  std::vector<std::shared_ptr<UIViewController>> screens = {albumController_,    userGuideCotroller_, helpController_,
                                                            recommendController_, imageEditVC_,        cameraController_,
                                                            settingsViewController_};
  if (auto share = hasShareViewController() ? shareViewController() : nullptr) screens.push_back(share);
  for (const auto& screen : screens)
    if (screen && screen->isViewLoaded()) screen->view()->removeFromSuperview();
  if (imageSelectorController_) imageSelectorController_->selectorView()->removeFromSuperview();
}

// ---------------------------------------------------------------------------------------------
// The album

void HomePageViewController::albumViewControllerEditImage(AlbumViewController*, const ExtImagePtr& image) {
  if (!image) return;
  // A record with two or more images goes to the HDR merge, which takes the whole record; a single
  // image goes straight into the editor.
  if (image->images().size() >= 2) {
    loadHDRMerginView(image);
    return;
  }
  auto full = image->fullImage();
  if (!full) return;
  auto editor = imageEditVC();
  if (!editor) return;
  editor->setOriginalMetadata(image->metaData());
  editor->setFullImage(full);
  editor->fetchProcessingFullImage();
  auto preview = image->fullscreenImage();
  editor->setPreviewImage(preview ? preview : UIImageSizeAdditional::scaleToSizeMin(full, 600));
  releaseCameraController();
  auto v = editor->view();
  v->setAlpha(0);
  view()->addSubview(v);
  // The canvas stays hidden while the editor fades in. The completion holds the editor itself, so
  // the canvas is shown again even if the home screen has gone; only currentWorkView_ needs the
  // home screen.
  editor->imageCanvas()->setHidden(true);
  editor->updateImageEditUI();
  std::weak_ptr<HomePageViewController> weak = self();
  UIView::animateWithDuration(0.6, [v] { v->setAlpha(1); }, [weak, editor](bool) {
    editor->imageCanvas()->setHidden(false);
    if (auto s = weak.lock()) s->currentWorkView_ = WorkViewEditor;
  });
}

void HomePageViewController::albumViewControllerCollage(AlbumViewController*, const ExtImagePtr& image) {
  playFunctionSound();
  auto selector = imageSelectorController();
  if (!selector || !collageController() || !selector->beginRequest()) return;
  // Clearing is off because the album's picture is put in as the selection on the next line.
  chooseForCollage(*selector, true, false);
  selector->setSelectedImages(std::vector<ExtImagePtr>{image});
  std::weak_ptr<HomePageViewController> weak = self();
  requestCollagePhotos(view(), true, [weak](const std::optional<std::vector<UIImagePtr>>& images) {
    auto s = weak.lock();
    // Without a selection the collage keeps its pictures and is not brought up;
    // requestCollagePhotos still sends the selector away after this return.
    if (!s || !images) return;
    s->currentWorkView_ = WorkViewCollage;
    auto collage = s->collageController();
    collage->setCollageImages(*images);
    s->view()->addSubview(collage->view());
  });
}

// There is no save step here, since the picture comes out of the album; isFromAlbum tells the
// share screen so.
void HomePageViewController::albumViewControllerShareImage(AlbumViewController*, const ExtImagePtr& image) {
  if (!image || !image->isValid()) return;
  auto share = shareViewController();
  if (!share) return;
  share->setGpsDateDictionary(gpsOf(image));
  share->setPreShareImage(UIImageSizeAdditional::scaleImageWithPixel(image->fullImage(), kSharePixelBudget));
  share->setIsFromAlbum(true);
  showShareScreen(share, nullptr);
  currentWorkView_ = WorkViewShare;
}

void HomePageViewController::loadHDRMerginView(const ExtImagePtr& image) {
  playFunctionSound();
  auto editor = imageEditVC();
  if (!editor) return;
  editor->setIsComeFromHDR(true);
  editor->setNeedSave(true);
  // No lock of its own: the merge screen locks the touches when it is handed the series below,
  // until its merge has ended.
  releaseCameraController();
  view()->addSubview(editor->view());
  currentWorkView_ = WorkViewEditor;
  // The editor's HDR tool: its button and title, its merge screen over the content view, the HDR
  // tool bar; the merge's result becomes the photo being edited.
  editor->enterHDR(image);
}

// ---------------------------------------------------------------------------------------------
// The camera

void HomePageViewController::jumpToAlbumFromCameraViewController(CameraViewController*) {
  std::weak_ptr<HomePageViewController> weak = self();
  // The swap runs while the shutter is shut, so the camera's view gives way to the album's out of
  // sight. The album goes below the halves; added on top, it would show before they open.
  closeCameraAnimation(
      [weak] {
        auto s = weak.lock();
        if (!s) return;
        s->playFunctionSound();
        if (s->cameraController_ && s->cameraController_->isViewLoaded())
          s->cameraController_->view()->removeFromSuperview();
        if (auto album = s->albumViewController()) s->insertBelowShutter(album->view());
        s->currentWorkView_ = WorkViewAlbum;
      },
      [] {});
}

void HomePageViewController::closeCamera() {
  std::weak_ptr<HomePageViewController> weak = self();
  // onClearCamera() runs behind the shut halves, and the opening that follows shows the result.
  closeCameraAnimation(
      [weak] {
        auto s = weak.lock();
        if (s && s->cameraController_) s->cameraController_->onClearCamera();
      },
      [] {});
}
