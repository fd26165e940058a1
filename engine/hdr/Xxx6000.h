#pragma once
// The local tone mapper: normalise, take the log of each pixel's largest channel, split it into
// a wide-blur base and a detail signal, normalise the detail by its local magnitude and compress
// it against its 99th percentile, stretch the result between a low and a high local envelope
// (min and max pyramids), then scale the linear colours by it and encode them to 8-bit sRGB.
// Row-parallel where the result is bit-identical to one thread; the tables are those of Constant.
#include <cstdlib>
#include <memory>

#include "engine/hdr/Tmo3.h"

// Returns 1, or kTmoNoMemory / kTmoDiskCacheError. Progress 0, 10, 30, 50, 60, 80, 100
// (progress may be null). c sets the base blur's width, d the high envelope's blend, e the
// low envelope's blend. The 8-bit output never exceeds 254.
int Xxx6000Tmo3(int w, int h, float* planes, float* luminance, float c, float d, float e,
                unsigned char* output, int gap, float* sRGB, unsigned char* sRGBinv, float* sRGBLOG,
                float* EXP_LUT, float* POW8_LUT, TmoProgress progress);

// Building blocks, on row-major float planes whose size is `dims` (updated by the pyramid steps).
// A function that "frees the input" takes ownership of it and returns a new plane. Allocation
// failures throw std::bad_alloc, which Xxx6000Tmo3 turns into kTmoNoMemory.
namespace tmo3 {

struct Dims {
  int w;
  int h;
};

struct PlaneDeleter {
  void operator()(float* p) const { std::free(p); }
};
using Plane = std::unique_ptr<float[], PlaneDeleter>;
// An uninitialised plane of n * perItem floats; throws std::bad_alloc when it cannot be had.
Plane newPlane(size_t n, size_t perItem = 1);

// Both outputs = sRGBLOG of each pixel's largest channel (interleaved, normalised to [0, 1]);
// -18.420681 where that channel is 0. `unused` is not read.
void color1(const float* rgb, float* out1, float* out2, const Dims& dims, const void* unused,
            const float* sRGBLOG);
// First-order recursive blur along rows (forward then backward) with weight v.
void bl(float* plane, const Dims& dims, double v);
// The same down the columns.
void bls(float* plane, const Dims& dims, double v);
// Separable 3-tap Gaussian (sigma 1), zero outside, edges renormalised.
void jp(float* plane, const Dims& dims);
// Doubles both sides (2 x 2 copies) then jp. Frees the input.
Plane sq(Plane plane, Dims& dims);
// jp then halves both sides by 2 x 2 means (sides must be even). Frees the input.
Plane jxa(Plane plane, Dims& dims);
// v -> table[(int)(max(v, -20) * -10000)], jp, then halves: -(mean of the 2 x 2 block)^(1/K).
// Frees the input.
Plane jx(Plane plane, double K, Dims& dims, const float* table);
// Min envelope pyramid (in place; returns plane).
Plane jma(Plane plane, double C, int depth, Dims& dims);
// Max envelope pyramid; the first reduction is a power mean through table (POW8_LUT).
Plane jmall(Plane plane, double C, int depth, Dims& dims, const float* table);
// jma then v -> table[(int)(min(-v, 20) * 10000)] (exp of the min envelope with EXP_LUT).
Plane jxa(Plane plane, double C, Dims& dims, const float* table);
// jmall then v -> table[(int)(min(-v, 20) * 10000)].
Plane jm(Plane plane, double C, Dims& dims, const float* table, const float* table2);
// The value below which about 99% of a 1-in-16 x 1-in-16 sample lies.
float histcount1(const float* plane, const Dims& dims);
// Stretches E between the low and high envelopes of L (A and B are work planes of the same
// size). Frees L.
void cs(Plane L, float* E, Plane& A, Plane& B, double kHigh, double kLow, Dims& dims,
        const float* table, const float* table2);

}  // namespace tmo3
