#pragma once
// The object store the album keeps its photo records in: a model of entities with typed
// attributes, a coordinator over one SQLite store file (WAL journal), contexts that insert, change,
// delete and save records in one transaction, the did-save notification and its merge into
// another context, fetch requests with predicates and sort descriptors, and a fetched-results
// controller with sections.
//
// Storage: one table per entity ("Z" + the entity name in upper case) with an integer primary key
// and one column per attribute: integers and booleans as INTEGER, doubles as REAL, strings as TEXT,
// dates as REAL seconds since 2001-01-01, dictionaries and other transformable values as an XML
// property list in a BLOB (decoded on first access). Every value reaches SQLite as a bound
// parameter.
//
// What this stand-in leaves out: relationships, fetched properties, faults of whole objects (a
// fetched object carries its values; only transformable values wait until they are read), undo,
// merge policies other than "the context's own unsaved changes win", parent contexts, batch
// operations, predicate functions (ANY, BEGINSWITH, IN, SUBQUERY...), the result controller's
// per-object change callbacks (the delegate hears when content changed, which is all the app asks).
#include "platform/data/NSError.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
// NSIndexPath (section, row) is the table view's; the header is plain data.
#include "platform/ui/types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace platform {

struct StoreRow;

// ---------------------------------------------------------------------------------------------
// Model
enum class NSAttributeType {
  Integer16 = 100,
  Integer32 = 200,
  Integer64 = 300,
  Double = 500,
  Float = 600,
  String = 700,
  Boolean = 800,
  Date = 900,
  Binary = 1000,
  Transformable = 1800,
};

struct NSAttributeDescription {
  std::string name;
  NSAttributeType attributeType = NSAttributeType::String;
  bool optional = true;
  // What a newly inserted object holds (null: no value).
  Value defaultValue;
};

class NSEntityDescription {
 public:
  NSEntityDescription(std::string name, std::string managedObjectClassName,
                      std::vector<NSAttributeDescription> attributes);
  const std::string& name() const { return name_; }
  const std::string& managedObjectClassName() const { return className_; }
  const std::vector<NSAttributeDescription>& attributes() const { return attributes_; }
  // Index of an attribute, -1 when the entity has none of that name.
  int indexOfAttribute(std::string_view name) const;
  const std::string& tableName() const { return table_; }

  // insertNewObjectForEntityForName:inManagedObjectContext:
  static std::shared_ptr<class NSManagedObject> insertNewObjectForEntityForName(
      std::string_view entityName, class NSManagedObjectContext& context);

 private:
  std::string name_;
  std::string className_;
  std::string table_;
  std::vector<NSAttributeDescription> attributes_;
  std::map<std::string, int, std::less<>> index_;
};

class NSManagedObjectModel {
 public:
  NSManagedObjectModel() = default;
  explicit NSManagedObjectModel(std::vector<std::shared_ptr<NSEntityDescription>> entities);
  // A model file: JSON {"entities": [{"name", "class"?, "attributes": [{"name", "type",
  // "optional"?, "default"?}]}]} with types "integer16/32/64", "double", "float", "string",
  // "boolean", "date", "binary", "transformable". A directory (a ".momd" resource) holds the
  // file as "model.json". nullptr with `error` set when it cannot be read.
  static std::shared_ptr<NSManagedObjectModel> initWithContentsOfURL(const std::string& pathOrURL,
                                                                     std::string* error = nullptr);
  const std::vector<std::shared_ptr<NSEntityDescription>>& entities() const { return entities_; }
  std::shared_ptr<NSEntityDescription> entityNamed(std::string_view name) const;

 private:
  std::vector<std::shared_ptr<NSEntityDescription>> entities_;
};

// ---------------------------------------------------------------------------------------------
// Objects
struct NSManagedObjectID {
  std::string entityName;
  int64_t primaryKey = 0;    // 0 until the object's first save
  uint64_t temporaryId = 0;  // set while temporary
  bool isTemporaryID() const { return primaryKey == 0; }
  // "x-coredata:///<entity>/p<pk>" (permanent) or "x-coredata:///<entity>/t<n>" (temporary).
  std::string URIRepresentation() const;
  static std::optional<NSManagedObjectID> fromURI(std::string_view uri);
  bool operator==(const NSManagedObjectID& o) const {
    return entityName == o.entityName && primaryKey == o.primaryKey && temporaryId == o.temporaryId;
  }
  bool operator<(const NSManagedObjectID& o) const;
};

class NSManagedObjectContext;

