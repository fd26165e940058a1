// Exposure alignment: working images, point budget and reference, the crop solver, the bounds of a
// pair homography, and end-to-end pairs with known hand-held motions.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "engine/hdr/align.h"
#include "engine/hdr/hdrmerge.h"
#include "merge_scene.h"

using mscene::fromMat;
using mscene::Ipl;

namespace {

std::vector<int> g_progress;
void record(int p) { g_progress.push_back(p); }

cv::Mat translation(float dx, float dy) {
  cv::Mat h = cv::Mat::eye(3, 3, CV_32F);
  h.at<float>(0, 2) = dx;
  h.at<float>(1, 2) = dy;
  return h;
}

struct Bounds {
  int left, top, right, bottom;
  bool ok;
};

Bounds bound(const std::vector<cv::Mat>& hs, int width, int height) {
  Bounds b{-1, -1, -1, -1, false};
  b.ok = hm::cal_bound(hs, static_cast<float>(width - 1), static_cast<float>(height - 1), b.right, b.left, b.bottom, b.top);
  return b;
}

// Grey linear light of an exposure (green channel, Rec. 709 decoded, divided by its gain).
cv::Mat linearGrey(const cv::Mat& bgr, float gain) {
  cv::Mat out(bgr.size(), CV_32F);
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const float c = bgr.at<cv::Vec3b>(y, x)[1] / 255.f;
      const float l = c < 0.081f ? c / 4.5138f : std::pow((c + 0.099f) / 1.099f, 1.f / 0.45f);
      out.at<float>(y, x) = std::min(l, 0.9f) / gain;
    }
  return out;
}

// The homography of a hand-held camera between two shots, mapping pixels of the first frame to
// the second: turned by `turnDeg` about the lens axis and tilted by `tiltDeg` about the vertical
// axis (a phone's lens: focal length about 0.91 of the frame's width, centred), zoomed by `zoom`
// about the centre, then shifted by the given shares of the frame.
cv::Mat cameraMotion(int width, int height, double shiftX, double shiftY, double turnDeg, double zoom = 1.0,
                     double tiltDeg = 0.0) {
  const double f = 0.91 * width, cx = width / 2.0, cy = height / 2.0;
  const cv::Matx33d K(f, 0, cx, 0, f, cy, 0, 0, 1);
  const double t = tiltDeg * CV_PI / 180, r = turnDeg * CV_PI / 180;
  const cv::Matx33d tilt(std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t));
  const cv::Matx33d turn(std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1);
  const cv::Matx33d scale(zoom, 0, (1 - zoom) * cx, 0, zoom, (1 - zoom) * cy, 0, 0, 1);
  const cv::Matx33d shift(1, 0, shiftX * width, 0, 1, shiftY * height, 0, 0, 1);
  cv::Matx33d h = shift * scale * K * turn * tilt * K.inv();
  h *= 1.0 / h(2, 2);
  cv::Mat out;
  cv::Mat(h).convertTo(out, CV_32F);
  return out;
}

cv::Mat rowMajor(std::initializer_list<double> v) {
  cv::Mat h(3, 3, CV_64F);
  std::copy(v.begin(), v.end(), h.ptr<double>());
  return h;
}

}  // namespace

TEST(AlignWork, WorkingImageSizes) {
  struct Case {
    int w, h;
    std::vector<cv::Size> sizes;
  } cases[] = {
      {3264, 2448, {{1632, 1224}, {1200, 900}}},
      {1000, 800, {{1000, 800}}},
      {1200, 1200, {{1200, 1200}}},
      {1500, 1000, {{1200, 800}}},
      {2448, 3264, {{1224, 1632}, {900, 1200}}},
      {5000, 2000, {{2500, 1000}, {1250, 500}, {1200, 480}}},
  };
  for (const Case& c : cases) {
    std::vector<cv::Mat> work;
    hm::create_tmp(c.w, c.h, 1200, false, work);
    ASSERT_EQ(work.size(), c.sizes.size()) << c.w << "x" << c.h;
    for (size_t i = 0; i < work.size(); ++i) EXPECT_EQ(work[i].size(), c.sizes[i]) << c.w << "x" << c.h << " #" << i;
  }
}

