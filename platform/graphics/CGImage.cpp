/*
 * Brings pixels from callers' byte layouts into the 32-bit words Cairo draws with, takes them back
 * out again, and manages the memory they live in. On the way in, CGImageCreate describes the
 * source with pixelLayoutFor, checks that the provider holds enough bytes and lets createFromBytes
 * run toNative into a fresh image; copyPixelsTo runs fromNative for the way out. Image buffers
 * come from allocatePixelBytes and go back through freePixelBytes. These two share one
 * process-wide, mutex-guarded cache of large buffers, so a pixel buffer must be released through
 * that pair and not freed directly.
 */
#include "platform/graphics/CGImage.h"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/foundation/TestWatch.h"
#include "platform/graphics/PixelConvert.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace platform {

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() { return std::make_shared<CGColorSpace>(); }

// The result starts out invalid and becomes valid only on the last step of an accepted branch, so
// each early return means "not handled". Callers must test .valid before using the offsets.
PixelLayout pixelLayoutFor(size_t bitsPerComponent, size_t bitsPerPixel, CGBitmapInfo info) {
  PixelLayout l;
  if (bitsPerComponent != 8) return l;
  uint32_t alpha = info & kCGBitmapAlphaInfoMask;
  uint32_t order = info & kCGBitmapByteOrderMask;
  if (bitsPerPixel == 24) {
    if (alpha != kCGImageAlphaNone) return l;
    // Only the orders that leave R, G, B in that sequence in memory are accepted for 3-byte
    // pixels; the little-endian orders are refused, not reversed.
    if (order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Big) return l;
    l.a = -1;
    l.r = 0;
    l.g = 1;
    l.b = 2;
    l.bytesPerPixel = 3;
    l.premultiplied = false;
    l.valid = true;
    return l;
  }
  if (bitsPerPixel != 32) return l;
  if (order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Big && order != kCGBitmapByteOrder32Little)
    return l;
  bool first;
  // With 32 bits a pixel, plain kCGImageAlphaNone and kCGImageAlphaOnly end in the default branch
  // and are refused; a fourth byte without meaning has to be declared as one of the skip variants.
  switch (alpha) {
    case kCGImageAlphaPremultipliedFirst: first = true; l.premultiplied = true; break;
    case kCGImageAlphaFirst: first = true; l.premultiplied = false; break;
    case kCGImageAlphaNoneSkipFirst: first = true; l.skipAlpha = true; l.premultiplied = false; break;
    case kCGImageAlphaPremultipliedLast: first = false; l.premultiplied = true; break;
    case kCGImageAlphaLast: first = false; l.premultiplied = false; break;
    case kCGImageAlphaNoneSkipLast: first = false; l.skipAlpha = true; l.premultiplied = false; break;
    default: return l;
  }
  // Big-endian (memory) positions, then reversed for the little-endian 32-bit order.
  if (first) { l.a = 0; l.r = 1; l.g = 2; l.b = 3; }
  else { l.r = 0; l.g = 1; l.b = 2; l.a = 3; }
  // Premultiplied-first shows the effect: A, R, G, B at 0, 1, 2, 3 become 3, 2, 1, 0, which is
  // Cairo's own B, G, R, A in memory.
  if (order == kCGBitmapByteOrder32Little) {
    l.a = 3 - l.a;
    l.r = 3 - l.r;
    l.g = 3 - l.g;
    l.b = 3 - l.b;
  }
  l.bytesPerPixel = 4;
  l.valid = true;
  return l;
}

// Negative sizes become 0, and an empty image still owns a 4-byte buffer, so data() is not null.
// Without `zero` the bytes are undefined and may be those of an earlier picture, since large
// buffers are recycled; the caller then has to write every pixel.
CGImage::CGImage(int width, int height, bool opaque, bool zero)
    : width_(std::max(0, width)), height_(std::max(0, height)), stride_(static_cast<size_t>(std::max(0, width)) * 4), opaque_(opaque) {
  size_t n = stride_ * static_cast<size_t>(height_);
  pixels_.reset(allocatePixelBytes(std::max<size_t>(n, 4)));
  if (zero) {
    if (opaque) {
      uint32_t* p = reinterpret_cast<uint32_t*>(pixels_.get());
      std::fill(p, p + n / 4, 0xFF000000u);
    } else {
      std::memset(pixels_.get(), 0, n);
    }
  }
}

