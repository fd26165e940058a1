#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/Album/UnsettledSaves.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <string_view>

#include "app/foundation/DatabaseStack.h"
#include "app/foundation/Additional/UIImage+OpenCV.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "engine/colormap/PColorMapEx.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Lock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Context.h"

using namespace platform;
using UIImagePtr = platform::UIImagePtr;

namespace {
constexpr const char* kUsedMarker = "QX_USED";
constexpr const char* kNotExistedMarker = "QX_NOT_EXISTED";

// Photo-name counter of this process: after 255 comes 0.
uint8_t gCounter = 0;

std::mutex gSourceMutex;
ImagePathHelper::RecordSource gRecordSource;
double gLastSave = -1;  // seconds since 1970; -1: no save seen in this process
// Photo names handed out (or announced) in this process whose record no clean-up has seen yet:
// their files may be written before the save that records them.
std::set<std::string> gPendingNames;

// Beside the photo folder: files last written before this moment (seconds since 1970) are never
// removed by the clean-up, because the store that recorded them was set aside.
std::string keepMarkPath() {
  return stringByAppendingPathComponent(applicationDocumentsPath().value_or(documentsDirectory()),
                                        "PhotoLibrary.keep-before");
}

// The mark's moment: none without a mark; every moment (nothing is removed) when it holds no
// number, or cannot be read now (*unread then set).
std::optional<double> readKeepMark(bool* unread = nullptr) {
  int error = 0;
  auto text = textOfFile(keepMarkPath(), &error);
  if (unread) *unread = !text && error != ENOENT;
  if (!text) return error == ENOENT ? std::nullopt : std::optional<double>(std::numeric_limits<double>::infinity());
  try {
    return std::stod(*text);
  } catch (...) {
    return std::numeric_limits<double>::infinity();  // unreadable: keep everything
  }
}

// The photo name a file of the folder belongs to: its derived-picture and co-file prefixes and
// the suffix of an unfinished atomic write taken off.
std::string ownerName(std::string name) {
  if (auto tmp = name.find(".tmp."); tmp != std::string::npos) name.erase(tmp);
  for (const char* prefix : {"SYN_SMALL_", "SYN_THUMB_", "SYN_FULL_", "SMALL_", "THUMB_", "OBSCURE_"}) {
    if (name.rfind(prefix, 0) == 0) {
      name.erase(0, std::strlen(prefix));
      break;
    }
  }
  if (name.rfind("CO_", 0) == 0) {
    size_t i = 3;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    if (i > 3 && i < name.size() && name[i] == '_') name.erase(0, i + 1);
  }
  return name;
}

std::string appVersion() {
  static const std::string version = [] {
    Value v = NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion");
    return v.isNull() ? std::string() : v.stringValue();
  }();
  return version;
}

std::string deviceId() {
  SettingsModel& s = SettingsModel::getInstance();
  if (auto id = s.UDIDString()) return *id;
  // An id the settings file refused is kept for the run and offered to the file again at each ask,
  // so it stays the same until the next start (which makes another, as the file never held it).
  static std::mutex made;
  static std::string runId;
  std::lock_guard<std::mutex> lock(made);
  if (runId.empty()) runId = createUUIDString();
  const SettingWrite w = s.setUDIDString(runId);
  if (!w.inPlace()) NSLog("the device id could not be kept (%@): this run uses one of its own", w.reason());
  return runId;
}

bool exists(const std::string& path) { return NSFileManager::defaultManager().fileExistsAtPath(path); }
// A derived picture left empty (its rename reached the disk, its bytes did not) is as good as
// absent: it is made again and written over.
bool hasContent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Sides a hair above a whole number after a division (750 / 3264 * 3264) must not round up to
// the next pixel.
double snap(double v) { return std::round(v * 1e6) / 1e6; }

UIImagePtr drawIntoIntegral(const UIImagePtr& image, double w, double h) {
  CGRect r = CGRectIntegral(CGRectMake(0, 0, snap(w), snap(h)));
  if (r.size.width <= 0 || r.size.height <= 0) return nullptr;
  UIGraphicsBeginImageContextWithOptions(r.size, false, 1.0);
  image->drawInRect(r);
  UIImagePtr out = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return out;
}

enum class Format { JPEG, PNG };

std::optional<Data> encode(const UIImagePtr& image, Format format) {
  return format == Format::JPEG ? UIImageJPEGRepresentation(image, 0.8) : UIImagePNGRepresentation(image);
}

// Written on the load queue, without the caller waiting, unless a file is there by then. Every
// derived picture is written atomically: a write cut short leaves no torn file under the name.
void queueWriteIfAbsent(const UIImagePtr& image, const std::string& path, Format format, bool atomically) {
  if (!image) return;
  dispatch_async(ImagePathHelper::loadQueue(), [image, path, format, atomically] {
    if (hasContent(path)) return;
    if (auto data = encode(image, format)) writeDataToFile(*data, path, atomically);
  });
}

std::vector<UIImagePtr> readAll(const std::vector<std::string>& paths) {
  std::vector<UIImagePtr> out;
  for (const auto& p : paths)
    if (auto img = ImagePathHelper::imageOfFile(p)) out.push_back(img);
  return out;
}

int cofileCount(const Photo_v1* photo) {
  Value c = photo->cofilecount();
  return c.isNull() ? 0 : static_cast<int>(c.integerValue());
}

// Paths of every co-file of a series, or of the file name alone.
std::vector<std::string> perCofile(const Photo_v1* photo, std::string (*pathOf)(const std::string&)) {
  std::vector<std::string> out;
  if (!ImagePathHelper::fileNameValid(photo)) return out;
  std::string name = *photo->filename();
  if (!photo->isHDRPhoto()) {
    out.push_back(pathOf(name));
    return out;
  }
  int n = cofileCount(photo);
  for (int i = 0; i < n; ++i) out.push_back(pathOf(*ImagePathHelper::generateCoImageName(name, i)));
  return out;
}

double modificationTime(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

// The reorder's copy of `from` at `to`: a second name, or where the file system has none, a copy.
// Either is on the disk (the copy's bytes too) before the journal that renames it over the
// original: the original is gone after that.
bool copyForMove(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::remove(to, ec);
  if (linkFileDurably(from, to) || copyFileDurably(from, to)) return true;
  std::filesystem::remove(to, ec);  // a copy whose folder was not flushed
  return false;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Naming

dispatch_queue_t ImagePathHelper::loadQueue() {
  static const dispatch_queue_t queue = dispatch_queue_create("com.qx.self.load", nullptr);
  return queue;
}

std::string ImagePathHelper::generateImageName() {
  std::string name;
  dispatch_sync(loadQueue(), [&] {
    std::string time = NSDateFormatter("yyyyMMddHHmmssSSS").stringFromDate(Date::date());
    int counter;
    {
      Synchronized lock("SyncObj");
      gCounter = static_cast<uint8_t>(gCounter + 1);
      counter = gCounter;
    }
    name = time + std::to_string(counter) + "_" + deviceId() + "_v" + appVersion() + ".jpg";
  });
  notePendingPhotoName(name);
  return name;
}

std::string ImagePathHelper::generateImageNameWithDate(const Date& date) {
  std::string stamp = NSDateFormatter("yyyyMMdd").stringFromDate(date) +
                      NSDateFormatter("HHmmssSSS").stringFromDate(Date::date());
  std::string name = stamp + "_" + deviceId() + ".jpg";
  notePendingPhotoName(name);
  return name;
}

std::optional<std::string> ImagePathHelper::generateCoImageName(const std::optional<std::string>& name, int number) {
  if (!name) return std::nullopt;
  if (number == 0) return name;
  return "CO_" + std::to_string(number) + "_" + *name;
}

std::string ImagePathHelper::photoLibraryPath() {
  return stringByAppendingPathComponent(applicationDocumentsPath().value_or(documentsDirectory()),
                                        "PhotoLibrary");
}

void ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited() {
  NSFileManager::defaultManager().createDirectoryAtPath(photoLibraryPath(), true);
}

std::string ImagePathHelper::fullImagePathOfPhotoNamed(const std::string& n) {
  return stringByAppendingPathComponent(photoLibraryPath(), n);
}
std::string ImagePathHelper::fullScreenImagePathOfPhotoNamed(const std::string& n) {
  return fullImagePathOfPhotoNamed("SMALL_" + n);
}
std::string ImagePathHelper::thumbnailImagePathOfPhtotoNamed(const std::string& n) {
  return fullImagePathOfPhotoNamed("THUMB_" + n);
}
std::string ImagePathHelper::obscureImagePathOfPhtotoNamed(const std::string& n) {
  return fullImagePathOfPhotoNamed("OBSCURE_" + n);
}
std::string ImagePathHelper::syntheticFullScreenImagePathOfHDRPhtotoNamed(const std::string& n) {
  return fullImagePathOfPhotoNamed("SYN_SMALL_" + n);
}
std::string ImagePathHelper::syntheticThumbnailImagePathOfHDRPhtotoNamed(const std::string& n) {
  return fullImagePathOfPhotoNamed("SYN_THUMB_" + n);
}
std::string ImagePathHelper::syntheticFullImagePathOfHDRPhtotoNamed(const std::string& n) {
  return fullImagePathOfPhotoNamed("SYN_FULL_" + n);
}

// ---------------------------------------------------------------------------------------------
// A record's files

bool ImagePathHelper::isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

bool ImagePathHelper::fileNameValid(const Photo_v1* photo) {
  if (!photo) return false;
  auto name = photo->filename();
  if (!name || name->empty() || *name == kUsedMarker || *name == kNotExistedMarker) return false;
  if (isPlainFileName(*name)) return true;
  // A damaged or crafted store. Named once: the album asks about its records at every redraw.
  static std::mutex m;
  static std::set<std::string> told;
  std::lock_guard<std::mutex> lock(m);
  if (told.size() < 64 && told.insert(*name).second)
    NSLog("photo store: a record's file name is no plain file name (%@); its files are left alone",
          percentEscapeComponent(*name));
  return false;
}

std::vector<std::string> ImagePathHelper::fullImagePathsOfPhoto(const Photo_v1* photo) {
  std::vector<std::string> out;
  if (!fileNameValid(photo)) return out;
  int n = std::max(1, cofileCount(photo));
  for (int i = 0; i < n; ++i) out.push_back(fullImagePathOfPhotoNamed(*generateCoImageName(photo->filename(), i)));
  return out;
}
std::vector<std::string> ImagePathHelper::fullScreenImagePathsOfPhoto(const Photo_v1* photo) {
  return perCofile(photo, &ImagePathHelper::fullScreenImagePathOfPhotoNamed);
}
std::vector<std::string> ImagePathHelper::thumbnailImagePathsOfPhoto(const Photo_v1* photo) {
  return perCofile(photo, &ImagePathHelper::thumbnailImagePathOfPhtotoNamed);
}
std::vector<std::string> ImagePathHelper::obscureImagePathsOfPhoto(const Photo_v1* photo) {
  return perCofile(photo, &ImagePathHelper::obscureImagePathOfPhtotoNamed);
}

namespace {
// The grid pictures of the album (a few kilobytes each) decoded once: every refresh of the album
// shows the same few dozen again. An entry serves while the path still names the same file
// unchanged (device, inode, size, modification and change times); past 16 MB of pixels the least
// recently shown go.
class GridPictures {
 public:
  UIImagePtr pictureOfFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    const Stamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(path);
      if (it != entries_.end()) {
        if (it->second.stamp == stamp) {
          order_.splice(order_.begin(), order_, it->second.use);
          return it->second.picture;
        }
        drop(it);
      }
    }
    // Read after the stamp was taken: a file replaced meanwhile is read anew next time. Grid
    // pictures are decoded on the caller's thread, never behind a full-size decode on the load
    // queue: the album's rows need them within a frame. Their files are written atomically, so a
    // read never sees half a file.
    UIImagePtr picture = UIImage::imageWithContentsOfFile(path);
    if (!picture || !picture->CGImage()) return picture;
    const size_t bytes = picture->CGImage()->bytesPerRow() * static_cast<size_t>(picture->CGImage()->height());
    if (bytes > kBudget / 8) return picture;
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = entries_.find(path); it != entries_.end()) drop(it);
    order_.push_front(path);
    entries_.emplace(path, Entry{stamp, picture, bytes, order_.begin()});
    used_ += bytes;
    while (used_ > kBudget && !order_.empty()) drop(entries_.find(order_.back()));
    return picture;
  }

 private:
  static constexpr size_t kBudget = 16u << 20;
  struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    long long mtime, ctime;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    UIImagePtr picture;
    size_t bytes;
    std::list<std::string>::iterator use;
  };
  void drop(std::map<std::string, Entry>::iterator it) {
    used_ -= it->second.bytes;
    order_.erase(it->second.use);
    entries_.erase(it);
  }

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::list<std::string> order_;  // most recently shown first
  size_t used_ = 0;
};

