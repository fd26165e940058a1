// The folder-based photo library.
#include "platform/assets/AssetsLibrary.h"

#include "platform/assets/ImageMetadata.h"
#include "platform/assets/PictureCache.h"
#include "platform/assets/SavedPhotoWriter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace platform {

namespace {

bool isImageName(const std::string& name) {
  std::string ext = lowercaseString(pathExtension(name));
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "heic" || ext == "heif";
}

// Logs, once for each file and reason, why a file named as a picture is left out before its
// header is read (a listing runs again and again).
void leaveOut(const std::string& path, const std::string& reason) {
  // Never destroyed: a listing may still run while the process ends.
  static auto* m = new std::mutex();
  static auto* told = new std::set<std::string>();
  {
    std::lock_guard<std::mutex> lock(*m);
    if (!told->insert(path + '\n' + reason).second) return;
  }
  NSLog("Photo library: skipping %@: the file %@", path, reason);
}

// The place a path leads to, links resolved; empty when it leads nowhere.
std::string resolvedPath(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// Whether `path` stays inside the library (whose resolved root is `realRoot`) once its links are
// followed: a picture reached through a link out of the library has no URL that opens.
bool insideLibrary(const std::string& path, const std::string& realRoot) {
  return !realRoot.empty() && hasPrefix(resolvedPath(path), realRoot + "/");
}

NSError libraryError(long code, const std::string& description, const std::string& reason = {}) {
  return NSError(ALAssetsLibraryErrorDomain, code, description, reason);
}

std::mutex& writeMutex() {
  static std::mutex m;
  return m;
}

// The number of a saved photo's name "IMG_<n>.<ext>"; 0 for any other name.
long photoNumber(const std::string& name) {
  if (name.rfind("IMG_", 0) != 0) return 0;
  size_t i = 4, start = 4;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  if (i == start || i >= name.size() || name[i] != '.' || i - start > 9) return 0;
  return std::stol(name.substr(start, i - start));
}

}  // namespace

// A number is never given twice, also after its photo was deleted (a deleted photo's name and URL
// must not come to mean another picture): the highest number ever given is kept in a hidden file
// and taken under a lock shared with other processes. The picture appears under its name only
// once it is whole (written and synced under a hidden name, then linked, which never replaces an
// existing file), and the link is flushed with its folder before the photo is reported saved.
std::string writeNewPhoto(const std::string& folder, const Data& bytes, const char* ext, std::string* error) {
  const std::string lockPath = stringByAppendingPathComponent(folder, ".numbers.lock");
  const std::string lastPath = stringByAppendingPathComponent(folder, ".last-number");
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
    *error = "the library's lock cannot be taken: " + std::string(std::strerror(errno));
    if (lockFd >= 0) ::close(lockFd);
    return {};
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }  // closing drops the lock
  } unlock{lockFd};

  long last = 0;
  if (auto text = stringWithContentsOfFile(lastPath)) {
    try {
      last = std::stol(*text);
    } catch (...) {
      last = 0;
    }
  }
  if (auto entries = NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder)) {
    for (const auto& name : *entries) {
      last = std::max(last, photoNumber(name));
      // What a writer that died mid-photo left behind (never shown: the name is hidden).
      if (name.rfind(".incoming.", 0) == 0) {
        pid_t writer = static_cast<pid_t>(std::atol(name.c_str() + 10));
        if (writer > 0 && writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH)
          ::unlink(stringByAppendingPathComponent(folder, name).c_str());
      }
    }
  }

  const std::string tmp = stringByAppendingPathComponent(folder, ".incoming." + std::to_string(::getpid()));
  // What the disk answered ("No space left on device") is the reason the caller tells.
  if (!writeDataToFile(bytes, tmp, true)) {
    *error = std::strerror(errno ? errno : EIO);
    return {};
  }
  std::string path;
  for (long n = last + 1; n < last + 1000; ++n) {
    // The number is taken before the photo appears: a write cut short never frees it again.
    if (!writeStringToFile(std::to_string(n), lastPath, true)) {
      *error = std::strerror(errno ? errno : EIO);
      break;
    }
    char name[40];
    std::snprintf(name, sizeof name, "IMG_%04ld.%s", n, ext);
    std::string candidate = stringByAppendingPathComponent(folder, name);
    std::string why;
    if (linkFileDurably(tmp, candidate, &why)) {
      path = candidate;
      break;
    }
    if (errno != EEXIST) {
      *error = std::strerror(errno);
      NSLog("the photo library: %@", why);
      break;
    }
  }
  // The hidden name's removal need not reach the disk: after a power cut the next writer clears
  // what it finds of a writer that is gone.
  ::unlink(tmp.c_str());
  if (path.empty() && error->empty()) *error = "no free name in " + folder;
  return path;
}