CGImage::~CGImage() = default;

// The deleter has to go through freePixelBytes: a large buffer is registered with the cache, and a
// direct free would leave its address registered there.
void CGImage::Free::operator()(uint8_t* p) const { freePixelBytes(p); }

namespace {

// Photo-sized buffers come and go in pairs (a canvas and the image taken from it, a decoded file
// and its upright copy). Fresh memory costs a page fault per 4 KB, about as much as the drawing
// itself, so the last two large buffers freed are kept for the next requests of a similar size.
class LargeBufferCache {
 public:
  // 4 MiB, which an image of 1024 x 1024 pixels reaches exactly (1024 * 1024 * 4 bytes). Smaller
  // buffers bypass the cache.
  static constexpr size_t kLarge = size_t{4} << 20;
  static constexpr size_t kKeep = 2;

  // Hands out the first idle buffer that fits, or null. Its entry in sizes_ stays, which is how
  // give() recognises the buffer when it comes back.
  uint8_t* take(size_t bytes) {
    std::lock_guard<std::mutex> g(m_);
    for (size_t i = 0; i < idle_.size(); ++i) {
      // The upper limit of one and a half times the request keeps a modest image from holding on
      // to a huge buffer: a request for 8 MiB accepts 8 to 12 MiB.
      if (idle_[i].capacity >= bytes && idle_[i].capacity <= bytes + bytes / 2) {
        uint8_t* p = idle_[i].p;
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
        return p;
      }
    }
    return nullptr;
  }
  void track(uint8_t* p, size_t capacity) {
    std::lock_guard<std::mutex> g(m_);
    sizes_[p] = capacity;
  }
  // True when the cache kept the buffer.
  bool give(uint8_t* p) {
    // The caller passes only a pointer, so the lookup in sizes_ decides whether this is a large
    // buffer. On false the ownership stays with the caller, who must free it.
    std::lock_guard<std::mutex> g(m_);
    auto it = sizes_.find(p);
    if (it == sizes_.end()) return false;
    idle_.push_back({p, it->second});
    // The oldest buffer goes first. Its size entry has to go with it, because the allocator may
    // hand the same address out again for a small buffer, which would then be mistaken for a large
    // one.
    while (idle_.size() > kKeep) {
      sizes_.erase(idle_.front().p);
      std::free(idle_.front().p);
      idle_.erase(idle_.begin());
    }
    return true;
  }
  // Frees every buffer kept for the next pictures.
  void drop() {
    // Only idle buffers are freed here. Those still in use by images stay registered and can enter
    // the cache when they are released later.
    std::lock_guard<std::mutex> g(m_);
    for (const Idle& i : idle_) {
      sizes_.erase(i.p);
      std::free(i.p);
    }
    idle_.clear();
  }

 private:
  struct Idle {
    uint8_t* p;
    size_t capacity;
  };
  // Guards both containers. Each pointer in idle_ also has an entry in sizes_, which lists the
  // buffers in use as well; idle_ is ordered from the longest idle to the most recent.
  std::mutex m_;
  std::vector<Idle> idle_;
  std::unordered_map<uint8_t*, size_t> sizes_;
};

LargeBufferCache& largeBuffers() {
  static LargeBufferCache* cache = new LargeBufferCache();  // outlives every image
  return *cache;
}

}  // namespace

