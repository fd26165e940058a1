#pragma once
// The render region of this folder's looks.
#include "engine/pixel/zqbase.h"

namespace fxutil {

// The region of a look. One that does not contain the destination (negative offset, or a whole
// picture smaller than offset plus destination) is not trusted, since the source sampler reads
// without bounds: the destination is then taken as the whole picture.
inline pr::PRROI fxRegionOf(const _Position* pos, const IplImage* src) {
  pr::PRROI roi = pr::roi_of(pos, src);
  if (roi.x < 0 || roi.y < 0 || roi.width < 1 || roi.height < 1 ||
      static_cast<long long>(roi.x) + src->width > roi.width ||
      static_cast<long long>(roi.y) + src->height > roi.height)
    roi = pr::roi_of(nullptr, src);
  return roi;
}

}  // namespace fxutil
