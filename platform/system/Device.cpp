// Device model, screen, telephony, orientation, accelerometer, pasteboard, open-URL, push token
// and page allocation.
#include "platform/system/Device.h"

#include "platform/foundation/Random.h"
#include "platform/ui/host.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/window.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

// Answers an app's questions about the phone it runs on, taking model, system version, carrier and
// scale from environment variables, and identifier and token from files made on first use.
// Simulated motion comes from window keys or headless script commands; both end in the simulate
// methods, which store state that a repeating timer turns into samples and that orientation
// changes turn into notifications. Orientation, pasteboard, opened URLs and push types sit behind
// mutexes, and notifications and push replies are delivered on the main run loop. Window keys work
// only once SDL video is up and something has asked for motion.
extern char** environ;

namespace platform {

namespace {

// An empty variable counts as unset, so the fallback is used for both.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

Data randomBytes(size_t n) {
  std::random_device rd;
  Data out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rd() & 0xFF);
  return out;
}

// A value made once and kept under Library (hex text).
std::string storedHex(const std::string& fileName, size_t bytes) {
  // The lock covers reading, making and writing, so two threads asking for a missing value at once
  // cannot end up with two different ones.
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::string path = stringByAppendingPathComponent(libraryDirectory(), fileName);
  if (auto text = stringWithContentsOfFile(path)) {
    std::string t = trim(*text);
    // Stored text is accepted only at the exact length and in lowercase hex, so 20 bytes need 40
    // digits. A damaged or cut-off file is replaced by a new value.
    if (t.size() == bytes * 2 && t.find_first_not_of("0123456789abcdef") == std::string::npos) return t;
  }
  static const char* hex = "0123456789abcdef";
  std::string t;
  // Each byte gives two digits, high half first: 0x3f becomes "3f".
  for (uint8_t b : randomBytes(bytes)) {
    t += hex[b >> 4];
    t += hex[b & 15];
  }
  writeStringToFile(t, path, true);
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string deviceModelCode() { return envOr("VORANDEL_DEVICE", "iPhone5,2"); }

// Lists only the short models, so an unknown code counts as tall. The default "iPhone5,2" is tall
// and gives a 568 point screen; "iPhone4,1" gives 480.
bool isTallScreenModel(const std::string& code) {
  static const char* shortModels[] = {"iPhone1,1", "iPhone1,2", "iPhone2,1", "iPhone3,1", "iPhone3,2", "iPhone3,3",
                                      "iPhone4,1", "iPod1,1",   "iPod2,1",   "iPod3,1",   "iPod4,1"};
  for (const char* s : shortModels)
    if (code == s) return false;
  return true;
}

// Answers only "hw.machine" and refuses writes (non-zero newlen). Callers may ask twice: first
// with a null buffer to learn the size, then with a buffer of that size.
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* /*newp*/, size_t newlen) {
  if (!name || !oldlenp || newlen != 0 || std::strcmp(name, "hw.machine") != 0) return -1;
  std::string value = deviceModelCode();
  // The size includes the closing NUL: "iPhone5,2" has 9 characters and needs 10 bytes.
  size_t needed = value.size() + 1;
  if (!oldp) {
    *oldlenp = needed;
    return 0;
  }
  // A short buffer fails before anything is written, so the caller gets no cut-off name.
  if (*oldlenp < needed) return -1;
  std::memcpy(oldp, value.c_str(), needed);
  *oldlenp = needed;
  return 0;
}

UIDevice& UIDevice::currentDevice() {
  static UIDevice device;
  return device;
}

std::string UIDevice::model() const {
  std::string code = deviceModelCode();
  if (hasPrefix(code, "iPod")) return "iPod touch";
  if (hasPrefix(code, "iPad")) return "iPad";
  return "iPhone";
}

std::string UIDevice::systemVersion() const { return envOr("VORANDEL_SYSTEM_VERSION", "6.1"); }

// 40 hex digits, made on the first call and then read back from the same file on later runs.
std::string UIDevice::uniqueIdentifier() const { return storedHex("device-identifier", 20); }

UIDeviceOrientation UIDevice::orientation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return orientation_;
}

