// The merger's failure codes: every allocation the curve choice, the de-ghosting and the light
// map make is failed in turn, and each call must then report -2 and leave the handle as it was,
// so that a retry gives exactly what an untroubled handle gives.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/hdr/hdrmerge.h"
#include "merge_scene.h"

using mscene::Ipl;
using mscene::fromMat;
using mscene::Handle;
using mscene::create;

// ---- an allocator that fails once on request ---------------------------------------------
// Armed with k, the k + 1-th allocation from then on made by code built into this program (the
// engine, inlined containers) throws; every other one is served by malloc. Allocations OpenCV's
// own libraries make are left alone: how OpenCV recovers from them is its business, and it
// does lose blocks doing so. OpenCV's picture buffers do not come through here at all.
extern "C" char __executable_start[];
extern "C" char etext[];

namespace {
std::atomic<long> g_countdown{-1};
std::atomic<bool> g_fired{false};

bool injectFailure(const void* caller) {
  if (g_countdown.load(std::memory_order_relaxed) < 0) return false;
  if (caller < static_cast<const void*>(__executable_start) || caller >= static_cast<const void*>(etext)) return false;
  if (g_countdown.fetch_sub(1) != 0) return false;
  g_fired = true;
  return true;
}

void* allocate(std::size_t n, const void* caller) {
  if (injectFailure(caller)) throw std::bad_alloc();
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* allocateNothrow(std::size_t n, const void* caller) noexcept {
  if (injectFailure(caller)) return nullptr;
  return std::malloc(n ? n : 1);
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n, __builtin_return_address(0)); }
void* operator new[](std::size_t n) { return allocate(n, __builtin_return_address(0)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocateNothrow(n, __builtin_return_address(0));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocateNothrow(n, __builtin_return_address(0));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// One thread, so that the k-th allocation is the same one on every run.
struct SingleThreaded {
  int before = cv::getNumThreads();
  SingleThreaded() { cv::setNumThreads(1); }
  ~SingleThreaded() { cv::setNumThreads(before); }
};

void arm(long k) {
  g_fired = false;
  g_countdown = k;
}

// Disarms and says whether the failure was served.
bool disarm() {
  g_countdown = -1;
  return g_fired.exchange(false);
}

// Two exposures of a scene in which one square moved between the shots. Fresh pictures for
// every handle: the de-ghosted merge keeps its weights in the brightest exposure's rows.
std::vector<Ipl> movingScene() {
  static const cv::Mat dark = [] {
    return mscene::expose(mscene::radianceScene(64, 48, 11), 0.5f);
  }();
  static const cv::Mat bright = [] {
    cv::Mat moved = mscene::radianceScene(64, 48, 11);
    moved(cv::Rect(30, 10, 12, 12)).setTo(cv::Scalar(0.9, 0.2, 0.1));
    return mscene::expose(moved, 2.0f);
  }();
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(dark));
  imgs.push_back(fromMat(bright));
  return imgs;
}

std::vector<float> merge(MergeData* md) {
  std::vector<float> planes(3 * 64 * 48, -1.f);
  float range = 0.f;
  EXPECT_EQ(hmMergeN(md, planes.data(), nullptr, &range, 0, nullptr), 0);
  return planes;
}

constexpr long kMostAllocations = 20000;

// The de-ghosting makes hundreds of small blocks (spline nodes); past the first ones every
// few-th failure point stands for its neighbours and keeps the sanitised run short on a loaded
// machine.
long nextPoint(long k) { return k < 32 ? k + 1 : k + 11; }

}  // namespace

TEST(MergeFailure, SetCurveReportsAFailedEstimateAndCanBeRetried) {
  SingleThreaded one;
  std::vector<float> expected;
  {
    std::vector<Ipl> imgs = movingScene();
    Handle ref{create(imgs)};
    ASSERT_EQ(hmSetCurve(ref.md, 4), 0);
    expected = merge(ref.md);
  }
  long failures = 0;
  for (long k = 0; k < kMostAllocations; ++k) {
    std::vector<Ipl> imgs = movingScene();
    Handle h{create(imgs)};
    ASSERT_NE(h.md, nullptr);
    const Gamma_trans before = h.md->transfer;
    arm(k);
    const int rc = hmSetCurve(h.md, 4);
    if (!disarm()) {
      EXPECT_EQ(rc, 0);
      break;
    }
    ++failures;
    ASSERT_EQ(rc, -2) << "allocation " << k;
    // Nothing of the failed attempt stays: no curve, no estimate, the transfer as it was.
    EXPECT_FALSE(h.md->curve_set);
    EXPECT_EQ(h.md->curve_data, nullptr);
    EXPECT_TRUE(h.md->evs.empty());
    EXPECT_EQ(std::memcmp(&before, &h.md->transfer, sizeof before), 0);
    float range;
    std::vector<float> planes(3 * 64 * 48);
    EXPECT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr), -5) << "allocation " << k;
    // The retry is whole.
    ASSERT_EQ(hmSetCurve(h.md, 4), 0);
    ASSERT_EQ(merge(h.md), expected) << "allocation " << k;
  }
  EXPECT_GT(failures, 3);
}

