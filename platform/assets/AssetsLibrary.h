#pragma once
// The system photo library as folders. Root: VORANDEL_PHOTO_LIBRARY, else "Vorandel" in the
// user's pictures folder ($XDG_PICTURES_DIR or ~/Pictures). The saved-photos group ("Saved
// Photos") holds the pictures lying directly in the root and those in its "Saved Photos" folder;
// every other folder under the root is a group of its own. Assets are the JPEG, PNG and HEIF (.heic, .heif) files
// (any case of extension) whose header and end are whole and whose size is possible (see
// platform/graphics/PictureFile.h: nothing but those is read to list them), newest first (Exif
// capture time, else the file's time); other files, hidden names, links that lead out of the
// root, and named pipes, sockets and devices under a picture's name (never opened: a pipe would
// hold the listing for ever) are left out, each logged once with the reason. A listed picture
// whose data turns out not to decode gives no thumbnail and no image (and is logged once). Writes go
// to the "Saved Photos" folder as IMG_<n>.JPG / .PNG; a number (so a name and its URL) is never
// given again, also after its photo was deleted, and a photo appears under its name only once it
// is whole.
//
// Asset URLs: "assets-library://asset/asset.JPG?id=<path under the root, percent-escaped>&ext=JPG";
// a URL that points outside the root is refused.
//
// What this stand-in leaves out: videos, albums made by the user through the library, photo
// streams, edits, change notifications.
#include "platform/assets/PictureCache.h"
#include "platform/data/NSError.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIImage.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* ALAssetPropertyType = "ALAssetPropertyType";
inline constexpr const char* ALAssetPropertyURLs = "ALAssetPropertyURLs";
inline constexpr const char* ALAssetPropertyAssetURL = "ALAssetPropertyAssetURL";
inline constexpr const char* ALAssetPropertyDate = "ALAssetPropertyDate";
inline constexpr const char* ALAssetPropertyOrientation = "ALAssetPropertyOrientation";
inline constexpr const char* ALAssetTypePhoto = "ALAssetTypePhoto";
inline constexpr const char* ALAssetsGroupPropertyName = "ALAssetsGroupPropertyName";
inline constexpr const char* ALAssetsGroupPropertyURL = "ALAssetsGroupPropertyURL";
inline constexpr const char* ALAssetsLibraryErrorDomain = "ALAssetsLibraryErrorDomain";
inline constexpr long ALAssetsLibraryUnknownError = -1;
inline constexpr long ALAssetsLibraryWriteFailedError = -3300;
inline constexpr long ALAssetsLibraryWriteDataEncodingError = -3302;
inline constexpr long ALAssetsLibraryDataUnavailableError = -3310;
inline constexpr long NSNotFoundIndex = -1;

enum ALAssetsGroupType : unsigned {
  ALAssetsGroupLibrary = 1u << 0,
  ALAssetsGroupAlbum = 1u << 1,
  ALAssetsGroupEvent = 1u << 2,
  ALAssetsGroupFaces = 1u << 3,
  ALAssetsGroupSavedPhotos = 1u << 4,
  ALAssetsGroupAll = 0xFFFFFFFFu,
};

// An asset's file opened once (ALAssetRepresentation::openFile): every read is of the version that
// was opened, also when another file is renamed over its name meanwhile, so a copy made through it
// is never spliced from two files. A rewrite in place of the file itself shows in isOneVersion().
// Every read goes through readFileAt (an interrupted or partial read is taken up again).
class ALAssetFile {
 public:
  ~ALAssetFile();
  ALAssetFile(const ALAssetFile&) = delete;
  ALAssetFile& operator=(const ALAssetFile&) = delete;

