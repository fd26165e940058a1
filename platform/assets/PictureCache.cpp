// The library's knowledge of its files: header facts, thumbnails, pictures that do not decode.
#include "platform/assets/PictureCache.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/OpenCV.h"

#include <opencv2/imgproc.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace platform {

namespace {

constexpr size_t kThumbnailsKept = 256;  // about 23 MB of 150 x 150 thumbnails
// An Exif thumbnail stands for the picture only when its sides keep the picture's proportions:
// some cameras letterbox a wide photo's thumbnail into 4:3.
constexpr double kThumbnailAspectTolerance = 0.02;

CGImageRef resizedTo(const CGImageRef& image, int w, int h) {
  if (!image || w <= 0 || h <= 0) return nullptr;
  if (image->width() == w && image->height() == h) return image;
  cv::Mat src = matFromCGImage(*image, ChannelOrder::BGRA);
  cv::Mat dst;
  cv::resize(src, dst, cv::Size(w, h), 0, 0, w < image->width() ? cv::INTER_AREA : cv::INTER_LINEAR);
  return cgImageFromMat(dst, ChannelOrder::BGRA, image->isOpaque());
}

CGImageRef upright(const CGImageRef& image, int orientation) {
  if (!image || orientation == 0) return image;
  return orientedCGImage(*UIImage::imageWithCGImage(image, 1.0, static_cast<UIImageOrientation>(orientation)));
}

// The file's modification time, in seconds since 1970.
double fileTime(const struct stat& st) { return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9; }

// When a picture was taken: its Exif capture time (local time, as cameras write it), else the
// file's modification time.
double dateTaken(const PictureFile& header, double mtime) {
  if (!header.dateTimeOriginal.empty())
    if (auto d = NSDateFormatter("yyyy:MM:dd HH:mm:ss").dateFromString(header.dateTimeOriginal))
      return d->timeIntervalSince1970();
  return mtime;
}

// The Exif thumbnail of a JPEG (open at `fd`) when it is whole, at least `side` pixels on its
// shorter side and of the picture's proportions; else nullptr.
CGImageRef exifThumbnail(int fd, const PictureFacts& f, int side) {
  const PictureFile& h = f.header;
  if (h.kind != PictureFile::Kind::JPEG || h.thumbnailLength <= 0 || h.thumbnailLength > 65536) return nullptr;
  Data bytes(static_cast<size_t>(h.thumbnailLength));
  if (readFileAt(fd, bytes.data(), bytes.size(), h.thumbnailOffset) != bytes.size()) return nullptr;
  // Judged by its header first: most cameras' thumbnails are too small for the grid.
  const auto thumb = readPictureBytes(bytes.data(), bytes.size());
  if (!thumb || thumb->kind != PictureFile::Kind::JPEG) return nullptr;
  const int tw = thumb->width, th = thumb->height;
  if (std::min(tw, th) < side) return nullptr;
  if (std::fabs(static_cast<double>(tw) * h.height - static_cast<double>(th) * h.width) >
      kThumbnailAspectTolerance * th * h.width)
    return nullptr;
  DecodedImage d = decodeImageData(bytes.data(), bytes.size(), 4096ull * 4096);
  if (!d.image || d.image->width() != tw || d.image->height() != th) return nullptr;
  return d.image;
}

}  // namespace

FileVersion FileVersion::of(const struct stat& st) {
  FileVersion v;
  v.device = static_cast<long long>(st.st_dev);
  v.inode = static_cast<long long>(st.st_ino);
  v.size = st.st_size;
  v.mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  v.ctime = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  return v;
}

PictureCache& PictureCache::shared() {
  // Never destroyed: thumbnail workers may still use it while the process ends.
  static PictureCache* cache = new PictureCache();
  return *cache;
}

OpenedPicture::~OpenedPicture() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<PictureFacts> PictureCache::keptFacts(const std::string& path, const FileVersion& version) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = facts_.find(path);
  if (it != facts_.end() && it->second.version == version) return it->second;
  return std::nullopt;
}

namespace {
// A file refused this time only, for a failure that is not the file's: said every time (it may
// not happen again), never kept.
PictureFacts refusedForNow(const std::string& path, const struct stat* st, int error, const std::string& reason) {
  PictureFacts f;
  if (st) {
    f.version = FileVersion::of(*st);
    f.date = fileTime(*st);
  }
  f.passingError = error;
  f.passingReason = reason;
  NSLog("Photo library: skipping %@ for now: the file %@", path, reason);
  return f;
}
}  // namespace

