// Saving into the photo store: camera shots, HDR series, edits and collages; record completion;
// the background contexts and their merge into the main context; overwrite and expired names.
#include <cerrno>
#include <cmath>

#include "app/album/AlbumPhotoStore.h"

#include "app/album/AlbumFiles.h"
#include "app/album/AlbumStoreInternal.h"
#include "app/album/AlbumViewController.h"
#include "app/foundation/Album/CustomFetchedResultsController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/Album/UnsettledSaves.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"

using namespace platform;
using album_files::checkpoint;

namespace {

// SQLite's code for a store that is full (SQLITE_FULL): the store's own words carry no errno then.
constexpr int64_t kSQLiteFull = 13;

// A number of the metadata, when present.
std::optional<double> number(const Dictionary* d, const char* key) {
  if (!d) return std::nullopt;
  const Value* v = d->get(key);
  if (!v || !v->isNumber()) {
    if (v && v->isString()) return v->doubleValue();
    return std::nullopt;
  }
  return v->doubleValue();
}

bool missingOrBelowOne(const Value& v) { return v.isNull() || v.doubleValue() < 1; }

void showNotice(const std::string& text, double seconds) {
  dispatch_async(dispatch_get_main_queue(), [text, seconds] {
    if (auto app = AppDelegate::getInstance()) app->closeWaitingAlert();
    std::make_shared<QXAlertView>(text, seconds)->show();
  });
}

void closeWaitingAlertLater() {
  dispatch_async(dispatch_get_main_queue(), [] {
    if (auto app = AppDelegate::getInstance()) app->closeWaitingAlert();
  });
}

void showWaitingAlertLater(const std::string& text) {
  dispatch_async(dispatch_get_main_queue(), [text] {
    if (auto app = AppDelegate::getInstance()) app->showWaitingAlert(text);
  });
}

// A save given no picture (or no series) writes nothing, shows nothing and tells its caller.
void tellNoPicture(const AlbumSaveOutcomeBlock& outcome) {
  if (!outcome) return;
  AlbumSaveOutcome o;
  o.rejected = true;
  o.reason = NSLocalizedString("Save Failed");
  outcome(o);
}

UIImagePtr redraw(const UIImagePtr& image, double w, double h) {
  CGRect r = CGRectIntegral(CGRectMake(0, 0, w, h));
  if (r.size.width <= 0 || r.size.height <= 0) return nullptr;
  UIGraphicsBeginImageContextWithOptions(r.size, false, 1.0);
  image->drawInRect(r);
  UIImagePtr out = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return out;
}

// The full-screen picture of a single photo or collage: long collages keep 600 on their short
// side, everything else fits 600 x 750.
UIImagePtr collageRuleFullScreen(const UIImagePtr& source) {
  CGSize s = source->size();
  double w = s.width, h = s.height;
  if (h > 4000 && h / w > 4) return AlbumViewController::fullScreenImageForCollageHeightImage(source);
  if (w > 4000 && w / h > 4) return AlbumViewController::fullScreenImageForCollageWidthImage(source);
  return ImagePathHelper::fullScreenImageResampledForImage(source);
}

}  // namespace

bool rememberUnsettledSave(unsettled_saves::Kind kind, std::vector<std::string> names) {
  int error = 0;
  if (unsettled_saves::add({kind, std::move(names), {}}, &error)) return true;
  // Nothing tells the person later: the records the next start finds decide alone what stays.
  NSLog("a save whose outcome is unknown could not be noted for the next start (%@)", album_files::reasonOfError(error));
  return false;
}

const char* saveFailedKey(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return "SaveFailedNoSpace";
    case EROFS: return "SaveFailedReadOnly";
    case EACCES:
    case EPERM: return "SaveFailedNotAllowed";
    default: return "SaveFailedReason";
  }
}