class NSManagedObject : public std::enable_shared_from_this<NSManagedObject> {
 public:
  NSManagedObject() = default;
  virtual ~NSManagedObject();
  NSManagedObject(const NSManagedObject&) = delete;
  NSManagedObject& operator=(const NSManagedObject&) = delete;

  const NSEntityDescription& entity() const { return *entity_; }
  NSManagedObjectID objectID() const;
  // The context the object lives in; nullptr once it was deleted and saved, or its context is gone.
  NSManagedObjectContext* managedObjectContext() const { return context_; }

  // Null when the attribute has no value. An unknown key is a programming error (assertion).
  Value valueForKey(std::string_view key) const;
  void setValueForKey(Value value, std::string_view key);
  // The value of the attribute at `index` of entity().attributes(), without a copy.
  const Value& primitiveValueAtIndex(size_t index) const;

  bool isInserted() const { return inserted_; }
  bool isDeleted() const { return deleted_; }
  bool isUpdated() const { return !inserted_ && !deleted_ && changedCount_ > 0; }
  bool hasChanges() const { return inserted_ || deleted_ || changedCount_ > 0; }

  // Subclasses by class name: an entity whose class name is registered makes objects of that class.
  using Factory = std::function<std::shared_ptr<NSManagedObject>()>;
  static void registerClass(const std::string& className, Factory factory);
  template <typename T>
  static void registerClass(const std::string& className) {
    registerClass(className, [] { return std::make_shared<T>(); });
  }

 private:
  friend class NSManagedObjectContext;
  friend struct StoreAccess;
  std::shared_ptr<const NSEntityDescription> entity_;
  NSManagedObjectContext* context_ = nullptr;
  int64_t pk_ = 0;
  uint64_t tempId_ = 0;
  // A transformable value read from the store waits here as its stored text (a string) with its
  // bit set in pending_, and is decoded on first access.
  mutable std::vector<Value> values_;
  mutable uint64_t pending_ = 0;
  uint64_t changed_ = 0;
  int changedCount_ = 0;
  bool inserted_ = false;
  bool deleted_ = false;
  void decode(size_t index) const;
  void clearChanges();
};

// ---------------------------------------------------------------------------------------------
// Predicates and sorting
class NSPredicate {
 public:
  // Comparisons of a key with a value (<, <=, >, >=, ==, =, !=, <>), joined with && / AND,
  // || / OR, NOT / !, parentheses. Values: %f %d %i %ld %lld %u %@ %K (a key) arguments, number
  // literals, quoted strings, nil / NULL, YES / NO / TRUE / FALSE. A comparison with a missing
  // value is false (except "== nil" / "!= nil"). A format that cannot be read is a programming
  // error (assertion), as it is an exception on the phone.
  static std::shared_ptr<NSPredicate> predicateWithFormat(std::string_view format,
                                                          const std::vector<Value>& arguments = {});
  template <typename... Args>
  static std::shared_ptr<NSPredicate> predicateWithFormat(std::string_view format, const Value& a,
                                                          const Args&... rest) {
    return predicateWithFormat(format, std::vector<Value>{a, Value(rest)...});
  }
  // Like predicateWithFormat but nullptr (and `error`) instead of an assertion.
  static std::shared_ptr<NSPredicate> parse(std::string_view format, const std::vector<Value>& arguments,
                                            std::string* error);

  bool evaluateWithObject(const NSManagedObject& object) const;
  // Evaluation against any key lookup (tests, dictionaries).
  bool evaluate(const std::function<Value(std::string_view)>& lookup) const;
  const std::string& predicateFormat() const { return format_; }

  struct Node;
  const Node& root() const { return *root_; }
  ~NSPredicate();

 private:
  NSPredicate() = default;
  std::string format_;
  std::unique_ptr<Node> root_;
};

struct NSSortDescriptor {
  std::string key;
  bool ascending = true;
  static NSSortDescriptor sortDescriptorWithKey(std::string key, bool ascending) {
    return NSSortDescriptor{std::move(key), ascending};
  }
};

// Orders values the way the store does: null first, numbers (and dates, booleans) by value,
// strings by bytes, numbers before strings.
int compareValues(const Value& a, const Value& b);

