/*
 * Puts file work for the platform on top of std::filesystem and POSIX calls: app folders, a file
 * manager, whole-file reads, replacing writes, durable moves, links and copies, and path text.
 * Atomic writes go through AtomicFile, which fills a temporary file beside the target and renames
 * it over the target on commit. Before many of these steps the code asks an AtomicWriteWatch or
 * FileReadWatch, which can refuse the step with a chosen errno, so a caller meets the same failure
 * path as with a failing disk. Watches form stacks, one for each thread and one shared under a
 * mutex, and must end in the reverse order of their start. Failures come back as false or nullopt,
 * and several functions also keep errno for the caller.
 */
#include "platform/foundation/FileManager.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Creates the folder on each call and drops the error: the path is returned even when the folder
// could not be made, so a failure shows only when the caller uses the path.
std::string ensureDir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return path;
}

// A null `error` means the caller does not want the text.
void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

// VORANDEL_HOME is used exactly as given; the two fallbacks get "/vorandel" appended. With only
// HOME=/home/x set, the answer is /home/x/.local/share/vorandel. An empty variable counts as
// unset. The environment is read anew on each call, so a change to it moves the folders below too.
std::string NSHomeDirectory() {
  if (const char* h = std::getenv("VORANDEL_HOME"); h && *h) return ensureDir(h);
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) base = x;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.local/share";
  else base = "/tmp";
  return ensureDir(base + "/vorandel");
}

std::string documentsDirectory() { return ensureDir(NSHomeDirectory() + "/Documents"); }
std::string libraryDirectory() { return ensureDir(NSHomeDirectory() + "/Library"); }
std::string cachesDirectory() { return ensureDir(NSHomeDirectory() + "/Library/Caches"); }
// Unlike the other folders, this one ends in a slash, so a file name can be appended directly.
std::string NSTemporaryDirectory() { return ensureDir(NSHomeDirectory() + "/tmp") + "/"; }

// The domain mask and the flag have no effect here: the answer is the single folder of the
// process's home, or an empty list for a directory value not handled below.
std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                             NSSearchPathDomainMask, bool) {
  switch (directory) {
    case NSDocumentDirectory: return {documentsDirectory()};
    case NSLibraryDirectory: return {libraryDirectory()};
    case NSCachesDirectory: return {cachesDirectory()};
  }
  return {};
}

NSFileManager& NSFileManager::defaultManager() {
  static NSFileManager manager;
  return manager;
}

// Follows symbolic links, so a link whose target is gone does not exist here. `isDirectory`, when
// given, is written on both outcomes.
bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    if (isDirectory) *isDirectory = false;
    return false;
  }
  if (isDirectory) *isDirectory = fs::is_directory(st);
  return true;
}

// With `intermediates`, a folder that is already there counts as success; without it, the same
// folder is a failure with EEXIST, because create_directory answers false with no error code.
bool NSFileManager::createDirectoryAtPath(const std::string& path, bool intermediates, std::string* error) const {
  std::error_code ec;
  if (intermediates) {
    fs::create_directories(path, ec);
    // create_directories gives false both for a folder that existed and for a failure, so its
    // result is not used; the look at the path afterwards decides.
    if (!ec && fs::is_directory(path, ec)) return true;
  } else {
    if (fs::create_directory(path, ec)) return true;
  }
  setError(error, "cannot create folder " + path + (ec ? ": " + ec.message() : ": it exists"));
  // Without an error from the system, a file stands where the folder would be.
  errno = ec ? ec.value() : intermediates ? ENOTDIR : EEXIST;
  return false;
}

bool NSFileManager::moveItemAtPath(const std::string& from, const std::string& to, std::string* error) const {
  std::error_code ec;
  // rename would silently replace an existing file, so a taken name is refused first.
  // symlink_status looks at the link itself, so a dangling link also counts as taken.
  if (fs::exists(fs::symlink_status(to, ec))) {
    setError(error, "cannot move to " + to + ": it exists");
    return false;
  }
  // A rename cannot cross file systems: such a move fails here and is not turned into a copy.
  fs::rename(from, to, ec);
  if (ec) {
    setError(error, "cannot move " + from + " to " + to + ": " + ec.message());
    return false;
  }
  return true;
}

