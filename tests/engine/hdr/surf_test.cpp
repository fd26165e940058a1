// Our SURF on its own: key points stable under shift and mild scale, descriptors of one point
// matching across a brightness change.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "engine/hdr/surf.h"
#include "merge_scene.h"

namespace {

cv::Mat greyScene(int w, int h, uint32_t salt = 11) {
  cv::Mat rad = mscene::radianceScene(w, h, salt);
  cv::Mat e = mscene::expose(rad, 0.8f), grey;
  cv::cvtColor(e, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// Fraction of points of `a` (inside a margin) with a point of `b` at the mapped position.
double repeatability(const std::vector<surf::Ipoint>& a, const std::vector<surf::Ipoint>& b, float sx, float dx,
                     float dy, int w, int h, float tol, bool sameLaplacian = true) {
  int tried = 0, found = 0;
  for (const auto& p : a) {
    const float x = p.x * sx + dx, y = p.y * sx + dy;
    if (x < 30 || y < 30 || x > w - 30 || y > h - 30) continue;
    ++tried;
    for (const auto& q : b)
      if (std::hypot(q.x - x, q.y - y) <= tol && (!sameLaplacian || q.laplacian == p.laplacian) &&
          std::fabs(q.scale / (p.scale * sx) - 1.f) < 0.35f) {
        ++found;
        break;
      }
  }
  return tried ? static_cast<double>(found) / tried : 0.0;
}

double sqdist(const float* a, const float* b) {
  double s = 0;
  for (int i = 0; i < 64; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

}  // namespace

TEST(Surf, FindsPointsWithUnitDescriptors) {
  cv::Mat g = greyScene(320, 240);
  auto pts = surf::detect_and_describe(g);
  ASSERT_GT(pts.size(), 60u);
  for (const auto& p : pts) {
    double n = 0;
    for (float v : p.descriptor) n += v * v;
    ASSERT_NEAR(n, 1.0, 1e-3);
    ASSERT_EQ(p.orientation, 0.f);
    ASSERT_TRUE(p.laplacian == 0 || p.laplacian == 1);
    ASSERT_GE(p.scale, 1.1f);  // the smallest filter is 9: scale 1.2
  }
  // A flat picture has no points; a higher threshold keeps fewer.
  EXPECT_TRUE(surf::detect_and_describe(cv::Mat(100, 100, CV_8UC1, cv::Scalar(90))).empty());
  surf::Settings strict;
  strict.threshold = 0.004f;
  EXPECT_LT(surf::detect_and_describe(g, strict).size(), pts.size());
}

TEST(Surf, PointsAreStableUnderShift) {
  cv::Mat big = greyScene(360, 280);
  const cv::Mat a = big(cv::Rect(10, 10, 320, 240)).clone();
  // Responses are sampled every 2 pixels (4, 8, ... in higher octaves): a shift that keeps
  // that grid finds most points again; an odd shift changes the sampling and finds fewer.
  const cv::Mat even = big(cv::Rect(18, 16, 320, 240)).clone();  // content moves by (-8, -6)
  const cv::Mat odd = big(cv::Rect(17, 15, 320, 240)).clone();   // by (-7, -5)
  auto pa = surf::detect_and_describe(a);
  EXPECT_GT(repeatability(pa, surf::detect_and_describe(even), 1.f, -8.f, -6.f, 320, 240, 1.f), 0.7);
  EXPECT_GT(repeatability(pa, surf::detect_and_describe(odd), 1.f, -7.f, -5.f, 320, 240, 1.5f), 0.3);
}

TEST(Surf, PointsAreStableUnderMildScale) {
  cv::Mat a = greyScene(320, 240), b;
  cv::resize(a, b, cv::Size(352, 264), 0, 0, cv::INTER_LINEAR);  // 1.1 x
  auto pa = surf::detect_and_describe(a), pb = surf::detect_and_describe(b);
  // Positions map with the scale (pixel centres: x' = 1.1 (x + 0.5) - 0.5).
  EXPECT_GT(repeatability(pa, pb, 1.1f, 0.05f, 0.05f, 352, 264, 2.5f), 0.5);
}

TEST(Surf, DescriptorsMatchAcrossABrightnessChange) {
  cv::Mat a = greyScene(320, 240), b;
  a.convertTo(b, CV_8U, 0.6, 30.0);  // darker, lower contrast
  std::vector<surf::Ipoint> pa = surf::detect_and_describe(a);
  // The same points described in the changed picture.
  std::vector<surf::Ipoint> pb = pa;
  surf::IntegralImage ib(b);
  surf::describe_upright(ib, pb);
  ASSERT_GT(pa.size(), 40u);
  int matched = 0;
  for (size_t i = 0; i < pb.size(); ++i) {
    double best = 1e9, second = 1e9;
    size_t nn = 0;
    for (size_t j = 0; j < pa.size(); ++j) {
      const double d = sqdist(pb[i].descriptor, pa[j].descriptor);
      if (d < best) {
        second = best;
        best = d;
        nn = j;
      } else if (d < second) {
        second = d;
      }
    }
    if (nn == i && best < 0.6 * second) ++matched;
  }
  EXPECT_GT(static_cast<double>(matched) / pa.size(), 0.85);
  // Points detected afresh in the changed picture keep their laplacian sign.
  auto fresh = surf::detect_and_describe(b);
  int same = 0, near = 0;
  for (const auto& q : fresh)
    for (const auto& p : pa)
      if (std::hypot(q.x - p.x, q.y - p.y) < 0.5f) {
        ++near;
        same += q.laplacian == p.laplacian;
        break;
      }
  ASSERT_GT(near, 10);
  EXPECT_EQ(same, near);
}