// ---------------------------------------------------------------------------------------------

std::string ALAssetsLibrary::libraryRoot() {
  if (const char* env = std::getenv("VORANDEL_PHOTO_LIBRARY"); env && *env) return env;
  std::string pictures;
  if (const char* xdg = std::getenv("XDG_PICTURES_DIR"); xdg && *xdg) pictures = xdg;
  else pictures = stringByAppendingPathComponent(stringByExpandingTildeInPath("~"), "Pictures");
  return stringByAppendingPathComponent(pictures, "Vorandel");
}

std::string ALAssetsLibrary::assetURLForPath(const std::string& path) {
  std::string root = libraryRoot();
  std::string rel = hasPrefix(path, root + "/") ? path.substr(root.size() + 1) : lastPathComponent(path);
  std::string ext = uppercaseString(pathExtension(path));
  return "assets-library://asset/asset." + ext + "?id=" + percentEscapeComponent(rel) + "&ext=" + ext;
}

std::optional<std::string> ALAssetsLibrary::pathForAssetURL(const std::string& url) {
  const std::string prefix = "assets-library://asset/";
  if (!hasPrefix(url, prefix)) return std::nullopt;
  auto q = url.find("?id=");
  if (q == std::string::npos) return std::nullopt;
  std::string id = url.substr(q + 4);
  id = id.substr(0, id.find('&'));
  auto rel = percentUnescape(id);
  if (!rel || rel->empty() || (*rel)[0] == '/') return std::nullopt;
  for (const auto& part : componentsSeparatedByString(*rel, "/"))
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
  std::string path = stringByAppendingPathComponent(libraryRoot(), *rel);
  // Links inside the library must not lead out of it either.
  if (!insideLibrary(path, resolvedPath(libraryRoot()))) return std::nullopt;
  return path;
}

// ---------------------------------------------------------------------------------------------

ALAssetRepresentation::ALAssetRepresentation(std::string path, std::string url)
    : path_(std::move(path)), url_(std::move(url)), name_(lastPathComponent(path_)) {}

std::string ALAssetRepresentation::UTI() const {
  const std::string ext = lowercaseString(pathExtension(path_));
  if (ext == "png") return "public.png";
  if (ext == "heic" || ext == "heif") return "public.heic";
  return "public.jpeg";
}

long long ALAssetRepresentation::size() const {
  auto s = NSFileManager::defaultManager().fileSizeAtPath(path_);
  return s ? static_cast<long long>(*s) : 0;
}

size_t ALAssetRepresentation::getBytes(uint8_t* buffer, long long offset, size_t length, NSError* error) const {
  auto file = buffer && offset >= 0 ? openFile(nullptr) : nullptr;
  if (!file) {
    if (error) *error = libraryError(ALAssetsLibraryDataUnavailableError, "The asset's data is not available.", path_);
    return 0;
  }
  return file->getBytes(buffer, offset, length, error);
}

