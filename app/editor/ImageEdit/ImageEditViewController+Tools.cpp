// The editor's tools: their buttons and bars, handing the picture over from one tool to the next,
// and hosting the big aperture, words and border tools.
#include "app/editor/ImageEdit/ImageEditViewController.h"

#include "app/editor/ImageEdit/AdjustViewController.h"
#include "app/editor/ImageEdit/BigApertureViewController.h"
#include "app/editor/ImageEdit/BorderViewController.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "app/editor/ImageEdit/OneTapEnhanceViewController.h"
#include "app/editor/ImageEdit/WordsViewController.h"
#include "app/foundation/AppDelegate.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// Marks the one bar that sits in bottomAnimationAreaView_. switchUIModelByButtonTag and
// clearAllStatus(1) find the current bar by this tag alone, so whatever places a bar there has to
// set it first.
constexpr int kBarTag = 100;

// The one tap name is also written out in addOneTapEnhaceView, so a renamed picture has to be
// changed in both places.
const char* titleImageForTag(int tag) {
  switch (tag) {
    case EditorToolTagHDR: return "on_font_hdr.png";
    case EditorToolTagOneTap: return "on_font_tapEnhance.png";
    case EditorToolTagCrop: return "on_font_crop.png";
    case EditorToolTagRotate: return "on_font_rotate.png";
    case EditorToolTagFX: return "on_font_fx.png";
    case EditorToolTagBorder: return "on_font_frame.png";
    case EditorToolTagAdjust: return "on_font_edit2.png";
    case EditorToolTagBigAperture: return "on_font_bigAperture.png";
    case EditorToolTagWords: return "on_font_txt2.png";
  }
  return "";
}

}  // namespace

// ---- tools --------------------------------------------------------------------------------------

std::shared_ptr<UIButton> ImageEditViewController::buttonForTag(int tag) {
  // The result is null for a tag that names no tool, and callers have to test for it as
  // deselectAllButtons does.
  switch (tag) {
    case EditorToolTagHDR: return hdrButton_;
    case EditorToolTagOneTap: return oneTapEnhanceButton_;
    case EditorToolTagCrop: return cropButton_;
    case EditorToolTagRotate: return rotateButton_;
    case EditorToolTagFX: return fxButton_;
    case EditorToolTagBorder: return borderButton_;
    case EditorToolTagAdjust: return editButton_;
    case EditorToolTagBigAperture: return bigApertureButton_;
    case EditorToolTagWords: return wordsButton_;
  }
  return nullptr;
}

void ImageEditViewController::deselectAllButtons() {
  // The range 0 to 8 takes in the tool tags and is repeated in switchUIModelByButtonTag. A tool
  // with a tag beyond 8 would keep its button selected here and get no bar there, so both ranges
  // have to grow together.
  for (int t = 0; t <= 8; ++t)
    if (auto b = buttonForTag(t)) b->setSelected(false);
}

std::shared_ptr<UIView> ImageEditViewController::barForTag(int tag) {
  // This is more than a lookup: the FX, adjust, one tap, big aperture, words and border accessors
  // build their controller and load its view on first use. Asking for a bar can therefore create
  // the whole tool, so don't call this just to test whether a tool is open.
  switch (tag) {
    case EditorToolTagFX: return fxViewController()->fxToolbarView();
    case EditorToolTagAdjust: return adjustViewController()->adjustToolBarScrollView();
    case EditorToolTagOneTap: return oneTapEnhanceViewController()->view();
    case EditorToolTagCrop: return cropViewController()->cropToolbarView();
    case EditorToolTagRotate: return rotateViewController()->rotateToolbarView();
    case EditorToolTagBigAperture: return bigApertureViewController()->bigApertureToolView();
    case EditorToolTagWords: return wordsViewController()->wordsToolBarView();
    case EditorToolTagBorder: return borderViewController()->borderToolbarView();
    case EditorToolTagHDR: return hdrMerginViewController()->hdrMergeToolBar();
    default: return nullptr;  // the other tools' bars come with their screens
  }
}

