#pragma once
// What every look shares: the render region a caller passes, its conversion to the executer's
// region, the auto-level measure and the two matrix makers.
#include "engine/pixel/prtl.h"

// The region a caller may pass to a look: the whole picture, and where the destination lies in
// it. A null _Position means the destination is the whole picture.
struct _Position {
  IplImage* image;   // the whole picture
  int x, y;          // offset of the destination inside the whole picture
  int width, height; // the whole picture's size
};

namespace pr {

// The region every look renders with: the _Position's offset and size, or for a null _Position
// the source's size at offset (0, 0). The flag is always set.
inline PRROI roi_of(const _Position* pos, const IplImage* src) {
  PRROI roi;
  roi.valid = true;
  if (pos) {
    roi.x = pos->x;
    roi.y = pos->y;
    roi.width = pos->width;
    roi.height = pos->height;
  } else if (src) {
    roi.width = src->width;
    roi.height = src->height;
  }
  return roi;
}

}  // namespace pr

// Measures the whole picture (pos's picture, else img) and returns the level stretch for
// pr::ColorScale: scale.x = 1024 / range, scale.y = -black in Q15. lo and hi are the fractions
// of channel samples cut at the dark and bright ends; they widen by 0.02 a step until the
// range reaches 0.05. Without a picture the identity stretch (1024, 0), range 1, is returned.
void get_scale(const IplImage* img, _Position* pos, float lo, float hi, pr::PRPoint& scale, float& range);

// (1 - x) * luma + x * identity, Q15: 1 keeps the colour, 0 turns it to luma, above 1 saturates.
pr::PRColorMat saturate(double x);
// Three equal rows (r, g, b) in Q15: a channel mix that gives a grey picture.
pr::PRColorMat RGB_mix(float r, float g, float b);