UIImagePtr gridPictureOfFile(const std::string& path) {
  static GridPictures pictures;
  return pictures.pictureOfFile(path);
}
}  // namespace

UIImagePtr ImagePathHelper::imageOfFile(const std::string& path) {
  UIImagePtr image;
  dispatch_sync(loadQueue(), [&] { image = UIImage::imageWithContentsOfFile(path); });
  return image;
}

UIImagePtr ImagePathHelper::fullImageOfPhto(const Photo_v1* photo) {
  if (!fileNameValid(photo)) return nullptr;
  return imageOfFile(fullImagePathOfPhotoNamed(*photo->filename()));
}
std::vector<UIImagePtr> ImagePathHelper::fullImagesOfPhoto(const Photo_v1* photo) {
  return readAll(fullImagePathsOfPhoto(photo));
}
std::vector<UIImagePtr> ImagePathHelper::fullScreenImagesOfPhoto(const Photo_v1* photo) {
  return readAll(fullScreenImagePathsOfPhoto(photo));
}
std::vector<UIImagePtr> ImagePathHelper::thumbnailImagesOfPhoto(const Photo_v1* photo) {
  return readAll(thumbnailImagePathsOfPhoto(photo));
}

UIImagePtr ImagePathHelper::fullScreenImageOfPhoto(const Photo_v1* photo) {
  if (!fileNameValid(photo)) return nullptr;
  if (photo->isHDRPhoto()) return syntheticFullScreenImageOfHDRPhoto(photo);
  std::string name = *photo->filename();
  UIImagePtr small = imageOfFile(fullScreenImagePathOfPhotoNamed(name));
  if (small && small->size().width >= 10 && small->size().height >= 10) return small;
  UIImagePtr full = fullImageOfPhto(photo);
  if (!full) return nullptr;
  if (full->size().width <= 600 && full->size().height <= 750) return full;
  UIImagePtr copy = fullScreenImageForImage(full);
  queueWriteIfAbsent(copy, fullScreenImagePathOfPhotoNamed(name), Format::JPEG, true);
  return copy;
}

