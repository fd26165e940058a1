#include "app/foundation/AppUpdater/UpdateImagesManage.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/foundation/Album/ImagePathHelper.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

using namespace platform;

UpdateImageData::UpdateImageData(Dictionary metadata, std::vector<std::string> paths, std::vector<std::string> thumbPaths,
                                 std::vector<std::string> smallPaths, Date date, int type)
    : imageMetadata_(std::move(metadata)),
      imagePaths_(std::move(paths)),
      thumbPaths_(std::move(thumbPaths)),
      smallPaths_(std::move(smallPaths)),
      imageDate_(date),
      imageType_(type) {}

UpdateImagesManage::UpdateImagesManage(std::string documents)
    : documents_(documents.empty() ? documentsDirectory() : std::move(documents)) {}

namespace {
const char* const kFolders[] = {"images", "middleImages", "smallImages", "pairimages", "middlePairImages",
                                "smallPairImages"};

// Entries listed under "fileName<i>": one past the largest such index.
int listedEntries(const Dictionary& d) {
  int n = 0;
  for (const auto& key : d.keys()) {
    if (key.rfind("fileName", 0) != 0) continue;
    std::string digits = key.substr(8);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit) || digits.size() > 6) continue;
    n = std::max(n, std::stoi(digits) + 1);
  }
  return n;
}

// Whether `inner` is `root` or lies below it (both resolved).
bool pathWithin(const std::filesystem::path& inner, const std::filesystem::path& root) {
  auto r = root.begin(), i = inner.begin();
  for (; r != root.end() && !r->empty(); ++r, ++i)
    if (i == inner.end() || *i != *r) return false;
  return true;
}

// Whether the legacy folder may be read: its files are handed over and then deleted, so a folder
// that is a symbolic link leading out of the app's data folder (the documents folder and the
// folder holding it) is not followed. A missing folder holds nothing and counts as inside.
bool insideDataFolder(const std::string& folder, const std::string& documents) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(folder, ec))) return true;
  const fs::path target = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path docs = fs::weakly_canonical(documents, ec);
  if (ec) return false;
  const fs::path data = fs::weakly_canonical(fs::path(documents).lexically_normal().parent_path(), ec);
  return !ec && (pathWithin(target, docs) || pathWithin(target, data));
}

// Whether the folder (or anything below it) holds a file; a missing folder holds none.
bool holdsAnyFile(const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::filesystem::exists(folder, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory(ec)) return true;
  return static_cast<bool>(ec);  // a folder that cannot be read counts as holding something
}
}  // namespace

