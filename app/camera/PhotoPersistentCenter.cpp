/*
 * Takes captured JPEG data to the album in two stages. On the caller's thread a hand-over is
 * decoded, checked and counted in; the save then runs on a private queue, and its completion
 * counts the shot out. Two numbers under one mutex carry the limit: saveCounter_ covers reserved
 * and accepted shots together, and reserved_ is the part of it still waiting for a hand-over.
 * Notifications go through the main queue, so listeners hear them after the call that raised them.
 */
#include "app/camera/PhotoPersistentCenter.h"

#include "app/album/AlbumPhotoStore.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/graphics/UIImage.h"

#include <chrono>
#include <cmath>
#include <thread>

using namespace platform;

// The observers need a weak pointer to the centre, which exists only once a shared_ptr owns it, so
// they are registered here and not in the constructor. A centre made any other way has no
// observers and does not drain by itself.
std::shared_ptr<PhotoPersistentCenter> PhotoPersistentCenter::create() {
  auto centre = std::make_shared<PhotoPersistentCenter>();
  std::weak_ptr<PhotoPersistentCenter> weak = centre;
  // Holding the centre weakly keeps the notification centre from prolonging its life. The result
  // is ignored: after 20 seconds the handler returns even if saves are still pending.
  auto drain = [weak](const NSNotification&) {
    if (auto self = weak.lock()) self->finishPendingSaves(20);
  };
  auto& nc = NSNotificationCenter::defaultCenter();
  centre->observers_.push_back(nc.addObserverForName(UIApplicationWillResignActiveNotification, nullptr, drain));
  centre->observers_.push_back(nc.addObserverForName(UIApplicationWillTerminateNotification, nullptr, drain));
  return centre;
}

PhotoPersistentCenter::~PhotoPersistentCenter() {
  for (auto token : observers_) NSNotificationCenter::defaultCenter().removeObserverToken(token);
}

dispatch_queue_t PhotoPersistentCenter::queue() {
  // A null attribute makes the queue serial, so blocks start in the order they were queued and two
  // shots are never cropped and encoded at once.
  std::call_once(queueOnce_, [this] { saveQueue_ = dispatch_queue_create("com.tessavane.vorandel", nullptr); });
  return saveQueue_;
}

void PhotoPersistentCenter::postState(bool saving) {
  // Queued even when already on the main thread, which keeps a YES ahead of the NO raised after
  // it. Only the flag is captured, so the block may outlive the centre.
  dispatch_async(dispatch_get_main_queue(), [saving] {
    NSNotificationCenter::defaultCenter().postNotificationNameWithValue(kSaveImageStateChanged, Value(saving));
  });
}

void PhotoPersistentCenter::postLatestChanged() {
  dispatch_async(dispatch_get_main_queue(),
                 [] { NSNotificationCenter::defaultCenter().postNotificationName(kAlbumLastImageChanged); });
}

bool PhotoPersistentCenter::reserveShot() {
  std::lock_guard<std::mutex> lock(countMutex_);
  // The test and both increments share one lock, so two callers cannot take the last slot. With a
  // limit of 4 and a count of 3, the first caller makes it 4 and the second is refused.
  if (saveCounter_.load() >= maxCacheCount_.load()) return false;
  ++saveCounter_;
  ++reserved_;
  return true;
}

void PhotoPersistentCenter::cancelReservedShot() {
  std::lock_guard<std::mutex> lock(countMutex_);
  // Without an open reservation this does nothing, so a late cancel cannot take away the count of
  // a shot already admitted.
  if (reserved_ == 0) return;
  --reserved_;
  --saveCounter_;
}

// Counts a hand-over in: a reserved slot is used first, else a free one is taken.
bool PhotoPersistentCenter::admit() {
  std::lock_guard<std::mutex> lock(countMutex_);
  // The reservation was already counted, so only reserved_ drops. At 4 of 4 with one reserved, the
  // hand-over is still admitted and the count stays 4.
  if (reserved_ > 0) {
    --reserved_;
    return true;
  }
  if (saveCounter_.load() >= maxCacheCount_.load()) return false;
  ++saveCounter_;
  return true;
}

void PhotoPersistentCenter::finishedOne() {
  {
    std::lock_guard<std::mutex> lock(countMutex_);
    --saveCounter_;
  }
  // Posted after the count has dropped, so a listener that reads saveCounter no longer finds this
  // shot in it.
  postState(false);
}

