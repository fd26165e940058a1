// ptCreateHistography: per-channel level counts of a picture and a shades-of-grey estimate of
// the light's colour temperature and tint (a sixth-power mean of each channel over the pixels
// that are not clipped, converted by mul2temp).
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/colormap/PColorMapEx.h"
#include "engine/colormap/ptcommon.h"

namespace {

// Working counters of the estimate: levels 0..249 per channel and the number of pixels whose
// three levels are all at most 250.
struct EstimateCounts {
  int64_t red[250] = {};
  int64_t green[250] = {};
  int64_t blue[250] = {};
  int64_t n = 0;
};

// Counts one picture; T is the sample type, a level is the sample's high byte.
template <typename T>
void GetHistography(const IplImage* img, Histography& h, EstimateCounts& e) {
  constexpr int shift = sizeof(T) == 1 ? 0 : 8;
  for (int y = 0; y < img->height; ++y) {
    const T* p = reinterpret_cast<const T*>(img->imageData + int64_t{y} * img->widthStep);
    for (int x = 0; x < img->width; ++x, p += 4) {
      const int r = p[1] >> shift, g = p[2] >> shift, b = p[3] >> shift;
      ++h.blue[b];
      ++h.green[g];
      ++h.red[r];
      if (r <= 250 && g <= 250 && b <= 250) {
        ++e.n;
        // A level of exactly 250 counts in n but adds to no level count.
        if (r < 250) ++e.red[r];
        if (g < 250) ++e.green[g];
        if (b < 250) ++e.blue[b];
      }
    }
  }
}

double sixthPowerSum(const int64_t (&count)[250]) {
  double s = 0.0;
  for (int L = 0; L < 250; ++L) {
    double p = 1.0;
    for (int i = 0; i < 6; ++i) p *= L;
    s += p * static_cast<double>(count[L]);
  }
  return s;
}

// The estimate of a neutral grey picture: what a picture with no usable colour (every pixel
// clipped, or all black) reports instead of the 0/0 of its means.
void neutralEstimate(double& temperature, double& tint) { mul2temp(1.0, 1.0, 1.0, temperature, tint); }

void estimate(const EstimateCounts& e, Histography& h) {
  if (e.n > 0) {
    const double n = static_cast<double>(e.n);
    const double mR = std::pow(sixthPowerSum(e.red) / n, 0.16666666666666666);
    const double mG = std::pow(sixthPowerSum(e.green) / n, 0.16666666666666666);
    const double mB = std::pow(sixthPowerSum(e.blue) / n, 0.16666666666666666);
    const double Y = 0.299 * mR + 0.587 * mG + 0.114 * mB;
    if (Y > 0.0) {
      mul2temp(mR / Y, mG / Y, mB / Y, h.temperature, h.tint);
      // A channel with no light at all leaves a ratio 0/0 (for example the tint of a pure blue
      // picture): such a picture says nothing about the light either.
      if (!std::isnan(h.temperature) && !std::isnan(h.tint)) return;
    }
  }
  neutralEstimate(h.temperature, h.tint);
}

}  // namespace

extern "C" Histography* ptCreateHistography(const IplImage* img) {
  auto* h = static_cast<Histography*>(std::calloc(1, sizeof(Histography)));
  if (!h) return nullptr;
  if (!ptcommon::isArgb8or16(img)) return h;  // any other picture: the zeroed record
  EstimateCounts e;
  if (img->depth == IPL_DEPTH_8U) GetHistography<uint8_t>(img, *h, e);
  else GetHistography<uint16_t>(img, *h, e);
  h->pixelCount = img->width * img->height;
  estimate(e, *h);
  return h;
}

extern "C" void ptDeleteHistography(Histography* h) { std::free(h); }
