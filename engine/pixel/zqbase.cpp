#include "engine/pixel/zqbase.h"

#include "engine/pixel/prcolor.h"
#include "engine/pixel/prsampler.h"

#include <algorithm>

namespace {

// Counts every pixel of the picture into a histogram through the sampler and counting stage.
// Nothing is written, so the executer's row loop is driven here directly.
pr::PRHistogram measure(const IplImage* pic) {
  using Sampler = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColor, 8, pr::PRConstPoint<0, 0>,
                                         pr::PRWNone, true, pr::C_ARGB>;
  using Counter = pr::PRSencer<Sampler, pr::PRParam<1>>;
  boost::tuple<const IplImage*, pr::PRHistogram> t(pic, pr::PRHistogram());
  if (pic->width < 1 || pic->height < 1) return boost::get<1>(t);
  pr::PREP ep{};
  ep.width = pic->width;
  ep.height = pic->height;
  Counter counter(t, ep);
  for (int row = 0; row < pic->height; ++row) {
    ep.row = ep.y = row;
    ep.col = ep.x = 0;
    counter.start_line(t, ep);
    for (int col = 0; col < pic->width; ++col) {
      ep.col = ep.x = col;
      pr::PRColor c;
      counter.execute(c, t, ep);
    }
  }
  return boost::get<1>(t);
}

bool readable(const IplImage* p) {
  return p && p->imageData && p->depth == IPL_DEPTH_8U && p->widthStep >= 4 * p->width && p->width >= 0 &&
         p->height >= 0;
}

}  // namespace

void get_scale(const IplImage* img, _Position* pos, float lo, float hi, pr::PRPoint& scale, float& range) {
  const IplImage* pic = (pos && pos->image) ? pos->image : img;
  scale = pr::PRPoint{1024, 0};
  range = 1.0f;
  if (!readable(pic)) return;
  const pr::PRHistogram h = measure(pic);
  float black = 0, white = 0;
  range = 0;
  while (double(range) < 0.05) {
    h.clip(lo, hi, black, white);
    range = white - black;
    if (float(double(lo) - 0.02) <= 0 && float(double(hi) + 0.02) >= 1) {
      range = 1.0f;
      black = 0;
      break;
    }
    lo = std::max(float(double(lo) - 0.02), 0.0f);
    hi = std::min(float(double(hi) + 0.02), 1.0f);
  }
  scale.x = int(1024.0f / range);
  scale.y = -int(black * 32768.0f);
}

pr::PRColorMat saturate(double x) {
  static const int L[3] = {9798, 19234, 3736};
  pr::PRColorMat m;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      m.m[row * 3 + col] = int((1.0 - x) * L[col] + x * (row == col ? 32768.0 : 0.0));
  return m;
}

pr::PRColorMat RGB_mix(float r, float g, float b) {
  const int a = int(r * 32768.0f), c = int(g * 32768.0f), d = int(b * 32768.0f);
  return pr::PRColorMat{{a, c, d, a, c, d, a, c, d}};
}
