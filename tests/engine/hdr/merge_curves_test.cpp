// The cubic spline, the estimated response curve and exposure values, and de-ghosting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/hdr/hdrmerge.h"
#include "engine/hdr/hdrmerge_internal.h"
#include "merge_scene.h"

using mscene::fromMat;
using mscene::Ipl;
using mscene::Handle;
using mscene::create;

namespace {

Cubic_spline spline(std::vector<float> nodes, std::vector<float> values, std::vector<float> slopes) {
  Cubic_spline s;
  s.set_nodes(nodes.data(), static_cast<int>(nodes.size()));
  s.values = values;
  s.slopes = slopes;
  return s;
}

}  // namespace

// ---- spline ----------------------------------------------------------------------------

TEST(MergeSpline, ExtrapolatesLinearlyAndMatchesHermiteWeights) {
  Cubic_spline s = spline({0.f, 1.f, 3.f}, {0.f, 1.f, 2.f}, {2.f, 0.5f, 3.f});
  float y, dy;
  s.calculate_drv(-1.f, y, dy);
  EXPECT_FLOAT_EQ(y, -2.f);
  EXPECT_FLOAT_EQ(dy, 2.f);
  s.calculate_drv(5.f, y, dy);
  EXPECT_FLOAT_EQ(y, 2.f + 2.f * 3.f);
  EXPECT_FLOAT_EQ(dy, 3.f);
  for (float x : {0.25f, 0.5f, 1.5f, 2.9f}) {
    float h00, h10, h01, h11;
    const int i = s.get_fac(x, h00, h10, h01, h11);
    ASSERT_GE(i, 0);
    const float hermite = h00 * s.values[i] + h10 * s.slopes[i] + h01 * s.values[i + 1] + h11 * s.slopes[i + 1];
    s.calculate(x, y);
    EXPECT_NEAR(y, hermite, 1e-4) << x;
  }
  float a, b, c, d;
  EXPECT_EQ(s.get_fac(-0.1f, a, b, c, d), -1);
  EXPECT_EQ(s.get_fac(3.1f, a, b, c, d), -1);
  // Nodes and values pass through exactly; copies are independent values.
  Cubic_spline copy = s;
  copy.values[1] = 7.f;
  s.calculate(1.f, y);
  EXPECT_NEAR(y, 1.f, 1e-5);
}

TEST(MergeSpline, NormKeepsSlopes) {
  Cubic_spline s = spline({0.f, 128.f, 255.f}, {0.f, 100.f, 255.f}, {1.f, 1.f, 1.f});
  float before;
  s.calculate(64.f, before);
  s.norm(256.f);
  EXPECT_FLOAT_EQ(s.nodes[2], 255.f / 256.f);
  EXPECT_FLOAT_EQ(s.values[1], 100.f / 256.f);
  EXPECT_FLOAT_EQ(s.slopes[1], 1.f);
  EXPECT_FALSE(s.updated);
  float after;
  s.calculate(64.f / 256.f, after);
  EXPECT_NEAR(after, before / 256.f, 1e-5);
}

TEST(MergeSpline, InterprateSubdividesOnTheOriginalCurve) {
  Cubic_spline s = spline({0.f, 100.f}, {0.f, 50.f}, {0.2f, 1.f});
  Cubic_spline ref = s;
  s.interprate(30.f);
  EXPECT_EQ(s.nodes, (std::vector<float>{0.f, 25.f, 50.f, 75.f, 100.f}));
  ASSERT_EQ(s.values.size(), 5u);
  EXPECT_EQ(s.coef_a.size(), 4u);
  for (int i = 1; i <= 3; ++i) {
    float y, dy;
    ref.calculate_drv(s.nodes[i], y, dy);
    EXPECT_NEAR(s.values[i], y, 1e-4);
    EXPECT_NEAR(s.slopes[i], dy, 1e-5);
  }
}

TEST(MergeSpline, MonoricAnchorsAtTheMiddleAndLimitsSlopes) {
  Cubic_spline up = spline({0, 1, 2, 3, 4}, {0, 1, 2, 5, 3}, {1, 1, 1, 1, 1});
  up.monoric();
  EXPECT_FLOAT_EQ(up.values[4], 5.f + 5.f * 0.0001f);
  EXPECT_FLOAT_EQ(up.values[1], 1.f);
  Cubic_spline down = spline({0, 1, 2, 3}, {0, 5, 3, 8}, {1, 1, 1, 1});
  down.monoric();
  EXPECT_FLOAT_EQ(down.values[1], 3.f - 8.f * 0.0001f);
  // Secant 0.25 with end slopes 1 and 1: alpha = beta = 4, both scaled by 3 / sqrt(32).
  Cubic_spline steep = spline({0.f, 4.f}, {0.f, 1.f}, {1.f, 1.f});
  steep.monoric();
  EXPECT_NEAR(steep.slopes[0], 3.f / std::sqrt(32.f), 1e-6);
  EXPECT_NEAR(steep.slopes[1], 3.f / std::sqrt(32.f), 1e-6);
  // Negative slopes become the secant.
  Cubic_spline neg = spline({0.f, 2.f}, {0.f, 1.f}, {-1.f, 0.5f});
  neg.monoric();
  EXPECT_FLOAT_EQ(neg.slopes[0], 0.5f);
}

