// Frames: one frame picture stretched over the photo, an eight-piece border with stretched or
// tiled edges, and the frame descriptions the editor's border tool hands to `fx`.
#include "engine/effects/frame.h"

#include "engine/effects/effect_common.h"
#include "engine/effects/fx_commands.h"
#include "engine/effects/fx_region.h"
#include "engine/effects/zqeffect.h"
#include "engine/pixel/prcolor.h"
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "engine/pixel/texture_blend.h"
#include "engine/pixel/zqbase.h"

#include <boost/tuple/tuple.hpp>

#include <opencv2/core/core_c.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace m = pr::prmerge_hpp;

// The Q15 texture step that spreads the n - 1 intervals between n texels over d pixels.
inline int64_t step(int n, int d) { return (static_cast<int64_t>(n) * 32768 - 32768) / d; }

// ---- frame ----------------------------------------------------------------------------------
using FrameTuple = boost::tuples::tuple<const IplImage*, pr::PRPoint, const IplImage*, pr::PRVector4>;
using FramePicture = pr::BilinearSampler<unsigned char, pr::PRColorA, pr::PRParam<2>, pr::PRParam<3>, 15,
                                         pr::PRWRepeat, true, pr::C_ARGB, 100>;
using FramePipeline =
    pr::ColorMerge<pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColorA, 15, pr::PRParam<1>,
                                          pr::PRWBlack, false, pr::C_ARGB>,
                   FramePicture, pr::PRConstInt<32768>, pr::PRMMerge<m::m_opacity>, 15>;

// ---- frame2 ---------------------------------------------------------------------------------
using fxframe::PieceList;
using fxframe::PlacementList;
using Frame2Tuple = boost::tuples::tuple<const IplImage*, PieceList, PlacementList, int, bool>;

}  // namespace

namespace fxframe {

// The eight piece placements of a border t pixels thick round a W x H picture; false when a
// placement would leave the sampler's 32-bit coordinate range.
bool piecePlacements(const PieceList& pieces, int t, int W, int H, bool tile, PlacementList& out) {
  out.assign(8, pr::PRVector4{0, 0, 0, 0});
  const int64_t R = W - t, B = H - t;
  int64_t v[8][4];
  for (int j : {0, 2, 4, 6}) {
    const int64_t dx = step(pieces[static_cast<size_t>(j)]->width, t);
    const int64_t dy = step(pieces[static_cast<size_t>(j)]->height, t);
    const int64_t x0 = (j == 2 || j == 4) ? dx / 2 - dx * R : dx / 2;
    const int64_t y0 = (j == 4 || j == 6) ? dy / 2 - dy * B : dy / 2;
    v[j][0] = x0, v[j][1] = y0, v[j][2] = dx, v[j][3] = dy;
  }
  for (int j : {1, 3, 5, 7}) {
    const IplImage* p = pieces[static_cast<size_t>(j)];
    const bool across = j == 1 || j == 5;  // top and bottom run along x
    const int length = across ? p->width : p->height;
    const int thickness = across ? p->height : p->width;
    const int span = across ? W - 2 * t : H - 2 * t;
    int64_t a = step(thickness, t);
    int64_t s = step(length, span);
    if (tile) {
      const bool along = s < a || (s == a && across);
      if (along) {
        const int n = static_cast<int>(static_cast<float>(span) * static_cast<float>(a) / static_cast<float>(length) / 32768.0f + 0.5f);
        s = static_cast<int64_t>(n) * length * 32768 / span;
      } else {
        const int n = static_cast<int>(static_cast<float>(t) * static_cast<float>(s) / static_cast<float>(thickness) / 32768.0f + 0.5f);
        a = static_cast<int64_t>(n) * thickness * 32768 / t;
      }
    }
    const int64_t alongOrigin = s / 2 - s * t;
    if (j == 1) v[j][0] = alongOrigin, v[j][1] = a / 2, v[j][2] = s, v[j][3] = a;
    if (j == 3) v[j][0] = a / 2 - a * R, v[j][1] = alongOrigin, v[j][2] = a, v[j][3] = s;
    if (j == 5) v[j][0] = alongOrigin, v[j][1] = a / 2 - a * B, v[j][2] = s, v[j][3] = a;
    if (j == 7) v[j][0] = a / 2, v[j][1] = alongOrigin, v[j][2] = a, v[j][3] = s;
  }
  // The sampler computes origin + step * position in 32 bits: a border so thin that its steps
  // would overflow there is not drawn.
  const int64_t far = std::max(W, H);
  for (auto& e : v) {
    for (int k = 0; k < 2; ++k)
      if (std::llabs(e[k]) + std::llabs(e[k + 2]) * far > INT_MAX) return false;
  }
  for (int j = 0; j < 8; ++j)
    out[static_cast<size_t>(j)] = pr::PRVector4{static_cast<int>(v[j][0]), static_cast<int>(v[j][1]),
                                                static_cast<int>(v[j][2]), static_cast<int>(v[j][3])};
  return true;
}

}  // namespace fxframe

