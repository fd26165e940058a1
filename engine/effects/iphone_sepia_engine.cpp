// The two sepia routines: the packed-pixel one the colour effects use (single precision) and
// the `classic` command (double precision).
#include <algorithm>

#include "engine/effects/zqeffect2.h"

namespace {

template <class F>
inline unsigned char sepiaByte(F v) {
  return v > F(255) ? 255 : static_cast<unsigned char>(v);
}

template <class F>
inline void sepiaPixel(unsigned char& R, unsigned char& G, unsigned char& B) {
  const F r = R, g = G, b = B;
  const F nr = (F(0.393) * r + F(0.769) * g) + F(0.189) * b;
  const F ng = (F(0.349) * r + F(0.686) * g) + F(0.168) * b;
  const F nb = (F(0.272) * r + F(0.534) * g) + F(0.131) * b;
  R = sepiaByte(nr);
  G = sepiaByte(ng);
  B = sepiaByte(nb);
}

}  // namespace

extern "C" int iphone_sepia_engine(unsigned char* data, int rowPadding, int width, int height,
                                   int bytesPerPixel, int channelOffset, int) {
  if (!data || width <= 0 || height <= 0) return 0;
  unsigned char* p = data;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += bytesPerPixel)
      sepiaPixel<float>(p[channelOffset], p[channelOffset + 1], p[channelOffset + 2]);
    p += rowPadding;
  }
  return 0;
}

// Pixels are taken at the image's own channel count: 4-byte engine pixels (A, R, G, B) have
// red at byte 1, 3-byte pixels keep the B, G, R order.
extern "C" void classic(IplImage*, IplImage* img) {
  if (!img || img->depth != IPL_DEPTH_8U || (img->nChannels != 3 && img->nChannels != 4)) return;
  const int step = img->nChannels;
  for (int y = 0; y < img->height; ++y) {
    unsigned char* p = reinterpret_cast<unsigned char*>(img->imageData) + size_t(y) * img->widthStep;
    for (int x = 0; x < img->width; ++x, p += step) {
      if (step == 4)
        sepiaPixel<double>(p[1], p[2], p[3]);
      else
        sepiaPixel<double>(p[2], p[1], p[0]);
    }
  }
}
