// Diagonal colour gradient laid in soft light over a 70 % desaturated copy of the picture.
#include <cstdint>

#include "engine/effects/classic_common.h"
#include "engine/effects/looks_bytes.h"
#include "engine/effects/zqeffect2.h"

namespace {

// Q15 stops from the top-left corner (0) to the bottom-right corner (4).
unsigned int colors_gr[5][3] = {
    {0, 8000, 25000}, {0, 32768, 0}, {32768, 32768, 0}, {32768, 8000, 0}, {32768, 0, 0}};
unsigned int colors_by[5][3] = {{0, 0, 32768},
                                {8000, 7000, 24576},
                                {16000, 14000, 16384},
                                {24000, 21000, 8192},
                                {32000, 28000, 0}};

const float mwb[12] = {0.299f, 0.587f, 0.114f, 0.299f, 0.587f, 0.114f,
                       0.299f, 0.587f, 0.114f, 0, 0, 0};
const float mid[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

}  // namespace

extern "C" void color_gradient(const IplImage* src, IplImage* dst, unsigned int (*stops)[3]) {
  if (!src || !dst || !stops || src->nChannels != 4 || dst->nChannels != 4 ||
      src->width != dst->width || src->height != dst->height || src->width < 1 || src->height < 1)
    return;
  int M[9];
  for (int k = 0; k < 9; ++k) M[k] = static_cast<int>((mwb[k] * 0.7f + mid[k] * 0.3f) * 32768.0f);
  const auto& sq = classic_filters::sqrtTable();
  const uint32_t rowStep = (1u << 30) / uint32_t(src->height);
  const uint32_t colStep = (1u << 30) / uint32_t(src->width);
  looks::parallelRows(src->height, src->width, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = reinterpret_cast<const uint8_t*>(src->imageData) + size_t(y) * src->widthStep;
      uint8_t* d = reinterpret_cast<uint8_t*>(dst->imageData) + size_t(y) * dst->widthStep;
      uint32_t p = uint32_t(y) * rowStep;
      for (int x = 0; x < src->width; ++x, p += colStep, s += 4, d += 4) {
        const int seg = int(p >> 29);
        const int t = int((p >> 15) & 0x3FFF);
        const int R = s[1], G = s[2], B = s[3];
        int out[3];
        for (int c = 0; c < 3; ++c) {
          const int g = int((stops[seg][c] * uint32_t(16384 - t) + stops[seg + 1][c] * uint32_t(t)) >> 14) * 2 - 32768;
          const int A = M[3 * c] * R + M[3 * c + 1] * G + M[3 * c + 2] * B;
          const int xq = A >> 8;
          const int dd = g >= 1 ? sq[A >> 15] - xq : xq - int((int64_t(xq) * xq) >> 15);
          const int64_t prod = int64_t(dd) * g;
          const int v = int((xq + (prod >> 15)) >> 7);  // >> on a signed value floors
          out[c] = v < 0 ? 0 : (v > 255 ? 255 : v);
        }
        d[0] = s[0];
        d[1] = uint8_t(out[0]);
        d[2] = uint8_t(out[1]);
        d[3] = uint8_t(out[2]);
      }
    }
  });
}

extern "C" void colorGradient_gr(const IplImage* src, IplImage* dst) { color_gradient(src, dst, colors_gr); }
extern "C" void colorGradient_by(const IplImage* src, IplImage* dst) { color_gradient(src, dst, colors_by); }