void UIDevice::beginGeneratingDeviceOrientationNotifications() {
  // Installed here because SDL video may not have been up earlier; repeated calls do nothing once
  // the watch is in place.
  installWindowMotionKeys();
  std::lock_guard<std::mutex> lock(mutex_);
  // Calls nest: after two begins, notifications go on until the second end.
  ++generating_;
}

void UIDevice::endGeneratingDeviceOrientationNotifications() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The count stops at zero, so an extra end does not cancel out a later begin.
  if (generating_ > 0) --generating_;
}

bool UIDevice::isGeneratingDeviceOrientationNotifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generating_ > 0;
}

// Stores the new orientation even when nobody has asked for notifications; setting the current one
// again posts nothing.
void UIDevice::simulateOrientation(UIDeviceOrientation orientation) {
  bool post;
  {
    // The lock ends before the notification goes out. An observer will usually call orientation(),
    // which takes the same mutex and would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(mutex_);
    if (orientation_ == orientation) return;
    orientation_ = orientation;
    post = generating_ > 0;
  }
  if (!post) return;
  auto deliver = [this] {
    NSNotificationCenter::defaultCenter().postNotificationName(UIDeviceOrientationDidChangeNotification, this);
  };
  // On the main thread observers have run by the time this returns; from another thread they run
  // later, from the main loop.
  if (RunLoop::isMainThread()) deliver();
  else RunLoop::main().post(deliver);
}

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

CGRect UIScreen::bounds() const {
  return CGRectMake(0, 0, 320, isTallScreenModel(deviceModelCode()) ? 568 : 480);
}

double UIScreen::scale() const {
  // atof gives 0 for text that is not a number, so bad, zero and negative values fall back to 2.
  double s = std::atof(envOr("VORANDEL_SCREEN_SCALE", "2").c_str());
  return s > 0 ? s : 2;
}

CGRect UIScreen::applicationFrame() const {
  CGRect b = bounds();
  // Leaves out the top 20 points: a 568 point screen gives a frame 548 high starting at y = 20.
  return CGRectMake(0, 20, b.size.width, b.size.height - 20);
}

// The result always holds a carrier; without a name in the environment its carrierName is just
// left as constructed.
std::optional<CTCarrier> CTTelephonyNetworkInfo::subscriberCellularProvider() const {
  const char* name = std::getenv("VORANDEL_CARRIER");
  CTCarrier carrier;
  if (name && *name) carrier.carrierName = std::string(name);
  return carrier;
}

UIDeviceOrientation orientationForMotionKey(int key) {
  switch (key) {
    case SDLK_F5: return UIDeviceOrientationPortrait;
    case SDLK_F6: return UIDeviceOrientationLandscapeLeft;
    case SDLK_F7: return UIDeviceOrientationLandscapeRight;
    case SDLK_F8: return UIDeviceOrientationPortraitUpsideDown;
    case SDLK_F9: return UIDeviceOrientationFaceUp;
    default: return UIDeviceOrientationUnknown;
  }
}