std::shared_ptr<ALAssetFile> ALAssetRepresentation::openFile(NSError* error) const {
  std::string reason;
  int fd = openRegularFile(path_, &reason);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    reason = cannotBeRead(errno);
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    if (error) *error = libraryError(ALAssetsLibraryDataUnavailableError, "The asset's data is not available.", reason);
    return nullptr;
  }
  return std::shared_ptr<ALAssetFile>(new ALAssetFile(fd, FileVersion::of(st), path_));
}

ALAssetFile::ALAssetFile(int fd, const FileVersion& version, std::string path)
    : fd_(fd), version_(version), path_(std::move(path)) {}

ALAssetFile::~ALAssetFile() { ::close(fd_); }

size_t ALAssetFile::getBytes(uint8_t* buffer, long long offset, size_t length, NSError* error) const {
  if (!buffer || offset < 0 || offset >= version_.size) {
    if (error) *error = libraryError(ALAssetsLibraryDataUnavailableError, "The offset is past the end of the asset.");
    return 0;
  }
  const size_t n = static_cast<size_t>(std::min<long long>(static_cast<long long>(length), version_.size - offset));
  int readError = 0;
  const size_t got = readFileAt(fd_, buffer, n, offset, &readError);
  if (got == 0 && error)
    *error = libraryError(ALAssetsLibraryDataUnavailableError, "The asset's data is not available.",
                          "the file " + cannotBeRead(readError ? readError : kReadEndedEarly));
  return got;
}

ALAssetFile::CopyCheck ALAssetFile::checkCopy(long long size, const CopyReader& readCopy, int* readError) const {
  int ignored = 0;
  int& why = readError ? *readError : ignored;
  why = 0;
  // The file's own status, unreadable: nothing is known of its version.
  auto status = [&](struct stat* st) {
    if (::fstat(fd_, st) == 0) return true;
    why = errno;
    return false;
  };
  struct stat st {};
  if (size != version_.size) return CopyCheck::Changed;
  if (!status(&st)) return CopyCheck::FileUnreadable;
  const FileVersion now = FileVersion::of(st);
  if (now.size != version_.size) return CopyCheck::Changed;
  if (now.mtime == version_.mtime && now.ctime == version_.ctime) return CopyCheck::OneVersion;
  // Something moved its times: only the bytes can tell whether they changed.
  constexpr size_t kChunk = 1 << 20;
  std::vector<uint8_t> file(kChunk), copy(kChunk);
  for (long long offset = 0; offset < size;) {
    const size_t n = static_cast<size_t>(std::min<long long>(static_cast<long long>(kChunk), size - offset));
    if (readFileAt(fd_, file.data(), n, offset, &why) != n) {
      if (!why) why = kReadEndedEarly;
      return CopyCheck::FileUnreadable;
    }
    if (!readCopy(offset, copy.data(), n, &why)) return CopyCheck::CopyUnreadable;
    if (std::memcmp(file.data(), copy.data(), n) != 0) return CopyCheck::Changed;
    offset += static_cast<long long>(n);
  }
  // Read while the file moved again, the bytes compared may be of two versions themselves.
  struct stat after {};
  if (!status(&after)) return CopyCheck::FileUnreadable;
  return FileVersion::of(after) == now ? CopyCheck::OneVersion : CopyCheck::Changed;
}

CGImageRef ALAssetRepresentation::fullResolutionImage() const { return PictureCache::shared().fullImage(path_, nullptr); }

std::optional<ALAssetRepresentation::Picture> ALAssetRepresentation::fullResolutionPicture(NSError* error) const {
  auto fail = [&](const std::string& reason) {
    if (error) *error = libraryError(ALAssetsLibraryDataUnavailableError, "The asset's data is not available.", reason);
    return std::nullopt;
  };
  std::string why;
  auto opened = PictureCache::shared().open(path_, &why);
  if (!opened) return fail(why);
  const PictureFacts& f = opened->facts();
  if (!f.ok) return fail(f.passingError ? f.passingReason : "is no picture");
  // The metadata first: it is read in one go, and a photo whose metadata cannot be read is not
  // decoded for nothing.
  Value metadata = readImageMetadataOfFile(opened->fd(), f.header, &why);
  if (metadata.isNull()) return fail(hasPrefix(why, "the file ") ? why.substr(9) : why);
  DecodedImage failure;
  CGImageRef image = PictureCache::shared().fullImage(path_, *opened, &failure);
  if (!image) return fail(failure.readError ? failure.error : "does not decode (" + failure.error + ")");
  return Picture{image, orientationOfExif(f.header.exifOrientation), std::move(metadata)};
}

