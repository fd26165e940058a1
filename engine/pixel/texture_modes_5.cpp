// Texture blending instances, group 5 of 5.
#include "engine/pixel/texture_blend_impl.h"

#define PR_TEXTURE_MODE(mode)                                                                       \
  template void texture_m<pr::PRMMerge<pr::prmerge_hpp::mode>>(const IplImage*, IplImage*, const IplImage*, int, \
                                                              int, int, _Position*);
// Both modes have a row kernel, so each compiles its plain and its FastRows pipelines.
PR_TEXTURE_MODE(m_difference)
PR_TEXTURE_MODE(m_exclude)
#undef PR_TEXTURE_MODE
template void texture_m<pr::PRMColor>(const IplImage*, IplImage*, const IplImage*, int, int, int, _Position*);
// Like PRMColor, this is a kernel type of its own and not a PRMMerge mode, so the macro cannot
// spell it.
template void texture_m<pr::PRMLuminosity>(const IplImage*, IplImage*, const IplImage*, int, int, int, _Position*);
