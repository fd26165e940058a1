#pragma once
// Metering points for an HDR pair, found on the live camera picture: a dark point where the
// smoothed scene is closest to a quarter of its mid-tone level and a light point where it is
// closest to twice that level. The camera meters on the dark point for one exposure and on the
// light point for the other.
//
// The picture is reduced so that its shorter side is 160 pixels, in linear light (Q12, 0..4095),
// smoothed with a 55 x 55 Gaussian (sigma 28), and searched inside a 28-pixel border, where the
// blur has seen whole neighbourhoods.
#include <cstddef>
#include <cstdint>

namespace hdr {

struct BrightPointResult {
  // Preview coordinates (the preview frame's origin is not added).
  float darkX = 0, darkY = 0;
  float lightX = 0, lightY = 0;
  // What the points were chosen from, for callers that show or log them.
  int lowBin = 0, highBin = 0, meanBin = 0;
  int smallWidth = 0, smallHeight = 0;
  bool valid = false;  // false for pictures too small to leave an inner rectangle
};

// sRGB-to-linear table of 256 entries, Q12 (0..4095), indexed by the 8-bit luma.
const uint16_t* brightPointLinearTable();

// Size of the reduced picture for an upright picture of width x height: the shorter side 160.
void brightPointSmallSize(int width, int height, int* smallWidth, int* smallHeight);

// Analyses an upright picture of width x height, 4 bytes a pixel at `stride` bytes a row, with
// red, green and blue at byte offsets rOffset, gOffset, bOffset of each pixel (camera frames are
// B, G, R, A: offsets 2, 1, 0). Points are mapped to a preview of previewWidth x previewHeight.
BrightPointResult calculateBrightPoints(const uint8_t* pixels, int width, int height, size_t stride,
                                        int rOffset, int gOffset, int bOffset, float previewWidth,
                                        float previewHeight);

// The choice made on an already smoothed small picture of Q12 values (exposed for tests):
// histogram over the inner rectangle, the 20 % bins from each end, their mean, and the first
// pixels closest to a quarter and to twice it. Points are in small-picture pixels.
struct BrightPointChoice {
  int lowBin = 1, highBin = 4096, meanBin = 0;
  int darkColumn = 0, darkRow = 0, lightColumn = 0, lightRow = 0;
  bool valid = false;
};
BrightPointChoice chooseBrightPoints(const uint16_t* small, int smallWidth, int smallHeight, size_t strideElems);

}  // namespace hdr
