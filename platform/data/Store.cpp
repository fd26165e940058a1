// The SQLite side of the object store: opening (with checks that leave a bad file alone),
// migration by added columns, fetches with the predicate as a WHERE clause of bound parameters,
// and saves in one transaction.
#include "platform/data/PredicateNode.h"
#include "platform/data/StoreInternal.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

namespace platform {

namespace {

std::function<void(size_t)>& saveRowHook() {
  static std::function<void(size_t)> hook;
  return hook;
}

// The table that holds the token of the last save: each save writes its own in its transaction,
// so after a failed commit the store, opened again, tells whether that save is in it.
constexpr const char* kSaveTable = "Z_SAVE";

std::string quoted(const std::string& identifier) { return "\"" + identifier + "\""; }

const char* columnType(NSAttributeType t) {
  switch (t) {
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
    case NSAttributeType::Boolean: return "INTEGER";
    case NSAttributeType::Double:
    case NSAttributeType::Float:
    case NSAttributeType::Date: return "REAL";
    case NSAttributeType::String: return "TEXT";
    case NSAttributeType::Binary:
    case NSAttributeType::Transformable: return "BLOB";
  }
  return "BLOB";
}

NSError sqliteError(sqlite3* db, long code, const std::string& what) {
  std::string detail = db ? sqlite3_errmsg(db) : "out of memory";
  NSError e(NSCocoaErrorDomain, code, what, detail);
  e.userInfo = Dictionary{{"NSSQLiteErrorDomain", Value(db ? sqlite3_errcode(db) : SQLITE_NOMEM)}};
  return e;
}

// A save's failure in the system's words when a file step failed ("No space left on device", not
// SQLite's "database or disk is full"), with the errno beside SQLite's code.
NSError saveError(sqlite3* db, const std::string& what) {
  NSError e = sqliteError(db, NSPersistentStoreSaveError, what);
  int rc = db ? sqlite3_errcode(db) & 0xFF : SQLITE_NOMEM;
  int sys = storeFileErrno();
  if (sys == 0 && db && (rc == SQLITE_IOERR || rc == SQLITE_CANTOPEN)) sys = sqlite3_system_errno(db);
  if (sys != 0 && (rc == SQLITE_IOERR || rc == SQLITE_FULL || rc == SQLITE_CANTOPEN || rc == SQLITE_READONLY)) {
    e.localizedFailureReason = std::strerror(sys);
    e.userInfo.dictionary()->set(NSStoreErrnoKey, Value(sys));
  }
  return e;
}

// An open failure in the system's words: the errno of the store file step that failed and which
// part of the store it was (see NSStoreOpenFailedPartKey); SQLite's words only when no file step
// failed ("database is locked").
NSError openFailure(sqlite3* db, long code, const std::string& what) {
  NSError e = sqliteError(db, code, what);
  const int rc = db ? sqlite3_errcode(db) & 0xFF : SQLITE_NOMEM;
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    e.userInfo.dictionary()->set(NSStoreOpenFailedPartKey, Value("lock"));
    return e;
  }
  if ((rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) && !storeReadFailed()) return e;
  int sys = storeFileErrno();
  std::string path = storeFilePath();
  if (sys == 0 && db && (rc == SQLITE_IOERR || rc == SQLITE_CANTOPEN || rc == SQLITE_READONLY)) sys = sqlite3_system_errno(db);
  if (sys == 0) return e;
  auto endsWith = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
  };
  e.localizedFailureReason = std::strerror(sys);
  e.userInfo.dictionary()->set(NSStoreErrnoKey, Value(sys));
  e.userInfo.dictionary()->set(NSStoreOpenFailedPartKey,
                               Value(endsWith("-wal") || endsWith("-shm") || rc == SQLITE_READONLY ? "journal" : "store"));
  return e;
}

// Why the store, or its folder, cannot be written: the watch's refusal of its opening, else the
// system's answer; a file without any write permission bit is read-only even for a superuser.
// 0 when it can be.
int writeRefusal(const std::string& path, bool isFolder) {
  if (AtomicWriteWatch::watchesStep(AtomicWriteStep::StoreOpen) && !AtomicWriteWatch::allows(AtomicWriteStep::StoreOpen, path))
    return AtomicWriteWatch::refusal(AtomicWriteStep::StoreOpen);
  if (::access(path.c_str(), W_OK) != 0) return errno ? errno : EACCES;
  struct stat info {};
  if (!isFolder && ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0) return EACCES;
  return 0;
}

