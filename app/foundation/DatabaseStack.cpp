#include "app/foundation/DatabaseStack.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "app/foundation/Album/CustomFetchedResultsController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/Album/UnsettledSaves.h"
#include "app/foundation/Models/Photo_v1.h"
#include "platform/data/CoreData.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

namespace {
constexpr const char* kStoreName = "CoreDataAlbum.CDAStore";
std::atomic<DatabaseStack*> gCurrent{nullptr};

// What the person reads about a store that could not be opened and was left as it is: the message
// key of its cause, whose advice fits that cause, and the words it carries (the system's, or the
// name of the folder in the way), never a full path.
struct OpenRefusal {
  std::string key, words;
};
OpenRefusal openRefusalOf(const NSError& err, const std::string& store, bool damaged) {
  // The details of a move that failed are in the log.
  if (damaged) return {"StoreOpenDamagedKept", ""};
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info {};
    if (::lstat((store + suffix).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      return {"StoreOpenFolderInPlace", std::string(kStoreName) + suffix};
  }
  const Value* partValue = err.userInfo.get(NSStoreOpenFailedPartKey);
  const std::string part = partValue && partValue->isString() ? *partValue->string() : std::string();
  const Value* errnoValue = err.userInfo.get(NSStoreErrnoKey);
  const int sys = errnoValue ? static_cast<int>(errnoValue->integerValue()) : 0;
  // Some failures give the store's path as their reason: the alert says what failed instead.
  const std::string& reason = err.localizedFailureReason;
  const std::string words = !reason.empty() && reason.front() != '/' ? reason : err.localizedDescription;
  if (part == "lock") return {"StoreOpenInUse", words};
  switch (sys) {
    case EROFS: return {"StoreOpenReadOnlyDisk", words};
    case ENOSPC:
    case EDQUOT: return {"StoreOpenNoSpace", words};
    case EIO: return {"StoreOpenDiskFailed", words};
    case EACCES:
    case EPERM:
      if (part == "folder") return {"StoreOpenFolderNotWritable", words};
      if (part == "store") return {"StoreOpenFileNotWritable", words};
      return {"StoreOpenJournalNotWritable", words};
    default: break;
  }
  if (part == "journal") return {"StoreOpenJournalNotWritable", words};
  return {"StoreOpenRefused", words};
}

// Whether the store is a link whose target is not there.
bool linkToNothing(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Whether opening the store at `path` makes a new one: there is none, or a file of no bytes with
// no journal beside it (SQLite makes a new store in it).
bool storeWillBeMade(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode) || info.st_size != 0) return false;
  struct stat journal {};
  return ::stat((path + "-wal").c_str(), &journal) != 0 ? errno == ENOENT : journal.st_size == 0;
}
}  // namespace

