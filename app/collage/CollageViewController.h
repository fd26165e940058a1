#pragma once
// The collage screen: two to nine photos laid out in a grid template, as a long stitched strip
// inside a bar frame, or as free prints on a themed background; frames, themes and layouts can be
// switched, and the finished picture goes back to the home screen as an image record.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/collage/FrameView.h"
#include "app/collage/FreeImageViewer.h"
#include "app/collage/ImageViewDrag.h"
#include "app/collage/ImageVieweEX.h"
#include "app/collage/PhotoReductions.h"
#include "app/collage/Template.h"
#include "app/foundation/Album/ExtImage.h"
#include "platform/system/Device.h"
#include "platform/ui/control.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

class CollageViewController;

// What the screen asks of the home screen. The screen asks respondsToSelector (by the selector's
// name) before each send; the default answers yes. The C++ names carry every part of the
// selector, since several selectors start with "collageViewController:".
class CollageViewControllerDelegate {
 public:
  virtual ~CollageViewControllerDelegate() = default;
  virtual bool respondsToSelector(const std::string& selector) const { return true; }
  // collageViewController:imagesForCollageSwitchBlock: — choose 2 to 9 photos again, replace
  // collageImages and call the block with true on the main thread (false: nothing chosen).
  virtual void collageViewControllerImagesForCollageSwitchBlock(CollageViewController* controller,
                                                               std::function<void(bool)> block) {}
  // collageViewController:index:switchCollageBlock: — choose one photo for entry `index`.
  virtual void collageViewControllerIndexSwitchCollageBlock(CollageViewController* controller, int index,
                                                           std::function<void(bool)> block) {}
  // collageViewController:endCollageImage:finishBlock: — save the picture (background queue).
  virtual void collageViewControllerEndCollageImageFinishBlock(CollageViewController* controller, ExtImagePtr image,
                                                              std::function<void()> finishBlock) {}
  // The same, telling whether the picture was stored: the block runs on any thread with false
  // when it was not (the host has told the person why; the screen stays, to save again). A host
  // that does not tell saves through the form above, counted as stored.
  virtual void collageViewControllerEndCollageImageReporting(CollageViewController* controller, ExtImagePtr image,
                                                            std::function<void(bool saved)> done) {
    collageViewControllerEndCollageImageFinishBlock(controller, std::move(image), [done] {
      if (done) done(true);
    });
  }
  // shareImage:image:change: — share the picture (background queue).
  virtual void shareImage(CollageViewController* controller, ExtImagePtr image, bool change) {}
  // returnFromCollageViewController: — the screen leaves (main thread).
  virtual void returnFromCollageViewController(CollageViewController* controller) {}
  // collageViewController:imagesForCollageBlock: — only loadImageToUpdateView sends it.
  virtual void collageViewControllerImagesForCollageBlock(CollageViewController* controller,
                                                         std::function<void()> block) {}
};

// The random pick of a layout: a 32-bit number. Tests seed their own.
using CollageRandomSource = std::function<uint32_t()>;

enum CollageMode : int { TemplateCollageMode = 0, StitchingCollageMode = 1, FreeCollageMode = 2 };