// What an open failure says about the file: only SQLite's own verdict that it is no database or
// is damaged counts as such, and only when every read of the store's files gave what the file
// holds (a refused read, or one cut short, shows SQLite zeros or nothing in place of its bytes).
constexpr const char* kNotAStore = "The file is not a valid store.";

long openFailureCode(sqlite3* db) {
  if (!db) return NSPersistentStoreOpenError;
  int rc = sqlite3_errcode(db) & 0xFF;
  return (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) && !storeReadFailed() ? NSFileReadCorruptFileError
                                                                             : NSPersistentStoreOpenError;
}

// A connection to the store that does not checkpoint when it is closed, so one that fails to open
// (a file SQLite calls no database, a read refused) leaves the journal beside the store as it
// found it: SQLite would otherwise end the journal at the close, the last saves of a damaged store
// with it. keepConnection gives a connection that opened well its checkpoint at the close back.
int openConnection(const std::string& path, int flags, sqlite3** db) {
  const int rc = sqlite3_open_v2(path.c_str(), db, flags, storeVfsName());
  if (*db) sqlite3_db_config(*db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return rc;
}
void keepConnection(sqlite3* db) { sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr); }

void setError(NSError* error, NSError e) {
  if (error) *error = std::move(e);
}

// A comparison value converted the way the column stores it.
// `owned`: the value outlives the statement's step, so SQLite need not copy it.
void bindParam(sqlite3_stmt* st, int index, const Value& v, NSAttributeType type, bool owned = false) {
  auto keep = owned ? SQLITE_STATIC : SQLITE_TRANSIENT;
  if (v.isNull()) {
    sqlite3_bind_null(st, index);
    return;
  }
  switch (type) {
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
    case NSAttributeType::Boolean:
      if (v.isReal()) sqlite3_bind_double(st, index, v.doubleValue());
      else if (v.isNumber()) sqlite3_bind_int64(st, index, v.integerValue());
      else if (v.isString()) sqlite3_bind_text(st, index, v.string()->c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_null(st, index);
      return;
    case NSAttributeType::Double:
    case NSAttributeType::Float:
      if (v.isNumber()) sqlite3_bind_double(st, index, v.doubleValue());
      else if (v.isDate()) sqlite3_bind_double(st, index, v.date()->timeIntervalSinceReferenceDate());
      else if (v.isString()) sqlite3_bind_text(st, index, v.string()->c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_null(st, index);
      return;
    case NSAttributeType::Date:
      if (v.isDate()) sqlite3_bind_double(st, index, v.date()->timeIntervalSinceReferenceDate());
      else if (v.isNumber()) sqlite3_bind_double(st, index, v.doubleValue());
      else sqlite3_bind_null(st, index);
      return;
    case NSAttributeType::String:
      if (v.isString()) sqlite3_bind_text(st, index, v.string()->c_str(), static_cast<int>(v.string()->size()), keep);
      else sqlite3_bind_text(st, index, v.stringValue().c_str(), -1, SQLITE_TRANSIENT);
      return;
    case NSAttributeType::Binary:
      if (v.isData()) sqlite3_bind_blob(st, index, v.data()->data(), static_cast<int>(v.data()->size()), keep);
      else sqlite3_bind_null(st, index);
      return;
    case NSAttributeType::Transformable: {
      std::string xml = serializePropertyList(v);
      sqlite3_bind_blob(st, index, xml.data(), static_cast<int>(xml.size()), SQLITE_TRANSIENT);
      return;
    }
  }
}

void readColumn(sqlite3_stmt* st, int col, NSAttributeType type, StoreRow& row, size_t i) {
  int ct = sqlite3_column_type(st, col);
  if (ct == SQLITE_NULL) return;
  switch (type) {
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
      row.values[i] = ct == SQLITE_FLOAT ? Value(sqlite3_column_double(st, col)) : Value(int64_t{sqlite3_column_int64(st, col)});
      return;
    case NSAttributeType::Boolean: row.values[i] = Value(sqlite3_column_int64(st, col) != 0); return;
    case NSAttributeType::Double:
    case NSAttributeType::Float:
      row.values[i] = ct == SQLITE_TEXT ? Value(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, col))))
                                        : Value(sqlite3_column_double(st, col));
      return;
    case NSAttributeType::Date:
      row.values[i] = Value(Date::dateWithTimeIntervalSinceReferenceDate(sqlite3_column_double(st, col)));
      return;
    case NSAttributeType::String: {
      const unsigned char* t = sqlite3_column_text(st, col);
      row.values[i] = Value(std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, col))));
      return;
    }
    case NSAttributeType::Binary: {
      const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(st, col));
      row.values[i] = Value(Data(b, b + sqlite3_column_bytes(st, col)));
      return;
    }
    case NSAttributeType::Transformable: {
      const auto* b = static_cast<const char*>(sqlite3_column_blob(st, col));
      row.values[i] = Value(std::string(b, static_cast<size_t>(sqlite3_column_bytes(st, col))));
      row.pending |= uint64_t{1} << i;
      return;
    }
  }
}