using fxframe::piecePlacements;

// The chooser of frame2's switch: the zone of a whole-picture position (1..8 a piece, 9 the
// inside). Its constructor places the pieces into the placement slot before the samplers read it.
template <class T, class Pieces, class Placements, class Tile>
struct FramePhase {
  using out_type = int;
  static constexpr bool parallel = true;
  static constexpr bool pixel_local = false;
  int t, right, bottom;

  template <class Tuple>
  FramePhase(Tuple& tuple, const pr::PREP& ep) {
    t = T::get(tuple);
    right = ep.width - t;
    bottom = ep.height - t;
    piecePlacements(Pieces::get(tuple), t, ep.width, ep.height, Tile::get(tuple), Placements::get(tuple));
  }
  template <class Tuple>
  void start_line(Tuple&, const pr::PREP&) {}
  template <class Tuple>
  void execute(int& out, Tuple&, const pr::PREP& ep) {
    const int X = ep.x, Y = ep.y;
    if (X < t)
      out = Y < t ? 1 : Y < bottom ? 8 : 7;
    else if (X < right)
      out = Y < t ? 2 : Y < bottom ? 9 : 6;
    else
      out = Y < t ? 3 : Y < bottom ? 4 : 5;
  }
};

namespace {

template <int j>
using Piece = pr::BilinearSampler<unsigned char, pr::PRColorA, pr::PRVIndex<1, j>, pr::PRVIndex<2, j>, 15,
                                  pr::PRWTile, true, pr::C_ARGB, 100>;
using Frame2Pipeline =
    pr::ColorMerge<pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColorA, 15, pr::PRConstPoint<0, 0>,
                                          pr::PRWNone, false, pr::C_ARGB>,
                   pr::PRSwitch<FramePhase<pr::PRParam<3>, pr::PRParam<1>, pr::PRParam<2>, pr::PRParam<4>>, Piece<0>,
                                Piece<1>, Piece<2>, Piece<3>, Piece<4>, Piece<5>, Piece<6>, Piece<7>,
                                pr::PRConstColorA<0, 0, 0, 0>>,
                   pr::PRConstInt<32768>, pr::PRMMerge<m::m_opacity>, 15>;

}  // namespace

extern "C" int frame(const IplImage* src, IplImage* dst, const IplImage* framePicture, _Position* pos) {
  if (!src) return 0;
  if (src->nChannels != 4) return src->nChannels;  // the samplers read four bytes a pixel
  if (!fxutil::fxPictureUsable(src) || !fxutil::fxPictureUsable(dst)) return 0;
  fxutil::fxNoThrow([&] {
    if (!fxutil::fxPictureUsable(framePicture)) {
      fxutil::fxPassThrough(src, dst);  // no frame picture: nothing to lay over
      return;
    }
    // The frame is placed over the whole picture: the region's, or the source's size.
    const pr::PRROI roi = pos ? fxutil::fxRegionOf(pos, dst) : pr::roi_of(nullptr, src);
    FrameTuple t;
    boost::get<0>(t) = src;
    boost::get<1>(t) = pr::PRPoint{(src->width - dst->width) / 2, (src->height - dst->height) / 2};
    boost::get<2>(t) = framePicture;
    // Origin 0 also for a partial render: the sampler already works in whole-picture positions.
    boost::get<3>(t) = pr::PRVector4{0, 0, static_cast<int>(step(framePicture->width, roi.width)),
                                     static_cast<int>(step(framePicture->height, roi.height))};
    pr::PRExecuter<FramePipeline, unsigned char, 15, pr::C_ARGB>::run(t, dst, roi);
  });
  return 0;
}

extern "C" void frame2(const IplImage* src, IplImage* dst, IplImage** pieces, float width, bool tileEdges,
                       _Position* pos) {
  if (!fxutil::fxImagesUsable(src, dst)) return;
  fxutil::fxNoThrow([&] {
    const pr::PRROI roi = fxutil::fxRegionOf(pos, src);
    const int W = roi.width, H = roi.height;
    // A thickness that is not a number or negative draws no border.
    const float thickness = std::isfinite(width) && width > 0.0f ? width * static_cast<float>(std::min(W, H)) : 0.0f;
    const int t = static_cast<int>(thickness);
    if (t == 0) {
      fxutil::fxPassThrough(src, dst);
      return;
    }
    // Every piece must be there, and the border must leave an inside between the corners.
    bool usable = pieces != nullptr && 2 * t < std::min(W, H);
    PieceList list;
    for (int j = 0; usable && j < 8; ++j) {
      usable = fxutil::fxPictureUsable(pieces[j]);
      list.push_back(usable ? pieces[j] : nullptr);
    }
    PlacementList check;
    if (!usable || !piecePlacements(list, t, W, H, tileEdges, check)) {
      fxutil::fxPassThrough(src, dst);
      return;
    }
    Frame2Tuple tuple;
    boost::get<0>(tuple) = src;
    boost::get<1>(tuple) = list;
    boost::get<3>(tuple) = t;
    boost::get<4>(tuple) = tileEdges;
    pr::PRExecuter<Frame2Pipeline, unsigned char, 15, pr::C_ARGB>::run(tuple, dst, roi);
  });
}