class CollageViewController : public platform::UIViewController,
                              public ImageVieweEXDelegate,
                              public FreeImageViewerDelegate,
                              public ImageViewDragDelegate,
                              public FrameViewDelegate,
                              public platform::UIAccelerometerDelegate,
                              public platform::UIGestureRecognizerDelegate {
 public:
  // initWithNibName:bundle: ("CollageViewController" or "CollageViewController-legacy").
  explicit CollageViewController(std::string nibName);
  ~CollageViewController() override;

  // ---- what the home screen uses ----
  CollageViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(CollageViewControllerDelegate* d) { delegate_ = d; }
  std::vector<platform::UIImagePtr>& collageImages() { return collageImages_; }
  void setCollageImages(std::vector<platform::UIImagePtr> images) { collageImages_ = std::move(images); }
  bool modifyImage() const;
  void setModifyImage(bool modified);
  void setRandomSource(CollageRandomSource source) { random_ = std::move(source); }

  platform::UIImagePtr templateSaveImage() const { return templateSaveImage_; }
  platform::UIImagePtr freeSaveImage() const { return freeSaveImage_; }
  platform::UIImagePtr stitchingSaveImage() const { return stitchingSaveImage_; }
  platform::UIImagePtr exportImage() const { return exportImage_; }

  // ---- life cycle ----
  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidUnload() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool canBecomeFirstResponder() const override { return true; }
  void startTemplateCollage();
  void clearAll();
  void removeAllViews(bool withTemplateCells);
  void animationExitImageEditToHome(bool notify);
  void animationExitImageEdit() { animationExitImageEditToHome(true); }
  void updateViewForSwitch();
  void loadImageToUpdateView();

  // ---- actions ----
  void templateButtonPush(platform::UIControl* sender);
  void stitchingButtonPush(platform::UIControl* sender);
  void freeButtonPush(platform::UIControl* sender);
  void frameButtonPush(platform::UIControl* sender);
  void themeButton(platform::UIControl* sender);
  void onPrePage(platform::UIControl* sender);
  void onNextPage(platform::UIControl* sender);
  void otherTemplate(platform::UIPanGestureRecognizer* g);
  void otherFreeTemplate(platform::UIPanGestureRecognizer* g);
  void openButtonPush(platform::UIControl* sender);
  void switchImage(platform::UIControl* sender);
  void rotateImage(platform::UIControl* sender);
  void cancelSelectImage(platform::UIControl* sender);
  void exportImage(platform::UIControl* sender);
  void homeButtonPush(platform::UIControl* sender);
  void alertViewButtonsTapped(platform::UIControl* sender);
  void tapBlankView();
  void disappearFrame();

  // ---- modes ----
  int mode() const { return mode_; }
  void enterTemplateMode();
  void enterFreeMode();
  void enterStitchingMode();

  // ---- layout catalogue ----
  std::string templateDir() const;
  std::string templatePath(int k) const;
  std::string freeTemplateDir() const;
  std::string freeTemplatePath(int k) const;
  void randomTemplateIndex();
  void randomFreeTemplateIndex();
  void usePreviousTemplate();
  void useNextTemplate();
  void usePreviousFreeTemplate();
  void useNextFreeTemplate();
  int templateCount() const { return templateCount_; }
  int templateIndex() const { return templateIndex_; }
  int freeTemplateCount() const { return freeTemplateCount_; }
  int freeTemplateIndex() const { return freeTemplateIndex_; }

  // ---- template mode ----
  void drawTemplate();
  void changeOtherTemplate();
  void setSelectView(ImageVieweEX* cell);
  void clearSelectImageView();
  ImageVieweEX* selectImageView() const { return selectImageView_; }
  void tap(ImageVieweEX* cell) override;
  void scroll(ImageVieweEX* cell) override;
  bool pan(ImageVieweEX* cell, platform::CGPoint point) override;
  std::vector<std::shared_ptr<ImageVieweEX>> templateCells() const;

  // ---- free mode ----
  platform::CGRect freeRectWithImage(const platform::CGRect& slot, const platform::UIImagePtr& image) const;
  void drawFreeTemplate();
  void changeOtherFreeTemplate();
  void restFreeImageViewer() override;
  void tapFree(FreeImageViewer* print) override;
  void modifyFreeImage() override;
  std::vector<std::shared_ptr<FreeImageViewer>> freePrints() const;

  // ---- stitching mode ----
  void drawStitchingImage();
  void drawStitchingFrame(int frameIndex, platform::UIView* view, float scale);
  void modifyDragImage() override;
  std::vector<std::shared_ptr<ImageViewDrag>> stitchingPieces() const;

  // ---- strips ----
  void showFrameView();
  void showThemeView();
  void disappearFrameView(bool animated);
  void changeFrame(FrameView* strip, int index, int oldIndex) override;
  int frameIndex() const { return frameIndex_; }
  int themeIndex() const { return themeIndex_; }
  std::shared_ptr<FrameView> frameStrip() const { return frameView_; }
  std::shared_ptr<FrameView> themeStrip() const { return themeView_; }

  // ---- output ----
  // The picture of the current mode (cached while nothing changed); main thread. Null in a mode
  // other than the three.
  platform::UIImagePtr getResultImage();
  static float saveScale(float contentHeight);
  platform::UIImagePtr drawTemplateImageToSave();
  platform::UIImagePtr drawFreeCollageImageToSave();
  platform::UIImagePtr drawMosaicImageToSave();

  // ---- shake ----
  void accelerometerDidAccelerate(platform::UIAccelerometer& accelerometer,
                                  const platform::UIAcceleration& acceleration) override;
  bool shakeEnabled() const { return shake_; }
  // The canvas swipes take only touches that land on the canvas itself: a touch on a cell or a
  // print belongs to it (scrolling, dragging, pinching).
  bool gestureRecognizerShouldReceiveTouch(platform::UIGestureRecognizer* g, platform::UITouch* touch) override;
  void shareExitEnterCollage();

  // Outlets the tests and the home screen reach.
  struct Outlets {
    std::shared_ptr<platform::UIButton> templateButton, freeButto, stitchingButton, frameButton, themeButton;
    std::shared_ptr<platform::UIButton> prePageButton, nextPageButton, switchImageButton, rotateImageButton, cancelButton;
    std::shared_ptr<platform::UIButton> homeButton, exportButton, exportSaveButton, exportShareButton, addButton;
    std::shared_ptr<platform::UIView> templateView, freeView;
    std::shared_ptr<platform::UIScrollView> stitchingView;
    std::shared_ptr<platform::UIImageView> templateShowView, freeShowView;
    std::shared_ptr<platform::UIPageControl> templatePage, freePage;
    std::shared_ptr<platform::UIView> frameParentView;
    std::shared_ptr<platform::UIImageView> frameBKView;
    std::shared_ptr<platform::UIView> frameTap, addImageView, menuView;
    std::shared_ptr<platform::UIImageView> trangleView;
    std::shared_ptr<platform::UIView> mainView, importView, tabView;
    std::shared_ptr<platform::UIView> alertBackgroundView, saveAlertView;
  };
  const Outlets& outlets() const { return o_; }
  std::shared_ptr<platform::UIImageView> stitchingFrameView() const { return stitchingFrameView_; }

 private:
  struct RenderJob;
  // The tree the output is drawn from, built on the main thread so the drawing may run elsewhere.
  std::shared_ptr<RenderJob> prepareResult();
  void storeResult(const RenderJob& job, const platform::UIImagePtr& image);
  std::shared_ptr<RenderJob> templateJob();
  std::shared_ptr<RenderJob> freeJob();
  std::shared_ptr<RenderJob> stitchingJob();
  void renderInBackground(std::function<void(platform::UIImagePtr)> deliver);

  void selectTab(platform::UIButton* selected);
  void setAllModified();
  void setAllRebuild();
  uint32_t nextRandom();
  bool isTallScreen() const;
  int countEntries(const std::string& dir, int previous) const;
  int randomLayout(const std::string& dir, int& count);
  int swipeStep(platform::UIPanGestureRecognizer* g);
  void stepShakeTemplate();
  platform::UIImagePtr frameBackground(int index) const;
  void slideStrip(bool show);
  void raiseStrip(std::shared_ptr<FrameView>& strip, const char* pattern, int count, int selected);
  void toggleStrip(platform::UIControl* sender, void (CollageViewController::*show)());
  double panelY(bool shown) const;
  double barY(bool shown) const;

  Outlets o_;
  CollageViewControllerDelegate* delegate_ = nullptr;
  std::vector<platform::UIImagePtr> collageImages_;
  platform::UIImagePtr templateSaveImage_, freeSaveImage_, stitchingSaveImage_, exportImage_;
  int mode_ = TemplateCollageMode;
  int templateCount_ = 0, templateIndex_ = 0, freeTemplateCount_ = 0, freeTemplateIndex_ = 0;
  int frameIndex_ = 0, themeIndex_ = 0;
  int saveFrameIndex_ = 0, saveThemeIndex_ = 0;
  // The frame each cached result was drawn with: the template and stitching caches each keep
  // their own, so a save in one mode cannot make the other's stale picture look current.
  int templateCacheFrame_ = -1, stitchingCacheFrame_ = -1, freeCacheTheme_ = -1;
  bool isTemplateModified_ = true, isFreeModified_ = true, isSwitcModified_ = true;
  bool needAddViewForTemplate_ = true, needAddViewForFree_ = true, needAddViewForStitching_ = true;
  ImageVieweEX* selectImageView_ = nullptr;
  platform::CGPoint startXY_{};
  std::vector<std::shared_ptr<ImageVieweEX>> recycleImageVieweEXs_;
  std::vector<std::shared_ptr<FreeImageViewer>> recycleFreeImageViewers_;
  std::vector<std::shared_ptr<ImageViewDrag>> recycleImageViewDrags_;
  std::shared_ptr<FrameView> frameView_, themeView_;
  std::shared_ptr<platform::UIImageView> stitchingFrameView_;
  platform::UIAccelerometer* accelerometer_ = nullptr;
  float maxx_ = 0, maxy_ = 0, maxz_ = 0, minx_ = 0, miny_ = 0, minz_ = 0;
  int accessCount_ = 0;
  bool shake_ = false;
  // A share is on its way to the share screen (main thread): the picture is being drawn or saved.
  bool sharing_ = false;
  // Meanwhile no tap reaches the collage: one on its Photos or Home would change the screen the
  // share screen then comes over.
  platform::TouchLock shareLock_;
  uint64_t generation_ = 0;
  CollageRandomSource random_;
  std::shared_ptr<PhotoReductions> reductions_ = std::make_shared<PhotoReductions>();
  std::shared_ptr<platform::UITapGestureRecognizer> tabTap_, frameTapRecognizer_;
  std::shared_ptr<platform::UIPanGestureRecognizer> templatePan_, freePan_;
  std::shared_ptr<void> observer_;
};
