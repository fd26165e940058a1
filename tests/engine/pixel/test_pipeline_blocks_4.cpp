// Pixels against blocks: the other stages.
#include "pipeline_blocks_cases.h"

namespace blocktest {

// Renders eight further pipelines both in blocks and pixel by pixel and expects equal bytes,
// covering stages beyond the plain blend modes.
void every_stage() {
  expectBlocksEqualPixels<Limited>("limited");
  expectBlocksEqualPixels<Curved>("curved");
  expectBlocksEqualPixels<Hsv>("hsv");
  expectBlocksEqualPixels<Writers>("writers");
  expectBlocksEqualPixels<Vignette>("vignette");
  expectBlocksEqualPixels<Luma>("luma");
  expectBlocksEqualPixels<Clip>("clip");
  expectBlocksEqualPixels<WholeColour>("whole colour");
}

}  // namespace blocktest
