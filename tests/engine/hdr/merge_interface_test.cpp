// The merger's interface: creation and sorting, curve choice and its codes, the merge
// constants and progress, plane ownership, range factors and the light map.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "engine/hdr/hdrmerge.h"
#include "engine/hdr/hdrmerge_internal.h"
#include "merge_scene.h"

using mscene::Ipl;
using mscene::fromMat;
using mscene::Handle;
using mscene::create;

namespace {

// The progress callback receives an int and no user pointer, so the recorded values go through
// this global. It keeps what earlier merges left, so a test that reads it clears it before
// merging.
std::vector<int> g_mergeProgress;
void recordMerge(int p) { g_mergeProgress.push_back(p); }

// Rejects NaN as well as both infinities. An empty vector counts as finite.
bool allFinite(const std::vector<float>& v) {
  for (float f : v)
    if (!std::isfinite(f)) return false;
  return true;
}

}  // namespace

// ---- creation and sorting ------------------------------------------------------------

TEST(MergeCreate, RefusesMixedOrUnsupportedTypes) {
  // The first case differs between its two pictures. The other three use one type twice, so there
  // the refusal has to come from the type itself.
  struct Case {
    const char* name;
    int type0, type1;
  } cases[] = {
      {"8 and 16 bit", CV_8UC3, CV_16UC3},
      {"one channel", CV_8UC1, CV_8UC1},
      {"four channels", CV_8UC4, CV_8UC4},
      {"float", CV_32FC3, CV_32FC3},
  };
  for (const Case& c : cases) {
    std::vector<Ipl> imgs;
    // Both pictures are 8 x 8, so their size cannot be what gets the pair refused.
    imgs.push_back(fromMat(cv::Mat(8, 8, c.type0, cv::Scalar::all(1))));
    imgs.push_back(fromMat(cv::Mat(8, 8, c.type1, cv::Scalar::all(2))));
    EXPECT_EQ(create(imgs), nullptr) << c.name;
  }
}

TEST(MergeCreate, CreateMergerRefusesExposuresOfDifferentSizes) {
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(mscene::flat(16, 12, 10)));
  imgs.push_back(fromMat(mscene::flat(8, 12, 200)));
  EXPECT_EQ(create(imgs), nullptr);
  // Now the widths agree and the heights differ, 12 against 6; the first pair differed in width
  // alone. No handle came out of the refused call, so the vector can simply be reused.
  imgs[1] = fromMat(mscene::flat(16, 6, 200));
  EXPECT_EQ(create(imgs), nullptr);
}

TEST(MergeCreate, SortsDarkestFirstAndUsesHighByteOf16Bit) {
  // Declared before the handle and so destroyed after it. The merger keeps the caller's picture
  // pointers, as the comparisons with get() show, and this order keeps them valid for the handle's
  // whole life.
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(mscene::flat(8, 8, 200)));
  imgs.push_back(fromMat(mscene::flat(8, 8, 20)));
  imgs.push_back(fromMat(mscene::flat(8, 8, 120)));
  Handle h{create(imgs)};
  ASSERT_NE(h.md, nullptr);
  EXPECT_EQ(h.md->images[0], imgs[1].get());
  EXPECT_EQ(h.md->images[1], imgs[2].get());
  EXPECT_EQ(h.md->images[2], imgs[0].get());
  EXPECT_EQ(h.md->levels, 256);
  EXPECT_EQ(h.md->x1, 8);
  EXPECT_EQ(h.md->y1, 8);

  // 0x01FF has the high byte 1 and 0x00FF (larger low byte) the high byte 0: only the high byte counts.
  std::vector<Ipl> wide;
  // The low bytes are 0x00 and 0xFF, so sorting by low byte would keep this order. By high byte, 1
  // against 0, the second picture must come first.
  wide.push_back(fromMat(mscene::flat(8, 8, 0x0100, true)));
  wide.push_back(fromMat(mscene::flat(8, 8, 0x00FF, true)));
  Handle h16{create(wide)};
  ASSERT_NE(h16.md, nullptr);
  EXPECT_TRUE(h16.md->is_16bit);
  EXPECT_EQ(h16.md->levels, 65536);
  EXPECT_EQ(h16.md->images[0], wide[1].get());
}

// Passes by returning, since there is no state to compare.
TEST(MergeCreate, DestroyOfNoneDoesNothing) { hmDestroyMerger(nullptr); }

