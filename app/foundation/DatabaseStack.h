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
  // `notice` tells the person (title key of the string table, detail); it may be called on any
  // thread. For a notice whose showing settles something (the start's findings on the saves whose
  // outcome was unknown) `shown` is set: it is to be called once the person has seen it (its OK
  // tapped), on any thread but the main one (it may remove files). A notice that is never shown
  // (the app ended first) leaves what it tells for the next start to tell again.
  using Notice = std::function<void(const std::string& titleKey, const std::string& detail, std::function<void()> shown)>;
  explicit DatabaseStack(Notice notice);
  // A teller with no screen to wait on: each notice counts as shown once told.
  using FailureHandler = std::function<void(const std::string& titleKey, const std::string& detail)>;
  explicit DatabaseStack(FailureHandler failure);
  ~DatabaseStack();

  // The stack of the running application delegate (null before one was made).
  static DatabaseStack* current();
  static void setCurrent(DatabaseStack* stack);

  std::shared_ptr<platform::NSManagedObjectModel> managedObjectModel();
  // A store that SQLite, having read it whole, calls no database or damaged is set aside (renamed
  // with its journal files, never deleted) and a fresh store is opened in its place. Any other
  // failure to open (a refused open or read, a lock, a read-only file, permissions) keeps the store
  // as it is and leaves the coordinator without a store, for the next start to try again. Either
  // way the user is told. Before a store is made anew (set aside, or no store at all), the photo
  // clean-up is told to spare every file written before that moment and the note of unsettled
  // saves, which only the old store can answer, goes: a new store names no photo of the folder.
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
  // `prepared`: the photos and the note were readied for a new store already (prepareForNewStore).
  bool openStore(platform::NSPersistentStoreCoordinator& coordinator, std::string* error, bool* damaged,
                 platform::NSError* cause = nullptr, bool prepared = false);
  // Before a store is made in place of none: the photos already in the folder are kept from the
  // clean-up and the note of unsettled saves goes. False (errno in *error) when either failed.
  bool prepareForNewStore(int* error);
  bool setStoreAside(const std::string& store, std::string* detail);
  void dropRecordsWithoutPicture(const std::shared_ptr<platform::NSPersistentStoreCoordinator>& coordinator);
  // Reads what became of the last run's saves whose outcome was unknown, and tells it once.
  void settleUnsettledSaves(const std::shared_ptr<platform::NSPersistentStoreCoordinator>& coordinator);
  // Tells without waiting for the notice to be shown.
  void tell(const std::string& key, const std::string& detail) const {
    if (notice_) notice_(key, detail, nullptr);
  }
  Notice notice_;
  double startedAt_ = 0;
  std::shared_ptr<platform::NSManagedObjectModel> model_;
  std::shared_ptr<platform::NSPersistentStoreCoordinator> coordinator_;
  std::unique_ptr<platform::NSManagedObjectContext> context_;
  std::string setAsideStorePath_, lastStoreError_, openRefusalWords_;
  uint64_t didSaveToken_ = 0;
};
