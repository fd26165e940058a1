// Import of picked photos: asset addresses of the multi-photo picker (the file's bytes are
// copied, a HEIF kept as a JPEG of it; at most twice the processor count in flight) and
// media-info dictionaries of the system picker with the selection tray (one after another on the
// save queue). A batch lies in the album in the order it was picked.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/album/AlbumFiles.h"
#include "app/album/AlbumStoreInternal.h"
#include "app/album/AlbumViewController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/assets/ImageMetadata.h"
#include "platform/assets/PictureCache.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/alert.h"
#include "platform/ui/window.h"

using namespace platform;
using album_files::checkpoint;

namespace {
constexpr size_t kChunk = 1048576;  // bytes copied per read

// How the import's log lines name the album's copy of a library file: by its own path, so that a
// read error on the copy is never taken for one of the library's file.
std::string albumCopy(const std::string& path, const std::string& of) { return "the album's copy " + path + " of " + of; }

// Copies the opened library file to `target`, whole or not at all: the byte count, 0 on failure
// (nothing is left at `target`). Every byte comes from the version opened, and the copy is stored
// only as one whole version of it: a rewrite of that file in place while it is read fails the
// copy, whose parts may then be of two versions.
// *writeError gets the errno of a write or store of the copy that failed (0 when the failure was
// the source's).
long long copyOpenedAsset(const ALAssetFile& source, const std::string& target, const std::string& shown,
                          int* writeError = nullptr) {
  AtomicFile file(target);
  const long long expected = source.size();
  std::vector<uint8_t> buffer(kChunk);
  long long offset = 0;
  bool written = true;
  NSError error;
  while (offset < expected) {
    size_t got = source.getBytes(buffer.data(), offset, kChunk, &error);
    // A short read moves on by what was read; nothing read ends the copy.
    if (got == 0) break;
    if (!file.write(buffer.data(), got)) {
      written = false;
      break;
    }
    offset += static_cast<long long>(got);
    checkpoint("import.chunk");
  }
  const bool whole = written && offset == expected && expected > 0;
  int readError = 0;
  const ALAssetFile::CopyCheck check =
      whole ? source.checkCopy(
                  offset, [&](long long at, uint8_t* out, size_t n, int* e) { return file.readBack(at, out, n, e); },
                  &readError)
            : ALAssetFile::CopyCheck::Changed;
  const bool oneVersion = check == ALAssetFile::CopyCheck::OneVersion;
  if (!oneVersion || !file.commit()) {
    // A commit can fail after its rename (the folder's flush): the copy goes, as every copy of a
    // failed import does.
    const int why = errno;
    album_files::removeAll({target});
    if (writeError && (!written || oneVersion)) *writeError = why;
    if (!written) NSLog("import: %@ could not be written to the album: %@", shown, std::string(std::strerror(why)));
    else if (!whole)
      NSLog("import: %@ could not be copied whole (%lld of %lld bytes): %@", shown, offset, expected,
            error.localizedFailureReason.empty() ? std::string("the file ended") : error.localizedFailureReason);
    else if (check == ALAssetFile::CopyCheck::FileUnreadable)
      NSLog("import: %@, read again to compare with its copy: the file %@", shown, cannotBeRead(readError));
    else if (check == ALAssetFile::CopyCheck::CopyUnreadable)
      NSLog("import: %@, read back to compare: the file %@", albumCopy(target, shown), cannotBeRead(readError));
    else if (!oneVersion) NSLog("import: %@ changed while it was copied", shown);
    else NSLog("import: the copy of %@ could not be stored: %@", shown, std::string(std::strerror(why)));
    return 0;
  }
  return offset;
}
// A HEIF photo is kept as the album keeps every photo, as a JPEG: decoded upright from the
// library's file opened (its transforms applied, so it is stored turned by nothing), its
// metadata read from the same opening and written into the JPEG. The byte count, 0 on failure
// (logged; nothing is left at `target`). A file that changed while it was read is refused, as a
// copy of it would be.
long long storeHeifAsJpeg(const ALAssetFile& source, const PictureFile& header, const std::string& target,
                          const std::string& shown, int* writeError = nullptr) {
  DecodedImage decoded = decodeImageFile(source.fd(), 0, 0, kLibraryMaxPixels);
  if (!decoded.image) {
    if (decoded.readError) NSLog("import: %@: the file %@", shown, decoded.error);
    else NSLog("import: %@ does not decode (%@)", shown, decoded.error);
    return 0;
  }
  std::string why;
  Value metadata = readImageMetadataOfFile(source.fd(), header, &why);
  if (metadata.isNull()) {
    NSLog("import: the metadata of %@ cannot be read: %@", shown, why);
    return 0;
  }
  struct stat st {};
  if (::fstat(source.fd(), &st) != 0 || !(FileVersion::of(st) == source.version())) {
    NSLog("import: %@ changed while it was copied", shown);
    return 0;
  }
  Data jpeg = encodeJPEG(*decoded.image, 0.95);
  if (!jpeg.empty()) jpeg = writeImageMetadata(jpeg, metadata, &why);
  else why = "it could not be encoded";
  if (jpeg.empty()) {
    NSLog("import: %@ could not be stored as a JPEG: %@", shown, why);
    return 0;
  }
  int error = 0;
  if (!album_files::writeAtomically(std::optional<Data>(jpeg), target, &error)) {
    if (writeError) *writeError = error;
    album_files::removeAll({target});
    NSLog("import: %@ could not be written to the album: %@", shown, std::string(std::strerror(error)));
    return 0;
  }
  return static_cast<long long>(jpeg.size());
}
}  // namespace