// ---- curves ----------------------------------------------------------------------------

TEST(MergeCurve, CodesBeforeAndAfterCurve) {
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(mscene::flat(8, 8, 40)));
  imgs.push_back(fromMat(mscene::flat(8, 8, 160)));
  Handle h{create(imgs)};
  // Three planes of 8 x 8 floats, one after the other.
  std::vector<float> planes(3 * 64);
  float range = 0;
  // Merging before a curve is chosen gives -5 and must not leave a result record on the handle.
  EXPECT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr), -5);
  EXPECT_EQ(h.md->result, nullptr);
  // Kinds on either side of the accepted range give -9 and leave curve_set false, so the valid
  // choice that follows still succeeds.
  EXPECT_EQ(hmSetCurve(h.md, 7), -9);
  EXPECT_EQ(hmSetCurve(h.md, -1), -9);
  EXPECT_FALSE(h.md->curve_set);
  EXPECT_EQ(hmSetCurve(h.md, 1), 0);
  // A handle takes one curve. The second choice is a valid kind, yet it gives -7, and the byte
  // comparison shows that the transfer of the first choice was not touched on the way.
  const Gamma_trans before = h.md->transfer;
  EXPECT_EQ(hmSetCurve(h.md, 0), -7);
  EXPECT_EQ(std::memcmp(&before, &h.md->transfer, sizeof before), 0);
}

TEST(MergeCurve, TransferConstantsByKind) {
  // Expected constants of a two-part curve. Up to thr_code a code x decodes to x * inv_slope,
  // above it to ((x + a) * scale) ^ gamma. For kind 0, scale is 1 / 1.099 = 0.90992 and thr_lin is
  // 0.081 / 4.5138 = 0.017945.
  struct Case {
    int kind;
    float a, gamma, slope, inv_slope, thr_code, thr_lin, scale;
  } cases[] = {
      {0, 0.099f, 2.2222223f, 4.5138f, 1 / 4.5138f, 0.081f, 0.017945f, 0.9099181f},
      {1, 0.055f, 2.4f, 12.9232f, 1 / 12.9232f, 0.03928571f, 0.0030399f, 0.9478673f},
      {6, 0.0f, 1.8f, 16.0f, 0.0625f, 0.031248f, 0.001953f, 1.0f},
  };
  for (const Case& c : cases) {
    std::vector<Ipl> imgs;
    imgs.push_back(fromMat(mscene::flat(4, 4, 40)));
    Handle h{create(imgs)};
    ASSERT_EQ(hmSetCurve(h.md, c.kind), 0);
    const Gamma_trans& t = h.md->transfer;
    EXPECT_FLOAT_EQ(t.a, c.a) << c.kind;
    EXPECT_FLOAT_EQ(t.gamma, c.gamma) << c.kind;
    // The slopes and thr_lin are written here with few digits, so they get a relative tolerance;
    // a, gamma and thr_code must match to float precision.
    EXPECT_NEAR(t.slope, c.slope, 2e-4 * c.slope) << c.kind;
    EXPECT_NEAR(t.inv_slope, c.inv_slope, 2e-4 * c.inv_slope) << c.kind;
    EXPECT_FLOAT_EQ(t.thr_code, c.thr_code) << c.kind;
    EXPECT_NEAR(t.thr_lin, c.thr_lin, 2e-4 * c.thr_lin) << c.kind;
    EXPECT_NEAR(t.scale, c.scale, 1e-6) << c.kind;
    // Both segments meet at the threshold.
    EXPECT_NEAR(t.thr_code * t.inv_slope, std::pow((t.thr_code + t.a) * t.scale, t.gamma), 1e-5) << c.kind;
  }
}

TEST(MergeCurve, PurePowerUsesExactExponentAndLinearKindsDecodeLinearly) {
  for (int kind : {2, 3, 5}) {
    std::vector<Ipl> imgs;
    imgs.push_back(fromMat(mscene::flat(4, 4, 40)));
    Handle h{create(imgs)};
    ASSERT_EQ(hmSetCurve(h.md, kind), 0);
    const Gamma_trans& t = h.md->transfer;
    if (kind == 2) {
      // 2.19921875 is 563/256, which a float holds exactly, so plain equality is valid and a
      // rounded 2.2 would fail.
      EXPECT_EQ(t.gamma, 2.19921875f);
      EXPECT_FLOAT_EQ(t.decode(0.5f), static_cast<float>(std::pow(0.5, 2.19921875)));
    } else {
      // Linear kinds must return the input unchanged, both end points included, hence exact
      // equality.
      for (float x : {0.0f, 0.25f, 0.5f, 1.0f}) EXPECT_EQ(t.decode(x), x) << kind;
    }
  }
}

