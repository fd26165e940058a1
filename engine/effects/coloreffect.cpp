// Colour-effect presets: a colour map built from the preset's adjustments, rendered into a
// temporary picture, then the preset's classic filters, then copied to the destination (so the
// source may be the destination).
#include "engine/effects/coloreffect.h"

#include "engine/effects/effect_common.h"
#include "engine/effects/zqeffect2.h"

#include <cstddef>
#include <cstdint>

namespace {

using fxutil::OwnedImage;

// Fills preset `type` into p (defaults already written); other types keep the defaults.
void applyPreset(EffectParams* p, int type) {
  switch (type) {
    case 1: p->withSepia = true; break;
    case 2: p->saturation = -100; p->lensAmount = -100; p->lensRadius = -100; break;
    case 3: p->withTechnicolor3 = true; break;
    case 4: p->withEmboss = true; p->embossColor = true; break;
    case 5: p->withEmboss = true; p->embossColor = false; break;
    case 6: p->withGradientBy = true; break;
    case 7: p->withTechnicolor1 = true; p->lensAmount = -100; p->lensRadius = -100; break;
    case 8: p->withHalftoneColor = true; break;
    case 9: p->withLomo = true; p->lensAmount = -100; p->lensRadius = -100; break;
    case 10: p->lensAmount = -100; p->lensRadius = -100; p->temperature = 12000.0f; p->tint = 1.3f; break;
    case 11: p->tint = 0.5f; break;
    case 12: p->withGradientGr = true; break;
    case 13: p->tint = 0.767f; p->temperature = 4568.6f; break;
    case 14: p->temperature = 4568.0f; p->tint = 1.5f; p->lensAmount = -100; p->lensRadius = -100; break;
    case 15: p->withHalftoneMono = true; break;
    default: break;
  }
}

bool sharesPixels(const IplImage* a, const IplImage* b) {
  const auto a0 = reinterpret_cast<std::uintptr_t>(a->imageData);
  const auto b0 = reinterpret_cast<std::uintptr_t>(b->imageData);
  return a0 < b0 + static_cast<std::size_t>(b->imageSize) && b0 < a0 + static_cast<std::size_t>(a->imageSize);
}

}  // namespace

extern "C" void initEffectParams(EffectParams* p) {
  *p = EffectParams{};
  p->tint = 1.0f;
  p->temperature = 6504.0f;
  p->blackPoint = 255.0f;
}

extern "C" void ApplyColorEx(ColorMap* map, EffectParams* p) {
  if (p->withMemo) ptMemo(map);
  if (p->withVintage) ptVintage(map);
  if (p->withExcludeRedCyan) exclude(map, 255, 0, 0, 0, 255, 255);
  if (p->withExcludeBlueYellow) exclude(map, 0, 0, 255, 255, 255, 0);
  if (p->withTechnicolor1) technicolor1(map);
  if (p->withTechnicolor2) technicolor2(map);
  if (p->withTechnicolor3) technicolor3(map);
}

extern "C" void ApplyEffectEx(IplImage* img, EffectParams* p) {
  if (p->withEmboss) emboss(img, img, 8.0f, p->embossColor);
  if (p->withSepia && img->nChannels == 4 && img->depth == IPL_DEPTH_8U) {
    // Rows are walked with their real stride: any padding at the end of a row is skipped.
    iphone_sepia_engine(reinterpret_cast<unsigned char*>(img->imageData), img->widthStep - 4 * img->width,
                        img->width, img->height, 4, 1, 0);
  }
  // The screens, the gradient and the halftone read each pixel before writing it (their grey
  // copies are made first): they draw in place without a copy of the picture.
  if (p->withScanLines) _scanline(img, img, false, true);
  if (p->withScanDots) _scanline(img, img, true, false);
  if (p->withGradientGr) colorGradient_gr(img, img);
  if (p->withGradientBy) colorGradient_by(img, img);
  if (p->withHalftoneColor) halftone_color(img, img, 255, 255, 0, 80, 40, 160);
  if (p->withHalftoneMono) halftone_color(img, img, 255, 255, 255, 0, 0, 0);
}

extern "C" int colorEffectalg(const IplImage* src, IplImage* dst, EffectParams* p) {
  ColorMap* map = ptNewColorMap();
  if (!map) return 1;
  // A destination of the source's shape that shares no memory with it is rendered into directly;
  // otherwise through a temporary picture, copied at the end.
  const bool direct = dst->width == src->width && dst->height == src->height && dst->depth == src->depth &&
                      dst->nChannels == src->nChannels && !sharesPixels(src, dst);
  OwnedImage tmp(direct ? nullptr : cvCreateImage(cvGetSize(src), src->depth, src->nChannels));
  IplImage* out = direct ? dst : tmp.get();
  ptBrightnessSP(map, static_cast<int>(p->brightness));
  ptContrastSP(map, static_cast<int>(p->contrast));
  ptLightDarkSP(map, static_cast<int>(p->highlights), static_cast<int>(p->shadows));
  ptWhiteBlackPoint(map, static_cast<int>(p->whitePoint), static_cast<int>(p->blackPoint));
  ptWhiteBalanceSP(map, static_cast<double>(p->temperature), static_cast<double>(p->tint));
  ptAdjustColorGlobalSP(map, 0, static_cast<int>(p->saturation));
  ptLensCorrection(map, static_cast<int>(p->lensAmount), static_cast<int>(p->lensRadius));
  ApplyColorEx(map, p);
  ptApplyMap(src, nullptr, out, map, nullptr, nullptr);
  if (p->withLomo) ptLomo(out, map);
  ptDeleteColorMap(map);
  ApplyEffectEx(out, p);
  if (!direct) cvCopy(out, dst);
  return 1;
}

extern "C" int ColorEffect(const IplImage* src, IplImage* dst, int type, _Position*) {
  if (!fxutil::fxImagesUsable(src, dst)) return 1;
  fxutil::fxNoThrow([&] {
    EffectParams p;
    initEffectParams(&p);
    applyPreset(&p, type);
    colorEffectalg(src, dst, &p);
  });
  return 1;
}
