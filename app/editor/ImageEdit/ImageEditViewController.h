#pragma once
// The photo editor's screen: opens a photo (from an image record or from images the host sets),
// keeps its work images, shows the picture on a zoomable canvas, hosts the tools in the bottom bar
// and hands the edited picture to the host for storing or sharing.
//
// The full image is reduced to a pixel budget on a background queue. Each reduction belongs to one
// photo: it works on the picture it was given, signals its own semaphore, and publishes its result
// only while that photo is still the one open (a switch mid-reduction leaves the new photo alone).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/editor/ImageEdit/CropViewController.h"
#include "app/editor/ImageEdit/RotateViewController.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/Album/ExtImage.h"
#include "app/hdr/HDRMerginViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Value.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

class ImageEditViewController;
class FXViewController;
class AdjustViewController;
class OneTapEnhanceViewController;
class BigApertureViewController;
class WordsViewController;
class WordsViewControllerDelegate;
class BorderViewController;

enum EditorToolTag : int {
  EditorToolTagHDR = 0,
  EditorToolTagOneTap = 1,
  EditorToolTagCrop = 2,
  EditorToolTagRotate = 3,
  EditorToolTagFX = 4,
  EditorToolTagBorder = 5,
  EditorToolTagAdjust = 6,
  EditorToolTagBigAperture = 7,
  EditorToolTagWords = 8,
};

// The host (the home screen). Every method has a default that "does not answer"; the editor asks
// respondsTo... before the switch, exit and share messages, as hosts may leave them out.
class ImageEditViewControllerDelegate {
 public:
  virtual ~ImageEditViewControllerDelegate() = default;
  using SwitchBlock = std::function<void(const ExtImagePtr&)>;
  // Main thread: let the user pick a photo, then run the block on the main thread (nil: none).
  virtual void imageEditViewControllerExtImageForEditSwitchBlock(ImageEditViewController* c, SwitchBlock block) {}
  virtual bool respondsToExtImageForEditSwitchBlock() const { return true; }
  // Background queue: store the record, then run the block on the main thread.
  virtual void imageEditViewControllerEndEditImage(ImageEditViewController* c, const ExtImagePtr& image,
                                                   std::function<void()> completionBlock) = 0;
  // Background queue: store the record, then run the block on the main thread with whether it was
  // stored; when it was not, the host has told the person why and the editor keeps the edits. A
  // host that does not tell stores through imageEditViewControllerEndEditImage, counted as stored.
  virtual void imageEditViewControllerEndEditImageReporting(ImageEditViewController* c, const ExtImagePtr& image,
                                                            std::function<void(bool saved)> done) {
    imageEditViewControllerEndEditImage(c, image, [done] {
      if (done) done(true);
    });
  }
  // Main thread: the editor closed.
  virtual void exitImageEditViewController(ImageEditViewController* c) {}
  virtual bool respondsToExitImageEditViewController() const { return true; }
  // Background queue: first nil (prepare), then the record.
  virtual void imageEditViewControllerShareImage(ImageEditViewController* c, const ExtImagePtr& image, bool needSave) {}
  virtual bool respondsToShareImage() const { return true; }
};

// The pixel budget of the reduced full image for a device model name and quality (0 high, 1
// medium, 2 low; any other value counts as medium).
double editorPixelBudget(const std::optional<std::string>& modelName, int quality);
// `image` reduced to at most `pixel` pixels (the image helpers' size rule: scaled by the square
// root of budget over count, to an integral size, upright); `image` itself when within budget.
platform::UIImagePtr editorReducedImage(const platform::UIImagePtr& image, double pixel);
// The budget of this device and the current process-quality setting.
double currentEditorPixelBudget();

