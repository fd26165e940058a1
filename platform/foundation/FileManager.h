#pragma once
// Files and folders, paths, and the app's home (env VORANDEL_HOME, default
// $XDG_DATA_HOME/vorandel or ~/.local/share/vorandel): Documents, Library, tmp.
//
// What this stand-in leaves out: file attributes other than size and kind, URLs other than file
// paths, security-scoped access.
#include "platform/foundation/Value.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// NSHomeDirectory(): the app's home folder (created on first use).
std::string NSHomeDirectory();
// <home>/Documents, <home>/Library, <home>/Library/Caches (created on first use).
std::string documentsDirectory();
std::string libraryDirectory();
std::string cachesDirectory();
// NSTemporaryDirectory(): <home>/tmp/ with the trailing slash, as the frameworks give it.
std::string NSTemporaryDirectory();

enum NSSearchPathDirectory { NSDocumentDirectory = 9, NSLibraryDirectory = 5, NSCachesDirectory = 13 };
enum NSSearchPathDomainMask { NSUserDomainMask = 1 };
// NSSearchPathForDirectoriesInDomains: one entry for the app's folder.
std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                             NSSearchPathDomainMask domain,
                                                             bool expandTilde);

class NSFileManager {
 public:
  static NSFileManager& defaultManager();

  bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
  // Errors go to *error (when given) and give false, with errno the reason (ENOSPC, ENOTDIR where
  // a file stands in the way).
  bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                             std::string* error = nullptr) const;
  // Fails when the destination exists, as the frameworks do.
  bool moveItemAtPath(const std::string& from, const std::string& to, std::string* error = nullptr) const;
  bool copyItemAtPath(const std::string& from, const std::string& to, std::string* error = nullptr) const;
  // Files and folders (recursively).
  bool removeItemAtPath(const std::string& path, std::string* error = nullptr) const;
  // A file (or a link) only: a folder of that name is left whole and the call fails with EISDIR.
  // For paths the app names for files of its own, where a folder in their place is someone
  // else's. Shown to a watch as a removal (Remove), as removeItemAtPath is.
  bool removeFileAtPath(const std::string& path, std::string* error = nullptr) const;
  // Names in the folder, sorted; empty optional when it is no readable folder.
  std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path,
                                                                    std::string* error = nullptr) const;
  // Every item below the folder as a path relative to it, depth first, sorted per folder
  // (enumeratorAtPath: / subpathsAtPath:).
  std::vector<std::string> subpathsAtPath(const std::string& path) const;
  std::optional<uint64_t> fileSizeAtPath(const std::string& path) const;
};

// A file written whole or not at all: its bytes go to a new temporary file beside the target
// ("<path>.tmp.<pid>.<n>"), which is flushed to the disk, renamed over the target, and then the
// folder is flushed too: without that last flush a power cut can lose the rename itself, and a
// record saved after it would name a file that is not there. Files that are made again whenever
// they are missing skip both flushes (Durability::Unflushed); a killed process still leaves each
// whole or absent. Destroying an uncommitted file removes its temporary file.
enum class Durability { Flushed, Unflushed };
class AtomicFile {
 public:
  // `permissions`: those of the new file (before the umask).
  explicit AtomicFile(std::string path, Durability durability = Durability::Flushed, unsigned permissions = 0644);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // False once any step failed (the temporary file could not be made, a write was short).
  bool write(const uint8_t* bytes, size_t size);
  // `size` bytes at `offset` of what was written, read back from the temporary file before the
  // commit (a copy compared with its source); false when they are not all there, with *error (when
  // given) as readFileAt's callers report it (kReadEndedEarly when the file ended first).
  bool readBack(long long offset, uint8_t* out, size_t size, int* error = nullptr) const;
  // Flush, rename, flush the folder. False when a step failed: the target is as it was, unless
  // only the folder's flush failed (the new bytes are then in place, but not known to be on the
  // disk).
  bool commit();
  // The errno of the first step that failed (ENOSPC: the disk is full), 0 while none has.
  int error() const { return error_; }

 private:
  // Keeps the errno of a step that failed; false.
  bool failed();
  std::string path_, temporary_;
  Durability durability_;
  int fd_ = -1;
  int error_ = 0;
  bool ok_ = true;
  bool created_ = false;
  bool committed_ = false;
};

