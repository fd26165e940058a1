// The store's files as SQLite reaches them: the default VFS, with each write, flush and cut of the
// store file, its -wal journal and its -shm index first shown to the write watch of the file layer
// (so a test can refuse the disk's step where the disk would refuse it), and the errno of the last
// failed step kept, since SQLite keeps it only for some failures (a full disk's write becomes
// SQLITE_FULL without one), with the path of that file. The opening of each file for writing is
// shown to the watch as well (StoreOpen), and so is an opening the system answered read-only,
// which SQLite takes without a word and which refuses every later save.
// Each opening and each read is shown to the read watch (FileReadWatch) the same way. A read the
// disk refused, or one that ended before the bytes the file holds, is an I/O error to SQLite and
// is kept (storeReadFailed): SQLite takes a short read for the end of the file and fills the rest
// with zeros, so a read cut short would show it a store that looks empty or damaged, or a journal
// that ends early. Pages are never mapped: every read of the store goes through xRead.
#include "platform/data/StoreInternal.h"
#include "platform/foundation/FileManager.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {

namespace {

thread_local int tLastErrno = 0;
thread_local std::string tLastPath;
thread_local bool tReadFailed = false;

sqlite3_vfs* gReal = nullptr;
sqlite3_vfs gVfs;

struct ShimFile {
  sqlite3_file base;
  const char* path;  // SQLite keeps the name alive until the file is closed
  bool shmAsked;     // the -shm index's opening was shown to the watch
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(this) + offset()); }
  static constexpr size_t offset() { return (sizeof(ShimFile) + 15) & ~size_t{15}; }
};

ShimFile* shim(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f); }

// The watch's answer for a step; refused: errno and the kept errno are the watch's.
bool refusedAt(AtomicWriteStep step, const std::string& path) {
  if (!AtomicWriteWatch::watchesStep(step) || AtomicWriteWatch::allows(step, path)) return false;
  errno = tLastErrno = AtomicWriteWatch::refusal(step);
  tLastPath = path;
  return true;
}
bool allowed(AtomicWriteStep step, ShimFile* f) { return !refusedAt(step, f->path ? f->path : ""); }

int keptFor(const char* path, int rc) {
  if (rc != SQLITE_OK && errno != 0) {
    tLastErrno = errno;
    tLastPath = path ? path : "";
  }
  return rc;
}
int kept(ShimFile* f, int rc) { return keptFor(f->path, rc); }

