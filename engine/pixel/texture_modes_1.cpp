// Texture blending instances, group 1 of 5.
#include "engine/pixel/texture_blend_impl.h"

// Explicit instantiation: emits texture_m for one mode with the pipelines it uses, for the other
// files to link to. A mode may be instantiated in only one file.
#define PR_TEXTURE_MODE(mode)                                                                       \
  template void texture_m<pr::PRMMerge<pr::prmerge_hpp::mode>>(const IplImage*, IplImage*, const IplImage*, int, \
                                                              int, int, _Position*);
PR_TEXTURE_MODE(m_opacity)
PR_TEXTURE_MODE(m_darken)
PR_TEXTURE_MODE(m_lighten)
PR_TEXTURE_MODE(m_multiply)
#undef PR_TEXTURE_MODE
