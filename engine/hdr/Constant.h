#pragma once
// Process-wide lookup tables of the tone mapper. They replace pow, log and exp in the
// operators' per-pixel loops. Built by Constant::doInit() before a merge and released by
// Constant::free() after it; nothing may read them outside that window, and they take no lock.
//
// Indexing: sRGB, sRGBLOG and sRGBinv at (int)(v * 100000) for v in [0, 1];
// EXP_LUT and POW8_LUT at (int)(x * 10000) for x in [0, 20] (giving e^-x and x^8).

class Constant {
 public:
  static constexpr int kSRGBEntries = 100001;
  static constexpr int kExpEntries = 200001;

  // Allocates and fills the five tables and sets MAX_SIZE_IN_MEM. Returns false (and leaves
  // every table null) when memory runs out; the caller reports it.
  static bool doInit();
  // Releases the five tables and nulls the pointers.
  static void free();

  static float* sRGB;              // linear light of an sRGB-encoded value
  static float* sRGBLOG;           // ln of sRGB[i]; entry 0 is ln 1e-8
  static unsigned char* sRGBinv;   // sRGB encoding of linear light to 8 bits, truncated (max 254)
  static float* EXP_LUT;           // e^(-i * 0.0001)
  static float* POW8_LUT;          // (i * 0.0001)^8
  static int MAX_SIZE_IN_MEM;      // 22,000,000 after doInit; read by nothing
};
