/*
 * Reads raw float planes from the disk cache through one process-wide file handle. The threshold,
 * band size and file name set here steer the operators, and a read needs a session opened first;
 * without one it reports on standard output and returns false.
 */
#include "engine/hdr/DataIO.h"

#include <sys/types.h>

#include <cstdio>

namespace {
int64_t gThreshold = 80000000;
int64_t gBandPixels = 20000000;
std::string gFileName;
std::FILE* gFp = nullptr;

bool readAt(float* dst, int64_t floatIndex, int64_t count) {
  if (count <= 0) return true;
  if (fseeko(gFp, static_cast<off_t>(floatIndex) * static_cast<off_t>(sizeof(float)), SEEK_SET) != 0)
    return false;
  return std::fread(dst, sizeof(float), static_cast<size_t>(count), gFp) == static_cast<size_t>(count);
}
}  // namespace

int64_t diskCacheThreshold() { return gThreshold; }
void setDiskCacheThreshold(int64_t pixels) { gThreshold = pixels; }
int64_t diskCacheBandPixels() { return gBandPixels; }
// At least 1, so the band size stays positive when callers divide it into rows.
void setDiskCacheBandPixels(int64_t pixels) { gBandPixels = pixels > 0 ? pixels : 1; }

const std::string& diskCacheFileName() { return gFileName; }
void setDiskCacheFileName(const char* path) { gFileName = path ? path : ""; }

bool OpenReadSession() {
  // Drops a session left open, since the handle is overwritten below.
  CloseSession();
  std::printf("read files from %s", gFileName.c_str());
  gFp = gFileName.empty() ? nullptr : std::fopen(gFileName.c_str(), "rb");
  if (!gFp) {
    std::printf("\n read error: can not open file %s", gFileName.c_str());
    return false;
  }
  return true;
}

bool ReadRGBFromDiskFile(float* b0, float* b1, float* b2, int64_t start, int64_t count, int64_t stride) {
  if (!gFp) {
    std::printf("\n fp null read rgb");
    return false;
  }
  return readAt(b0, start, count) && readAt(b1, start + stride, count) &&
         readAt(b2, start + 2 * stride, count);
}

bool ReadLumDataFromFile(float* buffer, int w, int h) {
  if (!gFp) {
    std::printf("\n fp null read lum");
    return false;
  }
  const int64_t n = static_cast<int64_t>(w) * h;
  // Three planes of n floats come first: a 4 x 3 picture has its luminance at float 36, byte 144.
  return readAt(buffer, 3 * n, n);
}

void CloseSession() {
  if (gFp) std::fclose(gFp);
  gFp = nullptr;
}
