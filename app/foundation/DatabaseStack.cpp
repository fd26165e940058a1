#include "app/foundation/DatabaseStack.h"

#include <atomic>

#include "app/foundation/Album/ImagePathHelper.h"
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
}  // namespace

std::optional<std::string> applicationDocumentsPath() {
  auto paths = NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

DatabaseStack::DatabaseStack(FailureHandler failure) : failure_(std::move(failure)) {}

DatabaseStack::~DatabaseStack() {
  if (didSaveToken_) NSNotificationCenter::defaultCenter().removeObserverToken(didSaveToken_);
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

bool DatabaseStack::openStore(NSPersistentStoreCoordinator& coordinator, std::string* error) {
  auto docs = applicationDocumentsPath();
  if (!docs) {
    *error = "no documents folder";
    return false;
  }
  Dictionary options;
  options.set(NSMigratePersistentStoresAutomaticallyOption, Value(true));
  options.set(NSInferMappingModelAutomaticallyOption, Value(true));
  NSError err;
  std::string url = fileURLWithPath(stringByAppendingPathComponent(*docs, kStoreName));
  if (coordinator.addPersistentStoreWithType(NSSQLiteStoreType, Value(), url, Value(options), &err)) return true;
  *error = err.localizedDescription.empty() ? "the store cannot be opened" : err.localizedDescription;
  return false;
}

std::shared_ptr<NSPersistentStoreCoordinator> DatabaseStack::persistentStoreCoordinator() {
  if (coordinator_) return coordinator_;
  auto coordinator = NSPersistentStoreCoordinator::initWithManagedObjectModel(managedObjectModel());
  std::string error;
  if (!openStore(*coordinator, &error)) {
    // The store is kept: the damaged file (with its journal files) is set aside under a new name
    // and a fresh store takes its place, so the app goes on and the old data can be recovered.
    lastStoreError_ = error;
    NSLog("store cannot be opened: %@", error);
    std::string docs = applicationDocumentsPath().value_or(documentsDirectory());
    std::string store = stringByAppendingPathComponent(docs, kStoreName);
    std::string aside = store + ".damaged-" + NSDateFormatter("yyyyMMddHHmmss").stringFromDate(Date::date());
    auto& fm = NSFileManager::defaultManager();
    if (fm.fileExistsAtPath(store) && fm.moveItemAtPath(store, aside)) {
      setAsideStorePath_ = aside;
      for (const char* suffix : {"-wal", "-shm"})
        if (fm.fileExistsAtPath(store + suffix)) fm.moveItemAtPath(store + suffix, aside + suffix);
    }
    coordinator = NSPersistentStoreCoordinator::initWithManagedObjectModel(managedObjectModel());
    std::string second;
    bool reopened = !setAsideStorePath_.empty() && openStore(*coordinator, &second);
    std::string detail = error;
    if (!setAsideStorePath_.empty()) detail += "\n" + setAsideStorePath_;
    if (!reopened && !second.empty()) detail += "\n" + second;
    if (failure_) failure_("StoreOpenFailed", detail);
  }
  coordinator_ = coordinator;
  // Whoever saves to the store, the file store learns when (its clean-up spares newer files),
  // and it asks the store itself which records exist.
  didSaveToken_ = NSNotificationCenter::defaultCenter().addObserverForName(
      NSManagedObjectContextDidSaveNotification, nullptr, [](const NSNotification&) { ImagePathHelper::noteStoreSaved(); });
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
  return coordinator_;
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
  if (failure_) failure_("StoreSaveFailed", error.localizedDescription);
  return false;
}