UIImagePtr ImagePathHelper::thumbImageOfPhto(const Photo_v1* photo) {
  if (!fileNameValid(photo)) return nullptr;
  std::string name = *photo->filename();
  bool series = photo->isHDRPhoto();
  std::string f = series ? *generateCoImageName(name, 1) : name;
  if (auto t = gridPictureOfFile(thumbnailImagePathOfPhtotoNamed(f))) return t;
  if (auto t = gridPictureOfFile(thumbnailImagePathOfPhtotoNamed(name))) return t;
  if (!series) return obscureImageOfPhoto(photo);
  UIImagePtr source = imageOfFile(fullScreenImagePathOfPhotoNamed(f));
  if (!source) source = imageOfFile(fullImagePathOfPhotoNamed(f));
  if (!source) return nullptr;
  UIImagePtr thumb = thumbnailImageForImage(source);
  if (auto data = thumb ? UIImagePNGRepresentation(thumb) : std::nullopt)
    writeDataToFile(*data, thumbnailImagePathOfPhtotoNamed(f), true);
  return thumb;
}

UIImagePtr ImagePathHelper::obscureImageOfPhoto(const Photo_v1* photo) {
  if (!fileNameValid(photo)) return nullptr;
  if (photo->isHDRPhoto()) return syntheticThumbnailOfHDRPhoto(photo);
  std::string name = *photo->filename();
  if (auto o = gridPictureOfFile(obscureImagePathOfPhtotoNamed(name))) return o;
  UIImagePtr source;
  if (exists(fullScreenImagePathOfPhotoNamed(name))) source = fullScreenImageOfPhoto(photo);
  else if (exists(fullImagePathOfPhotoNamed(name))) source = fullImageOfPhto(photo);
  else return nullptr;
  UIImagePtr grid = obscureImageForImage(source);
  if (!grid) return nullptr;
  queueWriteIfAbsent(grid, obscureImagePathOfPhtotoNamed(name), Format::PNG, true);
  return grid;
}