// WHERE clause text for a predicate node; parameters appended to `params`. Each comparison is
// wrapped so that a missing value makes it false (not unknown), as it is in memory.
bool whereClause(const NSPredicate::Node& n, const NSEntityDescription& entity, std::string& sql,
                 std::vector<std::pair<Value, NSAttributeType>>& params, std::string& error) {
  using Node = NSPredicate::Node;
  switch (n.kind) {
    case Node::Const: sql += n.constant ? "1" : "0"; return true;
    case Node::Not:
      sql += "(NOT ";
      if (!whereClause(*n.children[0], entity, sql, params, error)) return false;
      sql += ")";
      return true;
    case Node::And:
    case Node::Or:
      sql += "(";
      if (!whereClause(*n.children[0], entity, sql, params, error)) return false;
      sql += n.kind == Node::And ? " AND " : " OR ";
      if (!whereClause(*n.children[1], entity, sql, params, error)) return false;
      sql += ")";
      return true;
    case Node::Compare: {
      int idx = entity.indexOfAttribute(n.key);
      if (idx < 0) {
        error = "keypath " + n.key + " not found in entity " + entity.name();
        return false;
      }
      const auto& attr = entity.attributes()[static_cast<size_t>(idx)];
      std::string col = quoted(attr.name);
      if (n.value.isNull()) {
        if (n.op == Node::Op::Eq) sql += "(" + col + " IS NULL)";
        else if (n.op == Node::Op::Ne) sql += "(" + col + " IS NOT NULL)";
        else sql += "0";
        return true;
      }
      static const char* ops[] = {"<", "<=", ">", ">=", "=", "<>"};
      sql += "COALESCE(" + col + " " + ops[static_cast<int>(n.op)] + " ?, 0)";
      params.emplace_back(n.value, attr.attributeType);
      return true;
    }
  }
  return false;
}

std::string columnList(const NSEntityDescription& entity) {
  std::string s = "Z_PK";
  for (const auto& a : entity.attributes()) s += ", " + quoted(a.name);
  return s;
}

}  // namespace

void NSPersistentStoreCoordinator::setSaveRowHookForTesting(std::function<void(size_t)> hook) {
  saveRowHook() = std::move(hook);
}

NSPersistentStoreCoordinator::NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model)
    : model_(std::move(model)), impl_(std::make_unique<Impl>()) {}

NSPersistentStoreCoordinator::~NSPersistentStoreCoordinator() = default;

NSPersistentStoreCoordinator::Impl::~Impl() { closeConnection(); }

void NSPersistentStoreCoordinator::Impl::closeConnection() {
  for (auto& [sql, st] : statements) sqlite3_finalize(st);
  statements.clear();
  if (db) sqlite3_close(db);
  db = nullptr;
  readOnly = false;
}

