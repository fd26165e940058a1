// Render-time tables of the one-pixel colour mapping (see pixeltrans.h).
#include "engine/colormap/pixeltrans.h"

namespace ptcolor {

void preparePTColor(const ColorMap& map, int variant, PTColorParams& p) {
  p.map = &map;
  p.saturation = map.saturation;
  p.hue = map.hue;
  // Emptied first so that a reused p yields null curve pointers from view() for variants 0 and 2.
  p.curveY.clear();
  p.curveK.clear();
  if (variant == 1 || variant == 3) {
    p.curveY.resize(32768);
    p.curveK.resize(32768);
    for (int y = 0; y < 32768; ++y) {
      // The gain k has the saturation baked in; variant 3 reads only y and computes its gain per
      // pixel.
      const CurveEntry e = curveStep(map, map.saturation, y);
      p.curveY[static_cast<size_t>(y)] = e.y;
      p.curveK[static_cast<size_t>(y)] = e.k;
    }
  }
}

}  // namespace ptcolor
