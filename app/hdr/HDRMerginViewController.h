#pragma once
// The HDR merge screen: takes the two exposures of an HDR set, merges them on a background
// queue with a progress bar and captions, switches de-ghosting on and off (keeping both results),
// and hands the merged picture to the screen that hosts it (the editor) as an image record.
//
// Hosting contract: the host creates the screen from "HDRMerginViewController" (or the
// "-legacy" file on the short screen), sets itself as delegate, puts the screen's view at
// (0, 44, 320, 337) in its content view, shows it, and sends loadSource(record, animated). While a
// merge runs the key window takes no touches; the host gives them back when it has taken the
// result (onHDRMergeWorkFinished). A failed merge hands nothing over: the screen shows a notice
// and gives the touches back itself.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/foundation/Album/ExtImage.h"
#include "app/foundation/General/ImageProgressBar.h"
#include "app/hdr/HDRMergePipeline.h"
#include "platform/foundation/Value.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

class HDRMerginViewController;
class QXAlertView;

// What the screen tells its host, always on the main thread.
class HDRMerginViewControllerDelegate {
 public:
  virtual ~HDRMerginViewControllerDelegate() = default;
  // onHDRMergeWorkFinished:withExtImage: — a result is ready (after a merge, or the other kept
  // result was chosen): one plain exposure (tag 2, no JPEG data) and the source's metadata
  // without its file name, so that it is stored as a new photo. The host takes it as the photo it
  // edits and lets the key window take touches again.
  virtual void onHDRMergeWorkFinished(HDRMerginViewController* controller, const ExtImagePtr& image) = 0;
  // hdrMerginViewController:setPreviewImageHidden: — YES when the pair is about to cover the host's
  // canvas, NO when the result is to be seen there.
  virtual void hdrMerginViewController(HDRMerginViewController* controller, bool setPreviewImageHidden) = 0;
  // showToolbar:animi:block: — show or hide the host's bottom tools and its return, open and share
  // buttons; when animated, run `block` at the end of the animation.
  virtual void showToolbar(bool show, bool animi, std::function<void()> block) = 0;
  // Whether the host answers showToolbar:animi:block: (asked before each call).
  virtual bool respondsToShowToolbar() const { return true; }
  // showAlertViewForHDRMerginViewController: — the de-ghosting button was tapped; the host decides
  // and then sends ghostWork().
  virtual void showAlertViewForHDRMerginViewController(HDRMerginViewController* controller) = 0;
  // animationHiddenCanvasForHDRMerginViewController: — the pair button was tapped; showHDRGroup()
  // still holds the value from before the tap.
  virtual void animationHiddenCanvasForHDRMerginViewController(HDRMerginViewController* controller) = 0;
};

class HDRMerginViewController : public platform::UIViewController {
 public:
  // initWithNibName:bundle:
  explicit HDRMerginViewController(std::string nibName);
  ~HDRMerginViewController() override;
  // The interface file for the screen class.
  static std::string nibNameForScreen(bool tallScreen) {
    return tallScreen ? "HDRMerginViewController" : "HDRMerginViewController-legacy";
  }
  // The screen whose view is loaded (the engines' progress functions reach it through this).
  static std::shared_ptr<HDRMerginViewController> currentScreen();