std::shared_ptr<FXViewController> ImageEditViewController::fxViewController() {
  // Built on first use and given the preview of that moment; later calls return the same
  // controller without handing over a newer picture. clearAllStatus(1) drops it, which is how the
  // next photo gets a controller with its own preview.
  if (!fxViewController_) {
    fxViewController_ = std::make_shared<FXViewController>(FXViewController::nibNameForScreen(tallScreen()));
    fxViewController_->view();
    fxViewController_->setProcessImage(previewImage_);
  }
  return fxViewController_;
}

std::shared_ptr<AdjustViewController> ImageEditViewController::adjustViewController() {
  // Unlike the FX and border tools, this one is handed no picture when it is built.
  if (!adjustViewController_) {
    adjustViewController_ = std::make_shared<AdjustViewController>(AdjustViewController::nibNameForScreen(tallScreen()));
    adjustViewController_->view();
  }
  return adjustViewController_;
}

std::shared_ptr<OneTapEnhanceViewController> ImageEditViewController::oneTapEnhanceViewController() {
  if (!oneTapEnhanceViewController_) {
    oneTapEnhanceViewController_ =
        std::make_shared<OneTapEnhanceViewController>(OneTapEnhanceViewController::nibNameForScreen(tallScreen()));
    // The tool shares the editor's own previewLock_, the one onBigAperture and onWords hold while
    // a crop or rotate is rendered. It is set before view() so that it is already in place while
    // the view loads.
    oneTapEnhanceViewController_->setPreviewLock(previewLock_);
    oneTapEnhanceViewController_->view();
  }
  return oneTapEnhanceViewController_;
}

void ImageEditViewController::commonToolButton(UIButton* button, int tag, int modelKey) {
  if (auto app = AppDelegate::getInstance()) app->playNormalBtnSound();
  // A tap on the tool that is already open ends here, after the click sound, so its state is not
  // rebuilt. A sender that is not a button arrives as null and ends here too.
  if (!button || button->selected()) return;
  // Must come before setSelected(true): it deselects every tool button, this one included, and
  // hides the views of the tool being left.
  clearAllStatus(0);
  button->setSelected(true);
  titleImageView_->setImage(UIImage::imageNamed(titleImageForTag(tag)));
  if (tag == EditorToolTagFX) {
    auto fx = fxViewController();
    auto v = fx->view();
    CGRect f = v->frame();
    f.origin = CGPointMake(0, 44);
    v->setFrame(f);
    mainView_->addSubview(v);
    // clearAllStatus(0) only hides this view when another tool is chosen and leaves it in
    // mainView_, so each return to the tool has to show it again.
    v->setHidden(false);
  }
  if (tag == EditorToolTagBorder) {
    // Placed like the effects tool's view but left hidden: only its bar is seen.
    auto v = borderViewController()->view();
    CGRect f = v->frame();
    f.origin = CGPointMake(0, 44);
    v->setFrame(f);
    mainView_->addSubview(v);
    v->setHidden(true);
  }
  if (tag == EditorToolTagAdjust) {
    auto v = adjustViewController()->view();
    // The strip keeps its size of 320 by 41 on both screens and only sits 88 points lower on the
    // tall one (418 against 330).
    v->setFrame(tallScreen() ? CGRectMake(0, 418, 320, 41) : CGRectMake(0, 330, 320, 41));
    mainView_->addSubview(v);
    v->setHidden(false);
  }
  // The bar is switched before the model, because exitRotateCropAndEnterNewModel may start a
  // render for a crop or rotate that is still pending.
  switchUIModelByButtonTag(tag, true);
  exitRotateCropAndEnterNewModel(modelKey);
}

void ImageEditViewController::onOneTapEnhance(UIResponder* sender) {
  commonToolButton(dynamic_cast<UIButton*>(sender), EditorToolTagOneTap, ImageModelKeyOneTapEnhance);
}
void ImageEditViewController::onFX(UIResponder* sender) {
  commonToolButton(dynamic_cast<UIButton*>(sender), EditorToolTagFX, ImageModelKeyFX);
}

void ImageEditViewController::onEdit(UIResponder* sender) {
  commonToolButton(dynamic_cast<UIButton*>(sender), EditorToolTagAdjust, ImageModelKeyAdjust);
}

