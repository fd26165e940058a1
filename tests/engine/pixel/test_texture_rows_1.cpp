// Whole renders against the scalar pipelines: overlay, multiply, screen, soft light.
#include "texture_rows_cases.h"

namespace rowtest {

void whole_renders_1() {
  namespace m = pr::prmerge_hpp;
  expect_same_as_scalar<pr::PRMMerge<m::m_overlay>>("overlay");
  expect_same_as_scalar<pr::PRMMerge<m::m_multiply>>("multiply");
  expect_same_as_scalar<pr::PRMMerge<m::m_screen>>("screen");
  expect_same_as_scalar<pr::PRMMerge<m::m_soft_light>>("soft_light");
}

}  // namespace rowtest