TEST(MergeCurve, LogTableEntryZeroIsFinite) {
  Gamma_trans t{};
  hm::set_transfer(t, 0);
  std::vector<float> table(256), lin(256);
  // The last argument picks the table's content: false gives log2 of the decoded value, true the
  // decoded value itself.
  hm::fill_curve_gamma(&t, table.data(), 256, 0, false);
  hm::fill_curve_gamma(&t, lin.data(), 256, 0, true);
  // Code 0 would decode to 0, whose log2 is minus infinity. Entry 0 is therefore taken at 0.4 of a
  // code step: 0.4 / 255 = 0.00157, decoded by 1 / 4.5138 to 0.000348, with a log2 of about
  // -11.49.
  EXPECT_FLOAT_EQ(table[0], std::log2(t.decode(0.4f / 255.f)));
  EXPECT_TRUE(std::isfinite(table[0]));
  // Full code decodes to 1, so the log table ends at 0.
  EXPECT_FLOAT_EQ(table[255], 0.0f);
  EXPECT_FLOAT_EQ(lin[128], t.decode(128.f / 255.f));
}

// ---- radiance merge --------------------------------------------------------------------

TEST(MergeRadiance, HatOffsetsOfAPairTwoStopsApart) {
  // Pixel A: dark code 5 and bright code 250, both outside their shifted hats, so each
  // counts with weight epsilon only. Pixel B: dark 100 (inside) and bright 250 (outside).
  cv::Mat dark(1, 2, CV_8UC3), bright(1, 2, CV_8UC3);
  dark.at<cv::Vec3b>(0, 0) = cv::Vec3b(5, 5, 5);
  bright.at<cv::Vec3b>(0, 0) = cv::Vec3b(250, 250, 250);
  dark.at<cv::Vec3b>(0, 1) = cv::Vec3b(100, 100, 100);
  bright.at<cv::Vec3b>(0, 1) = cv::Vec3b(250, 250, 250);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(dark));
  imgs.push_back(fromMat(bright));
  Handle h{create(imgs)};
  // Kind 3 is linear, so a pixel's log value is simply log2(code / 255), which the expected values
  // below rely on.
  ASSERT_EQ(hmSetCurve(h.md, 3), 0);
  // Replaces the exposure values so that the pair is exactly two stops apart, whatever an estimate
  // from two pixels would say. The entries follow the sorted order, darkest first, so the bright
  // picture has 2 subtracted.
  h.md->evs = {0.f, 2.f};
  std::vector<float> planes(6);
  float range = 0;
  ASSERT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr), 0);
  EXPECT_FLOAT_EQ(range, 14.f);
  const double T5 = std::log2(5 / 255.0), T100 = std::log2(100 / 255.0), T250 = std::log2(250 / 255.0);
  // In numbers, vA = (-5.672 - 0.029 - 2) / 2 = -3.850 and vB = -1.350, a difference of -2.5.
  // Centring halves it, so pixel A becomes 2^-1.25 = 0.420 and pixel B 2^1.25 = 2.378.
  const double vA = (T5 + T250 - 2) / 2;  // equal epsilon weights
  const double vB = T100;                  // the dark hat dominates by far
  // Pixel B's bright sample still counts with its epsilon weight, which vB ignores; the tolerance
  // leaves room for that.
  EXPECT_NEAR(planes[0], std::exp2((vA - vB) / 2), 2e-3);
  EXPECT_NEAR(planes[1], std::exp2((vB - vA) / 2), 2e-3);
  EXPECT_NEAR(planes[0] * planes[1], 1.0, 1e-5);  // centred: the middle of the log range is 1
  // The input is grey, so the three channels must agree exactly. Each plane holds two pixels,
  // which puts pixel A of channel c at c * 2.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(planes[c * 2], planes[0]);
}