void ImageEditViewController::onBorder(UIResponder* sender) {
  commonToolButton(dynamic_cast<UIButton*>(sender), EditorToolTagBorder, ImageModelKeyBorder);
}

// Second half of a tool switch: makes modelKey the start model, then settles what the tool being
// left still had open, first a pending crop or rotate and then the words tool.
void ImageEditViewController::exitRotateCropAndEnterNewModel(int modelKey) {
  imageCanvas_->setAlpha(1.0);
  currentInCrop_ = false;
  if (modelManager_) modelManager_->setCurStartModel(modelKey);
  // Coming from one tap, FX, adjust or border, clearAllStatus(0) has already deselected the HDR
  // button, so the test holds and the canvas is shown again. The flag is used up here, so this
  // happens once after each stay in HDR.
  if (!hdrButton_->selected() && didComeFromHDR_) {
    imageCanvas_->setHidden(false);
    didComeFromHDR_ = false;
  }
  renderPendingCropOrRotate();
  if (hasEnterWords_) {
    // Passes true where closeWordsForCropOrRotate passes false: there the entry renders anyway,
    // here no such entry follows.
    if (wordsViewController_) wordsViewController_->exitWords(true);
    // While the HDR button is selected the flag stays set, so a later switch or a save still calls
    // exitWords.
    if (!hdrButton_->selected()) hasEnterWords_ = false;
  }
}

// Opens one tap without a tap on its button and without the slide. It sets by hand what
// commonToolButton and switchUIModelByButtonTag would set: bar tag, button, current tool tag,
// title and start model. It takes no other bar out and deselects no other button, so it suits an
// empty area such as clearAllStatus(1) leaves.
void ImageEditViewController::addOneTapEnhaceView() {
  auto bar = oneTapEnhanceViewController()->view();
  // A bar that is already in place is left alone, together with the button, title and start model
  // that belong to it.
  if (bar->superview() == bottomAnimationAreaView_.get()) return;
  bar->setTag(kBarTag);
  CGRect f = bar->frame();
  f.origin = CGPointMake(0, 0);
  bar->setFrame(f);
  bottomAnimationAreaView_->addSubview(bar);
  bar->setHidden(false);
  oneTapEnhanceButton_->setSelected(true);
  currentSelectedButtonTag_ = EditorToolTagOneTap;
  titleImageView_->setImage(UIImage::imageNamed("on_font_tapEnhance.png"));
  if (modelManager_) modelManager_->setCurStartModel(ImageModelKeyOneTapEnhance);
}