// Flushes the folder holding `path`, so that a rename or link made in it survives a power cut.
// A file system that cannot flush folders counts as done.
bool syncFolderOfPath(const std::string& path);

// Renames, second names and copies that survive a power cut, for files whose loss the app would
// not notice until too late (a store set aside, a photo given its name, a secret list): the step,
// then the flush of each folder it changed. False when a step failed; errno then tells why
// (EEXIST: `to` is taken). When only a flush failed the change is made but not known to be on the
// disk: the caller undoes it or reports the failure.
// A move fails when `to` exists, as moveItemAtPath does, also when `to` appears while the call
// runs: the rename itself refuses to replace (on a file system that cannot rename so, the file gets
// its new name as a second name, which cannot replace either, and then loses the old one). Where
// the file system has neither (some FUSE and FAT mounts), the move looks that `to` is free and
// then renames: a name made in between is replaced, so the first such move on each file system is
// logged. The folders of both names are flushed.
bool moveFileDurably(const std::string& from, const std::string& to, std::string* error = nullptr);
// A hard link `to` -> the file `from`; fails when `to` exists. The folder of `to` is flushed; when
// that fails the new name is removed again, so a name that appears is a name that stays.
bool linkFileDurably(const std::string& from, const std::string& to, std::string* error = nullptr);
// An atomic write (AtomicFile, flushed) of the bytes of the regular file `from` to `to`, with its
// permissions: `to` is the whole copy or as it was.
bool copyFileDurably(const std::string& from, const std::string& to, std::string* error = nullptr);

// The steps the durable writes take, in order, each with the path it acts on. An atomic write: the
// temporary file (Create, Write, SyncFile), the target (Rename), the folder (SyncFolder). A durable
// move: the new name (Rename), then each folder (SyncFolder); where the file system cannot rename
// without replacing, the Rename is followed by the second name (Link) before the folders, and
// where it has no second names either, by a plain rename (Rename again). A durable link: the new
// name (Link), the folder (SyncFolder). A durable copy is an atomic write.
// A removal (NSFileManager::removeItemAtPath, Remove with the path given) is shown only to a watch
// that lists a refusal for Remove, so that the watches written before it see the steps they did.
// So are the object store's own file steps, each with the file's path (the store, its -wal
// journal, its -shm index): a write (StoreWrite; also the growth of the -shm index), a flush
// (StoreSync), a cut (StoreTruncate), shown to a watch that lists a refusal for any of the three.
// A refused store write answers as the disk would: ENOSPC or EDQUOT as a full disk, any other
// errno as an I/O error. The store's opening of a file for writing (StoreOpen: the store file
// or its folder at the start's check, the -wal journal, the -shm index) is shown only to a watch
// that lists a refusal for StoreOpen; refused, an existing file opens read-only, as the system's
// store layer does when the disk refuses writing, and a missing one is not made.
enum class AtomicWriteStep {
  Create, Write, SyncFile, Rename, SyncFolder, Link, Remove, StoreWrite, StoreSync, StoreTruncate, StoreOpen
};
// Tests: while a watch lives, the durable writes and folder flushes made on its thread (or, for a
// watch of Reach::EveryThread, on any thread) show it each step before taking it; answering false
// makes the step fail with `refusal` as errno: EIO by
// default, as a failing disk would; EINVAL on a durable move's Rename is what a file system that
// cannot rename without replacing answers, EPERM on its Link one without hard links. The newest
// watch of a thread is the one asked.
class AtomicWriteWatch {
 public:
  using Handler = std::function<bool(AtomicWriteStep step, const std::string& path)>;
  explicit AtomicWriteWatch(Handler onStep, int refusal = EIO);
  // Refusals whose errno depends on the step: those listed answer theirs, the others `otherwise`.
  struct Refusal {
    AtomicWriteStep step;
    int error;
  };
  AtomicWriteWatch(Handler onStep, std::vector<Refusal> refusals, int otherwise = EIO);
  // A watch that every thread sees, for writes that a save hands to queues of its own: it is asked
  // on any thread that has no watch of its own, one step at a time (its handler runs under a lock).
  // The newest such watch is the one asked.
  enum class Reach { ThisThread, EveryThread };
  AtomicWriteWatch(Reach reach, Handler onStep, std::vector<Refusal> refusals = {}, int otherwise = EIO);
  ~AtomicWriteWatch();
  AtomicWriteWatch(const AtomicWriteWatch&) = delete;
  AtomicWriteWatch& operator=(const AtomicWriteWatch&) = delete;