  std::shared_ptr<HDRMerginViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<HDRMerginViewControllerDelegate>& d) { delegate_ = d; }

  // Takes an HDR set and starts its merge.
  void loadSource(const ExtImagePtr& source, bool animated);
  // Switches de-ghosting (the host sends it after showAlertViewForHDRMerginViewController).
  void ghostWork();

  bool showHDRGroup() const { return showHDRGroup_; }
  void setShowHDRGroup(bool v) { showHDRGroup_ = v; }
  // Where a result picture lies on the host's canvas (points, in the screen's view).
  platform::CGRect calculateOrgImageFrame(const platform::UIImagePtr& image) const;
  // From the pair to the result / from the result to the pair.
  void changeToOriginImage(bool animated, std::function<void()> finishBlock);
  void changeToImageArray(bool animated);
  void fadeAnimation(bool pairShown);
  // Notices: 0 de-ghosting off, 1 de-ghosted result shown, 2 de-ghosted merge starts; others: none.
  void showMessageWithResult(int result);

  // Actions of the interface file.
  void imageArrayButtonClicked(platform::UIResponder* sender);
  void ghostBtn(platform::UIResponder* sender);

  // Progress from any thread: handed to the main thread without waiting.
  void setProgressValue(int value);
  void updateProgressInfo(double value);
  // Caption text, set on the main thread; a caller on another thread waits until it is set.
  void updateHDRInfo(const std::string& text);
  // The same for a screen that may be gone by the time the main thread runs it.
  static void postProgress(const std::weak_ptr<HDRMerginViewController>& screen, int value);
  static void postCaption(const std::weak_ptr<HDRMerginViewController>& screen, const std::string& text);

  // State the host and the tests read.
  platform::UIImagePtr brightImage() const { return brightImage_; }
  platform::UIImagePtr darkImage() const { return darkImage_; }
  platform::UIImagePtr hdrResultImage() const { return hdrResultImage_; }
  platform::UIImagePtr hdrResultImageWithGhost() const { return hdrResultImageWithGhost_; }
  const platform::Dictionary& metaData() const { return metaData_; }
  bool isMerging() const { return merging_ > 0; }
  const std::shared_ptr<ImageProgressBar>& progressView() const { return progressView_; }
  const std::shared_ptr<platform::UILabel>& hdrSynthesisInfo() const { return hdrSynthesisInfo_; }
  const std::shared_ptr<platform::UIImageView>& waitStrip() const { return waitStrip_; }
  const std::shared_ptr<platform::UIImageView>& topStrip() const { return topStrip_; }
  const std::shared_ptr<platform::UIImageView>& brightImageView() const { return brightImageView_; }
  const std::shared_ptr<platform::UIImageView>& darkImageView() const { return darkImageView_; }
  const std::shared_ptr<platform::UIImageView>& brightImageBg() const { return brightImageBg_; }
  const std::shared_ptr<platform::UIImageView>& darkImageBg() const { return darkImageBg_; }
  const std::shared_ptr<platform::UIImageView>& brightLabelImageView() const { return brightLabelImageView_; }
  const std::shared_ptr<platform::UIImageView>& darkLabelImageView() const { return darkLabelImageView_; }
  const std::shared_ptr<platform::UIButton>& originImageButton() const { return originImageButton_; }
  const std::shared_ptr<platform::UIButton>& ghostButton() const { return ghostButton_; }
  const std::shared_ptr<platform::UIButton>& ghostBtn() const { return ghostBtn_; }
  const std::shared_ptr<platform::UIButton>& imageArrayButton() const { return imageArrayButton_; }
  const std::shared_ptr<platform::UIImageView>& ghostFontView() const { return ghostFontView_; }
  const std::shared_ptr<platform::UIImageView>& hdrToolBarBg() const { return hdrToolBarBg_; }
  const std::shared_ptr<platform::UIView>& hdrMergeToolBar() const { return hdrMergeToolBar_; }

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidUnload() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  // What one merge works on, taken when it starts: later changes on the main thread do not
  // reach it, and a result whose generation is gone (a new source came) is dropped.
  struct MergeJob {
    platform::UIImagePtr bright, dark;
    bool deghost = false;
    uint64_t generation = 0;
  };

  void mergin(bool deghost);
  static void mergeWork(const std::weak_ptr<HDRMerginViewController>& screen, const MergeJob& job);
  void onMergeWorkFinished(const MergeJob& job, const HDRMergeOutcome& outcome);
  void hdrResultImageChange();
  void handOver(const platform::UIImagePtr& picture);
  void showMergeFailedNotice();
  void showNotice(const std::string& text);
  void layoutThumbnails();
  platform::CGRect thumbnailPlace(const std::shared_ptr<platform::UIImageView>& bg,
                                  const std::shared_ptr<platform::UIImageView>& thumb) const;
  platform::UIImagePtr resultOnShow() const;
  void prepareMovingViews();
  void removeMovingViews();
  void setBackgroundsHidden(bool hidden);
  void setMergeControlsHidden(bool hidden);
  void setMergeProgressHidden(bool hidden);
  // Holds the merge's touch lock while a merge is awaited or runs and the screen is on the window,
  // else lets it go.
  void updateMergeLock();
  bool onWindow();
  void askToolbar(bool show, bool animated, std::function<void()> block);
  bool tallScreen() const;
  std::weak_ptr<HDRMerginViewController> weakSelf();

  std::weak_ptr<HDRMerginViewControllerDelegate> delegate_;
  platform::UIImagePtr brightImage_, darkImage_, hdrResultImage_, hdrResultImageWithGhost_;
  platform::Dictionary metaData_;
  bool showHDRGroup_ = false;
  bool ghostOn_ = false;
  int merging_ = 0;  // merges started and not yet back on the main thread
  // No touch from a source handed over until its merge has ended (a result then moves into place
  // under a lock of its own); a merge overtaken by a newer source keeps it until it is back.
  bool awaitingMerge_ = false;  // a source's thumbnails zoom in; its merge starts when they end
  platform::TouchLock mergeLock_;
  bool appeared_ = false;  // the first appearance of the loaded view has been handled
  uint64_t generation_ = 0;

  std::shared_ptr<ImageProgressBar> progressView_;
  std::shared_ptr<platform::UILabel> hdrSynthesisInfo_;
  std::shared_ptr<platform::UIImageView> waitStrip_, topStrip_, topTitle_;
  std::shared_ptr<platform::UIImageView> movingBright_, movingDark_;
  std::weak_ptr<QXAlertView> notice_;  // the last notice shown; its own timer keeps it alive

  std::shared_ptr<platform::UIImageView> brightImageView_, darkImageView_, brightImageBg_, darkImageBg_;
  std::shared_ptr<platform::UIImageView> brightLabelImageView_, darkLabelImageView_, ghostFontView_, hdrToolBarBg_;
  std::shared_ptr<platform::UIButton> originImageButton_, ghostButton_, ghostBtn_, imageArrayButton_;
  std::shared_ptr<platform::UIView> hdrMergeToolBar_;
};

// Progress functions handed to the engines; they reach the loaded screen, or do nothing.
void NProgressPercent(int percent);       // radiance merge: not shown
void NProgressPercentFirst(int percent);  // alignment: first half of the bar, from 10 %
void NProgressPercentSecond(int percent); // tone mapping: second half of the bar
