#pragma once
// The local database stack of the application delegate: model "CoreDataAlbum" (entity
// Photo_v1), one SQLite store Documents/CoreDataAlbum.CDAStore, and the main context. Each part
// is made on first use. This header names the store's classes without including them, so screens
// can reach the stack next to any other header.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
struct NSError;
class NSManagedObjectModel;
class NSPersistentStoreCoordinator;
class NSManagedObjectContext;
}  // namespace platform

// The first entry of the search for the user's documents folder, or empty optional.
std::optional<std::string> applicationDocumentsPath();

class DatabaseStack {
 public:
  // `failure` tells the user (title key of the string table, detail); it may be called on any
  // thread.
  using FailureHandler = std::function<void(const std::string& titleKey, const std::string& detail)>;
  explicit DatabaseStack(FailureHandler failure);
  ~DatabaseStack();

  // The stack of the running application delegate (null before one was made).
  static DatabaseStack* current();
  static void setCurrent(DatabaseStack* stack);

  std::shared_ptr<platform::NSManagedObjectModel> managedObjectModel();
  // A store that SQLite calls no database or damaged is set aside (renamed with its journal
  // files, never deleted), the photo clean-up is told to spare every file written before that
  // moment, and a fresh store is opened in its place. Any other failure to open (a lock, a
  // read-only file, permissions) keeps the store as it is and leaves the coordinator without a
  // store. Either way the user is told.
  std::shared_ptr<platform::NSPersistentStoreCoordinator> persistentStoreCoordinator();
  platform::NSManagedObjectContext* managedObjectContext();
  bool hasContext() const { return context_ != nullptr; }
  // Saves the main context when it has changes; a failure is reported and the changes are kept.
  bool saveContext();

  const std::string& setAsideStorePath() const { return setAsideStorePath_; }
  const std::string& lastStoreError() const { return lastStoreError_; }
  // Why the store could not be opened at the start, in the words its alert gave ("Read-only file
  // system"); empty when it opened or was replaced.
  const std::string& openRefusalWords() const { return openRefusalWords_; }

 private:
  bool openStore(platform::NSPersistentStoreCoordinator& coordinator, std::string* error, bool* damaged,
                 platform::NSError* cause = nullptr);
  bool setStoreAside(const std::string& store, std::string* detail);
  void dropRecordsWithoutPicture(const std::shared_ptr<platform::NSPersistentStoreCoordinator>& coordinator);
  // Reads what became of the last run's saves whose outcome was unknown, and tells it once.
  void settleUnsettledSaves(const std::shared_ptr<platform::NSPersistentStoreCoordinator>& coordinator);
  FailureHandler failure_;
  std::shared_ptr<platform::NSManagedObjectModel> model_;
  std::shared_ptr<platform::NSPersistentStoreCoordinator> coordinator_;
  std::unique_ptr<platform::NSManagedObjectContext> context_;
  std::string setAsideStorePath_, lastStoreError_, openRefusalWords_;
  uint64_t didSaveToken_ = 0;
};
