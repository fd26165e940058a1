#pragma once
// Disk cache reader of the tone mapper. Pictures above diskCacheThreshold() pixels are not
// handed over in memory: their three colour-ratio planes and luminance are read from a file of
// raw 32-bit floats in machine byte order, no header (N = w * h):
//   byte 0: plane 0 (N floats), 4N: plane 1, 8N: plane 2, 12N: luminance.
// One file is open at a time (process-wide, no lock), between OpenReadSession and CloseSession
// within one operator call.
#include <cstdint>
#include <string>

// Pixel count above which the operators read the disk cache (default 80,000,000).
int64_t diskCacheThreshold();
void setDiskCacheThreshold(int64_t pixels);
// Largest band, in pixels, converted at once on the disk path (default 20,000,000).
int64_t diskCacheBandPixels();
void setDiskCacheBandPixels(int64_t pixels);

// The cache file name (the path of the last XDll call; empty when none was given).
const std::string& diskCacheFileName();
void setDiskCacheFileName(const char* path);

// Opens the cache file for reading (closing one left open). Returns false, after a report on
// standard output, when it cannot be opened.
bool OpenReadSession();
// Reads count floats from float index start into b0, from start + stride into b1 and from
// start + 2 * stride into b2. Returns false (reading nothing more) without an open file or on a
// short read.
bool ReadRGBFromDiskFile(float* b0, float* b1, float* b2, int64_t start, int64_t count, int64_t stride);
// Reads the luminance plane (w * h floats at byte 12 * w * h). False without an open file or on
// a short read.
bool ReadLumDataFromFile(float* buffer, int w, int h);
void CloseSession();

// Closes the disk cache on every way out of an operator.
struct CacheSession {
  bool open = OpenReadSession();
  ~CacheSession() { CloseSession(); }
  CacheSession() = default;
  CacheSession(const CacheSession&) = delete;
  CacheSession& operator=(const CacheSession&) = delete;
};