// ---- response curve and exposure values ------------------------------------------------

TEST(MergeCurve, SolveNeedsTwoExposuresAtOnePoint) {
  // Every quantile is valid in one exposure only: no valid point, -10, values untouched.
  const int P = 32;
  std::vector<float> X(2 * 3 * P, 0.5f), W(2 * 3 * P, -1.f);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < P; ++k) W[((k % 2) * 3 + c) * P + k] = 0.3f;
  float evs[2] = {0.f, 0.f}, one = 1.f;
  EXPECT_EQ(hm::solve_mat(2, evs, &one, 1, X.data(), W.data(), P, 0, true), -10);
  EXPECT_EQ(evs[1], 0.f);
}

TEST(MergeCurve, FlatPairLeavesExposureValuesAtZero) {
  std::vector<Ipl> imgs;
  // Black and white: every quantile lies outside 1/128 .. 127/128, so nothing is valid.
  imgs.push_back(fromMat(mscene::flat(16, 16, 0)));
  imgs.push_back(fromMat(mscene::flat(16, 16, 255)));
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 0), 0);
  std::vector<float> planes(3 * 256);
  float range = 0;
  ASSERT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr), 0);
  EXPECT_EQ(h.md->evs, (std::vector<float>{0.f, 0.f}));
  EXPECT_FLOAT_EQ(range, 12.f);
}

TEST(MergeCurve, EvaCurveNeedsStrictRise) {
  const float t[] = {0.f, 1.f, 2.f, 2.f, 3.f};
  EXPECT_FALSE(hm::eva_curve(t, 5, 0, -1));
  EXPECT_TRUE(hm::eva_curve(t, 5, 0, 3));
  EXPECT_TRUE(hm::eva_curve(t, 5, 3, -1));
}

TEST(MergeCurve, CumulativeHistogramsOverTheCrop) {
  // 16-bit: 65536 bins; a crop of half the frame ends at 0.5.
  cv::Mat m(4, 8, CV_16UC3, cv::Scalar(0x1234, 0x0100, 0xFFFF));
  Ipl img = fromMat(m);
  IplImage* list[1] = {img.get()};
  std::vector<float> hist(3 * 65536);
  int lo, hi;
  hm::total_hst<65536, uint16_t>(list, 1, hist.data(), lo, hi, 0, 4, 0, 4, 32);
  EXPECT_EQ(lo, 0x0100);
  EXPECT_EQ(hi, 0xFFFF);
  EXPECT_EQ(hist[0x1233], 0.f);
  EXPECT_FLOAT_EQ(hist[0x1234], 0.5f);
  EXPECT_FLOAT_EQ(hist[65535], 0.5f);
  EXPECT_FLOAT_EQ(hist[65536 + 0x0100], 0.5f);
}

TEST(MergeCurve, EstimatedCurveRisesAndMerges) {
  cv::Mat scene = mscene::radianceScene(120, 90);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(mscene::expose(scene, 0.4f)));
  imgs.push_back(fromMat(mscene::expose(scene, 1.6f)));
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 4), 0);
  ASSERT_EQ(h.md->fill_table, &hm::fill_curve_smp);
  EXPECT_FALSE(h.md->ev_estimated);
  // Estimated through the handle's linear transfer, so less than the two stops apart.
  EXPECT_GT(h.md->evs[1] - h.md->evs[0], 0.5);
  std::vector<float> table(256);
  h.md->fill_table(h.md->curve_data, table.data(), 256, 0, false);
  EXPECT_EQ(table[0], 0.f);  // g(0) = 0: no constant term
  EXPECT_TRUE(hm::eva_curve(table.data(), 256, 10, 250));
  std::vector<float> planes(3 * 120 * 90);
  float range;
  ASSERT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr), 0);
  for (float v : planes) ASSERT_TRUE(std::isfinite(v) && v >= 0.f);
}

// ---- de-ghosting -----------------------------------------------------------------------

