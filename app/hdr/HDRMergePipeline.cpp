/*
 * Merges a bright and a dark exposure into one tone-mapped picture by driving the HDR engine's C
 * interface. Both pictures become packed RGB engine images; the merger aligns them and yields a
 * light map and float radiance, the tone mapper turns the radiance into bytes, and the light map
 * then tames the highlights before the bytes are copied into a new picture. Engine results and
 * buffers sit in owning pointers, so an early return frees what exists so far. The engine's lookup
 * tables are process-wide, which is why a mutex surrounds their whole lifetime.
 */
#include "app/hdr/HDRMergePipeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "engine/hdr/Constant.h"
#include "platform/graphics/Context.h"

using namespace platform;

namespace {

// Frees header and pixels together, for images made by cvCreateImage. The call wants the address
// of the pointer, hence the by-value parameter.
struct IplRelease {
  void operator()(IplImage* img) const {
    if (img) cvReleaseImage(&img);
  }
};
using IplPtr = std::unique_ptr<IplImage, IplRelease>;

// A header over someone else's pixels: releasing it leaves the pixels alone.
struct IplHeaderRelease {
  void operator()(IplImage* img) const {
    if (img) cvReleaseImageHeader(&img);
  }
};
using IplHeaderPtr = std::unique_ptr<IplImage, IplHeaderRelease>;

// OpenCV 4 throws where the old C interface returned nothing.
IplPtr createImage(int w, int h, int depth, int channels) {
  // Turning the exception into null lets callers report a failed step through a plain pointer
  // check.
  try {
    return IplPtr(cvCreateImage(cvSize(w, h), depth, channels));
  } catch (...) {
    return nullptr;
  }
}

template <class T>
std::unique_ptr<T[]> allocate(size_t n) {
  // The nothrow form gives null when memory runs out, and the elements are left uninitialised, so
  // a buffer has to be written before it is read.
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// The shared tables are filled at the start of a merge and released at its end.
std::mutex& oneMergeAtATime() {
  static std::mutex m;
  return m;
}

// The tables are built when the object is declared and freed when it leaves scope, but not freed
// if doInit() failed.
struct SharedTables {
  bool ready = Constant::doInit();
  ~SharedTables() {
    if (ready) Constant::free();
  }
};

struct MergerRelease {
  void operator()(MergeData* md) const { hmDestroyMerger(md); }
};

// Gain in Q15 of a pixel of luma y under light-map value g: 32768 leaves it unchanged (every
// map value of 100 and above).
struct LimitTable {
  // Indexed as k[map value][luma]. With g = 50 and y = 200 the excess is 150, of which (150 * 50)
  // >> 6 = 117 is removed, so the gain is (83 << 15) / 200 = 13598.
  std::array<std::array<uint16_t, 256>, 256> k;
  LimitTable() {
    for (int g = 0; g < 256; ++g)
      for (int y = 0; y < 256; ++y) {
        int32_t gain = 32768;
        // Since g is at least 0, y - g >= 1 also keeps y = 0 away from the division below.
        if (g <= 99 && y - g >= 1) {
          int d = y - g;
          // Below 37 the whole excess stays in d, so luma falls to the map value: g = 20 and y =
          // 200 give (20 << 15) / 200 = 3276. From 37 on the factor 100 - g is at most 63, so less
          // than the full excess goes.
          if (g >= 37) d = (d * (100 - g)) >> 6;
          gain = ((y - d) << 15) / y;
        }
        k[g][y] = static_cast<uint16_t>(gain);
      }
  }
};

// Rows spread over the worker threads, returning when all are done (the result does not depend
// on how rows are shared out).
void forEachRow(int rows, const std::function<void(int)>& body) {
  // The last argument asks for stripes of about 16 rows, with at least one stripe: 1600 rows
  // suggest 100. Rows may run at the same time, so a body must write to its own row alone.
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) body(y);
  }, std::max(1.0, rows / 16.0));
}


}  // namespace

