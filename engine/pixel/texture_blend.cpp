#include "engine/pixel/texture_blend.h"

#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"

#include <cmath>
#include <cstdint>

namespace pr {

int texture_weight(int opacity) { return int((int64_t(opacity) * 32768) / 100); }

PRVector4 texture_placement(int type, int tw, int th, int W, int H) {
  const int Sx = (tw - 1) * 32768;
  const int Sy = (th - 1) * 32768;
  PRVector4 v{0, 0, 0, 0};
  switch (type) {
    case 1:
    case 2: {
      const int sx = Sx / W, sy = Sy / H;
      v.dx = type == 1 ? std::min(sx, sy) : sx;
      v.dy = type == 1 ? std::min(sx, sy) : sy;
      break;
    }
    case 3: {
      // A picture under 7 pixels wide gives a band under one pixel: it is held at one column
      // instead of dividing by zero.
      const int h = std::max(1, int(float(W) * 0.16f));
      const int d = Sx / h;
      v.dx = v.dy = d;
      v.y0 = (3 * h / 7 - H) * d + d / 2;
      break;
    }
    default: {
      const double fx = double(Sx) / W, fy = double(Sy) / H;
      double scale;
      if (fx > fy) {
        scale = fy;
        v.x0 = int((Sx - int64_t(std::trunc(W * fy))) / 2);
      } else {
        scale = fx;
        v.y0 = int((Sy - int64_t(std::trunc(H * fx))) / 2);
      }
      v.dx = v.dy = int(std::trunc(scale));
      break;
    }
  }
  return v;
}

}  // namespace pr

namespace {

using Tuple = boost::tuple<const IplImage*, const IplImage*, pr::PRVector4, int>;

template <class C>
using PhotoSampler =
    pr::TransparentSampler<unsigned char, pr::PRParam<0>, C, 15, pr::PRConstPoint<0, 0>, pr::PRWNone, false, pr::C_ARGB>;
template <class C>
using TextureSampler =
    pr::BilinearSampler<unsigned char, C, pr::PRParam<1>, pr::PRParam<2>, 15, pr::PRWRepeat, true, pr::C_ARGB, 100>;

template <class M, bool Clip, class PC, class TC>
void run_pipeline(Tuple& t, IplImage* dst, const pr::PRROI& roi) {
  if constexpr (Clip) {
    using Pipe = pr::ColorMergeClip<PhotoSampler<PC>, TextureSampler<TC>, pr::PRParam<3>, M, 15>;
    pr::PRExecuter<Pipe, unsigned char, 15, pr::C_ARGB>::run(t, dst, roi);
  } else {
    using Pipe = pr::ColorMerge<PhotoSampler<PC>, TextureSampler<TC>, pr::PRParam<3>, M, 15>;
    pr::PRExecuter<Pipe, unsigned char, 15, pr::C_ARGB>::run(t, dst, roi);
  }
}

bool usable(const IplImage* p) {
  return p && p->imageData && p->depth == IPL_DEPTH_8U && p->width >= 1 && p->height >= 1 &&
         p->widthStep >= 4 * p->width;
}

}  // namespace

template <class M>
void texture_m(const IplImage* photo, IplImage* dst, const IplImage* texture, int clip, int opacity, int type,
               _Position* position) {
  if (!usable(photo) || !usable(dst) || !usable(texture)) return;
  if (photo->width < dst->width || photo->height < dst->height) return;
  const pr::PRROI roi = pr::roi_of(position, photo);
  if (roi.width < 1 || roi.height < 1) return;

  Tuple t(photo, texture, pr::texture_placement(type, texture->width, texture->height, roi.width, roi.height),
          pr::texture_weight(opacity));
  const int n = (texture->nChannels == 4 ? 1 : 0) + (photo->nChannels == 4 ? 2 : 0) + (clip ? 4 : 0);
  using C = pr::PRColor;
  using A = pr::PRColorA;
  switch (n) {
    case 0: run_pipeline<M, false, C, C>(t, dst, roi); break;
    case 1: run_pipeline<M, false, C, A>(t, dst, roi); break;
    case 2: run_pipeline<M, false, A, C>(t, dst, roi); break;
    case 3: run_pipeline<M, false, A, A>(t, dst, roi); break;
    case 4: run_pipeline<M, true, C, C>(t, dst, roi); break;
    case 5: run_pipeline<M, true, C, A>(t, dst, roi); break;
    case 6: run_pipeline<M, true, A, C>(t, dst, roi); break;
    default: run_pipeline<M, true, A, A>(t, dst, roi); break;
  }
}

