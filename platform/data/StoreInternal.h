#pragma once
// Between the contexts and the SQLite store: rows as they come out of the store, and the calls a
// context makes on its coordinator.
#include "platform/data/CoreData.h"

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct StoreRow {
  int64_t pk = 0;
  std::vector<Value> values;  // transformable values as their stored text while pending
  uint64_t pending = 0;
};

struct SaveBatch {
  std::vector<NSManagedObject*> inserts;
  std::vector<NSManagedObject*> updates;
  std::vector<NSManagedObject*> deletes;
};

// The VFS the store opens its files through (the default one, its write steps shown to the write
// watch); nullptr when it could not be registered, and the default VFS serves.
const char* storeVfsName();
// The errno of the last store file step that failed on this thread (0: none since the clear).
int storeFileErrno();
// The path of the file of that step ("" when none).
const std::string& storeFilePath();
// Whether a read of the store's files on this thread failed, or ended before the bytes the file
// holds, since the clear: whatever SQLite then said of the file's bytes, it did not see them all.
bool storeReadFailed();
void clearStoreFileErrno();

struct NSPersistentStoreCoordinator::Impl {
  std::recursive_mutex mutex;
  sqlite3* db = nullptr;
  // The connection came back read-only after a failed commit: it serves reads, and each save
  // opens the store again for writing first.
  bool readOnly = false;
  std::string path;
  std::unique_ptr<NSPersistentStore> store;
  std::map<std::string, sqlite3_stmt*> statements;

  ~Impl();
  sqlite3_stmt* prepare(const std::string& sql, NSError* error);
  // Rows of `entity` matching `predicate`, in the order of `sort`, at most `limit` (0: all).
  bool fetch(const NSEntityDescription& entity, const NSPredicate* predicate,
             const std::vector<NSSortDescriptor>& sort, size_t limit, const std::function<void(StoreRow&)>& each,
             NSError* error);
  bool count(const NSEntityDescription& entity, const NSPredicate* predicate, size_t& out, NSError* error);
  bool fetchOne(const NSEntityDescription& entity, int64_t pk, StoreRow& out, bool& found, NSError* error);
  // One transaction; on success `newKeys` holds the primary keys of the inserts in order.
  bool save(const SaveBatch& batch, std::vector<int64_t>& newKeys, NSError* error);
  // After a failed commit: closes the connection and opens the store again, which reads the
  // journal as the next start would, and tells whether the save's token is in the store. False
  // when the store could not be opened or read again (the coordinator then has no store). A store
  // that came back read-only tells it, and is not kept: the next use opens it again.
  bool settle(int64_t token, bool& landed);
  // Opens the store file again (after a lost connection) and reads it: true when it could be read,
  // *token then the last save's token, and `db` the new connection; *writable says whether it can
  // also be written (else `readOnly` is set and *sysErrno says why not). False with the errno of
  // the step that failed in *sysErrno (0: none known), and no connection.
  bool openAgain(int64_t* token, int* sysErrno, bool* writable);
  // Without a connection, or (`forWriting`) with a read-only one: tries to open the store again;
  // false with `error` (its userInfo says the store is unavailable, with the errno) when that
  // fails or the coordinator never had a store.
  bool reconnect(NSError* error, bool forWriting);
  void closeConnection();
};

// Reaches the object's storage for the store and the contexts.
struct StoreAccess {
  static std::vector<Value>& values(NSManagedObject& o) { return o.values_; }
  // The stored bytes of a transformable value not decoded yet; nullptr otherwise.
  static const std::string* encoded(const NSManagedObject& o, size_t i) {
    return (o.pending_ & (uint64_t{1} << i)) ? o.values_[i].string() : nullptr;
  }
};

}  // namespace platform
