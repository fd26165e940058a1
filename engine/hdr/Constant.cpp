/*
 * Allocates, fills and releases the five lookup tables behind the public pointers of Constant.
 * Storage belongs to file-local owners, and the pointers are set only after the tables are
 * complete, so a null pointer means there is no usable table. Filling again first drops the old
 * set, which leaves pointers copied earlier dangling.
 */
#include "engine/hdr/Constant.h"

#include <cmath>
#include <memory>
#include <new>

float* Constant::sRGB = nullptr;
float* Constant::sRGBLOG = nullptr;
unsigned char* Constant::sRGBinv = nullptr;
float* Constant::EXP_LUT = nullptr;
float* Constant::POW8_LUT = nullptr;
int Constant::MAX_SIZE_IN_MEM = 0;

namespace {
// Owners of the table storage; the public pointers above alias them.
std::unique_ptr<float[]> gSRGB, gSRGBLOG, gEXP, gPOW8;
std::unique_ptr<unsigned char[]> gSRGBinv;
}  // namespace

bool Constant::doInit() {
  free();
  // The nothrow form returns null instead of throwing, so the check below can turn a shortage into
  // a false result.
  gSRGB.reset(new (std::nothrow) float[kSRGBEntries]);
  gSRGBLOG.reset(new (std::nothrow) float[kSRGBEntries]);
  gSRGBinv.reset(new (std::nothrow) unsigned char[kSRGBEntries]);
  gEXP.reset(new (std::nothrow) float[kExpEntries]);
  gPOW8.reset(new (std::nothrow) float[kExpEntries]);
  if (!gSRGB || !gSRGBLOG || !gSRGBinv || !gEXP || !gPOW8) {
    free();
    return false;
  }
  float* lin = gSRGB.get();
  float* lg = gSRGBLOG.get();
  for (int i = 0; i < kSRGBEntries; ++i) {
    const double x = i * 0.00001;
    lin[i] = static_cast<float>(x < 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
    // ln of the float actually stored, so sRGBLOG and sRGB agree exactly.
    lg[i] = i == 0 ? -18.420681f : static_cast<float>(std::log(static_cast<double>(lin[i])));
  }
  unsigned char* inv = gSRGBinv.get();
  for (int i = 0; i < kSRGBEntries; ++i) {
    const double y = i * 0.00001;
    const double v = y < 0.0031308 ? y * 12.92 : 1.055 * std::pow(y, 0.4166666666666667) - 0.055;
    // The cast truncates: y = 0.5 encodes to about 0.7354, times 255 is 187.5, stored as 187.
    inv[i] = static_cast<unsigned char>(static_cast<int>(v * 255.0));
  }
  float* ex = gEXP.get();
  for (int i = 0; i < kExpEntries; ++i) ex[i] = static_cast<float>(std::exp(-i * 0.0001));
  float* p8 = gPOW8.get();
  for (int i = 0; i < kExpEntries; ++i) p8[i] = static_cast<float>(std::pow(i * 0.0001, 8.0));

  sRGB = lin;
  sRGBLOG = lg;
  sRGBinv = inv;
  EXP_LUT = ex;
  POW8_LUT = p8;
  MAX_SIZE_IN_MEM = 22000000;
  return true;
}

void Constant::free() {
  // Cleared before the owners drop the storage they alias.
  sRGB = sRGBLOG = EXP_LUT = POW8_LUT = nullptr;
  sRGBinv = nullptr;
  gSRGB.reset();
  gSRGBLOG.reset();
  gSRGBinv.reset();
  gEXP.reset();
  gPOW8.reset();
}