int NSPersistentStoreCoordinator::synchronousLevelForTesting() {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  if (!impl_->db) return -1;
  sqlite3_stmt* st = nullptr;
  int level = -1;
  if (sqlite3_prepare_v2(impl_->db, "PRAGMA synchronous", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    level = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return level;
}

std::vector<NSPersistentStore*> NSPersistentStoreCoordinator::persistentStores() {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  if (!impl_->store) return {};
  return {impl_->store.get()};
}

sqlite3_stmt* NSPersistentStoreCoordinator::Impl::prepare(const std::string& sql, NSError* error) {
  auto it = statements.find(sql);
  if (it != statements.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    setError(error, sqliteError(db, NSPersistentStoreSaveError, "The store could not run a statement."));
    return nullptr;
  }
  statements.emplace(sql, st);
  return st;
}

NSPersistentStore* NSPersistentStoreCoordinator::addPersistentStoreWithType(std::string_view storeType,
                                                                            const Value& /*configuration*/,
                                                                            const std::string& URL,
                                                                            const Value& options, NSError* error) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  auto openError = [&](std::string what, std::string reason) {
    setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, std::move(what), std::move(reason)));
    return nullptr;
  };
  if (storeType != NSSQLiteStoreType) return openError("Unsupported store type.", std::string(storeType));
  if (impl_->db) return openError("The coordinator already has a store.", URL);
  std::string path = pathFromFileURL(URL).value_or(URL);
  clearStoreFileErrno();

  // Whether the store is there: only "no such file" says it is not (a store the system cannot look
  // at now is not made anew).
  struct stat found {};
  const bool exists = ::stat(path.c_str(), &found) == 0;
  if (!exists && errno != ENOENT) {
    const int sys = errno;
    NSError e(NSCocoaErrorDomain, NSPersistentStoreOpenError, "The store could not be opened.", std::strerror(sys));
    e.userInfo = Dictionary{{NSStoreErrnoKey, Value(sys)}, {NSStoreOpenFailedPartKey, Value("store")}};
    setError(error, e);
    return nullptr;
  }
  if (exists && S_ISDIR(found.st_mode)) return openError("The store file is a folder.", path);
  std::string folder = stringByDeletingLastPathComponent(path);
  if (folder.empty()) folder = ".";
  // The journal files live beside the store: both the file and its folder must be writable, or a
  // later save would fail after the app believed the store open.
  {
    const int folderRefusal = writeRefusal(folder, true);
    const int fileRefusal = folderRefusal || !exists ? 0 : writeRefusal(path, false);
    if (folderRefusal || fileRefusal) {
      NSError e(NSCocoaErrorDomain, NSPersistentStoreOpenError,
                folderRefusal ? "The store's folder cannot be written." : "The store file cannot be written.",
                std::strerror(folderRefusal ? folderRefusal : fileRefusal));
      e.userInfo = Dictionary{{NSStoreErrnoKey, Value(folderRefusal ? folderRefusal : fileRefusal)},
                              {NSStoreOpenFailedPartKey, Value(folderRefusal ? "folder" : "store")}};
      setError(error, e);
      return nullptr;
    }
  }

  // A store file of no bytes beside a journal (-wal) that holds saves: SQLite would take it for a
  // new store and delete the journal on opening, saves and all. Its size says so, not a read (a
  // read may be refused for a moment); set aside with its journal, those saves can still be
  // recovered. Every other verdict on the file's bytes is SQLite's own, below (a connection that
  // failed to open never checkpoints, so it never deletes the journal either).
  if (exists && found.st_size == 0) {
    struct stat journal {};
    if (::stat((path + "-wal").c_str(), &journal) == 0 && S_ISREG(journal.st_mode) && journal.st_size > 0) {
      NSError e(NSCocoaErrorDomain, NSFileReadCorruptFileError, kNotAStore, "the store file is empty beside its journal");
      e.userInfo = Dictionary{{"NSSQLiteErrorDomain", Value(SQLITE_NOTADB)}};
      setError(error, e);
      return nullptr;
    }
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (exists ? 0 : SQLITE_OPEN_CREATE);
  if (openConnection(path, flags, &db) != SQLITE_OK || sqlite3_db_readonly(db, "main") == 1) {
    NSError e = openFailure(db, openFailureCode(db), "The store could not be opened.");
    sqlite3_close(db);
    setError(error, e);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 10000);
  auto fail = [&](long code, const std::string& what) {
    if (code == NSPersistentStoreOpenError) code = openFailureCode(db);
    // Only SQLite's verdict names a file no store: a read the disk refused (a read-only folder, a
    // shared-memory file that cannot be made) says nothing of the file.
    const std::string said =
        code == NSFileReadCorruptFileError || what != kNotAStore ? what : std::string("The store could not be read.");
    NSError e = openFailure(db, code, said);
    sqlite3_close(db);
    setError(error, e);
    return nullptr;
  };

  // Read the schema before writing anything: a file that is no database fails here untouched.
  std::map<std::string, std::set<std::string>> tables;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr) != SQLITE_OK)
      return fail(NSPersistentStoreOpenError, kNotAStore);
    int rc;
    std::vector<std::string> names;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return fail(NSPersistentStoreOpenError, kNotAStore);
    for (const auto& name : names) {
      auto& cols = tables[name];
      std::string sql = "PRAGMA table_info(" + quoted(name) + ")";
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return fail(NSPersistentStoreOpenError, kNotAStore);
      while (sqlite3_step(st) == SQLITE_ROW) cols.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      sqlite3_finalize(st);
    }
  }
  // Plan the schema changes: new tables, and columns for attributes the store lacks.
  std::vector<std::string> changes;
  bool migrationNeeded = false;
  for (const auto& entity : model_->entities()) {
    auto it = tables.find(entity->tableName());
    if (it == tables.end()) {
      std::string sql = "CREATE TABLE " + quoted(entity->tableName()) + " (Z_PK INTEGER PRIMARY KEY AUTOINCREMENT";
      for (const auto& a : entity->attributes()) sql += ", " + quoted(a.name) + " " + columnType(a.attributeType);
      changes.push_back(sql + ")");
      continue;
    }
    for (const auto& a : entity->attributes()) {
      if (it->second.count(a.name)) continue;
      migrationNeeded = true;
      changes.push_back("ALTER TABLE " + quoted(entity->tableName()) + " ADD COLUMN " + quoted(a.name) + " " +
                        columnType(a.attributeType));
    }
  }
  auto option = [&](const char* key) {
    const Value* v = options.get(key);
    return v && v->boolValue();
  };
  if (!tables.count(kSaveTable)) {
    changes.push_back(std::string("CREATE TABLE ") + kSaveTable + " (Z_TOKEN INTEGER)");
    changes.push_back(std::string("INSERT INTO ") + kSaveTable + " (Z_TOKEN) VALUES (0)");
  }
  if (migrationNeeded && !(option(NSMigratePersistentStoresAutomaticallyOption) && option(NSInferMappingModelAutomaticallyOption))) {
    sqlite3_close(db);
    setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreIncompatibleVersionHashError,
                            "The model used to open the store is incompatible with the one used to create the store.",
                            path));
    return nullptr;
  }
  char* msg = nullptr;
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &msg) != SQLITE_OK) {
    sqlite3_free(msg);
    return fail(NSPersistentStoreOpenError, "The store's journal could not be set up.");
  }
  // FULL: each commit syncs the journal, so a save that returned survives a power loss (with
  // NORMAL the last commits before a power loss may roll back, leaving photo files whose
  // records are gone).
  if (sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, &msg) != SQLITE_OK) {
    sqlite3_free(msg);
    return fail(NSPersistentStoreOpenError, "The store's journal could not be set up.");
  }
  if (!changes.empty()) {
    std::string script = "BEGIN IMMEDIATE;";
    for (const auto& c : changes) script += c + ";";
    script += "COMMIT;";
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      sqlite3_free(msg);
      // SQLite's words for the failure, not those of the rollback after it.
      NSError e = openFailure(db, openFailureCode(db), "The store could not be migrated.");
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      setError(error, e);
      return nullptr;
    }
  }
  // A journal or index the system opened read-only (no permission to write it, a read-only disk, a
  // folder in its place) still lets the store be read, and then refuses every save: found here,
  // by starting a write that writes nothing, the store is not taken as open.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, &msg) != SQLITE_OK) {
    sqlite3_free(msg);
    NSError e = openFailure(db, NSPersistentStoreOpenError, "The store's journal cannot be written.");
    sqlite3_close(db);
    setError(error, e);
    return nullptr;
  }
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  keepConnection(db);
  impl_->db = db;
  impl_->path = path;
  impl_->store = std::make_unique<NSPersistentStore>(NSPersistentStore{NSSQLiteStoreType, URL});
  return impl_->store.get();
}