  // What the file layer asks before each step: true unless this thread's watch says no.
  static bool allows(AtomicWriteStep step, const std::string& path);
  // The errno of `step` when this thread's watch refused it (EIO without a watch).
  static int refusal(AtomicWriteStep step);
  // Whether this thread's watch is asked about removals (it lists a refusal for Remove).
  static bool watchesRemovals() { return watchesStep(AtomicWriteStep::Remove); }
  // Whether this thread's watch is asked about `step`: always for the durable writes' steps; for a
  // removal or a store open only when it lists a refusal for it; for a store write, flush or cut
  // when it lists a refusal for any of the three.
  static bool watchesStep(AtomicWriteStep step);

 private:
  Handler onStep_;
  std::vector<Refusal> refusals_;
  int refusal_;
  Reach reach_ = Reach::ThisThread;
  AtomicWriteWatch* outer_;
};

// Reads `size` bytes at `offset` of the open file `fd` into `buffer`, taking a read up again where
// an interruption (EINTR) or a partial answer cut it short: network and user-space file systems
// give both. The count read: `size` unless the file ends first or a read fails, and then *error
// (when given) is that read's errno; 0 when the file ended or all was read. Every reader of a
// picture file reads through this one helper.
size_t readFileAt(int fd, void* buffer, size_t size, long long offset, int* error = nullptr);
// What readers report, in place of an errno, for a read that met the end of a file before the size
// its descriptor reported: the file shrank while it was read, or the file system cut the read
// short. Like a failed read it says nothing of the file's bytes.
inline constexpr int kReadEndedEarly = -1;
// Why a read failed, as a phrase that follows "the file" in a log line or a refusal: "cannot be
// read (Input/output error)" for `error` EIO; "cannot be read whole (it ended before its size)" for
// kReadEndedEarly.
std::string cannotBeRead(int error);
// Why an open failed, the same way: "cannot be opened (Too many open files)" for EMFILE.
std::string cannotBeOpened(int error);
// Whether a failed open or read (its errno) tells something of the file itself, which holds until
// the file changes: it is gone, or no file this user may read (ENOENT, ENOTDIR, EACCES, EPERM,
// ELOOP, ENAMETOOLONG, EISDIR, ENXIO, ENODEV). Every other error is the system's at that moment
// (out of descriptors or memory, a failing disk or a dropped mount, an interruption, a time-out, a
// read that ended early) and the next try may succeed: it is no verdict on the file.
bool isErrorOfTheFile(int error);

// Tests: while a watch lives, each read that readFileAt is about to make, on any thread, is shown
// to it first, and it says how that read goes: as asked, interrupted before a byte is read (EINTR),
// cut short to a few bytes, answered with the end of the file (as a file system that cuts a read
// short does), or failed with an errno (EIO, as a failing disk's). When it has an open handler,
// each open of a file for reading through the file layer (openRegularFile, dataWithContentsOfFile)
// and each opening of the object store's files (the store, its -wal journal, its -shm index) is
// shown to that first, by path, and fails with the errno it answers (EMFILE, as a process out of
// descriptors), or goes ahead on 0. The newest watch is the one asked; its handlers are called
// under a lock, one read or open at a time.
// A watch by path (made with ByPath) is told each read by the path of its file: the reads
// readFileAt makes (the path the system gives the open file), and also the reads the object store
// makes of its own files (the store and its -wal journal; the -shm index is memory the store maps,
// so its read is each mapping of a region, `size` bytes at `offset`). A watch by descriptor is not
// shown the store's reads.
class FileReadWatch {
 public:
  struct Answer {
    enum class Kind { Read, Interrupted, Short, Ended, Failed };
    Kind kind = Kind::Read;
    size_t count = 0;  // Short: at most this many bytes (at least 1)
    int error = 0;     // Failed: the errno
    static Answer read() { return {}; }
    static Answer interrupted() { return {Kind::Interrupted, 0, 0}; }
    static Answer shortened(size_t count) { return {Kind::Short, count, 0}; }
    static Answer ended() { return {Kind::Ended, 0, 0}; }
    static Answer failed(int error) { return {Kind::Failed, 0, error}; }
  };
  using Handler = std::function<Answer(int fd, size_t size, long long offset)>;
  using OpenHandler = std::function<int(const std::string& path)>;
  explicit FileReadWatch(Handler onRead, OpenHandler onOpen = nullptr);
  using PathHandler = std::function<Answer(const std::string& path, size_t size, long long offset)>;
  struct ByPath {};
  FileReadWatch(ByPath, PathHandler onRead, OpenHandler onOpen = nullptr);
  ~FileReadWatch();
  FileReadWatch(const FileReadWatch&) = delete;
  FileReadWatch& operator=(const FileReadWatch&) = delete;