namespace fxframe {

int frameBorder(float width, int W, int H) {
  if (!std::isfinite(width) || width <= 0.0f) return 0;
  return static_cast<int>(width * static_cast<float>(std::min(W, H)));
}

FrameSpec parseFrameSpec(const char* text) {
  FrameSpec fs;
  if (!text) return fs;
  char name[kFrameNameMax + 1] = {0};
  int consumed = -1;
  // The name is read into a fixed buffer with its limit; a longer name is refused below.
  const int fields = std::sscanf(text, "%d,%f,%127s%n", &fs.type, &fs.width, name, &consumed);
  if (fields < 1 || fs.type < 1 || fs.type > 5) return fs;
  if (fields == 3) {
    if (consumed >= 0 && text[consumed] && !std::isspace(static_cast<unsigned char>(text[consumed])))
      return fs;  // longer than the name field holds
    fs.name = name;
  }
  if (fs.type <= 3) {
    fs.drawable = true;
    return fs;
  }
  // Composite frames: the name holds placement, opacity, mode and base.
  char base[kFrameBaseMax + 1] = {0};
  consumed = -1;
  const int parts = std::sscanf(fs.name.c_str(), "%d,%d,%d,%63s%n", &fs.placement, &fs.opacity, &fs.mode, base, &consumed);
  if (parts < 1 || fs.placement == -1 || fs.opacity == -1) return fs;
  if (parts == 4) {
    if (consumed >= 0 && fs.name[static_cast<size_t>(consumed)] != '\0') return fs;  // base too long
    fs.base = base;
  }
  if (fs.mode < 0 || fs.mode > 19) return fs;  // only the 20 blend modes exist
  fs.drawable = true;
  return fs;
}

}  // namespace fxframe

namespace fxcmd {

namespace {

struct Pictures {
  std::vector<IplImage*> list;
  ~Pictures() {
    for (IplImage*& p : list)
      if (p) cvReleaseImage(&p);
  }
};

IplImage* loadFrame(FXLoadFunc load, const std::string& name, void* user, Pictures& owner) {
  IplImage* p = nullptr;
  if (load) fxutil::fxNoThrow([&] { p = load(EffectTypeFrame, name.c_str(), user); });
  owner.list.push_back(p);
  return p;
}

void loadPieces(FXLoadFunc load, const std::string& base, void* user, Pictures& owner, IplImage* out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = loadFrame(load, base + "_" + std::to_string(i) + ".png", user, owner);
}

}  // namespace

void fxDrawFrameSpec(const IplImage* ws, IplImage* dst, const char* frameSpec, FXLoadFunc load, _Position* pos,
                     void* user) {
  const fxframe::FrameSpec fs = fxframe::parseFrameSpec(frameSpec);
  if (!fs.drawable) return;
  if (fs.type == 1) {
    Pictures owner;
    frame(ws, dst, loadFrame(load, fs.name, user, owner), pos);
    return;
  }
  if (fs.type == 2 || fs.type == 3) {
    Pictures owner;
    IplImage* pieces[8];
    loadPieces(load, fs.name, user, owner, pieces);
    frame2(ws, dst, pieces, fs.width, fs.type == 3, pos);
    return;
  }
  if (!fxutil::fxImagesUsable(ws, dst)) return;
  {
    Pictures owner;
    IplImage* pieces[8];
    loadPieces(load, fs.base, user, owner, pieces);
    IplImage* tile = loadFrame(load, fs.base + "_tt.png", user, owner);
    std::unique_ptr<IplImage, void (*)(IplImage*)> canvas(cvCreateImage(cvGetSize(ws), ws->depth, 4),
                                                          [](IplImage* p) { cvReleaseImage(&p); });
    cvZero(canvas.get());
    frame2(canvas.get(), canvas.get(), pieces, fs.width, true, pos);
    texture2(canvas.get(), canvas.get(), tile, 1, fs.opacity, merge_mode[fs.mode], fs.placement, pos);
    texture2(ws, dst, canvas.get(), 0, 100, "opacity", 0, nullptr);
  }
  // Type 5: a tiled frame named by the base without its last two characters ("FF25_a": "FF25").
  if (fs.type == 5 && fs.base.size() >= 2) {
    const std::string second = fs.base.substr(0, fs.base.size() - 2);
    if (second.empty()) return;  // no name left for the second frame
    char text[64 + fxframe::kFrameBaseMax];
    std::snprintf(text, sizeof text, "%d,%f,%s", 3, static_cast<double>(fs.width), second.c_str());
    fx(dst, dst, -1, nullptr, text, load, pos, user);
  }
}

}  // namespace fxcmd
