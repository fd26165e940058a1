#pragma once
// The camera screen's bottom bar: shutter, album button with the latest photo and a saving
// indicator, home button, the current mode's picture and the mode selector that slides up above
// the bar. Drives continuous shooting (a shot every 0.3 s while the shutter is held) and counts
// the saves in progress from the persistence centre's notifications. Main thread only.
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

#include <memory>
#include <vector>

class CameraFooterViewController;

class CameraFooterViewControllerDelegate {
 public:
  virtual ~CameraFooterViewControllerDelegate() = default;
  virtual void backToHomeCalledInCFVController(CameraFooterViewController* footer) = 0;
  virtual void enterAlbumCalledInCFVController(CameraFooterViewController* footer) = 0;
  virtual void CFVController(CameraFooterViewController* footer, int selectedMode) = 0;
  virtual void shotPictureInCFVController(CameraFooterViewController* footer) = 0;
};

class CameraFooterViewController : public platform::UIViewController {
 public:
  explicit CameraFooterViewController(std::string nibName) : platform::UIViewController(std::move(nibName)) {}
  ~CameraFooterViewController() override;
  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void applicationWillResignActive();

  void albumLastImageChanged();
  void saveImageStateChanged(const platform::NSNotification& note);
  void updateModeSelectorUIByMode(int tag);
  void homeTapped();
  void albumTapped();
  void cameraShotTapped();
  void modeButtonTapped(platform::UIButton* button);
  void showHideModeSelector();
  void timerFireMethod(platform::NSTimer* timer);
  void startContinousShot();
  void stopContinousShot();
  void orientationChanged(int orientation);
  void capturingLock();
  void capturedUnLock(bool enableAlbum);
  void showOrHideAll(bool enabled);
  void closeCameraModesView();
  bool isModeSelectorOpen();

  CameraFooterViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(CameraFooterViewControllerDelegate* d) { delegate_ = d; }
  int captruingCount() const { return captruingCount_; }

  // Picture names by mode tag: not chosen, chosen, the bar's mode picture.
  static const char* modePicture(int tag, int which);

  std::shared_ptr<platform::UIView> bottomContainerView, modeContainerView;
  std::shared_ptr<platform::UIImageView> bottomCameraStatusImageView, bottomAlbumPreviewImage, bottomAlbumPreviewImageShadow;
  std::shared_ptr<platform::UIButton> bottomAlbumBtn, bottomShotBtn, bottomModeBtn, bottomHomeBtn, modeHDRBtn, modeNormalBtn,
      modeScreenBtn, modeContinueBtn, modeSqureBtn, modeDelayBtn, modeAntSharkBtn;
  std::shared_ptr<platform::UIScrollView> modeSelectorScrollView;
  std::shared_ptr<platform::UIActivityIndicatorView> bottomSavingIndicator;
  std::shared_ptr<platform::NSTimer> modeContainerCloseTimer;

 private:
  std::shared_ptr<CameraFooterViewController> self() {
    return std::static_pointer_cast<CameraFooterViewController>(shared_from_this());
  }
  std::vector<std::shared_ptr<platform::UIButton>> modeButtons() const;
  CameraFooterViewControllerDelegate* delegate_ = nullptr;
  bool bStopContinuousShooting_ = true;
  int captruingCount_ = 0;
  std::shared_ptr<platform::NSTimer> continuousTimer_;
  platform::NSNotificationCenter::Token saveToken_ = 0, latestToken_ = 0, resignToken_ = 0;
};