  // As ALAssetRepresentation::getBytes, of this version.
  size_t getBytes(uint8_t* buffer, long long offset, size_t length, NSError* error) const;
  // The version opened (its size: the bytes there are to read).
  const FileVersion& version() const { return version_; }
  long long size() const { return version_.size; }
  // The descriptor, for readers of this version that read where they need (readPictureFile,
  // decodeImageFile, readImageMetadataOfFile): never read by its offset, never closed.
  int fd() const { return fd_; }
  // Whether a copy of `size` bytes read through this opening, handed back by `readCopy` (false
  // with the errno, or kReadEndedEarly, when it cannot), is one whole version of the file. So it
  // is when nothing of the file moved since it was opened. When its change or modification time
  // moved (its permissions changed, another of its names was replaced, it was rewritten and its
  // times put back) the file is read again through this opening and compared: the same bytes, with
  // the file unmoved while they were read, are that version; any difference is a change, and bytes
  // read before and after it may belong to two versions. A read of either side that fails tells
  // nothing: it is said as such, with its errno in `readError`.
  using CopyReader = std::function<bool(long long offset, uint8_t* out, size_t size, int* error)>;
  enum class CopyCheck { OneVersion, Changed, FileUnreadable, CopyUnreadable };
  CopyCheck checkCopy(long long size, const CopyReader& readCopy, int* readError = nullptr) const;

 private:
  friend class ALAssetRepresentation;
  ALAssetFile(int fd, const FileVersion& version, std::string path);
  int fd_;
  FileVersion version_;
  std::string path_;
};

class ALAssetRepresentation {
 public:
  explicit ALAssetRepresentation(std::string path, std::string url);
  const std::string& filename() const { return name_; }
  const std::string& url() const { return url_; }
  std::string UTI() const;
  // File size in bytes.
  long long size() const;
  // Copies up to `length` bytes from `offset`; the count copied (0 with `error` past the end or
  // when the file is gone). Each call opens the file anew: a reader of several parts that must be
  // of one version reads them through openFile().
  size_t getBytes(uint8_t* buffer, long long offset, size_t length, NSError* error) const;
  // The file opened for reading; nullptr with `error` when it is gone or no regular file (its
  // localizedFailureReason says which, as a phrase that follows "the file": "is a named pipe, not
  // a picture file").
  std::shared_ptr<ALAssetFile> openFile(NSError* error) const;
  // The picture fitted within the screen's pixels (640 x 1136), orientation applied.
  static constexpr int kFullScreenWidth = 640, kFullScreenHeight = 1136;
  UIImagePtr fullScreenImage() const;
  // The whole picture as stored (orientation not applied; see orientation()).
  CGImageRef fullResolutionImage() const;
  // The whole picture as stored, its orientation and its metadata, all of one opening of the file
  // (a file renamed over its name meanwhile changes none of them). nullopt with `error` (its
  // localizedFailureReason a phrase that follows "the file") when the file cannot be opened or
  // read whole, is no picture, or does not decode: pixels are never handed out without the
  // metadata they came with.
  struct Picture {
    CGImageRef image;      // as stored
    int orientation = 0;   // UIImageOrientation
    Value metadata;        // as metadata() gives it
  };
  std::optional<Picture> fullResolutionPicture(NSError* error) const;
  // EXIF orientation as a UIImageOrientation (0..7).
  int orientation() const;
  CGSize dimensions() const;
  // The metadata of one opening of the file (readImageMetadataOfFile): PixelWidth/Height and
  // Orientation as the header reader gives them (PictureFile.h), DPI, {Exif}, {TIFF}, {GPS} as
  // exiv2 reads them from the Exif header that reader chose. Null for a file that is no readable
  // picture.
  Value metadata() const;

 private:
  std::string path_, url_, name_;
};

class ALAsset {
 public:
  ALAsset(std::string path, std::string url);
  Value valueForProperty(const std::string& property) const;
  std::shared_ptr<ALAssetRepresentation> defaultRepresentation() const;
  // A square crop of the picture, upright, 150 x 150 pixels (the recently used ones are kept);
  // nullptr for a file that is no readable picture. Made on the calling thread: views on screen
  // use ALAssetThumbnails.
  CGImageRef thumbnail() const;
  CGImageRef aspectRatioThumbnail() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_, url_;
};