std::optional<PictureFacts> PictureCache::facts(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (isErrorOfTheFile(error)) return std::nullopt;  // gone
    return refusedForNow(path, nullptr, error, cannotBeOpened(error));
  }
  if (auto kept = keptFacts(path, FileVersion::of(st))) return kept;
  // The facts are of the file opened: its version is taken from what was opened, not from the
  // name, which may lead to another file by now.
  std::string reason;
  int error = 0;
  const int fd = openRegularFile(path, &reason, &error);
  if (fd < 0) {
    if (error && !isErrorOfTheFile(error)) return refusedForNow(path, &st, error, reason);
    // Gone, or no regular file (any more), or not this user's to read: said once, as any refusal.
    PictureFacts f;
    f.version = FileVersion::of(st);
    f.date = fileTime(st);
    NSLog("Photo library: skipping %@: the file %@", path, reason);
    std::lock_guard<std::mutex> lock(m_);
    facts_[path] = f;
    return f;
  }
  struct stat opened {};
  PictureFacts f;
  if (::fstat(fd, &opened) == 0) {
    f = factsOfOpened(path, fd, opened);
  } else {
    error = errno;
    f = refusedForNow(path, &st, error, cannotBeOpened(error));
  }
  ::close(fd);
  return f;
}

std::unique_ptr<OpenedPicture> PictureCache::open(const std::string& path, std::string* reason) {
  std::string why;
  const int fd = openRegularFile(path, &why);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    why = cannotBeOpened(errno);
    ::close(fd);
  } else if (fd >= 0) {
    return std::make_unique<OpenedPicture>(fd, factsOfOpened(path, fd, st));
  }
  if (reason) *reason = why;
  return nullptr;
}

PictureFacts PictureCache::factsOfOpened(const std::string& path, int fd, const struct stat& st) {
  const FileVersion version = FileVersion::of(st);
  if (auto kept = keptFacts(path, version)) return *kept;
  std::string reason;
  int readError = 0;
  const std::optional<PictureFile> header = readPictureFile(fd, &reason, &readError);
  PictureFacts f;
  f.version = version;
  f.date = fileTime(st);
  if (header) {
    f.ok = true;
    f.header = *header;
    f.date = dateTaken(f.header, f.date);
  } else if (readError) {
    // A read that failed, or ended before the file's size, says nothing of the file's bytes: it is
    // read again next time.
    return refusedForNow(path, &st, readError, reason);
  } else {
    NSLog("Photo library: skipping %@: the file %@", path, reason);
  }
  std::lock_guard<std::mutex> lock(m_);
  facts_[path] = f;
  return f;
}

bool PictureCache::undecodable(const std::string& path, const PictureFacts& f) { return undecodable(path, f.version); }

bool PictureCache::undecodable(const std::string& path, const FileVersion& version) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = undecodable_.find(path);
  return it != undecodable_.end() && it->second == version;
}

void PictureCache::markUndecodable(const std::string& path, const FileVersion& version, const std::string& why) {
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard<std::mutex> lock(m_);
    auto [it, added] = undecodable_.try_emplace(path, version);
    if (!added && it->second == version) return;
    it->second = version;
    listener = undecodableListener_;
  }
  NSLog("Photo library: %@ cannot be shown: it does not decode (%@)", path, why);
  if (listener) listener(path);
}

void PictureCache::setUndecodableListener(std::function<void(const std::string& path)> listener) {
  std::lock_guard<std::mutex> lock(m_);
  undecodableListener_ = std::move(listener);
}

DecodedImage PictureCache::decode(const std::string& path, const FileVersion& version, int fd, int minWidth,
                                  int minHeight, Reading reading) {
  if (undecodable(path, version)) return {nullptr, 0, "does not decode"};
  DecodedImage d = decodeImageFile(fd, minWidth, minHeight, kLibraryMaxPixels);
  if (d.image) return d;
  // A read that failed says nothing of the file's bytes: a later decode may read them whole.
  if (!d.readError) markUndecodable(path, version, d.error);
  else if (reading == Reading::TheFile) NSLog("Photo library: %@ cannot be shown now: the file %@", path, d.error);
  return d;
}

void PictureCache::clear() {
  std::lock_guard<std::mutex> lock(m_);
  facts_.clear();
  undecodable_.clear();
  thumbnails_.clear();
  order_.clear();
}

CGImageRef PictureCache::keptThumbnail(const std::string& path, const PictureFacts& f) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = thumbnails_.find(path);
  if (it == thumbnails_.end() || !(it->second.version == f.version)) return nullptr;
  order_.splice(order_.begin(), order_, it->second.place);
  return it->second.image;
}