class NSFetchRequest {
 public:
  NSFetchRequest() = default;
  explicit NSFetchRequest(std::string entityName) : entityName_(std::move(entityName)) {}
  static std::shared_ptr<NSFetchRequest> fetchRequestWithEntityName(std::string entityName) {
    return std::make_shared<NSFetchRequest>(std::move(entityName));
  }
  const std::string& entityName() const { return entityName_; }
  void setEntityName(std::string name) { entityName_ = std::move(name); }
  void setEntity(const NSEntityDescription& entity) { entityName_ = entity.name(); }
  const std::shared_ptr<NSPredicate>& predicate() const { return predicate_; }
  void setPredicate(std::shared_ptr<NSPredicate> p) { predicate_ = std::move(p); }
  const std::vector<NSSortDescriptor>& sortDescriptors() const { return sort_; }
  void setSortDescriptors(std::vector<NSSortDescriptor> s) { sort_ = std::move(s); }
  size_t fetchLimit() const { return limit_; }
  void setFetchLimit(size_t limit) { limit_ = limit; }
  size_t fetchBatchSize() const { return batch_; }
  void setFetchBatchSize(size_t n) { batch_ = n; }  // accepted, no effect: objects are loaded whole

 private:
  std::string entityName_;
  std::shared_ptr<NSPredicate> predicate_;
  std::vector<NSSortDescriptor> sort_;
  size_t limit_ = 0;
  size_t batch_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Coordinator and store
inline constexpr const char* NSSQLiteStoreType = "SQLite";
inline constexpr const char* NSMigratePersistentStoresAutomaticallyOption = "NSMigratePersistentStoresAutomaticallyOption";
inline constexpr const char* NSInferMappingModelAutomaticallyOption = "NSInferMappingModelAutomaticallyOption";
inline constexpr long NSPersistentStoreIncompatibleVersionHashError = 134100;
inline constexpr long NSMigrationMissingSourceModelError = 134130;
inline constexpr long NSPersistentStoreOpenError = 134080;
inline constexpr long NSPersistentStoreSaveError = 134030;
// Opening: SQLite says the file is not a database or is damaged (its own code is in the error's
// userInfo under NSSQLiteErrorDomain). Any other open failure (a lock, permissions, a full disk)
// comes as NSPersistentStoreOpenError and says nothing about the file's contents.
inline constexpr long NSFileReadCorruptFileError = 259;
inline constexpr long NSValidationMissingMandatoryPropertyError = 1570;

// A failed save's userInfo: the errno of the store file step that failed (its words are the
// failure reason then), and, set to true, that the store could not be opened again after a failed
// commit, so whether the save is in it will only be known at the next start: a caller keeps every
// file the save's records may name. Any other failed save is settled: it is not in the store, now
// or after any restart (the coordinator opens the store again after a failed commit to be sure),
// and a commit found in the store after all is a save that succeeded.
inline constexpr const char* NSStoreErrnoKey = "NSStoreErrno";
// An open failure's userInfo: the part of the store the disk or another program refused, a string
// of NSStoreOpenFailedPart (the errno, when one, is under NSStoreErrnoKey and its words are the
// failure reason): "folder" (the store's folder cannot be written), "store" (the store file),
// "journal" (its -wal journal or -shm index cannot be made, opened for writing or written), "lock"
// (another program holds the store).
inline constexpr const char* NSStoreOpenFailedPartKey = "NSStoreOpenFailedPart";
inline constexpr const char* NSPersistentStoreSaveOutcomeUnknownKey = "NSPersistentStoreSaveOutcomeUnknown";
inline bool saveOutcomeUnknown(const NSError& e) {
  const Value* v = e.userInfo.get(NSPersistentStoreSaveOutcomeUnknownKey);
  return v && v->boolValue();
}
// A fetch or save that failed because the coordinator has no open store (it never opened, or it
// could not be opened again after a failed commit and still cannot at this use): true under this
// key. Each use tries to open it again; the errno of the refused step, when known, is under
// NSStoreErrnoKey and its words are the failure reason.
inline constexpr const char* NSPersistentStoreUnavailableKey = "NSPersistentStoreUnavailable";
inline bool storeUnavailable(const NSError& e) {
  const Value* v = e.userInfo.get(NSPersistentStoreUnavailableKey);
  return v && v->boolValue();
}

struct NSPersistentStore {
  std::string type;
  std::string URL;
};

class NSPersistentStoreCoordinator {
 public:
  explicit NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model);
  ~NSPersistentStoreCoordinator();
  static std::shared_ptr<NSPersistentStoreCoordinator> initWithManagedObjectModel(
      std::shared_ptr<NSManagedObjectModel> model) {
    return std::make_shared<NSPersistentStoreCoordinator>(std::move(model));
  }
  // Opens (or creates) the store file. A file that is not a store, a store that cannot be
  // written, or a store whose tables lack attributes of the model when automatic migration is off
  // gives nullptr and `error`, and the file is left as it was. Only SQLite stores; one per
  // coordinator. Every save is made durable before it returns (the journal is synced on each
  // commit), so a saved record survives a power loss.
  NSPersistentStore* addPersistentStoreWithType(std::string_view storeType, const Value& configuration,
                                                const std::string& URL, const Value& options,
                                                NSError* error);
  const std::shared_ptr<NSManagedObjectModel>& managedObjectModel() const { return model_; }
  std::vector<NSPersistentStore*> persistentStores();