void tellDeleteFailed(const NSError& error, const std::vector<std::string>& names) {
  std::string reason = !error.localizedFailureReason.empty() ? error.localizedFailureReason : error.localizedDescription;
  std::string text;
  if (saveOutcomeUnknown(error)) {
    // The photos stay listed and keep every file until the start reads whether they went; without
    // the note, that start says nothing, and the person hears only what is known.
    const bool noted = rememberUnsettledSave(unsettled_saves::Kind::Delete, names);
    text = stringWithFormat(NSLocalizedString(noted ? "DeleteOutcomeUnknown" : "DeleteOutcomeUnknownUnnoted"), reason);
  } else if (storeUnavailable(error)) {
    text = stringWithFormat(NSLocalizedString("DeleteStoreUnavailable"), reasonInParentheses(error.localizedFailureReason));
  } else {
    if (reason.empty()) reason = NSLocalizedString("Save Failed");
    text = stringWithFormat(NSLocalizedString("DeleteFailedReason"), reason);
  }
  std::make_shared<QXAlertView>(text, saveOutcomeUnknown(error) || storeUnavailable(error) ? 8.0 : 4.0)->show();
}

std::string reasonInParentheses(const std::string& reason) { return reason.empty() ? std::string() : " (" + reason + ")"; }

std::shared_ptr<AlbumPhotoStore> AlbumPhotoStore::current() { return AppDelegate::currentAlbumViewController(); }

// ---------------------------------------------------------------------------------------------
// Background contexts

AlbumBackgroundContext::AlbumBackgroundContext(AlbumViewController& album, bool importMerge)
    : context(NSConfinementConcurrencyType) {
  context.setPersistentStoreCoordinator(album.managedObjectContextCoordinator());
  std::weak_ptr<AlbumViewController> weak = album.weakAlbum();
  token_ = NSNotificationCenter::defaultCenter().addObserverForName(
      NSManagedObjectContextDidSaveNotification, &context, [weak, importMerge](const NSNotification& note) {
        auto self = weak.lock();
        if (!self) return;
        if (importMerge) self->threadMOCDidSave(note);
        else self->bkthreadMOCDidSave(note);
      });
}

AlbumBackgroundContext::~AlbumBackgroundContext() { NSNotificationCenter::defaultCenter().removeObserverToken(token_); }

std::shared_ptr<Photo_v1> AlbumBackgroundContext::insertPhoto() {
  return std::dynamic_pointer_cast<Photo_v1>(context.insertNewObjectForEntityForName("Photo_v1"));
}

bool AlbumBackgroundContext::save(const char* what, std::string* reason) {
  NSError error;
  if (context.save(&error)) return true;
  NSLog("Unresolved error %@, %@", error.description(), error.userInfo.description());
  outcomeUnknown = saveOutcomeUnknown(error);
  storeUnavailable = platform::storeUnavailable(error);
  this->error = 0;
  if (const Value* sys = error.userInfo.get(NSStoreErrnoKey)) this->error = static_cast<int>(sys->integerValue());
  const Value* code = error.userInfo.get("NSSQLiteErrorDomain");
  if (this->error == 0 && code && (code->integerValue() & 0xFF) == kSQLiteFull) this->error = ENOSPC;
  // A store that cannot be opened says why only through the disk's words, when there are any.
  if (reason)
    *reason = !error.localizedFailureReason.empty() || storeUnavailable ? error.localizedFailureReason
                                                                        : error.localizedDescription;
  (void)what;
  // Nothing of a failed save stays behind to be written by a later save of this context.
  context.rollback();
  return false;
}

void AlbumViewController::bkthreadMOCDidSave(const NSNotification& note) {
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  queuedSaveMerges_.fetch_add(1);
  auto merge = [weak, note] {
    auto self = weak.lock();
    if (!self) return;
    // A burst of shots queues one merge per shot; the table is rebuilt once, after the last.
    const bool last = self->queuedSaveMerges_.fetch_sub(1) == 1;
    if (!self->managedObjectContext_) return;
    self->managedObjectContext_->mergeChangesFromContextDidSaveNotification(note);
    if (last && !self->fastImport_.load()) self->updateTable();
  };
  if (RunLoop::isMainThread()) merge();
  else dispatch_async(dispatch_get_main_queue(), merge);
}

void AlbumViewController::threadMOCDidSave(const NSNotification& note) {
  std::weak_ptr<AlbumViewController> weak = weakAlbum();
  auto merge = [weak, note] {
    auto self = weak.lock();
    if (!self || !self->managedObjectContext_) return;
    self->managedObjectContext_->mergeChangesFromContextDidSaveNotification(note);
    self->increaseProcessIndicator();
    if (!self->fastImport_.load()) self->updateTable();
  };
  if (RunLoop::isMainThread()) merge();
  else dispatch_async(dispatch_get_main_queue(), merge);
}

