#pragma once
// Frames: one stretched frame picture, an eight-piece border, and frame descriptions.
#include "engine/effects/EffectUtil.h"

#include "engine/pixel/prtl.h"

#include <string>
#include <vector>

extern "C" {

// Lays framePicture, stretched over the whole picture, over src by its alpha. Returns 0, or the
// source's channel count when it has neither 3 nor 4 channels (nothing drawn).
int frame(const IplImage* src, IplImage* dst, const IplImage* framePicture, _Position* pos);

// Draws eight pieces (top-left corner, top edge, top-right corner, right edge, bottom-right
// corner, bottom edge, bottom-left corner, left edge) round a border `width` (fraction of the
// smaller side) thick; tileEdges repeats the edges in proportion.
void frame2(const IplImage* src, IplImage* dst, IplImage** pieces, float width, bool tileEdges,
            _Position* pos);

}  // extern "C"

namespace fxframe {

// A frame description "type,width,name"; for types 4 and 5 the name holds
// "placement,opacity,mode,base".
struct FrameSpec {
  int type = -1;
  float width = 0.05f;
  std::string name;  // at most 127 characters
  // Composite frames only.
  int placement = -1;
  int opacity = -1;
  int mode = -1;
  std::string base;  // at most 63 characters
  bool drawable = false;  // false: draw no frame
};

constexpr size_t kFrameNameMax = 127;
constexpr size_t kFrameBaseMax = 63;

// Parses a description; never reads past the text. Names longer than their limit are refused
// (drawable false), as are composite modes outside 0..19.
FrameSpec parseFrameSpec(const char* text);

using PieceList = std::vector<const IplImage*>;
using PlacementList = std::vector<pr::PRVector4>;

// The placements of the eight pieces of a border t pixels thick round a whole picture W x H,
// stretched or tiled; false when they would leave the samplers' 32-bit coordinate range.
bool piecePlacements(const PieceList& pieces, int t, int W, int H, bool tile, PlacementList& out);

// Border thickness in pixels for a whole picture of W x H.
int frameBorder(float width, int W, int H);

}  // namespace fxframe
