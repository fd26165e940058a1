// Pixels against blocks: linear dodge to linear light on channels in range.
#include "pipeline_blocks_cases.h"

namespace blocktest {

void every_mode_2() {
  expectModes<m::m_linear_dodge, m::m_linear_burn, m::m_overlay, m::m_hard_light, m::m_soft_light, m::m_vivid_light,
              m::m_linear_light>();
}

}  // namespace blocktest
