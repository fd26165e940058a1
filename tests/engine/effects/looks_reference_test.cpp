// The picture looks against plain per-pixel references of their rules: every variant of beattle,
// johnny, glimmer, kailani, multi_texture, noise and noise_d on a small fixture, one table each
// for the pipeline looks and the grain looks; and every colour-effect preset against the colour
// map of its settings followed by its filter, in the order the preset table gives.
//
// The references are written step by step in plain integer arithmetic (Q15 channels, the blend
// formulas, the stages' rules); they take only the building blocks that have tests of their own
// from the engine: curve tables from control points, the level stretch of a picture, the byte
// curves from samples and the Gaussian helpers. The pictures are flat, so that sampling them
// gives their colour at every position, and the photo covers dark, mid, light and saturated
// colours.
#include "engine/colormap/PColorMapEx.h"
#include "engine/effects/looks_bytes.h"
#include "engine/effects/zqeffect.h"
#include "engine/effects/zqeffect2.h"
#include "engine/pixel/prcolor.h"
#include "engine/pixel/zqbase.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using vtest::IplPtr;

// ---- plain rules ------------------------------------------------------------------------------
struct C {
  // Channels are signed and wide, since several steps leave the range 0..32767: a matrix with
  // negative weights goes below zero and an uncapped blend goes above. Nothing is cut unless a
  // step calls limit or the blend caps its own result; wr does the final cut.
  int64_t r, g, b;
};

// Adding the top bit stretches 0..255 so that full alpha is exactly one in Q15: 255 gives 256 << 7
// = 32768, while 127 gives 16256 and 128 gives 16512. With a weight of exactly 32768 the base
// drops out of mixq completely.
int64_t rdA(int a) { return (a + (a >> 7)) << 7; }
// Bytes lie in the order alpha, red, green, blue, so colour starts at p[1]. Colour has no top-bit
// stretch: white is 255 << 7 = 32640, not 32768.
C rd(const uint8_t* p) { return {p[1] << 7, p[2] << 7, p[3] << 7}; }

using Fn = int64_t (*)(int64_t b, int64_t l);
// A divisor of zero or less becomes 1. The dodge-like modes divide by 32768 - l, which reaches
// zero when a layer value is 32768.
int64_t sdiv(int64_t n, int64_t d) { return n / (d > 0 ? d : 1); }
const Fn opacity = [](int64_t, int64_t l) { return l; };
const Fn multiply = [](int64_t b, int64_t l) { return (b * l) >> 15; };
const Fn screen = [](int64_t b, int64_t l) { return b + l - ((b * l) >> 15); };
const Fn lighten = [](int64_t b, int64_t l) { return std::max(b, l); };
const Fn difference = [](int64_t b, int64_t l) { return b > l ? b - l : l - b; };
// Left without a cap on purpose of the sum: one operand is usually a chroma picture with negative
// channels, and only the total with the luma is a colour again.
const Fn addm = [](int64_t b, int64_t l) { return b + l; };
// Stops at 0 by itself, as linearDodge stops at 32767; linearLight has no such stop and can hand
// values outside the range to the next step.
const Fn linearBurn = [](int64_t b, int64_t l) { return b + l - 32767 >= 0 ? b + l - 32767 : int64_t(0); };
const Fn linearDodge = [](int64_t b, int64_t l) { return b + l < 32768 ? b + l : int64_t(32767); };
const Fn linearLight = [](int64_t b, int64_t l) { return b + 2 * l - 32767; };
// The shift by 14 doubles the product. With both values at 16384 the result is 32768 - 16384 =
// 16384.
const Fn exclude = [](int64_t b, int64_t l) { return b + l - ((b * l) >> 14); };
// The base picks the formula. For b = 8192 and l = 16384 the doubled product gives 8192; for b =
// 24576 and the same l the upper formula gives 81920 - 32767 - 24576 = 24577, one step of rounding
// away from b.
const Fn overlay = [](int64_t b, int64_t l) {
  const int64_t p = (b * l) >> 14;
  return b < 16384 ? p : 2 * (b + l) - 32767 - p;
};
// Same two formulas as overlay, but the layer picks between them, so hardLight(b, l) equals
// overlay(l, b).
const Fn hardLight = [](int64_t b, int64_t l) {
  const int64_t p = (b * l) >> 14;
  return l < 16384 ? p : 2 * (b + l) - 32767 - p;
};
// The factor 2 * l - 32767 sets direction and strength: negative for a dark layer, positive for a
// bright one. For b = 8192 and l = 32640 the root is 16384, t is 8192, and the result is 8192 +
// 8128 = 16320. The root is taken of a value rounded to float first, and a negative base counts as
// zero there.
const Fn softLight = [](int64_t b, int64_t l) {
  const int64_t t = l < 16384 ? b - ((b * b) >> 15)
                              : int64_t(std::sqrt(double(float(std::max<int64_t>(b, 0) << 15)))) - b;
  return b + (((2 * l - 32767) * t) >> 15);
};
// In the upper half the base is divided by what the layer leaves free: l = 16384 returns b, l =
// 24576 doubles it. The result is not capped, so a bright pair goes far beyond 32767.
const Fn vividLight = [](int64_t b, int64_t l) {
  return l < 16384 ? 32767 - (((32767 - b) * l) >> 14) : sdiv(b << 14, 32768 - l);
};
// The + 1 keeps the divisor above zero for a black layer. For b = 24575 and l = 16383 the quotient
// is (8192 << 15) / 16384 = 16384, which leaves 16383; a quotient past 32767 gives black.
const Fn colorBurn = [](int64_t b, int64_t l) {
  const int64_t q = sdiv((32767 - b) << 15, l + 1);
  return q < 32768 ? 32767 - q : int64_t(0);
};
// Adds b * l / (32768 - l) to the base: b = 8192 with l = 16384 gives 8192 + 8192 = 16384. Sums
// past 32767 are held there.
const Fn colorDodgeAdobe = [](int64_t b, int64_t l) {
  const int64_t q = sdiv(b * l, 32768 - l);
  return b + q < 32768 ? b + q : int64_t(32767);
};

// Weight 32768 returns exactly f and weight 0 exactly b, with no rounding loss; in between the
// result is rounded down, as the shift does, for negative sums as well.
int64_t mixq(int64_t b, int64_t f, int64_t w) { return (b * (32768 - w) + f * w) >> 15; }
// b is the picture so far and l the layer on top. The blend result is computed at full strength
// first and then mixed with the base by w, so w is an opacity and not an input of the mode.
C merge(C b, C l, int64_t w, Fn f) {
  return {mixq(b.r, f(b.r, l.r), w), mixq(b.g, f(b.g, l.g), w), mixq(b.b, f(b.b, l.b), w)};
}