TEST(MergeRadiance, ProgressForAThousandRows) {
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(mscene::flat(3, 1000, 60)));
  imgs.push_back(fromMat(mscene::flat(3, 1000, 180)));
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 0), 0);
  std::vector<float> planes(3 * 3000);
  float range;
  // Drops values recorded by earlier merges, which would otherwise come first in the comparison.
  g_mergeProgress.clear();
  ASSERT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, recordMerge), 0);
  // Nine calls, 11 apart. The sequence stops at 89, so a caller has to take the end of the merge
  // from the return code and not wait for a final 100.
  EXPECT_EQ(g_mergeProgress, (std::vector<int>{1, 12, 23, 34, 45, 56, 67, 78, 89}));
  // The test set no exposure values, so they must have been estimated by the time the merge
  // returns.
  EXPECT_TRUE(h.md->ev_estimated);
}

TEST(MergeRadiance, SingleExposureIsOnlyLinearised) {
  cv::Mat m(2, 2, CV_8UC3);
  // The codes differ between channels and pixels, so a swapped channel or a wrong plane offset
  // would show.
  m.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 51, 255);
  m.at<cv::Vec3b>(0, 1) = cv::Vec3b(102, 102, 102);
  m.at<cv::Vec3b>(1, 0) = cv::Vec3b(1, 2, 3);
  m.at<cv::Vec3b>(1, 1) = cv::Vec3b(200, 100, 50);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(m));
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 3), 0);
  std::vector<float> planes(12);
  float range;
  ASSERT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr), 0);
  EXPECT_FLOAT_EQ(planes[0], 0.4f / 255.f);      // channel 0 of pixel (0,0): code 0
  EXPECT_FLOAT_EQ(planes[4 + 0], 51.f / 255.f);  // channel 1
  // Code 255 stays at exactly full scale: a single exposure is not centred on its log range the
  // way a pair is.
  EXPECT_FLOAT_EQ(planes[8 + 0], 1.0f);          // channel 2
  EXPECT_FLOAT_EQ(planes[8 + 3], 50.f / 255.f);
}

TEST(MergeRadiance, MergingTwiceGivesTheSamePlanes) {
  cv::Mat scene = mscene::radianceScene(64, 48);
  std::vector<Ipl> imgs;
  // The brighter exposure goes in first, so the positive difference of the exposure values checked
  // below also depends on the sorting.
  imgs.push_back(fromMat(mscene::expose(scene, 1.6f)));
  imgs.push_back(fromMat(mscene::expose(scene, 0.4f)));
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 0), 0);
  std::vector<float> a(3 * 64 * 48), b(a.size());
  float range;
  ASSERT_EQ(hmMergeN(h.md, a.data(), nullptr, &range, 0, nullptr), 0);
  ASSERT_EQ(hmMergeN(h.md, b.data(), nullptr, &range, 0, nullptr), 0);
  // Exact equality: the second merge must find its inputs and its estimate as the first one used
  // them.
  EXPECT_EQ(a, b);
  // Estimated exposure values: the pair is two stops apart.
  EXPECT_NEAR(h.md->evs[1] - h.md->evs[0], 2.0, 0.15);
  // Merger-allocated planes hold the same values.
  Merge_result* r = nullptr;
  // With no caller planes, the merger allocates the storage and hands out the record through r.
  // The record is still the handle's own, so the test does not release it.
  ASSERT_EQ(hmMergeN(h.md, nullptr, &r, &range, 0, nullptr), 0);
  ASSERT_EQ(r, h.md->result);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(r->rows_c0[y][x], a[y * 64 + x]);
      ASSERT_EQ(r->rows_c2[y][x], a[2 * 64 * 48 + y * 64 + x]);
    }
}

TEST(MergeRadiance, PlainMergeFollowsSceneRadiance) {
  cv::Mat scene = mscene::radianceScene(96, 64);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(mscene::expose(scene, 1.6f)));
  imgs.push_back(fromMat(mscene::expose(scene, 0.4f)));
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 0), 0);
  std::vector<float> planes(3 * 96 * 64);
  float range;
  ASSERT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr), 0);
  // The ratio of merged to true radiance is one constant wherever the dark exposure is not
  // deep in its noise floor.
  std::vector<double> ratios;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      const float t = scene.at<cv::Vec3f>(y, x)[1];
      // Keeps pixels whose value in the 0.4 exposure lies between 0.01 and 1, that is radiance
      // from 0.025 to 2.5. Below that noise dominates, above it even the dark picture is clipped.
      if (t * 0.4f < 0.01f || t * 0.4f > 1.f) continue;
      // Channel 1 is compared with channel 1; its plane starts after the first 96 * 64 floats.
      ratios.push_back(planes[96 * 64 + y * 96 + x] / t);
    }
  ASSERT_GT(ratios.size(), 1000u);
  std::sort(ratios.begin(), ratios.end());
  // The scale of a merge is arbitrary because of the centring, so the median ratio serves as the
  // reference instead of 1.
  const double med = ratios[ratios.size() / 2];
  int off = 0;
  for (double r : ratios)
    if (std::fabs(r / med - 1.0) > 0.08) ++off;
  // Up to one pixel in a hundred may stray more than 8 percent from the median.
  EXPECT_LT(off, static_cast<int>(ratios.size() / 100));
}