std::optional<std::string> applicationDocumentsPath() {
  auto paths = NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

DatabaseStack::DatabaseStack(Notice notice) : notice_(std::move(notice)) {}

DatabaseStack::DatabaseStack(FailureHandler failure) {
  if (!failure) return;
  notice_ = [failure](const std::string& key, const std::string& detail, std::function<void()> shown) {
    failure(key, detail);
    if (shown) shown();
  };
}

DatabaseStack::~DatabaseStack() {
  if (didSaveToken_) NSNotificationCenter::defaultCenter().removeObserverToken(didSaveToken_);
  // Names held for saves that this store was to record: a save whose outcome was unknown keeps
  // its name, and held past the store's close they would keep its files from the next start's
  // clean-up, which judges them by the records alone (or by the note of unsettled saves).
  ImagePathHelper::forgetPendingPhotoNames();
  // The shared result controllers point into this stack's main context: they go first.
  CustomFetchedResultsController::releaseSharedControllers(this);
  if (gCurrent.load() == this) gCurrent.store(nullptr);
}

DatabaseStack* DatabaseStack::current() { return gCurrent.load(); }
void DatabaseStack::setCurrent(DatabaseStack* stack) { gCurrent.store(stack); }

std::shared_ptr<NSManagedObjectModel> DatabaseStack::managedObjectModel() {
  if (!model_) {
    Photo_v1::registerClass();
    if (auto path = NSBundle::mainBundle().pathForResource("CoreDataAlbum", "momd"))
      model_ = NSManagedObjectModel::initWithContentsOfURL(*path);
    if (!model_) model_ = Photo_v1::managedObjectModel();
  }
  return model_;
}

bool DatabaseStack::openStore(NSPersistentStoreCoordinator& coordinator, std::string* error, bool* damaged,
                              NSError* cause, bool prepared) {
  if (damaged) *damaged = false;
  auto docs = applicationDocumentsPath();
  if (!docs) {
    *error = "no documents folder";
    return false;
  }
  Dictionary options;
  options.set(NSMigratePersistentStoresAutomaticallyOption, Value(true));
  options.set(NSInferMappingModelAutomaticallyOption, Value(true));
  NSError err;
  const std::string path = stringByAppendingPathComponent(*docs, kStoreName);
  if (linkToNothing(path)) {
    // SQLite would make a new store where the link points, beside photos it does not name and a
    // note it cannot answer. The link is the person's: most likely its disk is not there now.
    err = NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, "The store could not be opened.",
                  "the photo database is a link to a file that is not there");
    err.userInfo = Dictionary{{NSStoreErrnoKey, Value(ENOENT)}, {NSStoreOpenFailedPartKey, Value("store")}};
    if (cause) *cause = err;
    *error = err.localizedDescription + " (" + err.localizedFailureReason + ")";
    return false;
  }
  if (!prepared && storeWillBeMade(path)) {
    int why = 0;
    if (!prepareForNewStore(&why)) {
      // Nothing is made: a new store beside photos it does not name, or beside a note it cannot
      // answer, would lose the ones or tell the other wrongly. The next start tries again.
      err = NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, "The store could not be made.", std::strerror(why));
      err.userInfo = Dictionary{{NSStoreErrnoKey, Value(why)}, {NSStoreOpenFailedPartKey, Value("folder")}};
      if (cause) *cause = err;
      *error = err.localizedDescription + " (" + err.localizedFailureReason + ")";
      return false;
    }
  }
  std::string url = fileURLWithPath(path);
  if (coordinator.addPersistentStoreWithType(NSSQLiteStoreType, Value(), url, Value(options), &err)) return true;
  if (cause) *cause = err;
  *error = err.localizedDescription.empty() ? "the store cannot be opened" : err.localizedDescription;
  if (!err.localizedFailureReason.empty()) *error += " (" + err.localizedFailureReason + ")";
  if (damaged) *damaged = err.code == NSFileReadCorruptFileError;
  return false;
}

bool DatabaseStack::prepareForNewStore(int* error) {
  // The photos already in the folder are named by records the new store will not have: the
  // clean-up must never take them for a killed save's leftovers. A folder that is not there, or is
  // empty, holds none.
  const std::string folder = ImagePathHelper::photoLibraryPath();
  struct stat info {};
  bool holdsFiles = ::stat(folder.c_str(), &info) == 0;
  if (holdsFiles) {
    auto names = NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder);
    holdsFiles = !names || !names->empty();
  }
  if (holdsFiles && !ImagePathHelper::keepFilesWrittenBefore(timeIntervalSince1970Now(), error)) return false;
  // Saves whose outcome only the old store can tell: settled against the new one, each would be
  // told as not saved, or a delete as done.
  if (!unsettled_saves::forget()) {
    *error = EIO;
    return false;
  }
  return true;
}

bool DatabaseStack::setStoreAside(const std::string& store, std::string* detail) {
  auto& fm = NSFileManager::defaultManager();
  if (!fm.fileExistsAtPath(store)) return false;
  // First make sure the photo clean-up will never take the files this store recorded for
  // orphans of the fresh one, and that nothing is settled against the fresh one: without both the
  // store is not set aside.
  int why = 0;
  if (!prepareForNewStore(&why)) {
    *detail += "\nthe photo folder or the note of unsettled saves could not be prepared (" +
               std::string(std::strerror(why)) + "); the store is kept";
    return false;
  }
  std::string aside = store + ".damaged-" + NSDateFormatter("yyyyMMddHHmmss").stringFromDate(Date::date());
  for (int n = 1; fm.fileExistsAtPath(aside) || fm.fileExistsAtPath(aside + "-wal"); ++n)
    aside = store + ".damaged-" + NSDateFormatter("yyyyMMddHHmmss").stringFromDate(Date::date()) + "-" + std::to_string(n);
  // The journal files go first: a fresh store must never open beside the old one's journal. Each
  // move is on the disk before the next, and all before the fresh store is made: a power cut must
  // not bring the old store back beside the new one's files.
  std::vector<std::pair<std::string, std::string>> moved;
  bool ok = true;
  for (const char* suffix : {"-wal", "-shm", ""}) {
    std::string from = store + suffix, to = aside + suffix;
    if (!fm.fileExistsAtPath(from)) continue;
    std::string why;
    const bool done = moveFileDurably(from, to, &why);
    // A move whose flush failed is made all the same: it is put back with the others.
    if (done || !fm.fileExistsAtPath(from)) moved.emplace_back(from, to);
    if (!done) {
      *detail += "\n" + from + " could not be moved: " + why;
      ok = false;
      break;
    }
  }
  if (!ok) {
    // Put back what moved, so the store stays whole where it was.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) moveFileDurably(it->second, it->first);
    return false;
  }
  setAsideStorePath_ = aside;
  return true;
}

