// Whole renders against the scalar pipelines: hard light, lighten, darken, difference.
#include "texture_rows_cases.h"

namespace rowtest {

void whole_renders_2() {
  namespace m = pr::prmerge_hpp;
  expect_same_as_scalar<pr::PRMMerge<m::m_hard_light>>("hard_light");
  expect_same_as_scalar<pr::PRMMerge<m::m_lighten>>("lighten");
  expect_same_as_scalar<pr::PRMMerge<m::m_darken>>("darken");
  expect_same_as_scalar<pr::PRMMerge<m::m_difference>>("difference");
}

}  // namespace rowtest