TEST(AlignWork, ReductionSteps) {
  // Same size: channel 1 copied, scale 1. 16-bit: the high byte.
  cv::Mat src(4, 6, CV_8UC3, cv::Scalar(10, 100, 200)), dst(4, 6, CV_8UC1);
  float scale = 1.f;
  hm::down_to(src, dst, scale);
  EXPECT_EQ(scale, 1.f);
  EXPECT_EQ(cv::countNonZero(dst != 100), 0);
  cv::Mat wide(4, 6, CV_16UC3, cv::Scalar(10, 0x7A12, 200));
  hm::down_to(wide, dst, scale);
  EXPECT_EQ(dst.at<uint8_t>(2, 3), 0x7A);
  cv::Mat wideHalf(2, 3, CV_8UC1);
  scale = 1.f;
  hm::down_to(wide, wideHalf, scale);
  EXPECT_EQ(scale, 2.f);
  EXPECT_EQ(cv::countNonZero(wideHalf != 0x7A), 0);
  // Halving: binomial, flat stays flat (edges renormalised); the corner weighs 4, 2, 2, 1 / 9.
  cv::Mat half(2, 3, CV_8UC1);
  scale = 1.f;
  hm::down_to(src, half, scale);
  EXPECT_EQ(scale, 2.f);
  EXPECT_EQ(cv::countNonZero(half != 100), 0);
  cv::Mat spot(4, 6, CV_8UC3, cv::Scalar::all(0));
  spot.at<cv::Vec3b>(0, 0)[1] = 90;
  hm::down_to(spot, half, scale);
  EXPECT_EQ(half.at<uint8_t>(0, 0), 40);
  // Any other size: bilinear, scale grows by the factor.
  cv::Mat odd(3, 4, CV_8UC1);
  scale = 1.f;
  hm::down_to(src, odd, scale);
  EXPECT_FLOAT_EQ(scale, 4.f / 3.f);
  EXPECT_EQ(cv::countNonZero(odd != 100), 0);
}

TEST(AlignRef, ReferenceByMarksAndPoints) {
  std::vector<Ipl> imgs;
  for (int i = 0; i < 3; ++i) imgs.push_back(fromMat(mscene::flat(120, 120, 100)));
  IplImage* raw[3] = {imgs[0].get(), imgs[1].get(), imgs[2].get()};
  hm::SurfMatch sm(raw, 3);
  EXPECT_EQ(sm.scales[0], 10.0f);
  EXPECT_EQ(sm.thresholds[2], 500.0);
  sm.keypoints[0].resize(10);
  sm.keypoints[1].resize(10);
  EXPECT_EQ(hm::get_ref(sm), 1);  // a tie goes to the higher index
  sm.thresholds[1] = 300.0;
  EXPECT_EQ(hm::get_ref(sm), 0);
  sm.thresholds[0] = 498.0;
  EXPECT_EQ(hm::get_ref(sm), 1);  // nobody qualifies with points: n / 2
  // Featureless, mid-grey exposures: the last one gets fewer than 50 points, so every mark
  // falls below 499.
  hm::SurfMatch flat(raw, 3);
  flat.extract_all(1200, nullptr);
  for (double m : flat.thresholds) EXPECT_LT(m, 499.0);
  EXPECT_EQ(hm::get_ref(flat), 1);
  for (const auto& k : flat.keypoints) EXPECT_TRUE(k.empty());
}

