#pragma once
// The colour-map engine's public interface: a colour map gathers adjustments (tone curve,
// saturation, hue, white balance, lens falloff, blend, technicolor) and ptApplyMap renders
// them over a picture in one pass; beside it the separable smoothing/sharpening filter, the
// per-channel histogram with its white-balance estimate, and the colour-map presets.
//
// Pictures are IplImages with four bytes a pixel in memory order A, R, G, B (16-bit sources
// and histogram inputs: four 16-bit samples). Every entry point has C linkage except
// temp2mul and mul2temp; no C++ exception leaves any of them.
#include <opencv2/core/core_c.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fields are 32-bit ints. Callers hold a pointer and go through the setters; the render only
// reads the record.
typedef struct ColorMap {
  int flags;               // render paths: 1 tone curve with saturation and hue, 2 per-hue, 4 blend
  int options;             // per-pixel corrections: 8 white balance, 0x100 technicolor
  int masterCurve[1024];   // luminance tone curve, 10-bit in and out (0..1023)
  int mulR, mulG, mulB;    // white-balance gains, 8192 = 1.0
  int lensAmount;          // percent; > 0 brightens the edges, < 0 darkens them, 0 off
  int lensRadius;          // focal length: 2^(lensRadius/100) x the picture's longer side
  int saturation;          // 256 = unchanged
  int blendPercent;        // weight of the second image, percent
  int hue;                 // rotation in tenths of a degree, 0..3590
  int technicolor[6];      // Q15; red record to R, G, B, then green record to R, G, B
  int redScale, blueScale; // lateral scale of red / blue about the centre, 1/50000 units
  int hueShift[12];        // per-hue rotation, tenths of a degree, hues 0, 30, ..., 330 degrees
  int hueSaturation[12];   // per-hue saturation, 256 = 1.0
  int hueLightness[12];    // per-hue lightness shift, Q15
} ColorMap;

// Optional progress record shared with a long render. The caller sets keepGoing non-zero and
// clears it to stop; the engine writes rowCount and currentRow.
typedef struct Progress_info {
  int keepGoing;
  int rowCount;
  int currentRow;
} Progress_info;

// Per-channel level counts and a white-balance estimate of a picture.
typedef struct Histography {
  int pixelCount;      // width x height
  int blue[256];       // pixels per level of the fourth sample
  int green[256];      // ... of the third sample
  int red[256];        // ... of the second sample
  double temperature;  // kelvin, 1200..12000
  double tint;         // green divisor, 0.02..5 (1 = neutral)
} Histography;

// ---- the record and its setters ------------------------------------------------------------
ColorMap* ptNewColorMap(void);
void ptDeleteColorMap(ColorMap* map);
void ptBrightnessSP(ColorMap* map, int brightness);            // -100..100
void ptContrastSP(ColorMap* map, int contrast);                // below -33 acts as -33
void ptLightDarkSP(ColorMap* map, int highlights, int shadows); // each -100..100
void ptWhiteBlackPoint(ColorMap* map, int white, int black);   // levels 0..255
void ptAdjustColorGlobalSP(ColorMap* map, int hue, int saturation); // degrees; percent -100..100
void ptLensCorrection(ColorMap* map, int amount, int radius);
void ptBlend(ColorMap* map, int percent);                      // 0..100
void ptTechnicolor(ColorMap* map, float rR, float rG, float rB, float gR, float gG, float gB);
void ptWhiteBalanceSP(ColorMap* map, double temperature, double tint);

// ---- rendering -----------------------------------------------------------------------------
// transform: NULL or ten ints x0, y0, w, h, m00, m01, tx, m10, m11, ty (affine rows in Q15).
// Returns 1 when every row was rendered, 0 for a refused argument (destination untouched) or a
// stop through progress (rows before the stop are written).
int ptApplyMap(const IplImage* src, const IplImage* blend, IplImage* dst, const ColorMap* map,
               const int* transform, Progress_info* progress);

// radius: Gaussian sigma in pixels; amount: percent, < 0 smooths, > 0 sharpens; threshold:
// levels of difference ignored, 0..255. Returns 1 when done or nothing to do, 0 for a refused
// argument (destination untouched) or a stop through progress.
int ptSmoothFilterSP(const IplImage* src, IplImage* dst, double radius, int amount, int threshold,
                     Progress_info* progress);

// ---- histogram -----------------------------------------------------------------------------
Histography* ptCreateHistography(const IplImage* img);
void ptDeleteHistography(Histography* h);

// ---- presets -------------------------------------------------------------------------------
void ptMemo(ColorMap* map);
void ptVintage(ColorMap* map);
void exclude(ColorMap* map, float r0, float g0, float b0, float r1, float g1, float b1);
void technicolor1(ColorMap* map);
void technicolor2(ColorMap* map);
void technicolor3(ColorMap* map);
void ptLomo(IplImage* img, ColorMap* map);

#ifdef __cplusplus
}  // extern "C"

// RGB of a daylight illuminant at `temperature` kelvin with green divided by `tint`, scaled so
// that its largest component is 1.
void temp2mul(double temperature, double tint, double& r, double& g, double& b);
// The temperature and tint whose illuminant has the colour ratios of (r, g, b).
void mul2temp(double r, double g, double b, double& temperature, double& tint);
#endif
