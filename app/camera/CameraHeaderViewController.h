#pragma once
// The camera screen's top bar: the flash button with its sliding menu of four flash choices, the
// options button with its sliding menu (zoom-bar switch and the three composition aids), and the
// camera switch. Both menus close by themselves after 5 s. The bar shows what the camera screen
// tells it and reports every choice to it; it keeps no camera state. Main thread only.
#include "platform/foundation/RunLoop.h"
#include "platform/ui/control.h"
#include "platform/ui/view_controller.h"

#include <memory>

class CameraHeaderViewController;

class CameraHeaderViewControllerDelegate {
 public:
  virtual ~CameraHeaderViewControllerDelegate() = default;
  virtual void onFlashModeChangedListener(CameraHeaderViewController* header, int selectMode) = 0;
  virtual void onOptionsTypeChangedListener(CameraHeaderViewController* header, int selectType) = 0;
  virtual void onOptionsZoomClickListener(platform::UIButton* button) = 0;
  virtual void onSwitchCameraListener(platform::UIButton* button) = 0;
};

class CameraHeaderViewController : public platform::UIViewController {
 public:
  CameraHeaderViewController() : platform::UIViewController("CameraHeaderViewController") {}
  ~CameraHeaderViewController() override;
  void bindNib(platform::NibBinder& binder) override;
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

  void onFlashModeExpand();
  void onFlashModeChange(platform::UIButton* choice);
  void updateFlashStatus(int tag);
  void closeFlashModesView();
  void setFlashModesViewVisiblily(bool visible);
  void updateFlashViewWithTag(int tag) { updateFlashStatus(tag); }
  void onOptionsTypeChange(platform::UIButton* aid);
  void onOptonsZoomClick(platform::UIButton* button);
  void onOptionsBtn();
  void closeOptionsView();
  void updateOptionsViewSelector(int aidType);
  void updateOptionsZoomSelector(bool selected);
  void onSwitchCamera(platform::UIButton* button);
  void updateCameraSwitchButtonState(bool visible);
  void capturingLock();
  void capturedUnLock();
  void showOrHideAll(bool enabled);

  CameraHeaderViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(CameraHeaderViewControllerDelegate* d) { delegate_ = d; }
  // The flash button's picture names for a flash tag (normal; highlighted adds "-press").
  static const char* flashPictureForTag(int tag);

  std::shared_ptr<platform::UIButton> switchCameraBtn, flashModeBtn, flashModeOffBtn, flashModeAutoBtn,
      flashModeOpenBtn, flashModeSoundBtn, optionsBtn, optionsZoomBtn, optionsGridBtn, optionsGoldenBtn,
      optionsThreeBtn;
  std::shared_ptr<platform::UIView> flashModesView, flashModesAnimView, optionsView, optionsAnimView;
  std::shared_ptr<platform::NSTimer> flashCloseTimer, optionsCloseTimer;

 private:
  void restartOptionsTimer();
  void fitViewToMenus();
  std::shared_ptr<CameraHeaderViewController> self() {
    return std::static_pointer_cast<CameraHeaderViewController>(shared_from_this());
  }
  CameraHeaderViewControllerDelegate* delegate_ = nullptr;
};