  // What readFileAt asks before each read of `*ask` bytes at `at`: false (errno set) when the
  // watch fails the read before a byte is read; else the read goes ahead, `*ask` perhaps cut short
  // (0: the read answers the end of the file).
  static bool allowsRead(int fd, size_t* ask, long long at);
  // The same for a reader that knows the path of what it reads (the object store's files): only
  // a watch by path is asked.
  static bool allowsReadOf(const std::string& path, size_t* ask, long long at);
  // Whether any watch lives (a reader may skip making what it would show one).
  static bool active();
  // What an opening for reading asks before it opens `path`: the errno the open fails with, 0 to
  // open.
  static int refusesOpen(const std::string& path);

 private:
  Handler onRead_;
  PathHandler onReadOfPath_;
  OpenHandler onOpen_;
  FileReadWatch* outer_;
};

// For a file that holds a secret (keys, tokens), left by an older version or another program with
// wider permissions: group and others lose theirs (0644 becomes 0600), the owner keeps his, the
// bytes are untouched. True when the file is now so, or is not there; false (with `error`) when
// the permissions could not be changed.
bool restrictFileToOwner(const std::string& path, std::string* error = nullptr);

// NSData dataWithContentsOfFile: — empty optional when the file cannot be read.
std::optional<Data> dataWithContentsOfFile(const std::string& path);
std::optional<std::string> stringWithContentsOfFile(const std::string& path);
// A small file of the app's own (a note, a mark, its settings) read whole, for a caller that must
// not take a refusal for a file with nothing in it: empty optional when it cannot be read, and
// then *error (when given) says why: ENOENT when there is no such file, EISDIR for a folder, EINVAL
// for anything else that is no regular file, kReadEndedEarly when a read ended before the file's
// size, else the errno of the open or read that failed (isErrorOfTheFile tells a verdict on the
// file from a refusal of the moment). The open asks the read watch and every read goes through
// readFileAt, so a test can refuse either.
std::optional<Data> contentsOfFile(const std::string& path, int* error = nullptr);
std::optional<std::string> textOfFile(const std::string& path, int* error = nullptr);

// Removes the temporary files that atomic writes of `path` (AtomicFile) left beside it when their
// process was killed half-way: "<path>.tmp.<pid>.<n>" of any process but this one (this process's
// own may still be written). Regular files only; the count removed.
int removeLeftoverTemporaryFiles(const std::string& path);
// writeToFile:atomically: — atomically: through an AtomicFile (flushed, folder flushed).
// `permissions` are those of a file the call creates (before the umask); an atomic write always
// creates the file anew, so they hold even where an older file had others.
bool writeDataToFile(const Data& data, const std::string& path, bool atomically, unsigned permissions = 0644);
bool writeStringToFile(std::string_view text, const std::string& path, bool atomically, unsigned permissions = 0644);

// Path helpers (NSString path additions).
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
std::string lastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);
std::string stringByDeletingLastPathComponent(std::string_view path);
std::string stringByDeletingPathExtension(std::string_view path);
std::string stringByAppendingPathExtension(std::string_view path, std::string_view ext);
std::string stringByExpandingTildeInPath(std::string_view path);
// "file://" + absolute path, and back (nullopt when the URL is not a file URL).
std::string fileURLWithPath(std::string_view path);
std::optional<std::string> pathFromFileURL(std::string_view url);

}  // namespace platform