  // Tests: called inside a save's transaction after each row written (index from 0), so a test can
  // end the process in the middle of a save.
  static void setSaveRowHookForTesting(std::function<void(size_t)> hook);
  // Tests: the store connection's PRAGMA synchronous level (2 = FULL); -1 without a store.
  int synchronousLevelForTesting();

 private:
  friend class NSManagedObjectContext;
  struct Impl;
  std::shared_ptr<NSManagedObjectModel> model_;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// Contexts
enum NSManagedObjectContextConcurrencyType {
  NSConfinementConcurrencyType = 0,
  NSPrivateQueueConcurrencyType = 1,
  NSMainQueueConcurrencyType = 2,
};

inline constexpr const char* NSManagedObjectContextDidSaveNotification = "NSManagedObjectContextDidSaveNotification";
inline constexpr const char* NSManagedObjectContextObjectsDidChangeNotification = "NSManagedObjectContextObjectsDidChangeNotification";
// Keys of the notifications' userInfo: arrays of object URIs (NSManagedObjectID::URIRepresentation).
inline constexpr const char* NSInsertedObjectsKey = "inserted";
inline constexpr const char* NSUpdatedObjectsKey = "updated";
inline constexpr const char* NSDeletedObjectsKey = "deleted";

class NSManagedObjectContext {
 public:
  explicit NSManagedObjectContext(NSManagedObjectContextConcurrencyType type = NSConfinementConcurrencyType);
  ~NSManagedObjectContext();
  NSManagedObjectContext(const NSManagedObjectContext&) = delete;
  NSManagedObjectContext& operator=(const NSManagedObjectContext&) = delete;

  NSManagedObjectContextConcurrencyType concurrencyType() const { return type_; }
  void setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator);
  const std::shared_ptr<NSPersistentStoreCoordinator>& persistentStoreCoordinator() const { return coordinator_; }

  // performBlock: / performBlockAndWait: — main-queue contexts run the block on the main thread
  // (the wait runs it inline when already there); other contexts run it on the caller's thread.
  void performBlock(std::function<void()> block);
  void performBlockAndWait(const std::function<void()>& block);

  std::shared_ptr<NSManagedObject> insertNewObjectForEntityForName(std::string_view entityName);
  void insertObject(const std::shared_ptr<NSManagedObject>& object);
  void deleteObject(const std::shared_ptr<NSManagedObject>& object);
  bool hasChanges() const;
  // Writes every insert, change and delete in one transaction. On failure nothing of it reaches
  // the store, the context keeps its changes and `error` says why.
  bool save(NSError* error);
  // Forgets every unsaved change.
  void rollback();

  // nullopt with `error` when the entity is unknown or the store cannot be read.
  std::optional<std::vector<std::shared_ptr<NSManagedObject>>> executeFetchRequest(const NSFetchRequest& request,
                                                                                  NSError* error);
  std::optional<size_t> countForFetchRequest(const NSFetchRequest& request, NSError* error);
  // The registered object with that ID, loaded from the store when needed; nullptr when gone.
  std::shared_ptr<NSManagedObject> existingObjectWithID(const NSManagedObjectID& id, NSError* error);

  // Brings in what another context saved: inserted and changed records are read from the store,
  // deleted ones leave this context. Unsaved changes of this context stay on top.
  void mergeChangesFromContextDidSaveNotification(const NSNotification& notification);

  std::vector<std::shared_ptr<NSManagedObject>> registeredObjects() const;
  std::vector<std::shared_ptr<NSManagedObject>> insertedObjects() const { return inserted_; }
  std::vector<std::shared_ptr<NSManagedObject>> deletedObjects() const;
  std::vector<std::shared_ptr<NSManagedObject>> updatedObjects() const;

  // Posts NSManagedObjectContextObjectsDidChangeNotification for the changes made since the last
  // call (the run loop calls it after a change on a main-queue context; save and merge call it).
  void processPendingChanges();

