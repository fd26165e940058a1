#pragma once
// Turns what the camera captured into album photos: decodes each still, cuts square shots, adds
// the device model and the current location to the metadata and hands the record to the album's
// save. An HDR pair becomes one record of two exposures (bright first, dark second), which the
// album stores as one HDR set.
//
// At most maxCacheCount shots wait for the album (4; 20 in continuous mode), counted from the
// moment a shot is accepted (or its slot reserved before capture) until the album's completion.
// Listeners hear "kSaveImageStateChanged" YES for every hand-over and exactly one NO after it,
// and "AlbumLastImageChanged" once the album's latest image is the new shot; all on the main
// thread, in the order raised.
//
// A shot the album cannot store (the disk refused its files or the store its record) is told to
// the person with the system's reason, and the latest-shot thumbnail goes back to the newest
// stored photo; the count and the notifications go on as for a stored shot.
//
// The pending saves live in memory only, so the centre finishes them before the application
// resigns or terminates.
#include "app/foundation/Album/ExtImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Geometry.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class AlbumPhotoStore;
struct AlbumSaveOutcome;

inline constexpr const char* kSaveImageStateChanged = "kSaveImageStateChanged";
inline constexpr const char* kAlbumLastImageChanged = "AlbumLastImageChanged";
// Offset of a square shot from the top (portrait) or left (landscape), as a part of the long side.
inline constexpr float kSquareShotOffset = 0.12352941f;

class PhotoPersistentCenter : public std::enable_shared_from_this<PhotoPersistentCenter> {
 public:
  // Makes a centre that drains its saves when the application resigns or terminates.
  static std::shared_ptr<PhotoPersistentCenter> create();
  PhotoPersistentCenter() = default;
  ~PhotoPersistentCenter();

  // One still. False when the shot was not accepted (over the limit, or not a picture); nothing of
  // it is kept then.
  bool persistentWithJPEGData(const platform::Data& jpeg, const platform::Value& metadata, bool borderTake);
  // An HDR pair in the order taken (metered on the dark point first) with the second still's
  // metadata. Anything but two decodable exposures is refused.
  bool persistentWithHDRJPEGData(const std::vector<platform::Data>& jpegs, const platform::Value& metadata);

  // A slot taken before the capture starts, so that a shot over the limit is refused before it is
  // taken; the next hand-over uses it. False when no slot is free.
  bool reserveShot();
  // Gives back a reserved slot whose capture did not deliver.
  void cancelReservedShot();

  int saveCounter() const { return saveCounter_.load(); }
  void setSaveCounter(int v) { saveCounter_ = v; }
  int maxCacheCount() const { return maxCacheCount_.load(); }
  void setMaxCacheCount(int v) { maxCacheCount_ = v; }

  // Waits until every accepted shot is stored (running the main loop when called on the main
  // thread); false when `limitSeconds` passed first.
  bool finishPendingSaves(double limitSeconds);

  // The square of a border shot in the picture's displayed coordinates.
  static platform::CGRect squareCropRect(platform::CGSize displayed);
  // The capture metadata with the device model in {TIFF} and the location as {GPS}.
  static platform::Dictionary shotMetadata(const platform::Value& captured);

 private:
  bool admit();
  void finishedOne();
  platform::dispatch_queue_t queue();
  static void postState(bool saving);
  static void postLatestChanged();
  // A shot the album could not store: the person is told why, and the latest-shot thumbnail goes
  // back to the newest stored photo.
  static void notSaved(const std::shared_ptr<AlbumPhotoStore>& album, const AlbumSaveOutcome& outcome);

  std::once_flag queueOnce_;
  platform::dispatch_queue_t saveQueue_;
  std::mutex countMutex_;
  std::atomic<int> saveCounter_{0};
  std::atomic<int> maxCacheCount_{4};
  int reserved_ = 0;  // guarded by countMutex_
  std::vector<platform::NSNotificationCenter::Token> observers_;
};