bool NSPersistentStoreCoordinator::Impl::fetch(const NSEntityDescription& entity, const NSPredicate* predicate,
                                               const std::vector<NSSortDescriptor>& sort, size_t limit,
                                               const std::function<void(StoreRow&)>& each, NSError* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!db && !reconnect(error, false)) return false;
  std::string sql = "SELECT " + columnList(entity) + " FROM " + quoted(entity.tableName());
  std::vector<std::pair<Value, NSAttributeType>> params;
  if (predicate) {
    std::string where, why;
    if (!whereClause(predicate->root(), entity, where, params, why)) {
      setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, "The fetch request is invalid.", why));
      return false;
    }
    sql += " WHERE " + where;
  }
  std::string order;
  for (const auto& s : sort) {
    if (entity.indexOfAttribute(s.key) < 0) {
      setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, "The fetch request is invalid.",
                              "sort key " + s.key + " not found in entity " + entity.name()));
      return false;
    }
    order += (order.empty() ? " ORDER BY " : ", ") + quoted(s.key) + (s.ascending ? " ASC" : " DESC");
  }
  sql += order + (order.empty() ? " ORDER BY Z_PK" : ", Z_PK");
  if (limit) sql += " LIMIT " + std::to_string(limit);
  sqlite3_stmt* st = prepare(sql, error);
  if (!st) return false;
  for (size_t i = 0; i < params.size(); ++i) bindParam(st, static_cast<int>(i + 1), params[i].first, params[i].second);
  const auto& attrs = entity.attributes();
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    StoreRow row;
    row.pk = sqlite3_column_int64(st, 0);
    row.values.resize(attrs.size());
    for (size_t i = 0; i < attrs.size(); ++i) readColumn(st, static_cast<int>(i + 1), attrs[i].attributeType, row, i);
    each(row);
  }
  if (rc != SQLITE_DONE) {
    setError(error, sqliteError(db, NSPersistentStoreOpenError, "The store could not be read."));
    sqlite3_reset(st);
    return false;
  }
  sqlite3_reset(st);
  return true;
}