// ---- plane storage and ownership --------------------------------------------------------

TEST(MergeResult, BlocksKeepUnder4MiBAndTheRemainderBlockExists) {
  // The height is exactly twice 1048, so the remainder is zero rows, the edge case this test is
  // after.
  Merge_result* r = create_result(1000, 2096);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(aloc_ch(1000, 2096, r->rows_c2, r->storage->blocks));
  // 1,048,556 / 1000 = 1048 rows a block: two full blocks and an empty remainder block.
  EXPECT_EQ(r->storage->blocks.size(), 3u);
  // Rows lie back to back inside a block: the last row of block 0 ends where 1048 rows of 1000
  // floats end, and the next row starts block 1.
  EXPECT_EQ(r->rows_c2[1047] + 1000, r->storage->blocks[0].get() + 1048 * 1000);
  EXPECT_EQ(r->rows_c2[1048], r->storage->blocks[1].get());
  EXPECT_EQ(aloc_result_lum(r), 0);
  EXPECT_TRUE(r->storage->lum_allocated);
  const size_t before = r->storage->blocks.size();
  EXPECT_EQ(aloc_result_lum(r), 0);  // once only
  EXPECT_EQ(r->storage->blocks.size(), before);
  // No merger owns this record, so the test frees it through the record's own release function.
  r->release(r);
}

TEST(MergeResult, RecordSurvivesDestroyOnceFactorsTookIt) {
  cv::Mat scene = mscene::radianceScene(40, 30);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(mscene::expose(scene, 0.4f)));
  imgs.push_back(fromMat(mscene::expose(scene, 1.6f)));
  // A bare pointer instead of a Handle, because the test destroys the merger midway and a Handle
  // would destroy it again.
  MergeData* md = create(imgs);
  ASSERT_EQ(hmSetCurve(md, 0), 0);
  Merge_result* r = nullptr;
  float range, mx, mn, floor, offset;
  ASSERT_EQ(hmMergeN(md, nullptr, &r, &range, 0, nullptr), 0);
  ASSERT_NE(r, nullptr);
  // Without caller planes the factors are worked out on the merger's own record. The call also
  // detaches that record from the handle, so from here on the caller has to release it.
  hmCalculateFactor(md, nullptr, nullptr, 0, 0, &mx, &mn, nullptr, nullptr, range, &floor, &offset);
  EXPECT_EQ(md->result, nullptr);
  hmDestroyMerger(md);
  // Read after the merger is gone, so the rows must belong to the record. The luminances were
  // raised to the floor, so none may lie below it.
  EXPECT_GE(r->rows_lum[10][10], floor);
  EXPECT_GT(mx, mn);
  r->release(r);
}

// ---- range factors ---------------------------------------------------------------------

namespace {

// A merge over caller planes, whose radiance the test then sets itself.
struct CallerMerge {
  // Declared before the handle, so the pictures outlive the merger that points at them.
  std::vector<Ipl> imgs;
  Handle h;
  std::vector<float> planes, lum;
  int w, ht;
  CallerMerge(int width, int height) : w(width), ht(height) {
    imgs.push_back(fromMat(mscene::flat(width, height, 30)));
    imgs.push_back(fromMat(mscene::flat(width, height, 90)));
    h.md = create(imgs);
    hmSetCurve(h.md, 0);
    planes.assign(3 * width * height, 0.f);
    lum.assign(width * height, 0.f);
    float range;
    // The range found here is dropped; the tests hand hmCalculateFactor one of their own.
    hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr);
  }
};

}  // namespace

