#include "app/editor/Algorithms/BAAlgorithm.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/editor/Algorithms/EngineImage.h"
#include "engine/effects/tiltshift.h"

using platform::UIImagePtr;

// ---- the page allocator ----------------------------------------------------------------------

namespace {
std::mutex gListMutex;
VMBlockRecord* gHead = nullptr;
VMBlockRecord* gTail = nullptr;

size_t pageSize() {
  static const size_t size = [] {
    long s = sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<size_t>(s) : size_t{4096};
  }();
  return size;
}

// Large blocks are asked to sit on huge pages where the system grants them on request: a fresh
// blur level is otherwise thousands of small-page faults on first touch.
constexpr size_t kHugeSpan = size_t{2} << 20;
constexpr size_t kHugeFrom = kHugeSpan;

// `bytes` (whole pages) of fresh zero-filled memory; large blocks start on a huge-page boundary
// (the slack of a larger mapping is given back at once) and ask for huge pages.
void* mapPages(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugeFrom) {
    void* raw = mmap(nullptr, bytes + kHugeSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (begin + kHugeSpan - 1) & ~(kHugeSpan - 1);
    if (aligned > begin) munmap(raw, aligned - begin);
    const uintptr_t tail = aligned + bytes, end = begin + bytes + kHugeSpan;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }
#endif
  void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

// Runs below the huge-page size that were given back lately, kept for the next request of the
// same size: the engine takes and returns its band scratch and small levels on every render, and
// a fresh mapping costs its page faults plus, on return, a TLB flush on every core. A reused run
// is zero-filled again, so a block always starts as fresh pages do.
class IdleRuns {
 public:
  static constexpr size_t kBudget = size_t{32} << 20;

  void* take(size_t bytes) {
    void* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = runs_.size(); i-- > 0;) {
        if (runs_[i].size != bytes) continue;
        found = runs_[i].address;
        used_ -= bytes;
        runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (found) std::memset(found, 0, bytes);
    return found;
  }
  // False when the run is not kept (the caller unmaps it).
  bool keep(void* address, size_t bytes) {
    if (bytes >= kHugeFrom) return false;
    std::vector<Run> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      runs_.push_back({address, bytes});
      used_ += bytes;
      while (used_ > kBudget) {
        dropped.push_back(runs_.front());
        used_ -= runs_.front().size;
        runs_.erase(runs_.begin());
      }
    }
    for (const Run& r : dropped) munmap(r.address, r.size);
    return true;
  }

 private:
  struct Run {
    void* address;
    size_t size;
  };
  std::mutex mutex_;
  std::vector<Run> runs_;
  size_t used_ = 0;
};

IdleRuns& idleRuns() {
  static IdleRuns* runs = new IdleRuns();  // outlives every block
  return *runs;
}
}  // namespace

void* AllocateVirtualMemory(size_t n) {
  if (n == 0) return nullptr;
  const size_t page = pageSize();
  if (n > SIZE_MAX - page) return nullptr;
  const size_t rounded = (n + page - 1) / page * page;
  void* address = rounded < kHugeFrom ? idleRuns().take(rounded) : nullptr;
  if (!address) address = mapPages(rounded);
  if (!address) return nullptr;
  auto* record = new (std::nothrow) VMBlockRecord{address, rounded, nullptr, nullptr};
  if (!record) {
    munmap(address, rounded);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gListMutex);
  record->previous = gTail;
  if (gTail) gTail->next = record;
  else gHead = record;
  gTail = record;
  return address;
}

VMBlockRecord* find_delete_element_in_table(void* block) {
  for (VMBlockRecord* r = gHead; r; r = r->next) {
    if (r->address != block) continue;
    if (r->previous) r->previous->next = r->next;
    else gHead = r->next;
    if (r->next) r->next->previous = r->previous;
    else gTail = r->previous;
    r->previous = r->next = nullptr;
    return r;
  }
  return nullptr;
}

void* VMMallocMem(long size, void*) { return size > 0 ? AllocateVirtualMemory(static_cast<size_t>(size)) : nullptr; }

void VMFreeMem(void* block, void*) {
  VMBlockRecord* record;
  {
    std::lock_guard<std::mutex> lock(gListMutex);
    record = find_delete_element_in_table(block);
  }
  if (!record) return;
  if (!idleRuns().keep(record->address, record->size) && munmap(record->address, record->size) != 0) {
    std::fprintf(stderr, "vm_deallocate returned value of %s\n", std::strerror(errno));
    std::fprintf(stderr, "vmread: Exiting.\n");
  }
  delete record;
}

std::vector<std::pair<void*, size_t>> vmBlockList() {
  std::lock_guard<std::mutex> lock(gListMutex);
  std::vector<std::pair<void*, size_t>> out;
  for (VMBlockRecord* r = gHead; r; r = r->next) out.emplace_back(r->address, r->size);
  return out;
}

