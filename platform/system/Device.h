#pragma once
// The device the app believes it runs on: model code (VORANDEL_DEVICE, default "iPhone5,2", a
// tall-screen model), the system-control query for it, screen bounds and scale, system version,
// carrier, a simulated device orientation and accelerometer, the general pasteboard, open-URL,
// the push-notification token and page-granular memory.
//
// What this stand-in leaves out: battery, proximity, multitasking flags, a real motion sensor
// (samples are driven by tests and by the window host's keys).
#include "platform/foundation/Value.h"
#include "platform/graphics/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Model and system
// sysctlbyname for the one name the app asks ("hw.machine"): with `oldp` null, `*oldlenp` becomes
// the length (terminator included); otherwise the value is copied when it fits. 0 on success,
// -1 otherwise (unknown name, buffer too small).
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen);
// The model code (VORANDEL_DEVICE or the default).
std::string deviceModelCode();
// Whether a model code has the tall (568-point) screen: the iPhone 5 and iPod touch 5 families
// and codes the model table does not know.
bool isTallScreenModel(const std::string& code);

enum UIDeviceOrientation {
  UIDeviceOrientationUnknown = 0,
  UIDeviceOrientationPortrait = 1,
  UIDeviceOrientationPortraitUpsideDown = 2,
  UIDeviceOrientationLandscapeLeft = 3,
  UIDeviceOrientationLandscapeRight = 4,
  UIDeviceOrientationFaceUp = 5,
  UIDeviceOrientationFaceDown = 6,
};

class UIDevice {
 public:
  static UIDevice& currentDevice();
  std::string model() const;  // "iPhone", "iPod touch", "iPad"
  std::string systemName() const { return "iPhone OS"; }
  // VORANDEL_SYSTEM_VERSION or "6.1".
  std::string systemVersion() const;
  // A stable identifier for this installation (40 hex digits), made once and stored.
  std::string uniqueIdentifier() const;

  UIDeviceOrientation orientation() const;
  void beginGeneratingDeviceOrientationNotifications();
  void endGeneratingDeviceOrientationNotifications();
  bool isGeneratingDeviceOrientationNotifications() const;
  // Tests and the window host: the device turns; the orientation notification is posted on the
  // main thread when notifications are being generated.
  void simulateOrientation(UIDeviceOrientation orientation);

 private:
  mutable std::mutex mutex_;
  UIDeviceOrientation orientation_ = UIDeviceOrientationPortrait;
  int generating_ = 0;
};

// In the window host, function keys turn the simulated device: F5 portrait, F6 landscape left,
// F7 landscape right, F8 upside down, F9 face up; the accelerometer's reading follows (gravity
// in g). F10 shakes the phone (UIAccelerometer::simulateShake), F11 holds it in the hand again. Installed on first use of the orientation notifications or the accelerometer when a
// window is up; harmless otherwise.
void installWindowMotionKeys();
// The orientation change a key stands for (tests; SDL key codes), or Unknown for other keys.
UIDeviceOrientation orientationForMotionKey(int sdlKeycode);

class UIScreen {
 public:
  static UIScreen& mainScreen();
  // (0, 0, 320, 568) on tall models, (0, 0, 320, 480) otherwise.
  CGRect bounds() const;
  // VORANDEL_SCREEN_SCALE or 2.
  double scale() const;
  CGRect applicationFrame() const;
};

// Telephony: the subscriber's carrier name (VORANDEL_CARRIER; none by default).
struct CTCarrier {
  std::optional<std::string> carrierName;
};
class CTTelephonyNetworkInfo {
 public:
  std::optional<CTCarrier> subscriberCellularProvider() const;
};

// ---------------------------------------------------------------------------------------------
// Accelerometer (simulated)
struct UIAcceleration {
  double x = 0, y = 0, z = 0;
  double timestamp = 0;
};

class UIAccelerometer;
class UIAccelerometerDelegate {
 public:
  virtual ~UIAccelerometerDelegate() = default;
  virtual void accelerometerDidAccelerate(UIAccelerometer&, const UIAcceleration&) = 0;
};