void PictureCache::keep(const std::string& path, const PictureFacts& f, CGImageRef image) {
  std::lock_guard<std::mutex> lock(m_);
  if (auto it = thumbnails_.find(path); it != thumbnails_.end()) {
    order_.erase(it->second.place);
    thumbnails_.erase(it);
  }
  order_.push_front(path);
  thumbnails_[path] = Kept{f.version, std::move(image), order_.begin()};
  while (thumbnails_.size() > kThumbnailsKept) {
    thumbnails_.erase(order_.back());
    order_.pop_back();
  }
}

CGImageRef PictureCache::squareThumbnail(const std::string& path) {
  // Made of one opening of the file: the Exif thumbnail, the pixels and the orientation that turns
  // them are of the version whose facts are kept with it.
  auto opened = open(path);
  if (!opened || !opened->facts().ok) return nullptr;
  const PictureFacts& of = opened->facts();
  if (CGImageRef kept = keptThumbnail(path, of)) return kept;
  CGImageRef stored = exifThumbnail(opened->fd(), of, kThumbnailSide);
  if (!stored) stored = decode(path, of.version, opened->fd(), kThumbnailSide, kThumbnailSide).image;
  if (!stored) return nullptr;
  const int side = std::min(stored->width(), stored->height());
  CGImageRef square = CGImageCreateWithImageInRect(
      stored, CGRectMake((stored->width() - side) / 2, (stored->height() - side) / 2, side, side));
  CGImageRef made = upright(resizedTo(square, kThumbnailSide, kThumbnailSide), orientationOfExif(of.header.exifOrientation));
  if (made) keep(path, of, made);
  return made;
}

CGImageRef PictureCache::aspectRatioThumbnail(const std::string& path) {
  auto opened = open(path);
  if (!opened || !opened->facts().ok) return nullptr;
  const PictureFacts& f = opened->facts();
  const int w = f.header.width, h = f.header.height;
  const double scale = std::min(1.0, static_cast<double>(kThumbnailSide) / std::max(w, h));
  const int tw = std::max(1, static_cast<int>(w * scale + 0.5)), th = std::max(1, static_cast<int>(h * scale + 0.5));
  CGImageRef stored = decode(path, f.version, opened->fd(), tw, th).image;
  if (!stored) return nullptr;
  return upright(resizedTo(stored, tw, th), orientationOfExif(f.header.exifOrientation));
}

CGImageRef PictureCache::fittedImage(const std::string& path, int maxWidth, int maxHeight) {
  auto opened = open(path);
  if (!opened || !opened->facts().ok) return nullptr;
  const PictureFacts& f = opened->facts();
  return fitted(path, f.version, opened->fd(), f.header, maxWidth, maxHeight, Reading::TheFile, nullptr);
}

CGImageRef PictureCache::fittedImageOfCopy(const std::string& path, const FileVersion& version, int copy,
                                           const PictureFile& header, int maxWidth, int maxHeight, DecodedImage* failure) {
  return fitted(path, version, copy, header, maxWidth, maxHeight, Reading::ACopy, failure);
}

CGImageRef PictureCache::fitted(const std::string& path, const FileVersion& version, int fd, const PictureFile& header,
                                int maxWidth, int maxHeight, Reading reading, DecodedImage* failure) {
  if (maxWidth < 1 || maxHeight < 1 || header.width < 1 || header.height < 1) {
    if (failure) *failure = {nullptr, 0, "has no pixel size"};
    return nullptr;
  }
  const bool turn = isTurnedOrientation(orientationOfExif(header.exifOrientation));
  // Sides once upright.
  const double uw = turn ? header.height : header.width, uh = turn ? header.width : header.height;
  const double scale = std::min({1.0, maxWidth / uw, maxHeight / uh});
  const int fw = std::max(1, static_cast<int>(uw * scale + 0.5)), fh = std::max(1, static_cast<int>(uh * scale + 0.5));
  const int sw = turn ? fh : fw, sh = turn ? fw : fh;  // the same as stored
  DecodedImage d = decode(path, version, fd, sw, sh, reading);
  if (!d.image) {
    if (failure) *failure = std::move(d);
    return nullptr;
  }
  return upright(resizedTo(d.image, sw, sh), orientationOfExif(header.exifOrientation));
}

CGImageRef PictureCache::fullImage(const std::string& path, int* orientation) {
  auto opened = open(path);
  if (!opened || !opened->facts().ok) return nullptr;
  if (orientation) *orientation = orientationOfExif(opened->facts().header.exifOrientation);
  return fullImage(path, *opened);
}

CGImageRef PictureCache::fullImage(const std::string& path, const OpenedPicture& opened, DecodedImage* failure) {
  DecodedImage d = decode(path, opened.facts().version, opened.fd(), 0, 0);
  if (!d.image && failure) *failure = d;
  return d.image;
}

}  // namespace platform