// A curve set given as control points on 0..255, made into the engine's 1024-entry tables.
using Pts = std::vector<std::pair<int, int>>;
struct Curve3 {
  std::vector<int> r, g, b;
};
std::vector<pr::PRFPoint> fpoints(const Pts& p) {
  std::vector<pr::PRFPoint> v;
  // The integer division truncates each coordinate to four decimals before it becomes a float: 100
  // gives 1000000 / 255 = 3921 and so 0.3921, not 0.3922. A direct x / 255.0f would give slightly
  // different points and could shift table entries.
  for (auto [x, y] : p) v.push_back({(x * 10000 / 255) / 10000.0f, (y * 10000 / 255) / 10000.0f});
  return v;
}
Curve3 curves(const Pts& r, const Pts& g, const Pts& b) {
  return {pr::make_table(fpoints(r)), pr::make_table(fpoints(g)), pr::make_table(fpoints(b))};
}
// Interpolated lookup: entry v >> 5 and the next by the low five bits; the line through the last
// two entries beyond the table; the first entry below zero.
int64_t look(const std::vector<int>& T, int64_t v) {
  if (v < 0) return T[0];
  const int64_t i = v >> 5, f = v & 31;
  // A white byte arrives as 32640, which is entry 1020 with no fraction, so entries above that are
  // reached by values that earlier stages have raised.
  if (i <= 1022) return (T[i] * (32 - f) + T[i + 1] * f) >> 5;
  // From 32768 up the fraction stays at 31, so the extended line stops growing one small step past
  // the table. With T[1022] = 32700 and T[1023] = 32732 the highest result is 32732 + 31 = 32763.
  const int64_t fe = i == 1023 ? f : 31;
  return (T[1023] * (32 + fe) - T[1022] * fe) >> 5;
}
C look(C c, const Curve3& t) { return {look(t.r, c.r), look(t.g, c.g), look(t.b, c.b)}; }

// k is added after the shift, so it is an offset in channel units: -1638 is about -0.05 of full
// range. Nothing is clamped here; callers that need a range call limit afterwards.
C matK(C c, const std::array<int64_t, 9>& m, int64_t k) {
  return {((m[0] * c.r + m[1] * c.g + m[2] * c.b) >> 15) + k, ((m[3] * c.r + m[4] * c.g + m[5] * c.b) >> 15) + k,
          ((m[6] * c.r + m[7] * c.g + m[8] * c.b) >> 15) + k};
}
// Each row adds up to 32768, so a grey pixel keeps its level, and the three equal rows write one
// luma into all channels.
const std::array<int64_t, 9> kLuma = {9798, 19234, 3736, 9798, 19234, 3736, 9798, 19234, 3736};
// The identity minus kLuma: 32768 - 9798 = 22970, 32768 - 19234 = 13534, 32768 - 3736 = 29032.
// Each row sums to zero, so grey becomes 0. Adding the luma of another picture with addm therefore
// joins the colour of one picture with the brightness of the other.
const std::array<int64_t, 9> kChroma = {22970, -19234, -3736, -9798, 13534, -3736, -9798, -19234, 29032};
// Every row the three weights times 32768, truncated.
std::array<int64_t, 9> greyMix(float r, float g, float b) {
  // The cast cuts towards zero, so negative weights shrink as well: -0.04 gives -1310.72 and
  // becomes -1310, not -1311.
  const int64_t a = int64_t(r * 32768.0f), c = int64_t(g * 32768.0f), d = int64_t(b * 32768.0f);
  return {a, c, d, a, c, d, a, c, d};
}
// The upper bound is left to the caller because the stages differ: a bound of 32768 is used before
// blends and curves, while kailani 5 cuts at 32767 before its level table.
C limit(C c, int64_t lo, int64_t hi) {
  return {std::clamp(c.r, lo, hi), std::clamp(c.g, lo, hi), std::clamp(c.b, lo, hi)};
}
C satAdobe(C c, int64_t n) {
  const int64_t mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  // The grey is computed in float, in this order of additions, and then truncated. An integer
  // weighting as in kLuma could differ in the last unit.
  const int64_t gray = int64_t((float(c.r) * 0.299f + float(c.g) * 0.587f) + float(c.b) * 0.114f);
  const int64_t r = (n * c.r + (32768 - n) * gray) >> 15, g = (n * c.g + (32768 - n) * gray) >> 15,
                b = (n * c.b + (32768 - n) * gray) >> 15;
  // Scaling around the grey moves the middle between highest and lowest channel; h moves it back.
  // For (20000, 10000, 0) at n = 16384 the grey is 11850, the scaled pixel (15925, 10925, 5925)
  // and h = -925, giving (15000, 10000, 5000) with the middle still at 10000.
  const int64_t h = ((mx + mn) - std::max({r, g, b}) - std::min({r, g, b})) >> 1;
  return {r + h, g + h, b + h};
}
// The pixel is replaced by a tinted grey that depends on its highest and lowest channel alone. Its
// own hue is lost, which is why johnnyBase keeps a copy of the pixel.
C bright(C c) {
  const int mx = int(std::max({c.r, c.g, c.b})), mn = int(std::min({c.r, c.g, c.b}));
  const int sum = mx + mn, L = sum >> 1;
  // x is the distance of the lightness from the nearer end, so the tint fades to nothing at black
  // and at 32640. With channels from 0 to 20000, L and x are both 10000 and the result is (10000,
  // 11500, 8500).
  const int x = unsigned(sum) < 32768u ? L : 32640 - L;
  return {L, int(float(x) * 0.15f + float(L)), int(float(x) * -0.15f + float(L))};
}
// The clamp has to come before the cast: 32768 >> 7 is 256, which would wrap to 0 in a byte and
// turn white into black.
uint8_t wr(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 32767) >> 7); }

// ---- the fixture --------------------------------------------------------------------------------
constexpr int kRefW = 12, kRefH = 9;

IplPtr photo() {
  IplPtr img = vtest::makeImage(kRefW, kRefH);
  // The extremes reach both ends of the curves and full saturation. The last one sits on the
  // switch of the two-sided blends: 127 becomes 16256 and 128 becomes 16384, one on each side of
  // the < 16384 test.
  const uint8_t extremes[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 127, 129}};
  for (int y = 0; y < kRefH; ++y)
    for (int x = 0; x < kRefW; ++x) {
      uint8_t* p = vtest::px(img.get(), x, y);
      p[0] = 255;
      if (y == 0 && x < 6) {
        for (int k = 0; k < 3; ++k) p[k + 1] = extremes[x][k];
      } else {
        p[1] = uint8_t((x * 23 + y * 7) % 256);
        p[2] = uint8_t((x * 5 + y * 29 + 40) % 256);
        p[3] = uint8_t((255 - x * 17 + y * 11) % 256);
      }
    }
  return img;
}

