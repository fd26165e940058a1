// Render-time tables of the one-pixel colour mapping (see pixeltrans.h).
#include "engine/colormap/pixeltrans.h"

namespace ptcolor {

void preparePTColor(const ColorMap& map, int variant, PTColorParams& p) {
  p.map = &map;
  p.saturation = map.saturation;
  p.hue = map.hue;
  p.curve.clear();
  if (variant == 1 || variant == 3) {
    p.curve.resize(32768);
    for (int y = 0; y < 32768; ++y) p.curve[static_cast<size_t>(y)] = curveStep(map, map.saturation, y);
  }
}

}  // namespace ptcolor
