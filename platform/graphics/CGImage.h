#pragma once
// CGImage: an immutable bitmap shared by reference. Pixels are stored as Cairo stores them:
// native-endian 32-bit words 0xAARRGGBB with premultiplied alpha (memory order B, G, R, A on this
// little-endian machine), rows of 4 * width bytes. An opaque image has alpha 255 everywhere.
// Images made from other layouts (CGImageCreate, bitmap contexts) are converted on the way in and
// out, exactly (no rounding: premultiplied bytes stay the bytes they were).
//
// What this stand-in leaves out: 16-bit and float components, grey and CMYK colour spaces,
// decode arrays, rendering intents, image masks.
#include "platform/foundation/Value.h"
#include "platform/graphics/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

enum CGImageAlphaInfo : uint32_t {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGImageAlphaOnly = 7,
};
using CGBitmapInfo = uint32_t;
inline constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;
inline constexpr CGBitmapInfo kCGBitmapByteOrderMask = 0x7000;
inline constexpr CGBitmapInfo kCGBitmapByteOrderDefault = 0;
inline constexpr CGBitmapInfo kCGBitmapByteOrder16Little = 1 << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2 << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder16Big = 3 << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Big = 4 << 12;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Host = kCGBitmapByteOrder32Little;

// Device RGB is the only colour space.
struct CGColorSpace {};
using CGColorSpaceRef = std::shared_ptr<CGColorSpace>;
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
inline void CGColorSpaceRelease(const CGColorSpaceRef&) {}

// Where a 4-byte pixel keeps its channels: byte offsets of A, R, G, B within the pixel (a = -1:
// no alpha byte), and whether alpha is premultiplied / skipped. Derived from a CGBitmapInfo.
struct PixelLayout {
  int a = -1, r = 0, g = 1, b = 2;
  int bytesPerPixel = 4;
  bool premultiplied = true;
  bool skipAlpha = false;  // the alpha byte exists but is ignored (opaque)
  // nullopt-like: valid == false for layouts we do not handle (e.g. 16-bit).
  bool valid = false;
  // Cairo's own layout (B, G, R, A in memory, premultiplied).
  bool isNative() const { return valid && bytesPerPixel == 4 && b == 0 && g == 1 && r == 2 && a == 3; }
  bool isNativeSkip() const { return valid && bytesPerPixel == 4 && b == 0 && g == 1 && r == 2 && skipAlpha; }
};
// Layout of 8-bit-per-component pixels with `bitsPerPixel` 32 or 24 and the given info;
// .valid is false for anything else.
PixelLayout pixelLayoutFor(size_t bitsPerComponent, size_t bitsPerPixel, CGBitmapInfo info);

class CGImage {
 public:
  // A new image of the size; every pixel transparent black (or opaque black when opaque).
  static std::shared_ptr<CGImage> create(int width, int height, bool opaque = false);
  // Like create() but the pixels are left for the caller to fill (decoders).
  static std::shared_ptr<CGImage> createUninitialized(int width, int height, bool opaque);
  // From bytes in any valid layout (copied and converted).
  static std::shared_ptr<CGImage> createFromBytes(const void* bytes, int width, int height,
                                                  size_t bytesPerRow, const PixelLayout& layout);

  int width() const { return width_; }
  int height() const { return height_; }
  size_t bytesPerRow() const { return stride_; }
  bool isOpaque() const { return opaque_; }
  uint8_t* data() { return pixels_.get(); }
  const uint8_t* data() const { return pixels_.get(); }
  uint8_t* row(int y) { return pixels_.get() + static_cast<size_t>(y) * stride_; }
  const uint8_t* row(int y) const { return pixels_.get() + static_cast<size_t>(y) * stride_; }
  // 0xAARRGGBB, premultiplied.
  uint32_t pixel(int x, int y) const { return reinterpret_cast<const uint32_t*>(row(y))[x]; }
  void setOpaque(bool opaque) { opaque_ = opaque; }

  // Copies the pixels into memory of another layout (exact for premultiplied layouts; a straight
  // alpha layout un-premultiplies with rounding; a layout without alpha gets the colour bytes).
  void copyPixelsTo(void* bytes, size_t bytesPerRow, const PixelLayout& layout) const;
  // A Cairo surface over the pixels (read only use); the caller destroys it; the image must outlive it.
  cairo_surface_t* createSurface() const;

  CGImage(const CGImage&) = delete;
  CGImage& operator=(const CGImage&) = delete;
  ~CGImage();

 private:
  CGImage(int width, int height, bool opaque, bool zero);
  int width_, height_;
  size_t stride_;
  bool opaque_;
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> pixels_;
};
using CGImageRef = std::shared_ptr<const CGImage>;

// Gives the system back the memory of the pictures freed so far: the photo-sized buffers kept for
// the next pictures, and the free pages the allocator holds. For a screen that leaves after
// working on large pictures; the next pictures cost their page faults again.
void releaseFreedPictureMemory();

// Tests: while a watch lives, each picture buffer about to be allocated (its size in bytes) is
// shown to it first, on any thread, one at a time; answering false makes the allocation fail as a
// system out of memory does (std::bad_alloc). The newest watch is the one asked.
class PictureMemoryWatch {
 public:
  using Handler = std::function<bool(size_t bytes)>;
  explicit PictureMemoryWatch(Handler onAllocation);
  ~PictureMemoryWatch();
  PictureMemoryWatch(const PictureMemoryWatch&) = delete;
  PictureMemoryWatch& operator=(const PictureMemoryWatch&) = delete;
  // What the picture buffers ask before each allocation: true unless a watch says no.
  static bool allows(size_t bytes);