UIImagePtr ImagePathHelper::syntheticFullScreenImageOfHDRPhoto(const Photo_v1* photo) {
  if (!fileNameValid(photo)) return nullptr;
  if (auto s = imageOfFile(syntheticFullScreenImagePathOfHDRPhtotoNamed(*photo->filename()))) return s;
  return synthetizeFullScreenImageOfHDRPhoto(photo);
}

UIImagePtr ImagePathHelper::syntheticThumbnailOfHDRPhoto(const Photo_v1* photo) {
  if (!fileNameValid(photo)) return nullptr;
  if (auto s = gridPictureOfFile(syntheticThumbnailImagePathOfHDRPhtotoNamed(*photo->filename()))) return s;
  return synthetizeThumbnailImageOfHDRPhoto(photo);
}

ExtImagePtr ImagePathHelper::extImageOfPhoto(const Photo_v1* photo) {
  if (!fileNameValid(photo)) return nullptr;
  std::vector<ExposedImagePtr> exposures;
  if (!photo->isHDRPhoto()) {
    UIImagePtr full = fullImageOfPhto(photo);
    UIImagePtr screen = UIImageSizeAdditional::scaleToSizeMin(fullScreenImageOfPhoto(photo), 600);
    exposures.push_back(std::make_shared<ExposedImage>(full, std::nullopt, screen, ExposurePlain));
  } else {
    std::vector<UIImagePtr> screens = fullScreenImagesOfPhoto(photo);
    std::vector<UIImagePtr> fulls = fullImagesOfPhoto(photo);
    for (size_t i = 0; i < fulls.size(); ++i)
      exposures.push_back(std::make_shared<ExposedImage>(fulls[i], std::nullopt,
                                                         i < screens.size() ? screens[i] : nullptr,
                                                         static_cast<int>(i)));
  }
  return std::make_shared<ExtImage>(std::move(exposures), photo->metadata());
}

