#include "app/editor/Algorithms/FXAlgorithm.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <list>
#include <mutex>
#include <opencv2/core.hpp>

#include "app/editor/Algorithms/EngineImage.h"
#include "app/foundation/Additional/UIImage+OpenCV.h"
#include "engine/colormap/PColorMapEx.h"
#include "platform/foundation/Bundle.h"

using namespace platform;
using editor::IplImageHandle;

namespace {

const char* textOrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

unsigned char smallFlag(const std::string& type) { return type == "m" ? 0 : 1; }

// dst = (100 - blend)% of `input` + blend% of dst. Refused (dst kept) when the sizes differ.
void mixInto(IplImage* dst, const IplImage* input, int blend) {
  ColorMap* map = ptNewColorMap();
  if (!map) return;
  ptBlend(map, 100 - blend);
  ptApplyMap(dst, input, dst, map, nullptr, nullptr);
  ptDeleteColorMap(map);
}

// Decoded effect pictures by file, most recently used first, up to a memory budget: a preview
// asks for the same frame pieces and textures again on every render, and decoding them each time
// costs more than the frame itself.
class PictureCache {
 public:
  static constexpr size_t kBudget = size_t{48} << 20;

  UIImagePtr find(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path != path) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().picture;
    }
    return nullptr;
  }
  void put(const std::string& path, const UIImagePtr& picture) {
    const size_t bytes = static_cast<size_t>(picture->CGImage()->bytesPerRow()) * picture->CGImage()->height();
    if (bytes > kBudget / 4) return;  // a picture this large is not worth holding
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_front({path, picture, bytes});
    used_ += bytes;
    while (used_ > kBudget && !entries_.empty()) {
      used_ -= entries_.back().bytes;
      entries_.pop_back();
    }
  }
  void clear() {
    std::list<Entry> gone;
    std::lock_guard<std::mutex> lock(mutex_);
    gone.swap(entries_);
    used_ = 0;
  }

 private:
  struct Entry {
    std::string path;
    UIImagePtr picture;
    size_t bytes;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
  size_t used_ = 0;
};

PictureCache& pictureCache() {
  static PictureCache* cache = new PictureCache();  // outlives every render
  return *cache;
}

// A new engine image (cvCreateImage: `fx` releases it with cvReleaseImage) of the picture.
IplImage* loadedEngineImage(const UIImagePtr& picture) {
  const CGImageRef& bitmap = picture->CGImage();
  if (picture->imageOrientation() != UIImageOrientationUp || picture->scale() != 1.0 || !bitmap ||
      bitmap->width() <= 0 || bitmap->height() <= 0)
    return UIImageOpenCV::GetIplImageFromUImage(picture);
  IplImage* e = cvCreateImage(cvSize(bitmap->width(), bitmap->height()), IPL_DEPTH_8U, 4);
  if (!e) return nullptr;
  // Native words 0xAARRGGBB byte-swapped: A, R, G, B in memory, premultiplied bytes unchanged.
  // A texture is as large as a preview: its rows (and the first touch of the fresh image's pages)
  // are spread over the cores.
  cv::parallel_for_(
      cv::Range(0, e->height),
      [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
          const uint32_t* s = reinterpret_cast<const uint32_t*>(bitmap->row(y));
          uint32_t* d = reinterpret_cast<uint32_t*>(e->imageData + static_cast<size_t>(y) * e->widthStep);
          for (int x = 0; x < e->width; ++x) d[x] = __builtin_bswap32(s[x]);
        }
      },
      std::max(1, std::min(e->height, cv::getNumThreads() * 4)));
  return e;
}

}  // namespace

IplImage* readFXResourceSample(_EffectType, const char* name, void* user) {
  // Called from inside the engine: nothing may be thrown across it.
  try {
    if (!name) return nullptr;
    bool small = user && (*static_cast<const unsigned char*>(user) & 1);
    std::string resource = (small ? "s_" : "m_") + std::string(name);
    const NSBundle& bundle = NSBundle::mainBundle();
    std::optional<std::string> path = bundle.pathForResource(resource, "");
    if (!path) path = bundle.pathForResource(resource, "jpg");
    if (!path) return nullptr;
    UIImagePtr picture = pictureCache().find(*path);
    if (!picture) {
      picture = UIImage::imageWithContentsOfFile(*path);
      if (!picture) return nullptr;
      pictureCache().put(*path, picture);
    }
    return loadedEngineImage(picture);
  } catch (...) {
    return nullptr;
  }
}

FXAlgorithm::UIImagePtr FXAlgorithm::onFX(int fxID, const UIImagePtr& inputImage, const std::string& frame,
                                          const std::string& vignette, const std::string& type) {
  IplImageHandle e = editor::engineImageOf(inputImage);
  if (!e) return nullptr;
  unsigned char small = smallFlag(type);
  fx(e.get(), e.get(), fxID, textOrNull(vignette), textOrNull(frame), readFXResourceSample, nullptr, &small);
  return editor::pictureFromEngineImage(e.get(), inputImage);
}

void FXAlgorithm::onFXInPlace(int fxID, IplImage* image, const std::string& frame, const std::string& vignette,
                              const std::string& type) {
  if (!image) return;
  unsigned char small = smallFlag(type);
  fx(image, image, fxID, textOrNull(vignette), textOrNull(frame), readFXResourceSample, nullptr, &small);
}

FXAlgorithm::UIImagePtr FXAlgorithm::onFXBlend(int blend, int fxID, const UIImagePtr& inputImage,
                                               const std::string& frame, const std::string& vignette,
                                               const std::string& type) {
  // The effect is drawn in place over a copy of the input (the engine gives the same bytes in place
  // as into another image); a second copy is kept only to mix the input back in, and is freed
  // before the picture is made: a full-size render holds the input and two copies at most.
  IplImageHandle dst = editor::engineImageOf(inputImage);
  if (!dst) return nullptr;
  IplImageHandle src;
  if (blend != 100) {
    src = editor::createEngineImage(dst->width, dst->height, dst->nChannels);
    if (!src) return nullptr;
    cvCopy(dst.get(), src.get());
  }
  unsigned char small = smallFlag(type);
  fx(dst.get(), dst.get(), fxID, textOrNull(vignette), textOrNull(frame), readFXResourceSample, nullptr, &small);
  if (src) {
    mixInto(dst.get(), src.get(), blend);
    src.reset();
  }
  return editor::pictureFromEngineImage(dst.get(), inputImage);
}

void FXAlgorithm::releaseCachedPictures() { pictureCache().clear(); }

FXAlgorithm::UIImagePtr FXAlgorithm::onBlend(int blend, const UIImagePtr& effect, const UIImagePtr& input) {
  IplImageHandle E = editor::engineImageOf(effect);
  if (!E) return nullptr;
  IplImageHandle P = editor::engineImageOf(input);
  if (P) mixInto(E.get(), P.get(), blend);
  return editor::pictureFromEngineImage(E.get(), effect);
}