std::shared_ptr<ALAssetsLibrary> AlbumViewController::assetsLibrary() {
  std::call_once(libraryOnce_, [this] { assetsLibrary_ = std::make_shared<ALAssetsLibrary>(); });
  return assetsLibrary_;
}

dispatch_group_t AlbumViewController::importGroup() {
  std::call_once(importGroupOnce_, [this] { importGroup_ = dispatch_group_create(); });
  return importGroup_;
}

void AlbumViewController::noteImportFailureReason(const std::string& reason) {
  std::lock_guard<std::mutex> lock(importReasonMutex_);
  importFailureReason_ = reason;
}

void AlbumViewController::countImportFailure() {
  importFailures_.fetch_add(1);
  increaseProcessIndicator();  // on the main thread, waiting
}

void AlbumViewController::startImportThread(const std::vector<ImportItem>& items) {
  auto self = album();
  NSThread::detachNewThread([self, items] { self->importSelectedImages(items); }, [self] { self->importAborted(); });
}

// The import thread failed (its thread logged why): the photos already under way finish, then
// the album leaves its import state as at the end of any import, shows what is stored, and tells
// the person waiting.
void AlbumViewController::importAborted() {
  auto self = album();
  dispatch_group_wait(importGroup(), DISPATCH_TIME_FOREVER);
  setExclusiveTaskState(false);
  runOnMainAndWait([self] {
    self->removeProgressIndicator();
    if (self->isViewLoaded()) ProgressHUD::hideHUDForView(self->view(), false);
    if (self->exportProcessLabelIndicator) self->exportProcessLabelIndicator->setAlpha(0);
    UIApplication::sharedApplication().setIdleTimerDisabled(false);
    self->prepareFectedResult();
    std::make_shared<QXAlertView>(NSLocalizedString("ImportError"), 3.0)->show();
  });
  setLatestImage(nullptr);
}

bool AlbumViewController::photoRecorded(const std::string& name) {
  auto coordinator = managedObjectContextCoordinator();
  if (!coordinator) return false;
  NSManagedObjectContext context(NSConfinementConcurrencyType);
  context.setPersistentStoreCoordinator(coordinator);
  NSFetchRequest request("Photo_v1");
  request.setPredicate(NSPredicate::predicateWithFormat("filename == %@", Value(name)));
  request.setFetchLimit(1);
  NSError error;
  auto found = context.executeFetchRequest(request, &error);
  // A store that cannot be read may hold the record: its files stay.
  return !found || !found->empty();
}

