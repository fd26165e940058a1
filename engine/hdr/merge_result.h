#pragma once
// The merged planes of one merge, addressed through row tables, and the block storage
// behind them. Merger-allocated planes come in blocks just under 4 MiB so that no single
// allocation needs a whole plane.
#include <cstdint>
#include <memory>
#include <vector>

struct MRData;

struct Merge_result {
  int32_t width = 0;
  int32_t height = 0;
  float** rows_c2 = nullptr;
  float** rows_c1 = nullptr;
  float** rows_c0 = nullptr;
  float** rows_lum = nullptr;
  void (*release)(Merge_result*) = nullptr;
  MRData* storage = nullptr;
};

struct MRData {
  bool lum_allocated = false;
  std::vector<std::unique_ptr<float[]>> blocks;
  std::vector<float*> rows_c2, rows_c1, rows_c0, rows_lum;
};

// A record of the given size whose four row tables have `height` empty entries.
Merge_result* create_result(int width, int height);
// Frees the record and every block it owns.
void aloc_release(Merge_result* r);
// Channels 2, 1 and 0, in that order. 0, or -2 when an allocation fails.
int aloc_result_color(Merge_result* r);
// The luminance plane, once. 0, or -2 when the allocation fails.
int aloc_result_lum(Merge_result* r);
// One plane in blocks of 1,048,556 / width rows; false when an allocation yields nothing.
bool aloc_ch(int width, int height, float** rows, std::vector<std::unique_ptr<float[]>>& blocks);
