/*
 * Writes, links and removes files for the album through platform::AtomicFile, the file manager and
 * std::filesystem. The photo writers ask for a flushed file, while the two derived writers share
 * writeUnflushed. Failures come back as false, or as an errno value where the function offers one.
 * The only shared state is an atomic hook, which checkpoint calls when a test has set it.
 */
#include "app/album/AlbumFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/foundation/FileManager.h"

namespace album_files {

namespace {
std::atomic<void (*)(const char*)> gHook{nullptr};
}

bool writeAtomically(const platform::Data& data, const std::string& path) {
  return platform::writeDataToFile(data, path, true);
}

bool writeAtomically(const std::optional<platform::Data>& data, const std::string& path) {
  // The dereferenced data picks the overload for plain Data; passing the optional on would call
  // this function again.
  return data && !data->empty() && writeAtomically(*data, path);
}

bool writeAtomically(const std::optional<platform::Data>& data, const std::string& path, int* error) {
  if (!data || data->empty()) {
    if (error) *error = EINVAL;
    return false;
  }
  platform::AtomicFile file(path, platform::Durability::Flushed);
  if (file.write(data->data(), data->size()) && file.commit()) return true;
  // EIO stands in when the file reports no code, so a failure is never told as 0.
  if (error) *error = file.error() ? file.error() : EIO;
  return false;
}

std::string reasonOfError(int error) { return std::strerror(error); }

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
  platform::AtomicFile file(path, platform::Durability::Unflushed);
  return file.write(data->data(), data->size()) && file.commit();
}
}  // namespace

bool writeDerivedJPEG(const platform::UIImagePtr& image, double quality, const std::string& path) {
  return image && writeUnflushed(platform::UIImageJPEGRepresentation(image, quality), path);
}

bool writeDerivedPNG(const platform::UIImagePtr& image, const std::string& path) {
  return image && writeUnflushed(platform::UIImagePNGRepresentation(image), path);
}

bool linkOrCopy(const std::string& from, const std::string& to, int* error) {
  auto failed = [error](int why) {
    if (error) *error = why ? why : EIO;
    return false;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(from, ec)) return failed(ec ? ec.value() : ENOENT);
  // A name in use is never taken: replacing it would lose the photo that has it.
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return failed(EEXIST);
  std::filesystem::create_hard_link(from, to, ec);
  if (!ec) {
    // The new name must be on the disk before a record names it.
    if (platform::syncFolderOfPath(to)) return true;
    // Saved before the remove below, which may change errno. The new name is taken back because it
    // is not known to have reached the disk; the old one is untouched.
    const int why = errno;
    std::filesystem::remove(to, ec);
    return failed(why);
  }
  if (ec == std::errc::file_exists) return failed(EEXIST);
  // Another refusal, such as from a volume without hard links, leads to a copy. An empty source
  // cannot be copied and fails with EINVAL.
  auto data = platform::dataWithContentsOfFile(from);
  if (!data) return failed(ec.value());
  return writeAtomically(*data, to, error);
}

int removeAll(const std::vector<std::string>& paths) {
  int refused = 0;
  auto& fm = platform::NSFileManager::defaultManager();
  for (const auto& p : paths) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // there and is removed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) continue;
    // Cleared so that a code left by an earlier call is not taken for this removal's.
    errno = 0;
    if (!fm.removeItemAtPath(p) && !refused) refused = errno ? errno : EIO;
  }
  return refused;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void setCheckpointHookForTesting(void (*hook)(const char*)) { gHook.store(hook); }

void checkpoint(const char* point) {
  // Loaded once, so the pointer tested is also the pointer called.
  if (auto hook = gHook.load()) hook(point);
}

}  // namespace album_files