bool NSFileManager::copyItemAtPath(const std::string& from, const std::string& to, std::string* error) const {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) {
    setError(error, "cannot copy to " + to + ": it exists");
    return false;
  }
  // `recursive` lets the same call copy a folder with its contents as well as a single file.
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) {
    setError(error, "cannot copy " + from + " to " + to + ": " + ec.message());
    return false;
  }
  return true;
}

// Removes a file or a whole folder tree. A missing item is a failure, not a success, and is
// reported before the watch is asked. A symbolic link is removed itself; its target stays.
bool NSFileManager::removeItemAtPath(const std::string& path, std::string* error) const {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    setError(error, "cannot remove " + path + ": no such file");
    return false;
  }
  if (AtomicWriteWatch::watchesRemovals() && !AtomicWriteWatch::allows(AtomicWriteStep::Remove, path)) {
    errno = AtomicWriteWatch::refusal(AtomicWriteStep::Remove);
    setError(error, "cannot remove " + path + ": " + std::strerror(errno));
    return false;
  }
  fs::remove_all(path, ec);
  if (ec) {
    setError(error, "cannot remove " + path + ": " + ec.message());
    // Set after the message is built, since building strings may change errno.
    errno = ec.value();
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> NSFileManager::contentsOfDirectoryAtPath(const std::string& path,
                                                                                 std::string* error) const {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) {
    setError(error, "cannot list " + path + ": " + ec.message());
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& e : it) names.push_back(e.path().filename().string());
  // The system lists entries in no fixed order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
// Collects paths relative to the first root, each folder before its contents. Sorting is done
// folder by folder, not on the finished strings: the result is "a", "a/b", "a.txt", whereas
// sorting whole strings would put "a.txt" before "a/b". A folder that cannot be listed adds no
// children and raises no error.
void walk(const fs::path& root, const std::string& prefix, std::vector<std::string>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    std::string rel = prefix + e.path().filename().string();
    out.push_back(rel);
    std::error_code ec2;
    // Links to folders are listed but not entered; a link pointing back to a parent would
    // otherwise make the walk loop.
    if (e.is_directory(ec2) && !e.is_symlink(ec2)) walk(e.path(), rel + "/", out);
  }
}
}  // namespace

std::vector<std::string> NSFileManager::subpathsAtPath(const std::string& path) const {
  std::vector<std::string> out;
  walk(path, "", out);
  return out;
}

std::optional<uint64_t> NSFileManager::fileSizeAtPath(const std::string& path) const {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return n;
}

// Removes one file and refuses folders, unlike removeItemAtPath, which takes whole trees. lstat
// keeps a link to a folder removable, as the link itself is what goes.
bool NSFileManager::removeFileAtPath(const std::string& path, std::string* error) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    setError(error, "cannot remove " + path + ": " + std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    setError(error, "cannot remove " + path + ": it is a folder");
    return false;
  }
  if (AtomicWriteWatch::watchesRemovals() && !AtomicWriteWatch::allows(AtomicWriteStep::Remove, path)) {
    errno = AtomicWriteWatch::refusal(AtomicWriteStep::Remove);
    setError(error, "cannot remove " + path + ": " + std::strerror(errno));
    return false;
  }
  // unlink never takes a folder, even one put in the file's place since the look above.
  if (::unlink(path.c_str()) != 0) {
    // errno is saved before the message is built and put back after, so the caller sees the reason
    // of unlink.
    const int why = errno;
    setError(error, "cannot remove " + path + ": " + std::strerror(why));
    errno = why;
    return false;
  }
  return true;
}

