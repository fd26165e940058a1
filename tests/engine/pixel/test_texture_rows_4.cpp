// Whole renders against the scalar pipelines: colour dodge and burn, pin light, hard mix.
#include "texture_rows_cases.h"

namespace rowtest {

void whole_renders_4() {
  namespace m = pr::prmerge_hpp;
  expect_same_as_scalar<pr::PRMMerge<m::m_color_dodge>>("color_dodge");
  expect_same_as_scalar<pr::PRMMerge<m::m_color_burn>>("color_burn");
  expect_same_as_scalar<pr::PRMMerge<m::m_pin_light>>("pin_light");
  expect_same_as_scalar<pr::PRMMerge<m::m_hard_mix>>("hard_mix");
}

}  // namespace rowtest