// Swaps the bar in bottomAnimationAreaView_ for that of the given tool and records the tool as
// current. The slide follows the order of the tags: from tag 2 to 5 the new bar comes up from
// below and the old one leaves at the top, from 5 to 2 both move down. After clearAllStatus(1) the
// old tag is -1, so the first tool opened comes from below.
void ImageEditViewController::switchUIModelByButtonTag(int tag, bool animated) {
  const int oldTag = currentSelectedButtonTag_;
  const bool up = oldTag < tag;
  // With a tag outside 0 to 8 there is no new bar: the old one still leaves and the area ends up
  // empty.
  auto newBar = (tag >= 0 && tag <= 8) ? barForTag(tag) : nullptr;
  // Looked up before the new bar is added, because both carry kBarTag and could not be told apart
  // by it afterwards.
  auto oldBar = bottomAnimationAreaView_->viewWithTag(kBarTag);
  if (newBar) newBar->setTag(kBarTag);
  currentSelectedButtonTag_ = tag;
  // Stays false until the old bar is gone; the path without animation sets it back at once, the
  // slide only in its completion block.
  toolBarSwitchAnimationFinished_ = false;
  const CGSize area = bottomAnimationAreaView_->bounds().size;
  if (!animated) {
    // Without the slide the bar needs no lock of its own: the one caller (the HDR tool opening a
    // series) holds the touches until its merge has ended.
    if (oldBar && oldBar != newBar) oldBar->removeFromSuperview();
    if (newBar) {
      CGRect f = newBar->frame();
      f.origin = CGPointMake(0, 0);
      newBar->setFrame(f);
      bottomAnimationAreaView_->addSubview(newBar);
    }
    toolBarSwitchAnimationFinished_ = true;
    return;
  }
  if (newBar) {
    CGRect f = newBar->frame();
    // Starting position just outside the area. In an area 60 high, a bar 50 high starts at y 60
    // when moving up and at y -50 when moving down, and ends at 0 either way.
    f.origin = CGPointMake(0, up ? area.height : -f.size.height);
    newBar->setFrame(f);
    bottomAnimationAreaView_->addSubview(newBar);
  }
  // The blocks keep both bars alive for the length of the slide, even if their controllers are
  // released meanwhile, but hold the editor only weakly, so a slide never prolongs its life.
  std::weak_ptr<ImageEditViewController> weak = weakSelf();
  // No touch lands while the bars slide; the lock goes with the block that ends the slide. A crop
  // or rotate being entered, or a pending one being rendered, holds its own lock meanwhile.
  UIView::animateWithDuration(
      0.3,
      [oldBar, newBar, up, area] {
        // Old and new bar can be the same view when a tool's bar is asked for again. It then only
        // slides in; treated as the old bar as well, it would be removed at the end and leave the
        // area empty.
        if (oldBar && oldBar != newBar) {
          CGRect f = oldBar->frame();
          f.origin.y = up ? -f.size.height : area.height;
          oldBar->setFrame(f);
        }
        if (newBar) {
          CGRect f = newBar->frame();
          f.origin.y = 0;
          newBar->setFrame(f);
        }
      },
      [weak, oldBar, newBar, lock = lockKeyWindowTouches()](bool) {
        if (oldBar && oldBar != newBar) oldBar->removeFromSuperview();
        if (auto self = weak.lock()) self->toolBarSwitchAnimationFinished_ = true;
      });
}

// The kind decides how much goes. 0 is a change of tool: views are hidden and buttons deselected,
// while controllers and edits stay. 1 is the end of a photo: flags, pictures and tool controllers
// are dropped. 2 hands over to clearForNewMerge. Any other value does nothing.
void ImageEditViewController::clearAllStatus(int kind) {
  if (kind == 0) {
    // isViewLoaded is asked first because view() would load a view merely to hide it. The words
    // view is not among those hidden here; hideWordsView does that separately.
    if (fxViewController_ && fxViewController_->isViewLoaded()) fxViewController_->view()->setHidden(true);
    if (adjustViewController_ && adjustViewController_->isViewLoaded()) adjustViewController_->view()->setHidden(true);
    if (bigApertureViewController_ && bigApertureViewController_->isViewLoaded())
      bigApertureViewController_->view()->setHidden(true);
    if (borderViewController_ && borderViewController_->isViewLoaded()) borderViewController_->view()->setHidden(true);
    if (hdrMerginViewController_ && hdrMerginViewController_->isViewLoaded())
      hdrMerginViewController_->view()->setHidden(true);
    deselectAllButtons();
    return;
  }
  if (kind == 2) {
    clearForNewMerge();
    return;
  }
  if (kind == 1) {
    releaseTouchLocks();  // nothing the closed or switched photo waited for comes any more
    // Lies below every tool tag, so no tool counts as current and the next bar slides up.
    currentSelectedButtonTag_ = -1;
    isComeFromHDR_ = false;
    hasEnterCrop_ = hasEnterRotate_ = hasEnterWords_ = false;
    // From here onReturn and onOpen no longer ask about saving, so the edits have to be stored or
    // given up before this kind is used.
    needSave_ = false;
    mergedHDRImageChanged_ = false;
    currentInCrop_ = false;
    deselectAllButtons();
    imageCanvas_->setHidden(false);
    // This also takes care of one tap, whose bar is its whole view; that is why its controller is
    // simply reset further down.
    if (auto bar = bottomAnimationAreaView_->viewWithTag(kBarTag)) bar->removeFromSuperview();
    if (fxViewController_ && fxViewController_->isViewLoaded()) fxViewController_->view()->removeFromSuperview();
    {
      // fetchSaveImage reads and writes these members on a background queue, so they are cleared
      // together under the lock. A save that already took its source keeps that picture alive
      // through its own pointer.
      std::lock_guard<std::mutex> lock(imagesMutex_);
      ++photoGeneration_;  // a reduction still running belongs to the photo being closed
      originalMetadata_.clear();
      processingFullImage_.reset();
      fullImage_.reset();
      savedShareImage_.reset();
    }
    previewImage_.reset();
    imageCanvas_->setImage(nullptr);
    fxViewController_.reset();
    if (adjustViewController_ && adjustViewController_->isViewLoaded()) adjustViewController_->view()->removeFromSuperview();
    adjustViewController_.reset();
    oneTapEnhanceViewController_.reset();
    releaseCropAndRotate();
    releaseBigAperture();
    releaseWords();
    // Here and for the other tools the view is taken off before the controller is reset. The
    // superview holds the view too, so with the controller gone it would stay on screen with
    // nothing left to remove it by.
    if (borderViewController_ && borderViewController_->isViewLoaded()) borderViewController_->view()->removeFromSuperview();
    borderViewController_.reset();
    if (hdrMerginViewController_ && hdrMerginViewController_->isViewLoaded()) {
      hdrMerginViewController_->view()->removeFromSuperview();
      // The merge bar is a view of its own beside the controller's view, so it has to be removed
      // separately.
      if (auto bar = hdrMerginViewController_->hdrMergeToolBar()) bar->removeFromSuperview();
    }
    hdrMerginViewController_.reset();
    // Canvas and tool strip outlive the photo, so zoom and scroll position are put back for the
    // next one.
    canvasScrollView_->setZoomScale(1.0);
    bottomScrollView_->setContentOffset(CGPointMake(0, 0));
  }
}