// ---------------------------------------------------------------------------------------------
// Derived pictures

namespace {
// The full-screen picture's size before it is made whole: fitted into 600 x 750.
bool fullScreenExtent(const UIImagePtr& image, double* w, double* h) {
  if (!image) return false;
  double iw = image->size().width, ih = image->size().height;
  if (iw <= 0 || ih <= 0) return false;
  double k = std::min(600.0 / iw, 750.0 / ih);
  *w = iw * k;
  *h = ih * k;
  return true;
}

// The longer side of the grid picture; 0 when the picture serves as it is.
int obscureSide(const UIImagePtr& image) {
  double w = image->size().width, h = image->size().height;
  if (w * h < 30000) return 0;
  double r = w / h;
  if (r > 2 || r < 0.5) return 300;
  auto model = UIDeviceHardware::platformString();
  return (!model || model->find("iPod") != std::string::npos) ? 75 : 150;
}
}  // namespace

UIImagePtr ImagePathHelper::fullScreenImageForImage(const UIImagePtr& image) {
  double w, h;
  if (!fullScreenExtent(image, &w, &h)) return nullptr;
  return drawIntoIntegral(image, w, h);
}

UIImagePtr ImagePathHelper::fullScreenImageResampledForImage(const UIImagePtr& image) {
  double w, h;
  if (!fullScreenExtent(image, &w, &h)) return nullptr;
  return UIImageSizeAdditional::resampledToSize(image, CGSizeMake(snap(w), snap(h)));
}

UIImagePtr ImagePathHelper::obscureImageForImage(const UIImagePtr& image) {
  if (!image) return nullptr;
  int side = obscureSide(image);
  return side ? UIImageSizeAdditional::scaleToSizeMin(image, side) : image;
}

UIImagePtr ImagePathHelper::obscureImageResampledForImage(const UIImagePtr& image, const UIImagePtr& reduced) {
  if (!image) return nullptr;
  int side = obscureSide(image);
  if (!side) return image;
  CGSize size = UIImageSizeAdditional::sizeToSizeMin(image->size(), side);
  if (size.width == image->size().width && size.height == image->size().height) return image;
  // The smaller source serves when it is upright and holds at least the grid picture's pixels.
  const bool fromReduced = reduced && reduced->CGImage() && reduced->imageOrientation() == UIImageOrientationUp &&
                           reduced->scale() == 1.0 && reduced->CGImage()->width() >= size.width &&
                           reduced->CGImage()->height() >= size.height;
  return UIImageSizeAdditional::resampledToSize(fromReduced ? reduced : image, size);
}

UIImagePtr ImagePathHelper::thumbnailImageForImage(const UIImagePtr& image) {
  UIImagePtr grid = obscureImageForImage(image);
  if (!grid || !grid->CGImage()) return grid;
  double w = grid->size().width, h = grid->size().height;
  CGRect cut;
  // Whole-pixel offsets: a half-pixel start would widen the cut by one pixel.
  if (w > 1.1 * h) cut = CGRectMake(std::floor((w - h) / 2), 0, h, h);
  else if (h > 1.1 * w) cut = CGRectMake(0, std::floor((h - w) / 2), w, w);
  else return grid;
  CGImageRef sub = CGImageCreateWithImageInRect(grid->CGImage(), cut);
  if (!sub) return nullptr;
  return UIImage::imageWithCGImage(sub, 1.0, UIImageOrientationUp);
}

CGImageRef ImagePathHelper::fullScreenImageForCGImage(const CGImageRef& image) {
  if (!image) return nullptr;
  UIImagePtr out = fullScreenImageForImage(UIImage::imageWithCGImage(image));
  return out ? out->CGImage() : nullptr;
}

CGImageRef ImagePathHelper::obscureImageForCGImage(const CGImageRef& image) {
  if (!image) return nullptr;
  UIImagePtr out = obscureImageForImage(UIImage::imageWithCGImage(image));
  return out ? out->CGImage() : nullptr;
}

