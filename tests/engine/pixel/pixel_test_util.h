#pragma once
// Helpers for the pixel pipeline tests: evaluate a stage at one position, and pictures whose
// memory is exactly their pixels (so AddressSanitizer sees any read past them).
#include "engine/pixel/prtl.h"
#include "support/test_images.h"

#include <cstdint>
#include <vector>

namespace ptest {

// Builds stage S for a whole picture of width x height and evaluates it at (x, y).
template <class S, class Tuple>
pr::stage_out_t<S, Tuple> eval(Tuple& t, int x = 0, int y = 0, int width = 16, int height = 16) {
  pr::PREP ep{};
  ep.width = width;
  ep.height = height;
  S s(t, ep);
  ep.x = ep.col = x;
  ep.y = ep.row = y;
  s.start_line(t, ep);
  pr::stage_out_t<S, Tuple> out{};
  s.execute(out, t, ep);
  return out;
}

// A picture header over a byte vector holding exactly width * height * 4 bytes.
struct TightImage {
  std::vector<uint8_t> bytes;
  IplImage header;
  TightImage(int width, int height, const std::vector<uint8_t>& argb) : bytes(argb) {
    bytes.resize(size_t(width) * height * 4);
    cvInitImageHeader(&header, cvSize(width, height), IPL_DEPTH_8U, 4);
    cvSetData(&header, bytes.data(), width * 4);
  }
  IplImage* get() { return &header; }
};

// The same pixels seen as a picture without alpha (channel count 3, still 4 bytes a pixel).
inline IplImage noAlphaView(const IplImage* img) {
  IplImage h = *img;
  h.nChannels = 3;
  return h;
}

}  // namespace ptest
