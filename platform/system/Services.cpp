// Sounds (SDL2 audio in the window host), configured location, local usage log.
#include "platform/system/Services.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"

#include <SDL.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// State shared by the sound calls, guarded by mutex. Ids start at 1 and count up; disposing of a
// sound does not give its id back. played keeps paths rather than ids, so it outlasts disposal.
struct Sounds {
  std::mutex mutex;
  std::map<SystemSoundID, std::string> files;
  SystemSoundID next = 1;
  std::vector<std::string> played;
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec obtained{};
};

Sounds& sounds() {
  static Sounds s;
  return s;
}

// Plays a WAV through SDL when the window host has video up (audio is opened on first use).
void playThroughSDL(Sounds& s, const std::string& path) {
  // The caller holds s.mutex, which guards the device and its format. Without video there is no
  // window host to play in, and the early returns here are quiet: AudioServicesPlaySystemSound
  // still reports success.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  if (!hasSuffix(lowercaseString(path), ".wav")) return;
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  SDL_AudioSpec wanted;
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV(path.c_str(), &wanted, &buffer, &length)) return;
  // Queued bytes are played in the device's own format, so the device is kept only while rate,
  // sample format and channels match. A 22050 Hz mono file after a 44100 Hz stereo one closes it,
  // and the next block opens it anew.
  if (s.device && (s.obtained.freq != wanted.freq || s.obtained.format != wanted.format || s.obtained.channels != wanted.channels)) {
    SDL_CloseAudioDevice(s.device);
    s.device = 0;
  }
  if (!s.device) {
    // With 0 allowed changes SDL converts for the hardware itself, so obtained keeps the file's
    // format for the comparison above. A new device starts paused.
    s.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &s.obtained, 0);
    if (s.device) SDL_PauseAudioDevice(s.device, 0);
  }
  if (s.device) {
    // Drops what is left of the previous sound, so a new one cuts it off instead of waiting behind
    // it. SDL_QueueAudio copies the bytes, so the buffer can be freed straight after.
    SDL_ClearQueuedAudio(s.device);
    SDL_QueueAudio(s.device, buffer, length);
  }
  SDL_FreeWAV(buffer);
}

std::mutex& locationMutex() {
  static std::mutex m;
  return m;
}
// The outer optional says whether an override is set, the inner one is the position it gives. An
// empty outer value sends configuredLocation() to the environment.
std::optional<std::optional<CLLocationCoordinate2D>>& locationOverride() {
  static std::optional<std::optional<CLLocationCoordinate2D>> v;
  return v;
}
std::optional<CLAuthorizationStatus>& authOverride() {
  static std::optional<CLAuthorizationStatus> v;
  return v;
}
std::optional<bool>& enabledOverride() {
  static std::optional<bool> v;
  return v;
}

std::optional<CLLocationCoordinate2D> configuredLocation() {
  {
    std::lock_guard<std::mutex> lock(locationMutex());
    if (locationOverride()) return *locationOverride();
  }
  const char* env = std::getenv("VORANDEL_LOCATION");
  if (!env || !*env) return std::nullopt;
  // "48.137,11.575" gives latitude 48.137 and longitude 11.575. "48.137" has one part, "x,11"
  // leaves end1 at the start of its text, and "91,0" is out of range: each of these counts as no
  // location.
  auto parts = componentsSeparatedByString(env, ",");
  if (parts.size() != 2) return std::nullopt;
  char* end1 = nullptr;
  char* end2 = nullptr;
  double lat = std::strtod(parts[0].c_str(), &end1);
  double lon = std::strtod(parts[1].c_str(), &end2);
  if (end1 == parts[0].c_str() || end2 == parts[1].c_str() || lat < -90 || lat > 90 || lon < -180 || lon > 180)
    return std::nullopt;
  return CLLocationCoordinate2D{lat, lon};
}

std::mutex& usageMutex() {
  static std::mutex m;
  return m;
}

