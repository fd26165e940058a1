#pragma once
// Another version of a file under the same name, made the ways copying tools make it while they
// keep the file's modification time: rewritten in place (cp -p, touch -r after a rewrite) or a new
// file renamed over the name (rsync -t). Its size is kept when the new bytes are as long.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fversions {

inline long long changeTime(const struct stat& st) { return st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec; }

// Returns once a change made now is stamped later than the last change of `path`: the kernel
// stamps changes with a clock of a few milliseconds' grain, and a version made within the same
// tick would carry the same change time. False when the clock never moved (a limit of changes).
inline bool waitForLaterChangeTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string probe = path + ".probe";
  bool later = false;
  for (int i = 0; i < 1000000 && !later; ++i) {
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) break;
    struct stat now {};
    later = ::write(fd, "x", 1) == 1 && ::fstat(fd, &now) == 0 && changeTime(now) > changeTime(st);
    ::close(fd);
  }
  ::unlink(probe.c_str());
  return later;
}

inline bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file at `path` rewritten through its own inode with `bytes`, its times then put back.
inline bool rewriteInPlaceKeepingTime(const std::string& path, const std::vector<uint8_t>& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ::futimens(fd, times) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

// A new file of `bytes` with the times of the file at `path`, renamed over `path`.
inline bool renameOverKeepingTime(const std::string& path, const std::vector<uint8_t>& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ::futimens(fd, times) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace fversions
