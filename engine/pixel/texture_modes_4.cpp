// Texture blending instances, group 4 of 5.
#include "engine/pixel/texture_blend_impl.h"

#define PR_TEXTURE_MODE(mode)                                                                       \
  template void texture_m<pr::PRMMerge<pr::prmerge_hpp::mode>>(const IplImage*, IplImage*, const IplImage*, int, \
                                                              int, int, _Position*);
// Vivid and linear light have no row kernel, so they compile the eight plain pipelines; pin light
// and hard mix compile the eight FastRows ones as well.
PR_TEXTURE_MODE(m_vivid_light)
PR_TEXTURE_MODE(m_linear_light)
PR_TEXTURE_MODE(m_pin_light)
PR_TEXTURE_MODE(m_hard_mix)
#undef PR_TEXTURE_MODE