// A photo-sized buffer on huge pages where the system grants them on request: a dozen page
// faults for a 12-megapixel picture instead of twelve thousand. Freed with std::free.
static uint8_t* allocateLarge(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHuge = size_t{2} << 20;
  // Rounds up to whole 2 MiB pages: 5 MiB becomes 6 MiB.
  const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
  void* p = nullptr;
  if (posix_memalign(&p, kHuge, rounded) != 0) return nullptr;
  // The result is ignored on purpose: this is only advice, and the memory works with ordinary
  // pages when it is declined.
  madvise(p, rounded, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(p);
#else
  return static_cast<uint8_t*>(std::malloc(bytes));
#endif
}

// The checked build keeps no buffers, so that the address sanitizer sees every use after free.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif

namespace {
TestWatchStack<PictureMemoryWatch>& memoryWatches() {
  static TestWatchStack<PictureMemoryWatch> stack;
  return stack;
}
}  // namespace

// onAllocation_ is declared before outer_ and so is initialised first; the handler is in place
// before push() makes this watch reachable from other threads.
PictureMemoryWatch::PictureMemoryWatch(Handler onAllocation)
    : onAllocation_(std::move(onAllocation)), outer_(memoryWatches().push(this)) {}

// The pop runs before the members are destroyed, so the handler still exists until the watch has
// left the stack.
PictureMemoryWatch::~PictureMemoryWatch() { memoryWatches().pop(outer_); }

// An empty handler counts as consent, since calling an empty std::function would throw.
bool PictureMemoryWatch::allows(size_t bytes) {
  return memoryWatches().ask(
      [bytes](PictureMemoryWatch& w) { return !w.onAllocation_ || w.onAllocation_(bytes); }, true);
}

// The watch is asked before the cache is tried, so it also sees requests that a recycled buffer
// will answer. Failure is reported as std::bad_alloc, never as null, and the bytes returned are
// not cleared.
uint8_t* allocatePixelBytes(size_t bytes) {
  if (!PictureMemoryWatch::allows(bytes)) throw std::bad_alloc();
  if (kRecycle && bytes >= LargeBufferCache::kLarge) {
    if (uint8_t* p = largeBuffers().take(bytes)) return p;
    uint8_t* p = allocateLarge(bytes);
    if (!p) throw std::bad_alloc();
    // The size recorded is the one requested, not the rounded one, so a recycled buffer is never
    // lent for more than it holds.
    largeBuffers().track(p, bytes);
    return p;
  }
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

void freePixelBytes(uint8_t* p) {
  if (!p) return;
  if (!kRecycle || !largeBuffers().give(p)) std::free(p);
}

void releaseFreedPictureMemory() {
  // The cache is emptied before the trim below, so that whatever these frees leave in the heap can
  // be handed back too.
  if (kRecycle) largeBuffers().drop();
#if defined(__GLIBC__)
  // Freed pictures smaller than the allocator's mapping threshold stay in its heap; hand the free
  // pages back.
  malloc_trim(0);
#endif
}

// The constructor is private and std::make_shared could not reach it, hence the plain new.
std::shared_ptr<CGImage> CGImage::create(int width, int height, bool opaque) {
  return std::shared_ptr<CGImage>(new CGImage(width, height, opaque, true));
}

std::shared_ptr<CGImage> CGImage::createUninitialized(int width, int height, bool opaque) {
  return std::shared_ptr<CGImage>(new CGImage(width, height, opaque, false));
}

namespace {

// Rounded division: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100. The product is
// computed as int, so it does not overflow the byte.
inline uint8_t premul(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }
// Alpha 0 is answered first, as it would divide by zero. Rounding loses a little: 100 at alpha 128
// gives (25500 + 64) / 128 = 199, where premul started from 200. The clamp catches a colour larger
// than its alpha, such as 200 at alpha 100, which would come to 510.
inline uint8_t unpremul(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  if (a == 255) return c;
  unsigned v = (c * 255u + a / 2) / a;
  return static_cast<uint8_t>(std::min(v, 255u));
}

// Rows of native pixels (B, G, R, A) from rows in `l`.
void toNative(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h, const PixelLayout& l) {
  const bool hasAlpha = l.a >= 0 && !l.skipAlpha;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
    uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
    if (l.bytesPerPixel == 4 && l.a == 0 && l.r == 1 && l.g == 2 && l.b == 3 && (l.premultiplied || !hasAlpha)) {
      // A, R, G, B in memory: one byte swap a pixel.
      for (int x = 0; x < w; ++x) {
        uint32_t v;
        // Copied through memcpy because source rows may start at any address. Bytes 80 40 20 10
        // (A, R, G, B) load as 0x10204080 on a little-endian machine and swap to 0x80402010.
        std::memcpy(&v, s + 4 * x, 4);
        v = __builtin_bswap32(v);
        d[x] = hasAlpha ? v : (v | 0xFF000000u);
      }
      continue;
    }
    if (l.isNative() || (l.isNativeSkip())) {
      std::memcpy(d, s, static_cast<size_t>(w) * 4);
      if (!hasAlpha)
        for (int x = 0; x < w; ++x) d[x] |= 0xFF000000u;
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = s + static_cast<size_t>(x) * l.bytesPerPixel;
      uint8_t a = hasAlpha ? p[l.a] : 255;
      uint8_t r = p[l.r], g = p[l.g], b = p[l.b];
      if (hasAlpha && !l.premultiplied) {
        r = premul(r, a);
        g = premul(g, a);
        b = premul(b, a);
      }
      // Alpha 128 with colours 100, 50, 25 packs to 0x80643219.
      d[x] = (uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
    }
  }
}

void fromNative(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h, const PixelLayout& l) {
  const bool hasAlpha = l.a >= 0 && !l.skipAlpha;
  for (int y = 0; y < h; ++y) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y) * srcStride);
    uint8_t* d = dst + static_cast<size_t>(y) * dstStride;
    if (l.bytesPerPixel == 4 && l.a == 0 && l.r == 1 && l.g == 2 && l.b == 3 && (l.premultiplied || !hasAlpha)) {
      for (int x = 0; x < w; ++x) {
        uint32_t v = hasAlpha ? s[x] : (s[x] | 0xFF000000u);
        v = __builtin_bswap32(v);
        std::memcpy(d + 4 * x, &v, 4);
      }
      continue;
    }
    if (l.isNative() || l.isNativeSkip()) {
      std::memcpy(d, s, static_cast<size_t>(w) * 4);
      if (!hasAlpha)
        for (int x = 0; x < w; ++x) d[4 * x + 3] = 255;
      continue;
    }
    for (int x = 0; x < w; ++x) {
      uint32_t v = s[x];
      uint8_t a = static_cast<uint8_t>(v >> 24), r = static_cast<uint8_t>(v >> 16), g = static_cast<uint8_t>(v >> 8),
              b = static_cast<uint8_t>(v);
      if (hasAlpha && !l.premultiplied) {
        r = unpremul(r, a);
        g = unpremul(g, a);
        b = unpremul(b, a);
      }
      uint8_t* p = d + static_cast<size_t>(x) * l.bytesPerPixel;
      // A 24-bit layout has no alpha byte to write, and its colours leave still premultiplied, as
      // if drawn on black: half-transparent white, 0x80808080, comes out as the grey 128, 128,
      // 128.
      if (l.a >= 0) p[l.a] = hasAlpha ? a : 255;
      p[l.r] = r;
      p[l.g] = g;
      p[l.b] = b;
    }
  }
}

}  // namespace