dispatch_queue_t AlbumViewController::saveOperationQueue() {
  std::call_once(saveQueueOnce_, [this] { saveQueue_ = dispatch_queue_create("qx.vorandel.save", nullptr); });
  return saveQueue_;
}

std::string AlbumViewController::formattedCreationDay(const Date& date) {
  std::lock_guard<std::mutex> lock(formatterMutex_);
  if (!photoSaveDateFormatter_) photoSaveDateFormatter_ = std::make_unique<NSDateFormatter>("yyyy年MM月dd日");
  return photoSaveDateFormatter_->stringFromDate(date);
}

// ---------------------------------------------------------------------------------------------
// Expired names

void AlbumViewController::addExpiredPhoto(const std::string& name) {
  // The replaced photo's name comes from its record: its files go only when it names files right
  // inside the photo folder.
  if (!ImagePathHelper::isPlainFileName(name)) {
    NSLog("overwrite: the replaced name %@ is no plain file name; its files are left alone", percentEscapeComponent(name));
    return;
  }
  std::lock_guard<std::mutex> lock(expiredMutex_);
  if (!expiredPhotos_) expiredPhotos_.emplace();
  expiredPhotos_->insert(name);
}

std::set<std::string> AlbumViewController::expiredPhotos() const {
  std::lock_guard<std::mutex> lock(expiredMutex_);
  return expiredPhotos_ ? *expiredPhotos_ : std::set<std::string>{};
}

void AlbumViewController::removeExpiredPhotos() {
  std::set<std::string> names = expiredPhotos();
  // A replaced photo whose replacing save is unsettled stays until a start has read which record
  // stands and told so. A note that cannot be read now keeps them all, for the next purge.
  const auto unsettled = unsettled_saves::keptNames();
  if (!unsettled) return;
  for (const auto& n : names)
    if (!unsettled->count(n))
      album_files::removeAll({ImagePathHelper::fullScreenImagePathOfPhotoNamed(n),
                            ImagePathHelper::thumbnailImagePathOfPhtotoNamed(n),
                            ImagePathHelper::fullImagePathOfPhotoNamed(n)});
  checkpoint("overwrite.expired");
  std::lock_guard<std::mutex> lock(expiredMutex_);
  // Names expired while the files went stay for the next purge.
  if (expiredPhotos_)
    for (const auto& n : names) expiredPhotos_->erase(n);
}

// ---------------------------------------------------------------------------------------------
// Record completion

void AlbumViewController::completePhoto(Photo_v1& photo, const UIImagePtr& image, const std::string& name,
                                        int coFileCount, const Dictionary* metaData) {
  if (photo.creationdate().isNull()) photo.setCreationdate(Value(Date::date()));
  {
    Value day = photo.creationday();
    if (day.isNull() || day.stringValue().empty()) {
      const Value created = photo.creationdate();
      const Date* d = created.date();
      photo.setCreationday(Value(formattedCreationDay(d ? *d : Date::date())));
    }
  }
  {
    auto current = photo.filename();
    if (!current || current->empty() || !name.empty()) photo.setFilename(name);
  }
  if (missingOrBelowOne(photo.pixelwidth()) || missingOrBelowOne(photo.pixelheight())) {
    std::optional<double> w = number(metaData, "PixelWidth"), h = number(metaData, "PixelHeight");
    if (!(w && h && *w >= 1 && *h >= 1)) {
      const Value* exif = metaData ? metaData->get("{Exif}") : nullptr;
      const Dictionary* e = exif ? exif->dictionary() : nullptr;
      w = number(e, "PixelXDimension");
      h = number(e, "PixelYDimension");
    }
    if (!(w && h && *w >= 1 && *h >= 1) && image) {
      CGSize s = image->size();
      w = s.width * image->scale();
      h = s.height * image->scale();
    }
    if (w && h && *w >= 1 && *h >= 1) {
      photo.setPixelwidth(Value(*w));
      photo.setPixelheight(Value(*h));
    }
  }
  if (Value o = photo.orientation(); o.isNull() || o.integerValue() < 0)
    photo.setOrientation(Value(image ? static_cast<int>(image->imageOrientation()) : 0));
  if (!photo.isValidGPS() && metaData)
    if (const Value* g = metaData->get("{GPS}")) photo.setGps(*g);
  if (missingOrBelowOne(photo.dpiwidth())) {
    if (auto v = number(metaData, "DPIWidth"); v && *v >= 1) photo.setDpiwidth(Value(*v));
    if (missingOrBelowOne(photo.dpiwidth())) photo.setDpiwidth(Value(72.0));
  }
  if (missingOrBelowOne(photo.dpiheight())) {
    if (auto v = number(metaData, "DPIHeight"); v && *v >= 1) photo.setDpiheight(Value(*v));
    if (missingOrBelowOne(photo.dpiheight())) photo.setDpiheight(Value(72.0));
  }
  if (!photo.isValidExif() && metaData)
    if (const Value* e = metaData->get("{Exif}")) photo.setExif(*e);
  if (!photo.isValidTiff() && metaData)
    if (const Value* t = metaData->get("{TIFF}")) photo.setTiff(*t);
  if (photo.cofilecount().isNull()) photo.setCofilecount(Value(coFileCount));
}

