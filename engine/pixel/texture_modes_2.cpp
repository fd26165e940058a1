// Texture blending instances, group 2 of 5.
#include "engine/pixel/texture_blend_impl.h"

// The parameter types must match texture_m's declaration exactly, or the line names no template
// and does not compile. The argument is the bare mode name, without its namespace.
#define PR_TEXTURE_MODE(mode)                                                                       \
  template void texture_m<pr::PRMMerge<pr::prmerge_hpp::mode>>(const IplImage*, IplImage*, const IplImage*, int, \
                                                              int, int, _Position*);
PR_TEXTURE_MODE(m_screen)
PR_TEXTURE_MODE(m_color_dodge)
PR_TEXTURE_MODE(m_color_burn)
PR_TEXTURE_MODE(m_linear_dodge)
#undef PR_TEXTURE_MODE