// One photo of an import: what it throws (no memory, a decoder's exception) fails that photo
// alone, as a photo whose copy failed does: logged, its files removed unless a record already
// names them, one failure counted. `photo` sets the name as soon as it has one.
void AlbumViewController::importGuarded(const std::function<void(std::string& name)>& photo) {
  std::string name;
  std::string why;
  try {
    photo(name);
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown exception";
  }
  NSLog("import: a photo failed (%@): %@", name, why);
  if (!name.empty() && !photoRecorded(name))
    album_files::removeAll({ImagePathHelper::fullImagePathOfPhotoNamed(name),
                            ImagePathHelper::obscureImagePathOfPhtotoNamed(name),
                            ImagePathHelper::fullScreenImagePathOfPhotoNamed(name),
                            ImagePathHelper::thumbnailImagePathOfPhtotoNamed(name)});
  countImportFailure();
}

// ---------------------------------------------------------------------------------------------
// Entry

void AlbumViewController::importSelectedImages(const std::vector<ImportItem>& items) {
  if (items.empty()) return;
  auto self = album();
  dispatch_async(dispatch_get_main_queue(), [] { UIApplication::sharedApplication().setIdleTimerDisabled(true); });
  importFailures_.store(0);
  importUnknown_.store(0);
  importUnnoted_.store(0);
  {
    std::lock_guard<std::mutex> lock(importReasonMutex_);
    importFailureReason_.clear();
    importUnknownReason_.clear();
  }
  const int total = static_cast<int>(items.size());
  runOnMainAndWait([self, total] { self->initProgressIndicatorWithMaxValue(total); });
  setExclusiveTaskState(true);
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  dispatch_async(dispatch_get_main_queue(), [self] {
    if (self->btnImport) self->btnImport->setEnabled(false);
  });
  fastImport_.store(true);
  fastImportSelectedImages(items);
}

void AlbumViewController::fastImportSelectedImages(const std::vector<ImportItem>& items) {
  auto self = album();
  runOnMainAndWait([self] {
    auto hud = ProgressHUD::showHUDAddedTo(self->view(), true);
    if (hud) hud->setLabelText(NSLocalizedString("Waiting..."));
  });
  if (std::holds_alternative<std::string>(items.front())) {
    std::vector<std::string> urls;
    for (const auto& i : items)
      if (auto* u = std::get_if<std::string>(&i)) urls.push_back(*u);
    importSelectedImagesWithAssetURLs(urls);
  } else {
    std::vector<MediaInfo> infos;
    for (const auto& i : items)
      if (auto* m = std::get_if<MediaInfo>(&i)) infos.push_back(*m);
    importSelectedImagesWithMediaInfos(infos);
  }
}

// The end of an import: the progress goes whatever happened, and failures are told with their
// number.
void AlbumViewController::importFinished(bool withReason) {
  auto self = album();
  const int failed = importFailures_.load();
  const int unknown = importUnknown_.load();
  const int unnoted = importUnnoted_.load();
  std::string reason, unknownReason;
  {
    std::lock_guard<std::mutex> lock(importReasonMutex_);
    if (withReason) reason = importFailureReason_;
    unknownReason = importUnknownReason_;
  }
  runOnMainAndWait([self, failed, unknown, unnoted, reason, unknownReason] {
    self->removeProgressIndicator();
    if (failed == 0 && unknown == 0 && unnoted == 0) return;
    if (self->isViewLoaded()) ProgressHUD::hideHUDForView(self->view(), false);
    if (self->exportProcessLabelIndicator) self->exportProcessLabelIndicator->setAlpha(0);
    std::string text;
    if (failed > 0)
      text = NSLocalizedString("ImportError") + reason + "\n" +
             (failed == 1 ? NSLocalizedString("ImportFailedOne")
                          : stringWithFormat(NSLocalizedString("ImportFailedCount"), failed));
    if (unknown > 0)
      text += (text.empty() ? "" : "\n") +
              (unknown == 1 ? stringWithFormat(NSLocalizedString("ImportOutcomeUnknownOne"), unknownReason)
                            : stringWithFormat(NSLocalizedString("ImportOutcomeUnknown"), unknown, unknownReason));
    // What nobody will tell later: only what is known.
    if (unnoted > 0)
      text += (text.empty() ? "" : "\n") +
              (unnoted == 1 ? stringWithFormat(NSLocalizedString("ImportOutcomeUnknownUnnotedOne"), unknownReason)
                            : stringWithFormat(NSLocalizedString("ImportOutcomeUnknownUnnoted"), unnoted, unknownReason));
    std::make_shared<QXAlertView>(text, 3.0)->show();
    UIApplication::sharedApplication().setIdleTimerDisabled(false);
  });
}

