// Halftone screens: a sine screen modulating a grey copy of the picture, used as a two-colour
// halftone and as a soft-light line or dot screen over the colour picture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <mutex>
#include <vector>

#include "engine/effects/classic_common.h"
#include "engine/effects/effect_common.h"
#include "engine/effects/looks_bytes.h"
#include "engine/effects/zqeffect2.h"

namespace {

using fxutil::OwnedImage;
using looks::row;

// One-channel luminance copy of an engine image.
OwnedImage greyOf(const IplImage* src) {
  OwnedImage grey(cvCreateImage(cvSize(src->width, src->height), IPL_DEPTH_8U, 1));
  IplImage* out = grey.get();
  looks::parallelRows(src->height, src->width, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = row(src, y);
      uint8_t* g = row(out, y);
      // Bytes 1 to 3 are R, G, B. The weights add up to 32768, so the shift by 15 keeps white at
      // 255 and the sum cannot overflow the byte.
      for (int x = 0; x < src->width; ++x, s += 4)
        g[x] = uint8_t((9798 * s[1] + 19234 * s[2] + 3736 * s[3]) >> 15);
    }
  });
  return grey;
}

// The pixel loops step four bytes through src and dst together, hence equal sizes and four
// channels. The positive size also keeps the division by the longer side in halftone away from
// zero.
bool usable(const IplImage* src, const IplImage* dst) {
  return src && dst && src->nChannels == 4 && dst->nChannels == 4 && src->depth == IPL_DEPTH_8U &&
         src->width == dst->width && src->height == dst->height && src->width > 0 && src->height > 0;
}

}  // namespace

// Works in place on an 8-bit one-channel grey: blur, sine screen, optional smear along the rows.
// low and scale then describe a stretch in which (g - low) * scale reaches about 2^23 at the high
// end. The period count a is a divisor and must be positive.
void halftone(IplImage* grey, int a, int& low, int& scale, bool dots, bool lineBlur) {
  const int width = grey->width, height = grey->height;
  cv::Mat m = cv::cvarrToMat(grey);
  // The blur grows with the screen period: height 800 and a = 80 give c = 2.5 and a kernel of 7.
  // The formula keeps the kernel size odd, as GaussianBlur requires.
  const float c = static_cast<float>(height) / static_cast<float>(a) * 0.25f;
  const int ksize = 2 * static_cast<int>(c + 1.0f) + 1;
  cv::GaussianBlur(m, m, cv::Size(ksize, ksize), c, c, cv::BORDER_REPLICATE);

  const float f = static_cast<float>(a) * 6.2831855f / static_cast<float>(std::max(width, height));
  // Mean of the cosine over pixel k rather than a sample at one point, since the integral of cos
  // is a difference of sines. The result is scaled so that 32768 is 1.
  auto wave = [f](int k) {
    const float f0 = f * static_cast<float>(k), f1 = f * static_cast<float>(k + 1);
    return static_cast<int>((sinf(f1) - sinf(f0)) / (f1 - f0) * 32768.0f);
  };
  std::vector<int> colWave(width);
  for (int j = 0; j < width; ++j) colWave[j] = wave(j);

  // Each band counts into its own histogram; the counts are added up after.
  std::vector<long long> hist(256, 0);
  std::mutex histLock;
  looks::parallelRows(height, width, [&](int y0, int y1) {
    long long local[256] = {};
    for (int i = y0; i < y1; ++i) {
      const int wi = wave(i);
      uint8_t* r = row(grey, i);
      for (int j = 0; j < width; ++j) {
        // Dots multiply the row and column waves; lines use the row wave alone, so they run
        // horizontally.
        const int o = dots ? (wi * colWave[j]) >> 15 : wi;
        // Maps o from -32768..32768 to a gain of 21846..32768, two thirds to one. A grey of 240
        // drops to 160 in a trough and stays 240 on a crest.
        const int M = 21846 + ((o * 5461 + 178946048) >> 15);
        const int t = std::min((r[j] * M) >> 15, 255);
        ++local[t];
        r[j] = uint8_t(t);
      }
    }
    std::lock_guard<std::mutex> g(histLock);
    for (int v = 0; v < 256; ++v) hist[v] += local[v];
  });
  if (lineBlur) {
    // The smear runs along the lines, so it softens picture detail and leaves their contrast.
    // Width 800 with a = 80 gives 40 pixels. The histogram was counted before it.
    const int g = (width * 4) / a;
    if (g >= 3) cv::blur(m, m, cv::Size(g, 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  }
  const long long total = static_cast<long long>(width) * height;
  low = 0;
  long long acc = 0;
  for (int v = 0; v < 256; ++v) {
    acc += hist[v];
    // low is the first value with more than a tenth of the pixels at or below it; high is found
    // the same way from the top.
    if (acc * 10 > total) {
      low = v;
      break;
    }
  }
  // Stays 255 when the loop finds nothing, as in an all-black picture.
  int high = 255;
  acc = 0;
  for (int v = 255; v >= 1; --v) {
    acc += hist[v];
    if (acc * 10 > total) {
      high = v;
      break;
    }
  }
  // A screened picture without spread (a flat picture) has no stretch to give.
  scale = high > low ? (1 << 23) / (high - low) : 0;
}

namespace {

// The frame of both screens: the grey of src screened by halftone (80 periods), then
// pixel(screened grey, low, scale, source pixel, destination pixel) over every pixel of dst.
template <class Pixel>
void overScreen(const IplImage* src, IplImage* dst, bool dots, bool lineBlur, Pixel&& pixel) {
  // The grey is a separate copy, finished before dst is written, and both pixel functions read a
  // source byte before writing the same one, so dst may be src.
  if (!usable(src, dst)) return;
  fxutil::fxNoThrow([&] {
    OwnedImage grey = greyOf(src);
    int low = 0, scale = 0;
    halftone(grey.get(), 80, low, scale, dots, lineBlur);
    const IplImage* gp = grey.get();
    looks::parallelRows(src->height, src->width, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const uint8_t* g = row(gp, y);
        const uint8_t* s = row(src, y);
        uint8_t* d = row(dst, y);
        for (int x = 0; x < src->width; ++x, s += 4, d += 4) pixel(g[x], low, scale, s, d);
      }
    });
  });
}

}  // namespace

