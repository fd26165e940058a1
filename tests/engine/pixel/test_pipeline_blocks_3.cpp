// Pixels against blocks: pin light to colour dodge (adobe) on channels in range, then the
// 64-bit fallback and the transparent base for a few.
#include "pipeline_blocks_cases.h"

namespace blocktest {

void every_mode_3() {
  expectModes<m::m_pin_light, m::m_hard_mix, m::m_difference, m::m_exclude, m::m_add, m::m_color_dodge_adobe>();
  expectBlocksEqualPixels<Chained<m::m_soft_light>>("chained soft light");
  expectBlocksEqualPixels<Chained<m::m_vivid_light>>("chained vivid light");
  expectBlocksEqualPixels<OverAlpha<m::m_overlay>>("overlay over alpha");
  expectBlocksEqualPixels<OverAlpha<m::m_color_burn>>("color burn over alpha");
}

}  // namespace blocktest