#define PR_TEXTURE_MODE(mode) template void texture_m<pr::PRMMerge<pr::prmerge_hpp::mode>>( \
    const IplImage*, IplImage*, const IplImage*, int, int, int, _Position*);
PR_TEXTURE_MODE(m_opacity)
PR_TEXTURE_MODE(m_darken)
PR_TEXTURE_MODE(m_lighten)
PR_TEXTURE_MODE(m_multiply)
PR_TEXTURE_MODE(m_screen)
PR_TEXTURE_MODE(m_color_dodge)
PR_TEXTURE_MODE(m_color_burn)
PR_TEXTURE_MODE(m_linear_dodge)
PR_TEXTURE_MODE(m_linear_burn)
PR_TEXTURE_MODE(m_overlay)
PR_TEXTURE_MODE(m_hard_light)
PR_TEXTURE_MODE(m_soft_light)
PR_TEXTURE_MODE(m_vivid_light)
PR_TEXTURE_MODE(m_linear_light)
PR_TEXTURE_MODE(m_pin_light)
PR_TEXTURE_MODE(m_hard_mix)
PR_TEXTURE_MODE(m_difference)
PR_TEXTURE_MODE(m_exclude)
#undef PR_TEXTURE_MODE
template void texture_m<pr::PRMColor>(const IplImage*, IplImage*, const IplImage*, int, int, int, _Position*);
template void texture_m<pr::PRMLuminosity>(const IplImage*, IplImage*, const IplImage*, int, int, int, _Position*);

namespace {
template <class Mode>
constexpr TextureBlendFunc by_mode = &texture_m<pr::PRMMerge<Mode>>;
}  // namespace

namespace m = pr::prmerge_hpp;

const TextureEntry entrys[20] = {
    {"opacity", by_mode<m::m_opacity>},
    {"darken", by_mode<m::m_darken>},
    {"lighten", by_mode<m::m_lighten>},
    {"multiply", by_mode<m::m_multiply>},
    {"screen", by_mode<m::m_screen>},
    {"color_dodge", by_mode<m::m_color_dodge>},
    {"color_burn", by_mode<m::m_color_burn>},
    {"linear_dodge", by_mode<m::m_linear_dodge>},
    {"linear_burn", by_mode<m::m_linear_burn>},
    {"overlay", by_mode<m::m_overlay>},
    {"hard_light", by_mode<m::m_hard_light>},
    {"soft_light", by_mode<m::m_soft_light>},
    {"vivid_light", by_mode<m::m_vivid_light>},
    {"linear_light", by_mode<m::m_linear_light>},
    {"pin_light", by_mode<m::m_pin_light>},
    {"hard_mix", by_mode<m::m_hard_mix>},
    {"difference", by_mode<m::m_difference>},
    {"exclude", by_mode<m::m_exclude>},
    {"color", &texture_m<pr::PRMColor>},
    {"luminosity", &texture_m<pr::PRMLuminosity>},
};

const char* const merge_mode[20] = {
    "opacity",     "darken",       "lighten",   "multiply",  "screen",     "color_dodge", "color_burn",
    "linear_dodge", "linear_burn", "overlay",   "hard_light", "soft_light", "vivid_light", "linear_light",
    "pin_light",   "hard_mix",     "difference", "exclude",  "color",      "luminosity",
};