std::optional<Data> dataWithContentsOfFile(const std::string& path) {
  std::error_code ec;
  // On POSIX systems a folder can be opened for reading, so it is ruled out before the stream is
  // made.
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Data data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::optional<std::string> stringWithContentsOfFile(const std::string& path) {
  auto d = dataWithContentsOfFile(path);
  if (!d) return std::nullopt;
  return std::string(d->begin(), d->end());
}

// Reads a whole regular file and tells why when it cannot: `*error` becomes 0 at the start, then
// an errno value or kReadEndedEarly. An empty file gives empty Data, not nullopt. Unlike
// dataWithContentsOfFile, it asks the read watch before opening and at each read.
std::optional<Data> contentsOfFile(const std::string& path, int* error) {
  auto failed = [error](int why) -> std::optional<Data> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (error) *error = 0;
  const int refused = FileReadWatch::refusesOpen(path);
  if (refused) return failed(refused);
  // Non-blocking: a pipe put in the file's place must not hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The type and size are taken from the open descriptor, not the path, so they belong to the very
  // file that is read even if the name is given to another one meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  if (!S_ISREG(st.st_mode)) return failed(EINVAL);
  // The size seen now fixes how much is read; bytes appended to the file later are not included.
  Data data(static_cast<size_t>(st.st_size));
  int why = 0;
  const size_t got = readFileAt(fd, data.data(), data.size(), 0, &why);
  if (why != 0) return failed(why);
  // Fewer bytes than the file's size: it shrank while it was read, or the file system cut the
  // read short. Neither says what the file holds.
  if (got != data.size()) return failed(kReadEndedEarly);
  return data;
}

std::optional<std::string> textOfFile(const std::string& path, int* error) {
  auto d = contentsOfFile(path, error);
  if (!d) return std::nullopt;
  return std::string(d->begin(), d->end());
}

// Removes temporary files that AtomicFile left beside `path` when another process ended before its
// destructor ran. Returns how many were removed; a folder that cannot be listed gives 0. The name
// pattern must stay in step with the one built in AtomicFile's constructor.
int removeLeftoverTemporaryFiles(const std::string& path) {
  const std::string folder = stringByDeletingLastPathComponent(path);
  const std::string prefix = lastPathComponent(path) + ".tmp.";
  // The dot is part of the comparison: for process 81 the text is "81.", which does not match the
  // files of process 812.
  const std::string mine = std::to_string(::getpid()) + ".";
  auto names = NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder.empty() ? "." : folder);
  if (!names) return 0;
  int removed = 0;
  for (const auto& name : *names) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<pid>.<n>": digits, a dot, digits; this process's own writes may be under way.
    const std::string tail = name.substr(prefix.size());
    const size_t dot = tail.find('.');
    const auto digits = [](const std::string& t) {
      return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    // For "notes.txt" the name "notes.txt.tmp.812.3" has the tail "812.3" and passes; "812",
    // "812.x" and "812.3.4" do not, so files that merely share the prefix stay.
    if (dot == std::string::npos || !digits(tail.substr(0, dot)) || !digits(tail.substr(dot + 1))) continue;
    if (tail.compare(0, mine.size(), mine) == 0) continue;
    const std::string leftover = stringByAppendingPathComponent(folder, name);
    struct stat st {};
    // Only regular files are taken: a folder or link that happens to have such a name is left
    // alone.
    if (::lstat(leftover.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (NSFileManager::defaultManager().removeFileAtPath(leftover)) ++removed;
  }
  return removed;
}

namespace {

// write may take fewer bytes than asked or be interrupted by a signal, so it is repeated until all
// bytes are out. On false, errno holds the reason and part of the data may already be written.
bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool writeBytes(const uint8_t* bytes, size_t size, const std::string& path, bool atomically, mode_t permissions) {
  if (!atomically) {
    // The target itself is emptied at once, so a failure after this leaves it partly written; the
    // atomic path below keeps the old contents until the rename. `permissions` matter only when
    // the file is created, and the umask still applies.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes, size);
    // close is called even after a failed write, and its own failure counts too, as some file
    // systems report a lost write only there.
    ok = (::close(fd) == 0) && ok;
    return ok;
  }
  AtomicFile file(path, Durability::Flushed, permissions);
  return file.write(bytes, size) && file.commit();
}

thread_local AtomicWriteWatch* tWatch = nullptr;

// Asks the thread's watch before a step; a refused step fails with the watch's errno (EIO, as a
// failing disk's would, unless the watch says otherwise).
bool allowed(AtomicWriteStep step, const std::string& path) {
  if (AtomicWriteWatch::allows(step, path)) return true;
  errno = AtomicWriteWatch::refusal(step);
  return false;
}

}  // namespace

AtomicWriteWatch::AtomicWriteWatch(Handler onStep, int refusal) : AtomicWriteWatch(std::move(onStep), {}, refusal) {}

// Puts this watch in front of the thread's current one and remembers that one in outer_, to be
// restored at the end.
AtomicWriteWatch::AtomicWriteWatch(Handler onStep, std::vector<Refusal> refusals, int otherwise)
    : onStep_(std::move(onStep)), refusals_(std::move(refusals)), refusal_(otherwise), outer_(tWatch) {
  tWatch = this;
}

namespace {
// The watch every thread sees; `gEveryWatched` spares threads without one the lock.
std::mutex gEveryWatchMutex;
AtomicWriteWatch* gEveryWatch = nullptr;
std::atomic<bool> gEveryWatched{false};
}  // namespace

// ThisThread uses the thread's own stack and needs no lock. Otherwise the watch joins the shared
// stack, and the flag is raised while the mutex is held so that it agrees with gEveryWatch.
AtomicWriteWatch::AtomicWriteWatch(Reach reach, Handler onStep, std::vector<Refusal> refusals, int otherwise)
    : onStep_(std::move(onStep)), refusals_(std::move(refusals)), refusal_(otherwise), reach_(reach) {
  if (reach_ == Reach::ThisThread) {
    outer_ = tWatch;
    tWatch = this;
    return;
  }
  std::lock_guard<std::mutex> lock(gEveryWatchMutex);
  outer_ = gEveryWatch;
  gEveryWatch = this;
  gEveryWatched = true;
}

// Puts the outer watch back. A thread's watch must end on the thread that started it, since tWatch
// is a separate variable in each thread.
AtomicWriteWatch::~AtomicWriteWatch() {
  if (reach_ == Reach::ThisThread) {
    tWatch = outer_;
    return;
  }
  std::lock_guard<std::mutex> lock(gEveryWatchMutex);
  gEveryWatch = outer_;
  gEveryWatched = gEveryWatch != nullptr;
}

// Only the innermost watch is asked, and a thread's own watch hides the shared one completely,
// even when it has no handler and so allows the step. The shared handler runs with the mutex held:
// it must not itself reach a watched step on a thread without its own watch, which would lock the
// same mutex again.
bool AtomicWriteWatch::allows(AtomicWriteStep step, const std::string& path) {
  if (tWatch) return !tWatch->onStep_ || tWatch->onStep_(step, path);
  if (!gEveryWatched.load()) return true;
  std::lock_guard<std::mutex> lock(gEveryWatchMutex);
  return !gEveryWatch || !gEveryWatch->onStep_ || gEveryWatch->onStep_(step, path);
}

// Most steps are watched as soon as a watch exists. Remove, StoreOpen and the three store steps
// are watched only when the watch lists a refusal for them. The store steps stand for each other:
// a watch that lists only StoreSync also makes StoreWrite watched.
bool AtomicWriteWatch::watchesStep(AtomicWriteStep step) {
  auto store = [](AtomicWriteStep s) {
    return s == AtomicWriteStep::StoreWrite || s == AtomicWriteStep::StoreSync || s == AtomicWriteStep::StoreTruncate;
  };
  if (step != AtomicWriteStep::Remove && step != AtomicWriteStep::StoreOpen && !store(step))
    return tWatch || gEveryWatched.load();
  auto lists = [&](const AtomicWriteWatch& w) {
    for (const auto& r : w.refusals_)
      if (r.step == step || (store(step) && store(r.step))) return true;
    return false;
  };
  // The watch asked is the one allows() asks: this thread's, else the one of every thread.
  if (tWatch) return lists(*tWatch);
  if (!gEveryWatched.load()) return false;
  std::lock_guard<std::mutex> lock(gEveryWatchMutex);
  return gEveryWatch && lists(*gEveryWatch);
}

// The first refusal listed for the step gives its errno; otherwise the watch's general one is
// used, and EIO when there is no watch.
int AtomicWriteWatch::refusal(AtomicWriteStep step) {
  auto answer = [step](const AtomicWriteWatch& w) {
    for (const auto& r : w.refusals_)
      if (r.step == step) return r.error;
    return w.refusal_;
  };
  if (tWatch) return answer(*tWatch);
  if (!gEveryWatched.load()) return EIO;
  std::lock_guard<std::mutex> lock(gEveryWatchMutex);
  return gEveryWatch ? answer(*gEveryWatch) : EIO;
}

namespace {
// The watch of every thread; `gReadWatched` spares reads without one the lock.
std::mutex gReadWatchMutex;
FileReadWatch* gReadWatch = nullptr;
std::atomic<bool> gReadWatched{false};
}  // namespace

FileReadWatch::FileReadWatch(Handler onRead, OpenHandler onOpen) : onRead_(std::move(onRead)), onOpen_(std::move(onOpen)) {
  std::lock_guard<std::mutex> lock(gReadWatchMutex);
  outer_ = gReadWatch;
  gReadWatch = this;
  gReadWatched.store(true);
}

// The ByPath form asks its handler with the path of the file instead of its descriptor; allowsRead
// and allowsReadOf look at which handler is set.
FileReadWatch::FileReadWatch(ByPath, PathHandler onRead, OpenHandler onOpen)
    : onReadOfPath_(std::move(onRead)), onOpen_(std::move(onOpen)) {
  std::lock_guard<std::mutex> lock(gReadWatchMutex);
  outer_ = gReadWatch;
  gReadWatch = this;
  gReadWatched.store(true);
}

FileReadWatch::~FileReadWatch() {
  std::lock_guard<std::mutex> lock(gReadWatchMutex);
  // Watches end in the reverse order of their start.
  gReadWatch = outer_;
  gReadWatched.store(gReadWatch != nullptr);
}

namespace {
// How a watch's answer bears on a read of `*ask` bytes.
bool applyAnswer(const FileReadWatch::Answer& answer, size_t* ask) {
  switch (answer.kind) {
    case FileReadWatch::Answer::Kind::Read: return true;
    // At least one byte is asked for: a count of 0 would turn a short read into an end of file.
    // With 100 bytes asked, a count of 30 gives 30, a count of 0 gives 1 and a count of 500 stays
    // at 100.
    case FileReadWatch::Answer::Kind::Short: *ask = std::min(*ask, std::max<size_t>(1, answer.count)); return true;
    // readFileAt takes a request of 0 bytes as the end of the file and makes no system call.
    case FileReadWatch::Answer::Kind::Ended: *ask = 0; return true;
    case FileReadWatch::Answer::Kind::Interrupted: errno = EINTR; return false;
    case FileReadWatch::Answer::Kind::Failed: errno = answer.error; return false;
  }
  return true;
}

// The path the system gives an open file ("" when it gives none).
std::string pathOfDescriptor(int fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink does not end the text with a zero byte, so the string is built from the returned
  // length.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
}  // namespace

// May lower `*ask` to shorten the read. On false, errno is set as a failed read would set it. The
// handler runs with the mutex held, so it must not read through these functions itself.
bool FileReadWatch::allowsRead(int fd, size_t* ask, long long at) {
  if (!gReadWatched.load(std::memory_order_relaxed)) return true;
  std::lock_guard<std::mutex> lock(gReadWatchMutex);
  if (!gReadWatch) return true;
  if (gReadWatch->onReadOfPath_) return applyAnswer(gReadWatch->onReadOfPath_(pathOfDescriptor(fd), *ask, at), ask);
  if (!gReadWatch->onRead_) return true;
  return applyAnswer(gReadWatch->onRead_(fd, *ask, at), ask);
}

bool FileReadWatch::active() { return gReadWatched.load(std::memory_order_relaxed); }

bool FileReadWatch::allowsReadOf(const std::string& path, size_t* ask, long long at) {
  if (!gReadWatched.load(std::memory_order_relaxed)) return true;
  std::lock_guard<std::mutex> lock(gReadWatchMutex);
  // A handler that expects a descriptor cannot be asked here, so a watch with only that kind lets
  // the read go on.
  if (!gReadWatch || !gReadWatch->onReadOfPath_) return true;
  return applyAnswer(gReadWatch->onReadOfPath_(path, *ask, at), ask);
}

// Returns 0 when the open may go on, else the errno it should fail with.
int FileReadWatch::refusesOpen(const std::string& path) {
  if (!gReadWatched.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> lock(gReadWatchMutex);
  return gReadWatch && gReadWatch->onOpen_ ? gReadWatch->onOpen_(path) : 0;
}

// Reads up to `size` bytes at `offset` without moving the descriptor's position. A count below
// `size` with `*error` at 0 means the file ended; with an error set, the count still tells how
// many bytes arrived before it.
size_t readFileAt(int fd, void* buffer, size_t size, long long offset, int* error) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  int why = 0;
  while (got < size) {
    const long long at = offset + static_cast<long long>(got);
    size_t ask = size - got;
    const ssize_t n = !FileReadWatch::allowsRead(fd, &ask, at) ? -1
                      : ask == 0                                ? 0
                                                                : ::pread(fd, out + got, ask, static_cast<off_t>(at));
    // An interrupted read is repeated from the same place, and the watch is asked again for it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = errno;
      break;
    }
    if (n == 0) break;  // the end of the file
    got += static_cast<size_t>(n);
  }
  if (error) *error = why;
  return got;
}

std::string cannotBeRead(int error) {
  // kReadEndedEarly is reported by the callers of readFileAt, not by the system, so it is handled
  // before strerror.
  if (error == kReadEndedEarly) return "cannot be read whole (it ended before its size)";
  return std::string("cannot be read (") + std::strerror(error) + ")";
}

std::string cannotBeOpened(int error) { return std::string("cannot be opened (") + std::strerror(error) + ")"; }

// True for errors that speak of this path, such as a missing file or denied access. Others, for
// example EIO or EMFILE, come from the disk or the process and answer false.
bool isErrorOfTheFile(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

AtomicFile::AtomicFile(std::string path, Durability durability, unsigned permissions)
    : path_(std::move(path)), durability_(durability) {
  static std::atomic<unsigned> counter{0};
  // The temporary file lies in the target's folder because rename works only within one file
  // system. Process id and counter keep names apart between processes and threads: "notes.txt" in
  // process 812 gives "notes.txt.tmp.812.0", then "notes.txt.tmp.812.1".
  temporary_ = path_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  if (allowed(AtomicWriteStep::Create, temporary_))
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
  // The two flags part later: a failed write clears ok_, while created_ stays true so that the
  // destructor still knows there is a file to remove. O_EXCL above ensures that it is one this
  // object made.
  created_ = ok_ = fd_ >= 0;
  if (!ok_) failed();
}

// Keeps only the first error, as later ones are often its consequences. It returns false so that
// callers can assign or return it directly.
bool AtomicFile::failed() {
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  return false;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (created_ && !committed_) ::unlink(temporary_.c_str());
}

// After one failure, later writes do nothing and return false, so a caller may write several
// pieces and check only at commit.
bool AtomicFile::write(const uint8_t* bytes, size_t size) {
  if (ok_ && !(allowed(AtomicWriteStep::Write, temporary_) && writeAll(fd_, bytes, size))) ok_ = failed();
  return ok_;
}

// Reads from the temporary file what was written so far, which works only until commit closes the
// descriptor; after that the answer is EBADF. Fewer bytes than asked is an error here, unlike in
// readFileAt.
bool AtomicFile::readBack(long long offset, uint8_t* out, size_t size, int* error) const {
  int why = fd_ >= 0 && offset >= 0 ? 0 : EBADF;
  if (!why && readFileAt(fd_, out, size, offset, &why) != size && !why) why = kReadEndedEarly;
  if (error) *error = why;
  return why == 0;
}

// The order is flush, close, rename, then flush the folder. It can be done once: a second call, or
// a call when the file could not be created, returns false.
bool AtomicFile::commit() {
  if (committed_ || fd_ < 0) return false;
  bool ok = ok_;
  // The contents must reach the disk before the rename does; otherwise a power cut could leave the
  // final name on an empty or partial file.
  if (ok && durability_ == Durability::Flushed && !(allowed(AtomicWriteStep::SyncFile, temporary_) && ::fsync(fd_) == 0))
    ok = failed();
  // A file system may report a write it could not keep only when the file is closed.
  if (::close(fd_) != 0 && ok) ok = failed();
  // Keeps the destructor from closing the number again, which by then may belong to another file.
  fd_ = -1;
  if (ok && !(allowed(AtomicWriteStep::Rename, path_) && ::rename(temporary_.c_str(), path_.c_str()) == 0)) ok = failed();
  if (!ok) return ok_ = false;  // the destructor removes the temporary file
  committed_ = true;
  // The rename is already done here: if flushing the folder fails, the result is false but the new
  // contents stand under path_, and the destructor removes nothing.
  return durability_ == Durability::Unflushed || syncFolderOfPath(path_) || failed();
}

// A rename, link or removal changes the folder, not the file, so the folder needs its own fsync to
// last through a power cut. A path without a slash uses the current folder.
bool syncFolderOfPath(const std::string& path) {
  std::string folder = stringByDeletingLastPathComponent(path);
  if (folder.empty()) folder = ".";
  if (!allowed(AtomicWriteStep::SyncFolder, folder)) return false;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // EINVAL: this file system has no folder flush
  ::close(fd);
  return ok;
}

namespace {

// Fails a durable change with the reason of the step that failed (errno is kept for the caller).
bool failed(std::string* error, const std::string& what) {
  const int why = errno;
  setError(error, what + ": " + std::strerror(why));
  errno = why;
  return false;
}

// What link() answers on a file system without hard links (FAT: EPERM; some FUSE mounts:
// EOPNOTSUPP or ENOSYS).
bool noHardLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS; }

// Says once for each file system that moves on it are not atomic, once a move has been made so:
// a move that failed before (a folder moved into itself, a folder that is not there) says nothing
// and leaves the file system's one line for a move that is. The file system is the moved file's.
void logMovesNotAtomic(const std::string& to) {
  const std::string folder = stringByDeletingLastPathComponent(to);
  struct stat st {};
  // Called after the move, so `to` gives the moved file's device number. If it cannot be looked
  // at, the line is logged without being counted as told.
  if (::lstat(to.c_str(), &st) == 0) {
    // Never destroyed: a move may run while the process ends.
    static auto* m = new std::mutex();
    static auto* told = new std::set<dev_t>();
    std::lock_guard<std::mutex> lock(*m);
    if (!told->insert(st.st_dev).second) return;
  }
  NSLog("moves in %@ are not atomic: its file system can neither rename without replacing nor make a second "
        "name, so a file is renamed once its new name is seen to be free",
        folder.empty() ? std::string(".") : folder);
}

// A look that `to` is free, then a plain rename: the best that file system allows.
bool renameUnlessTaken(const std::string& from, const std::string& to) {
  if (!allowed(AtomicWriteStep::Rename, to)) return false;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  // ENOENT is the answer hoped for: the name is free. With another error the look told nothing, so
  // the move stops.
  if (errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

// Tries three ways in turn, each used only when the file system lacks the one before: a rename
// that refuses a taken name, a second name followed by removal of the first, and a look followed
// by a plain rename. An existing `to` is a failure in all three.
bool moveFileDurably(const std::string& from, const std::string& to, std::string* error) {
  // A look before a plain rename would leave a moment in which a name made meanwhile is replaced:
  // the rename itself must refuse.
  const bool renamed = allowed(AtomicWriteStep::Rename, to) &&
                       ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
  if (!renamed) {
    // Only these two errors mean that the non-replacing rename is unsupported. Others, such as
    // EEXIST for a taken name, are real failures and must not lead to another attempt.
    if (errno != EINVAL && errno != ENOSYS) return failed(error, "cannot move " + from + " to " + to);
    // This file system (or kernel) cannot rename without replacing; a second name cannot replace
    // either. Between the two steps both names exist, so a power cut loses neither.
    const bool linked = allowed(AtomicWriteStep::Link, to) && ::link(from.c_str(), to.c_str()) == 0;
    if (!linked) {
      if (!noHardLinks(errno)) return failed(error, "cannot move " + from + " to " + to);
      if (!renameUnlessTaken(from, to)) return failed(error, "cannot move " + from + " to " + to);
      logMovesNotAtomic(to);
    } else if (::unlink(from.c_str()) != 0) {
      // The old name could not be removed, so the new one is taken back and the file stays where
      // it was. errno is kept across that second unlink.
      const int why = errno;
      ::unlink(to.c_str());
      errno = why;
      return failed(error, "cannot move " + from + " to " + to);
    }
  }
  // The new name, then the old one's removal (when it was in another folder).
  const std::string toFolder = stringByDeletingLastPathComponent(to);
  // A move within one folder needs one flush; between two folders the destination goes first, so
  // that the new name is kept before the old one's removal. On failure here the file has already
  // moved.
  if (!syncFolderOfPath(to) ||
      (stringByDeletingLastPathComponent(from) != toFolder && !syncFolderOfPath(from)))
    return failed(error, "moved " + from + " to " + to + ", but the folder could not be flushed");
  return true;
}

bool linkFileDurably(const std::string& from, const std::string& to, std::string* error) {
  if (!allowed(AtomicWriteStep::Link, to) || ::link(from.c_str(), to.c_str()) != 0)
    return failed(error, "cannot link " + to + " to " + from);
  if (!syncFolderOfPath(to)) {
    // A link that might not last is taken back, so false leaves no new name behind if that removal
    // succeeds.
    const int why = errno;
    ::unlink(to.c_str());
    errno = why;
    return failed(error, "cannot link " + to + ": its folder could not be flushed");
  }
  return true;
}

// Copies through an AtomicFile, so `to` is replaced only once the copy is complete and flushed. An
// existing `to` is overwritten, unlike in moveFileDurably and copyItemAtPath.
bool copyFileDurably(const std::string& from, const std::string& to, std::string* error) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed(error, "cannot copy " + from);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  struct stat st{};
  if (::fstat(in, &st) != 0) return failed(error, "cannot copy " + from);
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return failed(error, "cannot copy " + from + " (not a file)");
  }
  int why = 0;
  {
    // Passes on the source's read, write and execute bits but not set-user-id and the like; the
    // umask may narrow them further.
    AtomicFile out(to, Durability::Flushed, st.st_mode & 0777);
    std::vector<uint8_t> buffer(64 << 10);
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      if (!out.write(buffer.data(), static_cast<size_t>(n))) {
        ok = false;
        break;
      }
    }
    if (ok && out.commit()) return true;
    // Saved inside the block because the destructor's close and unlink may change errno.
    why = errno;
  }  // an uncommitted copy removes its temporary file here
  errno = why;
  return failed(error, "cannot copy " + from + " to " + to);
}

// Takes away the access of group and others and leaves the owner's bits as they are: 0644 has 044
// set for them and becomes 0600, while 0600 is left untouched. A missing file and anything that is
// not a regular file count as success. stat follows links, so the target is the one changed.
bool restrictFileToOwner(const std::string& path, std::string* error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return failed(error, "cannot read the permissions of " + path);
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return true;
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0) return failed(error, "cannot restrict " + path + " to its owner");
  return true;
}

bool writeDataToFile(const Data& data, const std::string& path, bool atomically, unsigned permissions) {
  return writeBytes(data.data(), data.size(), path, atomically, static_cast<mode_t>(permissions));
}

bool writeStringToFile(std::string_view text, const std::string& path, bool atomically, unsigned permissions) {
  return writeBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), path, atomically,
                    static_cast<mode_t>(permissions));
}