TEST(AlignCrop, CropFacts) {
  // Identity everywhere: the whole frame, also for a square frame whose diagonal rays have
  // dx + dy = 0.
  for (cv::Size s : {cv::Size(400, 300), cv::Size(300, 300), cv::Size(200, 350)}) {
    std::vector<cv::Mat> hs = {cv::Mat(), cv::Mat::eye(3, 3, CV_32F)};
    const Bounds b = bound(hs, s.width, s.height);
    ASSERT_TRUE(b.ok) << s;
    EXPECT_EQ(b.left, 0) << s;
    EXPECT_EQ(b.top, 0) << s;
    EXPECT_EQ(b.right, s.width) << s;
    EXPECT_EQ(b.bottom, s.height) << s;
  }
  // A shifted exposure: reference pixel (x, y) lies at (x + 10, y + 5) in it. The ray toward
  // (W, H) meets x = 389 first, at y = 291.5; the rectangle grows from that corner to the
  // opposite one along the same diagonal, so the bottom is 292 rather than the 295 the
  // exposure would allow.
  {
    std::vector<cv::Mat> hs = {cv::Mat(), translation(10.f, 5.f)};
    const Bounds b = bound(hs, 400, 300);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right, 390);
    EXPECT_EQ(b.bottom, 292);
  }
  {
    // Valid reference area: x in [8, 395], y in [6, 296].
    std::vector<cv::Mat> hs = {translation(-8.f, -6.f), cv::Mat(), translation(4.f, 3.f)};
    const Bounds b = bound(hs, 400, 300);
    ASSERT_TRUE(b.ok);
    EXPECT_GE(b.left, 8);
    EXPECT_GE(b.top, 6);
    EXPECT_LE(b.right, 396);
    EXPECT_LE(b.bottom, 297);
    EXPECT_GT((b.right - b.left) * (b.bottom - b.top), 0.97 * 388 * 291);
  }
  // A rotated exposure: the crop lies inside both frames.
  {
    cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(200, 150), 2.0, 1.0);
    cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
    r.copyTo(h.rowRange(0, 2));
    h.convertTo(h, CV_32F);
    std::vector<cv::Mat> hs = {cv::Mat(), h};
    const Bounds b = bound(hs, 400, 300);
    ASSERT_TRUE(b.ok);
    EXPECT_GT(b.left, 0);
    EXPECT_LT(b.right, 400);
    for (cv::Point2f p : {cv::Point2f(b.left, b.top), cv::Point2f(b.right - 1, b.bottom - 1),
                          cv::Point2f(b.left, b.bottom - 1), cv::Point2f(b.right - 1, b.top)}) {
      std::vector<cv::Point2f> in = {p}, out;
      cv::perspectiveTransform(in, out, h);
      EXPECT_GE(out[0].x, -0.5f);
      EXPECT_LE(out[0].x, 399.5f);
      EXPECT_GE(out[0].y, -0.5f);
      EXPECT_LE(out[0].y, 299.5f);
    }
    EXPECT_GT((b.right - b.left) * (b.bottom - b.top), 300 * 220);
  }
  // No crop: the centre leaves an exposure, or a side is under 100 pixels.
  EXPECT_FALSE(bound({cv::Mat(), translation(300.f, 0.f)}, 400, 300).ok);
  EXPECT_FALSE(bound({cv::Mat(), translation(0.f, 0.f)}, 90, 300).ok);
}

