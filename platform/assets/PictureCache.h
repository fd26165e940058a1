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

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

struct PictureFacts {
  long long size = 0, mtime = 0;  // the file as it was read (bytes, nanoseconds)
  bool ok = false;                // a picture by its header and end
  PictureFile header;
  double date = 0;                // when it was taken: Exif capture time, else the file's time
};

class PictureCache {
 public:
  static PictureCache& shared();

  static constexpr int kThumbnailSide = 150;

  // The facts of a picture file; a rejected file is logged once with the reason. nullopt when
  // the file is gone.
  std::optional<PictureFacts> facts(const std::string& path);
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
  // The whole picture as stored, and its orientation (UIImageOrientation).
  CGImageRef fullImage(const std::string& path, int* orientation);

  // Forgets every file (a benchmark measures a first listing again and again).
  void clear();

  // Told, on the thread that found it, each time a version of a file is first found not to
  // decode: views that show the picture change their look at once. One listener.
  void setUndecodableListener(std::function<void(const std::string& path)> listener);

 private:
  PictureCache() = default;
  struct Kept {
    long long size, mtime;
    CGImageRef image;
    std::list<std::string>::iterator place;
  };
  // Remembers (and logs once) that this version of the file does not decode.
  void markUndecodable(const std::string& path, const PictureFacts& f, const std::string& why);
  void keep(const std::string& path, const PictureFacts& f, CGImageRef image);
  // A decode of the file reduced to at least `minWidth` x `minHeight` as stored; a failure is
  // remembered.
  DecodedImage decode(const std::string& path, const PictureFacts& f, int minWidth, int minHeight);

  std::mutex m_;
  std::map<std::string, PictureFacts> facts_;
  std::map<std::string, std::pair<long long, long long>> undecodable_;
  std::map<std::string, Kept> thumbnails_;
  std::list<std::string> order_;  // most recently used first
  std::function<void(const std::string&)> undecodableListener_;
};

}  // namespace platform
