// Take-over of the legacy album's photos and HDR pairs into the photo store. The legacy files are
// linked to their new names, the record is stored, and only then do the legacy names go: an
// interruption at any point leaves either the legacy photo or the stored one, never a record
// without its files. The new name comes from the legacy photo's own time, so a later pass (after a
// kill before the legacy names went, or a disk that refused their removal) finds the record by any
// of its full-size files and only removes the legacy names again: each photo is taken over once,
// also an HDR pair of which one exposure is left. The legacy thumbnails and screen pictures go
// before the full-size files, which go only when those did: whatever the disk keeps, the legacy
// index still lists it, and a later start tries the removal again.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/album/AlbumFiles.h"
#include "app/album/AlbumStoreInternal.h"
#include "app/album/AlbumViewController.h"
#include "app/foundation/DatabaseStack.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/alert.h"

using namespace platform;
using album_files::checkpoint;

namespace {
std::optional<double> metaNumber(const Dictionary& m, const char* key) {
  const Value* v = m.get(key);
  if (!v || !(v->isNumber() || v->isString())) return std::nullopt;
  return v->doubleValue();
}

// Whether a file of the library already has `name` (or one of its `files` co-file names), in any
// of its forms.
bool nameInUse(const std::string& name, int files) {
  using H = ImagePathHelper;
  for (const auto& path : {H::syntheticFullImagePathOfHDRPhtotoNamed(name),
                           H::syntheticFullScreenImagePathOfHDRPhtotoNamed(name),
                           H::syntheticThumbnailImagePathOfHDRPhtotoNamed(name)})
    if (album_files::exists(path)) return true;
  for (int k = 0; k < std::max(1, files); ++k) {
    const std::string co = *H::generateCoImageName(name, k);
    for (const auto& path : {H::fullImagePathOfPhotoNamed(co), H::fullScreenImagePathOfPhotoNamed(co),
                             H::thumbnailImagePathOfPhtotoNamed(co), H::obscureImagePathOfPhtotoNamed(co)})
      if (album_files::exists(path)) return true;
  }
  return false;
}

// Whether two paths are one file: one inode (the take-over's hard link), or the same bytes (its
// copy where the disk has no hard links).
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if (sa.st_size != sb.st_size) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  char ba[65536], bb[65536];
  while (fa && fb) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, static_cast<size_t>(fa.gcount())) != 0) return false;
  }
  return !fa.bad() && !fb.bad() && fa.eof() && fb.eof();
}

// A record of the store named `name`, read in `context`.
bool recordNamed(NSManagedObjectContext& context, const std::string& name) {
  NSFetchRequest request("Photo_v1");
  request.setPredicate(NSPredicate::predicateWithFormat("filename == %@", Value(name)));
  request.setFetchLimit(1);
  auto found = context.executeFetchRequest(request, nullptr);
  return found && !found->empty();
}

// The take-over name of a legacy photo: "<day><HHmmssSSS>_<device>.jpg" of the photo's own time,
// so that a later pass finds it. Two legacy photos of one millisecond step on by a millisecond.
// *already: a record of the store already took this very photo over (its first full file is the
// legacy one); the name is that record's.
std::string takeOverName(NSManagedObjectContext& context, const Date& date, int files, const std::string& legacyFull,
                         bool* already) {
  *already = false;
  const std::string day = NSDateFormatter("yyyyMMdd").stringFromDate(date);
  std::string device;  // "_<device>.jpg"
  {
    const std::string made = ImagePathHelper::generateImageNameWithDate(date);
    ImagePathHelper::forgetPendingPhotoName(made);
    device = made.substr(std::min(made.size(), day.size() + 9));
  }
  NSDateFormatter time("HHmmssSSS");
  const double t = date.timeIntervalSince1970();
  for (int step = 0;; ++step) {
    const std::string stamp = day + time.stringFromDate(Date::dateWithTimeIntervalSince1970(t + step / 1000.0));
    // A record of this stamp with any device's name may be this photo's, taken over before.
    NSFetchRequest request("Photo_v1");
    request.setPredicate(NSPredicate::predicateWithFormat("filename >= %@ && filename < %@", Value(stamp + "_"),
                                                          Value(stamp + "`")));
    auto found = context.executeFetchRequest(request, nullptr);
    bool taken = false;
    if (found)
      for (const auto& o : *found) {
        auto p = std::dynamic_pointer_cast<Photo_v1>(o);
        if (!p || !p->filename() || !ImagePathHelper::isPlainFileName(*p->filename())) continue;
        taken = true;
        // Any exposure of a pair: one left behind by a removal that went half way is listed
        // by the legacy index as a photo of its own.
        const int cofiles = p->cofilecount().isNull() ? 1 : std::max(1, static_cast<int>(p->cofilecount().integerValue()));
        for (int k = 0; k < cofiles; ++k)
          if (sameFile(legacyFull, ImagePathHelper::fullImagePathOfPhotoNamed(*ImagePathHelper::generateCoImageName(*p->filename(), k)))) {
            *already = true;
            return *p->filename();
          }
      }
    const std::string name = stamp + device;
    if (!taken && !nameInUse(name, files) && !recordNamed(context, name)) {
      ImagePathHelper::notePendingPhotoName(name);
      return name;
    }
  }
}