TEST(AlignBounds, HandHeldMotionIsKeptAndWildWarpsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    cv::Mat h;
    int width, height;
    bool kept;
  } cases[] = {
      {"identity", cv::Mat::eye(3, 3, CV_32F), 640, 480, true},
      // Hand-held motions between two shots.
      {"small turn, zoom and shift", cameraMotion(480, 360, 0.013, -0.012, 1.2, 1.01), 480, 360, true},
      {"3 % shift, 3 degree turn", cameraMotion(640, 480, 0.03, -0.03, 3.0), 640, 480, true},
      {"3 % shift, -3 degree turn, 2 % zoom", cameraMotion(640, 480, -0.03, 0.03, -3.0, 1.02), 640, 480, true},
      {"2 % shift, 2 degree tilt", cameraMotion(1280, 960, 0.02, 0.0, 0.0, 1.0, 2.0), 1280, 960, true},
      {"3 % shift, 3 degree turn and tilt, 2 % zoom out", cameraMotion(1280, 960, 0.03, 0.02, 3.0, 0.98, 3.0), 1280, 960,
       true},
      {"5 % shift, 5 degree turn", cameraMotion(1280, 960, 0.05, 0.05, 5.0), 1280, 960, true},
      // What RANSAC found on the synthetic camera's still pairs over its repeating pattern.
      {"still pair: corner thrown across the frame",
       rowMajor({0.00515150325, -0.0422002301, 174.84935, -0.265064687, 0.452300191, 101.062576, -0.00132531859,
                 -0.000117098592, 1}),
       640, 480, false},
      {"still pair: sheared by 20 degrees",
       rowMajor({1.44348693, 0.37961328, -42.757534, 0.0647966415, 1.75055039, -41.9330597, 0.000467252132,
                 0.00266213901, 1}),
       640, 480, false},
      {"still pair: folded behind the camera",
       rowMajor({-26.9378071, -5.95638895, 3191.4729, -15.4908772, -35.8084908, 7456.54248, -0.0444249026,
                 -0.0428568721, 1}),
       640, 480, false},
      {"still pair: the wedge of a full-size still",
       rowMajor({1.06241703, -0.237492844, 68.789444, 0.255557537, 0.557149172, 25.4692173, 0.000663184037,
                 -0.000793125015, 1}),
       1280, 960, false},
      {"still pair: corners within 4 %, stretched 1.3 %",
       rowMajor({0.926246881, 0.0118565606, -11.2295179, -0.0373961926, 0.977904439, 18.7278233, -0.000112591733,
                 3.30523726e-05, 1}),
       640, 480, false},
      {"still pair: corners within 9 %, perspective 0.15",
       rowMajor({0.992223561, -0.0688398033, -13.8087654, 0.0141647831, 0.913448393, 16.9200726, 6.99099764e-05,
                 -0.000217560897, 1}),
       640, 480, false},
      // One bound at a time.
      {"shift of 16 %", cameraMotion(640, 480, 0.16, 0.0, 0.0), 640, 480, false},
      {"zoom of 12 %", cameraMotion(640, 480, 0.0, 0.0, 0.0, 1.12), 640, 480, false},
      {"shear of 1 degree", rowMajor({1, std::tan(CV_PI / 180), -4, 0, 1, 0, 0, 0, 1}), 640, 480, false},
      {"stretch of 2 % one way", rowMajor({1.02, 0, -6.4, 0, 1, 0, 0, 0, 1}), 640, 480, false},
      {"tilt of 6 degrees (perspective 0.11)", cameraMotion(640, 480, 0.0, 0.0, 0.0, 1.0, 6.0), 640, 480, false},
      {"mirrored", rowMajor({-1, 0, 639, 0, 1, 0, 0, 0, 1}), 640, 480, false},
      {"not a number", rowMajor({1, 0, nan, 0, 1, 0, 0, 0, 1}), 640, 480, false},
      {"no projective weight", rowMajor({1, 0, 0, 0, 1, 0, 0, 0, 0}), 640, 480, false},
      {"not 3 x 3", cv::Mat::eye(2, 3, CV_32F), 640, 480, false},
      {"empty", cv::Mat(), 640, 480, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hm::hand_held_homography(c.h, c.width, c.height), c.kept) << c.name << "\n" << c.h;
}

TEST(AlignEndToEnd, ProgressOfAPair) {
  cv::Mat scene = mscene::radianceScene(240, 180);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(mscene::expose(scene, 1.6f)));
  imgs.push_back(fromMat(mscene::expose(scene, 0.4f)));
  IplImage* raw[2] = {imgs[0].get(), imgs[1].get()};
  MergeData* md = hmCreateMerger(raw, 2);
  int w = 0, h = 0;
  g_progress.clear();
  EXPECT_EQ(hmAlign(md, &w, &h, record), 0);
  EXPECT_EQ(g_progress, (std::vector<int>{1, 1, 25, 50, 75}));
  // Identical geometry: the identity (or a homography close to it) keeps the whole frame.
  EXPECT_GE(w, 236);
  EXPECT_GE(h, 176);
  EXPECT_EQ(md->images[0], imgs[1].get());  // re-sorted darkest first
  hmDestroyMerger(md);
}