TEST(MergeFactor, AllBlackMergeIsNeutral) {
  CallerMerge m(12, 10);
  std::fill(m.planes.begin(), m.planes.end(), 0.f);
  float mx = -1, mn = -1, floor = -1, offset = -1;
  hmCalculateFactor(m.h.md, nullptr, nullptr, 0, 0, &mx, &mn, m.planes.data(), m.lum.data(), 12.f, &floor, &offset);
  // Each channel is divided by the pixel's luminance, which for black would be 0 / 0. Such pixels
  // get the neutral ratio 1 instead.
  for (float v : m.planes) ASSERT_EQ(v, 1.0f);
  for (float v : m.lum) ASSERT_EQ(std::memcmp(&v, &hm::L_min_store, sizeof v), 0);
  EXPECT_EQ(mx, hm::L_min_store);
  EXPECT_EQ(mn, hm::L_min_store);
  EXPECT_TRUE(std::isfinite(offset));
  EXPECT_TRUE(std::isfinite(floor));
  // Maximum and minimum are equal here, and such a range must give the offset 0, not a NaN.
  EXPECT_EQ(offset, 0.0f);
}

TEST(MergeFactor, BestGuessOffsetOnFlatPicturesHasNoNaN) {
  // The middle level is a denormal, below the smallest normal float of about 1.18e-38; the others
  // are ordinary values on either side of 1.
  for (float level : {0.5f, 1e-40f, 3.0f}) {
    std::vector<float> lum(20 * 20, level);
    std::vector<float*> rows(20);
    for (int i = 0; i < 20; ++i) rows[i] = lum.data() + i * 20;
    float floor = -1;
    const float off = hm::bestGuessOffset(12.0, &floor, level, level, 20, 20, rows.data());
    EXPECT_TRUE(std::isfinite(off)) << level;
    EXPECT_EQ(off, 0.0f) << level;
    // The floor is the larger of maximum / 2^range and the minimum. For 0.5 that is the larger of
    // 0.5 / 4096 = 0.00012 and 0.5, so a flat picture keeps its own level.
    EXPECT_EQ(floor, level) << level;
    EXPECT_TRUE(allFinite(lum)) << level;
  }
}

TEST(MergeFactor, FloorOfRange12AndMaximum4096) {
  std::vector<float> lum = {4096.f, 0.001f, 0.5f, 2.f, 1.f, 100.f, 0.25f, 8.f, 3.f};
  std::vector<float*> rows = {lum.data(), lum.data() + 3, lum.data() + 6};
  float floor = 0;
  const float off = hm::bestGuessOffset(12.0, &floor, 4096.f, 0.001f, 3, 3, rows.data());
  // 4096 / 2^12 = 1, which lies above the minimum of 0.001 and so becomes the floor. The
  // luminances are changed in place: 0.001, 0.5 and 0.25 are raised to 1, while 2 stays.
  EXPECT_FLOAT_EQ(floor, 1.0f);
  for (float v : lum) EXPECT_GE(v, 1.0f);
  EXPECT_EQ(lum[1], 1.0f);
  EXPECT_EQ(lum[2], 1.0f);
  EXPECT_EQ(lum[3], 2.0f);
  EXPECT_GT(off, -1.0f);
  EXPECT_TRUE(std::isfinite(off));
}

TEST(MergeFactor, RatiosAndLuminanceOfAMerge) {
  CallerMerge m(4, 3);
  for (int i = 0; i < 12; ++i) {
    m.planes[i] = 0.5f + i;        // channel 0
    m.planes[12 + i] = 1.0f + i;   // channel 1
    m.planes[24 + i] = 2.0f * i;   // channel 2
  }
  // Copied first, because hmCalculateFactor overwrites the planes with the ratios.
  const std::vector<float> before = m.planes;
  float mx, mn, floor, offset;
  hmCalculateFactor(m.h.md, nullptr, nullptr, 0, 0, &mx, &mn, m.planes.data(), m.lum.data(), 20.f, &floor, &offset);
  float hi = 0, lo = 1e30f;
  for (int i = 0; i < 12; ++i) {
    // Channel 2 has the red weight and channel 0 the blue one, OpenCV's order. Pixel 0 gives 0.587
    // * 1 + 0.114 * 0.5 = 0.644, the smallest; pixel 11 gives 14.933, the largest.
    const float L = 0.299f * before[24 + i] + 0.587f * before[12 + i] + 0.114f * before[i];
    EXPECT_FLOAT_EQ(m.lum[i], L);
    EXPECT_NEAR(m.planes[i], before[i] / L, 1e-6);
    EXPECT_NEAR(m.planes[24 + i], before[24 + i] / L, 1e-6);
    hi = std::max(hi, L);
    lo = std::min(lo, L);
  }
  EXPECT_FLOAT_EQ(mx, hi);
  EXPECT_FLOAT_EQ(mn, lo);
  // 14.933 / 2^20 is about 0.000014, far below 0.644, so the minimum decides.
  EXPECT_FLOAT_EQ(floor, lo);  // range 20 reaches below the smallest luminance
}

