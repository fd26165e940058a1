#include "app/editor/Algorithms/EngineImage.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/graphics/OpenCV.h"

using namespace platform;

namespace editor {

namespace {

// Every bridge call makes a photo-sized engine image or two and drops them again. Fresh memory
// costs a page fault per 4 KB, which on a 12-megapixel picture is slower than the conversion
// itself, so while a render runs the last few large buffers given back are kept for the next
// images of a similar size; when the last render ends they are freed (a finished render keeps no
// working memory). The checked build keeps none, so that the address sanitizer sees every use
// after release.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif

class BufferPool {
 public:
  static constexpr size_t kLarge = size_t{1} << 20;
  static constexpr size_t kKeep = 3;
  static constexpr size_t kHuge = size_t{2} << 20;

  void* take(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < idle_.size(); ++i) {
      if (idle_[i].capacity >= bytes && idle_[i].capacity <= bytes + bytes / 2) {
        void* p = idle_[i].p;
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
        return p;
      }
    }
    void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Photo-sized buffers on huge pages where the system grants them on request: a dozen faults
    // for a 12-megapixel picture instead of twelve thousand.
    if (bytes >= kHuge) {
      const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
      if (posix_memalign(&p, kHuge, rounded) != 0) return nullptr;
      madvise(p, rounded, MADV_HUGEPAGE);
    }
#endif
    if (!p && posix_memalign(&p, 64, bytes) != 0) return nullptr;
    owned_.insert(p);
    capacity_[p] = bytes;
    return p;
  }
  bool owns(void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return owned_.count(p) != 0;
  }
  void give(void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back({p, capacity_[p]});
    trim(renders_ > 0 ? kKeep : 0);
  }
  void beginRender() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++renders_;
  }
  void endRender() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--renders_ == 0) trim(0);
  }

 private:
  struct Idle {
    void* p;
    size_t capacity;
  };
  // Frees the oldest idle buffers until `keep` are left (caller holds mutex_).
  void trim(size_t keep) {
    while (idle_.size() > keep) {
      owned_.erase(idle_.front().p);
      capacity_.erase(idle_.front().p);
      std::free(idle_.front().p);
      idle_.erase(idle_.begin());
    }
  }

  std::mutex mutex_;
  std::vector<Idle> idle_;
  std::unordered_set<void*> owned_;
  std::unordered_map<void*, size_t> capacity_;
  int renders_ = 0;  // renders running now, on any thread
};

BufferPool& pool() {
  static BufferPool* p = new BufferPool();  // outlives every engine image
  return *p;
}

// Rows of a conversion spread over the cores for photo-sized pictures (each row is independent).
template <typename Row>
void forRows(int height, const Row& row) {
  if (height < 256) {
    for (int y = 0; y < height; ++y) row(y);
    return;
  }
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) row(y);
  });
}

}  // namespace

EngineRenderScope::EngineRenderScope() {
  if (kRecycle) pool().beginRender();
}

EngineRenderScope::~EngineRenderScope() {
  if (kRecycle) pool().endRender();
}

void IplImageDeleter::operator()(IplImage* image) const {
  if (!image) return;
  if (kRecycle && image->imageDataOrigin && pool().owns(image->imageDataOrigin)) {
    pool().give(image->imageDataOrigin);
    image->imageData = image->imageDataOrigin = nullptr;
    cvReleaseImageHeader(&image);
    return;
  }
  cvReleaseImage(&image);
}

IplImageHandle createEngineImage(int width, int height, int channels) {
  if (width <= 0 || height <= 0) return nullptr;
  if (!kRecycle) return IplImageHandle(cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, channels));
  IplImage* header = cvCreateImageHeader(cvSize(width, height), IPL_DEPTH_8U, channels);
  if (!header) return nullptr;
  const size_t bytes = static_cast<size_t>(header->imageSize);
  if (bytes < BufferPool::kLarge) {
    cvReleaseImageHeader(&header);
    return IplImageHandle(cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, channels));
  }
  void* data = pool().take(bytes);
  if (!data) {
    cvReleaseImageHeader(&header);
    return nullptr;
  }
  header->imageData = header->imageDataOrigin = static_cast<char*>(data);
  return IplImageHandle(header);
}

IplImageHandle engineImageOf(const UIImagePtr& picture) {
  if (!picture || !picture->CGImage()) return nullptr;
  CGImageRef bitmap =
      picture->imageOrientation() == UIImageOrientationUp ? picture->CGImage() : orientedCGImage(*picture);
  if (!bitmap || bitmap->width() <= 0 || bitmap->height() <= 0) return nullptr;
  IplImageHandle e = createEngineImage(bitmap->width(), bitmap->height(), 4);
  if (!e) return nullptr;
  // A stored pixel is the native word 0xAARRGGBB; in memory order A, R, G, B it is the same word
  // byte-swapped. Premultiplied bytes go across unchanged.
  IplImage* out = e.get();
  forRows(out->height, [&](int y) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(bitmap->row(y));
    uint32_t* d = reinterpret_cast<uint32_t*>(out->imageData + static_cast<size_t>(y) * out->widthStep);
    for (int x = 0; x < out->width; ++x) d[x] = __builtin_bswap32(s[x]);
  });
  return e;
}