bool vmBlockListConsistent() {
  std::lock_guard<std::mutex> lock(gListMutex);
  if (!gHead || !gTail) return !gHead && !gTail;
  if (gHead->previous || gTail->next) return false;
  const VMBlockRecord* last = nullptr;
  for (const VMBlockRecord* r = gHead; r; r = r->next) {
    if (r->previous != last) return false;
    last = r;
  }
  return last == gTail;
}

// ---- conversion ------------------------------------------------------------------------------

namespace {
bool img2rgbUsable(const IplImage* src) {
  if (!src || (src->nChannels != 1 && src->nChannels != 3 && src->nChannels != 4)) return false;
  return src->depth == static_cast<int>(IPL_DEPTH_8U) || src->depth == static_cast<int>(IPL_DEPTH_32S) ||
         src->depth == static_cast<int>(IPL_DEPTH_32F);
}

// dst: three channels of src's size and depth.
void img2rgbInto(const IplImage* src, IplImage* dst) {
  const int n = src->nChannels;
  // A four-channel pixel gives its second, third and fourth sample; one channel fills all three; a
  // three-channel one is already what is asked for.
  const int first = n == 4 ? 1 : 0;
  auto convert = [&](auto sample) {
    using T = decltype(sample);
    for (int y = 0; y < src->height; ++y) {
      const T* s = reinterpret_cast<const T*>(src->imageData + static_cast<size_t>(y) * src->widthStep);
      T* d = reinterpret_cast<T*>(dst->imageData + static_cast<size_t>(y) * dst->widthStep);
      for (int x = 0; x < src->width; ++x, s += n, d += 3) {
        if (n == 1) {
          d[0] = d[1] = d[2] = s[0];
        } else {
          d[0] = s[first];
          d[1] = s[first + 1];
          d[2] = s[first + 2];
        }
      }
    }
  };
  if (static_cast<unsigned>(src->depth) == IPL_DEPTH_8U) convert(uint8_t{});
  else convert(uint32_t{});
}
}  // namespace

IplImage* Img2RGB(const IplImage* src) {
  if (!img2rgbUsable(src)) return nullptr;
  IplImage* dst = cvCreateImage(cvGetSize(src), src->depth, 3);
  if (dst) img2rgbInto(src, dst);
  return dst;
}

// ---- the blur --------------------------------------------------------------------------------

namespace {
template <typename Apply>
bool blurInPlace(IplImage* c, Apply apply) {
  if (!c) return false;
  ShiftData* handle = doShiftStart(c, VMMallocMem, VMFreeMem);
  if (!handle) return false;  // nothing to blur with: the picture stays as it was
  apply(handle, c);
  doShiftEnd(handle, VMMallocMem, VMFreeMem);
  return true;
}

template <typename Apply>
UIImagePtr blurImage(const UIImagePtr& image, Apply apply) {
  if (!image) return nullptr;
  editor::IplImageHandle e = editor::engineImageOf(image);
  if (!e) return image;
  editor::IplImageHandle c = editor::createEngineImage(e->width, e->height, 3);
  if (!c) return image;
  img2rgbInto(e.get(), c.get());
  e.reset();
  if (!blurInPlace(c.get(), apply)) return image;
  UIImagePtr out = editor::pictureFromEngineImage(c.get(), image);
  return out ? out : image;
}

auto circleApply(float shiftAmount, int cx, int cy, int radius1, int radius2) {
  return [=](ShiftData* h, IplImage* c) {
    AppplyShiftRound(h, c, shiftAmount, cx, cy, radius1, radius2, nullptr, 1, VMMallocMem, VMFreeMem);
  };
}
auto lineApply(float shiftAmount, int p1x, int p1y, int p2x, int p2y, int radius1, int radius2) {
  return [=](ShiftData* h, IplImage* c) {
    AppplyShiftLine(h, c, shiftAmount, p1x, p1y, p2x, p2y, radius1, radius2, nullptr, 1, VMMallocMem, VMFreeMem);
  };
}
}  // namespace

UIImagePtr BAAlgorithm::circleBlurImage(const UIImagePtr& image, float shiftAmount, int cx, int cy, int radius1,
                                        int radius2) {
  return blurImage(image, circleApply(shiftAmount, cx, cy, radius1, radius2));
}

UIImagePtr BAAlgorithm::lineBlurImage(const UIImagePtr& image, float shiftAmount, int p1x, int p1y, int p2x, int p2y,
                                      int radius1, int radius2) {
  return blurImage(image, lineApply(shiftAmount, p1x, p1y, p2x, p2y, radius1, radius2));
}

bool BAAlgorithm::circleBlurInPlace(IplImage* rgb, float shiftAmount, int cx, int cy, int radius1, int radius2) {
  return blurInPlace(rgb, circleApply(shiftAmount, cx, cy, radius1, radius2));
}

bool BAAlgorithm::lineBlurInPlace(IplImage* rgb, float shiftAmount, int p1x, int p1y, int p2x, int p2y, int radius1,
                                  int radius2) {
  return blurInPlace(rgb, lineApply(shiftAmount, p1x, p1y, p2x, p2y, radius1, radius2));
}