// Makes room for the HDR button at the left of the strip: the 560 wide row of tools moves right by
// 70 and the scrollable width becomes 70 + 560 = 630. Without HDR the row starts at 0, the same
// layout returnHomePage restores.
void ImageEditViewController::changeBottomToolBar(bool showHDR) {
  bottomScrollView_->setContentSize(CGSizeMake(showHDR ? 630 : 560, 49));
  bottomEditView_->setFrame(CGRectMake(showHDR ? 70 : 0, 0, 560, 49));
  hdrButton_->setHidden(!showHDR);
}

// ---- big aperture and words ---------------------------------------------------------------------

namespace {

// The words tool's news reach the editor through this, so the editor need not be its delegate type.
class EditorWordsDelegate : public WordsViewControllerDelegate {
 public:
  // Held weakly because the editor itself owns this object through wordsDelegate_; a strong
  // pointer back would keep both alive for good. News that comes after the editor is gone is
  // dropped.
  explicit EditorWordsDelegate(std::weak_ptr<ImageEditViewController> editor) : editor_(std::move(editor)) {}
  void wordsViewControllerDidActive(WordsViewController* c) override {
    if (auto e = editor_.lock()) e->wordsViewControllerDidActive(c);
  }

 private:
  std::weak_ptr<ImageEditViewController> editor_;
};

}  // namespace

std::shared_ptr<BigApertureViewController> ImageEditViewController::bigApertureViewController() {
  if (!bigApertureViewController_) {
    bigApertureViewController_ =
        std::make_shared<BigApertureViewController>(BigApertureViewController::nibNameForScreen(tallScreen()));
    bigApertureViewController_->view();
  }
  return bigApertureViewController_;
}

std::shared_ptr<WordsViewController> ImageEditViewController::wordsViewController() {
  if (!wordsViewController_) {
    wordsViewController_ = std::make_shared<WordsViewController>(WordsViewController::nibNameForScreen(tallScreen()));
    // releaseWords drops the controller but not this delegate, so the words tool built for the
    // next photo gets the same one. It is set before view() so that it is there while the view
    // loads.
    if (!wordsDelegate_) wordsDelegate_ = std::make_shared<EditorWordsDelegate>(weakSelf());
    wordsViewController_->setDelegate(wordsDelegate_);
    wordsViewController_->view();
  }
  return wordsViewController_;
}