// ---------------------------------------------------------------------------------------------
// Asset addresses

Date AlbumViewController::batchDate(const Date& start, size_t position) {
  return start.dateByAddingTimeInterval(-0.001 * static_cast<double>(position));
}

void AlbumViewController::importSelectedImagesWithAssetURLs(const std::vector<std::string>& urls) {
  auto self = album();
  dispatch_semaphore_t slots = dispatch_semaphore_create(2 * processorCount());
  dispatch_group_t group = importGroup();
  auto library = assetsLibrary();
  const Date start = Date::date();
  for (size_t position = 0; position < urls.size(); ++position) {
    const std::string& url = urls[position];
    const Date created = batchDate(start, position);
    dispatch_semaphore_wait(slots, DISPATCH_TIME_FOREVER);
    // The photo's slot and its share of the group go back exactly once, however its lookup and
    // worker end (a worker that throws included).
    auto settled = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> release = [slots, group, settled] {
      if (settled->exchange(true)) return;
      dispatch_semaphore_signal(slots);
      dispatch_group_leave(group);
    };
    auto failed = [self, group, release](const std::string& reason) {
      self->noteImportFailureReason(reason);
      dispatch_group_async(group, self->saveOperationQueue(), [self] { self->countImportFailure(); });
      release();
    };
    // Entered only here, right before the lookup the catch below answers for: a failure of this
    // thread anywhere else never leaves the group (which its failure path waits for) counting a
    // photo that was not started.
    dispatch_group_enter(group);
    bool started = true;
    try {
      library->assetForURL(
          url,
          [self, release, failed, url, created](std::shared_ptr<ALAsset> asset) {
            // An asset deleted since it was picked comes back as nothing: a failed lookup.
            if (!asset) {
              NSLog("import: %@ is no longer a picture of the photo library", url);
              failed(NSLocalizedString("ImportAssetMissing"));
              return;
            }
            dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [self, asset, release, created] {
              struct Release {
                const std::function<void()>& release;
                ~Release() { release(); }
              } done{release};
              self->importOneAsset(asset, created);
            });
          },
          // A photo the library could not look at now (a read that failed) is not said to be gone:
          // the log says what failed, the notice that it could not be read.
          [failed, url](const NSError& error) {
            NSLog("import: %@ cannot be looked up: the file %@", url, error.localizedFailureReason);
            failed(NSLocalizedString("ImportAssetUnreadable"));
          });
    } catch (...) {
      started = false;
    }
    if (!started) {
      // No further photo is started; those already started finish and the import ends as usual.
      NSLog("import: starting a lookup failed; no further photo is started");
      release();
      dispatch_async(dispatch_get_main_queue(), [] { std::make_shared<QXAlertView>("Import Error", 1.0)->show(); });
      break;
    }
  }
  checkpoint("import.started");
  dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
  // Every record is saved and its merge queued on the main thread ahead of the fetch below: no
  // pause is needed for them to land.
  setExclusiveTaskState(false);
  runOnMainAndWait([self] { self->prepareFectedResult(); });
  importFinished(true);
  setLatestImage(nullptr);
}

