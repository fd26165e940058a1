// Take-over of the legacy album's photos and HDR pairs into the photo store. The legacy files are
// linked to their new names, the record is stored, and only then do the legacy names go: an
// interruption at any point leaves either the legacy photo or the stored one, never a record
// without its files.
#include <algorithm>
#include <filesystem>

#include "app/album/AlbumFiles.h"
#include "app/album/AlbumStoreInternal.h"
#include "app/album/AlbumViewController.h"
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

// A take-over name ("<day of the photo><time now, HHmmssSSS>_<device>.jpg") that no file has yet.
// Two photos of one day taken over within one millisecond would get one name, and the second's
// files would take the first's place; a name in use steps on by a millisecond until it is free.
std::string unusedTakeOverName(const Date& date, int files) {
  std::string name = ImagePathHelper::generateImageNameWithDate(date);
  if (!nameInUse(name, files)) return name;
  const std::string day = NSDateFormatter("yyyyMMdd").stringFromDate(date);
  const std::string device = name.substr(std::min(name.size(), day.size() + 9));  // "_<device>.jpg"
  const double now = timeIntervalSince1970Now();
  NSDateFormatter time("HHmmssSSS");
  for (int step = 1; nameInUse(name, files); ++step)
    name = day + time.stringFromDate(Date::dateWithTimeIntervalSince1970(now + step / 1000.0)) + device;
  ImagePathHelper::notePendingPhotoName(name);
  return name;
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
                                             std::string* reason) {
  completePhoto(photo, nullptr, name, 1, metaData);
  NSManagedObjectContext* context = photo.managedObjectContext();
  if (!context) return false;
  NSError error;
  if (context->save(&error)) return true;
  NSLog("Unresolved error %@, %@", error.description(), error.userInfo.description());
  if (reason)
    *reason = !error.localizedFailureReason.empty() ? error.localizedFailureReason : error.localizedDescription;
  return false;
}

bool AlbumViewController::updateImageAtPath(const std::string& path, const std::optional<std::string>& thumbnailPath,
                                            const Date& date, const Dictionary& metadata, std::string* reason) {
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  const std::string name = unusedTakeOverName(date, 1);
  const std::string target = ImagePathHelper::fullImagePathOfPhotoNamed(name);
  const std::string thumbTarget = ImagePathHelper::thumbnailImagePathOfPhtotoNamed(name);
  UIImagePtr picture = ImagePathHelper::imageOfFile(path);
  std::vector<std::pair<std::string, std::string>> links;
  std::vector<std::string> legacyToRemove = {path};
  std::vector<std::string> made;
  if (thumbnailPath && ImagePathHelper::imageOfFile(*thumbnailPath)) {
    links.emplace_back(*thumbnailPath, thumbTarget);
    legacyToRemove.push_back(*thumbnailPath);
  } else if (picture) {
    // Listed even when the write fails: one whose folder flush failed has left its file in place.
    album_files::writePNG(ImagePathHelper::obscureImageForImage(picture), thumbTarget);
    made.push_back(thumbTarget);
  }
  links.emplace_back(path, target);
  if (!takeOverFiles(links, false, &made, reason)) {
    album_files::removeAll(made);
    return false;
  }
  AlbumBackgroundContext bg(*this, false);
  auto photo = bg.insertPhoto();
  bool stored = false;
  if (photo) {
    photo->setFilename(name);
    photo->setCreationdate(Value(date));
    photo->setCreationday(Value(formattedCreationDay(date)));
    fillFromLegacyMetadata(*photo, metadata);
    checkpoint("legacy.record");
    stored = savePhotoReporting(*photo, name, &metadata, reason);
  }
  if (!stored) {
    bg.context.rollback();
    album_files::removeAll(made);
    return false;
  }
  album_files::removeAll(legacyToRemove);
  return true;
}

bool AlbumViewController::updateHDRImageAtPaths(const std::vector<std::string>& paths,
                                                const std::vector<std::string>& smallPaths,
                                                const std::vector<std::string>& thumbnailPaths, const Date& date,
                                                const Dictionary& metadata, std::string* reason) {
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  const std::string name = unusedTakeOverName(date, static_cast<int>(paths.size()));
  std::vector<std::string> made;
  std::vector<std::string> legacyToRemove;
  for (size_t i = 0; i < smallPaths.size(); ++i) {
    UIImagePtr small = ImagePathHelper::imageOfFile(smallPaths[i]);
    if (!small) continue;
    const std::string co = *ImagePathHelper::generateCoImageName(name, static_cast<int>(i));
    const std::string thumbTarget = ImagePathHelper::thumbnailImagePathOfPhtotoNamed(co);
    if (i < thumbnailPaths.size() && ImagePathHelper::imageOfFile(thumbnailPaths[i])) {
      size_t before = made.size();
      takeOverFiles({{thumbnailPaths[i], thumbTarget}}, true, &made);
      if (made.size() > before) legacyToRemove.push_back(thumbnailPaths[i]);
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
    album_files::removeAll(made);
    return false;
  }
  made.insert(made.end(), fullsMade.begin(), fullsMade.end());
  AlbumBackgroundContext bg(*this, false);
  auto photo = bg.insertPhoto();
  bool stored = false;
  if (photo) {
    photo->setFilename(name);
    photo->setCreationdate(Value(date));
    photo->setCreationday(Value(formattedCreationDay(date)));
    fillFromLegacyMetadata(*photo, metadata);
    photo->setCofilecount(Value(static_cast<int>(paths.size())));
    checkpoint("legacy.record");
    stored = savePhotoReporting(*photo, name, &metadata, reason);
  }
  if (!stored) {
    bg.context.rollback();
    album_files::removeAll(made);
    return false;
  }
  legacyToRemove.insert(legacyToRemove.end(), paths.begin(), paths.end());
  album_files::removeAll(legacyToRemove);
  return true;
}

void AlbumViewController::migrateLegacy(const std::vector<UpdateImageDataPtr>& entries) {
  for (const auto& e : entries) {
    if (!e) continue;
    if (e->type() != 0) {
      updateHDRImageAtPaths(e->imagePaths(), e->smallPaths(), e->thumbPaths(), e->imageDate(), e->metadata());
    } else if (!e->imagePaths().empty()) {
      std::optional<std::string> thumb;
      if (!e->thumbPaths().empty()) thumb = e->thumbPaths().front();
      updateImageAtPath(e->imagePaths().front(), thumb, e->imageDate(), e->metadata());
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