bool UpdateImagesManage::loadImageDatas() {
  auto& fm = NSFileManager::defaultManager();
  dataPath_ = stringByAppendingPathComponent(documents_, "album.plist");
  if (!fm.fileExistsAtPath(dataPath_)) return false;
  PlistResult root = readPropertyListFile(dataPath_);
  if (!root || !root.value.dictionary()) return false;
  orginalData_ = *root.value.dictionary();

  const Value* countValue = orginalData_.get("count");
  int n = countValue ? static_cast<int>(countValue->integerValue()) : 0;
  // Earlier versions could leave the count out of step with the entries; deleting pictures on
  // the strength of the count alone loses photos.
  const int listed = listedEntries(orginalData_);
  n = std::max(n, listed);

  std::map<std::string, bool> readable;
  for (const char* folder : kFolders) {
    const std::string path = stringByAppendingPathComponent(documents_, folder);
    readable[folder] = insideDataFolder(path, documents_);
    if (!readable[folder]) NSLog("legacy album: %@ leads out of the data folder; it is not read", path);
  }

  std::vector<UpdateImageDataPtr> entries;
  // Past the last listed name there is nothing to take over: a damaged count of two billion must
  // not keep the start busy.
  for (int i = 0; i < listed; ++i) {
    std::string idx = std::to_string(i);
    const Value* nameValue = orginalData_.get("fileName" + idx);
    if (!nameValue || !nameValue->isString()) continue;
    std::string name = *nameValue->string();
    // Only a name of a file right inside the legacy folders. Anything else reaches elsewhere and
    // would be handed over and then deleted: "../CoreDataAlbum.CDAStore" is the live database,
    // "" a folder itself, ".." the documents; a NUL would cut the name short wherever it is used.
    // A backslash is an ordinary character of a name here.
    if (!ImagePathHelper::isPlainFileName(name)) {
      NSLog("legacy album: entry %d is skipped, its name is no plain file name", i);
      continue;
    }
    const Value* typeValue = orginalData_.get("fileType" + idx);
    bool pair = typeValue && typeValue->integerValue() == 1;
    // The file of this entry in a legacy folder; "" (no file) in a folder that is not read.
    auto at = [&](const char* folder) {
      if (!readable[folder]) return std::string();
      return stringByAppendingPathComponent(stringByAppendingPathComponent(documents_, folder), name);
    };
    std::vector<std::string> paths, thumbs, smalls;
    const bool front = fm.fileExistsAtPath(at("images"));
    const bool partner = pair && fm.fileExistsAtPath(at("pairimages"));
    if (pair && front && partner) {
      paths = {at("pairimages"), at("images")};
      thumbs = {at("smallPairImages"), at("smallImages")};
      smalls = {at("middlePairImages"), at("middleImages")};
    } else if (front) {
      // A single photo, or a pair that lost its partner: the exposure that is left is taken over
      // as a single photo rather than lost with the folders.
      paths = {at("images")};
      thumbs = {at("smallImages")};
      smalls = {at("middleImages")};
      pair = false;
    } else if (partner) {
      paths = {at("pairimages")};
      thumbs = {at("smallPairImages")};
      smalls = {at("middlePairImages")};
      pair = false;
    } else {
      continue;
    }
    Dictionary metadata;
    if (const Value* m = orginalData_.get("metadata" + idx); m && m->dictionary()) metadata = *m->dictionary();
    Date date;
    if (const Value* d = orginalData_.get("date" + idx)) {
      date = d->date() ? *d->date() : Date::dateWithTimeIntervalSinceReferenceDate(d->doubleValue());
    }
    entries.push_back(std::make_shared<UpdateImageData>(std::move(metadata), std::move(paths), std::move(thumbs),
                                                        std::move(smalls), date, pair ? 1 : 0));
  }
  if (!entries.empty()) {
    updateImageDatas_ = std::move(entries);
    return true;
  }
  // Nothing usable was listed. A folder that still holds a file may hold a photo the index does
  // not know (or the only copy left of one), so it stays, and so does the index that describes
  // it; only when every folder is empty does the legacy album go.
  // The index goes last, and only once every folder went: a folder the disk kept is looked at
  // again at the next start, which only finds it while the index is there.
  bool anyFileLeft = false, anyFolderLeft = false;
  for (const char* folder : kFolders) {
    std::string path = stringByAppendingPathComponent(documents_, folder);
    if (!readable[folder]) continue;  // neither looked into nor removed
    if (holdsAnyFile(path)) {
      anyFileLeft = true;
      NSLog("legacy album: %@ still holds files; it is kept", path);
    } else if (std::string why; fm.fileExistsAtPath(path) && !fm.removeItemAtPath(path, &why)) {
      anyFolderLeft = true;
      NSLog("legacy album: %@ could not be removed (%@); tried again at the next start", path, why);
    }
  }
  if (anyFileLeft || anyFolderLeft) return false;
  if (n > 0) {
    orginalData_.clear();
    writePropertyListFile(Value(orginalData_), dataPath_, true);
  }
  if (std::string why; !fm.removeItemAtPath(dataPath_, &why))
    NSLog("legacy album: %@ could not be removed (%@); tried again at the next start", dataPath_, why);
  return false;
}
