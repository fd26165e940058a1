#pragma once
// The merge of an HDR pair into one tone-mapped picture, run on the caller's (background) thread:
// conversion of both exposures, merger, alignment, response curve, optional de-ghosting, light
// map, radiance merge, range factors, tone mapping and the highlight limit by the light map.
// Every step is checked; a failed step frees what was made and names itself in the outcome.
#include <functional>
#include <memory>

#include <opencv2/core/core_c.h>

#include "engine/hdr/Tmo3.h"
#include "engine/hdr/XBitmapData.h"
#include "engine/hdr/hdrmerge.h"
#include "platform/graphics/UIImage.h"

// Where a merge stopped (None: it made a picture).
enum class HDRMergeStep {
  None = 0,
  Inputs,       // an exposure is missing or empty
  Conversion,   // an exposure could not be converted to an engine image
  Tables,       // the shared lookup tables could not be built (out of memory)
  Merger,       // the merger refused the pair (sizes or types differ)
  Alignment,
  Buffers,      // radiance, luminance, light-map or output storage
  Curve,
  AntiGhost,
  LightMap,
  Merge,
  Factors,
  ToneMapping,
  Picture,      // the result could not be made into a picture
};

// What the pipeline reports while it runs, all on the calling thread. Empty or null: not told.
struct HDRMergeHooks {
  // The localized-string key of the step that starts ("alignmenting", "RemovalGhosting",
  // "Synthesis", "ToneMapping").
  std::function<void(const char* captionKey)> caption;
  hmProgressCallback alignProgress = nullptr;  // percent, from the alignment
  hmProgressCallback mergeProgress = nullptr;  // percent, from the radiance merge
  TmoProgress toneProgress = nullptr;          // percent, from the tone mapper
};

struct HDRMergeOutcome {
  platform::UIImagePtr picture;  // null unless failedStep is None
  HDRMergeStep failedStep = HDRMergeStep::None;
  int width = 0, height = 0;     // the aligned crop
};

// The whole merge. `bright` and `dark` are read, never changed; the picture has the crop's size,
// scale 1 and the bright exposure's orientation. The shared tables allow one merge at a time in
// the process: a second caller waits for the first.
HDRMergeOutcome doToneMapping(const platform::UIImagePtr& bright, const platform::UIImagePtr& dark, bool deghost,
                              const HDRMergeHooks& hooks);

// A new 8-bit, 3-channel engine image holder of the picture's stored pixels (not turned by its
// orientation), bytes R, G, B; null when the picture is empty or memory runs out.
std::unique_ptr<XBitmapData> createXBitmapData(const platform::UIImagePtr& image);

// Limits the highlights of an 8-bit, 3-channel image by its 8-bit light map of the same size:
// where the map is 36 or darker the pixel's luma comes down to the map's value, between 37 and 99
// the share (100 - map) / 64 of the luma's excess over the map is removed, at 100 and above
// nothing changes. Images of other shapes are left as they are.
void light_limit(IplImage* image, const IplImage* lightMap);