TEST(AlignEndToEnd, KnownHomographyIsAlignedWithinAPixelAndMergedWithoutGhosts) {
  const int W = 480, H = 360;
  cv::Mat scene = mscene::radianceScene(W, H, 3);
  // The bright exposure sees the scene through a small rotation, scale and shift.
  cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(W / 2.f, H / 2.f), 1.2, 1.01);
  r.at<double>(0, 2) += 6.3;
  r.at<double>(1, 2) += -4.2;
  cv::Mat truth = cv::Mat::eye(3, 3, CV_64F);
  r.copyTo(truth.rowRange(0, 2));
  truth.at<double>(2, 0) = 1e-6;
  cv::Mat moved;
  cv::warpPerspective(scene, moved, truth, scene.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  const cv::Mat dark = mscene::expose(scene, 0.4f), bright = mscene::expose(moved, 1.6f);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(bright));
  imgs.push_back(fromMat(dark));
  IplImage* raw[2] = {imgs[0].get(), imgs[1].get()};
  MergeData* md = hmCreateMerger(raw, 2);
  ASSERT_NE(md, nullptr);
  const double before = cv::norm(cv::phaseCorrelate(linearGrey(dark, 0.4f), linearGrey(bright, 1.6f)));
  EXPECT_GT(before, 5.0);

  int w = 0, h = 0;
  ASSERT_EQ(hmAlign(md, &w, &h, nullptr), 0);
  const cv::Rect crop(md->x0, md->y0, w, h);
  EXPECT_GT(w, W - 40);
  EXPECT_GT(h, H - 40);
  EXPECT_LE(crop.x + crop.width, W);
  EXPECT_LE(crop.y + crop.height, H);
  const cv::Mat darkNow = mscene::view(imgs[1].get()), brightNow = mscene::view(imgs[0].get());
  const bool darkIsRef = cv::norm(darkNow, dark, cv::NORM_INF) == 0;
  // Within the crop the two exposures now sit on one another.
  const cv::Mat a = linearGrey(darkNow, 0.4f)(crop).clone(), b = linearGrey(brightNow, 1.6f)(crop).clone();
  const cv::Point2d residual = cv::phaseCorrelate(a, b);
  EXPECT_LT(cv::norm(residual), 1.0) << residual << " dark is reference: " << darkIsRef;
  // The merge follows the reference frame's radiance: no double edges.
  const cv::Mat refScene = darkIsRef ? scene : moved;

  ASSERT_EQ(hmSetCurve(md, 0), 0);
  std::vector<float> planes(3 * static_cast<size_t>(w) * h);
  float range;
  ASSERT_EQ(hmMergeN(md, planes.data(), nullptr, &range, 0, nullptr), 0);
  std::vector<double> ratios;
  for (int y = 4; y < h - 4; ++y)
    for (int x = 4; x < w - 4; ++x) {
      const float t = refScene.at<cv::Vec3f>(crop.y + y, crop.x + x)[1];
      if (t * 0.4f < 0.01f || t * 0.4f > 1.f) continue;
      ratios.push_back(planes[static_cast<size_t>(w) * h + static_cast<size_t>(y) * w + x] / t);
    }
  ASSERT_GT(ratios.size(), 10000u);
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  const double med = sorted[sorted.size() / 2];
  size_t off = 0;
  for (double q : ratios)
    if (std::fabs(q / med - 1.0) > 0.15) ++off;
  EXPECT_LT(off, ratios.size() / 50) << "pixels off the scene radiance (double edges)";

  // De-ghosting over the aligned pair finds (almost) nothing that moved.
  MergeData* again = hmCreateMerger(raw, 2);
  again->x0 = md->x0, again->y0 = md->y0, again->x1 = md->x1, again->y1 = md->y1;
  ASSERT_EQ(hmSetCurve(again, 0), 0);
  ASSERT_EQ(hmAntiGhost(again), 0);
  cv::Mat marked;
  cv::compare(again->ghost_mask(crop), 0, marked, cv::CMP_NE);
  EXPECT_LT(cv::countNonZero(marked), w * h / 100);
  hmDestroyMerger(again);
  hmDestroyMerger(md);
}