bool AlbumViewController::savePhoto(Photo_v1& photo, const UIImagePtr& image, const std::string& name,
                                    int coFileCount, const Dictionary* metaData, const std::string&) {
  completePhoto(photo, image, name, coFileCount, metaData);
  NSManagedObjectContext* context = photo.managedObjectContext();
  if (!context) return false;
  NSError error;
  if (context->save(&error)) return true;
  NSLog("Unresolved error %@, %@", error.description(), error.userInfo.description());
  return false;
}

void AlbumViewController::fillPixelSizeFromPicture(Photo_v1& photo, const UIImagePtr& picture) {
  // A picture saved without pixel metadata (every collage) takes its size from the picture, so
  // the album's size filter shows it.
  if (!picture) return;
  if (!missingOrBelowOne(photo.pixelwidth()) && !missingOrBelowOne(photo.pixelheight())) return;
  CGSize s = picture->size();
  photo.setPixelwidth(Value(s.width * picture->scale()));
  photo.setPixelheight(Value(s.height * picture->scale()));
}

std::shared_ptr<Photo_v1> AlbumViewController::createPhoto() {
  NSManagedObjectContext* context = managedObjectContext();
  if (!context) return nullptr;
  std::lock_guard<std::mutex> lock(mainContextMutex_);
  return std::dynamic_pointer_cast<Photo_v1>(context->insertNewObjectForEntityForName("Photo_v1"));
}

std::shared_ptr<Photo_v1> AlbumViewController::findPhotoWithNoFile() {
  NSFetchedResultsController* frc = fetchedResultsController();
  if (!frc) return nullptr;
  std::lock_guard<std::mutex> lock(resultsMutex_);
  for (const auto& o : frc->fetchedObjects()) {
    auto p = std::dynamic_pointer_cast<Photo_v1>(o);
    if (p && p->filename() == std::optional<std::string>("QX_NOT_EXISTED")) {
      p->setFilename("QX_USED");
      return p;
    }
  }
  return nullptr;
}

AlbumViewController::UIImagePtr AlbumViewController::fullScreenImageForCollageWidthImage(const UIImagePtr& image) {
  if (!image) return nullptr;
  CGSize s = image->size();
  if (s.height <= 0) return nullptr;
  return redraw(image, std::ceil(s.width * 600.0 / s.height - 1e-9), 600);
}

AlbumViewController::UIImagePtr AlbumViewController::fullScreenImageForCollageHeightImage(const UIImagePtr& image) {
  if (!image) return nullptr;
  CGSize s = image->size();
  if (s.width <= 0) return nullptr;
  return redraw(image, 600, std::ceil(s.height * 600.0 / s.width - 1e-9));
}

// ---------------------------------------------------------------------------------------------
// The record step shared by single-photo saves