void AlbumViewController::importOneAsset(const std::shared_ptr<ALAsset>& asset, const Date& created) {
  importGuarded([this, &asset, &created](std::string& name) { importOneAssetNamed(asset, created, name); });
}

void AlbumViewController::importOneAssetNamed(const std::shared_ptr<ALAsset>& asset, const Date& created,
                                              std::string& name) {
  name = ImagePathHelper::generateImageName();
  auto rep = asset->defaultRepresentation();
  const std::string shown = lastPathComponent(asset->path());
  // The library's file is opened once, and the photo is what was copied through that opening: the
  // stored file, the screen picture decoded from it, its size and metadata are one version of it,
  // whatever happens to the library's file meanwhile.
  NSError error;
  auto source = rep ? rep->openFile(&error) : nullptr;
  if (!source) {
    NSLog("import: %@: the file %@", shown, error.localizedFailureReason);
    countImportFailure();
    return;
  }
  // Whatever lies under the name now is looked at before a byte of it is copied: a file that is no
  // picture (swapped in since the lookup) is refused by its header, not after a copy of it whole.
  // A read that fails is told as such: it says nothing of what the file is.
  std::string why;
  int readError = 0;
  const std::optional<PictureFile> picked = readPictureFile(source->fd(), &why, &readError);
  if (!picked) {
    if (readError) NSLog("import: %@: the file %@", shown, why);
    else NSLog("import: %@ is no picture: the file %@", shown, why);
    countImportFailure();
    return;
  }
  const std::string full = ImagePathHelper::fullImagePathOfPhotoNamed(name);
  int writeError = 0;
  long long size = picked->kind == PictureFile::Kind::HEIF ? storeHeifAsJpeg(*source, *picked, full, shown, &writeError)
                                                           : copyOpenedAsset(*source, full, shown, &writeError);
  if (size == 0) {
    if (writeError) noteImportFailureReason(stringWithFormat(NSLocalizedString("ImportNotWritten"), album_files::reasonOfError(writeError)));
    countImportFailure();
    return;
  }
  checkpoint("import.copied");
  std::vector<std::string> files = {full, ImagePathHelper::obscureImagePathOfPhtotoNamed(name),
                                    ImagePathHelper::fullScreenImagePathOfPhotoNamed(name)};
  // The copy, opened once, is read as the library reads its files (its size and orientation are
  // those the pickers showed of this version), and the screen picture is decoded from it. Every
  // read of it must succeed: a photo is never stored without the metadata it carries, and a read
  // that fails is logged under the copy's own path.
  const std::string copyName = albumCopy(full, shown);
  bool derived = false;
  Value metadata;
  const int copy = openRegularFile(full, &why);
  std::optional<PictureFile> header;
  if (copy < 0) {
    NSLog("import: %@: the file %@", copyName, why);
  } else if (header = readPictureFile(copy, &why, &readError); !header) {
    if (readError) NSLog("import: %@: the file %@", copyName, why);
    else NSLog("import: %@ is no picture: the file %@", copyName, why);
  } else if (metadata = readImageMetadataOfFile(copy, *header, &why); metadata.isNull()) {
    NSLog("import: the metadata of %@ cannot be read: %@", copyName, why);
  } else {
    // A copy whose bytes do not decode marks the library's version it came from as not decoding;
    // a read of the copy that fails marks nothing.
    DecodedImage failure;
    CGImageRef screen = PictureCache::shared().fittedImageOfCopy(
        asset->path(), source->version(), copy, *header, ALAssetRepresentation::kFullScreenWidth,
        ALAssetRepresentation::kFullScreenHeight, &failure);
    if (!screen && failure.readError) NSLog("import: %@: the file %@", copyName, failure.error);
    else if (!screen) NSLog("import: %@ does not decode (%@)", shown, failure.error);
    else
      derived = saveObscureToAlbumFolder(name, shown, UIImage::imageWithCGImage(screen),
                                         CGSizeMake(header->width, header->height));
  }
  if (copy >= 0) ::close(copy);
  if (!derived) {
    album_files::removeAll(files);
    countImportFailure();
    return;
  }
  bool stored = false;
  std::string storeReason;
  AlbumSaveOutcome failure;
  dispatch_sync(saveOperationQueue(),
                [&] { stored = saveRecordToDB(name, size, metadata, created, &storeReason, &failure); });
  endImportRecord(stored, failure, name, files, storeReason);
}