// Example: 4000 x 3000 gives x = trunc(494.1) = 494 and a 3000 square, ending at 3494; 3000 x 4000
// gives the same offset as y.
CGRect PhotoPersistentCenter::squareCropRect(CGSize s) {
  double w = s.width, h = s.height;
  if (w > h) return CGRectMake(std::trunc(w * kSquareShotOffset), 0, h, h);
  return CGRectMake(0, std::trunc(h * kSquareShotOffset), w, w);
}

Dictionary PhotoPersistentCenter::shotMetadata(const Value& captured) {
  Dictionary meta = captured.dictionary() ? *captured.dictionary() : Dictionary{};
  if (auto model = UIDeviceHardware::platformString()) {
    // The {TIFF} entry is copied, extended and set back, so its captured keys survive. {GPS} below
    // is replaced as a whole.
    const Value* tiff = meta.get("{TIFF}");
    Dictionary t = tiff && tiff->dictionary() ? *tiff->dictionary() : Dictionary{};
    t.set("HostComputer", Value(*model));
    meta.set("{TIFF}", Value(t));
  }
  CLLocationCoordinate2D where{};
  if (auto app = AppDelegate::getInstance()) where = app->location();
  meta.set("{GPS}", Value(Dictionary{{"Latitude", Value(static_cast<float>(where.latitude))},
                                     {"Longitude", Value(static_cast<float>(where.longitude))}}));
  return meta;
}

namespace {
// The dimensions a cut picture carries in its metadata.
void setPixelSize(Dictionary& meta, int w, int h) {
  // Only entries already present are updated; a picture without them gains none.
  if (const Value* exif = meta.get("{Exif}"); exif && exif->dictionary()) {
    Dictionary e = *exif->dictionary();
    e.set("PixelXDimension", Value(w));
    e.set("PixelYDimension", Value(h));
    meta.set("{Exif}", Value(e));
  }
  if (meta.contains("PixelWidth")) meta.set("PixelWidth", Value(w));
  if (meta.contains("PixelHeight")) meta.set("PixelHeight", Value(h));
}
}  // namespace

// True means accepted, not stored. A refusal for bad data or a missing album comes before admit,
// so a slot reserved for the shot stays taken until cancelReservedShot.
bool PhotoPersistentCenter::persistentWithJPEGData(const Data& jpeg, const Value& metadata, bool borderTake) {
  postState(true);
  // Decoded here, so that a shot that is no picture is never reported as taken.
  UIImagePtr decoded = jpeg.empty() ? nullptr : UIImage::imageWithData(jpeg);
  auto album = decoded ? AlbumPhotoStore::current() : nullptr;
  if (!decoded || !album) {
    NSLog(decoded ? "no album to save the shot in; it is dropped" : "the shot's JPEG could not be decoded; it is dropped");
    postState(false);
    return false;
  }
  if (!admit()) {
    postState(false);
    return false;
  }
  auto self = shared_from_this();
  Data data = jpeg;
  Value captured = metadata;
  // The strong self keeps the centre alive until the block has run. The location is read inside
  // the block, so it is the one known when the queue reaches the shot.
  dispatch_async(queue(), [self, album, decoded, data, captured, borderTake]() mutable {
    UIImagePtr image = decoded;
    Dictionary meta = shotMetadata(captured);
    if (borderTake) {
      CGRect square = squareCropRect(image->size());
      // Picture, bytes and dimensions change together, and only once both the crop and the
      // encoding have worked. Otherwise the full frame is saved with its original bytes, so the
      // two never disagree.
      if (auto cut = UIImageSizeAdditional::cropImage(image, square)) {
        if (auto encoded = UIImageJPEGRepresentation(cut, 1.0)) {
          image = cut;
          data = *encoded;
          int side = static_cast<int>(square.size.width);
          setPixelSize(meta, side, side);
        }
      }
    }
    auto exposure = std::make_shared<ExposedImage>(image, data, ExposurePlain);
    auto record = std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposure}, std::move(meta));
    album->setLatestImage(image);
    postLatestChanged();
    std::weak_ptr<PhotoPersistentCenter> weak = self;
    std::weak_ptr<AlbumPhotoStore> weakAlbum = album;
    // The failure is handled before the slot is released. If the centre is gone by then, the
    // static postState still sends the NO that listeners are waiting for.
    album->saveImage(record, true, false, [weak, weakAlbum](const AlbumSaveOutcome& outcome) {
      if (!outcome.saved) notSaved(weakAlbum.lock(), outcome);
      if (auto s = weak.lock()) s->finishedOne();
      else postState(false);
    });
  });
  return true;
}