namespace {

int motionKeyWatch(void*, SDL_Event* event) {
  // Key repeats are skipped, or holding F10 would keep restarting the shake. SDL ignores an event
  // watch's return value, so returning 0 does not hide the key from the app.
  if (event->type != SDL_KEYDOWN || event->key.repeat) return 0;
  if (event->key.keysym.sym == SDLK_F10) {
    RunLoop::main().post([] { UIAccelerometer::sharedAccelerometer().simulateShake(); });
    return 0;
  }
  if (event->key.keysym.sym == SDLK_F11) {
    RunLoop::main().post([] {
      // Upright but leaning back a little; the three parts still add up to about 1 g in length.
      UIAccelerometer::sharedAccelerometer().simulateAcceleration(0.05, -0.94, -0.33);
      UIDevice::currentDevice().simulateOrientation(UIDeviceOrientationPortrait);
    });
    return 0;
  }
  UIDeviceOrientation o = orientationForMotionKey(event->key.keysym.sym);
  if (o == UIDeviceOrientationUnknown) return 0;
  // Gravity as the phone would feel it in that position.
  static const double g[7][3] = {{0, -1, 0}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
  // The orientation's numeric value picks the row, so the table must stay in the order of the
  // enum. Gravity is set before the orientation, so an observer that reads the accelerometer sees
  // the new position.
  UIAccelerometer::sharedAccelerometer().simulateAcceleration(g[o][0], g[o][1], g[o][2]);
  UIDevice::currentDevice().simulateOrientation(o);
  return 0;
}

}  // namespace

void installWindowMotionKeys() {
  static std::atomic<bool> installed{false};
  // The order of the two tests matters: without SDL video the flag stays unset and a later call
  // can still install the watch. Once set, exchange keeps a second watch from being added, which
  // would handle each key twice.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || installed.exchange(true)) return;
  SDL_AddEventWatch(&motionKeyWatch, nullptr);
}

// ---------------------------------------------------------------------------------------------

UIAccelerometer& UIAccelerometer::sharedAccelerometer() {
  static UIAccelerometer a;
  return a;
}

// Also restarts sampling: the pending timer is cancelled and a new one is armed if there is a
// delegate. The delegate is not owned, so pass null before it is destroyed.
void UIAccelerometer::setDelegate(UIAccelerometerDelegate* delegate) {
  if (delegate) installWindowMotionKeys();
  delegate_ = delegate;
  if (timer_) {
    RunLoop::main().cancel(timer_);
    timer_ = 0;
  }
  // A callback from before this change holds the old number and returns without sampling, so two
  // timer chains cannot run side by side.
  ++generation_;
  if (delegate_) arm();
}

void UIAccelerometer::setUpdateInterval(double seconds) {
  // Intervals below 0.01 s are raised to it, which caps sampling at 100 a second. Setting the same
  // delegate again re-arms the timer with the new interval.
  interval_ = seconds < 0.01 ? 0.01 : seconds;
  if (delegate_) setDelegate(delegate_);
}

// Schedules one sample; the callback arms the next, so the chain runs until the delegate is
// cleared or the generation changes.
void UIAccelerometer::arm() {
  uint64_t gen = generation_;
  timer_ = RunLoop::main().schedule(interval_, [this, gen] {
    if (gen != generation_ || !delegate_) return;
    timer_ = 0;
    UIAcceleration sample = current_;
    sample.timestamp = RunLoop::main().now();
    // Counting from 0, samples 0, 2, 4 and so on get the jerk while the shake lasts. At rest
    // upright (0, -1, 0) becomes (1.5, -2.5, 0), then returns to rest on the next sample.
    if (sample.timestamp < shakeUntil_ && shakeSamples_++ % 2 == 0) {
      // A jerk away from rest on every other sample: the size of each axis swings by 1.5 g,
      // whichever way the phone is held.
      sample.x += sample.x >= 0 ? 1.5 : -1.5;
      sample.y += sample.y >= 0 ? 1.5 : -1.5;
    }
    if (noise_ > 0) {
      // Dividing by 2^32 gives 0 up to but not including 1, which is stretched to -1 up to 1 and
      // scaled. With noise 0.1 each axis moves by at most 0.1, separately.
      auto jitter = [this] { return noise_ * (2.0 * (platform::arc4random() / 4294967296.0) - 1.0); };
      sample.x += jitter();
      sample.y += jitter();
      sample.z += jitter();
    }
    // Armed before the delegate is called, so a delegate that clears itself or changes the
    // interval in its callback cancels this new timer.
    arm();
    delegate_->accelerometerDidAccelerate(*this, sample);
  });
}

void UIAccelerometer::simulateAcceleration(double x, double y, double z) {
  current_.x = x;
  current_.y = y;
  current_.z = z;
}

UIAcceleration UIAccelerometer::currentAcceleration() const { return current_; }

void UIAccelerometer::setNoise(double amplitude) { noise_ = amplitude > 0 ? amplitude : 0; }

// A new shake replaces the running one, and its first sample is a jerk because the counter starts
// again at 0. A negative length counts as zero, so no shake follows.
void UIAccelerometer::simulateShake(double seconds) {
  shakeUntil_ = RunLoop::main().now() + std::max(0.0, seconds);
  shakeSamples_ = 0;
}

bool UIAccelerometer::isShaking() const { return RunLoop::main().now() < shakeUntil_; }

namespace {
// The headless host's script commands for motion.
const bool kMotionScriptCommands = [] {
  HeadlessHost::addScriptCommand("gravity", 3, 3, [](const std::vector<double>& a) {
    UIAccelerometer::sharedAccelerometer().simulateAcceleration(a[0], a[1], a[2]);
  });
  HeadlessHost::addScriptCommand("noise", 1, 1, [](const std::vector<double>& a) {
    UIAccelerometer::sharedAccelerometer().setNoise(a[0]);
  });
  HeadlessHost::addScriptCommand("shake", 0, 1, [](const std::vector<double>& a) {
    // Without an argument the shake lasts 1.2 seconds.
    UIAccelerometer::sharedAccelerometer().simulateShake(a.empty() ? 1.2 : a[0]);
  });
  return true;
}();
}  // namespace

// ---------------------------------------------------------------------------------------------

UIPasteboard& UIPasteboard::generalPasteboard() {
  static UIPasteboard p;
  return p;
}

void UIPasteboard::setDataForPasteboardType(const Data& data, const std::string& type) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pasteboard holds one type at a time: storing an image drops earlier text, and string()
  // then gives nullopt.
  items_.clear();
  items_[type] = data;
  // Counts each store, even of identical data, so a reader can compare counts to notice a change.
  ++changes_;
}