std::unique_ptr<XBitmapData> createXBitmapData(const UIImagePtr& image) {
  if (!image || !image->CGImage()) return nullptr;
  const CGImageRef& bitmap = image->CGImage();
  const int w = bitmap->width(), h = bitmap->height();
  if (w <= 0 || h <= 0) return nullptr;
  auto data = std::make_unique<XBitmapData>();
  try {
    // Setting up the holder may throw, for instance when memory runs out; the caller just sees
    // null.
    data->initWithWidth(w, h, 8, false);
  } catch (...) {
    return nullptr;
  }
  IplImage* ipl = data->iplImage();
  if (!ipl) return nullptr;
  if (bitmap->isOpaque()) {
    // Drawn unscaled into an RGB context, an opaque picture leaves its own colour bytes: take them
    // straight from the pixels (native words 0xAARRGGBB, B, G, R, A in memory) without the canvas.
    try {
      const cv::Mat src(h, w, CV_8UC4, const_cast<uint8_t*>(bitmap->data()), bitmap->bytesPerRow());
      // The header already has the size and type cvtColor needs, so the conversion writes into the
      // engine image itself instead of allocating a new matrix. Both strides are given because
      // rows may be padded differently.
      cv::Mat dst(h, w, CV_8UC3, ipl->imageData, static_cast<size_t>(ipl->widthStep));
      cv::cvtColor(src, dst, cv::COLOR_BGRA2RGB);
    } catch (...) {
      return nullptr;
    }
    return data;
  }
  // The shortcut above is for opaque pictures; one with alpha is drawn into a context first and
  // its colours are read from there.
  CGContextRef context = UIImageSizeAdditional::createRGBBitmapContext(image, static_cast<float>(w), static_cast<float>(h));
  if (!context) return nullptr;
  // The draw lands in the context's memory when it returns.
  CGContextDrawImage(context, CGRectMake(0, 0, w, h), bitmap);
  const auto* src = static_cast<const uint8_t*>(CGBitmapContextGetData(context));
  const size_t srcStride = CGBitmapContextGetBytesPerRow(context);
  // X, R, G, B -> R, G, B.
  forEachRow(h, [&](int y) {
    // Source and target rows are located by their own strides, four bytes per pixel here against
    // three there.
    const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
    auto* d = reinterpret_cast<uint8_t*>(ipl->imageData) + static_cast<size_t>(y) * ipl->widthStep;
    for (int x = 0; x < w; ++x, s += 4, d += 3) {
      d[0] = s[1];
      d[1] = s[2];
      d[2] = s[3];
    }
  });
  return data;
}

namespace {
// The tone-mapped R, G, B rows as an opaque picture, written straight into its pixels.
UIImagePtr opaquePictureOf(const IplImage* rgb, UIImageOrientation orientation) {
  std::shared_ptr<CGImage> cg;
  try {
    // The pixels can start uninitialised because cvtColor overwrites the full area and sets alpha
    // to 255, which agrees with the opaque flag.
    cg = CGImage::createUninitialized(rgb->width, rgb->height, true);
    if (!cg) return nullptr;
    const cv::Mat src(rgb->height, rgb->width, CV_8UC3, rgb->imageData, static_cast<size_t>(rgb->widthStep));
    cv::Mat dst(rgb->height, rgb->width, CV_8UC4, cg->data(), cg->bytesPerRow());
    cv::cvtColor(src, dst, cv::COLOR_RGB2BGRA);
  } catch (...) {
    return nullptr;
  }
  // The rows are still in stored order, so the orientation has to travel with the picture for it
  // to be shown upright.
  return UIImage::imageWithCGImage(cg, 1.0, orientation);
}
}  // namespace