void record(const std::string& kind, const std::string& detail) {
  NSDateFormatter f("yyyy-MM-dd HH:mm:ss");
  const std::string line = f.stringFromDate(Date::date()) + ' ' + kind + (detail.empty() ? "" : " " + detail) + '\n';
  std::lock_guard<std::mutex> lock(usageMutex());
  const std::string path = UsageStatistics::logPath();
  std::string error;
  // Runs before each append because the 0600 below applies only when open() creates the file; an
  // existing one keeps its mode. A failure is logged and the line is still written.
  if (!restrictFileToOwner(path, &error)) logLine("usage statistics: " + error);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // write() may take only part of the line, so the loop goes on from done. An interrupted call is
  // retried; another error, or a result of 0, gives up the rest.
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

OSStatus AudioServicesCreateSystemSoundID(const std::string& fileURL, SystemSoundID* outSoundID) {
  if (!outSoundID) return kAudioServicesBadSpecifierSizeError;
  std::string path = pathFromFileURL(fileURL).value_or(fileURL);
  if (path.empty() || !NSFileManager::defaultManager().fileExistsAtPath(path)) return kAudioFileNotFound;
  auto& s = sounds();
  std::lock_guard<std::mutex> lock(s.mutex);
  *outSoundID = s.next++;
  s.files[*outSoundID] = path;
  return kAudioServicesNoError;
}

OSStatus AudioServicesPlaySystemSound(SystemSoundID soundID) {
  auto& s = sounds();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.files.find(soundID);
  if (it == s.files.end()) return kAudioServicesBadSpecifierSizeError;
  s.played.push_back(it->second);
  playThroughSDL(s, it->second);
  return kAudioServicesNoError;
}

OSStatus AudioServicesDisposeSystemSoundID(SystemSoundID soundID) {
  auto& s = sounds();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.files.erase(soundID) ? kAudioServicesNoError : kAudioServicesBadSpecifierSizeError;
}

std::vector<std::string> playedSoundsForTesting() {
  auto& s = sounds();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.played;
}

void clearPlayedSoundsForTesting() {
  auto& s = sounds();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.played.clear();
}

// ---------------------------------------------------------------------------------------------

bool CLLocationManager::locationServicesEnabled() {
  {
    // The inner block releases the lock before configuredLocation() takes the same mutex;
    // std::mutex is not recursive, so holding it across that call would deadlock.
    std::lock_guard<std::mutex> lock(locationMutex());
    if (enabledOverride()) return *enabledOverride();
  }
  return configuredLocation().has_value();
}

CLAuthorizationStatus CLLocationManager::authorizationStatus() {
  {
    std::lock_guard<std::mutex> lock(locationMutex());
    if (authOverride()) return *authOverride();
  }
  return configuredLocation() ? kCLAuthorizationStatusAuthorized : kCLAuthorizationStatusNotDetermined;
}

void CLLocationManager::startUpdatingLocation() { updating_ = true; }
void CLLocationManager::stopUpdatingLocation() { updating_ = false; }

// Each call works the position out afresh from the updating flag, the overrides and the
// configuration. A status of not determined does not withhold it; denied and restricted do.
std::optional<CLLocation> CLLocationManager::location() const {
  if (!updating_ || !locationServicesEnabled()) return std::nullopt;
  CLAuthorizationStatus auth = authorizationStatus();
  if (auth == kCLAuthorizationStatusDenied || auth == kCLAuthorizationStatusRestricted) return std::nullopt;
  auto c = configuredLocation();
  if (!c) return std::nullopt;
  CLLocation loc;
  loc.coordinate = *c;
  // kCLLocationAccuracyBest is -1, not a distance, so the default reports 10 metres; a desired
  // accuracy of 100 is reported as 100.
  loc.horizontalAccuracy = accuracy_ > 0 ? accuracy_ : 10;
  loc.timestamp = timeIntervalSince1970Now();
  return loc;
}

void CLLocationManager::setLocationForTesting(std::optional<CLLocationCoordinate2D> coordinate) {
  std::lock_guard<std::mutex> lock(locationMutex());
  if (coordinate) locationOverride() = std::optional<CLLocationCoordinate2D>(*coordinate);
  else locationOverride().reset();
}

void CLLocationManager::setAuthorizationForTesting(std::optional<CLAuthorizationStatus> status) {
  std::lock_guard<std::mutex> lock(locationMutex());
  authOverride() = status;
}

void CLLocationManager::setServicesEnabledForTesting(std::optional<bool> enabled) {
  std::lock_guard<std::mutex> lock(locationMutex());
  enabledOverride() = enabled;
}

// ---------------------------------------------------------------------------------------------

std::string UsageStatistics::logPath() { return stringByAppendingPathComponent(libraryDirectory(), "usage-statistics.log"); }

void UsageStatistics::startWithAppkey(const std::string& appKey, int reportPolicy, UsageStatisticsDelegate* delegate) {
  std::string key = appKey;
  if (key.empty() && delegate) key = delegate->appKey();
  record("start", "key=" + maskSecretForLog(key) + " policy=" + std::to_string(reportPolicy));
}

void UsageStatistics::updateOnlineConfig() { record("update-online-config", ""); }
void UsageStatistics::checkUpdate() { record("check-update", ""); }
void UsageStatistics::event(const std::string& eventId, const std::string& label) {
  record("event", label.empty() ? eventId : eventId + " " + label);
}

std::vector<std::string> UsageStatistics::recordedEvents() {
  // Shares the writers' mutex, so a line this process is still writing is not read half done. With
  // no log file yet the result is empty.
  std::lock_guard<std::mutex> lock(usageMutex());
  std::vector<std::string> out;
  std::ifstream in(logPath());
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace platform