std::optional<Data> UIPasteboard::dataForPasteboardType(const std::string& type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = items_.find(type);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

// The text is kept as raw bytes; an empty string is stored as empty data, so string() gives "" and
// not nullopt.
void UIPasteboard::setString(const std::string& text) { setDataForPasteboardType(Data(text.begin(), text.end()), "public.utf8-plain-text"); }

std::optional<std::string> UIPasteboard::string() const {
  auto d = dataForPasteboardType("public.utf8-plain-text");
  if (!d) return std::nullopt;
  return std::string(d->begin(), d->end());
}

std::vector<std::string> UIPasteboard::pasteboardTypes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : items_) out.push_back(k);
  return out;
}

long UIPasteboard::changeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

// ---------------------------------------------------------------------------------------------

namespace {
// Guards both the opened URLs and the push types. The two functions below hand out bare
// references, so lock this before using them.
std::mutex& urlMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& openedURLs() {
  static std::vector<std::string> v;
  return v;
}
unsigned& remoteTypes() {
  static unsigned t = 0;
  return t;
}
}  // namespace

bool openURL(const std::string& url) {
  auto colon = url.find(':');
  if (url.empty() || colon == std::string::npos) return false;
  std::string scheme = lowercaseString(url.substr(0, colon));
  static const char* known[] = {"http", "https", "mailto", "itms-apps", "itms", "tel", "sms"};
  bool ok = false;
  for (const char* k : known) ok |= scheme == k;
  if (!ok) return false;
  {
    std::lock_guard<std::mutex> lock(urlMutex());
    openedURLs().push_back(url);
  }
  // The window host hands web and mail addresses to the desktop; the URL is one argument of a
  // program run without a shell.
  bool windowHost = SDL_WasInit(SDL_INIT_VIDEO) != 0 && !std::getenv("VORANDEL_NO_OPEN");
  if (windowHost && (scheme == "http" || scheme == "https" || scheme == "mailto")) {
    pid_t pid = 0;
    std::string arg = url;
    char prog[] = "xdg-open";
    char* argv[] = {prog, arg.data(), nullptr};
    // The argument strings only have to live through this call, since the child gets its own copy.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0) {
      // Waits for the child on its own thread, so it does not stay a zombie and the caller is not
      // held up.
      std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
      }).detach();
    }
  }
  return true;
}

