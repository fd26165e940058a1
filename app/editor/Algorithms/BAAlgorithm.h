#pragma once
// The tilt-shift bridge of the big-aperture tool: converts a picture into a three-channel engine
// image, drives the effect engine's tilt-shift blur (sharp inside a circle or a band, blurred
// outside) and hands that engine a page-granular allocator of its own.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core/core_c.h>

#include "platform/graphics/UIImage.h"

struct BAAlgorithm {
  using UIImagePtr = platform::UIImagePtr;

  // Sharp within radius1 of (cx, cy), blurred with strength `shiftAmount` beyond radius2 (pixels
  // of the picture as displayed). A new picture, upright, with the input's scale; the input itself
  // when the engine cannot build its blur (too small a picture, no memory); null for null.
  static UIImagePtr circleBlurImage(const UIImagePtr& image, float shiftAmount, int cx, int cy, int radius1,
                                    int radius2);
  // The same for a band along the line through (p1x, p1y) and (p2x, p2y).
  static UIImagePtr lineBlurImage(const UIImagePtr& image, float shiftAmount, int p1x, int p1y, int p2x, int p2y,
                                  int radius1, int radius2);
  // The same blurs on a three-channel (R, G, B) engine image in place. False, with the image left
  // as it was, when the engine cannot build its blur.
  static bool circleBlurInPlace(IplImage* rgb, float shiftAmount, int cx, int cy, int radius1, int radius2);
  static bool lineBlurInPlace(IplImage* rgb, float shiftAmount, int p1x, int p1y, int p2x, int p2y, int radius1,
                              int radius2);
};

// A new three-channel engine image of src's size and depth: a one-channel source is copied into
// all three channels, a four-channel one (A, R, G, B) gives R, G, B, a three-channel one is copied
// as it is. 8-bit samples are bytes, 32-bit ones words. Null for null or any other channel count.
IplImage* Img2RGB(const IplImage* src);

// The page allocator handed to the tilt-shift engine: whole, zero-filled pages taken straight from
// the system, outside the process heap. Blocks of 2 MB and more start on a huge-page boundary and
// go back to the system as soon as they are freed; smaller runs freed lately are kept (up to
// 32 MB) and handed out again, zero-filled, for the next request of the same size. Every live block
// is recorded in one process-wide list, guarded by a lock (the engine allocates from several worker
// threads at once). Both ignore the user pointer.
void* VMMallocMem(long size, void* user);
void VMFreeMem(void* block, void* user);
// Null for 0 bytes or when the system refuses; otherwise `size` rounded up to whole pages.
void* AllocateVirtualMemory(size_t size);

// One allocation's record in the process-wide list.
struct VMBlockRecord {
  void* address;
  size_t size;  // bytes, whole pages
  VMBlockRecord* previous;
  VMBlockRecord* next;
};
// Unlinks and returns the record of `block` (the caller frees it), or null when no record has
// that address. The caller holds the list's lock (vmBlockListLock).
VMBlockRecord* find_delete_element_in_table(void* block);

// Tests and tools: the recorded blocks from head to tail as (address, size), and whether the
// list's head and tail agree with that walk (head null and tail null when empty).
std::vector<std::pair<void*, size_t>> vmBlockList();
bool vmBlockListConsistent();
