#include "app/album/AlbumFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/foundation/FileManager.h"

namespace album_files {

namespace {
std::atomic<void (*)(const char*)> gHook{nullptr};
}

bool writeAtomically(const platform::Data& data, const std::string& path) {
  // The platform's atomic write is exactly: temporary file in the same folder, fsync, rename.
  return platform::writeDataToFile(data, path, true);
}

bool writeAtomically(const std::optional<platform::Data>& data, const std::string& path) {
  return data && !data->empty() && writeAtomically(*data, path);
}

bool writeJPEG(const platform::UIImagePtr& image, double quality, const std::string& path) {
  if (!image) return false;
  return writeAtomically(platform::UIImageJPEGRepresentation(image, quality), path);
}

bool writePNG(const platform::UIImagePtr& image, const std::string& path) {
  if (!image) return false;
  return writeAtomically(platform::UIImagePNGRepresentation(image), path);
}

namespace {
bool writeUnflushed(const std::optional<platform::Data>& data, const std::string& path) {
  if (!data || data->empty()) return false;
  static std::atomic<unsigned> counter{0};
  const std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const uint8_t* p = data->data();
  size_t n = data->size();
  bool ok = true;
  while (ok && n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) {
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}
}  // namespace

bool writeDerivedJPEG(const platform::UIImagePtr& image, double quality, const std::string& path) {
  return image && writeUnflushed(platform::UIImageJPEGRepresentation(image, quality), path);
}

bool writeDerivedPNG(const platform::UIImagePtr& image, const std::string& path) {
  return image && writeUnflushed(platform::UIImagePNGRepresentation(image), path);
}

bool linkOrCopy(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(from, ec)) return false;
  std::filesystem::remove(to, ec);
  std::filesystem::create_hard_link(from, to, ec);
  if (!ec) return true;
  auto data = platform::dataWithContentsOfFile(from);
  return data && writeAtomically(*data, to);
}

void removeAll(const std::vector<std::string>& paths) {
  std::error_code ec;
  for (const auto& p : paths) std::filesystem::remove(p, ec);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void setCheckpointHookForTesting(void (*hook)(const char*)) { gHook.store(hook); }

void checkpoint(const char* point) {
  if (auto hook = gHook.load()) hook(point);
}

}  // namespace album_files