class UIAccelerometer {
 public:
  static UIAccelerometer& sharedAccelerometer();
  // Not owned. While a delegate is set, it hears a sample every updateInterval on the main thread.
  void setDelegate(UIAccelerometerDelegate* delegate);
  UIAccelerometerDelegate* delegate() const { return delegate_; }
  void setUpdateInterval(double seconds);
  double updateInterval() const { return interval_; }

  // --- simulated motion ----------------------------------------------------------------------
  // Gravity the samples carry (g units). The default is a phone held in the hand, upright and
  // leaning back a little: (0.05, -0.94, -0.33), all three axes non-zero (the camera's anti-shake
  // mode needs that); the orientation keys of the window host set a flat reading per position.
  void simulateAcceleration(double x, double y, double z);
  UIAcceleration currentAcceleration() const;
  // Jitter added to each axis of every sample, uniform in [-amplitude, amplitude] g (default
  // kDefaultNoise: a steady hand, well under the anti-shake mode's 0.045 g window). 0 gives exact
  // readings. Drawn from the seedable random source (platform::setRandomSeed).
  static constexpr double kDefaultNoise = 0.004;
  void setNoise(double amplitude);
  double noise() const { return noise_; }
  // A shake gesture: for `seconds` of run-loop time every other sample carries a jerk of 1.5 g on
  // x and y on top of gravity (away from rest, so the size of each reading swings by 1.5 g), so a
  // one-second window of samples spans far more than 0.9 g (the collage's shake to go back).
  // Headless script: "gravity x y z", "noise a", "shake [seconds]"; window host: F10 shakes,
  // F11 holds the phone in the hand again (the default reading).
  void simulateShake(double seconds = 1.2);
  bool isShaking() const;

 private:
  void arm();
  UIAccelerometerDelegate* delegate_ = nullptr;
  double interval_ = 0.1;
  UIAcceleration current_{0.05, -0.94, -0.33, 0};
  double noise_ = kDefaultNoise;
  double shakeUntil_ = -1;
  uint64_t shakeSamples_ = 0;
  uint64_t timer_ = 0;
  uint64_t generation_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Pasteboard
class UIPasteboard {
 public:
  static UIPasteboard& generalPasteboard();
  void setDataForPasteboardType(const Data& data, const std::string& type);
  std::optional<Data> dataForPasteboardType(const std::string& type) const;
  void setString(const std::string& text);
  std::optional<std::string> string() const;
  std::vector<std::string> pasteboardTypes() const;
  long changeCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Data> items_;
  long changes_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Open-URL, push token
// openURL: — recorded; in the window host also handed to xdg-open (http, https and mailto only,
// run without a shell). False for an empty or unknown-scheme URL.
bool openURL(const std::string& url);
std::vector<std::string> openedURLsForTesting();
void clearOpenedURLsForTesting();

// The push-notification token: 32 bytes made once and kept in the app's Library folder.
Data pushNotificationToken();
// registerForRemoteNotificationTypes: — the application delegate receives the token on the main
// thread (asynchronously). `types` is the badge/sound/alert mask (recorded).
void registerForRemoteNotificationTypes(unsigned types);
unsigned registeredRemoteNotificationTypes();

// ---------------------------------------------------------------------------------------------
// Page-granular memory (the tilt-shift allocator's vm_allocate / vm_deallocate)
using kern_return_t = int;
using vm_address_t = uintptr_t;
using vm_size_t = size_t;
using vm_map_t = int;
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ADDRESS = 1;
inline constexpr kern_return_t KERN_NO_SPACE = 3;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
inline constexpr int VM_FLAGS_ANYWHERE = 1;
vm_map_t mach_task_self();
extern const vm_size_t vm_page_size;
// Zero-filled pages, rounded up to whole pages.
kern_return_t vm_allocate(vm_map_t task, vm_address_t* address, vm_size_t size, int flags);
kern_return_t vm_deallocate(vm_map_t task, vm_address_t address, vm_size_t size);
const char* mach_error_string(kern_return_t error);

}  // namespace platform