bool AlbumViewController::storeSingleRecord(const ExtImagePtr& image, const std::string& name,
                                            const std::string& replaceName, const UIImagePtr& picture,
                                            AlbumSaveOutcome& outcome) {
  std::string* reason = &outcome.reason;
  AlbumBackgroundContext bg(*this, false);
  Dictionary& meta = image->metaData();
  std::shared_ptr<Photo_v1> photo;
  if (!replaceName.empty()) {
    // The record of the opened photo, read in this thread's own context: it is updated and
    // stored here, before its old files may go.
    auto request = CustomFetchedResultsController::fetchRequestFor(CustomFetchedResultsController::Kind::Album);
    request->setPredicate(NSPredicate::predicateWithFormat(
        "filename == %@ && pixelheight <= %f && pixelwidth <= %f", Value(replaceName), Value(8000.0), Value(4500.0)));
    request->setFetchLimit(1);
    NSError error;
    if (auto found = bg.context.executeFetchRequest(*request, &error); found && !found->empty())
      photo = std::dynamic_pointer_cast<Photo_v1>(found->front());
  }
  const bool reused = photo != nullptr;
  if (!photo) photo = bg.insertPhoto();
  if (!photo) {
    if (reason) *reason = "the store has no room for a record";
    return false;
  }
  const Value* created = meta.get(kExtImageMetadataCreationDate);
  Date date = created && created->date() ? *created->date() : Date::date();
  photo->setCreationdate(Value(date));
  photo->setCreationday(Value(formattedCreationDay(date)));
  photo->setFilename(name);
  if (!reused) {
    if (const Value* g = meta.get("{GPS}")) photo->setGps(*g);
  }
  // The record names the new file only once it is stored: a failed save leaves the picture's
  // metadata naming the photo it came from, so that saving again replaces that one.
  std::optional<Value> previousName;
  if (const Value* v = meta.get(kExtImageMetadataFileName)) previousName = *v;
  meta.set(kExtImageMetadataFileName, Value(name));
  completePhoto(*photo, nullptr, name, 1, &meta);
  fillPixelSizeFromPicture(*photo, picture);
  checkpoint("single.record");
  auto restoreName = [&] {
    if (previousName) meta.set(kExtImageMetadataFileName, *previousName);
    else meta.remove(kExtImageMetadataFileName);
  };
  // A replace is remembered before its commit: should the store be unable to say whether the
  // commit is in it (or the app end right here), the next start must know that either record may
  // stand, and no clean-up may take the original's files before.
  const bool replacing = !replaceName.empty();
  if (replacing) {
    int error = 0;
    if (!unsettled_saves::add({unsettled_saves::Kind::Replace, {name}, replaceName}, &error)) {
      NSLog("the replace of %@ could not be noted (%@): not saved", replaceName, album_files::reasonOfError(error));
      if (reason) *reason = album_files::reasonOfError(error);
      outcome.error = error;
      restoreName();
      return false;
    }
  }
  if (!bg.save("single", reason)) {
    restoreName();
    outcome.outcomeUnknown = bg.outcomeUnknown;
    // A replace was noted before its commit.
    outcome.toldAtNextStart = bg.outcomeUnknown && replacing;
    outcome.storeUnavailable = bg.storeUnavailable;
    outcome.error = bg.error;
    if (replacing && !bg.outcomeUnknown) unsettled_saves::settled(name);
    return false;
  }
  if (replacing) unsettled_saves::settled(name);
  // Only now that the store names the new files may the old ones expire.
  if (replacing) addExpiredPhoto(replaceName);
  return true;
}

namespace {

// Every file a single save writes for the photo `name`.
std::vector<std::string> singleFilesOf(const std::string& name) {
  return {ImagePathHelper::fullImagePathOfPhotoNamed(name), ImagePathHelper::obscureImagePathOfPhtotoNamed(name),
          ImagePathHelper::fullScreenImagePathOfPhotoNamed(name)};
}

// Every file an HDR save of `count` exposures writes for the set `name`.
std::vector<std::string> hdrFilesOf(const std::string& name, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const std::string co = *ImagePathHelper::generateCoImageName(name, i);
    paths.push_back(ImagePathHelper::thumbnailImagePathOfPhtotoNamed(co));
    paths.push_back(ImagePathHelper::fullImagePathOfPhotoNamed(co));
  }
  paths.push_back(ImagePathHelper::syntheticFullScreenImagePathOfHDRPhtotoNamed(name));
  paths.push_back(ImagePathHelper::obscureImagePathOfPhtotoNamed(name));
  return paths;
}

