// Pixels against blocks: opacity to colour burn on channels in range.
#include "pipeline_blocks_cases.h"

namespace blocktest {

void every_mode_1() {
  expectModes<m::m_opacity, m::m_darken, m::m_lighten, m::m_multiply, m::m_screen, m::m_color_dodge, m::m_color_burn>();
}

}  // namespace blocktest