TEST(MergeGhost, IdenticalExposuresGiveAnEmptyMask) {
  cv::Mat scene = mscene::radianceScene(120, 90);
  cv::Mat e = mscene::expose(scene, 1.0f);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(e));
  imgs.push_back(fromMat(e));
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 0), 0);
  ASSERT_EQ(hmAntiGhost(h.md), 0);
  ASSERT_FALSE(h.md->ghost_mask.empty());
  EXPECT_EQ(h.md->ghost_mask.type(), CV_16UC1);
  EXPECT_EQ(cv::countNonZero(h.md->ghost_mask), 0);
  // Every code maps to itself.
  for (float x : {0.1f, 0.2f, 0.4f, 0.6f}) {
    float y;
    h.md->curve_luma[0].calculate(x, y);
    EXPECT_NEAR(y, x, 3.f / 256.f) << x;
  }
}

TEST(MergeGhost, SingleExposureOnlyCreatesAnEmptyMask) {
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(mscene::flat(8, 8, 90)));
  Handle h{create(imgs)};
  ASSERT_EQ(hmAntiGhost(h.md), 0);
  ASSERT_FALSE(h.md->ghost_mask.empty());
  EXPECT_EQ(cv::countNonZero(h.md->ghost_mask), 0);
  ASSERT_EQ(hmSetCurve(h.md, 3), 0);
  std::vector<float> planes(3 * 64);
  float range;
  ASSERT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr), 0);
  EXPECT_FLOAT_EQ(planes[0], 90.f / 255.f);
}

TEST(MergeGhost, MovedRegionIsMarkedAndIsolatedPixelsVanish) {
  cv::Mat scene = mscene::radianceScene(160, 120);
  cv::Mat dark = mscene::expose(scene, 0.4f), bright = mscene::expose(scene, 1.6f);
  // Something that moved: a dark square in the dark exposure only, and one odd pixel.
  dark(cv::Rect(40, 30, 20, 16)).setTo(cv::Scalar(2, 2, 2));
  bright(cv::Rect(40, 30, 20, 16)).setTo(cv::Scalar(180, 180, 180));
  dark.at<cv::Vec3b>(100, 130) = cv::Vec3b(0, 255, 0);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(dark));
  imgs.push_back(fromMat(bright));
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 0), 0);
  ASSERT_EQ(hmAntiGhost(h.md), 0);
  const cv::Mat& m = h.md->ghost_mask;
  // The bright exposure is the reference; the dark one carries bit 0.
  EXPECT_EQ(m.at<uint16_t>(38, 50), 1);
  EXPECT_EQ(m.at<uint16_t>(30, 40), 1);
  EXPECT_EQ(m.at<uint16_t>(29, 39), 1);  // grown by the cleaning
  EXPECT_EQ(m.at<uint16_t>(100, 130), 0);
  EXPECT_EQ(m.at<uint16_t>(5, 5), 0);
  cv::Mat marked;
  cv::compare(m, 0, marked, cv::CMP_NE);
  EXPECT_LT(cv::countNonZero(marked), 20 * 16 * 2);
}

TEST(MergeGhost, GhostedPixelKeepsBrightestValueAndMergeUsesItsRows) {
  cv::Mat scene = mscene::radianceScene(120, 90);
  cv::Mat dark = mscene::expose(scene, 0.4f), bright = mscene::expose(scene, 1.6f);
  bright(cv::Rect(0, 0, 4, 4)).setTo(cv::Scalar::all(255));
  dark(cv::Rect(0, 0, 4, 4)).setTo(cv::Scalar::all(230));
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(dark));
  imgs.push_back(fromMat(bright));
  const cv::Mat brightBefore = bright.clone();
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 0), 0);
  ASSERT_EQ(hmAntiGhost(h.md), 0);
  h.md->ghost_mask.setTo(0);
  h.md->ghost_mask.at<uint16_t>(0, 0) = 1;  // a ghost in the dark exposure only
  std::vector<float> planes(3 * 120 * 90);
  float range;
  ASSERT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr), 0);
  // (0,0) keeps the saturated bright value; (1,1) takes the dark exposure's light.
  EXPECT_NE(planes[0], planes[121]);
  EXPECT_GT(planes[121], planes[0]);
  for (float v : planes) ASSERT_TRUE(std::isfinite(v) && v >= 0.f);
  // Darker pixels agree with the scene up to one scale (the darkest exposure's).
  const float k = planes[120 * 45 + 60] / scene.at<cv::Vec3f>(45, 60)[0];
  EXPECT_GT(k, 0.f);
  // The brightest exposure's rows were used as the weight plane.
  EXPECT_FALSE(std::equal(brightBefore.datastart, brightBefore.dataend, mscene::view(imgs[1].get()).datastart));
}