void AlbumViewController::endImportRecord(bool stored, const AlbumSaveOutcome& failure, const std::string& name,
                                          const std::vector<std::string>& files, std::string storeReason) {
  if (stored) return;
  if (failure.outcomeUnknown) {
    // Neither imported nor not: its files stay, and the next start reads which it is and says.
    const bool noted = rememberUnsettledSave(unsettled_saves::Kind::Import, {name});
    {
      std::lock_guard<std::mutex> lock(importReasonMutex_);
      importUnknownReason_ = storeReason;
    }
    (noted ? importUnknown_ : importUnnoted_).fetch_add(1);
    increaseProcessIndicator();
    return;
  }
  if (failure.storeUnavailable) storeReason = NSLocalizedString("ImportStoreUnavailable");
  album_files::removeAll(files);
  if (!storeReason.empty()) noteImportFailureReason(stringWithFormat(NSLocalizedString("ImportNotWritten"), storeReason));
  countImportFailure();
}

long long AlbumViewController::saveToAlbumFolder(const std::string& name, const std::shared_ptr<ALAsset>& asset) {
  auto rep = asset ? asset->defaultRepresentation() : nullptr;
  NSError error;
  auto source = rep ? rep->openFile(&error) : nullptr;
  if (!source) {
    NSLog("import: %@: the file %@", asset ? lastPathComponent(asset->path()) : std::string("a photo"),
          error.localizedFailureReason);
    return 0;
  }
  return copyOpenedAsset(*source, ImagePathHelper::fullImagePathOfPhotoNamed(name), rep->filename());
}

bool AlbumViewController::saveObscureToAlbumFolder(const std::string& name, const std::string& shown,
                                                   const UIImagePtr& screen, CGSize full) {
  // The one decode of the photo: the library's screen-sized picture (upright, fitted into 640 x
  // 1136, decoded reduced), the picture the library hands out everywhere. A picture that does not
  // decode is not imported (the album would hold a photo it cannot show), and every grid that
  // shows it shows it as unreadable from then on.
  if (!screen || !screen->CGImage()) {
    NSLog("import: %@ does not decode", shown);
    return false;
  }
  const CGImageRef& bitmap = screen->CGImage();
  if (bitmap->width() > 10 && bitmap->height() > 10) {
    CGImageRef obscure = ImagePathHelper::obscureImageForCGImage(bitmap);
    errno = 0;
    if (!album_files::writeDerivedJPEG(UIImage::imageWithCGImage(obscure), 1.0,
                                       ImagePathHelper::obscureImagePathOfPhtotoNamed(name))) {
      const int why = errno;
      NSLog("import: the obscure picture of %@ could not be written to the album: %@", shown,
            why ? std::string(std::strerror(why)) : std::string("it could not be encoded"));
      if (why) noteImportFailureReason(stringWithFormat(NSLocalizedString("ImportNotWritten"), album_files::reasonOfError(why)));
      return false;
    }
  }
  UIImagePtr small = screen;
  if (full.width < 600 || full.height < 750)
    small = UIImage::imageWithCGImage(ImagePathHelper::fullScreenImageForCGImage(bitmap));
  album_files::writeDerivedJPEG(small, 0.8, ImagePathHelper::fullScreenImagePathOfPhotoNamed(name));
  return true;
}