 private:
  friend class NSManagedObject;
  friend class NSFetchedResultsController;
  void checkThread() const;
  std::shared_ptr<NSManagedObject> newObject(const std::shared_ptr<const NSEntityDescription>& entity);
  void noteChanged(NSManagedObject& object);
  void schedulePendingChanges();
  std::shared_ptr<NSManagedObject> objectForRow(const std::shared_ptr<const NSEntityDescription>& entity,
                                                int64_t pk, StoreRow& row, bool refresh);
  NSManagedObjectContextConcurrencyType type_;
  std::shared_ptr<NSPersistentStoreCoordinator> coordinator_;
  struct RegKey {
    const NSEntityDescription* entity;
    int64_t pk;
    bool operator==(const RegKey& o) const { return entity == o.entity && pk == o.pk; }
  };
  struct RegKeyHash {
    size_t operator()(const RegKey& k) const {
      return std::hash<const void*>()(k.entity) ^ (std::hash<int64_t>()(k.pk) * 0x9e3779b97f4a7c15ULL);
    }
  };
  RegKey regKey(const std::string& entityName, int64_t pk) const;
  std::unordered_map<RegKey, std::shared_ptr<NSManagedObject>, RegKeyHash> registered_;
  std::map<const NSEntityDescription*, NSManagedObject::Factory> factories_;
  std::vector<std::shared_ptr<NSManagedObject>> inserted_;
  std::set<NSManagedObject*> changed_;
  std::set<NSManagedObject*> deleted_;
  // Changes since the last processPendingChanges (object URIs).
  Array pendingInserted_, pendingUpdated_, pendingDeleted_;
  bool pendingScheduled_ = false;
  std::shared_ptr<bool> alive_;
};

// ---------------------------------------------------------------------------------------------
// Fetched-results controller

struct NSFetchedResultsSectionInfo {
  std::string name;
  std::string indexTitle;
  std::vector<std::shared_ptr<NSManagedObject>> objects;
  size_t numberOfObjects() const { return objects.size(); }
};

class NSFetchedResultsController;

class NSFetchedResultsControllerDelegate {
 public:
  virtual ~NSFetchedResultsControllerDelegate() = default;
  virtual void controllerWillChangeContent(NSFetchedResultsController&) {}
  virtual void controllerDidChangeContent(NSFetchedResultsController&) {}
};

class NSFetchedResultsController {
 public:
  // The controller notices when its context goes away: from then on it has no context, fetches
  // fail and it stops following changes (it never touches the context again).
  NSFetchedResultsController(std::shared_ptr<NSFetchRequest> fetchRequest, NSManagedObjectContext& context,
                             std::string sectionNameKeyPath, std::string cacheName);
  // A controller over no context (null): empty, every fetch fails.
  NSFetchedResultsController(std::shared_ptr<NSFetchRequest> fetchRequest, NSManagedObjectContext* context,
                             std::string sectionNameKeyPath, std::string cacheName);
  virtual ~NSFetchedResultsController();
  NSFetchedResultsController(const NSFetchedResultsController&) = delete;
  NSFetchedResultsController& operator=(const NSFetchedResultsController&) = delete;

  bool performFetch(NSError* error);
  const std::shared_ptr<NSFetchRequest>& fetchRequest() const { return request_; }
  // Needs a context (contract break otherwise); see hasManagedObjectContext / contextIfAlive.
  NSManagedObjectContext& managedObjectContext() const;
  bool hasManagedObjectContext() const { return contextIfAlive() != nullptr; }
  // The context, or nullptr when there is none or it has gone away.
  NSManagedObjectContext* contextIfAlive() const;
  const std::string& sectionNameKeyPath() const { return sectionKey_; }
  const std::string& cacheName() const { return cacheName_; }

  const std::vector<std::shared_ptr<NSManagedObject>>& fetchedObjects() const { return objects_; }
  const std::vector<NSFetchedResultsSectionInfo>& sections() const { return sections_; }
  // nullptr when the path is outside the results.
  std::shared_ptr<NSManagedObject> objectAtIndexPath(const NSIndexPath& indexPath) const;
  std::optional<NSIndexPath> indexPathForObject(const NSManagedObject& object) const;

  // Not owned. While a delegate is set the controller follows the context's changes and tells it
  // after each change of content.
  NSFetchedResultsControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(NSFetchedResultsControllerDelegate* delegate) { delegate_ = delegate; }

 private:
  void contextChanged(const NSNotification& note);
  void buildSections();
  std::shared_ptr<NSFetchRequest> request_;
  NSManagedObjectContext* context_;
  std::weak_ptr<bool> contextAlive_;
  std::string sectionKey_;
  std::string cacheName_;
  NSFetchedResultsControllerDelegate* delegate_ = nullptr;
  std::vector<std::shared_ptr<NSManagedObject>> objects_;
  std::vector<NSFetchedResultsSectionInfo> sections_;
  mutable std::unordered_map<const NSManagedObject*, NSIndexPath> index_;
  bool fetched_ = false;
};

}  // namespace platform
