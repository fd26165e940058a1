#include "app/album/AlbumFiles.h"

#include <atomic>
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