// The colour is not multiplied by alpha; alpha takes part only through by(). For kP[0] alpha 200
// gives 201 << 7 = 25728, so by(32768) is 25728 and by(16384) is 12864. The mask ignores alpha and
// uses blue: for kP[1] blue 180 gives 23168, and 51 percent of it is 11815.
struct Flat {
  uint8_t a, r, g, b;
  C c() const { return {r << 7, g << 7, b << 7}; }
  int64_t alpha() const { return rdA(a); }
  // Weight of a merge with this picture's colour and alpha at weight w.
  int64_t by(int64_t w) const { return (w * alpha()) >> 15; }
  // The mask read from the blue byte, scaled to pct percent.
  int64_t mask(int pct) const { return int64_t(unsigned(rdA(b)) * unsigned(pct) / 100u); }
};
// Most alphas are partial, so a look that weights by alpha gives another result than one that
// ignores it. kP[2] has full alpha, where by(w) returns w unchanged.
const Flat kP[5] = {{200, 90, 160, 40}, {128, 30, 220, 180}, {255, 250, 20, 100}, {77, 140, 140, 210},
                    {230, 10, 90, 250}};

IplPtr flat(const Flat& f, int w = 7, int h = 5) { return vtest::makeFlat(w, h, f.a, f.r, f.g, f.b); }

// ---- curve sets ------------------------------------------------------------------------------
const Curve3& beattleBase() {
  static const Curve3 c = curves({{0, 53}, {38, 90}, {124, 159}, {255, 255}}, {{0, 11}, {22, 43}, {120, 150}, {255, 255}},
                                 {{7, 102}, {109, 160}, {206, 197}});
  return c;
}
// Both red points lie at 255, so this set drives red to full and shapes only green and blue. It is
// used as a layer, never as the picture itself.
const Curve3& gina() {
  static const Curve3 c = curves({{0, 255}, {255, 255}}, {{0, 50}, {36, 79}, {102, 165}, {186, 255}},
                                 {{0, 51}, {68, 71}, {125, 125}, {186, 186}, {255, 255}});
  return c;
}
// Used on a grey picture, where the different ends of the channels (242, 241 and 223) create the
// colour. The callers then keep just the chroma of the result and add the grey back.
const Curve3& tint() {
  static const Curve3 c = curves({{0, 0}, {110, 103}, {255, 242}}, {{2, 0}, {122, 117}, {255, 241}}, {{2, 0}, {255, 223}});
  return c;
}

// ---- the references, one a look: the photo pixel in, the written colour out -------------------
using Ref = std::function<C(C)>;

// Shared start of the beattle variants. The first picture is screened at full weight, so its alpha
// of 200 has no influence here.
C beattleFront(C s) { return merge(look(s, beattleBase()), kP[0].c(), 32768, screen); }

C johnnyBase(C s) {
  static const Curve3 c1 = curves({{0, 0}, {73, 48}, {126, 131}, {172, 200}, {227, 255}},
                                  {{18, 5}, {74, 53}, {125, 130}, {166, 192}, {224, 251}},
                                  {{5, 0}, {36, 55}, {109, 135}, {180, 185}, {237, 255}});
  static const Curve3 c2 = curves({{0, 4}, {44, 58}, {143, 157}, {255, 254}}, {{0, 4}, {44, 58}, {143, 157}, {255, 254}},
                                  {{28, 0}, {59, 31}, {206, 219}, {231, 255}});
  // The pixel is kept as read, before bright removes its hue, and is blended in again twice below.
  const C kept = s;
  C c = limit(s, 0, 32768);
  c = bright(merge(c, kP[0].c(), 32768, softLight));
  // The order matters: the multiply at half weight brings part of the colour back and darkens,
  // then the soft light at full weight works on that result.
  c = merge(merge(c, kept, 16384, multiply), kept, 32768, softLight);
  // c1 acts before the second picture is laid and c2 after it, so c2 also changes the colour that
  // picture brings in.
  return look(merge(look(c, c1), kP[1].c(), 32768, softLight), c2);
}

C glimmerCommon(C s) {
  static const Curve3 a = curves({{0, 6}, {102, 127}, {157, 189}, {237, 255}},
                                 {{0, 7}, {47, 60}, {102, 156}, {168, 222}, {244, 255}},
                                 {{4, 48}, {79, 135}, {179, 174}, {255, 244}});
  static const Curve3 b = curves({{0, 39}, {26, 50}, {72, 71}, {120, 108}, {170, 159}, {241, 232}},
                                 {{0, 45}, {29, 62}, {113, 104}, {168, 164}, {217, 214}, {255, 253}},
                                 {{0, 42}, {118, 133}, {193, 174}, {255, 220}});
  // Ordinary compositing by alpha. For a black pixel and kP[0] red is 11520 * 25728 >> 15 = 9045
  // after this step. The overlay that follows has a fixed weight of about a tenth and ignores
  // alpha.
  C c = merge(s, kP[0].c(), kP[0].by(32768), opacity);
  c = merge(look(c, a), kP[1].c(), 3276, overlay);
  return look(c, b);
}

// A second curve stage that kailani 2 and 3 put between the common part and their own curves.
const Curve3& kailaniC() {
  static const Curve3 c = curves({{5, 2}, {41, 39}, {115, 136}, {165, 209}, {234, 255}},
                                 {{5, 1}, {92, 102}, {153, 195}, {226, 255}}, {{10, 7}, {77, 83}, {137, 171}, {229, 255}});
  return c;
}
C kailaniCommon(C s) {
  static const Curve3 k = curves({{14, 6}, {95, 72}, {156, 123}, {211, 167}, {255, 212}},
                                 {{10, 2}, {156, 122}, {255, 209}}, {{13, 0}, {255, 160}});
  const C curved = look(s, k);
  // The curved picture is laid over itself, which raises contrast around the middle: 8192 falls to
  // 4096 and 24576 rises to 28673.
  C c = merge(curved, curved, 32768, overlay);
  c = merge(c, kP[0].c(), kP[0].by(32768), softLight);
  // 22938 is 0.7 in Q15 rounded up; johnny 2 uses 22937, the truncated value. The two are not
  // interchangeable in a byte-exact test.
  return satAdobe(c, 22938);
}

// The parts of the level stretch: a saturation matrix in Q15, a scale in 1/1024 and an offset
// added before the scale.
struct Levelled {
  std::array<int64_t, 9> m;
  int64_t sx, off;
};
Levelled levels(const IplImage* src, float lo) {
  // Starts from the neutral stretch, scale 1024 and offset 0. get_scale measures the whole source
  // and fills point and range, and the range then gives the saturation matrix, so the matrix must
  // be built after that call.
  pr::PRPoint point{1024, 0};
  float range = 1.0f;
  get_scale(src, nullptr, lo, 0.01f, point, range);
  const pr::PRColorMat q = saturate(static_cast<double>(range));
  Levelled l{};
  for (int i = 0; i < 9; ++i) l.m[i] = q.m[i];
  l.sx = point.x;
  l.off = point.y;
  return l;
}
C levelled(C s, const Levelled& l) {
  C c = matK(s, l.m, 0);
  // The offset comes before the scale. With sx = 2048 and off = -4096 a channel of 4096 becomes 0
  // and one of 8192 stays 8192. The final limit removes what the stretch pushes out of range.
  c = {(l.sx * (c.r + l.off)) >> 10, (l.sx * (c.g + l.off)) >> 10, (l.sx * (c.b + l.off)) >> 10};
  return limit(c, 0, 32768);
}