class ALAssetsFilter {
 public:
  static std::shared_ptr<ALAssetsFilter> allPhotos() { return std::make_shared<ALAssetsFilter>(); }
  static std::shared_ptr<ALAssetsFilter> allAssets() { return std::make_shared<ALAssetsFilter>(); }
};

class ALAssetsGroup {
 public:
  // The pictures of `folder` and of `moreFolders` (not their sub-folders).
  ALAssetsGroup(std::string folder, std::string name, bool savedPhotos, std::vector<std::string> moreFolders = {});
  Value valueForProperty(const std::string& property) const;
  const std::string& name() const { return name_; }
  void setAssetsFilter(std::shared_ptr<ALAssetsFilter> filter) { filter_ = std::move(filter); }
  // Readable pictures of the folders (unreadable files are left out, with the reason logged once).
  long numberOfAssets() const;
  // The newest picture's thumbnail; nullptr for an empty group. Made on the calling thread:
  // views on screen use ALAssetThumbnails::showPoster.
  CGImageRef posterImage() const;
  // Synchronous: each asset, newest first, with its index, then once with nullptr and
  // NSNotFoundIndex. Setting *stop ends it (the closing call still comes).
  void enumerateAssetsUsingBlock(const std::function<void(std::shared_ptr<ALAsset>, long index, bool* stop)>& block) const;
  const std::string& folder() const { return folder_; }
  bool isSavedPhotos() const { return saved_; }

 private:
  friend class ALAssetThumbnails;
  friend class ALAssetsLibrary;
  // The files of its folders named as pictures, inside the library, in no order.
  std::vector<std::string> pictureFiles() const;
  std::vector<std::string> assetPaths() const;
  std::string folder_, name_;
  bool saved_;
  std::vector<std::string> moreFolders_;
  std::shared_ptr<ALAssetsFilter> filter_;
};

class ALAssetsLibrary : public std::enable_shared_from_this<ALAssetsLibrary> {
 public:
  using GroupBlock = std::function<void(std::shared_ptr<ALAssetsGroup> group, bool* stop)>;
  using FailureBlock = std::function<void(const NSError&)>;
  using WriteCompletion = std::function<void(const std::string& assetURL, const NSError* error)>;

  ALAssetsLibrary() = default;
  static std::string libraryRoot();
  static std::string savedPhotosFolderName() { return "Saved Photos"; }

  // Asynchronous: the folders are read (and their pictures' headers) on a background queue, then
  // the groups of `types` (saved photos first, then the other folders by name) are handed to
  // `block` on the main thread, then one call with nullptr. A root that cannot be read goes to
  // `failure`, on the main thread.
  void enumerateGroupsWithTypes(unsigned types, GroupBlock block, FailureBlock failure);
  // Asynchronous on the main thread: the asset, or nullptr for a URL that names no readable picture.
  // A picture that could not be looked at for a passing reason (an open or a read that failed for
  // the system's reason, not the file's) goes to `failure`, its localizedFailureReason a phrase
  // that follows "the file".
  void assetForURL(const std::string& url, std::function<void(std::shared_ptr<ALAsset>)> result, FailureBlock failure);
  // Writes JPEG data (with `metadata` merged in) into the saved-photos group. The completion runs
  // on a background thread with the new asset's URL, or an error.
  void writeImageDataToSavedPhotosAlbum(const Data& imageData, const Value& metadata, WriteCompletion completion);
  // Encodes the bitmap as JPEG (quality 0.9) with `metadata`, then as above.
  void writeImageToSavedPhotosAlbum(CGImageRef image, const Value& metadata, WriteCompletion completion);

  // The path an asset URL names (nullopt for a foreign or escaping URL).
  static std::optional<std::string> pathForAssetURL(const std::string& url);
  static std::string assetURLForPath(const std::string& path);
};

}  // namespace platform
