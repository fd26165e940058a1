/*
 * Gives one merge its memory and takes it back as a unit. A new record starts with four tables of
 * null row pointers, and the plane allocators later point those rows into float blocks that the
 * record's storage owns. One release therefore frees every plane. When a plane allocation fails,
 * blocks made before it stay with the record, so the caller still has to release it.
 */
#include "engine/hdr/merge_result.h"

#include <new>

Merge_result* create_result(int width, int height) {
  auto* r = new (std::nothrow) Merge_result;
  if (!r) return nullptr;
  auto* s = new (std::nothrow) MRData;
  if (!s) {
    delete r;
    return nullptr;
  }
  try {
    s->rows_c2.assign(height, nullptr);
    s->rows_c1.assign(height, nullptr);
    s->rows_c0.assign(height, nullptr);
    s->rows_lum.assign(height, nullptr);
  } catch (...) {
    delete s;
    delete r;
    return nullptr;
  }
  r->width = width;
  r->height = height;
  // These raw pointers are valid only while the vectors keep their size; growing one later would
  // leave the record pointing at freed memory.
  r->rows_c2 = s->rows_c2.data();
  r->rows_c1 = s->rows_c1.data();
  r->rows_c0 = s->rows_c0.data();
  r->rows_lum = s->rows_lum.data();
  r->release = aloc_release;
  r->storage = s;
  return r;
}

void aloc_release(Merge_result* r) {
  if (!r) return;
  delete r->storage;
  delete r;
}

bool aloc_ch(int width, int height, float** rows, std::vector<std::unique_ptr<float[]>>& blocks) {
  if (width <= 0 || height < 0) return false;
  // Rows per block keep a block just under 4 MiB; a row wider than that gets a block of its own.
  int per_block = 1048556 / width;
  if (per_block < 1) per_block = 1;
  // For 4000 x 3000, per_block is 262, so 11 full blocks hold 2882 rows and a twelfth holds the
  // other 118.
  const int full = height / per_block;
  const int rest = height - full * per_block;
  int row = 0;
  for (int b = 0; b <= full; ++b) {
    const int n = b < full ? per_block : rest;  // the remainder block is made even when empty
    std::unique_ptr<float[]> block(new (std::nothrow) float[static_cast<size_t>(n) * width]);
    if (!block) return false;
    for (int i = 0; i < n; ++i) rows[row++] = block.get() + static_cast<size_t>(i) * width;
    try {
      blocks.push_back(std::move(block));
    } catch (...) {
      return false;
    }
  }
  return true;
}

int aloc_result_color(Merge_result* r) {
  MRData* s = r->storage;
  if (!aloc_ch(r->width, r->height, r->rows_c2, s->blocks)) return -2;
  if (!aloc_ch(r->width, r->height, r->rows_c1, s->blocks)) return -2;
  if (!aloc_ch(r->width, r->height, r->rows_c0, s->blocks)) return -2;
  return 0;
}

int aloc_result_lum(Merge_result* r) {
  MRData* s = r->storage;
  if (s->lum_allocated) return 0;
  if (!aloc_ch(r->width, r->height, r->rows_lum, s->blocks)) return -2;
  // Set only after success, so a failed call can be repeated.
  s->lum_allocated = true;
  return 0;
}
