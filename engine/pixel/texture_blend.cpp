/*
 * Sets up and runs texture blending: an opacity percentage becomes a fixed-point weight, a
 * placement type becomes sampling steps and offsets, and a mode name leads to a blend function.
 * Coordinates and weights both use 32768 as one unit. The row functions take pixels already
 * gathered in a RowBuf and blend them with one merge mode, by AVX2 where that is built in and by
 * scalar code otherwise.
 */
#include "engine/pixel/texture_blend.h"

#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"

#include "engine/pixel/texture_blend_impl.h"
#include "engine/pixel/cpu_paths.h"

#include <cmath>
#include <cstdint>

namespace pr {

// 100 gives 32768 and 50 gives 16384; the product is taken in 64 bits so it cannot overflow before
// the division.
int texture_weight(int opacity) { return int((int64_t(opacity) * 32768) / 100); }

// W and H must be nonzero, since types 1 and 2 divide by them as integers. Sx and Sy fit an int up
// to a texture side of 65536.
PRVector4 texture_placement(int type, int tw, int th, int W, int H) {
  const int Sx = (tw - 1) * 32768;
  const int Sy = (th - 1) * 32768;
  PRVector4 v{0, 0, 0, 0};
  switch (type) {
    case 1:
    case 2: {
      const int sx = Sx / W, sy = Sy / H;
      // Type 1 takes the smaller step on both axes, keeping the texture's proportions; type 2
      // stretches each axis on its own.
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
      // Stepping by d from y0 reaches d / 2 at row H - 3 * h / 7. With W = 100, h is 16, so that
      // is 6 rows above the bottom edge.
      v.y0 = (3 * h / 7 - H) * d + d / 2;
      break;
    }
    default: {
      const double fx = double(Sx) / W, fy = double(Sy) / H;
      double scale;
      if (fx > fy) {
        scale = fy;
        // The spare length is split evenly to centre the crop: a 201x101 texture on a 100x100
        // picture has fx = 65536 and fy = 32768, so x0 = 1638400, or 50 texels.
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

namespace pr::texture_detail {

namespace {
template <class Mode>
void scalar_row(const RowBuf& buf, int n, int W, bool clip, uint8_t* d) {
  for (int i = 0; i < n; ++i) {
    PRColorA b{buf.br[i], buf.bg[i], buf.bb[i], buf.ba[i]};
    const PRColorA l{buf.lr[i], buf.lg[i], buf.lb[i], buf.la[i]};
    const int keep = b.a;
    PRMMerge<Mode>::template Set<15>::run(b, l, W);
    // Clipping keeps the base alpha, so the merge changes colour only.
    if (clip) b.a = keep;
    detail::write_pixel(d + 4 * i, b);
  }
}
}  // namespace

bool row_kernel_available() {
#if PR_ROW_AVX2
  return use_avx2();
#else
  return false;
#endif
}

#define PR_ROW_MODES(X) \
  X(overlay) X(multiply) X(screen) X(soft_light) X(hard_light) X(lighten) X(darken) X(difference) X(exclude) \
  X(linear_dodge) X(linear_burn) X(opacity) X(color_dodge) X(color_burn) X(pin_light) X(hard_mix)

// CPU support is not tested here; row_kernel_available() answers that.
void blend_row_fast(RowMode mode, const RowBuf& buf, int n, int W, bool clip, uint8_t* d) {
#if PR_ROW_AVX2
#define PR_CASE(m) \
  case RowMode::m: avx2_row<RowMode::m>(buf, n, W, clip, d); return;
  switch (mode) { PR_ROW_MODES(PR_CASE) }
#undef PR_CASE
#endif
  blend_row_scalar(mode, buf, n, W, clip, d);
}

void blend_row_scalar(RowMode mode, const RowBuf& buf, int n, int W, bool clip, uint8_t* d) {
#define PR_CASE(m) \
  case RowMode::m: scalar_row<prmerge_hpp::m_##m>(buf, n, W, clip, d); return;
  // A mode outside PR_ROW_MODES, such as vivid_light, matches no case and leaves the row
  // unwritten.
  switch (mode) { PR_ROW_MODES(PR_CASE) }
#undef PR_CASE
}
#undef PR_ROW_MODES

}  // namespace pr::texture_detail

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

// Same names in the same order as entrys, so an index means the same mode in both; change them
// together.
const char* const merge_mode[20] = {
    "opacity",     "darken",       "lighten",   "multiply",  "screen",     "color_dodge", "color_burn",
    "linear_dodge", "linear_burn", "overlay",   "hard_light", "soft_light", "vivid_light", "linear_light",
    "pin_light",   "hard_mix",     "difference", "exclude",  "color",      "luminosity",
};