void light_limit(IplImage* image, const IplImage* lightMap) {
  if (!image || !lightMap || image->depth != IPL_DEPTH_8U || image->nChannels != 3 ||
      lightMap->depth != IPL_DEPTH_8U || lightMap->nChannels != 1 || lightMap->width != image->width ||
      lightMap->height != image->height)
    return;
  // Built once, on the first call that passes the checks, and before the rows are spread over
  // threads; later calls just read it.
  static const LimitTable table;
  const int w = image->width;
  forEachRow(image->height, [&](int y) {
    auto* row = reinterpret_cast<uint8_t*>(image->imageData) + static_cast<size_t>(y) * image->widthStep;
    const auto* g = reinterpret_cast<const uint8_t*>(lightMap->imageData) + static_cast<size_t>(y) * lightMap->widthStep;
      uint8_t* p = row;
    for (int x = 0; x < w; ++x, p += 3) {
      // The same weights by byte position as the light map's own luma.
      const int luma = (p[0] * 3736 + p[1] * 19234 + p[2] * 9798) >> 15;
      // The luma weights add up to 32768, so luma stays within 0 to 255 and is a valid table
      // index.
      const int32_t k = table.k[g[x]][luma];
      // One gain for the three channels keeps their proportions, apart from truncation. It is at
      // most 32768, so a byte cannot overflow: 200 at gain 13598 becomes 82.
      p[0] = static_cast<uint8_t>((p[0] * k) >> 15);
      p[1] = static_cast<uint8_t>((p[1] * k) >> 15);
      p[2] = static_cast<uint8_t>((p[2] * k) >> 15);
    }
  });
}