void ImageEditViewController::wordsViewControllerDidActive(WordsViewController*) {
  // From now on leaving the editor or opening another photo brings up the save question, and
  // fetchSaveImage renders the full picture instead of handing over the source.
  needSave_ = true;
  mergedHDRImageChanged_ = true;
}

// Both scales and the picture's rectangle go to the tool before every entry, the ones after a
// rotate or crop included: the focus is carried over by the ratio of the scales.
void ImageEditViewController::layOutBigAperture(const UIImagePtr& picture) {
  // Has to run before the setters below, so that what they pass on belongs to this picture and not
  // to the one shown before.
  calculateCanvasImageFrame(picture);
  auto tool = bigApertureViewController();
  tool->setPreviewImageScale(previewImageScale_);
  tool->setFullImageScale(fullImageScale_);
  tool->setCanvasShowImageRect(canvasImageFrame_);
  // Tells the tool whether this is its first entry for the picture; onBigAperture clears the flag
  // after its direct entry.
  tool->showBigAperture(isNewImageForBigAperture_);
}

void ImageEditViewController::layOutWords(const UIImagePtr& picture, std::function<void()> done) {
  calculateCanvasImageFrame(picture);
  auto tool = wordsViewController();
  tool->setPreviewImageScale(previewImageScale_);
  tool->setFullImageScale(fullImageScale_);
  tool->setCanvasShowImageRect(canvasImageFrame_);
  tool->setPreviewImage(picture);
  // Entered last, once scales, rectangle and picture are set. The done block is passed on to the
  // tool; onWords has nothing to add afterwards and gives an empty one.
  tool->enterWordsWithCompleteBlock(done);
}

void ImageEditViewController::releaseBigAperture() {
  if (bigApertureViewController_ && bigApertureViewController_->isViewLoaded()) {
    bigApertureViewController_->view()->removeFromSuperview();
    // The bar lives in bottomAnimationAreaView_, not inside the tool's view, so it needs its own
    // removal. The same goes for the words tool's bar and its additional view in releaseWords.
    bigApertureViewController_->bigApertureToolView()->removeFromSuperview();
  }
  bigApertureViewController_.reset();
}

void ImageEditViewController::releaseWords() {
  if (wordsViewController_ && wordsViewController_->isViewLoaded()) {
    wordsViewController_->view()->removeFromSuperview();
    wordsViewController_->textAdditionalView()->removeFromSuperview();
    wordsViewController_->wordsToolBarView()->removeFromSuperview();
  }
  wordsViewController_.reset();
}

// Crop and rotate close an open words tool: its stickers go into the model without a render (the
// entry renders anyway) and its view leaves the picture to the tool.
void ImageEditViewController::closeWordsForCropOrRotate() {
  if (!hasEnterWords_) return;
  if (wordsViewController_) wordsViewController_->exitWords(false);
  hasEnterWords_ = false;
}

void ImageEditViewController::hideWordsView() {
  // Only hides the view; the controller stays, unlike in releaseWords.
  if (wordsViewController_ && wordsViewController_->isViewLoaded()) wordsViewController_->view()->setHidden(true);
}