// Exposed for the context code (same conversions, other buffers).
void convertToNative(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h,
                     const PixelLayout& l) {
  toNative(src, srcStride, dst, dstStride, w, h, l);
}
void convertFromNative(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h,
                       const PixelLayout& l) {
  fromNative(src, srcStride, dst, dstStride, w, h, l);
}

std::shared_ptr<CGImage> CGImage::createFromBytes(const void* bytes, int width, int height, size_t bytesPerRow,
                                                  const PixelLayout& layout) {
  // The length of `bytes` is not known here; the caller must make sure that each row's pixels can
  // be read at bytesPerRow steps.
  if (!layout.valid || width <= 0 || height <= 0 || !bytes) return nullptr;
  bool opaque = layout.a < 0 || layout.skipAlpha;
  auto img = createUninitialized(width, height, opaque);
  toNative(static_cast<const uint8_t*>(bytes), bytesPerRow, img->data(), img->bytesPerRow(), width, height, layout);
  return img;
}

void CGImage::copyPixelsTo(void* bytes, size_t bytesPerRow, const PixelLayout& layout) const {
  // The size of the destination is not passed either, so it must have room for height rows at the
  // given stride.
  if (!layout.valid || !bytes) return;
  fromNative(data(), stride_, static_cast<uint8_t*>(bytes), bytesPerRow, width_, height_, layout);
}