HDRMergeOutcome doToneMapping(const UIImagePtr& bright, const UIImagePtr& dark, bool deghost, const HDRMergeHooks& hooks) {
  HDRMergeOutcome outcome;
  // Width and height already stored in the outcome survive a later failure; the picture does not.
  auto failed = [&outcome](HDRMergeStep step) {
    outcome.failedStep = step;
    outcome.picture = nullptr;
    return outcome;
  };
  auto caption = [&hooks](const char* key) {
    if (hooks.caption) hooks.caption(key);
  };

  caption("alignmenting");
  if (!bright || !dark || !bright->CGImage() || !dark->CGImage() || bright->CGImage()->width() <= 0 ||
      bright->CGImage()->height() <= 0 || dark->CGImage()->width() <= 0 || dark->CGImage()->height() <= 0)
    return failed(HDRMergeStep::Inputs);
  // Conversion comes before the lock, so a waiting caller has its exposures ready and the tables
  // are held for less time.
  std::unique_ptr<XBitmapData> brightData = createXBitmapData(bright);
  if (!brightData) return failed(HDRMergeStep::Conversion);
  std::unique_ptr<XBitmapData> darkData = createXBitmapData(dark);
  if (!darkData) return failed(HDRMergeStep::Conversion);

  // Declaration order matters: locals are destroyed in reverse, so the merger goes before the
  // tables and the tables before the lock. Otherwise a second merge could start while this one was
  // still freeing them.
  std::lock_guard<std::mutex> one(oneMergeAtATime());
  SharedTables tables;
  if (!tables.ready) return failed(HDRMergeStep::Tables);

  // These pointers are borrowed from brightData and darkData, which are declared earlier and so
  // outlive the merger.
  IplImage* exposures[2] = {brightData->iplImage(), darkData->iplImage()};
  std::unique_ptr<MergeData, MergerRelease> merger(hmCreateMerger(exposures, 2));
  if (!merger) return failed(HDRMergeStep::Merger);

  // Passed in as the full size of the bright exposure and read back as the aligned crop, which
  // sizes the buffers from here on.
  int w = exposures[0]->width, h = exposures[0]->height;
  if (hmAlign(merger.get(), &w, &h, hooks.alignProgress) != 0 || w <= 0 || h <= 0)
    return failed(HDRMergeStep::Alignment);
  outcome.width = w;
  outcome.height = h;
  // Widened before multiplying, so a large crop does not overflow int.
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);

  IplPtr radiance = createImage(w, h, IPL_DEPTH_32F, 3);
  std::unique_ptr<float[]> luminance = allocate<float>(pixels);
  std::unique_ptr<float[]> work = allocate<float>(pixels);
  if (!radiance || !luminance || !work) return failed(HDRMergeStep::Buffers);
  // Three floats take 12 bytes, already a multiple of OpenCV's 4-byte row alignment, so the rows
  // have no padding and can be passed on as one flat array.
  float* planes = reinterpret_cast<float*>(radiance->imageData);

  if (hmSetCurve(merger.get(), 0) != 0) return failed(HDRMergeStep::Curve);
  if (deghost) {
    caption("RemovalGhosting");
    if (hmAntiGhost(merger.get()) != 0) return failed(HDRMergeStep::AntiGhost);
  }
  caption("Synthesis");
  IplPtr lightMap = createImage(w, h, IPL_DEPTH_8U, 1);
  if (!lightMap) return failed(HDRMergeStep::Buffers);
  // Taken while the merger still exists; light_limit needs it after the merger has been released.
  if (hmDumpLM(merger.get(), lightMap.get()) != 0) return failed(HDRMergeStep::LightMap);

  float range = 0.0f;
  if (hmMergeN(merger.get(), planes, nullptr, &range, 1, hooks.mergeProgress) != 0) return failed(HDRMergeStep::Merge);
  // The factor step reports nothing; outputs it leaves untouched mean it gave up.
  const float unset = std::numeric_limits<float>::quiet_NaN();
  // NaN serves as the marker because a real luminance of 0 could not be told from an untouched
  // output. The check covers maxLum and lowLum, the two values that go on to the tone mapper.
  float maxLum = unset, minLum = unset, lowLum = unset, offset = unset;
  hmCalculateFactor(merger.get(), nullptr, nullptr, 0, 0, &maxLum, &minLum, planes, luminance.get(), range, &lowLum,
                    &offset);
  if (std::isnan(maxLum) || std::isnan(lowLum)) return failed(HDRMergeStep::Factors);
  // Released before the output bytes are allocated, which lowers the peak memory use.
  merger.reset();

  caption("ToneMapping");
  std::unique_ptr<unsigned char[]> out = allocate<unsigned char>(pixels * 3);
  if (!out) return failed(HDRMergeStep::Buffers);
  const int toned = XDll(w, h, planes, luminance.get(), work.get(), maxLum, lowLum, 0.58f, 0.4f, 0.5f, 0.0f, out.get(), 0,
                         Constant::sRGB, Constant::sRGBinv, Constant::sRGBLOG, Constant::EXP_LUT, Constant::POW8_LUT,
                         nullptr, hooks.toneProgress);
  // A negative return is the failure sign; zero and above count as success.
  if (toned < 0) return failed(HDRMergeStep::ToneMapping);
  radiance.reset();
  luminance.reset();
  work.reset();

  IplHeaderPtr wrapped;
  try {
    // If this throws, the empty handler leaves `wrapped` null and the check after it reports the
    // failure.
    wrapped.reset(cvCreateImageHeader(cvSize(w, h), IPL_DEPTH_8U, 3));
  } catch (...) {
  }
  if (!wrapped) return failed(HDRMergeStep::Buffers);
  // The output rows are tightly packed, so the step is given explicitly: for w = 5 it is 15 bytes,
  // where a 4-byte aligned row would take 16 and shift the rows that follow. The bytes still
  // belong to `out`.
  cvSetData(wrapped.get(), out.get(), w * 3);
  wrapped->imageSize = static_cast<int>(pixels * 3);
  light_limit(wrapped.get(), lightMap.get());
  lightMap.reset();

  // Copies the bytes into the picture's own storage, so `out` can be freed when the function
  // returns.
  outcome.picture = opaquePictureOf(wrapped.get(), bright->imageOrientation());
  if (!outcome.picture) return failed(HDRMergeStep::Picture);
  return outcome;
}