// render runs the engine's look on whole pictures; reference takes the same source and returns the
// function that is then called for each pixel.
struct Case {
  std::string name;
  std::function<void(const IplImage* src, IplImage* dst)> render;
  std::function<Ref(const IplImage* src)> reference;  // made per source (some looks measure it)
};

// For looks whose rule does not depend on the source as a whole. f is captured by value, so the
// returned function can outlive the call.
template <class F>
std::function<Ref(const IplImage*)> fixed(F f) {
  return [f](const IplImage*) { return Ref(f); };
}

// The cases are returned and run later, so the stored lambdas copy what they use, pics and n among
// it. Capturing those by reference would leave them pointing at locals of this function.
std::vector<Case> pipelineCases() {
  std::vector<Case> cases;
  // Sizes run 5x4, 7x5, 9x6 and so on, none of them that of the photo, so the looks must place
  // pictures of other sizes. The pictures are made inside each render call and live until it ends.
  auto pics = [](int n) {
    std::vector<IplPtr> v;
    for (int i = 0; i < n; ++i) v.push_back(flat(kP[i], 5 + 2 * i, 4 + i));
    return v;
  };
  auto beattle = [&](int n, Ref r) {
    cases.push_back({"beattle " + std::to_string(n),
                     [=](const IplImage* s, IplImage* d) {
                       auto p = pics(3);
                       beattle_filter(s, p[0].get(), p[1].get(), p[2].get(), d, n, nullptr);
                     },
                     fixed(r)});
  };
  beattle(2, [](C s) { return merge(beattleFront(s), kP[1].c(), kP[1].by(32768), lighten); });
  // Here the gina curves act on the untouched photo pixel, while variants 4 and 1 apply them to
  // the screened base. The weight is the mask at 100 percent, 23168.
  beattle(3, [](C s) { return merge(beattleFront(s), look(s, gina()), kP[1].mask(100), lighten); });
  beattle(4, [](C s) {
    static const Curve3 floaty = curves({{2, 0}, {138, 116}, {255, 216}}, {{6, 0}, {255, 180}}, {{11, 0}, {255, 131}});
    const C base = beattleFront(s);
    const C half = satAdobe(base, 16384);
    // Colour comes from the curved picture and brightness, in the next line, from the
    // half-saturated picture before the curves, so floaty shifts hue without changing luma.
    C c = matK(look(half, floaty), kChroma, 0);
    c = merge(c, matK(half, kLuma, 0), 32768, addm);
    // The soft-light layer is made from the base, not from c, so the desaturation above does not
    // reach it.
    return merge(c, look(base, gina()), kP[1].mask(51), softLight);
  });
  beattle(1, [](C s) {
    const C base = beattleFront(s);
    C c = merge(base, look(base, gina()), kP[1].mask(51), difference);
    // The weights sum to about 1, so grey keeps its level before the offset darkens it. The
    // negative blue weight and the offset can push saturated or dark pixels below zero, hence the
    // limit before the overlay.
    c = limit(matK(c, greyMix(0.98f, 0.68f, -0.66f), -1638), 0, 32768);
    return merge(c, kP[2].c(), 16384, overlay);
  });
  beattle(5, [](C s) {
    static const Curve3 dodge = curves({{0, 255}, {255, 255}}, {{0, 51}, {118, 185}, {192, 255}},
                                       {{0, 51}, {32, 57}, {192, 102}, {227, 102}, {255, 102}});
    const C base = beattleFront(s);
    C c = merge(base, look(base, dodge), kP[1].mask(51), colorDodgeAdobe);
    // This grey is not limited, unlike in kailani 4. Where it is negative, the curve lookup takes
    // the first table entry, but the negative value itself still goes into the addition below.
    const C grey = matK(c, greyMix(-0.04f, 1.13f, -0.09f), -1966);
    c = merge(matK(look(grey, tint()), kChroma, 0), grey, 32768, addm);
    return merge(c, kP[2].c(), 16384, overlay);
  });

  auto johnny = [&](int n, Ref r) {
    cases.push_back({"johnny " + std::to_string(n),
                     [=](const IplImage* s, IplImage* d) {
                       auto p = pics(3);
                       johnny_filter(s, p[0].get(), p[1].get(), p[2].get(), d, n, nullptr);
                     },
                     fixed(r)});
  };
  johnny(1, [](C s) {
    const C base = johnnyBase(s);
    // A weight of 24576 takes three quarters of the grey, so a quarter of the base colour stays.
    return merge(base, limit(matK(base, greyMix(0.81f, 0.07f, 0.12f), 0), 0, 32768), 24576, opacity);
  });
  // The layer is a fixed colour, bytes 255, 255 and 204, so this variant makes no use of the third
  // picture.
  johnny(2, [](C s) { return merge(johnnyBase(s), C{32640, 32640, 26112}, 22937, softLight); });
  johnny(3, [](C s) {
    const C grey = matK(johnnyBase(s), greyMix(-0.04f, 1.13f, -0.09f), -1966);
    const C c = merge(matK(look(grey, tint()), kChroma, 0), grey, 32768, addm);
    return merge(c, kP[2].c(), kP[2].by(16384), overlay);
  });

  auto glimmer = [&](int n, Ref r) {
    cases.push_back({"glimmer " + std::to_string(n),
                     [=](const IplImage* s, IplImage* d) {
                       auto p = pics(3);
                       glimmer_filter(s, p[0].get(), p[1].get(), p[2].get(), d, n, nullptr);
                     },
                     fixed(r)});
  };
  glimmer(1, [](C s) { return merge(glimmerCommon(s), kP[2].c(), 8192, linearBurn); });
  glimmer(2, [](C s) { return merge(glimmerCommon(s), kP[2].c(), kP[2].by(16384), softLight); });
  glimmer(3, [](C s) {
    static const Curve3 fr = curves({{57, 0}, {104, 60}, {153, 124}, {255, 252}}, {{33, 2}, {150, 134}, {255, 255}},
                                    {{33, 0}, {255, 255}});
    // Fixed colour again, bytes 204, 51 and 0, at half weight. Its blue is 0, and a screen with 0
    // leaves the base as it is, so blue does not change here.
    C c = merge(glimmerCommon(s), C{26112, 6528, 0}, 16384, screen);
    // The curves come last and so also shape what the third picture adds.
    return look(merge(c, kP[2].c(), kP[2].by(32768), overlay), fr);
  });
  glimmer(4, [](C s) {
    static const Curve3 ko = curves({{0, 0}, {79, 79}, {183, 199}, {250, 255}}, {{1, 0}, {125, 132}, {169, 186}, {255, 255}},
                                    {{5, 4}, {120, 127}, {187, 206}, {247, 255}});
    return look(glimmerCommon(s), ko);
  });

  auto kailani = [&](int n, Ref r) {
    cases.push_back({"kailani " + std::to_string(n),
                     [=](const IplImage* s, IplImage* d) {
                       auto p = pics(2);
                       kailani_filter(s, p[0].get(), p[1].get(), d, n, nullptr);
                     },
                     fixed(r)});
  };
  kailani(1, [](C s) {
    static const Curve3 bl = curves({{6, 0}, {66, 80}, {183, 219}, {242, 255}}, {{6, 0}, {76, 85}, {159, 193}, {243, 255}},
                                    {{5, 2}, {65, 92}, {179, 219}, {237, 255}});
    return look(kailaniCommon(s), bl);
  });
  kailani(2, [](C s) {
    static const Curve3 kd = curves({{8, 0}, {255, 255}}, {{4, 0}, {255, 255}}, {{3, 0}, {64, 74}, {145, 157}, {255, 255}});
    return look(look(kailaniCommon(s), kailaniC()), kd);
  });
  kailani(3, [](C s) {
    static const Curve3 sl = curves({{12, 0}, {58, 44}, {137, 125}, {255, 255}}, {{10, 0}, {255, 255}},
                                    {{0, 0}, {64, 74}, {50, 66}, {123, 145}, {239, 255}});
    // 13107 is 0.4 in Q15; with alpha 128 of the second picture the weight falls to 6604.
    return merge(look(look(kailaniCommon(s), kailaniC()), sl), kP[1].c(), kP[1].by(13107), linearDodge);
  });
  kailani(4, [](C s) {
    // Limited before the tint, so the curves and the later addition both see a grey that is not
    // negative.
    const C grey = limit(matK(kailaniCommon(s), greyMix(-0.04f, 1.13f, -0.09f), -1966), 0, 32768);
    const C c = merge(matK(look(grey, tint()), kChroma, 0), grey, 32768, addm);
    return merge(c, kP[1].c(), 16384, overlay);
  });
  kailani(5, [](C s) {
    static const Curve3 fl = curves({{0, 0}, {255, 239}}, {{0, 0}, {255, 239}}, {{2, 0}, {255, 214}});
    // The table is the same for every pixel, so it is built on the first call and kept.
    static const std::vector<int> lv = pr::make_table_Level_Adobe(pr::PRAdobeLevelCurve{20, 1.3f, 255});
    const C common = kailaniCommon(s);
    C c = merge(matK(look(common, fl), kChroma, 0), matK(common, kLuma, 0), 32768, addm);
    c = limit(c, 0, 32767);
    // The level table is read with nine bits: v >> 6 is the index 0..511, and the entry is shifted
    // back up. The low six bits are lost, so this cannot be swapped for the interpolating look().
    auto level = [](int64_t v) { return int64_t(lv[std::clamp<int64_t>(v >> 6, 0, 511)]) << 6; };
    return C{level(c.r), level(c.g), level(c.b)};
  });

  // lo is passed on to the measurement of the source and differs by variant: 0.1 for the first,
  // 0.01 for the others. r gets the pixel after the stretch.
  auto multi = [&](unsigned n, float lo, std::function<C(C, const Levelled&)> r) {
    cases.push_back({"multi_texture " + std::to_string(n),
                     [=](const IplImage* s, IplImage* d) {
                       // All five pictures are handed over whatever the variant uses. p owns them,
                       // and the raw pointers are good while this call runs.
                       auto p = pics(5);
                       IplImage* raw[5] = {p[0].get(), p[1].get(), p[2].get(), p[3].get(), p[4].get()};
                       muti_texture(s, d, raw, n, nullptr);
                     },
                     [=](const IplImage* src) {
                       // Measured once per source, then copied into the returned function;
                       // measuring inside it would repeat the scan for each pixel.
                       const Levelled l = levels(src, lo);
                       return Ref([=](C s) { return r(levelled(s, l), l); });
                     }});
  };
  multi(1, 0.1f, [](C c, const Levelled&) {
    c = merge(c, kP[2].c(), 18350, hardLight);
    c = merge(c, kP[1].c(), kP[1].by(32768), overlay);
    return merge(c, kP[0].c(), kP[0].by(32768), softLight);
  });
  multi(2, 0.01f, [](C c, const Levelled&) {
    return merge(merge(c, kP[1].c(), 24248, linearLight), kP[0].c(), kP[0].by(32768), opacity);
  });
  // Opacity at 32768 replaces what lies below it, so the last step leaves exactly the colour of
  // the first picture, bytes 90, 160 and 40, at every position and whatever its alpha.
  multi(3, 0.01f, [](C c, const Levelled&) {
    c = merge(merge(c, kP[1].c(), 32768, opacity), kP[2].c(), 32768, multiply);
    return merge(c, kP[0].c(), 32768, opacity);
  });
  multi(4, 0.01f, [](C c, const Levelled&) {
    // The vivid light can leave values above 32767. They go into the multiply as they are; a cap
    // in between would change bright pixels.
    c = merge(merge(c, kP[1].c(), 32768, screen), kP[2].c(), 22609, vividLight);
    return merge(c, kP[0].c(), 28180, multiply);
  });
  // Lays the pictures from the last to the first, each weighted by its alpha. Since every blend
  // starts from the result before it, changing the order changes the picture.
  multi(5, 0.01f, [](C c, const Levelled&) {
    c = merge(c, kP[4].c(), kP[4].by(32768), opacity);
    c = merge(c, kP[3].c(), kP[3].by(32768), overlay);
    c = merge(c, kP[2].c(), kP[2].by(32768), exclude);
    c = merge(c, kP[1].c(), kP[1].by(32768), screen);
    return merge(c, kP[0].c(), kP[0].by(32768), colorBurn);
  });
  return cases;
}