int ALAssetRepresentation::orientation() const {
  auto f = PictureCache::shared().facts(path_);
  return f && f->ok ? orientationOfExif(f->header.exifOrientation) : 0;
}

CGSize ALAssetRepresentation::dimensions() const {
  auto f = PictureCache::shared().facts(path_);
  if (!f || !f->ok) return CGSizeMake(0, 0);
  return CGSizeMake(f->header.width, f->header.height);
}

UIImagePtr ALAssetRepresentation::fullScreenImage() const {
  CGImageRef image = PictureCache::shared().fittedImage(path_, kFullScreenWidth, kFullScreenHeight);
  return image ? UIImage::imageWithCGImage(image, 1.0, UIImageOrientationUp) : nullptr;
}

Value ALAssetRepresentation::metadata() const {
  // The size and orientation are the header reader's, as everywhere else in the app, and all of it
  // is of one opening of the file.
  auto opened = PictureCache::shared().open(path_);
  if (!opened || !opened->facts().ok) return Value();
  std::string why;
  Value out = readImageMetadataOfFile(opened->fd(), opened->facts().header, &why);
  if (out.isNull()) NSLog("Photo library: the metadata of %@ cannot be read now: %@", path_, why);
  return out;
}

// ---------------------------------------------------------------------------------------------

ALAsset::ALAsset(std::string path, std::string url) : path_(std::move(path)), url_(std::move(url)) {}

Value ALAsset::valueForProperty(const std::string& property) const {
  if (property == ALAssetPropertyType) return Value(ALAssetTypePhoto);
  if (property == ALAssetPropertyAssetURL) return Value(url_);
  if (property == ALAssetPropertyURLs) {
    ALAssetRepresentation rep(path_, url_);
    return Value(Dictionary{{rep.UTI(), Value(url_)}});
  }
  if (property == ALAssetPropertyOrientation) return Value(ALAssetRepresentation(path_, url_).orientation());
  if (property == ALAssetPropertyDate) {
    auto f = PictureCache::shared().facts(path_);
    return f ? Value(Date::dateWithTimeIntervalSince1970(f->date)) : Value();
  }
  return Value();
}

std::shared_ptr<ALAssetRepresentation> ALAsset::defaultRepresentation() const {
  return std::make_shared<ALAssetRepresentation>(path_, url_);
}

CGImageRef ALAsset::thumbnail() const { return PictureCache::shared().squareThumbnail(path_); }

CGImageRef ALAsset::aspectRatioThumbnail() const { return PictureCache::shared().aspectRatioThumbnail(path_); }

// ---------------------------------------------------------------------------------------------

ALAssetsGroup::ALAssetsGroup(std::string folder, std::string name, bool savedPhotos, std::vector<std::string> moreFolders)
    : folder_(std::move(folder)), name_(std::move(name)), saved_(savedPhotos), moreFolders_(std::move(moreFolders)) {}

Value ALAssetsGroup::valueForProperty(const std::string& property) const {
  if (property == ALAssetsGroupPropertyName) return Value(name_);
  if (property == ALAssetsGroupPropertyURL) return Value("assets-library://group/?id=" + percentEscapeComponent(name_));
  return Value();
}

