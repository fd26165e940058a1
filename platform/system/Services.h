#pragma once
// System sounds, location services and the usage-statistics stand-in.
//
// Sounds play through SDL2 audio when the window host runs (WAV files), and are recorded in every
// case so headless runs and tests can see what played. Location: enabled, authorisation and the
// last coordinate come from configuration (VORANDEL_LOCATION = "lat,lon"; none by default) or from
// tests. Usage statistics are written to a local log under Library and never sent anywhere.
#include "platform/data/NSError.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Sounds
using SystemSoundID = uint32_t;
using OSStatus = int32_t;
inline constexpr OSStatus kAudioServicesNoError = 0;
inline constexpr OSStatus kAudioServicesBadSpecifierSizeError = -50;  // paramErr
inline constexpr OSStatus kAudioFileNotFound = -43;                   // fnfErr

// AudioServicesCreateSystemSoundID: the file (file URL or path) must exist.
OSStatus AudioServicesCreateSystemSoundID(const std::string& fileURL, SystemSoundID* outSoundID);
OSStatus AudioServicesPlaySystemSound(SystemSoundID soundID);
OSStatus AudioServicesDisposeSystemSoundID(SystemSoundID soundID);
// File paths of the sounds played, in order (tests).
std::vector<std::string> playedSoundsForTesting();
void clearPlayedSoundsForTesting();

// ---------------------------------------------------------------------------------------------
// Location
struct CLLocationCoordinate2D {
  double latitude = 0;
  double longitude = 0;
};
inline CLLocationCoordinate2D CLLocationCoordinate2DMake(double lat, double lon) { return {lat, lon}; }

struct CLLocation {
  CLLocationCoordinate2D coordinate;
  double horizontalAccuracy = 1000;
  double timestamp = 0;
};

enum CLAuthorizationStatus {
  kCLAuthorizationStatusNotDetermined = 0,
  kCLAuthorizationStatusRestricted = 1,
  kCLAuthorizationStatusDenied = 2,
  kCLAuthorizationStatusAuthorized = 3,
};

inline constexpr double kCLLocationAccuracyBest = -1;
inline constexpr double kCLLocationAccuracyHundredMeters = 100;
inline constexpr double kCLLocationAccuracyKilometer = 1000;
inline constexpr double kCLDistanceFilterNone = -1;

class CLLocationManager {
 public:
  CLLocationManager() = default;
  // Enabled when a location is configured (or a test says so).
  static bool locationServicesEnabled();
  static CLAuthorizationStatus authorizationStatus();
  void setDistanceFilter(double metres) { distanceFilter_ = metres; }
  double distanceFilter() const { return distanceFilter_; }
  void setDesiredAccuracy(double metres) { accuracy_ = metres; }
  double desiredAccuracy() const { return accuracy_; }
  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdating() const { return updating_; }
  // The last known position: none until updating started while services are enabled and a
  // position is known.
  std::optional<CLLocation> location() const;

  // Tests: override the configuration (nullopt: back to the environment).
  static void setLocationForTesting(std::optional<CLLocationCoordinate2D> coordinate);
  static void setAuthorizationForTesting(std::optional<CLAuthorizationStatus> status);
  static void setServicesEnabledForTesting(std::optional<bool> enabled);

 private:
  double distanceFilter_ = kCLDistanceFilterNone;
  double accuracy_ = kCLLocationAccuracyBest;
  bool updating_ = false;
};

// ---------------------------------------------------------------------------------------------
// Usage statistics (stand-in: local log only)
class UsageStatisticsDelegate {
 public:
  virtual ~UsageStatisticsDelegate() = default;
  virtual std::string appKey() { return {}; }
};

class UsageStatistics {
 public:
  // Starts recording; the key is recorded masked: it is a secret built into the app, and logs are
  // read and passed on more freely than the program.
  static void startWithAppkey(const std::string& appKey, int reportPolicy, UsageStatisticsDelegate* delegate = nullptr);
  static void updateOnlineConfig();
  static void checkUpdate();
  static void event(const std::string& eventId, const std::string& label = {});
  // The recorded lines ("<time> <kind> <detail>"), oldest first.
  static std::vector<std::string> recordedEvents();
  // <Library>/usage-statistics.log, readable and writable by the owner only (a log an older version
  // left open to others is closed to them at the next line).
  static std::string logPath();
};

}  // namespace platform
