// Texture looks: one texture laid over the auto-levelled photo in one of eleven recipes.
#include "engine/effects/looks_pipeline.h"

namespace {

using namespace looks;

using Scratch = pr::PRParam<5>;
// Keep passes on the pixel of S and also leaves it in tuple slot 5, where a later Scratch reads it
// without working it out again. A recipe must therefore put Keep in an earlier operand than its
// Scratch. T7 fills the slot twice: its last Scratch sees the averaged picture, not the picture
// itself.
template <class S>
using Keep = pr::PRWriter<S, Scratch>;

using T1 = MergeW<pr::PRConstColor<21716, 15934, 128>,
                  Merge<Merge<Levelled, Keep<Pic<3, 4>>, 11141, m::m_linear_dodge>, Scratch, 21954, m::m_difference>,
                  pr::ColorVignetting<P<-32, -100>, 15>, m::m_opacity>;
using T2 = Merge<Levelled, Pic<3, 4>, 16711, m::m_exclude>;
using T3 = Merge<Levelled, Pic<3, 4>, 20971, m::m_color_dodge>;
using T4 = Merge<Levelled, Pic<3, 4>, 32768, m::m_exclude>;
using T5 = Merge<Merge<Levelled, Keep<Pic<3, 4>>, 17039, m::m_screen>,
                 pr::ColorMat<Scratch, pr::PRConstColorMat<21283, 9617, 1868, 4899, 26001, 1868, 4899, 9617, 18252>, 15>,
                 17367, m::m_color_burn>;
using T6 = pr::ColorMerge<Merge<Merge<Keep<Levelled>, Scratch, 32768, m::m_screen>, PicA<3, 4>, 16711, m::m_opacity>,
                          pr::PRConstColor<14006, 7710, 2698>, pr::PRConstInt<11141>, pr::PRMColor, 15>;
using AvgMat = pr::PRConstColorMat<10923, 10923, 10922, 10923, 10923, 10922, 10923, 10923, 10922>;
using T7 = Merge<Merge<Merge<Levelled, Keep<Pic<3, 4>>, 28508, m::m_exclude>, Keep<pr::ColorMat<Scratch, AvgMat, 15>>,
                       21299, m::m_linear_dodge>,
                 Scratch, 5242, m::m_hard_mix>;
using T8 = Merge<Merge<Keep<Levelled>, Scratch, 32768, m::m_multiply>, PicA<3, 4>, 32768, m::m_overlay>;
using T9 = Merge<Merge<Levelled, PicA<3, 4>, 26214, m::m_difference>, pr::PRConstColor<15420, 16062, 4240>, 32768,
                 m::m_pin_light>;
using T10 = pr::ColorMerge<Levelled, PicA<3, 4>, pr::PRConstInt<32768>, pr::PRMLuminosity, 15>;
using T11 = Merge<Levelled, PicA<3, 4>, 32768, m::m_opacity>;

enum class Placement { CoverTopLeft, Stretch };

// S is the recipe; lo, hi and f only steer the levelling.
template <class S>
int runTexture(const IplImage* src, IplImage* dst, const IplImage* picture, _Position* pos, float lo, float hi,
               double f, Placement placement) {
  if (!picturesOr(src, dst, {picture})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  // The levels are computed once per call, before runPipeline starts, and reach the recipe through
  // slots 1 and 2.
  const Levels lv = levelsOf(src, pos, lo, hi, f);
  const pr::PRVector4 v =
      placement == Placement::Stretch ? placeStretch(picture, roi) : placeCoverTopLeft(picture, roi);
  // Recipes find their inputs by position, so this order is fixed: Pic<3, 4> and PicA<3, 4> need
  // the picture and its placement in slots 3 and 4, and Scratch needs a writable colour in slot 5.
  boost::tuple<const IplImage*, pr::PRColorMat, pr::PRPoint, const IplImage*, pr::PRVector4, pr::PRColor> t(
      src, lv.matrix, lv.point, picture, v, pr::PRColor{0, 0, 0});
  return runPipeline<S>(t, dst, roi);
}

constexpr Placement kCover = Placement::CoverTopLeft;
constexpr Placement kStretch = Placement::Stretch;

}  // namespace

// The variants by their own names (C++ linkage: the texture-graded look owns the C name texture3).
namespace texture_looks {
int texture1(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T1>(s, d, p, q, 0.01f, 0.1f, 1, kCover); }
int texture3(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T3>(s, d, p, q, 0.01f, 0.1f, 1, kCover); }
// Differs from texture2 only in the merge weight, 32768 against 16711.
int texture4(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T4>(s, d, p, q, 0.01f, 0.1f, 1, kCover); }
// The matrix in T5 is half identity and half grey: 16384 + 4899 = 21283 on the diagonal, 4899 +
// 9617 + 1868 = 16384 for the grey part. Each row sums to 32768, so greys keep their value.
int texture5(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T5>(s, d, p, q, 0.01f, 0.1f, 1, kCover); }
int texture6(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T6>(s, d, p, q, 0.01f, 0.01f, 0.5, kCover); }
int texture7(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T7>(s, d, p, q, 0.01f, 0.01f, 0.3, kCover); }
// From here up to variant 11 the picture is stretched; variants 1 to 7 use the cover placement.
int texture8(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T8>(s, d, p, q, 0.01f, 0.1f, 0.3, kStretch); }
int texture9(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T9>(s, d, p, q, 0.01f, 0.01f, 0.3, kStretch); }
int texture10(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T10>(s, d, p, q, 0.01f, 0.01f, 1.5, kStretch); }
int texture11(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T11>(s, d, p, q, 0.01f, 0.01f, 1.5, kStretch); }
int texture2(const IplImage* s, IplImage* d, const IplImage* p, _Position* q) { return runTexture<T2>(s, d, p, q, 0.01f, 0.1f, 1, kCover); }
}  // namespace texture_looks

// Runs variant n on the photo. Numbers 12 and 13 are accepted and run as variant 11, while 0 and
// anything above 13 leave without calling a variant.
extern "C" int texture(const IplImage* src, IplImage* dst, const IplImage* picture, unsigned int n, _Position* pos) {
  using Variant = int (*)(const IplImage*, IplImage*, const IplImage*, _Position*);
  using namespace texture_looks;
  static constexpr Variant variants[11] = {texture1, texture2, texture3, texture4,  texture5, texture6,
                                           texture7, texture8, texture9, texture10, texture11};
  // This test must come before the lookup: n is unsigned, so 0 - 1 would wrap to a huge index. A
  // negative number from a C caller arrives as a large value and is turned away here too.
  if (n < 1 || n > 13) return 0;
  // For n = 13 the minimum is 11 and the index 10, the last entry.
  const Variant v = variants[std::min(n, 11u) - 1];
  guarded(src, dst, [&] { v(src, dst, picture, pos); });
  // The variant's own result is dropped in the lambda, so callers get 0 whether or not anything
  // was drawn.
  return 0;
}