// A real shake between the two shots, larger than the one above, is still followed.
TEST(AlignEndToEnd, HandHeldShiftAndTurnIsStillAligned) {
  const int W = 480, H = 360;
  struct Case {
    const char* name;
    double shiftX, shiftY, turnDeg, zoom;
    uint32_t salt;
  } cases[] = {
      {"3 % shift, 2.5 degree turn", 0.03, -0.02, 2.5, 1.0, 11},
      {"-2 % shift, -3 degree turn, 2 % zoom", -0.02, 0.03, -3.0, 1.02, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat scene = mscene::radianceScene(W, H, c.salt);
    cv::Mat moved;
    cv::warpPerspective(scene, moved, cameraMotion(W, H, c.shiftX, c.shiftY, c.turnDeg, c.zoom), scene.size(),
                        cv::INTER_LINEAR, cv::BORDER_REFLECT);
    const cv::Mat dark = mscene::expose(scene, 0.4f), bright = mscene::expose(moved, 1.6f);
    EXPECT_GT(cv::norm(cv::phaseCorrelate(linearGrey(dark, 0.4f), linearGrey(bright, 1.6f))), 7.0);
    std::vector<Ipl> imgs;
    imgs.push_back(fromMat(bright));
    imgs.push_back(fromMat(dark));
    mscene::Handle md{mscene::create(imgs)};
    ASSERT_NE(md.md, nullptr);
    int w = 0, h = 0;
    ASSERT_EQ(hmAlign(md.md, &w, &h, nullptr), 0);
    EXPECT_GT(w, W * 3 / 4);
    EXPECT_GT(h, H * 3 / 4);
    const cv::Rect crop(md.md->x0, md.md->y0, w, h);
    const cv::Point2d residual = cv::phaseCorrelate(linearGrey(mscene::view(imgs[1].get()), 0.4f)(crop).clone(),
                                                    linearGrey(mscene::view(imgs[0].get()), 1.6f)(crop).clone());
    EXPECT_LT(cv::norm(residual), 1.0) << residual;
  }
}

TEST(AlignEndToEnd, SixteenBitPairIsAligned) {
  const int W = 320, H = 240;
  cv::Mat scene = mscene::radianceScene(W, H, 9);
  cv::Mat moved;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 5, 0, 1, 3);
  cv::warpAffine(scene, moved, shift, scene.size(), cv::INTER_LINEAR,
                 cv::BORDER_REFLECT);
  const cv::Mat dark = mscene::expose(scene, 0.4f, true), bright = mscene::expose(moved, 1.6f, true);
  std::vector<Ipl> imgs;
  imgs.push_back(fromMat(dark));
  imgs.push_back(fromMat(bright));
  IplImage* raw[2] = {imgs[0].get(), imgs[1].get()};
  MergeData* md = hmCreateMerger(raw, 2);
  ASSERT_NE(md, nullptr);
  int w = 0, h = 0;
  ASSERT_EQ(hmAlign(md, &w, &h, nullptr), 0);
  EXPECT_LE(w, W - 4);  // the shift costs a margin
  EXPECT_GT(w, W - 20);
  const cv::Rect crop(md->x0, md->y0, w, h);
  cv::Mat d8, b8;
  mscene::view(imgs[0].get()).convertTo(d8, CV_8U, 1 / 256.0);
  mscene::view(imgs[1].get()).convertTo(b8, CV_8U, 1 / 256.0);
  const cv::Point2d residual = cv::phaseCorrelate(linearGrey(d8, 0.4f)(crop).clone(), linearGrey(b8, 1.6f)(crop).clone());
  EXPECT_LT(cv::norm(residual), 1.0) << residual;
  hmDestroyMerger(md);
}

TEST(AlignMatch, KdForestPairsAboveThreeThousandPoints) {
  // 3500 random unit descriptors and slightly disturbed copies of them.
  const int n = 3500;
  cv::RNG rng(3);
  cv::Mat img(n, hm::kDescriptorLength, CV_32F, cv::Scalar(0)), obj;
  rng.fill(img.colRange(0, 64), cv::RNG::UNIFORM, -1, 1);
  for (int i = 0; i < n; ++i) cv::normalize(img.row(i).colRange(0, 64), img.row(i).colRange(0, 64));
  obj = img.clone();
  cv::Mat noise(n, 64, CV_32F);
  rng.fill(noise, cv::RNG::NORMAL, 0, 0.01);
  obj.colRange(0, 64) += noise;
  std::vector<CvSURFPoint> kp(n, CvSURFPoint{{0, 0}, 1, 200, 0.f, 0.f});
  std::vector<int> pairs;
  hm::flannFindPairs(kp, obj, kp, img, pairs);
  ASSERT_GT(pairs.size() / 2, static_cast<size_t>(n * 9 / 10));
  int right = 0;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) right += pairs[i] == pairs[i + 1];
  EXPECT_GT(right, static_cast<int>(pairs.size() / 2) * 99 / 100);
  // The exhaustive search agrees on a smaller set, and skips points of the other laplacian sign.
  std::vector<CvSURFPoint> few(kp.begin(), kp.begin() + 300);
  few[7].laplacian = -1;
  std::vector<int> exhaustive;
  std::vector<float> dists;
  hm::findPairs(few, obj.rowRange(0, 300), few, img.rowRange(0, 300), exhaustive, dists);
  int same = 0;
  bool seven = false;
  for (size_t i = 0; i + 1 < exhaustive.size(); i += 2) {
    same += exhaustive[i] == exhaustive[i + 1];
    seven |= exhaustive[i] == 7;
  }
  EXPECT_EQ(same, static_cast<int>(exhaustive.size() / 2));
  EXPECT_GT(same, 290);
  EXPECT_TRUE(seven);  // its only same-sign candidate is itself: matched alone, ratio against 1e6
}