#if defined(__SSE2__)
TEST(MergeFactor, FlushToZeroModeStillNeutralisesBlackPixels) {
  CallerMerge m(10, 10);
  std::fill(m.planes.begin(), m.planes.end(), 0.f);
  m.planes[5] = 0.25f;  // one pixel with light
  const unsigned csr = _mm_getcsr();
  // In these modes the processor takes denormals for zero, so a black-pixel check or a divisor
  // that relied on one would end in 0 / 0.
  _mm_setcsr(csr | 0x8040);  // flush-to-zero and denormals-are-zero
  float mx, mn, floor, offset;
  hmCalculateFactor(m.h.md, nullptr, nullptr, 0, 0, &mx, &mn, m.planes.data(), m.lum.data(), 12.f, &floor, &offset);
  // The mode belongs to the thread and would otherwise carry over into the checks below and the
  // tests that follow.
  _mm_setcsr(csr);
  EXPECT_TRUE(allFinite(m.planes));
  EXPECT_TRUE(allFinite(m.lum));
  EXPECT_EQ(m.planes[6], 1.0f);
  EXPECT_EQ(m.planes[100 + 6], 1.0f);
  EXPECT_TRUE(std::isfinite(offset));
  // The lit pixel has light in channel 0 alone, so its luminance is 0.114 * 0.25 = 0.0285.
  EXPECT_FLOAT_EQ(mx, 0.114f * 0.25f);
}
#endif