std::shared_ptr<NSPersistentStoreCoordinator> DatabaseStack::persistentStoreCoordinator() {
  if (coordinator_) return coordinator_;
  const double startedAt = startedAt_ = timeIntervalSince1970Now();
  // What the start's own small writes left when a run was killed in the middle of one.
  if (auto docs = applicationDocumentsPath()) {
    removeLeftoverTemporaryFiles(stringByAppendingPathComponent(*docs, "PhotoLibrary.unsettled"));
    removeLeftoverTemporaryFiles(stringByAppendingPathComponent(*docs, "PhotoLibrary.keep-before"));
  }
  auto coordinator = NSPersistentStoreCoordinator::initWithManagedObjectModel(managedObjectModel());
  std::string error;
  bool damaged = false;
  NSError cause;
  if (!openStore(*coordinator, &error, &damaged, &cause)) {
    lastStoreError_ = error;
    NSLog("store cannot be opened: %@", error);
    std::string detail = error;
    bool setAside = false;
    if (damaged) {
      // SQLite says the file is no database or is damaged: it is set aside under a new name
      // (never deleted, with its journal files) and a fresh store takes its place, so the app
      // goes on and the old data can be recovered.
      std::string docs = applicationDocumentsPath().value_or(documentsDirectory());
      std::string store = stringByAppendingPathComponent(docs, kStoreName);
      if (setStoreAside(store, &detail)) {
        setAside = true;
        detail += "\n" + setAsideStorePath_;
        coordinator = NSPersistentStoreCoordinator::initWithManagedObjectModel(managedObjectModel());
        std::string second;
        if (!openStore(*coordinator, &second, nullptr, nullptr, /*prepared=*/true)) detail += "\n" + second;
      }
    }
    // Any other failure (a lock, a read-only file, permissions) says nothing about the data: the
    // store stays as it is and the stack goes on without one, so saves fail and report, and the
    // photo clean-up, finding no readable store, removes nothing. The person reads its cause in
    // short; the log has the whole of it.
    if (setAside) {
      // The person reads what it means for the album, not where the files went nor SQLite's words:
      // those are in the log.
      NSLog("store set aside: %@", detail);
      tell("StoreOpenFailed", "");
    } else {
      if (detail != error) NSLog("store left as it is: %@", detail);
      const OpenRefusal refusal =
          openRefusalOf(cause, stringByAppendingPathComponent(applicationDocumentsPath().value_or(documentsDirectory()), kStoreName),
                        damaged);
      openRefusalWords_ = refusal.words;
      tell(refusal.key, refusal.words);
    }
  }
  coordinator_ = coordinator;
  // Whoever saves to the store, the file store learns when (its clean-up spares newer files),
  // and it asks the store itself which records exist.
  // A saved record carries its photo's name: from then on the name is recorded, no longer a
  // save in progress. (The notice comes on the saving context's own thread, right after its
  // commit, so its objects may be looked at here.)
  didSaveToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      NSManagedObjectContextDidSaveNotification, nullptr, [](const NSNotification& note) {
        ImagePathHelper::noteStoreSaved();
        auto* context = static_cast<NSManagedObjectContext*>(const_cast<void*>(note.object));
        if (!context) return;
        for (const char* key : {NSInsertedObjectsKey, NSUpdatedObjectsKey}) {
          const Value* list = note.userInfo.get(key);
          if (!list || !list->isArray()) continue;
          for (const Value& uri : *list->array()) {
            auto id = uri.isString() ? NSManagedObjectID::fromURI(*uri.string()) : std::nullopt;
            if (!id || id->entityName != "Photo_v1") continue;
            auto photo = std::dynamic_pointer_cast<Photo_v1>(context->existingObjectWithID(*id, nullptr));
            if (photo && photo->filename()) ImagePathHelper::forgetPendingPhotoName(*photo->filename());
          }
        }
      });
  std::weak_ptr<NSPersistentStoreCoordinator> weakCoordinator = coordinator;
  ImagePathHelper::setRecordSource([weakCoordinator]() -> std::optional<std::vector<Photo_v1Ptr>> {
    auto c = weakCoordinator.lock();
    if (!c || c->persistentStores().empty()) return std::nullopt;
    NSManagedObjectContext context(NSPrivateQueueConcurrencyType);
    context.setPersistentStoreCoordinator(c);
    std::optional<std::vector<Photo_v1Ptr>> out;
    context.performBlockAndWait([&] {
      NSError err;
      auto objects = context.executeFetchRequest(NSFetchRequest("Photo_v1"), &err);
      if (!objects) return;
      out.emplace();
      for (auto& o : *objects)
        if (auto p = std::dynamic_pointer_cast<Photo_v1>(o)) out->push_back(p);
    });
    return out;
  });
  // What an earlier run left in the photo folder (a kill during a save, a removal the disk
  // refused) goes now, before this run's first save: only files no record names and written
  // before this moment.
  if (!coordinator->persistentStores().empty()) {
    dropRecordsWithoutPicture(coordinator);
    settleUnsettledSaves(coordinator);
    ImagePathHelper::cleanImageAtStart(startedAt);
  }
  return coordinator_;
}