// Removes the legacy names of a photo taken over: its derived pictures first, then its full-size
// files, and those only when every derived one went, stopping at the first the disk keeps. A
// full-size file left keeps the photo in the legacy index, so the next start finds it taken over
// and tries again; a thumbnail left without it would stay for good. *leftReason gets the system's
// words when the disk refused one.
void removeLegacyNames(const std::vector<std::string>& derived, const std::vector<std::string>& fulls,
                       std::string* leftReason) {
  std::vector<std::string> present;
  for (const auto& p : derived)
    if (!p.empty() && album_files::exists(p)) present.push_back(p);
  int e = album_files::removeAll(present);
  for (size_t i = 0; !e && i < fulls.size(); ++i) {
    if (fulls[i].empty() || !album_files::exists(fulls[i])) continue;
    checkpoint("legacy.removing.full");
    e = album_files::removeAll({fulls[i]});
  }
  if (e && leftReason) *leftReason = album_files::reasonOfError(e);
}

// Gives a take-over name up: the files made under it go, and the name is no longer held for a
// save in progress. No record carries the name, so whatever of those files the disk keeps is left
// to the clean-up, which removes files no record names; held, they would stay for the whole run
// and no later pass would take the name again.
void giveUpName(const std::string& name, const std::vector<std::string>& made) {
  album_files::removeAll(made);
  ImagePathHelper::forgetPendingPhotoName(name);
}

// Whether the store could not be opened at this start: nothing can be taken over then, and
// *reason (when given) gets why, in the words the start's alert gave.
bool withoutStore(NSManagedObjectContext& context, std::string* reason) {
  const auto& coordinator = context.persistentStoreCoordinator();
  if (coordinator && !coordinator->persistentStores().empty()) return false;
  if (reason) {
    const DatabaseStack* stack = DatabaseStack::current();
    *reason = stack && !stack->openRefusalWords().empty() ? stack->openRefusalWords() : NSLocalizedString("StoreNotOpen");
  }
  return true;
}

void fillFromLegacyMetadata(Photo_v1& photo, const Dictionary& m) {
  if (auto v = metaNumber(m, "PixelWidth")) photo.setPixelwidth(Value(*v));
  if (auto v = metaNumber(m, "PixelHeight")) photo.setPixelheight(Value(*v));
  if (const Value* g = m.get("{GPS}")) photo.setGps(*g);
  if (const Value* e = m.get("{Exif}")) photo.setExif(*e);
  if (const Value* t = m.get("{TIFF}")) photo.setTiff(*t);
  if (auto v = metaNumber(m, "DPIWidth")) photo.setDpiwidth(Value(*v));
  if (auto v = metaNumber(m, "DPIHeight")) photo.setDpiheight(Value(*v));
}
}  // namespace

