#pragma once
// The tone mapper: turns merged HDR radiance (a luminance plane and three colour-ratio planes)
// into an 8-bit, 3-channel picture.
//
// Inputs shared by every operator (N = w * h):
//   planes     3 * N floats: plane 0, plane 1, plane 2, each row-major; channel k of a pixel is
//              luminance * plane k. Non-negative and finite.
//   luminance  N floats, non-negative.
//   output     rows of 3 * w bytes, each followed by `gap` bytes; channel order 0, 1, 2.
// Pictures above diskCacheThreshold() pixels are read from the disk cache file (DataIO.h).
//
// The operators keep process-wide state and take no lock: one picture at a time.

// Results besides each operator's own success value. Failures leave the output unspecified
// (partly written or untouched) and are for the caller to report.
enum TmoResult {
  kTmoNoOperator = -1,     // XDll: the tables passed select no operator
  kTmoNoMemory = -2,       // a working buffer could not be allocated
  kTmoDiskCacheError = -3, // the disk cache file could not be opened or read
  kTmoFailed = -4,         // any other internal failure
};

using TmoProgress = void (*)(int);

extern "C" {

// Picks the operator by the tables passed (null = left out):
//   POW8_LUT, sRGBinv, sRGB (and sRGBLOG, EXP_LUT) -> Xxx6000Tmo3(c, d, e): returns 1
//   sRGB only                                      -> TmoGlobal(max a, min b, offset d, blend c, exponent e): 1
//   POW8_LUT and sRGBinv without sRGB              -> ClassicTmo(a, b, d, c, fill f, exponent e): 0, 1001, 2002
//   none of the three                              -> TransformFloatFast(exponent e, values luminanceOut): 0
//   anything else                                  -> kTmoNoOperator
// path names the disk cache file (may be null). progress may be null.
int XDll(int w, int h, float* planes, float* luminance, float* luminanceOut, float a, float b, float c,
         float d, float e, float f, unsigned char* output, int gap, float* sRGB, unsigned char* sRGBinv,
         float* sRGBLOG, float* EXP_LUT, float* POW8_LUT, const char* path, TmoProgress progress);

// Global log-histogram operator: TmoGlobalT into luminanceOut, then TransformFloatFast.
// Returns 1, or a TmoResult failure on the disk path.
int TmoGlobal(float* luminance, float* luminanceOut, int w, int h, float max, float min, float offset,
              float blend, float exponent, unsigned char* output, int gap, float* planes,
              TmoProgress progress);

// Writes the output level (0 to 255, as float) of every pixel into levels (may alias
// luminance). Progress 5, 15, 25, 65, 80. Returns 1.
int TmoGlobalT(float* luminance, float* levels, int w, int h, float max, float min, float offset,
               float blend, TmoProgress progress);

// Output byte of channel k = clamp(trunc(plane_k^exponent * values), 0, 255); a plane value whose
// bits are all zero gives 0. `callback` is never called.
void TransformFloatFast(int w, int h, double exponent, unsigned char* output, int gap, float* planes,
                        float* values, TmoProgress callback);

}  // extern "C"
