// Multi-texture looks: two to five texture pictures laid over the auto-levelled photo, each in
// its own blend mode, strength and placement.
#include "engine/effects/looks_pipeline.h"

namespace {

using namespace looks;

// The library's soft-light merge as it stands: its block form with the processor's roots would
// cost this file more compile time than the look gains.
using Mt1 = pr::ColorMerge<Merge<Merge<Levelled, Pic<3, 4>, 18350, m::m_hard_light>, PicA<5, 7>, 32768, m::m_overlay>,
                           PicA<6, 7>, pr::PRConstInt<32768>, pr::PRMMerge<m::m_soft_light>, 15>;
using Mt2 = Merge<Merge<Levelled, Pic<3, 4>, 24248, m::m_linear_light>, PicA<5, 6>, 32768, m::m_opacity>;
using Mt3 = Merge<Merge<Merge<Levelled, Pic<3, 4>, 32768, m::m_opacity>, Pic<5, 6>, 32768, m::m_multiply>, Pic<7, 8>,
                  32768, m::m_opacity>;
using Mt4 = Merge<Merge<Merge<Levelled, Pic<3, 4>, 32768, m::m_screen>, Pic<5, 4>, 22609, m::m_vivid_light>,
                  Pic<6, 4>, 28180, m::m_multiply>;
using Mt5 = Merge<Merge<Merge<Merge<Merge<Levelled, PicA<3, 4>, 32768, m::m_opacity>, PicA<5, 4>, 32768, m::m_overlay>,
                              PicA<6, 4>, 32768, m::m_exclude>,
                        PicA<7, 4>, 32768, m::m_screen>,
                  PicA<8, 4>, 32768, m::m_color_burn>;

using Img = const IplImage*;
using V4 = pr::PRVector4;

// pics[k] is picture k + 1 of the script.
int muti_texture1(const IplImage* src, IplImage* dst, IplImage** pics, _Position* pos) {
  Img p1 = pics[0], p2 = pics[1], p3 = pics[2];
  // On failure the source has already been passed through to dst, so 0 is returned with dst
  // filled. The check must come before the placements, which read the size of each picture.
  if (!picturesOr(src, dst, {p1, p2, p3})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  const Levels lv = levelsOf(src, pos, 0.1f, 0.01f, 1.0);
  // The order here must match the slot numbers in Mt1. Slot 7 serves both p2 and p1, so p2 is
  // stepped by the size of p1. A p3 of 101 x 201 over 100 x 100 has stretch steps 32768 and 65536;
  // the smaller serves both axes, so its full width shows and its lower rows are cut.
  boost::tuple<Img, pr::PRColorMat, pr::PRPoint, Img, V4, Img, Img, V4> t(
      src, lv.matrix, lv.point, p3, placeCoverTopLeft(p3, roi), p2, p1, placeStretch(p1, roi));
  return runPipeline<Mt1>(t, dst, roi);
}

int muti_texture2(const IplImage* src, IplImage* dst, IplImage** pics, _Position* pos) {
  Img p1 = pics[0], p2 = pics[1];
  if (!picturesOr(src, dst, {p1, p2})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  const Levels lv = levelsOf(src, pos, 0.01f, 0.01f, 1.0);
  // For a p1 of 101 x 101 over 300 x 300 the step is 32768 and the start -200 * 32768, so it fills
  // the top right third and the columns to its left read its held edge.
  boost::tuple<Img, pr::PRColorMat, pr::PRPoint, Img, V4, Img, V4> t(src, lv.matrix, lv.point, p2,
                                                                     placeStretch(p2, roi), p1,
                                                                     placeThirdTopRight(p1, roi));
  return runPipeline<Mt2>(t, dst, roi);
}

int muti_texture3(const IplImage* src, IplImage* dst, IplImage** pics, _Position* pos) {
  Img p1 = pics[0], p2 = pics[1], p3 = pics[2];
  if (!picturesOr(src, dst, {p1, p2, p3})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  const Levels lv = levelsOf(src, pos, 0.01f, 0.01f, 1.0);
  // A p1 of 201 x 201 over 300 x 300 gets step 32768 and start -15 * 32768: its first column lands
  // on pixel 15 and it spans two thirds of the width.
  boost::tuple<Img, pr::PRColorMat, pr::PRPoint, Img, V4, Img, V4, Img, V4> t(
      src, lv.matrix, lv.point, p2, placeStretch(p2, roi), p3, placeCoverTopLeft(p3, roi), p1,
      placeTwoThirdsShifted(p1, roi));
  return runPipeline<Mt3>(t, dst, roi);
}

int muti_texture4(const IplImage* src, IplImage* dst, IplImage** pics, _Position* pos) {
  Img p1 = pics[0], p2 = pics[1], p3 = pics[2];
  if (!picturesOr(src, dst, {p1, p2, p3})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  const Levels lv = levelsOf(src, pos, 0.01f, 0.01f, 1.0);
  // The mapping in slot 4 comes from p2 but also places p3 and p1. A p2 of 201 x 101 over 100 x
  // 100 takes the smaller step, 32768, and starts 50 texels in, losing equal strips left and
  // right.
  boost::tuple<Img, pr::PRColorMat, pr::PRPoint, Img, V4, Img, Img> t(src, lv.matrix, lv.point, p2,
                                                                      placeCoverCentred(p2, roi), p3, p1);
  return runPipeline<Mt4>(t, dst, roi);
}

int muti_texture5(const IplImage* src, IplImage* dst, IplImage** pics, _Position* pos) {
  Img p1 = pics[0], p2 = pics[1], p3 = pics[2], p4 = pics[3], p5 = pics[4];
  if (!picturesOr(src, dst, {p1, p2, p3, p4, p5})) return 0;
  const pr::PRROI roi = regionOf(pos, src);
  const Levels lv = levelsOf(src, pos, 0.01f, 0.01f, 1.0);
  // Mt5 merges p5 first and p1 last, all through the one mapping made from p5, so swapping
  // pictures here changes their blend modes.
  boost::tuple<Img, pr::PRColorMat, pr::PRPoint, Img, V4, Img, Img, Img, Img> t(
      src, lv.matrix, lv.point, p5, placeStretch(p5, roi), p4, p3, p2, p1);
  return runPipeline<Mt5>(t, dst, roi);
}

}  // namespace

// `pictures` must hold at least five entries (missing ones NULL): the command entry pads it.
extern "C" int muti_texture(const IplImage* src, IplImage* dst, IplImage** pictures, unsigned int n, _Position* pos) {
  using Variant = int (*)(const IplImage*, IplImage*, IplImage**, _Position*);
  // The index n picks the look and is no picture count: looks 1, 3 and 4 read three entries, look
  // 2 two and look 5 five.
  static constexpr Variant variants[5] = {muti_texture1, muti_texture2, muti_texture3, muti_texture4, muti_texture5};
  // A rejected call leaves dst unwritten and returns the same 0 as a finished render.
  if (n < 1 || n > 5 || !pictures) return 0;
  guarded(src, dst, [&] { variants[n - 1](src, dst, pictures, pos); });
  return 0;
}