extern "C" void halftone_color(const IplImage* src, IplImage* dst, unsigned lightR, unsigned lightG,
                               unsigned lightB, unsigned darkR, unsigned darkG, unsigned darkB) {
  overScreen(src, dst, true, false, [&](int g, int low, int scale, const uint8_t* s, uint8_t* d) {
    const long long u0 = (static_cast<long long>(g - low) * scale) >> 15;
    // u is the share of the light colour in 256ths. The clamp comes before the unsigned cast
    // because g below low gives a negative value. A flat picture has scale 0 and turns wholly
    // dark.
    const unsigned u = static_cast<unsigned>(std::clamp<long long>(u0, 0, 256));
    d[0] = s[0];
    d[1] = uint8_t(std::min(255u, (u * lightR + (256 - u) * darkR) >> 8));
    d[2] = uint8_t(std::min(255u, (u * lightG + (256 - u) * darkG) >> 8));
    d[3] = uint8_t(std::min(255u, (u * lightB + (256 - u) * darkB) >> 8));
  });
}

extern "C" void _scanline(IplImage* src, IplImage* dst, bool dots, bool lineBlur) {
  const auto& sq = classic_filters::sqrtTable();
  overScreen(src, dst, dots, lineBlur, [&](int g, int low, int scale, const uint8_t* s, uint8_t* d) {
    const long long n = std::max<long long>(0, (static_cast<long long>(g - low) * scale) >> 8);
    // w runs from -32768 to 32768, and a middle n of 16384 gives 0, which leaves the pixel
    // unchanged.
    const int w = n > 32768 ? 32768 : int(2 * n - 32768);
    d[0] = s[0];
    for (int k = 1; k < 4; ++k) {
      const int v = s[k];
      // Positive w lightens through the root table, negative w darkens. With v = 128 and w =
      // -32768, dd is 8192 and the result is 128 - 64 = 64.
      const int dd = w >= 1 ? sq[v] - 128 * v : 128 * v - ((v * v) >> 1);
      const long long r = v + ((static_cast<long long>(dd) * w) >> 22);
      d[k] = uint8_t(std::clamp<long long>(r, 0, 255));
    }
  });
}