 private:
  Handler onAllocation_;
  PictureMemoryWatch* outer_;
};

inline size_t CGImageGetWidth(const CGImageRef& img) { return img ? img->width() : 0; }
inline size_t CGImageGetHeight(const CGImageRef& img) { return img ? img->height() : 0; }
inline size_t CGImageGetBytesPerRow(const CGImageRef& img) { return img ? img->bytesPerRow() : 0; }
inline size_t CGImageGetBitsPerComponent(const CGImageRef& img) { return img ? 8 : 0; }
inline size_t CGImageGetBitsPerPixel(const CGImageRef& img) { return img ? 32 : 0; }
CGImageAlphaInfo CGImageGetAlphaInfo(const CGImageRef& img);
CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef& img);
CGColorSpaceRef CGImageGetColorSpace(const CGImageRef& img);
inline void CGImageRelease(const CGImageRef&) {}
inline CGImageRef CGImageRetain(const CGImageRef& img) { return img; }

// The part of the image inside `rect` (pixels), after rounding it outward to whole pixels and
// clipping it to the image; nullptr when nothing is left.
CGImageRef CGImageCreateWithImageInRect(const CGImageRef& image, CGRect rect);

// Image bytes handed to CGImageCreate (copied when the provider is made).
using CGDataProviderRef = std::shared_ptr<const Data>;
CGDataProviderRef CGDataProviderCreateWithCFData(const Data& data);
CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               void (*releaseData)(void* info, const void* data, size_t size));
inline void CGDataProviderRelease(const CGDataProviderRef&) {}

// An image from `provider`'s bytes in the described layout (8 bits a component, 24 or 32 bits a
// pixel, alpha none / skip / premultiplied / straight, first or last, either byte order).
// nullptr when the layout is not one of those or the bytes are too few.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, const CGColorSpaceRef& space, CGBitmapInfo bitmapInfo,
                         const CGDataProviderRef& provider, const CGFloat* decode = nullptr,
                         bool shouldInterpolate = false, int intent = 0);

// --- JPEG and PNG ----------------------------------------------------------------------------------
// The EXIF orientation (1..8) read from a JPEG, mapped to UIImageOrientation values (0..7).
struct DecodedImage {
  CGImageRef image;      // nullptr on failure
  int orientation = 0;   // UIImageOrientation from a JPEG's Exif header, read as PictureFile.h reads it; else 0 (up)
  std::string error;     // why decoding failed ("truncated JPEG data", "not a JPEG or PNG image"...)
  // The errno of a failure that is not the bytes': a read of the file that failed (readFileAt),
  // or ended before the size its descriptor reported (kReadEndedEarly), or memory the decoder
  // could not have (ENOMEM). The decode may succeed when the file is read again. 0 when every read
  // was answered and the bytes decided.
  int readError = 0;
};
// Decodes a JPEG or PNG (told apart by their signatures). Truncated or corrupt data is an error,
// never a partial image. A picture whose header declares more than `maxPixels` is refused before
// anything is allocated for it.
inline constexpr uint64_t kMaxDecodedPixels = 400ull * 1000 * 1000;
DecodedImage decodeImageData(const uint8_t* bytes, size_t size, uint64_t maxPixels = kMaxDecodedPixels);
// The picture file at `path`, read as it is decoded (its bytes are never held whole) and reduced
// on the way to the smallest size the decoder reaches whose sides are both at least `minWidth` x
// `minHeight` (as stored, before orientation; 0 x 0 or more than the picture: full size). A JPEG
// goes through the decoder's own scaling (1/8 to 8/8 of each side), a PNG is averaged down row by
// row by the largest whole factor that keeps both sides (an interlaced PNG is read whole first).
// As strict as decodeImageData up to the last row of pixels, and the first damage found ends the
// decode; what follows the pixels is not read. Only a regular file is read (openRegularFile).
DecodedImage decodeImageFile(const std::string& path, int minWidth = 0, int minHeight = 0,
                             uint64_t maxPixels = kMaxDecodedPixels);
// The same of the regular file open at `fd`, read from its start where it lies through readFileAt
// (the descriptor's offset is neither used nor moved) and left open: the picture is that of the
// file opened, whatever its name leads to meanwhile.
DecodedImage decodeImageFile(int fd, int minWidth = 0, int minHeight = 0, uint64_t maxPixels = kMaxDecodedPixels);
// The decoder of HEIF pictures (read as decodeImageFile reads, reduced where the file carries a
// smaller picture of itself, handed out upright). HEIF needs a library of its own, which only the
// photo library links: it installs its decoder when it is linked in; until then a HEIF file does
// not decode.
using HeifDecoder = DecodedImage (*)(int fd, int minWidth, int minHeight, uint64_t maxPixels);
void setHeifDecoder(HeifDecoder decoder);
// What the decoders have done since the process started (benchmarks and tests that check a step
// decodes nothing, or only reduced pictures): pictures decoded, and their pixels as decoded.
struct ImageDecodeCounts {
  uint64_t pictures = 0;
  uint64_t pixels = 0;
};
ImageDecodeCounts imageDecodeCounts();
// quality 0..1 (as the frameworks: 1.0 is the best); orientation 0..7 is written as an EXIF tag
// when not up. Empty on failure.
Data encodeJPEG(const CGImage& image, double quality, int orientation = 0);
Data encodePNG(const CGImage& image);

}  // namespace platform
