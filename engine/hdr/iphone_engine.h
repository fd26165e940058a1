#pragma once
// One-tap enhancement: a local tone mapper for one 8-bit photo, in a logarithmic brightness
// domain on 16-bit single-channel images. The brightness of a pixel is its largest of R, G, B;
// a pyramid blur sized by the picture separates local detail from large-scale light, the detail's
// spread is evened out, and the distance of every pixel below a local upper bound, with its own
// brightness, sets a gain of 1 or more that multiplies R, G and B alike.
//
// Log domain: l = ln(linear light) * 7449.72705078125 + 65536, 0 ... 65535.
#include <cstddef>
#include <cstdint>

// A 16-bit image owned by the engine (1 channel, 16 bits here). Rows are padded to 4 bytes.
struct ItlImage {
  int width = 0;
  int height = 0;
  int channels = 1;
  int bits = 16;
  int rowBytes = 0;
  uint16_t* pixels = nullptr;  // first sample, 4-byte aligned
  void* allocation = nullptr;  // the block to free

  ItlImage() = default;
  // Allocates; throws std::bad_alloc when memory runs out.
  ItlImage(int width, int height, int channels = 1, int bits = 16);
  ~ItlImage();
  ItlImage(const ItlImage&) = delete;
  ItlImage& operator=(const ItlImage&) = delete;
  ItlImage(ItlImage&& other) noexcept;
  ItlImage& operator=(ItlImage&& other) noexcept;

  void release();

  uint16_t* row(int y) const {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(pixels) + static_cast<size_t>(y) * rowBytes);
  }
};

// Runs on the caller's thread and returns 0. Pixel (x, y) of src lies at
// src + y * (bytesPerPixel * width + extraRowBytes) + x * bytesPerPixel + colorOffset, R, G, B from
// there; dst has the same layout (and may be src) and gets R, G, B at the same places; other
// bytes are not touched. Neither strength nor the last argument changes the result. Throws
// std::bad_alloc when memory runs out (every image made so far is released).
int iphone_engine(const unsigned char* src, unsigned char* dst, int extraRowBytes, int width, int height,
                  double strength, int bytesPerPixel, int colorOffset, int unused);

// Building blocks.
// dst becomes an image of (width + 1) / 2 by (height + 1) / 2, same channels and bits.
void half_size(const ItlImage& src, ItlImage& dst);
// Reduction by two: separable 4-tap filter (8981, 23787, 23787, 8981) / 65536, every second sample.
void down(const ItlImage& src, ItlImage& dst);
void down_line(const uint16_t* src, uint16_t* dst, int srcWidth, int dstWidth);
// Pyramid blur whose strength grows with radius; images narrower or lower than 2 are left alone.
void blur(ItlImage& image, float radius);
// How far each sample lies below its local maximum: 16384 + k * (U - p) / 32768.
void u_bound(ItlImage& image, float scale, float radius, float unused);

struct OpGreate {
  static uint16_t apply(uint16_t a, uint16_t b) { return a > b ? a : b; }
};
template <class Op>
struct Down {
  // In place: every sample becomes Op of itself and its 4-neighbours (edges repeat themselves).
  static void shape(const ItlImage& image);
  // In place: every sample becomes Op over the whole image.
  static void end(const ItlImage& image);
};

// Writes "<secs since last>, total <secs since start>, \t<label>" to standard error.
void logging(const char* label);