UIImagePtr ImagePathHelper::synthetizeFullScreenImageOfHDRImages(const std::vector<UIImagePtr>& images) {
  std::vector<UIImagePtr> pics;
  for (const auto& i : images)
    if (i) pics.push_back(i);
  if (pics.empty()) return nullptr;
  if (pics.size() == 1) return fullScreenImageForImage(pics[0]);
  const UIImagePtr& A = pics[0];
  const UIImagePtr& B = pics[1];
  const double aw = A->size().width, ah = A->size().height;
  if (aw <= 0 || ah <= 0) return nullptr;
  const double innerW = 590, innerH = 740;
  double cw, ch;
  CGPoint ca, cb;
  if (aw < ah) {  // side by side
    cw = innerW / 2 - 5;
    ch = innerH;
    ca = CGPointMake(5 + (innerW - 5) / 4, 5 + innerH / 2);
    cb = CGPointMake(5 + 5 + 3 * (innerW - 5) / 4, 5 + innerH / 2);
  } else {  // one above the other
    cw = innerW;
    ch = innerH / 2 - 5;
    ca = CGPointMake(5 + innerW / 2, 5 + 5 + ch / 2);
    cb = CGPointMake(5 + innerW / 2, 5 + ch + 10 + ch / 2);
  }
  double k = std::min(cw / aw, ch / ah);
  double W = aw * k, H = ah * k;
  CGRect ra = CGRectMake(ca.x - W / 2, ca.y - H / 2, W, H);
  CGRect rb = CGRectMake(cb.x - W / 2, cb.y - H / 2, W, H);

  UIGraphicsBeginImageContextWithOptions(CGSizeMake(600, 750), false, 1.0);
  A->drawInRect(ra);
  B->drawInRect(rb);
  if (auto under = UIImage::imageNamed("album_hdr_underExposed@2x.png"))
    under->drawInRect(CGRectMake(ra.origin.x + (W - 168) / 2, ra.origin.y, 168, 40));
  if (auto over = UIImage::imageNamed("album_hdr_overExposed.png"))
    over->drawInRect(CGRectMake(rb.origin.x + (W - 168) / 2, rb.origin.y, 168, 40));
  UIImagePtr canvas = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  if (!canvas) return nullptr;
  CGRect cut = CGRectMake(snap(ra.origin.x - 5), snap(ra.origin.y - 5), snap(rb.origin.x + W + 10 - ra.origin.x),
                          snap(rb.origin.y + H + 10 - ra.origin.y));
  CGImageRef piece = CGImageCreateWithImageInRect(canvas->CGImage(), cut);
  if (!piece) return nullptr;
  return UIImage::imageWithCGImage(piece, 1.0, UIImageOrientationUp);
}

UIImagePtr ImagePathHelper::synthetizeFullScreenImageOfHDRPhoto(const Photo_v1* photo) {
  if (!fileNameValid(photo)) return nullptr;
  std::vector<UIImagePtr> pics = fullScreenImagesOfPhoto(photo);
  if (pics.size() < 2) pics = fullImagesOfPhoto(photo);
  UIImagePtr composed = synthetizeFullScreenImageOfHDRImages(pics);
  if (!composed) return nullptr;
  queueWriteIfAbsent(composed, syntheticFullScreenImagePathOfHDRPhtotoNamed(*photo->filename()), Format::PNG, true);
  return composed;
}

UIImagePtr ImagePathHelper::synthetizeThumbnailImageOfHDRPhoto(const Photo_v1* photo) {
  if (!fileNameValid(photo)) return nullptr;
  UIImagePtr composed = syntheticFullScreenImageOfHDRPhoto(photo);
  UIImagePtr grid = obscureImageForImage(composed);
  if (!grid) return nullptr;
  queueWriteIfAbsent(grid, syntheticThumbnailImagePathOfHDRPhtotoNamed(*photo->filename()), Format::PNG, true);
  return grid;
}

// ---------------------------------------------------------------------------------------------
// Maintenance

void ImagePathHelper::setRecordSource(RecordSource source) {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  gRecordSource = std::move(source);
}

void ImagePathHelper::noteStoreSaved() { noteStoreSaved(timeIntervalSince1970Now()); }

void ImagePathHelper::noteStoreSaved(double secondsSince1970) {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  gLastSave = std::max(gLastSave, secondsSince1970);
}

void ImagePathHelper::notePendingPhotoName(const std::string& name) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> lock(gSourceMutex);
  gPendingNames.insert(name);
}

void ImagePathHelper::forgetPendingPhotoName(const std::string& name) {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  gPendingNames.erase(name);
}

void ImagePathHelper::forgetPendingPhotoNames() {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  gPendingNames.clear();
}

bool ImagePathHelper::keepFilesWrittenBefore(double secondsSince1970, int* error) {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  bool unread = false;
  const std::optional<double> kept = readKeepMark(&unread);
  // A mark that cannot be read now held an earlier moment (every photo there now was written
  // before this one), so this one keeps at least as much.
  double mark = unread ? secondsSince1970 : std::max(secondsSince1970, kept.value_or(secondsSince1970));
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", mark);
  AtomicFile file(keepMarkPath());
  if (file.write(reinterpret_cast<const uint8_t*>(text), std::strlen(text)) && file.commit()) return true;
  if (error) *error = file.error() ? file.error() : EIO;
  return false;
}

void ImagePathHelper::cleanImageExceptPhotos(const std::vector<Photo_v1Ptr>& photos) {
  double lastSave;
  {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    lastSave = gLastSave;
  }
  // Until a save has been seen, every file may belong to a save in progress.
  if (lastSave < 0) return;
  cleanImagesWrittenBefore(photos, lastSave, false);
}

