#pragma once
// The block tone mapper: a square grid of blocks, a 256-level tone curve per block from its
// log-luminance histogram (the global operator's split tree with a blend that rises for even
// histograms), the neighbouring blocks' curves blended per pixel with distance weights, an
// optional fill light, then TransformFloatFast. Process-wide state, one picture at a time.
#include "engine/hdr/Tmo3.h"

enum ClassicTmoResult {
  kClassicDone = 0,
  kClassicInvalidArguments = 1001,
  kClassicNoDistanceTables = 2002,
};

// Returns ClassicTmoT's result; on failure nothing is converted (the output stays untouched).
// On the disk path kTmoNoMemory / kTmoDiskCacheError may also come back.
int ClassicTmo(float* luminance, float* luminanceOut, int w, int h, float max, float min, float offset,
               float blend, float fill, float exponent, unsigned char* output, int gap, float* planes,
               TmoProgress progress);

// Writes the level (0 to 255, float) of every pixel into *levels, which may be the luminance
// buffer itself. Returns 0, 1001 (w or h below 64, max <= 0, min < 0, blend or fill outside
// [0, 1]) or 2002 (distance tables or any other working buffer not allocated; everything is
// freed). Progress 60, 70, 90 (progress may be null).
int ClassicTmoT(float* luminance, float** levels, int w, int h, float max, float min, float offset,
                float blend, float fill, TmoProgress progress);

// Side of the block grid for a picture: n = (int)((s - 512) / 32 + 32), s the shorter side;
// 5 when that is 4 or less.
int ClassicBlockCount(int w, int h);

// Fill-light parameters from the level histogram of the last ClassicTmoT call.
void FillLightParam(double& mean, double& target, double& scale, int w, int h, float strength);

// Steps of ClassicTmoT, in the order it runs them (process-wide state).
// Initialize: grid, log scale, per-pixel bins and levels, per-block tables. False when a buffer
// could not be allocated (everything it took is freed again).
bool Initialize(int& w, int& h, float& max, float& min, float& offset, float& blend, float& fill,
                float* luminance);
// The four distance-weight tables (interior, last column, last row, last corner). False when
// one could not be allocated (none is kept).
bool PROTECTED_PreCalcDistanceFunction(int& w, int& h);
void PROTECTED_deallocBytesMemForCalcDistanceFunction();
// Frees the coarse bins and the per-block blend and unevenness tables.
void SecdeallocBytes();
// Frees every block-operator buffer still allocated.
void Finalize(float* luminance, int w, int h);