bool NSPersistentStoreCoordinator::Impl::count(const NSEntityDescription& entity, const NSPredicate* predicate,
                                               size_t& out, NSError* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!db && !reconnect(error, false)) return false;
  std::string sql = "SELECT COUNT(*) FROM " + quoted(entity.tableName());
  std::vector<std::pair<Value, NSAttributeType>> params;
  if (predicate) {
    std::string where, why;
    if (!whereClause(predicate->root(), entity, where, params, why)) {
      setError(error, NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, "The fetch request is invalid.", why));
      return false;
    }
    sql += " WHERE " + where;
  }
  sqlite3_stmt* st = prepare(sql, error);
  if (!st) return false;
  for (size_t i = 0; i < params.size(); ++i) bindParam(st, static_cast<int>(i + 1), params[i].first, params[i].second);
  bool ok = sqlite3_step(st) == SQLITE_ROW;
  if (ok) out = static_cast<size_t>(sqlite3_column_int64(st, 0));
  else setError(error, sqliteError(db, NSPersistentStoreOpenError, "The store could not be read."));
  sqlite3_reset(st);
  return ok;
}

bool NSPersistentStoreCoordinator::Impl::fetchOne(const NSEntityDescription& entity, int64_t pk, StoreRow& out,
                                                  bool& found, NSError* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  found = false;
  if (!db && !reconnect(error, false)) return false;
  std::string sql = "SELECT " + columnList(entity) + " FROM " + quoted(entity.tableName()) + " WHERE Z_PK = ?";
  sqlite3_stmt* st = prepare(sql, error);
  if (!st) return false;
  sqlite3_bind_int64(st, 1, pk);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    const auto& attrs = entity.attributes();
    out.pk = pk;
    out.values.assign(attrs.size(), Value());
    out.pending = 0;
    for (size_t i = 0; i < attrs.size(); ++i) readColumn(st, static_cast<int>(i + 1), attrs[i].attributeType, out, i);
    found = true;
  }
  sqlite3_reset(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    setError(error, sqliteError(db, NSPersistentStoreOpenError, "The store could not be read."));
    return false;
  }
  return true;
}