void PhotoPersistentCenter::notSaved(const std::shared_ptr<AlbumPhotoStore>& album, const AlbumSaveOutcome& outcome) {
  NSLog("a shot was not saved (%@)", outcome.reason);
  // The thumbnail shows only what is stored: the next read takes the newest stored photo.
  if (album) album->setLatestImage(nullptr);
  postLatestChanged();
  std::string text;
  if (outcome.outcomeUnknown) {
    // The photo may be in the album after all: the next start reads it and says, when the album
    // could note it for that start.
    text = stringWithFormat(
        NSLocalizedString(outcome.toldAtNextStart ? "CameraShotOutcomeUnknown" : "CameraShotOutcomeUnknownUnnoted"),
        outcome.reason);
  } else if (outcome.storeUnavailable) {
    // A reason such as "disk full" is inserted as " (disk full)"; an empty one leaves no stray
    // brackets.
    text = stringWithFormat(NSLocalizedString("CameraShotStoreUnavailable"),
                            outcome.reason.empty() ? std::string() : " (" + outcome.reason + ")");
  } else {
    text = stringWithFormat(NSLocalizedString("CameraShotNotSaved"), outcome.reason);
  }
  std::make_shared<QXAlertView>(text, outcome.outcomeUnknown || outcome.storeUnavailable ? 8.0 : 4.0)->show();
}

bool PhotoPersistentCenter::persistentWithHDRJPEGData(const std::vector<Data>& jpegs, const Value& metadata) {
  postState(true);
  // The size test comes first, so a short vector is never indexed. Three exposures are refused
  // just like one.
  UIImagePtr bright = jpegs.size() == 2 && !jpegs[0].empty() ? UIImage::imageWithData(jpegs[0]) : nullptr;
  UIImagePtr dark = jpegs.size() == 2 && !jpegs[1].empty() ? UIImage::imageWithData(jpegs[1]) : nullptr;
  auto album = bright && dark ? AlbumPhotoStore::current() : nullptr;
  if (!bright || !dark || !album) {
    NSLog("an HDR set needs two decodable exposures (got %@); it is dropped", static_cast<int>(jpegs.size()));
    postState(false);
    return false;
  }
  if (!admit()) {
    postState(false);
    return false;
  }
  // Unlike a single still, the record with its metadata is built before queuing, so the location
  // is the one at hand-over.
  auto brightExposure = std::make_shared<ExposedImage>(bright, jpegs[0], ExposureBright);
  auto darkExposure = std::make_shared<ExposedImage>(dark, jpegs[1], ExposureDark);
  auto record = std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{brightExposure, darkExposure},
                                           shotMetadata(metadata));
  album->setLatestImage(UIImageSizeAdditional::scaleToSizeMin(bright, 64));
  postLatestChanged();
  std::weak_ptr<PhotoPersistentCenter> weak = shared_from_this();
  dispatch_async(queue(), [album, record, weak] {
    std::weak_ptr<AlbumPhotoStore> weakAlbum = album;
    album->saveImage(record, false, false, [weak, weakAlbum](const AlbumSaveOutcome& outcome) {
      if (!outcome.saved) notSaved(weakAlbum.lock(), outcome);
      if (auto s = weak.lock()) s->finishedOne();
      else postState(false);
    });
  });
  return true;
}

bool PhotoPersistentCenter::finishPendingSaves(double limitSeconds) {
  auto pending = [this] {
    std::lock_guard<std::mutex> lock(countMutex_);
    // Reserved slots are left out, since their capture may never deliver: a count of 3 with 1
    // reserved waits for two saves.
    return saveCounter_.load() - reserved_ <= 0;
  };
  if (pending()) return true;
  // Sleeping here would hold up everything sent to the main queue, the state notifications
  // included, so the loop is run instead.
  if (NSThread::isMainThread()) return RunLoop::main().runUntil(pending, limitSeconds);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (!pending()) {
    // Running out of time cancels nothing; the saves carry on. The steady clock keeps the limit
    // unaffected by changes to the system time.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