int xClose(sqlite3_file* f) {
  sqlite3_file* r = shim(f)->real();
  return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
// A read of the store's files that did not give what the file holds: kept, with its errno.
int readFailed(const std::string& path, int error) {
  tLastErrno = error;
  tLastPath = path;
  tReadFailed = true;
  return SQLITE_IOERR_READ;
}

int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  sqlite3_file* real = shim(f)->real();
  const char* name = shim(f)->path ? shim(f)->path : "";
  size_t ask = static_cast<size_t>(n);
  // An interrupted read is taken up again, as the system's own read is. (The path is made only for
  // a watch: this is every page the store reads.)
  if (FileReadWatch::active()) {
    const std::string path = name;
    while (!FileReadWatch::allowsReadOf(path, &ask, o)) {
      if (errno != EINTR) return readFailed(path, errno);
      ask = static_cast<size_t>(n);
    }
  }
  errno = 0;
  int rc;
  if (ask < static_cast<size_t>(n)) {
    // Cut short by the watch, as a file system cuts a read: what was read, zeros after it.
    rc = ask > 0 ? real->pMethods->xRead(real, b, static_cast<int>(ask), o) : SQLITE_OK;
    if (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) {
      std::memset(static_cast<char*>(b) + ask, 0, static_cast<size_t>(n) - ask);
      rc = SQLITE_IOERR_SHORT_READ;
    }
  } else {
    rc = real->pMethods->xRead(real, b, n, o);
  }
  if (rc == SQLITE_IOERR_SHORT_READ) {
    // Only a read past the end of the file is short; one the file holds bytes for was cut.
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK || size >= o + n) return readFailed(name, EIO);
    return rc;
  }
  if (rc != SQLITE_OK) {
    tReadFailed = true;
    return kept(shim(f), rc);
  }
  return rc;
}
int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (!allowed(AtomicWriteStep::StoreWrite, shim(f)))
    return (tLastErrno == ENOSPC || tLastErrno == EDQUOT) ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  errno = 0;
  return kept(shim(f), shim(f)->real()->pMethods->xWrite(shim(f)->real(), b, n, o));
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (!allowed(AtomicWriteStep::StoreTruncate, shim(f))) return SQLITE_IOERR_TRUNCATE;
  errno = 0;
  return kept(shim(f), shim(f)->real()->pMethods->xTruncate(shim(f)->real(), size));
}
int xSync(sqlite3_file* f, int flags) {
  if (!allowed(AtomicWriteStep::StoreSync, shim(f))) return SQLITE_IOERR_FSYNC;
  errno = 0;
  return kept(shim(f), shim(f)->real()->pMethods->xSync(shim(f)->real(), flags));
}
int xFileSize(sqlite3_file* f, sqlite3_int64* s) { return shim(f)->real()->pMethods->xFileSize(shim(f)->real(), s); }
int xLock(sqlite3_file* f, int l) { return shim(f)->real()->pMethods->xLock(shim(f)->real(), l); }
int xUnlock(sqlite3_file* f, int l) { return shim(f)->real()->pMethods->xUnlock(shim(f)->real(), l); }
int xCheckReservedLock(sqlite3_file* f, int* out) {
  return shim(f)->real()->pMethods->xCheckReservedLock(shim(f)->real(), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) { return shim(f)->real()->pMethods->xFileControl(shim(f)->real(), op, arg); }
int xSectorSize(sqlite3_file* f) { return shim(f)->real()->pMethods->xSectorSize(shim(f)->real()); }
int xDeviceCharacteristics(sqlite3_file* f) {
  return shim(f)->real()->pMethods->xDeviceCharacteristics(shim(f)->real());
}
// The -shm index: mapped memory, so its one disk step is the mapping that grows the file.
// Its opening comes with the first mapping: refused there, it is not made (an index that cannot be
// made leaves the store unreadable, as the system's store layer answers then).
// Its read is the mapping of a region, shown to the read watch: a mapping is whole or fails, so a
// read the watch would cut short fails as the disk's I/O error.
int xShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  const std::string shm = std::string(shim(f)->path ? shim(f)->path : "") + "-shm";
  if (!shim(f)->shmAsked) {
    shim(f)->shmAsked = true;
    if (const int refused = FileReadWatch::refusesOpen(shm)) {
      errno = tLastErrno = refused;
      tLastPath = shm;
      return SQLITE_CANTOPEN;
    }
    if (refusedAt(AtomicWriteStep::StoreOpen, shm)) return SQLITE_CANTOPEN;
  }
  for (size_t ask = static_cast<size_t>(size); !FileReadWatch::allowsReadOf(shm, &ask, static_cast<long long>(page) * size);
       ask = static_cast<size_t>(size)) {
    if (errno == EINTR) continue;
    readFailed(shm, errno);
    return SQLITE_IOERR_SHMMAP;
  }
  if (extend && refusedAt(AtomicWriteStep::StoreWrite, shm)) return SQLITE_IOERR_SHMSIZE;
  errno = 0;
  return keptFor(shm.c_str(), shim(f)->real()->pMethods->xShmMap(shim(f)->real(), page, size, extend, out));
}
int xShmLock(sqlite3_file* f, int o, int n, int flags) { return shim(f)->real()->pMethods->xShmLock(shim(f)->real(), o, n, flags); }
void xShmBarrier(sqlite3_file* f) { shim(f)->real()->pMethods->xShmBarrier(shim(f)->real()); }
int xShmUnmap(sqlite3_file* f, int del) { return shim(f)->real()->pMethods->xShmUnmap(shim(f)->real(), del); }
// No page is handed out mapped: SQLite then reads it with xRead, where the watch sees it.
int xFetch(sqlite3_file*, sqlite3_int64, int, void** p) {
  *p = nullptr;
  return SQLITE_OK;
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return shim(f)->real()->pMethods->xUnfetch(shim(f)->real(), o, p); }