cairo_surface_t* CGImage::createSurface() const {
  // Cairo neither copies nor owns these pixels, and its interface takes a non-const pointer, hence
  // the cast. RGB24 makes it ignore the alpha byte of opaque images.
  return cairo_image_surface_create_for_data(const_cast<uint8_t*>(data()),
                                             opaque_ ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, width_, height_,
                                             static_cast<int>(stride_));
}

CGImageAlphaInfo CGImageGetAlphaInfo(const CGImageRef& img) {
  if (!img) return kCGImageAlphaNone;
  return img->isOpaque() ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaPremultipliedFirst;
}

CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef& img) {
  if (!img) return 0;
  // Describes the stored words, so pixelLayoutFor turns this value back into the native offsets:
  // 0x2002 for an image with alpha, 0x2006 for an opaque one.
  return CGImageGetAlphaInfo(img) | kCGBitmapByteOrder32Little;
}

// Each call makes a new object, so comparing two of these pointers says nothing about the colour
// spaces.
CGColorSpaceRef CGImageGetColorSpace(const CGImageRef& img) { return img ? CGColorSpaceCreateDeviceRGB() : nullptr; }

CGImageRef CGImageCreateWithImageInRect(const CGImageRef& image, CGRect rect) {
  if (!image) return nullptr;
  // Intersecting after the rounding keeps the row copies below inside the source. A span from 1.2
  // to 3.7 becomes 1 to 4, three pixels wide.
  CGRect r = CGRectIntersection(CGRectIntegral(rect), CGRectMake(0, 0, image->width(), image->height()));
  if (CGRectIsNull(r) || r.size.width <= 0 || r.size.height <= 0) return nullptr;
  int x = static_cast<int>(r.origin.x), y = static_cast<int>(r.origin.y);
  int w = static_cast<int>(r.size.width), h = static_cast<int>(r.size.height);
  // The pixels are copied, so the part does not keep the whole picture alive.
  auto out = CGImage::createUninitialized(w, h, image->isOpaque());
  for (int row = 0; row < h; ++row)
    std::memcpy(out->row(row), image->row(y + row) + static_cast<size_t>(x) * 4, static_cast<size_t>(w) * 4);
  return out;
}

CGDataProviderRef CGDataProviderCreateWithCFData(const Data& data) { return std::make_shared<const Data>(data); }

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               void (*releaseData)(void*, const void*, size_t)) {
  // A null pointer with size 0 passes and gives an empty provider. On this refusal releaseData is
  // not called, so the caller keeps what `info` stands for.
  if (!data && size) return nullptr;
  auto p = std::make_shared<const Data>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  // The bytes are copied, so the caller's buffer is released at once.
  if (releaseData) releaseData(info, data, size);
  return p;
}

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel, size_t bytesPerRow,
                         const CGColorSpaceRef&, CGBitmapInfo bitmapInfo, const CGDataProviderRef& provider,
                         const CGFloat*, bool, int) {
  // The limit of 65535 a side also lets both sizes fit an int for createFromBytes. The colour
  // space and the unnamed trailing parameters have no effect.
  if (!provider || width == 0 || height == 0 || width > 65535 || height > 65535) return nullptr;
  PixelLayout l = pixelLayoutFor(bitsPerComponent, bitsPerPixel, bitmapInfo);
  if (!l.valid) return nullptr;
  if (bytesPerRow < width * static_cast<size_t>(l.bytesPerPixel)) return nullptr;
  // The last row needs only its pixels, not its padding: 10 x 3 pixels of 24 bits with 32 bytes a
  // row need 32 * 2 + 30 = 94 bytes, not 96.
  if (provider->size() < bytesPerRow * (height - 1) + width * static_cast<size_t>(l.bytesPerPixel)) return nullptr;
  return CGImage::createFromBytes(provider->data(), static_cast<int>(width), static_cast<int>(height), bytesPerRow, l);
}

}  // namespace platform