// Joins with exactly one slash at the seam and drops slashes at the end: "/a/" and "/b/" give
// "/a/b". With an empty path the component comes back without its leading slashes, so the result
// is relative.
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
  std::string out(path);
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  if (out.empty()) return std::string(component);
  if (out.back() != '/') out += '/';
  out += component;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Trailing slashes do not count: "/a/b/" gives "b". A path of only slashes gives "/", and one
// without a slash comes back whole.
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t i = path.rfind('/');
  if (i == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(i + 1));
}

std::string pathExtension(std::string_view path) {
  std::string last = lastPathComponent(path);
  size_t i = last.rfind('.');
  // A dot at the start marks a hidden file, not an extension: ".profile" gives "", while
  // "a.tar.gz" gives "gz".
  if (i == std::string::npos || i == 0) return {};
  return last.substr(i + 1);
}

// "/a/b/" gives "/a", "/a" gives "/", and "a" gives "". Callers that open the folder must turn the
// empty answer into ".", as syncFolderOfPath does.
std::string stringByDeletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return {};
  if (i == 0) return "/";
  return std::string(path.substr(0, i));
}

std::string stringByDeletingPathExtension(std::string_view path) {
  std::string ext = pathExtension(path);
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (ext.empty()) return p;
  // The extra 1 is the dot: "/a/b.txt" has 8 characters and an extension of 3, so the first 4
  // remain, "/a/b".
  return p.substr(0, p.size() - ext.size() - 1);
}

std::string stringByAppendingPathExtension(std::string_view path, std::string_view ext) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p + "." + std::string(ext);
}

// Expands only "~" and "~/..."; a form such as "~name/x" is returned unchanged.
std::string stringByExpandingTildeInPath(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  if (path.size() == 1 || path[1] == '/') {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + std::string(path.substr(1));
  }
  return std::string(path);
}

// A relative path is first joined to the current folder. The path goes in as it is, without
// percent-encoding, and pathFromFileURL takes it out the same way, so the two match each other.
std::string fileURLWithPath(std::string_view path) {
  std::string p(path);
  if (p.empty() || p[0] != '/') {
    std::error_code ec;
    p = (fs::current_path(ec) / p).string();
  }
  return "file://" + p;
}

std::optional<std::string> pathFromFileURL(std::string_view url) {
  if (url.substr(0, 7) != "file://") return std::nullopt;
  url.remove_prefix(7);
  if (url.substr(0, 9) == "localhost") url.remove_prefix(9);
  return std::string(url);
}

}  // namespace platform
