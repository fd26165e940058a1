// Whole renders against the scalar pipelines: exclude, linear dodge and burn, opacity.
#include "texture_rows_cases.h"

namespace rowtest {

void whole_renders_3() {
  namespace m = pr::prmerge_hpp;
  expect_same_as_scalar<pr::PRMMerge<m::m_exclude>>("exclude");
  expect_same_as_scalar<pr::PRMMerge<m::m_linear_dodge>>("linear_dodge");
  expect_same_as_scalar<pr::PRMMerge<m::m_linear_burn>>("linear_burn");
  expect_same_as_scalar<pr::PRMMerge<m::m_opacity>>("opacity");
}

}  // namespace rowtest