TEST(LookReference, PipelineLooksFollowTheirRulesOnEveryPixel) {
  IplPtr src = photo();
  for (const Case& c : pipelineCases()) {
    // Filled with values unlike the expected output, above all alpha 1 against 255, so a pixel
    // that the look fails to write shows up as wrong.
    IplPtr dst = vtest::makeFlat(kRefW, kRefH, 1, 2, 3, 4);
    c.render(src.get(), dst.get());
    const Ref ref = c.reference(src.get());
    int wrong = 0;
    for (int y = 0; y < kRefH; ++y)
      for (int x = 0; x < kRefW; ++x) {
        const C want = ref(rd(vtest::px(src.get(), x, y)));
        const uint8_t* got = vtest::px(dst.get(), x, y);
        const uint8_t w[4] = {255, wr(want.r), wr(want.g), wr(want.b)};
        // wrong grows only on a mismatch, because the comparison stands first. At most three
        // pixels are reported for each case, and the loop goes on to the next look.
        if (std::memcmp(got, w, 4) != 0 && wrong++ < 3)
          ADD_FAILURE() << c.name << " at (" << x << ", " << y << "): got " << int(got[0]) << " " << int(got[1]) << " "
                        << int(got[2]) << " " << int(got[3]) << ", want 255 " << int(w[1]) << " " << int(w[2]) << " "
                        << int(w[3]);
      }
  }
}

}  // namespace