bool NSPersistentStoreCoordinator::Impl::save(const SaveBatch& batch, std::vector<int64_t>& newKeys, NSError* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // A store that came back read-only is opened for writing again first.
  if ((!db || readOnly) && !reconnect(error, true)) return false;
  clearStoreFileErrno();
  auto failed = [&](const char* what) {
    NSError e = saveError(db, what);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    setError(error, e);
    newKeys.clear();
    return false;
  };
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    setError(error, saveError(db, "The store could not start a transaction."));
    return false;
  }
  size_t rowIndex = 0;
  auto bindObject = [&](sqlite3_stmt* st, NSManagedObject* o) {
    const auto& attrs = o->entity().attributes();
    for (size_t i = 0; i < attrs.size(); ++i) {
      if (const std::string* raw = StoreAccess::encoded(*o, i)) {
        sqlite3_bind_blob(st, static_cast<int>(i + 1), raw->data(), static_cast<int>(raw->size()), SQLITE_STATIC);
        continue;
      }
      const Value& v = StoreAccess::values(*o)[i];
      bindParam(st, static_cast<int>(i + 1), v, attrs[i].attributeType, true);
    }
  };
  std::map<const NSEntityDescription*, std::string> insertSql;
  for (NSManagedObject* o : batch.inserts) {
    const auto& e = o->entity();
    std::string& cached = insertSql[&e];
    if (!cached.empty()) {
      sqlite3_stmt* st = prepare(cached, error);
      if (!st) return failed("The store could not prepare an insert.");
      bindObject(st, o);
      if (sqlite3_step(st) != SQLITE_DONE) return failed("The store could not insert a record.");
      newKeys.push_back(sqlite3_last_insert_rowid(db));
      if (saveRowHook()) saveRowHook()(rowIndex);
      ++rowIndex;
      continue;
    }
    std::string sql = "INSERT INTO " + quoted(e.tableName()) + " (";
    std::string marks;
    for (size_t i = 0; i < e.attributes().size(); ++i) {
      sql += (i ? ", " : "") + quoted(e.attributes()[i].name);
      marks += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + marks + ")";
    if (e.attributes().empty()) sql = "INSERT INTO " + quoted(e.tableName()) + " DEFAULT VALUES";
    cached = sql;
    sqlite3_stmt* st = prepare(sql, error);
    if (!st) return failed("The store could not prepare an insert.");
    bindObject(st, o);
    if (sqlite3_step(st) != SQLITE_DONE) return failed("The store could not insert a record.");
    newKeys.push_back(sqlite3_last_insert_rowid(db));
    if (saveRowHook()) saveRowHook()(rowIndex);
    ++rowIndex;
  }
  for (NSManagedObject* o : batch.updates) {
    const auto& e = o->entity();
    if (e.attributes().empty()) continue;
    std::string sql = "UPDATE " + quoted(e.tableName()) + " SET ";
    for (size_t i = 0; i < e.attributes().size(); ++i) sql += (i ? ", " : "") + quoted(e.attributes()[i].name) + " = ?";
    sql += " WHERE Z_PK = ?";
    sqlite3_stmt* st = prepare(sql, error);
    if (!st) return failed("The store could not prepare an update.");
    bindObject(st, o);
    sqlite3_bind_int64(st, static_cast<int>(e.attributes().size() + 1), o->objectID().primaryKey);
    if (sqlite3_step(st) != SQLITE_DONE) return failed("The store could not update a record.");
    if (saveRowHook()) saveRowHook()(rowIndex);
    ++rowIndex;
  }
  for (NSManagedObject* o : batch.deletes) {
    std::string sql = "DELETE FROM " + quoted(o->entity().tableName()) + " WHERE Z_PK = ?";
    sqlite3_stmt* st = prepare(sql, error);
    if (!st) return failed("The store could not prepare a delete.");
    sqlite3_bind_int64(st, 1, o->objectID().primaryKey);
    if (sqlite3_step(st) != SQLITE_DONE) return failed("The store could not delete a record.");
    if (saveRowHook()) saveRowHook()(rowIndex);
    ++rowIndex;
  }
  int64_t token = 0;
  while (token == 0) sqlite3_randomness(sizeof token, &token);
  {
    sqlite3_stmt* st = prepare(std::string("UPDATE ") + kSaveTable + " SET Z_TOKEN = ?", error);
    if (!st) return failed("The store could not prepare an update.");
    sqlite3_bind_int64(st, 1, token);
    if (sqlite3_step(st) != SQLITE_DONE) return failed("The store could not update a record.");
    sqlite3_reset(st);
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;

  // A commit that failed may still be in the journal (its last frame written, the flush refused),
  // and the next opening of the store would find it: what counts is what the store holds once it
  // is opened again, here and now, before anyone is told or any file is removed.
  NSError e = saveError(db, "The store could not commit.");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  bool landed = false;
  if (!settle(token, landed)) {
    e.userInfo.dictionary()->set(NSPersistentStoreSaveOutcomeUnknownKey, Value(true));
    setError(error, e);
    newKeys.clear();
    return false;
  }
  if (landed) return true;
  setError(error, e);
  newKeys.clear();
  return false;
}

bool NSPersistentStoreCoordinator::Impl::openAgain(int64_t* token, int* sysErrno, bool* writable) {
  clearStoreFileErrno();
  if (writable) *writable = false;
  sqlite3* again = nullptr;
  auto failed = [&] {
    int sys = storeFileErrno();
    if (sys == 0 && again) sys = sqlite3_system_errno(again);
    if (sysErrno) *sysErrno = sys;
    sqlite3_close(again);
    return false;
  };
  if (openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, &again) != SQLITE_OK) return failed();
  sqlite3_busy_timeout(again, 10000);
  sqlite3_stmt* st = nullptr;
  // Reading the save table makes SQLite read the journal back, as a restart would.
  bool read = sqlite3_exec(again, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(again, (std::string("SELECT Z_TOKEN FROM ") + kSaveTable).c_str(), -1, &st, nullptr) ==
                  SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW;
  if (read && token) *token = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  if (!read) return failed();
  // A store the system opened read-only (an opening for writing refused, a disk that turned
  // read-only), or whose journal it did, reads but refuses every save: found as the first opening
  // finds it, by starting a write that writes nothing. It serves the reads, and is no store to save
  // to: each save opens it again for writing first.
  const bool canWrite = sqlite3_db_readonly(again, "main") == 0 &&
                        sqlite3_exec(again, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (canWrite) sqlite3_exec(again, "ROLLBACK", nullptr, nullptr, nullptr);
  if (!canWrite) {
    int sys = storeFileErrno();
    if (sys == 0) sys = sqlite3_system_errno(again);
    if (sysErrno) *sysErrno = sys ? sys : EROFS;
  }
  if (writable) *writable = canWrite;
  // Only a store that can be written checkpoints when it is closed.
  if (canWrite) keepConnection(again);
  db = again;
  readOnly = !canWrite;
  return true;
}

bool NSPersistentStoreCoordinator::Impl::settle(int64_t token, bool& landed) {
  // Closing checkpoints what the connection knows was committed and, when that works, ends the
  // journal; whatever is left, the opening reads back as a restart would. A store that came back
  // read-only still tells whether the save is in it.
  closeConnection();
  int64_t found = 0;
  if (!openAgain(&found, nullptr, nullptr)) return false;
  landed = found == token;
  return true;
}

bool NSPersistentStoreCoordinator::Impl::reconnect(NSError* error, bool forWriting) {
  // A coordinator whose store was never opened has nothing to go back to; one that lost its
  // connection after a failed commit, or got it back read-only, tries again at each use (each save,
  // for one that can only be read), so a disk that came back serves without a restart.
  if (db && !(forWriting && readOnly)) return true;
  closeConnection();
  int sys = 0;
  bool writable = false;
  if (store && !path.empty() && openAgain(nullptr, &sys, &writable) && (writable || !forWriting)) return true;
  NSError e(NSCocoaErrorDomain, NSPersistentStoreOpenError,
            db ? "The store could not be opened for writing." : "The store could not be opened.",
            sys ? std::strerror(sys) : std::string());
  e.userInfo = Dictionary{{NSPersistentStoreUnavailableKey, Value(true)}};
  if (sys) e.userInfo.dictionary()->set(NSStoreErrnoKey, Value(sys));
  setError(error, e);
  return false;
}

}  // namespace platform
