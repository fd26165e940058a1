#pragma once
// What the library knows of its picture files, shared by the library, its assets and the
// thumbnails shown on screen: the facts of each file's header (read once until the file changes),
// the recently made thumbnails, and the pictures found not to decode. Thread-safe.
//
// Pixels are decoded only here, and never more than asked for: thumbnails from the Exif
// thumbnail when it is large enough, else by a reduced decode; screen-sized pictures reduced;
// the whole picture only for fullResolutionImage.
#include "platform/graphics/PictureFile.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIImage.h"

#include <sys/stat.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Which version of a file a fact is of. Size and modification time alone miss a file rewritten in
// place whose time was put back (cp -p, rsync -t, touch -r): that changes its change time. A file
// renamed over the name is another inode.
struct FileVersion {
  long long device = 0, inode = 0;
  long long size = 0;              // bytes
  long long mtime = 0, ctime = 0;  // nanoseconds
  static FileVersion of(const struct stat& st);
  bool operator==(const FileVersion&) const = default;
};

struct PictureFacts {
  FileVersion version;  // the file as it was read
  bool ok = false;      // a picture by its header and end
  PictureFile header;
  double date = 0;      // when it was taken: Exif capture time, else the file's time
  // Why a file was refused this time only (never kept): the errno of an open or read that failed
  // for a passing reason (isErrorOfTheFile), or kReadEndedEarly. 0 for facts the file decides.
  int passingError = 0;
  // That failure as a phrase that follows "the file" ("cannot be opened (Too many open files)").
  std::string passingReason;
};

// A picture file opened once, with the facts of the version opened: whatever is read through `fd`
// (its pixels, its Exif thumbnail, its metadata) is of that version, whatever its name leads to
// meanwhile. Closed with the object.
class OpenedPicture {
 public:
  OpenedPicture(int fd, PictureFacts facts) : fd_(fd), facts_(std::move(facts)) {}
  ~OpenedPicture();
  OpenedPicture(const OpenedPicture&) = delete;
  OpenedPicture& operator=(const OpenedPicture&) = delete;
  int fd() const { return fd_; }
  const PictureFacts& facts() const { return facts_; }

 private:
  int fd_;
  PictureFacts facts_;
};

class PictureCache {
 public:
  static PictureCache& shared();

  static constexpr int kThumbnailSide = 150;

  // The facts of a picture file; a rejected file is logged once with the reason. nullopt when
  // the file is gone. Only what the file decides is kept (its bytes, its type, its permissions):
  // a file refused because an open or a read of it failed for a passing reason (out of
  // descriptors or memory, a failing disk, a read that ended before the file's size: see
  // isErrorOfTheFile) is refused this time only, with passingError set; the next call reads the
  // file again.
  std::optional<PictureFacts> facts(const std::string& path);
  // The file at `path` opened, with the facts of the version opened (kept ones when they are of
  // it, else read from the descriptor); nullptr when it is gone or no regular file, with `reason`
  // (a phrase that follows "the file") when given.
  std::unique_ptr<OpenedPicture> open(const std::string& path, std::string* reason = nullptr);
  bool readable(const std::string& path) {
    auto f = facts(path);
    return f && f->ok;
  }
  // Whether a decode of this version of the file failed already.
  bool undecodable(const std::string& path, const PictureFacts& f);

  // The square thumbnail (kThumbnailSide pixels, upright) kept from an earlier call while the
  // file is unchanged, else nullptr.
  CGImageRef keptThumbnail(const std::string& path, const PictureFacts& f);
  // The square thumbnail, made now when none is kept. nullptr for a file that is no picture or
  // does not decode.
  CGImageRef squareThumbnail(const std::string& path);
  // The picture upright, its longer side kThumbnailSide pixels (never enlarged).
  CGImageRef aspectRatioThumbnail(const std::string& path);
  // The picture upright, fitted within `maxWidth` x `maxHeight` pixels (never enlarged).
  CGImageRef fittedImage(const std::string& path, int maxWidth, int maxHeight);
  // The same of a copy (open at `copy`) of the version `version` of the file at `path`, whose
  // header (read from that descriptor) is `header`. When its bytes do not decode, that version of
  // `path` is known not to decode from then on, as after a failed decode of the file itself:
  // views that show it change their look at once. A failed read of the copy is no verdict on
  // `path` and is left to the caller to tell: `failure` (when given) receives why the decode
  // failed (its readError set for a read).
  CGImageRef fittedImageOfCopy(const std::string& path, const FileVersion& version, int copy, const PictureFile& header,
                               int maxWidth, int maxHeight, DecodedImage* failure = nullptr);
  // The whole picture as stored, and its orientation (UIImageOrientation).
  CGImageRef fullImage(const std::string& path, int* orientation);
  // The whole picture as stored of the file `path` opened as `opened` (open()); nullptr with
  // `failure` (when given) as above.
  CGImageRef fullImage(const std::string& path, const OpenedPicture& opened, DecodedImage* failure = nullptr);

  // Forgets every file (a benchmark measures a first listing again and again).
  void clear();

  // Told, on the thread that found it, each time a version of a file is first found not to
  // decode: views that show the picture change their look at once. One listener.
  void setUndecodableListener(std::function<void(const std::string& path)> listener);

 private:
  PictureCache() = default;
  struct Kept {
    FileVersion version;
    CGImageRef image;
    std::list<std::string>::iterator place;
  };
  bool undecodable(const std::string& path, const FileVersion& version);
  // Remembers (and logs once) that this version of the file does not decode.
  void markUndecodable(const std::string& path, const FileVersion& version, const std::string& why);
  void keep(const std::string& path, const PictureFacts& f, CGImageRef image);
  // The facts kept of this version of the file at `path`, if any.
  std::optional<PictureFacts> keptFacts(const std::string& path, const FileVersion& version);
  // The facts of the file at `path` open at `fd` whose status is `st`.
  PictureFacts factsOfOpened(const std::string& path, int fd, const struct stat& st);
  // A decode of the file open at `fd` (the file at `path`, or a copy of it) reduced to at least
  // `minWidth` x `minHeight` as stored; a failure of the bytes (not of a read) is remembered for
  // that version of `path`. A failed read of `path` itself is logged here; one of a copy is the
  // caller's to tell, under the copy's name.
  enum class Reading { TheFile, ACopy };
  DecodedImage decode(const std::string& path, const FileVersion& version, int fd, int minWidth, int minHeight,
                      Reading reading = Reading::TheFile);
  // fittedImage of the file at `path`, or fittedImageOfCopy, open at `fd`.
  CGImageRef fitted(const std::string& path, const FileVersion& version, int fd, const PictureFile& header, int maxWidth,
                    int maxHeight, Reading reading, DecodedImage* failure);

  std::mutex m_;
  std::map<std::string, PictureFacts> facts_;
  std::map<std::string, FileVersion> undecodable_;
  std::map<std::string, Kept> thumbnails_;
  std::list<std::string> order_;  // most recently used first
  std::function<void(const std::string&)> undecodableListener_;
};

}  // namespace platform