class ImageEditViewController : public platform::UIViewController,
                                public ImageProcessingModelManagerDelegate,
                                public platform::UIScrollViewDelegate,
                                public CropViewControllerDelegate,
                                public RotateViewControllerDelegate,
                                public HDRMerginViewControllerDelegate {
 public:
  using UIImagePtr = platform::UIImagePtr;
  explicit ImageEditViewController(std::string nibName);
  ~ImageEditViewController() override;
  static std::string nibNameForScreen(bool tallScreen) {
    return tallScreen ? "ImageEditViewController" : "ImageEditViewController-legacy";
  }

  // ---- host side ----
  std::shared_ptr<ImageEditViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<ImageEditViewControllerDelegate>& d) { delegate_ = d; }
  void setSelectedExtImage(const ExtImagePtr& r) { selectedExtImage_ = r; }
  ExtImagePtr selectedExtImage() const { return selectedExtImage_; }
  void setFullImage(const UIImagePtr& image);
  UIImagePtr fullImage() const;
  void setPreviewImage(const UIImagePtr& image) { previewImage_ = image; }
  UIImagePtr previewImage() const { return previewImage_; }
  void setOriginalMetadata(const platform::Dictionary& d);
  platform::Dictionary originalMetadata() const;
  UIImagePtr processingFullImage() const;
  UIImagePtr savedShareImage() const;
  bool needSave() const { return needSave_.load(); }
  void setNeedSave(bool v) { needSave_.store(v); }
  bool isComeFromHDR() const { return isComeFromHDR_.load(); }
  void setIsComeFromHDR(bool v) { isComeFromHDR_.store(v); }
  int currentSelectedButtonTag() const { return currentSelectedButtonTag_; }
  int actionSheetMode() const { return actionSheetMode_; }

  void processExtImage(const ExtImagePtr& record, bool opening);
  void fetchProcessingFullImage();
  void updateImageEditUI();

  // ---- canvas ----
  void calculateCanvasImageFrame(const UIImagePtr& image);
  void configureCanvasScrollView(const UIImagePtr& image);
  void updatePreviewImage(const UIImagePtr& image);
  platform::CGRect canvasImageFrame() const { return canvasImageFrame_; }
  double previewImageScale() const { return previewImageScale_; }
  double fullImageScale() const { return fullImageScale_; }
  void handleTap(platform::UIGestureRecognizer* g);
  std::shared_ptr<platform::UIView> viewForZoomingInScrollView(platform::UIScrollView* sv) override;
  void scrollViewDidZoom(platform::UIScrollView* sv) override;
  void ImageProcessingModelManagerResultImage(ImageProcessingModelManager* manager, const UIImagePtr& resultImage,
                                              uint64_t generation) override;

  // ---- tools ----
  void onOneTapEnhance(platform::UIResponder* sender);
  void onFX(platform::UIResponder* sender);
  void onEdit(platform::UIResponder* sender);
  void switchUIModelByButtonTag(int tag, bool animated);
  void clearAllStatus(int kind);
  void exitRotateCropAndEnterNewModel(int modelKey);
  void addOneTapEnhaceView();
  void changeBottomToolBar(bool showHDR);
  std::shared_ptr<FXViewController> fxViewController();
  std::shared_ptr<AdjustViewController> adjustViewController();
  std::shared_ptr<OneTapEnhanceViewController> oneTapEnhanceViewController();
  // Crop and rotate: their results are taken over by the next displayed preview.
  void onCrop(platform::UIResponder* sender);
  void onRotate(platform::UIResponder* sender);
  void doneCrop() override;
  void rotateViewControllerDidActive(RotateViewController* controller) override;
  std::shared_ptr<CropViewController> cropViewController();
  std::shared_ptr<RotateViewController> rotateViewController();
  const std::shared_ptr<platform::UIButton>& cropButton() const { return cropButton_; }
  const std::shared_ptr<platform::UIButton>& rotateButton() const { return rotateButton_; }
  // Big aperture and words.
  void onBigAperture(platform::UIResponder* sender);
  void onWords(platform::UIResponder* sender);
  std::shared_ptr<BigApertureViewController> bigApertureViewController();
  std::shared_ptr<WordsViewController> wordsViewController();
  void wordsViewControllerDidActive(WordsViewController* controller);
  bool hasEnterWords() const { return hasEnterWords_; }

  // ---- border tool ----
  void onBorder(platform::UIResponder* sender);
  std::shared_ptr<BorderViewController> borderViewController();

  // ---- HDR tool ----
  // Opens the HDR tool on a series (the touches stay off until its merge ends).
  void enterHDR(const ExtImagePtr& record);
  void onHDR(platform::UIResponder* sender);
  std::shared_ptr<HDRMerginViewController> hdrMerginViewController();
  bool hdrAlertShown() const;
  void onHDRMergeWorkFinished(HDRMerginViewController* controller, const ExtImagePtr& image) override;
  void hdrMerginViewController(HDRMerginViewController* controller, bool setPreviewImageHidden) override;
  void showToolbar(bool show, bool animi, std::function<void()> block) override;
  void showAlertViewForHDRMerginViewController(HDRMerginViewController* controller) override;
  void animationHiddenCanvasForHDRMerginViewController(HDRMerginViewController* controller) override;

  // ---- save, share, switch, return ----
  void onReturn(platform::UIResponder* sender);
  void onOpen(platform::UIResponder* sender);
  void onShareAndSave(platform::UIResponder* sender);
  void alertVIewButtonsTapped(platform::UIResponder* sender);
  // The final render; any thread but the main one. Null when there is no reduced picture to
  // render (then nothing is handed over and the unsaved-changes flag stays).
  ExtImagePtr fetchSaveImage();
  void returnHomePage();
  // Whether the editor still shows the photo of `session` (taken from `session_` on the main thread).
  bool stillShows(uint64_t session) const;
  void animationExitImageEdit();
  bool saveAlertShown() const;

  // ---- interface elements ----
  const std::shared_ptr<platform::UIView>& mainView() const { return mainView_; }
  const std::shared_ptr<platform::UIImageView>& titleImageView() const { return titleImageView_; }
  const std::shared_ptr<platform::UIScrollView>& canvasScrollView() const { return canvasScrollView_; }
  const std::shared_ptr<platform::UIImageView>& imageCanvas() const { return imageCanvas_; }
  const std::shared_ptr<platform::UIButton>& returnButton() const { return returnButton_; }
  const std::shared_ptr<platform::UIButton>& openButton() const { return openButton_; }
  const std::shared_ptr<platform::UIButton>& shareAndSaveButton() const { return shareAndSaveButton_; }
  const std::shared_ptr<platform::UIButton>& hdrButton() const { return hdrButton_; }
  const std::shared_ptr<platform::UIButton>& oneTapEnhanceButton() const { return oneTapEnhanceButton_; }
  const std::shared_ptr<platform::UIButton>& fxButton() const { return fxButton_; }
  const std::shared_ptr<platform::UIButton>& borderButton() const { return borderButton_; }
  const std::shared_ptr<platform::UIButton>& editButton() const { return editButton_; }
  const std::shared_ptr<platform::UIButton>& bigApertureButton() const { return bigApertureButton_; }
  const std::shared_ptr<platform::UIButton>& wordsButton() const { return wordsButton_; }
  const std::shared_ptr<platform::UIView>& bottomAnimationAreaView() const { return bottomAnimationAreaView_; }
  const std::shared_ptr<platform::UIScrollView>& bottomScrollView() const { return bottomScrollView_; }
  std::shared_ptr<platform::UIButton> toolButton(int tag) { return buttonForTag(tag); }
  const std::shared_ptr<platform::UIView>& hdrAlertView() const { return hdrAlertView_; }
  const std::shared_ptr<platform::UIView>& saveAlertView() const { return saveAlertView_; }
  const std::shared_ptr<platform::UIView>& alertBackgroundView() const { return alertBackgroundView_; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidUnload() override;
  void viewDidDisappear(bool animated) override;

 private:
  std::weak_ptr<ImageEditViewController> weakSelf();
  bool tallScreen() const;
  // Lets go of every touch lock the screen holds (it is reset, or it left the window).
  void releaseTouchLocks();
  void showSaveAlert();
  // A question sheet `height` points high slides up from the bottom over a dimmed key window.
  void showAlertSheet(const std::shared_ptr<platform::UIView>& sheet, double height);
  void askHostForNextPhoto();
  void commonToolButton(platform::UIButton* button, int tag, int modelKey);
  std::shared_ptr<platform::UIView> barForTag(int tag);
  std::shared_ptr<platform::UIButton> buttonForTag(int tag);
  void deselectAllButtons();
  void showOnCanvas(const UIImagePtr& image, bool takingOverCropOrRotate);
  static UIImagePtr shareCopyOf(const UIImagePtr& picture);
  void enterCropTool(bool fromRotate);
  void enterRotateTool(const UIImagePtr& start);
  void releaseCropAndRotate();
  void releaseBigAperture();
  void releaseWords();
  void closeWordsForCropOrRotate();
  void hideWordsView();
  void renderPendingCropOrRotate();
  void showTakingOverCropAndRotate(const UIImagePtr& image);
  void clearForNewMerge();
  void showHDRAlert();
  void placeHDRView();

  std::weak_ptr<ImageEditViewControllerDelegate> delegate_;
  // The touch locks the screen holds until an event of its own; the tool bar's slide, the tools'
  // own animations and the HDR merge hold locks of their own. A picture the screen waits for: a
  // render asked for with the touches locked (a pending crop or rotate taken over, a one-tap
  // level) and every delivered preview hold it until the picture is shown.
  std::shared_ptr<platform::TouchLock> previewLock_ = std::make_shared<platform::TouchLock>();
  // Share without changes: until the host has been handed the picture.
  platform::TouchLock shareLock_;
  UIImagePtr previewImage_;
  int actionSheetMode_ = 0;
  bool toolBarSwitchAnimationFinished_ = true;
  bool currentInCrop_ = false, hasEnterCrop_ = false, hasEnterRotate_ = false, hasEnterWords_ = false;
  bool isNewImageForBigAperture_ = false;
  std::atomic<bool> mergedHDRImageChanged_{false};
  std::atomic<bool> isComeFromHDR_{false};
  bool didComeFromHDR_ = false;
  std::shared_ptr<ImageProcessingModelManager> modelManager_;
  int currentSelectedButtonTag_ = -1;
  ExtImagePtr selectedExtImage_;
  platform::CGRect canvasImageFrame_{};
  double previewImageScale_ = 1.0, fullImageScale_ = 1.0;
  std::atomic<bool> needSave_{false};
  // Moves on each time a photo opens and each time the editor closes, so that work begun on one
  // photo (a Save) neither closes the editor again nor moves on from the next photo it shows.
  std::atomic<uint64_t> session_{0};

  // Shared with the reduction and the final render (other threads): guarded by imagesMutex_.
  mutable std::mutex imagesMutex_;
  UIImagePtr fullImage_, processingFullImage_, savedShareImage_;
  platform::Dictionary originalMetadata_;
  platform::dispatch_semaphore_t resizeImageSema_;
  uint64_t photoGeneration_ = 1;  // which photo is open; each reduction carries the one it serves

  std::shared_ptr<FXViewController> fxViewController_;
  std::shared_ptr<AdjustViewController> adjustViewController_;
  std::shared_ptr<OneTapEnhanceViewController> oneTapEnhanceViewController_;
  std::shared_ptr<CropViewController> cropViewController_;
  std::shared_ptr<RotateViewController> rotateViewController_;
  std::shared_ptr<BigApertureViewController> bigApertureViewController_;
  std::shared_ptr<WordsViewController> wordsViewController_;
  std::shared_ptr<WordsViewControllerDelegate> wordsDelegate_;  // passes the words tool's news on
  void layOutBigAperture(const UIImagePtr& picture);
  void layOutWords(const UIImagePtr& picture, std::function<void()> done);
  std::shared_ptr<BorderViewController> borderViewController_;
  std::shared_ptr<HDRMerginViewController> hdrMerginViewController_;
  std::shared_ptr<platform::UIView> hdrAlertView_;

  std::shared_ptr<platform::UIView> mainView_, bottomEditView_, bottomAnimationAreaView_, saveAlertView_,
      alertBackgroundView_;
  std::shared_ptr<platform::UIImageView> titleImageView_, topBarImageView_, imageCanvas_;
  std::shared_ptr<platform::UIScrollView> canvasScrollView_, bottomScrollView_;
  std::shared_ptr<platform::UIButton> returnButton_, openButton_, shareAndSaveButton_, editButton_, cropButton_,
      fxButton_, bigApertureButton_, oneTapEnhanceButton_, borderButton_, rotateButton_, hdrButton_, wordsButton_;
  std::shared_ptr<platform::UITapGestureRecognizer> tapGesture_;
};