UIImagePtr pictureFromEngineImage(const IplImage* image, const UIImagePtr& like) {
  if (!image || image->depth != IPL_DEPTH_8U || (image->nChannels != 3 && image->nChannels != 4)) return nullptr;
  if (image->width <= 0 || image->height <= 0 || !image->imageData) return nullptr;
  const bool four = image->nChannels == 4;
  // Four channels: premultiplied A, R, G, B, the native word byte-swapped; three: R, G, B, opaque.
  std::shared_ptr<CGImage> cg;
  try {
    cg = CGImage::createUninitialized(image->width, image->height, !four);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!cg) return nullptr;
  CGImage* out = cg.get();
  forRows(image->height, [&](int y) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(image->imageData + static_cast<size_t>(y) * image->widthStep);
    uint32_t* d = reinterpret_cast<uint32_t*>(out->row(y));
    if (four) {
      const uint32_t* s4 = reinterpret_cast<const uint32_t*>(s);
      for (int x = 0; x < image->width; ++x) d[x] = __builtin_bswap32(s4[x]);
    } else {
      for (int x = 0; x < image->width; ++x, s += 3)
        d[x] = 0xFF000000u | (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | uint32_t(s[2]);
    }
  });
  return UIImage::imageWithCGImage(cg, like ? like->scale() : 1.0, UIImageOrientationUp);
}

FullRenderFrame::FullRenderFrame(UIImagePtr picture)
    : picture_(std::move(picture)), scale_(picture_ ? picture_->scale() : 1.0) {}

IplImage* FullRenderFrame::four() {
  if (engine_ && engine_->nChannels == 4) return engine_.get();
  if (engine_) {
    // Opaque R, G, B: as a picture it reads back as A = 255, R, G, B.
    const IplImage* three = engine_.get();
    IplImageHandle e = createEngineImage(three->width, three->height, 4);
    if (!e) return nullptr;
    IplImage* out = e.get();
    forRows(out->height, [&](int y) {
      const uint8_t* s = reinterpret_cast<const uint8_t*>(three->imageData + static_cast<size_t>(y) * three->widthStep);
      uint8_t* d = reinterpret_cast<uint8_t*>(out->imageData + static_cast<size_t>(y) * out->widthStep);
      for (int x = 0; x < out->width; ++x, s += 3, d += 4) d[0] = 255, d[1] = s[0], d[2] = s[1], d[3] = s[2];
    });
    engine_ = std::move(e);
    return engine_.get();
  }
  engine_ = engineImageOf(picture_);
  if (engine_) picture_ = nullptr;  // the caller may change the engine image from here on
  return engine_.get();
}

IplImageHandle FullRenderFrame::threeChannelCopy() {
  if (engine_) {
    const IplImage* src = engine_.get();
    IplImageHandle c = createEngineImage(src->width, src->height, 3);
    if (!c) return nullptr;
    IplImage* out = c.get();
    const int n = src->nChannels, first = n == 4 ? 1 : 0;
    forRows(out->height, [&](int y) {
      const uint8_t* s = reinterpret_cast<const uint8_t*>(src->imageData + static_cast<size_t>(y) * src->widthStep);
      uint8_t* d = reinterpret_cast<uint8_t*>(out->imageData + static_cast<size_t>(y) * out->widthStep);
      for (int x = 0; x < out->width; ++x, s += n, d += 3) d[0] = s[first], d[1] = s[first + 1], d[2] = s[first + 2];
    });
    return c;
  }
  if (!picture_ || !picture_->CGImage()) return nullptr;
  CGImageRef bitmap =
      picture_->imageOrientation() == UIImageOrientationUp ? picture_->CGImage() : orientedCGImage(*picture_);
  if (!bitmap || bitmap->width() <= 0 || bitmap->height() <= 0) return nullptr;
  IplImageHandle c = createEngineImage(bitmap->width(), bitmap->height(), 3);
  if (!c) return nullptr;
  // Straight from the native words 0xAARRGGBB: the colour bytes R, G, B.
  IplImage* out = c.get();
  forRows(out->height, [&](int y) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(bitmap->row(y));
    uint8_t* d = reinterpret_cast<uint8_t*>(out->imageData + static_cast<size_t>(y) * out->widthStep);
    for (int x = 0; x < out->width; ++x, d += 3) {
      const uint32_t w = s[x];
      d[0] = static_cast<uint8_t>(w >> 16), d[1] = static_cast<uint8_t>(w >> 8), d[2] = static_cast<uint8_t>(w);
    }
  });
  return c;
}

void FullRenderFrame::adopt(IplImageHandle engine) {
  if (!engine) return;
  engine_ = std::move(engine);
  picture_ = nullptr;
}

UIImagePtr FullRenderFrame::picture() {
  if (!engine_) return picture_;
  UIImagePtr made = pictureFromEngineImage(engine_.get(), nullptr);
  if (!made) return nullptr;
  if (scale_ != 1.0) made = UIImage::imageWithCGImage(made->CGImage(), scale_, UIImageOrientationUp);
  picture_ = made;
  engine_.reset();
  return picture_;
}

UIImagePtr uprightPicture(const UIImagePtr& picture) {
  if (!picture || !picture->CGImage()) return nullptr;
  if (picture->imageOrientation() == UIImageOrientationUp && picture->scale() == 1.0) return picture;
  CGImageRef upright = orientedCGImage(*picture);
  if (!upright) return nullptr;
  return UIImage::imageWithCGImage(upright, 1.0, UIImageOrientationUp);
}

}  // namespace editor
