#pragma once
// Looks of this file: lomo, colour adjustment, texture overlay by blend-mode name, vignetting.
#include "engine/effects/EffectUtil.h"

extern "C" {

// Toy-camera look: level stretch, contrast-tied saturation, corner darkening, curve grade.
// n 1..5 (other n: the fifth curve set with the full saturation).
void lomo(const IplImage* src, IplImage* dst, int n, _Position* pos);

// Colour adjustment: keeps some hue sectors, washes the rest, tints. n 1..4, other n: 5.
void color(const IplImage* src, IplImage* dst, int n, _Position* pos);

// Lays `texture` over `photo` in the blend mode named `mode` at `opacity` percent. clip: keep the
// photo's alpha; type: placement 0..3. An unknown mode leaves dst untouched; a missing texture
// passes the photo through.
void texture2(const IplImage* photo, IplImage* dst, const IplImage* texture, int clip, int opacity,
              const char* mode, int type, _Position* position);

// Level stretch (lo, hi: clipped shares), saturation, then the mask multiplied in; without a
// mask a darkening vignette. Returns 0.
int vignetting(const IplImage* photo, IplImage* dst, const IplImage* mask, float lo, float hi,
               float saturation, _Position* position);

// As vignetting without a mask, with the vignette's amount (percent, <= 0 darkens) and size
// (radius doubles every 100). Returns 0.
int vignetting2(const IplImage* photo, IplImage* dst, int amount, int size, float lo, float hi,
                float saturation, _Position* position);

}  // extern "C"