bool AlbumViewController::saveRecordToDB(const std::string& name, long long size, const Value& metadata,
                                         const Date& created, std::string* reason, AlbumSaveOutcome* failure) {
  AlbumBackgroundContext bg(*this, true);
  auto photo = bg.insertPhoto();
  if (!photo) return false;
  photo->setFilename(name);
  photo->setSize(Value(size));
  photo->setCreationdate(Value(created));
  photo->setCreationday(Value(formattedCreationDay(created)));
  completePhoto(*photo, nullptr, name, 1, metadata.dictionary());
  checkpoint("import.record");
  if (bg.save("import", reason)) return true;
  if (failure) {
    failure->outcomeUnknown = bg.outcomeUnknown;
    failure->storeUnavailable = bg.storeUnavailable;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Media-info dictionaries

void AlbumViewController::importSelectedImagesWithMediaInfos(const std::vector<MediaInfo>& infos) {
  auto self = album();
  dispatch_group_t group = importGroup();
  const Date start = Date::date();
  for (size_t position = 0; position < infos.size(); ++position)
    dispatch_group_async(group, saveOperationQueue(), [self, info = infos[position], created = batchDate(start, position)] {
      self->importOneMediaInfo(info, created);
    });
  dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
  std::weak_ptr<AlbumViewController> weak = self;
  dispatch_after(dispatch_time(0, 500000000), dispatch_get_main_queue(), [weak] {
    if (auto s = weak.lock()) s->updateTable();
  });
  setExclusiveTaskState(false);
  importFinished(true);
  setLatestImage(nullptr);
}

void AlbumViewController::importOneMediaInfo(const MediaInfo& info, const Date& created) {
  importGuarded([this, &info, &created](std::string& name) { importOneMediaInfoNamed(info, created, name); });
}

void AlbumViewController::importOneMediaInfoNamed(const MediaInfo& info, const Date& created, std::string& name) {
  UIImagePtr picture;
  if (auto it = info.find(UIImagePickerControllerOriginalImage); it != info.end())
    if (auto* p = std::any_cast<UIImagePtr>(&it->second)) picture = *p;
  if (!picture) {
    countImportFailure();
    return;
  }
  name = ImagePathHelper::generateImageName();
  const std::string full = ImagePathHelper::fullImagePathOfPhotoNamed(name);
  const std::string obscure = ImagePathHelper::obscureImagePathOfPhtotoNamed(name);
  auto jpeg = UIImageJPEGRepresentation(picture, 1.0);
  int writeError = 0;
  if (!jpeg || !album_files::writeAtomically(jpeg, full, &writeError)) {
    album_files::removeAll({full});
    if (jpeg && writeError)
      noteImportFailureReason(stringWithFormat(NSLocalizedString("ImportNotWritten"), album_files::reasonOfError(writeError)));
    countImportFailure();
    return;
  }
  checkpoint("import.written");
  if (auto it = info.find("kUIImagePickerControllerObscureImage"); it != info.end())
    if (auto* p = std::any_cast<UIImagePtr>(&it->second); p && *p) album_files::writePNG(*p, obscure);
  Value metadata;
  if (auto it = info.find(UIImagePickerControllerMediaMetadata); it != info.end())
    if (auto* v = std::any_cast<Value>(&it->second)) metadata = *v;
  AlbumBackgroundContext bg(*this, true);
  auto photo = bg.insertPhoto();
  bool stored = false;
  std::string storeReason;
  if (photo) {
    CGSize s = picture->size();
    photo->setFilename(name);
    photo->setSize(Value(static_cast<long long>(jpeg->size())));
    photo->setCreationdate(Value(created));
    photo->setCreationday(Value(formattedCreationDay(created)));
    photo->setPixelwidth(Value(s.width * picture->scale()));
    photo->setPixelheight(Value(s.height * picture->scale()));
    photo->setOrientation(Value(static_cast<int>(picture->imageOrientation())));
    photo->setDpiwidth(Value(72.0));
    photo->setDpiheight(Value(72.0));
    completePhoto(*photo, nullptr, name, 1, metadata.dictionary());
    stored = bg.save("import", &storeReason);
  }
  AlbumSaveOutcome failure;
  failure.outcomeUnknown = bg.outcomeUnknown;
  failure.storeUnavailable = bg.storeUnavailable;
  endImportRecord(stored, failure, name, {full, obscure}, storeReason);
}