// Links each (from, to); on a failure every link made so far is removed again and false is
// returned, unless `linksMayFail` (then the failed one is skipped).
bool AlbumViewController::takeOverFiles(const std::vector<std::pair<std::string, std::string>>& links,
                                        bool linksMayFail, std::vector<std::string>* made, std::string* reason) {
  for (const auto& [from, to] : links) {
    int error = 0;
    if (album_files::linkOrCopy(from, to, &error)) {
      made->push_back(to);
      checkpoint("legacy.linked");
      continue;
    }
    if (linksMayFail) continue;
    if (reason) *reason = album_files::reasonOfError(error);
    album_files::removeAll(*made);
    made->clear();
    return false;
  }
  return true;
}

bool AlbumViewController::savePhotoReporting(Photo_v1& photo, const std::string& name, const Dictionary* metaData,
                                             std::string* reason, bool* outcomeUnknown) {
  completePhoto(photo, nullptr, name, 1, metaData);
  NSManagedObjectContext* context = photo.managedObjectContext();
  if (!context) return false;
  NSError error;
  if (context->save(&error)) return true;
  NSLog("Unresolved error %@, %@", error.description(), error.userInfo.description());
  if (outcomeUnknown) *outcomeUnknown = saveOutcomeUnknown(error);
  if (reason)
    *reason = !error.localizedFailureReason.empty() ? error.localizedFailureReason : error.localizedDescription;
  return false;
}

bool AlbumViewController::updateImageAtPath(const std::string& path, const std::optional<std::string>& thumbnailPath,
                                            const Date& date, const Dictionary& metadata, std::string* reason,
                                            std::string* leftReason, const std::optional<std::string>& screenPath) {
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  AlbumBackgroundContext bg(*this, false);
  if (withoutStore(bg.context, reason)) return false;
  bool already = false;
  const std::string name = takeOverName(bg.context, date, 1, path, &already);
  std::vector<std::string> legacyDerived;
  if (thumbnailPath) legacyDerived.push_back(*thumbnailPath);
  if (screenPath) legacyDerived.push_back(*screenPath);
  if (already) {
    // Taken over by an earlier pass that could not remove the legacy names: only they go now,
    // and the person was told then.
    removeLegacyNames(legacyDerived, {path}, nullptr);
    return true;
  }
  const std::string target = ImagePathHelper::fullImagePathOfPhotoNamed(name);
  const std::string thumbTarget = ImagePathHelper::thumbnailImagePathOfPhtotoNamed(name);
  UIImagePtr picture = ImagePathHelper::imageOfFile(path);
  std::vector<std::pair<std::string, std::string>> links;
  std::vector<std::string> made;
  if (thumbnailPath && ImagePathHelper::imageOfFile(*thumbnailPath)) {
    links.emplace_back(*thumbnailPath, thumbTarget);
  } else if (picture) {
    // Listed even when the write fails: one whose folder flush failed has left its file in place.
    album_files::writePNG(ImagePathHelper::obscureImageForImage(picture), thumbTarget);
    made.push_back(thumbTarget);
  }
  links.emplace_back(path, target);
  if (!takeOverFiles(links, false, &made, reason)) {
    giveUpName(name, made);
    return false;
  }
  auto photo = bg.insertPhoto();
  bool stored = false;
  bool unknown = false;
  if (photo) {
    photo->setFilename(name);
    photo->setCreationdate(Value(date));
    photo->setCreationday(Value(formattedCreationDay(date)));
    fillFromLegacyMetadata(*photo, metadata);
    // An entry whose metadata lacks the pixel size takes it from the picture: the album shows
    // only photos of a known size.
    fillPixelSizeFromPicture(*photo, picture);
    checkpoint("legacy.record");
    stored = savePhotoReporting(*photo, name, &metadata, reason, &unknown);
  }
  if (!stored) {
    bg.context.rollback();
    // Whether the store holds the record is known only at the next start: its files stay for
    // that start's clean-up to judge.
    if (!unknown) giveUpName(name, made);
    return false;
  }
  checkpoint("legacy.stored");
  removeLegacyNames(legacyDerived, {path}, leftReason);
  return true;
}