TEST(MergeFactor, ReducedCopies) {
  // 8 x 6 source: exact halving is a 2 x 2 box mean; a quarter goes through halving and area.
  std::vector<float> src(48);
  for (int i = 0; i < 48; ++i) src[i] = static_cast<float>(i * i % 17);
  std::vector<float*> rows(6);
  for (int i = 0; i < 6; ++i) rows[i] = src.data() + i * 8;
  std::vector<float> half(12);
  // The functions take row pointers for the source but write the reduced copy as one packed block,
  // width before height in the arguments. A return of 1 means success.
  ASSERT_EQ(hm::down_tofs(rows.data(), 8, 6, half.data(), 4, 3), 1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_FLOAT_EQ(half[i * 4 + j], (src[2 * i * 8 + 2 * j] + src[2 * i * 8 + 2 * j + 1] + src[(2 * i + 1) * 8 + 2 * j] +
                                        src[(2 * i + 1) * 8 + 2 * j + 1]) * 0.25f);
  // 16 x 12 to 3 x 2: box halving to 8 x 6, then area resampling.
  std::vector<float> big(16 * 12);
  for (int i = 0; i < 16 * 12; ++i) big[i] = static_cast<float>(i * 7 % 23);
  std::vector<float*> brows(12);
  for (int i = 0; i < 12; ++i) brows[i] = big.data() + i * 16;
  std::vector<float> halved(8 * 6), reduced(3 * 2);
  hm::down_scalef(brows.data(), 16, 12, halved.data());
  ASSERT_EQ(hm::down_tofs(brows.data(), 16, 12, reduced.data(), 3, 2), 1);
  cv::Mat q;
  // The expected copy is built from the same two steps. cv::Mat takes rows first and cv::Size
  // width first, so 6, 8 and 3, 2 describe an 8 x 6 source and a 3 x 2 result.
  cv::resize(cv::Mat(6, 8, CV_32F, halved.data()), q, cv::Size(3, 2), 0, 0, cv::INTER_AREA);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(reduced[i], q.at<float>(i / 3, i % 3));
  // Larger than half: bilinear from the full source; equal sizes copy.
  std::vector<float> same(48);
  ASSERT_EQ(hm::down_tofs(rows.data(), 8, 6, same.data(), 8, 6), 1);
  EXPECT_EQ(same, src);
}

// ---- light map -------------------------------------------------------------------------

TEST(MergeLightMap, SummedLumaOfTheTwoDarkest) {
  // The sum is clipped at the depth's full scale and then reduced to 8 bits. 0x4000 + 0x4000 =
  // 0x8000 has the high byte 128, while 65535 + 65535 passes full scale and gives 255 instead of
  // wrapping.
  struct Case {
    const char* name;
    int a, b;
    bool sixteen;
    int expected;
  } cases[] = {
      {"8-bit white saturates at 255, not 510", 255, 255, false, 255},
      {"8-bit mid", 100, 28, false, 128},
      {"16-bit white overflows to 255", 65535, 65535, true, 255},
      {"16-bit quarter", 0x4000, 0x4000, true, 128},
  };
  for (const Case& c : cases) {
    std::vector<Ipl> imgs;
    imgs.push_back(fromMat(mscene::flat(6, 5, c.a, c.sixteen)));
    imgs.push_back(fromMat(mscene::flat(6, 5, c.b, c.sixteen)));
    Handle h{create(imgs)};
    Ipl lm = mscene::makeIpl(6, 5, IPL_DEPTH_8U, 1);
    // No curve has been set: the light map works on the raw codes of a freshly created handle.
    EXPECT_EQ(hmDumpLM(h.md, lm.get()), 0);
    cv::Mat v = mscene::view(lm.get());
    EXPECT_EQ(v.at<uint8_t>(0, 0), c.expected) << c.name;
    // Row 4, column 5 is the last pixel of the 6 x 5 map, so both ends of the picture are covered.
    EXPECT_EQ(v.at<uint8_t>(4, 5), c.expected) << c.name;
  }
}

// ---- 16-bit exposures ------------------------------------------------------------------

namespace {

// pthread_create passes a single pointer, so the inputs and the return code travel together. The
// starting rc of -100 remains if the worker never gets as far as the merge.
struct SixteenBitRun {
  std::vector<Ipl>* imgs;
  std::vector<float>* planes;
  int rc = -100;
};

// Creates, uses and destroys the merger on the worker's own stack. It asserts nothing itself; the
// test judges the code and the planes after the join.
void* mergeOnSmallStack(void* arg) {
  auto* run = static_cast<SixteenBitRun*>(arg);
  MergeData* md = create(*run->imgs);
  hmSetCurve(md, 0);
  float range;
  run->rc = hmMergeN(md, run->planes->data(), nullptr, &range, 0, nullptr);
  hmDestroyMerger(md);
  return nullptr;
}

}  // namespace

TEST(MergeRadiance, SixteenBitMergeKeepsItsHatTableOffAWorkersStack) {
  cv::Mat scene = mscene::radianceScene(48, 32);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(mscene::expose(scene, 0.4f, true)));
  imgs.push_back(fromMat(mscene::expose(scene, 1.6f, true)));
  std::vector<float> planes(3 * 48 * 32, -1.f);
  SixteenBitRun run{&imgs, &planes};
  // A worker thread with a stack smaller than the 65536-entry table (256 KiB).
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 200 KiB is 204,800 bytes and the table needs 65536 * 4 = 262,144, so a merge that kept it on
  // the stack would overrun and crash.
  pthread_attr_setstacksize(&attr, 200 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, mergeOnSmallStack, &run), 0);
  // The worker writes into run and planes, which live on this test's stack, so it must have
  // finished before they are read or go out of scope.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.rc, 0);
  EXPECT_TRUE(allFinite(planes));
  // The 16-bit merge follows the scene like the 8-bit one.
  std::vector<double> ratios;
  for (int i = 0; i < 48 * 32; ++i) {
    const float t = scene.at<cv::Vec3f>(i / 48, i % 48)[1];
    if (t * 0.4f > 0.01f && t * 0.4f < 1.f) ratios.push_back(planes[48 * 32 + i] / t);
  }
  std::sort(ratios.begin(), ratios.end());
  ASSERT_GT(ratios.size(), 100u);
  // Comparing the 95th with the 5th percentile cancels the arbitrary scale and ignores outliers at
  // both ends: the middle nine tenths must agree within 10 percent.
  EXPECT_LT(ratios[ratios.size() * 95 / 100] / ratios[ratios.size() * 5 / 100], 1.1);
}
