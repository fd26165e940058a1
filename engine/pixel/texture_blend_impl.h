/*
 * Checks the pictures, works out where the texture lies and how strongly it counts, then renders
 * the blend through one of eight pipelines picked by the clip flag and the channel counts of photo
 * and texture. texture_m packs the inputs into one tuple, whose entries the pipeline stages find
 * by position, so their order is fixed. Modes with a row kernel go through FastRows, which
 * collects up to 64 pixels in a buffer before blending them. The other modes, and inputs the
 * kernel cannot take, use the plain pipeline.
 */
#pragma once
// The eight texture pipelines and texture_m's body, included by the files that compile the
// instances (split over several files so the 160 pipelines build in parallel).
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "engine/pixel/texture_blend.h"
#include "engine/pixel/texture_rows.h"

namespace pr::texture_detail {
using Tuple = boost::tuple<const IplImage*, const IplImage*, pr::PRVector4, int>;

template <class C>
using PhotoSampler =
    pr::TransparentSampler<unsigned char, pr::PRParam<0>, C, 15, pr::PRConstPoint<0, 0>, pr::PRWNone, false, pr::C_ARGB>;
template <class C>
using TextureSampler =
    pr::BilinearSampler<unsigned char, C, pr::PRParam<1>, pr::PRParam<2>, 15, pr::PRWRepeat, true, pr::C_ARGB, 100>;

// PC and TC say whether the photo and the texture are read with alpha, and Clip picks the merge
// stage. All three are template arguments, so these choices are settled before the pixel loops
// run.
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

// Wraps a texture pipeline so the executer renders its rows in chunks: the samplers fill the
// chunk's channels, then the row kernel mixes and writes it. Everything else is the pipeline's.
template <class Pipe, RowMode K, bool Clip>
struct FastRows {
  template <class Tuple>
  using out_t = pr::stage_out_t<Pipe, Tuple>;
  static constexpr bool parallel = pr::stage_parallel<Pipe>();
  static constexpr bool pixel_local = pr::stage_pixel_local<Pipe>();
  template <class Tuple>
  static bool local_for(Tuple& t, const IplImage* dst) {
    return pr::stage_local_for<Pipe>(t, dst);
  }

  Pipe pipe;
  template <class Tuple>
  FastRows(Tuple& t, const pr::PREP& ep) : pipe(t, ep) {}
  template <class Tuple>
  void start_line(Tuple& t, const pr::PREP& ep) {
    pipe.start_line(t, ep);
  }
  template <class Out, class Tuple>
  void execute(Out& out, Tuple& t, const pr::PREP& ep) {
    pipe.execute(out, t, ep);
  }
  // Renders one row of width pixels to d. The sampler fields for the row (the photo line, r0, r1
  // and fy) are read here but not set, so they must be in place before the call. ep is a copy, so
  // moving its column below does not reach the caller.
  template <class Tuple>
  void run_row(uint8_t* d, int width, Tuple& t, pr::PREP ep) {
    RowBuf buf;
    int W = 0;
    // The weight is the same for the whole picture, so one read serves the row.
    pipe.weight.execute(W, t, ep);
    using BaseOut = pr::stage_out_t<decltype(pipe.base), Tuple>;
    using BlendOut = pr::stage_out_t<decltype(pipe.blend), Tuple>;
    // Index in the sampler's column table of the row's first pixel: with x0 = 120 and xfirst = 100
    // it is 20, and the chunk at c0 = 64 starts at entry 84. It can fall outside the table, hence
    // the range test in the loop.
    const long first = long(ep.x0) - pipe.blend.xfirst;
    const long ncols = pipe.blend.ncols;
    // A texture no wider than the row (stretched, mostly) is stepped down once a row.
    const uint32_t* down = nullptr;
    if (pipe.blend.use_down()) {
      if (!pipe.blend.down_ready) pipe.blend.make_down();
      down = pipe.blend.down.data();
    }
    // A row of 150 pixels is done as chunks of 64, 64 and 22.
    for (int c0 = 0; c0 < width; c0 += kRowChunk) {
      const int n = std::min(kRowChunk, width - c0);
      int i = 0;
      // Columns whose mapping is in the sampler's table are sampled eight at a time.
      if (first + c0 >= 0 && first + c0 + n <= ncols && (n & ~7) > 0) {
        // Rounded down to a multiple of 8, as fill_row_fast requires: a chunk of 22 has 16 columns
        // filled here and leaves 6 to the loop below.
        i = n & ~7;
        const size_t at = size_t(first + c0);
        fill_row_fast(buf, i, pipe.base.line + 4 * (c0 + pipe.base.ox), pr::detail::has_alpha<BaseOut>,
                      pipe.blend.colO0() + at, pipe.blend.colO1() + at, pipe.blend.colFx() + at, pipe.blend.r0,
                      pipe.blend.r1, pipe.blend.fy, down, pr::detail::has_alpha<BlendOut>);
      }
      // Takes the columns left over, or the whole chunk when the table does not cover it. The
      // samplers find their pixel through ep, so both col and x must be moved on first.
      for (; i < n; ++i) {
        ep.col = c0 + i;
        ep.x = ep.x0 + c0 + i;
        BaseOut b{};
        pipe.base.execute(b, t, ep);
        BlendOut l{};
        pipe.blend.execute(l, t, ep);
        buf.br[i] = b.r;
        buf.bg[i] = b.g;
        buf.bb[i] = b.b;
        if constexpr (pr::detail::has_alpha<BaseOut>)
          buf.ba[i] = b.a;
        else
          buf.ba[i] = 32768;
        buf.lr[i] = l.r;
        buf.lg[i] = l.g;
        buf.lb[i] = l.b;
        if constexpr (pr::detail::has_alpha<BlendOut>)
          buf.la[i] = l.a;
        else
          buf.la[i] = 32768;
      }
      // Runs once all n columns are in buf, so a photo that is also the destination has been read
      // for this chunk before it is overwritten.
      blend_row_mode<K>(buf, n, W, Clip, d + 4 * c0);
    }
  }
};

template <class M, bool Clip, class PC, class TC>
void run_fast_pipeline(Tuple& t, IplImage* dst, const pr::PRROI& roi) {
  // M must have a row kernel: row_mode_of is -1 for the others, which is no RowMode. The test in
  // texture_m keeps them from being instantiated here.
  constexpr RowMode K = RowMode(row_mode_of<M>);
  if constexpr (Clip) {
    using Pipe = pr::ColorMergeClip<PhotoSampler<PC>, TextureSampler<TC>, pr::PRParam<3>, M, 15>;
    pr::PRExecuter<FastRows<Pipe, K, true>, unsigned char, 15, pr::C_ARGB>::run(t, dst, roi);
  } else {
    using Pipe = pr::ColorMerge<PhotoSampler<PC>, TextureSampler<TC>, pr::PRParam<3>, M, 15>;
    pr::PRExecuter<FastRows<Pipe, K, false>, unsigned char, 15, pr::C_ARGB>::run(t, dst, roi);
  }
}

// The row kernel reads a chunk of pixels before writing it: the photo must be the destination
// itself (read where written) or apart from it, and the texture apart from it.
inline bool fast_rows_fit(const IplImage* photo, const IplImage* dst, const IplImage* texture, int opacity) {
  // The same start is not enough: with another widthStep, the second row of the photo would lie
  // elsewhere than the second row of dst, and writing one row could change photo pixels still to
  // be read.
  const bool photo_ok = (photo->imageData == dst->imageData && photo->widthStep == dst->widthStep) ||
                        !pr::detail::overlaps(photo, dst);
  return opacity >= 0 && opacity <= 100 && photo_ok && !pr::detail::overlaps(texture, dst) &&
         row_kernel_available();
}

// nChannels is not tested: it only tells whether the fourth byte counts as alpha, while each pixel
// takes four bytes either way. A width of 100 needs a widthStep of at least 400.
inline bool usable(const IplImage* p) {
  return p && p->imageData && p->depth == IPL_DEPTH_8U && p->width >= 1 && p->height >= 1 &&
         p->widthStep >= 4 * p->width;
}

}  // namespace pr::texture_detail

