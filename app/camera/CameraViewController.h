#pragma once
// The camera screen: the live preview, the header and footer bars, the composition aids, the
// square frame, the tap-anywhere hint, the self-timer chooser and countdown, the zoom slider and
// the focus box. Implements the capture modes on the screen's side (tap-anywhere, self-timer,
// anti-shake by the accelerometer, continuous shooting driven by the footer), locks its controls
// while a shot is taken and unlocks them however the shot ends. All camera work goes through the
// camera proxy. Main thread only.
#include "app/camera/CameraFooterViewController.h"
#include "app/camera/CameraHeaderViewController.h"
#include "app/camera/CameraProxy.h"
#include "platform/system/Device.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"

#include <memory>

class CameraViewController;

class CameraViewControllerDelegate {
 public:
  virtual ~CameraViewControllerDelegate() = default;
  virtual void jumpToAlbumFromCameraViewController(CameraViewController* camera) = 0;
  virtual void closeCamera() = 0;
};

struct CameraUIStatus {
  int currentAidType = 0;
  bool bShowZoomBar = true;
  int currentMode = CaptureModeNormal;
  int currentFlashType = FlashTypeOff;
};

// Footer tag to capture mode, and back (-1 / 0 for values outside the tables).
int captureModeForFooterTag(int tag);
int footerTagForCaptureMode(int mode);

class CameraViewController : public platform::UIViewController,
                             public CameraFooterViewControllerDelegate,
                             public CameraHeaderViewControllerDelegate,
                             public platform::UIAccelerometerDelegate {
 public:
  // "CameraViewController" (tall screen) or "CameraViewController-legacy" (short screen).
  explicit CameraViewController(std::string nibName);
  ~CameraViewController() override;

  // Footer and header.
  void backToHomeCalledInCFVController(CameraFooterViewController* footer) override;
  void enterAlbumCalledInCFVController(CameraFooterViewController* footer) override;
  void CFVController(CameraFooterViewController* footer, int selectedMode) override;
  void shotPictureInCFVController(CameraFooterViewController* footer) override;
  void onFlashModeChangedListener(CameraHeaderViewController* header, int selectMode) override;
  void onOptionsTypeChangedListener(CameraHeaderViewController* header, int selectType) override;
  void onOptionsZoomClickListener(platform::UIButton* button) override;
  void onSwitchCameraListener(platform::UIButton* button) override;
  std::shared_ptr<CameraFooterViewController> footerController();
  std::shared_ptr<CameraHeaderViewController> headerController();

  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void applicationWillEnterForeground();
  void cameraInitCompleted();
  bool shouldAutorotate() override { return true; }

  void initModeSelectorUI();
  void initZoomSliderUI();
  void updateFlashViewWithCaptureMode(int mode);
  void updateFlashViewWithFlashType(int type);
  // Stores and takes a flash type the screen sets itself; told when the settings refuse it.
  void takeFlashType(int type);
  void tellChoiceNotKept(const SettingWrite& write);
  void updateCameraSwitchButtonWithCapteruMode(int mode);
  void updateUIByCurrentStatus();
  void updateAidUIByCurrentType(int type);
  void updateUIForCaptureMode(int mode);
  void sliderValueChanged();
  void onClearCamera();
  // How the shot ended; a refused shot is told to the user.
  void captrueFinished(CaptureResult result);
  void startShot();
  void removeFousBox();
  void addFousBox(platform::CGPoint p);
  void touchesBegan(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void doFocus() { doFocus(false); }
  void doFocus(bool show);
  void doFocus(platform::CGPoint p, bool show);
  void updateTimerLable(int n);
  void updateTimerBtnlbl(int n);
  void onTimerDownClick();
  void onTimerUpClick();
  void timeTake();
  void accelerometerDidAccelerate(platform::UIAccelerometer& accelerometer, const platform::UIAcceleration& a) override;
  void orientationChanged();
  void capturingLock();
  void capturedUnLock();

  std::weak_ptr<CameraViewControllerDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<CameraViewControllerDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<CameraProxy>& cameraProxy() const { return cameraProxy_; }
  const CameraUIStatus& curUIStatus() const { return curUIStatus_; }
  int timerCount() const { return timerCount_; }
  bool isAntiShakeTakePhoto() const { return isAntiShakeTakePhoto_; }
  bool isTallScreen() const { return tall_; }
  // Whether a shot is under way (the screen is locked).
  bool isShooting() const { return shooting_; }

  std::shared_ptr<platform::UIView> uiElementContainerView, previewHolderView, timerContainerView, initView;
  std::shared_ptr<platform::UIImageView> borderShotImageView, screenTouchShotImageView, gridImageView, goldenImageView,
      threeImageView, zoomImageView, focusImageView;
  std::shared_ptr<platform::UIButton> timeDownBtn, timeUpBtn, timerCountDownBtn;
  std::shared_ptr<platform::UILabel> timeCountLabel, zoomValueLabel;
  std::shared_ptr<platform::UISlider> zoomSlider;

 private:
  std::shared_ptr<CameraViewController> self() {
    return std::static_pointer_cast<CameraViewController>(shared_from_this());
  }
  bool cameraRuns() const { return cameraProxy_ && cameraProxy_->manager()->cameraInitComplete(); }
  void stopTimer();

  std::shared_ptr<CameraProxy> cameraProxy_;
  std::weak_ptr<CameraViewControllerDelegate> delegate_;
  CameraUIStatus curUIStatus_;
  std::shared_ptr<CameraFooterViewController> footerController_;
  std::shared_ptr<CameraHeaderViewController> headerController_;
  platform::CGRect fouseBoxRect_{};
  int timerCount_ = 5;
  std::shared_ptr<platform::NSTimer> timeTakeTimer_;
  bool isAntiShakeTakePhoto_ = false;
  float maxx_ = 0, maxy_ = 0, maxz_ = 0, minx_ = 0, miny_ = 0, minz_ = 0;
  int accessCount_ = 0;
  double currentLocation_[3] = {0, 0, 0};
  bool tall_ = true;
  bool shooting_ = false;
  // The window's touches wait for a single shot to end; the lock goes with the shot or with the
  // screen, whichever goes first.
  platform::TouchLock shotLock_;
  uint64_t shotGeneration_ = 0;
  std::vector<platform::NSNotificationCenter::Token> tokens_, appearTokens_;
};