bool AlbumViewController::updateHDRImageAtPaths(const std::vector<std::string>& paths,
                                                const std::vector<std::string>& smallPaths,
                                                const std::vector<std::string>& thumbnailPaths, const Date& date,
                                                const Dictionary& metadata, std::string* reason,
                                                std::string* leftReason) {
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  AlbumBackgroundContext bg(*this, false);
  if (withoutStore(bg.context, reason)) return false;
  bool already = false;
  const std::string name =
      takeOverName(bg.context, date, static_cast<int>(paths.size()), paths.empty() ? std::string() : paths.front(), &already);
  std::vector<std::string> legacyDerived = thumbnailPaths;
  legacyDerived.insert(legacyDerived.end(), smallPaths.begin(), smallPaths.end());
  if (already) {
    removeLegacyNames(legacyDerived, paths, nullptr);
    return true;
  }
  std::vector<std::string> made;
  for (size_t i = 0; i < smallPaths.size(); ++i) {
    UIImagePtr small = ImagePathHelper::imageOfFile(smallPaths[i]);
    if (!small) continue;
    const std::string co = *ImagePathHelper::generateCoImageName(name, static_cast<int>(i));
    const std::string thumbTarget = ImagePathHelper::thumbnailImagePathOfPhtotoNamed(co);
    if (i < thumbnailPaths.size() && ImagePathHelper::imageOfFile(thumbnailPaths[i])) {
      takeOverFiles({{thumbnailPaths[i], thumbTarget}}, true, &made);
    } else {
      album_files::writePNG(ImagePathHelper::thumbnailImageForImage(small), thumbTarget);
      made.push_back(thumbTarget);  // as above: a failed write may have left its file
    }
  }
  std::vector<std::pair<std::string, std::string>> fullLinks;
  for (size_t k = 0; k < paths.size(); ++k)
    fullLinks.emplace_back(paths[k], ImagePathHelper::fullImagePathOfPhotoNamed(
                                         *ImagePathHelper::generateCoImageName(name, static_cast<int>(k))));
  std::vector<std::string> fullsMade;
  if (!takeOverFiles(fullLinks, false, &fullsMade, reason)) {
    giveUpName(name, made);
    return false;
  }
  made.insert(made.end(), fullsMade.begin(), fullsMade.end());
  auto photo = bg.insertPhoto();
  bool stored = false;
  bool unknown = false;
  if (photo) {
    photo->setFilename(name);
    photo->setCreationdate(Value(date));
    photo->setCreationday(Value(formattedCreationDay(date)));
    fillFromLegacyMetadata(*photo, metadata);
    if (!paths.empty()) fillPixelSizeFromPicture(*photo, ImagePathHelper::imageOfFile(paths.front()));
    photo->setCofilecount(Value(static_cast<int>(paths.size())));
    checkpoint("legacy.record");
    stored = savePhotoReporting(*photo, name, &metadata, reason, &unknown);
  }
  if (!stored) {
    bg.context.rollback();
    if (!unknown) giveUpName(name, made);
    return false;
  }
  checkpoint("legacy.stored");
  removeLegacyNames(legacyDerived, paths, leftReason);
  return true;
}

void AlbumViewController::migrateLegacy(const std::vector<UpdateImageDataPtr>& entries) {
  for (const auto& e : entries) {
    if (!e) continue;
    if (e->type() != 0) {
      updateHDRImageAtPaths(e->imagePaths(), e->smallPaths(), e->thumbPaths(), e->imageDate(), e->metadata());
    } else if (!e->imagePaths().empty()) {
      std::optional<std::string> thumb, screen;
      if (!e->thumbPaths().empty()) thumb = e->thumbPaths().front();
      if (!e->smallPaths().empty()) screen = e->smallPaths().front();
      updateImageAtPath(e->imagePaths().front(), thumb, e->imageDate(), e->metadata(), nullptr, nullptr, screen);
    }
  }
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  dispatch_async(dispatch_get_main_queue(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->isViewLoaded()) ProgressHUD::hideHUDForView(self->view(), true);
    if (self->isFetched_) {
      self->updateTable();
      return;
    }
    self->prepareFectedResult();
    self->updateTable();
    self->updateToolBar();
    self->updateButtons();
  });
}