std::vector<std::string> ALAssetsGroup::pictureFiles() const {
  const std::string realRoot = resolvedPath(ALAssetsLibrary::libraryRoot());
  std::vector<std::string> out;
  auto list = [&](const std::string& folder) {
    auto entries = NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder);
    if (!entries) return;
    for (const auto& name : *entries) {
      if (name.empty() || name[0] == '.' || !isImageName(name)) continue;
      std::string path = stringByAppendingPathComponent(folder, name);
      bool dir = false;
      if (NSFileManager::defaultManager().fileExistsAtPath(path, &dir) && dir) continue;  // an album of its own
      // Only regular files are read: a pipe or device under a picture's name would hold the
      // listing (and a worker of the global queue) for ever.
      std::string why;
      if (!isRegularFile(path, &why)) {
        leaveOut(path, why);
        continue;
      }
      if (!insideLibrary(path, realRoot)) {
        leaveOut(path, "leads out of the library");
        continue;
      }
      out.push_back(std::move(path));
    }
  };
  list(folder_);
  for (const auto& folder : moreFolders_) list(folder);
  return out;
}

std::vector<std::string> ALAssetsGroup::assetPaths() const {
  struct Found {
    double date;
    std::string path;
  };
  std::vector<Found> found;
  for (auto& path : pictureFiles())
    if (auto f = PictureCache::shared().facts(path); f && f->ok) found.push_back({f->date, std::move(path)});
  // Newest first, as a phone's library shows them; pictures of the same moment by name.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.date != b.date ? a.date > b.date : a.path < b.path; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.path));
  return out;
}

long ALAssetsGroup::numberOfAssets() const { return static_cast<long>(assetPaths().size()); }

CGImageRef ALAssetsGroup::posterImage() const {
  auto paths = assetPaths();
  if (paths.empty()) return nullptr;
  return ALAsset(paths.front(), ALAssetsLibrary::assetURLForPath(paths.front())).thumbnail();
}

void ALAssetsGroup::enumerateAssetsUsingBlock(
    const std::function<void(std::shared_ptr<ALAsset>, long index, bool* stop)>& block) const {
  bool stop = false;
  long index = 0;
  for (const auto& path : assetPaths()) {
    block(std::make_shared<ALAsset>(path, ALAssetsLibrary::assetURLForPath(path)), index++, &stop);
    if (stop) break;
  }
  block(nullptr, NSNotFoundIndex, &stop);
}

// ---------------------------------------------------------------------------------------------

void ALAssetsLibrary::enumerateGroupsWithTypes(unsigned types, GroupBlock block, FailureBlock failure) {
  auto self = shared_from_this();
  // The folders are read, and every picture's header looked at, on a background queue and
  // several files at a time (a first look at a large folder waits on the disk): the counts the
  // list shows next then cost the main thread nothing. The groups are handed over on the main
  // thread.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [self, types, block, failure] {
    auto fail = [&](const std::string& error) {
      NSError e = libraryError(ALAssetsLibraryDataUnavailableError, "The photo library is not available.", error);
      RunLoop::main().post([self, failure, e] {
        if (failure) failure(e);
      });
    };
    std::string root = libraryRoot();
    std::string error;
    std::string saved = stringByAppendingPathComponent(root, savedPhotosFolderName());
    if (!NSFileManager::defaultManager().createDirectoryAtPath(saved, true, &error)) return fail(error);
    auto entries = NSFileManager::defaultManager().contentsOfDirectoryAtPath(root, &error);
    if (!entries) return fail(error);
    std::vector<std::shared_ptr<ALAssetsGroup>> groups;
    // The pictures lying directly in the library's folder are the person's own camera roll: they
    // join those the app saved.
    if (types & ALAssetsGroupSavedPhotos)
      groups.push_back(std::make_shared<ALAssetsGroup>(saved, savedPhotosFolderName(), true, std::vector<std::string>{root}));
    if (types & (ALAssetsGroupAlbum | ALAssetsGroupLibrary | ALAssetsGroupEvent | ALAssetsGroupFaces)) {
      const std::string realRoot = resolvedPath(root);
      std::sort(entries->begin(), entries->end());
      for (const auto& name : *entries) {
        if (name.empty() || name[0] == '.' || name == savedPhotosFolderName()) continue;
        std::string path = stringByAppendingPathComponent(root, name);
        bool dir = false;
        if (NSFileManager::defaultManager().fileExistsAtPath(path, &dir) && dir && insideLibrary(path, realRoot))
          groups.push_back(std::make_shared<ALAssetsGroup>(path, name, false));
      }
    }
    std::vector<std::string> pictures;
    for (const auto& g : groups) {
      auto files = g->pictureFiles();
      pictures.insert(pictures.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    }
    dispatch_apply(pictures.size(), dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [&](size_t i) { PictureCache::shared().facts(pictures[i]); });
    RunLoop::main().post([self, groups, block] {
      bool stop = false;
      for (const auto& g : groups) {
        block(g, &stop);
        if (stop) break;
      }
      block(nullptr, &stop);
    });
  });
}

