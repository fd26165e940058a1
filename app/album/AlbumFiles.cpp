#include "app/album/AlbumFiles.h"

#include <atomic>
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

bool linkOrCopy(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(from, ec)) return false;
  // A name in use is never taken: replacing it would lose the photo that has it.
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return false;
  std::filesystem::create_hard_link(from, to, ec);
  if (!ec) {
    // The new name must be on the disk before a record names it.
    if (platform::syncFolderOfPath(to)) return true;
    std::filesystem::remove(to, ec);
    return false;
  }
  if (ec == std::errc::file_exists) return false;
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