std::string overwrittenName(const ExtImagePtr& image, bool overwrite) {
  if (!overwrite) return {};
  if (const Value* v = image->metaData().get(kExtImageMetadataFileName); v && v->string() && !v->string()->empty())
    return *v->string();
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Asynchronous save (camera shots)

void AlbumViewController::saveImage(const ExtImagePtr& image, bool overwrite, bool writeToSystemAlbum,
                                    AlbumSaveOutcomeBlock outcome) {
  if (!image) {
    tellNoPicture(outcome);
    return;
  }
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  if (image->isHDR()) {
    saveHDRImage(image, std::move(outcome));
    return;
  }
  const std::string replaceName = overwrittenName(image, overwrite);
  const std::string name = ImagePathHelper::generateImageName();
  auto self = album();
  struct Step {
    std::optional<UIImagePtr> written;
    AlbumSaveOutcome outcome;
  };
  auto step = std::make_shared<Step>();
  dispatch_async(saveOperationQueue(), [self, image, name, writeToSystemAlbum, step] {
    if (writeToSystemAlbum) {
      step->outcome.systemCopyReason = self->copyToSystemLibrary(image);
      step->outcome.systemCopyMissing = !step->outcome.systemCopyReason.empty();
    }
    step->written =
        self->singleFileStep(image, name, /*synchronousRule=*/false, &step->outcome.reason, &step->outcome.error);
  });
  dispatch_sync(saveOperationQueue(), [self, image, name, replaceName, step, &outcome] {
    // A photo whose full file could not be written gets no record: no record may name a file
    // that is not there; and files no record names go again.
    AlbumSaveOutcome& o = step->outcome;
    if (step->written && *step->written) {
      o.saved = self->storeSingleRecord(image, name, replaceName, *step->written, o);
      // A failed save whose outcome is unknown keeps its files for the next start (a replace is
      // noted already); any other is not in the store, now or after a restart.
      if (!o.saved && o.outcomeUnknown) {
        if (replaceName.empty()) o.toldAtNextStart = rememberUnsettledSave(unsettled_saves::Kind::Shot, {name});
      } else if (!o.saved) {
        album_files::removeAll(singleFilesOf(name));
      }
    } else if (o.reason.empty()) {
      o.reason = NSLocalizedString("Save Failed");
      o.rejected = true;  // nothing to write
    }
    closeWaitingAlertLater();
    if (outcome) outcome(o);
  });
}

// Writes a single photo's files; the source picture when its full file is on disk, else null
// (every file it wrote is removed again, and *reason says why).
std::optional<AlbumViewController::UIImagePtr> AlbumViewController::singleFileStep(const ExtImagePtr& image,
                                                                                   const std::string& name,
                                                                                   bool synchronousRule,
                                                                                   std::string* reason,
                                                                                   int* errorOut) {
  UIImagePtr source = image->fullImage();
  if (!source) source = image->fullscreenImage();
  if (!source) return UIImagePtr();
  const std::string full = ImagePathHelper::fullImagePathOfPhotoNamed(name);
  const std::string obscure = ImagePathHelper::obscureImagePathOfPhtotoNamed(name);
  const std::string small = ImagePathHelper::fullScreenImagePathOfPhotoNamed(name);
  // The derived pictures are made and written beside the full file, which goes to the disk
  // meanwhile (its flush is the longest step of a camera shot). The full-screen picture is
  // reduced from the source's pixels and the grid picture from it: far less to average than the
  // whole photo twice.
  dispatch_group_t derived = dispatch_group_create();
  dispatch_group_async(derived, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                       [derived, source, small, obscure, synchronousRule] {
                         UIImagePtr screen = synchronousRule ? collageRuleFullScreen(source)
                                                             : ImagePathHelper::fullScreenImageResampledForImage(source);
                         // The two files go to the disk side by side; the group is still held
                         // by this block, so the wait below covers the grid picture too.
                         dispatch_group_async(derived, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                                              [source, screen, obscure] {
                                                album_files::writeDerivedPNG(
                                                    ImagePathHelper::obscureImageResampledForImage(source, screen), obscure);
                                              });
                         album_files::writeDerivedJPEG(screen, 0.8, small);
                       });
  int error = 0;
  const bool fullWritten = album_files::writeAtomically(image->jpegRepresentationOfFullImage(), full, &error);
  dispatch_group_wait(derived, DISPATCH_TIME_FOREVER);
  if (!fullWritten) {
    NSLog("the photo %@ could not be written (%@)", name, album_files::reasonOfError(error));
    if (reason) *reason = album_files::reasonOfError(error);
    if (errorOut) *errorOut = error;
    album_files::removeAll({full, obscure, small});
    return UIImagePtr();
  }
  // No refresh of the table here: it lists records, and the new one is shown when its save is
  // merged.
  checkpoint("single.files");
  return source;
}

// ---------------------------------------------------------------------------------------------
// Synchronous save (edits, collages)

void AlbumViewController::syncSaveImage(const ExtImagePtr& image, bool overwrite, bool writeToSystemAlbum,
                                        AlbumSaveOutcomeBlock outcome) {
  if (!image) {
    tellNoPicture(outcome);
    return;
  }
  if (image->isHDR()) {
    saveHDRImage(image, std::move(outcome));
    return;
  }
  AlbumSaveOutcome o;
  if (writeToSystemAlbum) {
    // Made before the checks: a rejected picture still reaches the system photo library.
    o.systemCopyReason = copyToSystemLibrary(image);
    o.systemCopyMissing = !o.systemCopyReason.empty();
  }
  UIImagePtr source = image->fullImage();
  if (!source) source = image->fullscreenImage();
  std::string message;
  if (!source) {
    message = "Save Failed";
  } else {
    CGSize s = source->size();
    if (s.width * source->scale() > 4500) message = "Width can't over 4500";
    if (s.height * source->scale() > 8000) message = "Height can't over 8000";
  }
  if (!message.empty()) {
    o.rejected = true;
    o.reason = NSLocalizedString(message.c_str());
    showNotice(o.reason, 3.0);
    if (outcome) outcome(o);
    return;
  }
  showWaitingAlertLater(NSLocalizedString("Saving"));
  const std::string replaceName = overwrittenName(image, overwrite);
  const std::string name = ImagePathHelper::generateImageName();
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  auto written = singleFileStep(image, name, /*synchronousRule=*/true, &o.reason, &o.error);
  if (written && *written) {
    o.saved = storeSingleRecord(image, name, replaceName, *written, o);
    if (!o.saved && o.outcomeUnknown) {
      if (replaceName.empty()) o.toldAtNextStart = rememberUnsettledSave(unsettled_saves::Kind::Copy, {name});
    } else if (!o.saved) {
      album_files::removeAll(singleFilesOf(name));
    }
  }
  if (!o.saved && o.outcomeUnknown) {
    showNotice(stringWithFormat(NSLocalizedString(o.toldAtNextStart ? "SaveOutcomeUnknown" : "SaveOutcomeUnknownUnnoted"),
                                o.reason),
               8.0);
  } else if (!o.saved && o.storeUnavailable) {
    showNotice(stringWithFormat(NSLocalizedString("SaveStoreUnavailable"), reasonInParentheses(o.reason)), 8.0);
  } else if (!o.saved) {
    if (o.reason.empty()) o.reason = NSLocalizedString("Save Failed");
    // Advice that fits the cause: room to make only when the disk is full.
    showNotice(stringWithFormat(NSLocalizedString(saveFailedKey(o.error)), o.reason), 4.0);
  } else if (o.systemCopyMissing) {
    showNotice(stringWithFormat(NSLocalizedString("SavedWithoutSystemCopy"), o.systemCopyReason), 4.0);
  } else {
    showNotice(NSLocalizedString("Save Success"), 2.0);
  }
  if (outcome) outcome(o);
}

// ---------------------------------------------------------------------------------------------
// HDR series

void AlbumViewController::saveHDRImage(const ExtImagePtr& image, AlbumSaveOutcomeBlock outcome) {
  // Nothing of a record that is no series is written, not even as a single photo.
  if (!image || !image->isHDR()) {
    tellNoPicture(outcome);
    return;
  }
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  const std::string name = ImagePathHelper::generateImageName();
  auto self = album();
  auto o = std::make_shared<AlbumSaveOutcome>();
  auto written = std::make_shared<bool>(false);
  const int count = static_cast<int>(image->images().size());
  dispatch_async(saveOperationQueue(), [self, image, name, written, o] {
    *written = self->hdrFileStep(image, name, &o->reason);
  });
  dispatch_async(saveOperationQueue(), [self, image, name, written, outcome, o, count] {
    if (*written) {
      o->saved = self->hdrRecordStep(image, name, *o);
      if (!o->saved && o->outcomeUnknown)
        o->toldAtNextStart = rememberUnsettledSave(unsettled_saves::Kind::Shot, {name});
      else if (!o->saved)
        album_files::removeAll(hdrFilesOf(name, count));
    }
    closeWaitingAlertLater();
    if (outcome) outcome(*o);
  });
}

bool AlbumViewController::hdrFileStep(const ExtImagePtr& image, const std::string& name, std::string* reason) {
  const auto& images = image->images();
  const int count = static_cast<int>(images.size());
  std::vector<std::string> writtenPaths;
  bool ok = true;
  int error = 0;
  for (int i = 0; i < count && ok; ++i) {
    const std::string co = *ImagePathHelper::generateCoImageName(name, i);
    const ExposedImagePtr& e = images[static_cast<size_t>(count - 1 - i)];
    const std::string thumb = ImagePathHelper::thumbnailImagePathOfPhtotoNamed(co);
    const std::string full = ImagePathHelper::fullImagePathOfPhotoNamed(co);
    if (album_files::writeDerivedPNG(ImagePathHelper::thumbnailImageForImage(e->image()), thumb))
      writtenPaths.push_back(thumb);
    ok = album_files::writeAtomically(e->jpegRepresentation(), full, &error);
    // A failed write may still have left the file in place (only its folder's flush failed).
    writtenPaths.push_back(full);
    // Only one exposure's data are held at a time.
    e->setJpegRepresentation(std::nullopt);
  }
  if (!ok) {
    NSLog("the HDR series %@ could not be written (%@)", name, album_files::reasonOfError(error));
    if (reason) *reason = album_files::reasonOfError(error);
    album_files::removeAll(writtenPaths);
    return false;
  }
  std::vector<UIImagePtr> plain = image->plainImages();
  std::reverse(plain.begin(), plain.end());
  UIImagePtr composed = ImagePathHelper::synthetizeFullScreenImageOfHDRImages(plain);
  album_files::writeDerivedPNG(composed, ImagePathHelper::syntheticFullScreenImagePathOfHDRPhtotoNamed(name));
  album_files::writeDerivedPNG(ImagePathHelper::obscureImageForImage(composed),
                        ImagePathHelper::obscureImagePathOfPhtotoNamed(name));
  checkpoint("hdr.files");
  return true;
}

bool AlbumViewController::hdrRecordStep(const ExtImagePtr& image, const std::string& name, AlbumSaveOutcome& outcome) {
  std::string* reason = &outcome.reason;
  AlbumBackgroundContext bg(*this, false);
  auto photo = bg.insertPhoto();
  if (!photo) {
    if (reason) *reason = "the store has no room for a record";
    return false;
  }
  const int count = static_cast<int>(image->images().size());
  Date now = Date::date();
  photo->setFilename(name);
  photo->setCreationdate(Value(now));
  photo->setCreationday(Value(formattedCreationDay(now)));
  photo->setCofilecount(Value(count));
  completePhoto(*photo, image->fullImage(), name, count, &image->metaData());
  if (bg.save("hdr", reason)) return true;
  outcome.outcomeUnknown = bg.outcomeUnknown;
  outcome.storeUnavailable = bg.storeUnavailable;
  outcome.error = bg.error;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Collages

void AlbumViewController::saveCollagedImage(const UIImagePtr& image, bool writeToSystemAlbum,
                                           AlbumSaveOutcomeBlock outcome) {
  showWaitingAlertLater(NSLocalizedString("Saving"));
  auto exposure = std::make_shared<ExposedImage>(image, std::nullopt, nullptr, ExposurePlain);
  auto ext = std::make_shared<ExtImage>(std::vector<ExposedImagePtr>{exposure}, Dictionary());
  syncSaveImage(ext, false, writeToSystemAlbum, std::move(outcome));
}