TEST(MergeFailure, AntiGhostReportsAFailedStepAndLeavesNoHalfMask) {
  SingleThreaded one;
  std::vector<float> plain, deghosted;
  {
    std::vector<Ipl> imgs = movingScene();
    Handle ref{create(imgs)};
    ASSERT_EQ(hmSetCurve(ref.md, 0), 0);
    plain = merge(ref.md);
  }
  {
    std::vector<Ipl> imgs = movingScene();
    Handle ref{create(imgs)};
    ASSERT_EQ(hmSetCurve(ref.md, 0), 0);
    ASSERT_EQ(hmAntiGhost(ref.md), 0);
    deghosted = merge(ref.md);
  }
  ASSERT_NE(plain, deghosted);  // the scene does exercise the de-ghosted path
  long failures = 0;
  for (long k = 0; k < kMostAllocations; k = nextPoint(k)) {
    std::vector<Ipl> imgs = movingScene();
    Handle h{create(imgs)};
    ASSERT_EQ(hmSetCurve(h.md, 0), 0);
    arm(k);
    const int rc = hmAntiGhost(h.md);
    if (!disarm()) {
      EXPECT_EQ(rc, 0);
      break;
    }
    ++failures;
    ASSERT_EQ(rc, -2) << "allocation " << k;
    EXPECT_TRUE(h.md->ghost_mask.empty()) << "allocation " << k;
    EXPECT_TRUE(h.md->curve_luma.empty()) << "allocation " << k;
    // The retry is whole.
    ASSERT_EQ(hmAntiGhost(h.md), 0);
    ASSERT_EQ(merge(h.md), deghosted) << "allocation " << k;
  }
  EXPECT_GT(failures, 3);
}

TEST(MergeFailure, AntiGhostFailingOnASecondCallKeepsTheFirstMask) {
  SingleThreaded one;
  std::vector<Ipl> imgs = movingScene();
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 0), 0);
  ASSERT_EQ(hmAntiGhost(h.md), 0);
  const cv::Mat first = h.md->ghost_mask.clone();
  ASSERT_GT(cv::countNonZero(first), 0);
  for (long k = 0; k < kMostAllocations; k = nextPoint(nextPoint(k))) {
    arm(k);
    const int rc = hmAntiGhost(h.md);
    if (!disarm()) break;
    ASSERT_EQ(rc, -2);
    ASSERT_EQ(cv::countNonZero(h.md->ghost_mask != first), 0) << "allocation " << k;
    ASSERT_EQ(h.md->curve_luma.size(), 1u);
  }
}

TEST(MergeFailure, DumpLMReportsAFailedSortAndWritesNothing) {
  std::vector<Ipl> imgs = movingScene();
  Handle h{create(imgs)};
  Ipl lm = mscene::makeIpl(64, 48, IPL_DEPTH_8U, 1);
  mscene::view(lm.get()).setTo(cv::Scalar(7));
  arm(0);
  const int rc = hmDumpLM(h.md, lm.get());
  ASSERT_TRUE(disarm());
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(cv::countNonZero(mscene::view(lm.get()) != 7), 0);
  EXPECT_EQ(hmDumpLM(h.md, lm.get()), 0);
  EXPECT_GT(cv::countNonZero(mscene::view(lm.get()) != 7), 0);
}