TEST(MergeGhost, RobustFitHelpers) {
  // mono_it: a dip after heavier entries is raised; lighter earlier entries come down.
  hm::Bund b{};
  int32_t w[256] = {};
  const int v[6] = {10, 20, 30, 15, 40, 50};
  const int wt[6] = {5, 5, 1, 9, 5, 5};
  for (int i = 0; i < 6; ++i) {
    b.v[i][0] = static_cast<uint8_t>(v[i]);
    w[i] = wt[i];
  }
  for (int i = 6; i < 256; ++i) {
    b.v[i][0] = 60;
    w[i] = 1;
  }
  hm::mono_it(&b, w);
  EXPECT_EQ(b.v[2][0], 15);  // lighter than the dip: pulled down to it
  EXPECT_EQ(b.v[3][0], 15);
  EXPECT_EQ(b.v[1][0], 15);  // weight 5 < 9: pulled down as well
  // mb: the band around the mapped values.
  hm::Bund m{};
  for (int i = 0; i < 256; ++i) m.v[i][0] = static_cast<uint8_t>(i / 2);
  hm::mb(&m, 6);
  EXPECT_EQ(m.v[100][1], 47 - 6);   // lower: v[94] - 6
  EXPECT_EQ(m.v[100][0], 53 + 6);   // upper: v[106] + 6
  EXPECT_EQ(m.v[3][1], 0);
  EXPECT_EQ(m.v[250][0], 255);
  // mc: codes that never occur map to 0.
  hm::JointHist jh;
  jh.cells[(static_cast<size_t>(200) * 256 + 100) * 4 + 0] = 50;
  auto d = std::make_unique<hm::CData>();
  std::memset(d.get(), 0, sizeof(hm::CData));
  hm::mc(jh, d.get(), 512, false);
  EXPECT_EQ(d->b[0].v[200][0], 100);
  EXPECT_EQ(d->b[0].v[150][0], 0);
}

TEST(MergeGhost, SeventeenExposuresMarkOnlyTheFirstSixteen) {
  cv::Mat scene = mscene::radianceScene(40, 30);
  std::vector<cv::Mat> mats;
  std::vector<Ipl> imgs;
  for (int i = 0; i < 17; ++i) {
    mats.push_back(mscene::expose(scene, 0.2f * std::exp2(i / 4.f)));
    // Every exposure but one shows a block the others do not.
    if (i != 8) mats.back()(cv::Rect(2 * i % 30, 10, 8, 8)).setTo(cv::Scalar(i * 13 % 256, 255 - i * 7, 40));
    imgs.push_back(fromMat(mats.back()));
  }
  Handle h{create(imgs)};
  ASSERT_NE(h.md, nullptr);
  ASSERT_EQ(hmSetCurve(h.md, 0), 0);
  ASSERT_EQ(hmAntiGhost(h.md), 0);
  EXPECT_EQ(h.md->curve_luma.size(), 16u);
  std::vector<float> planes(3 * 40 * 30);
  float range;
  ASSERT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, nullptr), 0);
  for (float v : planes) ASSERT_TRUE(std::isfinite(v));
}

namespace {
std::vector<int> g_calls;
void count_call(int p) { g_calls.push_back(p); }
}  // namespace

TEST(MergeGhost, SaturatedDisagreementMakesExposureZeroTheReference) {
  cv::Mat scene = mscene::radianceScene(160, 120);
  cv::Mat dark = mscene::expose(scene, 0.4f), bright = mscene::expose(scene, 1.6f);
  // A large saturated patch in the bright exposure that the dark one contradicts.
  bright(cv::Rect(60, 40, 40, 40)).setTo(cv::Scalar::all(255));
  dark(cv::Rect(60, 40, 40, 40)).setTo(cv::Scalar::all(20));
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(dark));
  imgs.push_back(fromMat(bright));
  Handle h{create(imgs)};
  ASSERT_EQ(hmSetCurve(h.md, 0), 0);
  h.md->calculate_curve();
  EXPECT_FALSE(hm::cal_curve_test(h.md, 0, 1));
  ASSERT_EQ(hmAntiGhost(h.md), 0);
  // Exposure 0 is the reference: the patch is marked in exposure 1's bit.
  EXPECT_EQ(h.md->ghost_mask.at<uint16_t>(60, 80), 2);
  EXPECT_EQ(h.md->ghost_mask.at<uint16_t>(5, 5) & 1, 0);
  // The de-ghosted merge reports no progress.
  std::vector<float> planes(3 * 160 * 120);
  float range;
  g_calls.clear();
  ASSERT_EQ(hmMergeN(h.md, planes.data(), nullptr, &range, 0, count_call), 0);
  EXPECT_TRUE(g_calls.empty());
}