void ImagePathHelper::cleanImageAtStart(double startedAt) { cleanImagesWrittenBefore({}, startedAt, true); }

void ImagePathHelper::cleanImagesWrittenBefore(const std::vector<Photo_v1Ptr>& photos, double before,
                                               bool needsSource) {
  RecordSource source;
  std::set<std::string> pending;
  std::optional<double> keepBefore;
  {
    // The pending names are read before the records: a name recorded in between is then found
    // among the records, never missed by both.
    std::lock_guard<std::mutex> lock(gSourceMutex);
    source = gRecordSource;
    pending = gPendingNames;
    keepBefore = readKeepMark();
  }
  // Saves whose outcome only a start can read: either of their records may stand. Without the
  // note read, any file may be one of them: nothing goes.
  const auto unsettled = unsettled_saves::keptNames();
  if (!unsettled) return;
  pending.insert(unsettled->begin(), unsettled->end());
  const double lastSave = before;
  if (needsSource && !source) return;
  std::vector<Photo_v1Ptr> owners = photos;
  if (source) {
    auto all = source();
    if (!all) return;
    owners.insert(owners.end(), all->begin(), all->end());
  }
  std::set<std::string> owned;
  std::vector<std::string> recorded;
  for (const auto& p : owners) {
    const Photo_v1* r = p.get();
    if (!fileNameValid(r)) continue;
    recorded.push_back(*r->filename());
    for (auto* list : {&ImagePathHelper::fullImagePathsOfPhoto, &ImagePathHelper::fullScreenImagePathsOfPhoto,
                       &ImagePathHelper::thumbnailImagePathsOfPhoto, &ImagePathHelper::obscureImagePathsOfPhoto})
      for (auto& path : list(r)) owned.insert(path);
    if (r->isHDRPhoto()) {
      owned.insert(syntheticFullImagePathOfHDRPhtotoNamed(*r->filename()));
      owned.insert(syntheticFullScreenImagePathOfHDRPhtotoNamed(*r->filename()));
      owned.insert(syntheticThumbnailImagePathOfHDRPhtotoNamed(*r->filename()));
    }
  }
  {
    // A name a record carries is recorded: from now on its files follow the record.
    std::lock_guard<std::mutex> lock(gSourceMutex);
    for (const auto& name : recorded) gPendingNames.erase(name);
  }
  const std::string folder = photoLibraryPath();
  auto& fm = NSFileManager::defaultManager();
  for (const auto& sub : fm.subpathsAtPath(folder)) {
    std::string path = stringByAppendingPathComponent(folder, sub);
    bool isDir = false;
    if (!fm.fileExistsAtPath(path, &isDir) || isDir) continue;
    if (owned.count(path)) continue;
    std::string file = lastPathComponent(path);
    // The brightness reorder's copies and journal: the reorder itself finishes or drops them.
    if (file.rfind("TMP_", 0) == 0) continue;
    // Written for a photo whose record is not saved yet.
    if (pending.count(ownerName(file))) continue;
    double written = modificationTime(path);
    // Possibly written after the last save that could have recorded it.
    if (written >= lastSave) continue;
    // Recorded by a store that was set aside: its records are not readable, its photos stay.
    if (keepBefore && written < *keepBefore) continue;
    fm.removeItemAtPath(path);
  }
}

int ImagePathHelper::lightOfImage(const UIImagePtr& image) {
  if (!image || !image->CGImage()) return 0;
  const CGImageRef& bitmap = image->CGImage();
  if (bitmap->width() <= 1000 || bitmap->height() <= 1000) return 0;
  CGImageRef patch = CGImageCreateWithImageInRect(bitmap, CGRectMake(1000, 1000, 30, 30));
  if (!patch) return 0;
  IplImage* ipl = UIImageOpenCV::GetIplImageFromUImage(UIImage::imageWithCGImage(patch, 1.0, image->imageOrientation()));
  if (!ipl) return 0;
  Histography* h = ptCreateHistography(ipl);
  int sum = 0;
  if (h) {
    for (int i = 0; i < 256; ++i) sum += i * h->green[i];
    ptDeleteHistography(h);
  }
  cvReleaseImage(&ipl);
  return sum;
}