void DatabaseStack::dropRecordsWithoutPicture(const std::shared_ptr<NSPersistentStoreCoordinator>& coordinator) {
  // A record none of whose picture files is on the disk (removed by hand, or by a version that
  // removed a save's files while its record came back) shows nothing and opens nothing: the
  // album would show it as a tile waiting forever. Only a file that is not there counts; one that
  // cannot be read now (a failing disk) keeps its record.
  NSManagedObjectContext context(NSConfinementConcurrencyType);
  context.setPersistentStoreCoordinator(coordinator);
  auto found = context.executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
  if (!found) return;
  // Without the photo folder itself (a moved or unmounted data folder) no file says anything of
  // its photo: nothing is dropped on that.
  struct stat folder {};
  if (::stat(ImagePathHelper::photoLibraryPath().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return;
  auto absent = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
  };
  std::vector<std::string> dropped;
  for (const auto& o : *found) {
    auto p = std::dynamic_pointer_cast<Photo_v1>(o);
    if (!p || !ImagePathHelper::fileNameValid(p.get())) continue;
    bool none = absent(ImagePathHelper::syntheticFullImagePathOfHDRPhtotoNamed(*p->filename()));
    for (const auto& path : ImagePathHelper::fullImagePathsOfPhoto(p.get())) none = none && absent(path);
    if (!none) continue;
    dropped.push_back(*p->filename());
    context.deleteObject(p);
  }
  if (dropped.empty()) return;
  NSError error;
  if (!context.save(&error)) {
    NSLog("the records of %@ missing pictures could not be dropped: %@", std::to_string(dropped.size()),
          error.localizedFailureReason);
    context.rollback();
    return;
  }
  for (const auto& name : dropped) NSLog("the record of %@ names no picture on the disk: dropped", name);
}

void DatabaseStack::settleUnsettledSaves(const std::shared_ptr<NSPersistentStoreCoordinator>& coordinator) {
  // Saves whose outcome the last run could not read: the store, open now, holds the answer. The
  // note, and every file it keeps, stays until the person has seen what was found; then the
  // clean-up judges their files by the records alone (the files of a replaced original whose edit
  // stands go then). A start that ends before tells it again.
  NSManagedObjectContext context(NSConfinementConcurrencyType);
  context.setPersistentStoreCoordinator(coordinator);
  NSError error;
  auto found = context.executeFetchRequest(NSFetchRequest("Photo_v1"), &error);
  // Unread, they stay unsettled, and so do their files.
  if (!found) return;
  std::set<std::string> recorded;
  for (const auto& o : *found)
    if (auto p = std::dynamic_pointer_cast<Photo_v1>(o); p && p->filename()) recorded.insert(*p->filename());
  auto findings = unsettled_saves::settleAtStart([&](const std::string& name) { return recorded.count(name) > 0; });
  if (findings.text.empty()) return;
  NSLog("unsettled saves of the last run: %@", findings.text);
  if (!notice_) return;
  const double startedAt = startedAt_;
  notice_("SavesChecked", findings.text, [settled = std::move(findings.settled), startedAt] {
    if (!unsettled_saves::told(settled)) return;
    // What the note kept only until the telling goes now, by the start's own rules.
    ImagePathHelper::cleanImageAtStart(startedAt);
  });
}

NSManagedObjectContext* DatabaseStack::managedObjectContext() {
  if (!context_) {
    auto coordinator = persistentStoreCoordinator();
    context_ = std::make_unique<NSManagedObjectContext>(NSMainQueueConcurrencyType);
    context_->setPersistentStoreCoordinator(coordinator);
  }
  return context_.get();
}

bool DatabaseStack::saveContext() {
  if (!context_ || !context_->hasChanges()) return true;
  NSError error;
  if (context_->save(&error)) return true;
  // The changes stay in the context for the next save; the user hears of the failure.
  lastStoreError_ = error.localizedDescription;
  NSLog("save failed: %@", error.localizedDescription);
  tell("StoreSaveFailed", error.localizedDescription);
  return false;
}