// ---- grain looks: byte rules over whole pictures ----------------------------------------------
namespace {

using Samples = std::array<int, 10>;
// Indexed straight by a colour byte, without the interpolation of the Q15 tables above.
struct ByteCurves {
  looks::Table r, g, b;
};
ByteCurves byteCurves(const Samples& r, const Samples& g, const Samples& b) {
  return {looks::sampledCurve(r), looks::sampledCurve(g), looks::sampledCurve(b)};
}
int clamp255(int v) { return std::clamp(v, 0, 255); }
// The weights sum to 32768, so a grey of v gives v. The added 8192 is a quarter of a unit, not
// half, so a fraction is rounded up from 0.75 on.
int lumaOf(int r, int g, int b) { return (9798 * r + 19234 * g + 3736 * b + 8192) >> 15; }

// out := every colour byte of src through its curve (none: as it is), alpha kept, then each channel k becomes
// mix(Y, c_k) with Y the luma of the curved pixel (no mix when mix is empty).
IplPtr curved(const IplImage* src, const ByteCurves* t, std::function<int(int Y, int c)> mix = {}) {
  IplPtr out = vtest::makeImage(src->width, src->height);
  for (int y = 0; y < src->height; ++y)
    for (int x = 0; x < src->width; ++x) {
      const uint8_t* s = vtest::px(src, x, y);
      uint8_t* o = vtest::px(out.get(), x, y);
      int c[3] = {s[1], s[2], s[3]};
      if (t) c[0] = t->r[s[1]], c[1] = t->g[s[2]], c[2] = t->b[s[3]];
      if (mix) {
        // The luma is taken from all three curved bytes before the loop changes the first of them,
        // so every channel is mixed with the same Y.
        const int Y = lumaOf(c[0], c[1], c[2]);
        for (int& v : c) v = mix(Y, v);
      }
      o[0] = s[0];
      // The cast does not clamp, so a mix function has to return 0..255; the ones passed in call
      // clamp255 themselves.
      for (int k = 0; k < 3; ++k) o[k + 1] = uint8_t(c[k]);
    }
  return out;
}

// A flat picture laid over photo at opacity percent in blend mode f (the texture overlay's rule
// for a picture that is the same colour everywhere).
IplPtr layFlat(const IplImage* photo, const Flat& p, int opacity, Fn f) {
  IplPtr out = vtest::makeImage(photo->width, photo->height);
  // The percentage is turned into Q15 with integer division and then scaled by alpha: 30 percent
  // gives 9830, and with alpha 200 the weight is 9830 * 25728 >> 15 = 7718.
  const int64_t w = (int64_t(opacity) * 32768 / 100 * p.alpha()) >> 15;
  for (int y = 0; y < photo->height; ++y)
    for (int x = 0; x < photo->width; ++x) {
      const uint8_t* s = vtest::px(photo, x, y);
      uint8_t* o = vtest::px(out.get(), x, y);
      C b = rd(s);
      int64_t a = rdA(s[0]);
      // A fully transparent photo pixel has no colour to blend with, so the picture's own colour
      // stands in as base and its weight becomes the alpha. For partial alpha the two coverages
      // are joined as a + w - a * w.
      if (a == 0) {
        b = p.c();
        a = w;
      } else if (a < 32768) {
        a = a + w - ((a * w) >> 15);
      } else {
        a = 32768;
      }
      const C m = merge(b, p.c(), w, f);
      // Undoes the stretch of rdA: 32768 >> 7 is 256 and becomes 255, 16512 becomes 129 - 1 = 128,
      // while 16256 stays below the threshold and gives 127.
      const int64_t ac = std::clamp<int64_t>(a, 0, 32895);
      o[0] = uint8_t((ac >> 7) - (ac >= 16384 ? 1 : 0));
      o[1] = wr(m.r), o[2] = wr(m.g), o[3] = wr(m.b);
    }
  return out;
}

// f gets a separate destination of the source's size, so a blur never overwrites pixels it still
// has to read.
IplPtr apply(const IplImage* src, const std::function<void(const IplImage*, IplImage*)>& f) {
  IplPtr out = vtest::makeImage(src->width, src->height);
  f(src, out.get());
  return out;
}

// Per pixel of a and b into a new picture (alpha from a): out_k = f(a_k, b_k).
IplPtr perByte(const IplImage* a, const IplImage* b, const std::function<int(int, int)>& f) {
  // The size comes from a alone; b has to be at least as large.
  IplPtr out = vtest::makeImage(a->width, a->height);
  for (int y = 0; y < a->height; ++y)
    for (int x = 0; x < a->width; ++x) {
      const uint8_t* p = vtest::px(a, x, y);
      const uint8_t* q = vtest::px(b, x, y);
      uint8_t* o = vtest::px(out.get(), x, y);
      o[0] = p[0];
      for (int k = 1; k < 4; ++k) o[k] = uint8_t(f(p[k], q[k]));
    }
  return out;
}

// The byte form of the term t in softLight. In the lower branch x = 128 gives 128 - ((16384 + 64)
// >> 8) = 64.
int softD(int x, int c) { return c >= 128 ? looks::isqrt8(x) * 16 - x : x - ((x * x + 64) >> 8); }

// In each of these sets the rows are red, green and blue, ten samples a row, in the order in which
// of() passes them on.
const Samples kA[3] = {{11, 30, 62, 127, 171, 201, 220, 235, 247, 255}, {5, 15, 33, 81, 127, 166, 198, 224, 246, 255},
                       {2, 11, 24, 63, 102, 137, 170, 203, 238, 255}};
const Samples kB[3] = {{44, 47, 53, 88, 145, 180, 203, 211, 219, 216}, {10, 19, 28, 58, 138, 182, 217, 227, 238, 235},
                       {29, 31, 35, 63, 109, 142, 172, 184, 196, 190}};
const Samples kC[3] = {{0, 14, 34, 91, 152, 200, 230, 248, 255, 255}, {0, 16, 35, 84, 145, 193, 223, 240, 251, 255},
                       {93, 84, 77, 83, 104, 134, 173, 212, 231, 236}};
const Samples kD[3] = {{0, 27, 57, 117, 165, 198, 221, 236, 248, 255}, {0, 20, 44, 93, 132, 165, 194, 223, 253, 255},
                       {0, 12, 26, 65, 108, 148, 184, 217, 249, 255}};
const Samples kE[3] = {{18, 38, 60, 101, 135, 164, 190, 212, 231, 248}, {13, 38, 61, 101, 133, 160, 185, 207, 225, 240},
                       {13, 36, 58, 97, 129, 157, 181, 203, 221, 237}};
const Samples kF[3] = {{85, 86, 91, 118, 159, 196, 222, 236, 240, 239}, {2, 15, 31, 75, 129, 177, 211, 230, 236, 235},
                       {74, 83, 95, 126, 165, 199, 223, 236, 239, 236}};
const Samples kG[3] = {{0, 0, 9, 63, 136, 186, 217, 237, 253, 255}, {0, 0, 5, 38, 98, 156, 200, 227, 244, 255},
                       {0, 0, 14, 50, 79, 120, 160, 187, 204, 212}};
const ByteCurves* of(const Samples (&s)[3]) {
  // Keeps each set alive until the program ends. The vector owns pointers and not the curves
  // themselves, so a returned address stays valid when the vector grows.
  static std::vector<std::unique_ptr<ByteCurves>> made;
  made.push_back(std::make_unique<ByteCurves>(byteCurves(s[0], s[1], s[2])));
  return made.back().get();
}

IplPtr noise1Reference(const IplImage* src) {
  const ByteCurves& t = *of(kA);
  const looks::MixerWeights w{-121, 143, 195, 180, 182, -27};
  const int limits[3] = {64, 96, 118};
  IplPtr tmp = vtest::makeImage(src->width, src->height);
  for (int y = 0; y < src->height; ++y)
    for (int x = 0; x < src->width; ++x) {
      const uint8_t* s = vtest::px(src, x, y);
      uint8_t* o = vtest::px(tmp.get(), x, y);
      const int c[3] = {t.r[s[1]], t.g[s[2]], t.b[s[3]]};
      const int g = looks::mixGrey(c[0], c[1], c[2], w);
      o[0] = s[0];
      for (int k = 0; k < 3; ++k) {
        // The limit is tested on the source byte, but the blend uses the curved value and the
        // grey. It is an overlay at 43/256, with 213/256 of the curved value kept. Above the
        // limit, c = g = 200 blends to 233 and the result is 205; below it, c = g = 100 blends to
        // 78 and the result is 96.
        const int v = s[k + 1] > limits[k] ? ((2 * c[k] + 2 * g - ((g * c[k]) >> 7) - 255) * 43 + c[k] * 213 + 64) >> 8
                                           : ((((g * c[k]) >> 7) * 43 + c[k] * 213 + 64) >> 8);
        o[k + 1] = uint8_t(clamp255(v));
      }
    }
  // Computed from the finished tmp picture, so the grey mix above has to be complete for all
  // pixels first.
  IplPtr high = apply(tmp.get(), [](const IplImage* s, IplImage* d) { GaussContractReserve(s, d, 10.0f, true); });
  IplPtr soft = perByte(tmp.get(), high.get(), [](int x, int c) {
    // Soft light in bytes with the high-pass value as layer: values under 128 darken and larger
    // ones lighten, by 2 * c - 255.
    return clamp255(x + ((softD(x, c) * (2 * c - 255) + 64) >> 8));
  });
  return layFlat(soft.get(), kP[0], 100, softLight);
}

IplPtr noise2Reference(const IplImage* src) {
  IplPtr laid = layFlat(curved(src, of(kB)).get(), kP[0], 100, softLight);
  IplPtr blurred = apply(laid.get(), [](const IplImage* s, IplImage* d) { GaussBlur(s, d, 40.0f); });
  // The weights sum to 256, about 40 percent of them for the blurred copy: t = 200 and b = 100
  // give 41064 >> 8 = 160. The blur is taken after the grain is laid, so the grain is softened as
  // well.
  return perByte(laid.get(), blurred.get(), [](int t, int b) { return (b * 102 + t * 154 + 64) >> 8; });
}

IplPtr noise3Reference(const IplImage* src) {
  // 307 + 717 = 1024, so about 30 percent luma is mixed in and saturation falls: Y = 100 and v =
  // 200 give 170.
  IplPtr c = curved(src, of(kC), [](int Y, int v) { return clamp255((Y * 307 + v * 717 + 256) >> 10); });
  return layFlat(c.get(), kP[0], 100, softLight);
}

IplPtr noiseD1Reference(const IplImage* src) {
  IplPtr a = layFlat(curved(src, of(kD)).get(), kP[0], 30, softLight);
  IplPtr b = layFlat(a.get(), kP[1], 100, softLight);
  // The mix towards luma, about a fifth, comes after both layers, so it also mutes their colour.
  // No curves are passed, as they were applied in the first step.
  return curved(b.get(), nullptr, [](int Y, int v) { return clamp255((Y * 204 + v * 820 + 256) >> 10); });
}

IplPtr noiseD2Reference(const IplImage* src) {
  // The negative luma weight moves each channel away from the luma and so raises saturation: Y =
  // 100 and v = 120 give 131. With Y = 200 and v = 50 the sum is negative, and the clamp makes it
  // 0.
  IplPtr c = curved(src, of(kE), [](int Y, int v) { return clamp255((-576 * Y + 1600 * v + 256) >> 10); });
  return layFlat(layFlat(c.get(), kP[0], 100, overlay).get(), kP[1], 100, softLight);
}

// The blurred and high-pass copies are laid with the texture overlay itself (a picture of the
// photo's size, sampled with its placement); the flat grain pictures by the plain rule.
IplPtr noiseD3Reference(const IplImage* src) {
  IplPtr c = curved(src, of(kF));
  IplPtr blur = apply(c.get(), [](const IplImage* s, IplImage* d) { GaussBlur(s, d, 40.0f); });
  // s is the curved picture c, and the blurred copy is laid back over it at 30 before the grain,
  // so the grain itself is not blurred.
  IplPtr mixed = apply(c.get(), [&](const IplImage* s, IplImage* d) { texture2(s, d, blur.get(), 0, 30, "opacity", 0, nullptr); });
  return layFlat(layFlat(mixed.get(), kP[0], 100, overlay).get(), kP[1], 20, overlay);
}

IplPtr noiseD4Reference(const IplImage* src) {
  IplPtr c = curved(src, of(kG));
  // The high-pass copy is taken from the curved picture before any grain is laid; taken later it
  // would pick up the flat layers too.
  IplPtr high = apply(c.get(), [](const IplImage* s, IplImage* d) { GaussContractReserve(s, d, 10.0f, true); });
  IplPtr mixed =
      apply(c.get(), [&](const IplImage* s, IplImage* d) { texture2(s, d, high.get(), 0, 50, "soft_light", 0, nullptr); });
  return layFlat(layFlat(mixed.get(), kP[0], 100, softLight).get(), kP[1], 100, softLight);
}

TEST(LookReference, GrainLooksFollowTheirRulesOnEveryPixel) {
  // Larger than the pipeline fixture: the blurs reach across it.
  IplPtr src = vtest::makeImage(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = vtest::px(src.get(), x, y);
      p[0] = 255;
      p[1] = uint8_t((x * 13 + y * 3) % 256);
      p[2] = uint8_t((x * 7 + y * 17 + 30) % 256);
      // The 512 keeps the sum positive before the remainder: the lowest value is 250 - 195 - 116 +
      // 512 = 451.
      p[3] = uint8_t((250 - x * 5 - y * 4 + 512) % 256);
    }
  IplPtr p1 = flat(kP[0]), p2 = flat(kP[1], 9, 4);
  struct GrainCase {
    const char* name;
    std::function<void(IplImage*)> render;
    std::function<IplPtr(const IplImage*)> reference;
  } cases[] = {
      {"noise 1", [&](IplImage* d) { noise(src.get(), d, p1.get(), 1, nullptr); }, noise1Reference},
      {"noise 2", [&](IplImage* d) { noise(src.get(), d, p1.get(), 2, nullptr); }, noise2Reference},
      {"noise 3", [&](IplImage* d) { noise(src.get(), d, p1.get(), 3, nullptr); }, noise3Reference},
      {"noise_d 1", [&](IplImage* d) { noise_d(src.get(), d, p1.get(), p2.get(), 1, nullptr); }, noiseD1Reference},
      {"noise_d 2", [&](IplImage* d) { noise_d(src.get(), d, p1.get(), p2.get(), 2, nullptr); }, noiseD2Reference},
      {"noise_d 3", [&](IplImage* d) { noise_d(src.get(), d, p1.get(), p2.get(), 3, nullptr); }, noiseD3Reference},
      {"noise_d 4", [&](IplImage* d) { noise_d(src.get(), d, p1.get(), p2.get(), 4, nullptr); }, noiseD4Reference},
  };
  for (const GrainCase& c : cases) {
    IplPtr dst = vtest::makeFlat(40, 30, 1, 2, 3, 4);
    c.render(dst.get());
    // The reference builds the whole picture at once, because a blurred pixel depends on its
    // neighbours and cannot be worked out alone.
    IplPtr want = c.reference(src.get());
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        if (std::memcmp(vtest::px(dst.get(), x, y), vtest::px(want.get(), x, y), 4) != 0 && wrong++ < 3) {
          const uint8_t* g = vtest::px(dst.get(), x, y);
          const uint8_t* w = vtest::px(want.get(), x, y);
          ADD_FAILURE() << c.name << " at (" << x << ", " << y << "): got " << int(g[0]) << " " << int(g[1]) << " "
                        << int(g[2]) << " " << int(g[3]) << ", want " << int(w[0]) << " " << int(w[1]) << " "
                        << int(w[2]) << " " << int(w[3]);
        }
  }
}

}  // namespace