namespace {
// The reorder's journal: one line per destination, "<temporary path>\t<destination>", or
// "-\t<destination>" for a destination whose source was missing. Written once every temporary
// copy exists; while it exists the renames are (re)done.
std::string journalPath(const std::string& filename) {
  return ImagePathHelper::fullImagePathOfPhotoNamed("TMP_" + filename + ".journal");
}

// True when every line is done; otherwise the journal stays for the next call to finish.
bool applyJournal(const std::string& journal) {
  auto text = stringWithContentsOfFile(journal);
  if (!text) return false;
  bool done = true;
  for (const auto& line : componentsSeparatedByString(*text, "\n")) {
    auto parts = componentsSeparatedByString(line, "\t");
    if (parts.size() != 2) continue;
    std::error_code ec;
    if (parts[0] == "-") {
      std::filesystem::remove(parts[1], ec);
      if (ec) done = false;
    } else if (std::filesystem::exists(parts[0], ec)) {
      std::filesystem::rename(parts[0], parts[1], ec);  // atomic replace
      if (ec) done = false;
    }
  }
  // The renames must be on the disk before the journal that would redo them goes.
  if (!done || !syncFolderOfPath(journal)) {
    NSLog("brightness reorder: %@ could not be finished; it is kept", journal);
    return false;
  }
  NSFileManager::defaultManager().removeItemAtPath(journal);
  return true;
}

std::string tmpPathFor(const std::string& destination) {
  return stringByAppendingPathComponent(stringByDeletingLastPathComponent(destination),
                                        "TMP_" + lastPathComponent(destination));
}

void makeMissing(const std::vector<std::string>& targets, const std::vector<std::string>& fulls,
                 UIImagePtr (*maker)(const UIImagePtr&)) {
  for (size_t j = 0; j < targets.size() && j < fulls.size(); ++j) {
    if (hasContent(targets[j])) continue;
    UIImagePtr made = maker(ImagePathHelper::imageOfFile(fulls[j]));
    if (auto data = made ? UIImagePNGRepresentation(made) : std::nullopt) writeDataToFile(*data, targets[j], true);
  }
}
}  // namespace

void ImagePathHelper::adjustLigthOfPhoto(const Photo_v1* photo) {
  if (!fileNameValid(photo) || !photo->isHDRPhoto()) return;
  std::vector<std::string> fulls = fullImagePathsOfPhoto(photo);
  if (fulls.empty() || fulls[0].find("_v") != std::string::npos) return;
  const std::string name = *photo->filename();
  const std::string journal = journalPath(name);
  std::vector<std::string> obscures = obscureImagePathsOfPhoto(photo);
  std::vector<std::string> thumbs = thumbnailImagePathsOfPhoto(photo);
  auto& fm = NSFileManager::defaultManager();

  // An earlier reorder that was cut short: finish it, or drop its copies when it never started
  // to rename.
  if (exists(journal)) {
    if (!applyJournal(journal)) return;
  } else {
    for (auto* list : {&fulls, &obscures, &thumbs})
      for (const auto& p : *list)
        if (exists(tmpPathFor(p))) fm.removeItemAtPath(tmpPathFor(p));
  }

  std::vector<UIImagePtr> pictures = readAll(fulls);
  if (pictures.size() < fulls.size()) return;
  std::vector<int> light;
  for (const auto& p : pictures) light.push_back(lightOfImage(p));
  std::vector<size_t> s(fulls.size());
  std::iota(s.begin(), s.end(), 0);
  // Stable: files of equal brightness keep their order, so a pair already in order is never
  // swapped.
  std::stable_sort(s.begin(), s.end(), [&](size_t a, size_t b) { return light[a] < light[b]; });
  if (std::is_sorted(s.begin(), s.end())) return;

  // Destination j receives the file of source s[j]: darkest first.
  std::ostringstream lines;
  std::vector<std::string> made;
  bool ok = true;
  for (auto* list : {&fulls, &obscures, &thumbs}) {
    for (size_t j = 0; j < list->size() && j < s.size(); ++j) {
      if (s[j] == j) continue;
      const std::string& src = (*list)[s[j]];
      const std::string& dst = (*list)[j];
      std::string tmp = tmpPathFor(dst);
      if (!exists(src)) {
        lines << "-\t" << dst << "\n";
      } else if (copyForMove(src, tmp)) {
        lines << tmp << "\t" << dst << "\n";
        made.push_back(tmp);
      } else {
        ok = false;
      }
    }
  }
  // Nothing has been renamed yet: on any failure the originals are all still in place.
  if (!ok || !writeStringToFile(lines.str(), journal, true)) {
    for (const auto& t : made) fm.removeItemAtPath(t);
    return;
  }
  if (!applyJournal(journal)) return;

  makeMissing(obscures, fulls, &ImagePathHelper::obscureImageForImage);
  makeMissing(thumbs, fulls, &ImagePathHelper::thumbnailImageForImage);
  fm.removeItemAtPath(syntheticFullScreenImagePathOfHDRPhtotoNamed(name));
  fm.removeItemAtPath(syntheticThumbnailImagePathOfHDRPhtotoNamed(name));
  fm.removeItemAtPath(syntheticFullImagePathOfHDRPhtotoNamed(name));
  obscureImageOfPhoto(photo);
}
