#pragma once
// Colour effects: a record of colour adjustments gathered into one colour map and applied in
// one pass, plus switches for colour-map presets and for classic filters run afterwards.
#include <opencv2/core/core_c.h>

#include "engine/colormap/PColorMapEx.h"

extern "C" {

typedef struct EffectParams {
  float tint;          // white-balance tint (green divisor, 1 = neutral)
  float temperature;   // white-balance temperature, kelvin
  float unused0;
  float lensAmount;    // lens falloff, percent
  float lensRadius;    // lens falloff radius
  float brightness;    // -100..100
  float contrast;
  float whitePoint;    // first level of the white/black-point setter
  float blackPoint;    // second level
  float highlights;    // -100..100
  float shadows;       // -100..100
  float saturation;    // percent -100..100
  bool withSepia;
  unsigned char unused1;
  bool withEmboss;
  bool withMemo;
  bool withLomo;
  bool withVintage;
  bool withExcludeRedCyan;
  bool withExcludeBlueYellow;
  bool withTechnicolor1;
  bool withTechnicolor2;
  bool withTechnicolor3;
  bool withScanLines;
  bool withScanDots;
  bool withGradientGr;
  bool withGradientBy;
  bool withHalftoneColor;
  bool withHalftoneMono;
  bool embossColor;    // true: shade the photo's colours; false: grey relief
} EffectParams;

void initEffectParams(EffectParams* p);
int colorEffectalg(const IplImage* src, IplImage* dst, EffectParams* p);
void ApplyColorEx(ColorMap* map, EffectParams* p);
void ApplyEffectEx(IplImage* img, EffectParams* p);

}  // extern "C"