std::vector<std::string> openedURLsForTesting() {
  std::lock_guard<std::mutex> lock(urlMutex());
  return openedURLs();
}

void clearOpenedURLsForTesting() {
  std::lock_guard<std::mutex> lock(urlMutex());
  openedURLs().clear();
}

Data pushNotificationToken() {
  std::string hex = storedHex("push-token", 32);
  Data out;
  // Two digits make one byte, so 64 digits give 32 bytes; "0f" becomes 15.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

void registerForRemoteNotificationTypes(unsigned types) {
  {
    std::lock_guard<std::mutex> lock(urlMutex());
    remoteTypes() = types;
  }
  Data token = pushNotificationToken();
  // The delegate is told from the main loop after this function returns, and is looked up only
  // then, so one set in the meantime still gets the token.
  RunLoop::main().post([token] {
    auto& app = UIApplication::sharedApplication();
    if (auto d = app.delegate()) d->applicationDidRegisterForRemoteNotificationsWithDeviceToken(&app, token);
  });
}

unsigned registeredRemoteNotificationTypes() {
  std::lock_guard<std::mutex> lock(urlMutex());
  return remoteTypes();
}

// ---------------------------------------------------------------------------------------------

vm_map_t mach_task_self() { return 1; }
const vm_size_t vm_page_size = static_cast<vm_size_t>(::sysconf(_SC_PAGESIZE));

// Only VM_FLAGS_ANYWHERE requests work, since the system picks the address. New memory is
// zero-filled; size 0 succeeds with address 0 and maps nothing.
kern_return_t vm_allocate(vm_map_t task, vm_address_t* address, vm_size_t size, int flags) {
  if (task != mach_task_self() || !address || !(flags & VM_FLAGS_ANYWHERE)) return KERN_INVALID_ARGUMENT;
  if (size == 0) {
    *address = 0;
    return KERN_SUCCESS;
  }
  // Rounds up to whole pages: with 4096-byte pages, 1 gives 4096 and 4097 gives 8192.
  size_t rounded = (size + vm_page_size - 1) / vm_page_size * vm_page_size;
  // A size near the type's limit wraps round to a small number in the sum above; this catches it
  // before too little is mapped.
  if (rounded < size) return KERN_NO_SPACE;
  void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return KERN_NO_SPACE;
  *address = reinterpret_cast<vm_address_t>(p);
  return KERN_SUCCESS;
}

kern_return_t vm_deallocate(vm_map_t task, vm_address_t address, vm_size_t size) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  if (size == 0) return KERN_SUCCESS;
  if (address % vm_page_size != 0) return KERN_INVALID_ADDRESS;
  // The same rounding as in vm_allocate, so passing the size first asked for frees the whole
  // mapping.
  size_t rounded = (size + vm_page_size - 1) / vm_page_size * vm_page_size;
  return ::munmap(reinterpret_cast<void*>(address), rounded) == 0 ? KERN_SUCCESS : KERN_INVALID_ADDRESS;
}

const char* mach_error_string(kern_return_t error) {
  switch (error) {
    case KERN_SUCCESS: return "(os/kern) successful";
    case KERN_INVALID_ADDRESS: return "(os/kern) invalid address";
    case KERN_NO_SPACE: return "(os/kern) no space available";
    case KERN_INVALID_ARGUMENT: return "(os/kern) invalid argument";
    default: return "(os/kern) unknown error code";
  }
}

}  // namespace platform