void ALAssetsLibrary::assetForURL(const std::string& url, std::function<void(std::shared_ptr<ALAsset>)> result,
                                  FailureBlock failure) {
  auto self = shared_from_this();
  RunLoop::main().post([self, url, result, failure] {
    auto path = pathForAssetURL(url);
    const auto facts = path ? PictureCache::shared().facts(*path) : std::nullopt;
    if (facts && facts->passingError && failure) {
      // Not looked at this time, for a reason that is not the file's: it is not said to be gone.
      failure(libraryError(ALAssetsLibraryDataUnavailableError, "The asset's data is not available.",
                           facts->passingReason));
      return;
    }
    if (!facts || !facts->ok) {
      if (result) result(nullptr);
      return;
    }
    if (result) result(std::make_shared<ALAsset>(*path, url));
  });
}

void ALAssetsLibrary::writeImageDataToSavedPhotosAlbum(const Data& imageData, const Value& metadata, WriteCompletion completion) {
  auto self = shared_from_this();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [self, imageData, metadata, completion] {
    auto fail = [&](long code, const std::string& description, const std::string& reason) {
      NSError e = libraryError(code, description, reason);
      if (completion) completion(std::string(), &e);
    };
    DecodedImage check = decodeImageData(imageData.data(), imageData.size());
    if (!check.image) return fail(ALAssetsLibraryWriteDataEncodingError, "The image data could not be decoded.", check.error);
    bool png = imageData.size() > 4 && imageData[0] == 0x89 && imageData[1] == 'P';
    Data bytes = imageData;
    if (!png && !metadata.isNull()) {
      std::string error;
      bytes = writeImageMetadata(imageData, metadata, &error);
      if (bytes.empty()) return fail(ALAssetsLibraryWriteDataEncodingError, "The metadata could not be written.", error);
    }
    std::string folder = stringByAppendingPathComponent(libraryRoot(), savedPhotosFolderName());
    std::string error;
    std::string path;
    {
      std::lock_guard<std::mutex> lock(writeMutex());
      if (!NSFileManager::defaultManager().createDirectoryAtPath(folder, true, &error))
        return fail(ALAssetsLibraryWriteFailedError, "The photo library could not be written.", error);
      path = writeNewPhoto(folder, bytes, png ? "PNG" : "JPG", &error);
      if (path.empty()) return fail(ALAssetsLibraryWriteFailedError, "The photo library could not be written.", error);
    }
    if (completion) completion(assetURLForPath(path), nullptr);
  });
}

void ALAssetsLibrary::writeImageToSavedPhotosAlbum(CGImageRef image, const Value& metadata, WriteCompletion completion) {
  if (!image) {
    auto self = shared_from_this();
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [self, completion] {
      NSError e = libraryError(ALAssetsLibraryWriteDataEncodingError, "There is no image to write.");
      if (completion) completion(std::string(), &e);
    });
    return;
  }
  Data jpeg = encodeJPEG(*image, 0.9);
  writeImageDataToSavedPhotosAlbum(jpeg, metadata, std::move(completion));
}

}  // namespace platform