template <class M>
void texture_m(const IplImage* photo, IplImage* dst, const IplImage* texture, int clip, int opacity, int type,
               _Position* position) {
  using namespace pr::texture_detail;
  // Has to come first, since the lines below read the sizes of all three pictures, and
  // texture_placement needs a texture of at least one texel each way.
  if (!usable(photo) || !usable(dst) || !usable(texture)) return;
  if (photo->width < dst->width || photo->height < dst->height) return;
  const pr::PRROI roi = pr::roi_of(position, photo);
  if (roi.width < 1 || roi.height < 1) return;

  Tuple t(photo, texture, pr::texture_placement(type, texture->width, texture->height, roi.width, roi.height),
          pr::texture_weight(opacity));
  // Bit 0 is the texture's alpha, bit 1 the photo's, bit 2 clip. A four-channel photo with a
  // three-channel texture and clip set gives 0 + 2 + 4 = 6, the case with PC = A and TC = C.
  const int n = (texture->nChannels == 4 ? 1 : 0) + (photo->nChannels == 4 ? 2 : 0) + (clip ? 4 : 0);
  using C = pr::PRColor;
  using A = pr::PRColorA;
  if constexpr (row_mode_of<M> >= 0) {
    if (fast_rows_fit(photo, dst, texture, opacity)) {
      switch (n) {
        case 0: run_fast_pipeline<M, false, C, C>(t, dst, roi); break;
        case 1: run_fast_pipeline<M, false, C, A>(t, dst, roi); break;
        case 2: run_fast_pipeline<M, false, A, C>(t, dst, roi); break;
        case 3: run_fast_pipeline<M, false, A, A>(t, dst, roi); break;
        case 4: run_fast_pipeline<M, true, C, C>(t, dst, roi); break;
        case 5: run_fast_pipeline<M, true, C, A>(t, dst, roi); break;
        case 6: run_fast_pipeline<M, true, A, C>(t, dst, roi); break;
        default: run_fast_pipeline<M, true, A, A>(t, dst, roi); break;
      }
      // Falling through would blend a second time, over the finished result when the photo is dst.
      return;
    }
  }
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

// The instances are compiled once, in texture_modes_1.cpp .. texture_modes_5.cpp (which define
// them after these declarations); every other file that sees the body above links to those
// instead of building its own copies of the pipelines.
#define PR_TEXTURE_EXTERN(M) \
  extern template void texture_m<M>(const IplImage*, IplImage*, const IplImage*, int, int, int, _Position*);
// A mode added here also needs its instance in one of those files, or callers that use it fail to
// link.
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_opacity>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_darken>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_lighten>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_multiply>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_screen>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_color_dodge>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_color_burn>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_linear_dodge>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_linear_burn>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_overlay>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_hard_light>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_soft_light>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_vivid_light>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_linear_light>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_pin_light>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_hard_mix>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_difference>)
PR_TEXTURE_EXTERN(pr::PRMMerge<pr::prmerge_hpp::m_exclude>)
PR_TEXTURE_EXTERN(pr::PRMColor)
PR_TEXTURE_EXTERN(pr::PRMLuminosity)
#undef PR_TEXTURE_EXTERN