const sqlite3_io_methods kMethods = {3,        xClose,        xRead,       xWrite,     xTruncate,
                                     xSync,    xFileSize,     xLock,       xUnlock,    xCheckReservedLock,
                                     xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                     xShmBarrier, xShmUnmap,   xFetch,      xUnfetch};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  ShimFile* s = shim(f);
  s->path = name;
  s->shmAsked = false;
  s->base.pMethods = nullptr;
  const bool forWriting = (flags & SQLITE_OPEN_READWRITE) != 0;
  if (name) {
    if (const int refused = FileReadWatch::refusesOpen(name)) {
      errno = tLastErrno = refused;
      tLastPath = name;
      return SQLITE_CANTOPEN;
    }
  }
  if (forWriting && name && refusedAt(AtomicWriteStep::StoreOpen, name)) {
    // As the system's store layer answers a refused opening for writing: an existing file opens
    // read-only, a missing one is not made.
    const int refusal = tLastErrno;
    if (::access(name, F_OK) != 0) return SQLITE_CANTOPEN;
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    errno = refusal;
  } else {
    errno = 0;
  }
  const int asked = errno;
  int rc = gReal->xOpen(gReal, name, s->real(), flags, outFlags);
  if (rc != SQLITE_OK) {
    keptFor(name, rc);
    return rc;
  }
  // Opened read-only though asked for writing: every later save would be refused. Kept, so the
  // opening's check can tell why.
  if (forWriting && outFlags && (*outFlags & SQLITE_OPEN_READONLY)) {
    tLastErrno = asked ? asked : (errno ? errno : EACCES);
    tLastPath = name ? name : "";
  }
  s->base.pMethods = s->real()->pMethods ? &kMethods : nullptr;
  return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return gReal->xDelete(gReal, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return gReal->xAccess(gReal, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return gReal->xFullPathname(gReal, name, n, out); }
void* xDlOpen(sqlite3_vfs*, const char* name) { return gReal->xDlOpen(gReal, name); }
void xDlError(sqlite3_vfs*, int n, char* out) { gReal->xDlError(gReal, n, out); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return gReal->xDlSym(gReal, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { gReal->xDlClose(gReal, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return gReal->xRandomness(gReal, n, out); }
int xSleep(sqlite3_vfs*, int us) { return gReal->xSleep(gReal, us); }
int xCurrentTime(sqlite3_vfs*, double* t) { return gReal->xCurrentTime(gReal, t); }
int xGetLastError(sqlite3_vfs*, int n, char* out) {
  if (tLastErrno != 0) return tLastErrno;
  return gReal->xGetLastError ? gReal->xGetLastError(gReal, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return gReal->xCurrentTimeInt64(gReal, t); }
int xSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) { return gReal->xSetSystemCall(gReal, name, p); }
sqlite3_syscall_ptr xGetSystemCall(sqlite3_vfs*, const char* name) { return gReal->xGetSystemCall(gReal, name); }
const char* xNextSystemCall(sqlite3_vfs*, const char* name) { return gReal->xNextSystemCall(gReal, name); }

}  // namespace

const char* storeVfsName() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    gReal = sqlite3_vfs_find(nullptr);
    if (!gReal || gReal->iVersion < 3) return;
    gVfs = *gReal;
    gVfs.szOsFile = static_cast<int>(ShimFile::offset()) + gReal->szOsFile;
    gVfs.zName = "vorandel-store";
    gVfs.pNext = nullptr;
    gVfs.pAppData = nullptr;
    gVfs.xOpen = xOpen;
    gVfs.xDelete = xDelete;
    gVfs.xAccess = xAccess;
    gVfs.xFullPathname = xFullPathname;
    gVfs.xDlOpen = xDlOpen;
    gVfs.xDlError = xDlError;
    gVfs.xDlSym = xDlSym;
    gVfs.xDlClose = xDlClose;
    gVfs.xRandomness = xRandomness;
    gVfs.xSleep = xSleep;
    gVfs.xCurrentTime = xCurrentTime;
    gVfs.xGetLastError = xGetLastError;
    gVfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    gVfs.xSetSystemCall = xSetSystemCall;
    gVfs.xGetSystemCall = xGetSystemCall;
    gVfs.xNextSystemCall = xNextSystemCall;
    ok = sqlite3_vfs_register(&gVfs, 0) == SQLITE_OK;
  });
  return ok ? "vorandel-store" : nullptr;
}

int storeFileErrno() { return tLastErrno; }
const std::string& storeFilePath() { return tLastPath; }
bool storeReadFailed() { return tReadFailed; }
void clearStoreFileErrno() {
  tLastErrno = 0;
  tLastPath.clear();
  tReadFailed = false;
}

}  // namespace platform