// ---- colour-effect presets: the colour map of the preset's settings, then its filter ----------
namespace {

// The defaults are the neutral settings, so an entry states just what its preset changes. Entries
// 0 and 16 change nothing and expect the plain map.
struct Preset {
  int type;
  double temperature = 6504.0, tint = 1.0;
  int saturation = 0, lens = 0;
  void (*colourPreset)(ColorMap*) = nullptr;
  bool lomo = false;
  std::function<void(IplImage* img)> filter = {};
};

// A filter that reads a copy of the picture and writes the picture.
template <class F>
std::function<void(IplImage*)> onCopy(F f) {
  return [f](IplImage* img) {
    // The copy is released when the call returns, so f must not keep a pointer to it.
    IplPtr copy = vtest::clone(img);
    f(copy.get(), img);
  };
}

IplPtr presetReference(const IplImage* src, const Preset& p) {
  ColorMap* map = ptNewColorMap();
  ptBrightnessSP(map, 0);
  ptContrastSP(map, 0);
  ptLightDarkSP(map, 0, 0);
  ptWhiteBlackPoint(map, 0, 255);
  ptWhiteBalanceSP(map, p.temperature, p.tint);
  ptAdjustColorGlobalSP(map, 0, p.saturation);
  ptLensCorrection(map, p.lens, p.lens);
  // Has to run before ptApplyMap, which reads the map, and after the settings, so that it works on
  // the map they have set up.
  if (p.colourPreset) p.colourPreset(map);
  IplPtr out = vtest::makeImage(src->width, src->height);
  ptApplyMap(src, nullptr, out.get(), map, nullptr, nullptr);
  // Works on the mapped picture in place and still needs the map, so it stands between ptApplyMap
  // and the deletion.
  if (p.lomo) ptLomo(out.get(), map);
  ptDeleteColorMap(map);
  if (p.filter) p.filter(out.get());
  return out;
}

TEST(LookReference, ColourEffectPresetsAreTheirMapAndFilter) {
  IplPtr src = vtest::makeImage(48, 36);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 48; ++x) {
      uint8_t* p = vtest::px(src.get(), x, y);
      p[0] = 255;
      p[1] = uint8_t(x * 5 + y);
      p[2] = uint8_t(y * 7 + 20);
      p[3] = uint8_t(250 - x * 3 - y * 2);
    }
  // Casts such as double(1.3f) matter: the widened float is not equal to 1.3, so leaving the cast
  // out would give the map a slightly different number.
  const Preset presets[] = {
      {1, 6504.0, 1.0, 0, 0, nullptr, false,
       [](IplImage* img) {
         // The second argument is the padding at the end of each row in bytes: the row stride less
         // four bytes per pixel.
         iphone_sepia_engine(reinterpret_cast<unsigned char*>(img->imageData), img->widthStep - 4 * img->width,
                             img->width, img->height, 4, 1, 0);
       }},
      {2, 6504.0, 1.0, -100, -100},
      {3, 6504.0, 1.0, 0, 0, technicolor3},
      {4, 6504.0, 1.0, 0, 0, nullptr, false, [](IplImage* img) { emboss(img, img, 8.0f, 1); }},
      {5, 6504.0, 1.0, 0, 0, nullptr, false, [](IplImage* img) { emboss(img, img, 8.0f, 0); }},
      {6, 6504.0, 1.0, 0, 0, nullptr, false, onCopy([](IplImage* c, IplImage* d) { colorGradient_by(c, d); })},
      {7, 6504.0, 1.0, 0, -100, technicolor1},
      {8, 6504.0, 1.0, 0, 0, nullptr, false,
       onCopy([](IplImage* c, IplImage* d) { halftone_color(c, d, 255, 255, 0, 80, 40, 160); })},
      {9, 6504.0, 1.0, 0, -100, nullptr, true},
      {10, 12000.0, double(1.3f), 0, -100},
      {11, 6504.0, 0.5},
      {12, 6504.0, 1.0, 0, 0, nullptr, false, onCopy([](IplImage* c, IplImage* d) { colorGradient_gr(c, d); })},
      {13, double(4568.6f), double(0.767f)},
      {14, 4568.0, 1.5, 0, -100},
      {15, 6504.0, 1.0, 0, 0, nullptr, false,
       onCopy([](IplImage* c, IplImage* d) { halftone_color(c, d, 255, 255, 255, 0, 0, 0); })},
      {0},
      {16},
  };
  for (const Preset& p : presets) {
    IplPtr dst = vtest::makeFlat(48, 36, 1, 2, 3, 4);
    ColorEffect(src.get(), dst.get(), p.type, nullptr);
    IplPtr want = presetReference(src.get(), p);
    // Whole pictures are compared, alpha included. A failed preset does not stop the loop, and the
    // largest difference helps to tell a rounding change from a wrong effect.
    EXPECT_TRUE(vtest::sameBytes(dst.get(), want.get())) << "preset " << p.type << ", largest difference "
                                                          << vtest::maxDiff(dst.get(), want.get());
  }
}

}  // namespace
