#pragma once
// The eight texture pipelines and texture_m's body, included by the files that compile the
// instances (split over several files so the 160 pipelines build in parallel).
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "engine/pixel/texture_blend.h"

namespace pr::texture_detail {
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

inline bool usable(const IplImage* p) {
  return p && p->imageData && p->depth == IPL_DEPTH_8U && p->width >= 1 && p->height >= 1 &&
         p->widthStep >= 4 * p->width;
}

}  // namespace pr::texture_detail

template <class M>
void texture_m(const IplImage* photo, IplImage* dst, const IplImage* texture, int clip, int opacity, int type,
               _Position* position) {
  using namespace pr::texture_detail;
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