// Opens the tool by one of two routes. With a crop or rotate pending, that is rendered first and
// the method returns without laying the tool out; otherwise the current work picture is laid out
// at once. commonToolButton does not serve here because it has no such layout step.
void ImageEditViewController::onBigAperture(UIResponder*) {
  if (auto app = AppDelegate::getInstance()) app->playNormalBtnSound();
  if (bigApertureButton_->selected()) return;
  clearAllStatus(0);
  bigApertureButton_->setSelected(true);
  auto tool = bigApertureViewController();
  auto v = tool->view();
  CGRect f = v->frame();
  f.origin = CGPointMake(0, 44);
  v->setFrame(f);
  mainView_->addSubview(v);
  switchUIModelByButtonTag(EditorToolTagBigAperture, true);
  v->setHidden(false);
  titleImageView_->setImage(UIImage::imageNamed(titleImageForTag(EditorToolTagBigAperture)));
  if (modelManager_) modelManager_->setCurStartModel(ImageModelKeyBigAperture);
  imageCanvas_->setAlpha(1.0);
  // No test of the HDR button is needed as in exitRotateCropAndEnterNewModel, since
  // clearAllStatus(0) has just deselected it.
  if (didComeFromHDR_) {
    imageCanvas_->setHidden(false);
    didComeFromHDR_ = false;
  }
  if (hasEnterWords_) {
    if (wordsViewController_) wordsViewController_->exitWords(true);
    hasEnterWords_ = false;
  }
  currentInCrop_ = false;
  if (hasEnterCrop_ || hasEnterRotate_) {
    // Keeps crop from being entered again while its result is still being rendered.
    if (hasEnterCrop_) cropButton_->setEnabled(false);
    previewLock_->hold();  // until the render that takes the crop or rotate over is shown
    ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyRotateCrop);
    return;
  }
  if (canvasScrollView_->zoomScale() != 1.0) canvasScrollView_->setZoomScale(1.0, true);
  // Without a model manager there is no work picture to ask for, so the plain preview is used.
  // This comes after the words tool has been closed above.
  layOutBigAperture(modelManager_ ? modelManager_->currentWorkImageForModel(ImageModelKeyBigAperture) : previewImage_);
  // Reached on the direct route only; after a pending crop or rotate the flag is still as it was.
  isNewImageForBigAperture_ = false;
}

void ImageEditViewController::onWords(UIResponder*) {
  if (auto app = AppDelegate::getInstance()) app->playNormalBtnSound();
  if (wordsButton_->selected()) return;
  clearAllStatus(0);
  wordsButton_->setSelected(true);
  titleImageView_->setImage(UIImage::imageNamed(titleImageForTag(EditorToolTagWords)));
  auto tool = wordsViewController();
  auto v = tool->view();
  CGRect f = v->frame();
  f.origin = CGPointMake(0, 44);
  v->setFrame(f);
  // Parked directly above the top edge of mainView_: at y -368 with a height of 368 its lower edge
  // is at 0, so nothing of it shows yet. The short screen does the same with 280.
  tool->textAdditionalView()->setFrame(tallScreen() ? CGRectMake(0, -368, 320, 368) : CGRectMake(0, -280, 320, 280));
  mainView_->addSubview(v);
  mainView_->addSubview(tool->textAdditionalView());
  switchUIModelByButtonTag(EditorToolTagWords, true);
  if (modelManager_) modelManager_->setCurStartModel(ImageModelKeyWords);
  imageCanvas_->setAlpha(1.0);
  currentInCrop_ = false;
  if (hasEnterCrop_ || hasEnterRotate_) {
    // If both flags are set, crop decides. It also blocks the words bar, so that no words can be
    // added before the cropped picture is there.
    if (hasEnterCrop_) {
      tool->wordsToolBarView()->setUserInteractionEnabled(false);
      cropButton_->setEnabled(false);
    } else {
      rotateButton_->setEnabled(false);
    }
    previewLock_->hold();  // until the render that takes the crop or rotate over is shown
    ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyRotateCrop);
  } else {
    if (canvasScrollView_->zoomScale() != 1.0) canvasScrollView_->setZoomScale(1.0, true);
    v->setHidden(false);
    layOutWords(modelManager_ ? modelManager_->currentWorkImageForModel(ImageModelKeyWords) : previewImage_, [] {});
    // The tool has been given the picture and shows it in its own view, so the canvas below is
    // hidden. On the pending route the canvas stays visible for the render.
    imageCanvas_->setHidden(true);
  }
  // Set on both routes: the next change of tool, a save or a share goes by this flag to call
  // exitWords.
  hasEnterWords_ = true;
}

// ---- border tool ----------------------------------------------------------------------------------

std::shared_ptr<BorderViewController> ImageEditViewController::borderViewController() {
  // As with the FX tool, the preview is handed over only when the controller is built, so a new
  // photo needs the reset in clearAllStatus(1).
  if (!borderViewController_) {
    borderViewController_ = std::make_shared<BorderViewController>(BorderViewController::nibNameForScreen(tallScreen()));
    borderViewController_->view();
    borderViewController_->setProcessImage(previewImage_);
  }
  return borderViewController_;
}
