/*
 * Brings a set of exposures onto one reference picture, in place, and finds a crop that the warped
 * pictures cover. The green channel of each picture is reduced step by step, SURF points are found
 * on the last level, and neighbouring exposures are matched to give one homography per link, with
 * the identity standing in for a missing or implausible one. Detection must be complete before the
 * reference is chosen, and the links must exist before they are multiplied outwards from it. Each
 * chained homography runs from reference coordinates to source coordinates, which both the crop
 * solver and the inverse warp rely on.
 */
#include "engine/hdr/align.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/hdr/surf.h"

namespace hm {

namespace {

const cv::Matx33f MIDT = cv::Matx33f::eye();

// Gives each caller its own 3 x 3 float matrix. The type must stay CV_32F, because align
// multiplies it with the matrices of generate_connect and homography_or_identity reads it as
// floats.
inline cv::Mat identity() { return cv::Mat(MIDT).clone(); }

// Sample c of a pixel as 8 bits (16-bit samples by their high byte).
template <typename T>
inline int grey8(T v) {
  if constexpr (sizeof(T) == 1)
    return v;
  else
    return v >> 8;
}

// [1 2 1] x [1 2 1] / 16 halving around source (2x, 2y); the first row and column renormalise
// over the taps that exist.
template <typename T, int CN>
void down_scale(const cv::Mat& src, cv::Mat& dst) {
  const int ch = CN == 3 ? 1 : 0;
  cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const int sy = 2 * y;
      const T* rm = y > 0 ? src.ptr<T>(sy - 1) : nullptr;
      const T* r0 = src.ptr<T>(sy);
      // The row below always exists: the output has half the source's rows rounded down, so 2y + 1
      // is at most rows - 1. The same holds for the column to the right.
      const T* rp = src.ptr<T>(sy + 1);
      uint8_t* d = dst.ptr<uint8_t>(y);
      for (int x = 0; x < dst.cols; ++x) {
        const int sx = 2 * x;
        auto at = [&](const T* row, int xx) { return static_cast<int64_t>(row[xx * CN + ch]); };
        auto line = [&](const T* row) {
          return x > 0 ? at(row, sx - 1) + 2 * at(row, sx) + at(row, sx + 1) : 2 * at(row, sx) + at(row, sx + 1);
        };
        int64_t sum, div;
        // The divisor is the sum of the weights in use: 4 x 4 = 16 inside, 3 x 4 = 12 on the first
        // row or column, where one tap of weight 1 is missing, and 3 x 3 = 9 in the corner.
        if (y > 0) {
          sum = line(rm) + 2 * line(r0) + line(rp);
          div = x > 0 ? 16 : 12;
        } else {
          sum = 2 * line(r0) + line(rp);
          div = x > 0 ? 12 : 9;
        }
        if constexpr (sizeof(T) == 2) div *= 256;  // 16-bit: down to the high byte at the end
        // The clamp is needed for 16-bit input: sixteen weights of 65535 sum to 1048560, and
        // (1048560 + 2048) / 4096 gives 256, which would wrap to 0 in a byte.
        d[x] = static_cast<uint8_t>(std::min<int64_t>((sum + div / 2) / div, 255));
      }
    }
  });
}

template <typename T, int CN>
void down_bilinear(const cv::Mat& src, cv::Mat& dst, float f) {
  const int ch = CN == 3 ? 1 : 0;
  // The step is in 16.16 fixed point, so a factor of 1.5 becomes 98304. Positions are then y *
  // step, with the source row in the high bits and the blend weight in the low 16, and no rounding
  // error builds up along the picture beyond that of the step itself.
  const int64_t step = static_cast<int64_t>(f * 65536.0f + 0.5f);
  cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const int64_t py = y * step;
      const int sy = std::min(static_cast<int>(py >> 16), src.rows - 1);
      const int sy1 = std::min(sy + 1, src.rows - 1);
      const int64_t fy = py & 0xffff;
      const T* r0 = src.ptr<T>(sy);
      const T* r1 = src.ptr<T>(sy1);
      uint8_t* d = dst.ptr<uint8_t>(y);
      for (int x = 0; x < dst.cols; ++x) {
        const int64_t px = x * step;
        const int sx = std::min(static_cast<int>(px >> 16), src.cols - 1);
        const int sx1 = std::min(sx + 1, src.cols - 1);
        const int64_t fx = px & 0xffff;
        const int64_t top = int64_t(r0[sx * CN + ch]) * (65536 - fx) + int64_t(r0[sx1 * CN + ch]) * fx;
        const int64_t bot = int64_t(r1[sx * CN + ch]) * (65536 - fx) + int64_t(r1[sx1 * CN + ch]) * fx;
        constexpr int shift = sizeof(T) == 2 ? 40 : 32;  // 16-bit samples end at their high byte
        const int64_t v = top * (65536 - fy) + bot * fy;  // at most 2^49
        d[x] = static_cast<uint8_t>(std::min<int64_t>((v + (int64_t(1) << (shift - 1))) >> shift, 255));
      }
    }
  });
}

// Picks the method from the two sizes and multiplies scale by the reduction, so that after a chain
// of calls a point on the last level times scale is a point in the full picture.
template <typename T, int CN>
void down_to_t(const cv::Mat& src, cv::Mat& dst, float& scale) {
  if (src.cols == dst.cols && src.rows == dst.rows) {
    const int ch = CN == 3 ? 1 : 0;
    for (int y = 0; y < src.rows; ++y) {
      const T* s = src.ptr<T>(y);
      uint8_t* d = dst.ptr<uint8_t>(y);
      for (int x = 0; x < src.cols; ++x) d[x] = static_cast<uint8_t>(grey8<T>(s[x * CN + ch]));
    }
  } else if (src.cols / 2 == dst.cols && src.rows / 2 == dst.rows) {
    down_scale<T, CN>(src, dst);
    scale *= 2.f;
  } else {
    // One factor serves both axes so that the picture is not stretched. Taking the smaller ratio
    // keeps the samples within the source when rounding makes the two differ, at the cost of a
    // thin strip on the longer side.
    const float f = std::min(static_cast<float>(src.rows) / dst.rows, static_cast<float>(src.cols) / dst.cols);
    down_bilinear<T, CN>(src, dst, f);
    scale = f * scale;
  }
}

}  // namespace

// dst must already be allocated as 8-bit single channel, since its size is what decides the
// reduction. Any type other than the two colour ones is read as 8-bit grey, which is what the
// levels after the first are.
void down_to(const cv::Mat& src, cv::Mat& dst, float& scale) {
  if (src.type() == CV_16UC3)
    down_to_t<uint16_t, 3>(src, dst, scale);
  else if (src.type() == CV_8UC3)
    down_to_t<uint8_t, 3>(src, dst, scale);
  else
    down_to_t<uint8_t, 1>(src, dst, scale);
}

// Allocates the levels that down_to fills in turn. With s = 1200, a 4000 x 3000 picture gets 2000
// x 1500 by halving; the next half, 1000 x 750, would fall below s on both sides, so the longer
// side is set to 1200 and the level becomes 1200 x 900. The total scale is then 2 x 1.667 = 3.333.
void create_tmp(int width, int height, int s, bool, std::vector<cv::Mat>& work) {
  work.clear();
  if (s == 0 || (width <= s && height <= s)) {
    work.emplace_back(height, width, CV_8UC1);
    return;
  }
  int w = width, h = height;
  while ((h > s || w > s) && w >= 101 && h >= 101) {
    int nw = w / 2, nh = h / 2;
    if (nw < s && nh < s) {
      if (w > h) {
        nw = s;
        nh = h * s / w;
      } else {
        nh = s;
        nw = w * s / h;
      }
    }
    work.emplace_back(nh, nw, CV_8UC1);
    w = nw;
    h = nh;
  }
  // A picture with a side under 101 pixels is never reduced, even if the other side exceeds s. One
  // full-size level is still required, because _extract_single uses both work[0] and work.back().
  if (work.empty()) work.emplace_back(height, width, CV_8UC1);
}

void release_tmp(std::vector<cv::Mat>& work) { work.clear(); }

// Size and depth are taken from the first picture and stand for the whole set, so n must be at
// least 1. The starting mark of 500 lies just above the 499 that get_ref demands, so an exposure
// stays eligible until _extract_single lowers its mark.
SurfMatch::SurfMatch(IplImage** imgs, int n)
    : width(imgs[0]->width),
      height(imgs[0]->height),
      sixteenBit(imgs[0]->depth == IPL_DEPTH_16U),
      count(n),
      images(imgs, imgs + n),
      keypoints(n),
      descriptors(n),
      scales(n, 10.0f),
      offsets(n, 0.0f),
      thresholds(n, 500.0),
      detected(n, 0),
      mean_grey(n, 0.0),
      done_(n, false),
      kp_raw_(n),
      desc_raw_(n),
      scale_raw_(n, 1.0f) {}

// Row i of desc belongs to kp[i], and the matching code depends on that pairing. The laplacian is
// stored as 1 or -1 so that a product of two shows whether they agree, and the size is the scale
// times 100, which keeps two decimals in an integer.
int SurfMatch::_extract_inner(int, const cv::Mat& grey, std::vector<CvSURFPoint>& kp, cv::Mat& desc) {
  surf::Settings settings;  // 5 octaves, 4 intervals, sampling step 2, threshold 0.0004
  std::vector<surf::Ipoint> pts = surf::detect_and_describe(grey, settings);
  kp.resize(pts.size());
  desc = cv::Mat::zeros(static_cast<int>(pts.size()), kDescriptorLength, CV_32F);
  for (size_t i = 0; i < pts.size(); ++i) {
    kp[i].pt = cvPoint2D32f(pts[i].x, pts[i].y);
    kp[i].laplacian = pts[i].laplacian ? 1 : -1;
    kp[i].size = static_cast<int>(pts[i].scale * 100);
    kp[i].dir = pts[i].orientation;
    kp[i].hessian = 0.f;
    std::memcpy(desc.ptr<float>(static_cast<int>(i)), pts[i].descriptor, sizeof pts[i].descriptor);
  }
  return static_cast<int>(pts.size());
}

// Detects once per exposure and keeps the raw result, so a second call only repeats the judgement
// against wanted. Returns false, with nothing kept, when there are fewer than 6 points, the same
// minimum that generate_connect sets for matches.
bool SurfMatch::_extract_single(int i, std::vector<cv::Mat>& work, int wanted) {
  // The mark never changes the detector's settings, so a repeated detection is the same one.
  if (!done_[i]) {
    float scale = 1.0f;
    cv::Mat src = cv::cvarrToMat(images[i]);
    down_to(src, work[0], scale);
    for (size_t k = 1; k < work.size(); ++k) down_to(work[k - 1], work[k], scale);
    const cv::Mat& det = work.back();
    mean_grey[i] = cv::mean(det)[0];
    detected[i] = _extract_inner(i, det, kp_raw_[i], desc_raw_[i]);
    scale_raw_[i] = scale;
    done_[i] = true;
  }
  const int points = detected[i];
  if (wanted >= 1) {
    const int w = std::max(wanted / 4, 50);
    if (points < w) {
      // With wanted = 400 the limit is 100 points: 60 points turn a mark of 500 into 300, and 10
      // points hit the floor of 0.25 and give 125.
      thresholds[i] *= std::max(static_cast<double>(points) / w, 0.25);
      // extract_all works from the last index down, so these are the exposures still to come. They
      // inherit the lowered mark, which usually leaves only exposures above i as candidates in
      // get_ref.
      for (int j = 0; j < i; ++j) thresholds[j] = thresholds[i];
    }
  }
  if (points < 6) {
    keypoints[i].clear();
    descriptors[i].release();
    return false;
  }
  keypoints[i] = kp_raw_[i];
  descriptors[i] = desc_raw_[i];
  scales[i] = scale_raw_[i];
  offsets[i] = 0.0f;
  return true;
}

// The last exposure is judged first and its point count becomes the target for the one before it,
// and so on down, each count setting the next target. Progress stays below 50: with n = 3 it
// reports 16 and then 33.
bool SurfMatch::extract_all(int working_size, hmProgressCallback progress) {
  std::vector<cv::Mat> work;
  create_tmp(width, height, working_size, sixteenBit, work);
  const int n = count;
  auto kept = [this](int i) { return static_cast<int>(keypoints[i].size()); };
  _extract_single(n - 1, work, 0);
  const int c = kept(n - 1);
  int r, wanted;
  bool pass;
  if (c > 49) {
    r = n - 2;
    pass = true;
    wanted = c;
  } else if (mean_grey[n - 1] > 200.0) {
    // A bright last exposure with few points makes no demand on the others. Judging begins only
    // after some exposure keeps more than 50 points.
    r = n - 2;
    pass = false;
    wanted = 0;
  } else {
    // Starts again at the last exposure to hold its stored count against the minimum of 50. It has
    // at most 49 points, so its mark falls to 490 or less and is passed to all the others, after
    // which get_ref settles for the middle exposure.
    r = n - 1;
    pass = true;
    wanted = 50;
  }
  for (; r >= 0; --r) {
    const int pv = (50 * (n - r) - 50) / n;
    if (pv != 0 && progress) progress(pv);
    _extract_single(r, work, pass ? wanted : 0);
    const int pts = kept(r);
    if (pts > 50) pass = true;
    wanted = pts;
  }
  release_tmp(work);
  return true;
}

// Sum of squared differences, left early once it exceeds best. A result above best is therefore
// only a partial sum and means no more than "too far". length must be a multiple of 4.
double compareSURFDescriptors(const float* d1, const float* d2, double best, int length) {
  double total = 0.0;
  for (int i = 0; i < length; i += 4) {
    const double t0 = d1[i] - d2[i], t1 = d1[i + 1] - d2[i + 1], t2 = d1[i + 2] - d2[i + 2],
                 t3 = d1[i + 3] - d2[i + 3];
    total += t0 * t0 + t1 * t1 + t2 * t2 + t3 * t3;
    if (total > best) break;
  }
  return total;
}

// Passing the second-best distance as the limit keeps both d1 and d2 exact. The ratio is applied
// to squared distances, so 0.6 corresponds to about 0.77 in plain distance: 0.5 against 1.0 is
// accepted, 0.7 against 1.0 is not. A lone candidate passes, since d2 is then still 1e6; without
// candidates the result is -1.
int naiveNearestNeighbor(const float* vec, int laplacian, const std::vector<CvSURFPoint>& kps, const cv::Mat& descs,
                         float& dist) {
  double d1 = 1e6, d2 = 1e6;
  int neighbor = -1;
  for (size_t i = 0; i < kps.size(); ++i) {
    if (kps[i].laplacian != laplacian) continue;
    const double d = compareSURFDescriptors(vec, descs.ptr<float>(static_cast<int>(i)), d2, 64);
    if (d < d1) {
      d2 = d1;
      d1 = d;
      neighbor = static_cast<int>(i);
    } else if (d < d2) {
      d2 = d;
    }
  }
  dist = static_cast<float>(d1);
  return d1 < 0.6 * d2 ? neighbor : -1;
}

// Each thread writes only its own slots of nn and dd, and the pairs are gathered afterwards in
// index order, so the list that RANSAC receives does not depend on the number of threads. pairs
// alternates object index and image index.
void findPairs(const std::vector<CvSURFPoint>& objKp, const cv::Mat& objDesc, const std::vector<CvSURFPoint>& imgKp,
               const cv::Mat& imgDesc, std::vector<int>& pairs, std::vector<float>& dists) {
  std::vector<int> nn(objKp.size(), -1);
  std::vector<float> dd(objKp.size(), 0.f);
  cv::parallel_for_(cv::Range(0, static_cast<int>(objKp.size())), [&](const cv::Range& r) {
    for (int i = r.start; i < r.end; ++i)
      nn[i] = naiveNearestNeighbor(objDesc.ptr<float>(i), objKp[i].laplacian, imgKp, imgDesc, dd[i]);
  });
  for (size_t i = 0; i < nn.size(); ++i)
    if (nn[i] >= 0) {
      pairs.push_back(static_cast<int>(i));
      pairs.push_back(nn[i]);
      dists.push_back(dd[i]);
    }
}

// Approximate search for large sets. FLANN returns squared distances here, so the 0.6 has the same
// meaning as in naiveNearestNeighbor. The laplacian is not compared during the search;
// generate_connect drops such pairs later.
void flannFindPairs(const std::vector<CvSURFPoint>&, const cv::Mat& objDesc, const std::vector<CvSURFPoint>&,
                    const cv::Mat& imgDesc, std::vector<int>& pairs) {
  cv::Mat indices, dists;
  cv::flann::Index index(imgDesc, cv::flann::KDTreeIndexParams(4), cvflann::FLANN_DIST_EUCLIDEAN);
  index.knnSearch(objDesc, indices, dists, 2, cv::flann::SearchParams(64, 0, true));
  for (int i = 0; i < indices.rows; ++i) {
    const float* d = dists.ptr<float>(i);
    if (d[0] < 0.6f * d[1]) {
      pairs.push_back(i);
      pairs.push_back(indices.at<int>(i, 0));
    }
  }
}

// Searches a's points for each point of b, but fits the homography from a to b. Returns the inlier
// pairs in full-size pixels, or an empty list if fewer than 6 remain at any stage, and in that
// case result is left untouched.
std::vector<Connection> SurfMatch::generate_connect(int a, int b, cv::Mat* result) const {
  std::vector<Connection> out;
  if (keypoints[a].empty() || keypoints[b].empty()) return out;
  std::vector<int> pairs;
  if (keypoints[a].size() < 3001) {
    std::vector<float> dists;
    findPairs(keypoints[b], descriptors[b], keypoints[a], descriptors[a], pairs, dists);
  } else {
    flannFindPairs(keypoints[b], descriptors[b], keypoints[a], descriptors[a], pairs);
  }
  if (pairs.size() / 2 < 6) return out;
  std::vector<cv::Point2f> pa, pb;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const CvSURFPoint& kb = keypoints[b][pairs[i]];
    const CvSURFPoint& ka = keypoints[a][pairs[i + 1]];
    if (ka.laplacian * kb.laplacian < 0) continue;
    float diff = (ka.dir - kb.dir) * 57.29578f;
    // Angles are compared around the circle: 350 and 10 degrees differ by 340, which becomes -20
    // and passes the 45-degree limit.
    if (diff > 180.f) diff -= 360.f;
    if (diff < -180.f) diff += 360.f;
    if (std::fabs(diff) > 45.f) continue;
    if (!(ka.size <= kb.size * 3 / 2 && kb.size <= ka.size * 3 / 2)) continue;
    pa.emplace_back(ka.pt.x * scales[a] + offsets[a], ka.pt.y * scales[a] + offsets[a]);
    pb.emplace_back(kb.pt.x * scales[b] + offsets[b], kb.pt.y * scales[b] + offsets[b]);
  }
  if (pa.size() < 6) return out;
  std::vector<unsigned char> mask;
  // The 2.5 is in pixels of the full-size picture, because the points were scaled back above; on a
  // level reduced by 3.333 it is only 0.75 of a pixel.
  cv::Mat H = cv::findHomography(pa, pb, cv::RANSAC, 2.5, mask);
  if (H.empty()) return out;
  for (size_t i = 0; i < pa.size(); ++i)
    if (mask[i]) out.push_back(Connection{pa[i].x, pa[i].y, 0.f, pb[i].x, pb[i].y, 0.f, 0.f});
  if (out.size() < 6) {
    out.clear();
    return out;
  }
  if (result) H.convertTo(*result, CV_32F);
  return out;
}

// Takes the exposure with the most points among those whose mark is at least 499. On equal counts
// the later index wins, and the middle exposure is used when none qualifies.
int get_ref(const SurfMatch& sm) {
  int ref = -1, best = -1;
  for (int i = 0; i < sm.count; ++i) {
    if (sm.thresholds[i] < 499.0) continue;
    const int c = sm.keypoints[i].empty() ? -1 : static_cast<int>(sm.keypoints[i].size());
    if (c >= best) {
      best = c;
      ref = i;
    }
  }
  if (ref < 0 || best <= 0) return sm.count / 2;
  return ref;
}

namespace {

// What two hand-held exposures a fraction of a second apart can show, chosen from measurements.
// Photo-like pairs moved by known shifts and turns of 2-3 %, a 2 % zoom and tilts of up to 3
// degrees gave corner moves up to 0.13, perspective up to 0.066, stretch up to 1.0041 and scale
// within 3 %. The warps RANSAC found on a still camera's pairs over a repeating pattern (every one
// of them wrong) mostly had perspective from 0.1 to over 100, stretch up to 7, scale from 0.3 to
// 4, or a corner folded behind the camera; a few mild ones look like a small movement of the hand
// and cannot be told from one. A refused warp counts as none (the exposure stays where it is), so
// the bounds keep their margin on the side of real motion.
constexpr double kMaxCornerMove = 0.15;      // share of the frame's width (x) or height (y)
constexpr double kMinScale = 0.9, kMaxScale = 1.1;  // at the frame's centre (square root of the area scale)
// Ratio of the larger to the smaller principal scale at the frame's centre: one camera keeps its
// pixels square, so a turn, tilt or zoom keeps this near 1 and only shear or a one-way stretch
// (a 1 % stretch, or a shear of about 0.6 degrees) moves it off.
constexpr double kMaxStretch = 1.01;
// How much the projective weight changes across the frame (|h6| W + |h7| H with h8 = 1); a turn
// of the camera about an axis in the picture plane by t radians gives about t times the lens's
// field-of-view factor (about 1.1 for a phone's lens, so 0.1 is some 5 degrees).
constexpr double kMaxPerspective = 0.1;

}  // namespace

bool hand_held_homography(const cv::Mat& h, int width, int height) {
  if (h.rows != 3 || h.cols != 3 || width <= 0 || height <= 0) return false;
  cv::Mat h64;
  h.convertTo(h64, CV_64F);
  cv::Matx33d m;
  for (int i = 0; i < 9; ++i) m.val[i] = h64.at<double>(i / 3, i % 3);
  if (!std::isfinite(m(2, 2)) || std::fabs(m(2, 2)) < 1e-12) return false;
  // A homography is defined only up to a factor, so it is scaled to h8 = 1 before its entries are
  // compared with fixed bounds.
  m *= 1.0 / m(2, 2);
  for (double v : m.val)
    if (!std::isfinite(v)) return false;
  const double W = width, H = height;
  // Comparisons are written so that a NaN refuses.
  if (!(std::fabs(m(2, 0)) * W + std::fabs(m(2, 1)) * H <= kMaxPerspective)) return false;
  auto map = [&m](double x, double y, double& u, double& v) {
    const double w = m(2, 0) * x + m(2, 1) * y + 1.0;
    u = (m(0, 0) * x + m(0, 1) * y + m(0, 2)) / w;
    v = (m(1, 0) * x + m(1, 1) * y + m(1, 2)) / w;
    return w;
  };
  const double corners[4][2] = {{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}};
  for (const auto& c : corners) {
    double u, v;
    if (!(map(c[0], c[1], u, v) > 0.0)) return false;  // the corner folds behind the camera
    // For a 4000 x 3000 picture this lets a corner move by up to 600 pixels across and 450 down.
    if (!(std::fabs(u - c[0]) <= kMaxCornerMove * W && std::fabs(v - c[1]) <= kMaxCornerMove * H)) return false;
  }
  // The local linear map at the frame's centre: its determinant is the area scale (negative:
  // mirrored), and its singular values are Q + R and Q - R.
  double u, v;
  const double w = map((W - 1) / 2, (H - 1) / 2, u, v);
  // The quotient rule applied to the mapping gives du/dx, du/dy and, below, dv/dx and dv/dy at the
  // centre.
  const double a = (m(0, 0) - u * m(2, 0)) / w, b = (m(0, 1) - u * m(2, 1)) / w;
  const double c = (m(1, 0) - v * m(2, 0)) / w, d = (m(1, 1) - v * m(2, 1)) / w;
  const double det = a * d - b * c;
  if (!(det > 0.0)) return false;
  const double scale = std::sqrt(det);
  if (!(scale >= kMinScale && scale <= kMaxScale)) return false;
  const double Q = std::hypot((a + d) / 2, (c - b) / 2), R = std::hypot((a - d) / 2, (c + b) / 2);
  // det equals Q * Q - R * R and is positive, so Q - R is above 0 and the ratio can be tested
  // without dividing. A pure turn has R = 0 and passes; a 2 % stretch along x has Q = 1.01 and R =
  // 0.01, and 1.02 exceeds 1.01 x 1.00, so it is refused.
  return (Q + R) <= kMaxStretch * (Q - R);
}

cv::Mat cal_homography(const SurfMatch& sm, int a, int b) {
  cv::Mat H;
  if (sm.generate_connect(a, b, &H).empty()) return cv::Mat();
  if (!hand_held_homography(H, sm.width, sm.height)) return cv::Mat();
  return H;
}

cv::Mat cal_homography_fill(const SurfMatch& sm, int a, int b, bool fill) {
  cv::Mat H = cal_homography(sm, a, b);
  if (H.empty() && fill) return identity();
  return H;
}

// Fills hs[i] with the link to i from its neighbour on the side of ref, and leaves hs[ref] empty.
// With fill, a failed link becomes the identity, so exposures further out still get a chain; the
// return value tells whether every link was found.
bool cal_trans(const SurfMatch& sm, int n, int ref, std::vector<cv::Mat>& hs, bool fill) {
  hs.assign(n, cv::Mat());
  bool all = true;
  for (int c = ref; c >= 1; --c) {
    hs[c - 1] = cal_homography(sm, c, c - 1);
    if (hs[c - 1].empty()) {
      all = false;
      if (fill) hs[c - 1] = identity();
    }
  }
  for (int c = ref; c <= n - 2; ++c) {
    hs[c + 1] = cal_homography(sm, c, c + 1);
    if (hs[c + 1].empty()) {
      all = false;
      if (fill) hs[c + 1] = identity();
    }
  }
  return all;
}

// ---- crop solver ----------------------------------------------------------------------

namespace {

inline cv::Matx33f homography_or_identity(const cv::Mat& h) {
  return h.empty() ? MIDT : cv::Matx33f(h.ptr<float>());
}

constexpr float kNone = 1e20f;

inline int clamp_int(double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); }

}  // namespace

// Stores four lines a x + b y + c = 0 per homography, in reference coordinates: where the source
// position reaches u = 0, v = 0, u = W and v = H. For u = W, multiplying out the denominator gives
// p0 - W p6 and so on.
Find_bound::Find_bound(const std::vector<cv::Mat>& hs, float w, float h) : W(w), H(h) {
  for (const cv::Mat& m : hs) {
    const cv::Matx33f k = homography_or_identity(m);
    const float* p = k.val;
    float a, b, c;
    a = p[0], b = p[1], c = p[2];
    al_left(a, b, c);
    A.push_back(a), B.push_back(b), C.push_back(c);
    a = p[3], b = p[4], c = p[5];
    al_bottom(a, b, c);
    A.push_back(a), B.push_back(b), C.push_back(c);
    a = p[0] - W * p[6], b = p[1] - W * p[7], c = p[2] - W * p[8];
    al_right(a, b, c);
    A.push_back(a), B.push_back(b), C.push_back(c);
    a = p[3] - H * p[6], b = p[4] - H * p[7], c = p[5] - H * p[8];
    al_top(a, b, c);
    A.push_back(a), B.push_back(b), C.push_back(c);
  }
}

// Replaces a nearly upright edge by a vertical line at its innermost x, so that the crop follows
// one straight side. With a = 1, b = -0.05, c = 0 and H = 1000 the edge runs from x = 0 to x = 50
// and becomes x = 50. If a is 0 the comparison fails and the line stays as it is.
void Find_bound::al_left(float& a, float& b, float& c) const {
  if (!(std::fabs(b / a) < 0.1f)) return;
  const float x = std::max(-c / a, -(c + b * H) / a);
  a = 1.f, b = 0.f, c = -x;
}

void Find_bound::al_right(float& a, float& b, float& c) const {
  if (!(std::fabs(b / a) < 0.1f)) return;
  const float x = std::min(-c / a, -(c + b * H) / a);
  a = 1.f, b = 0.f, c = -x;
}

// Handles the v = 0 edge, where the larger y is the inner one; al_top takes the smaller y for v =
// H.
void Find_bound::al_bottom(float& a, float& b, float& c) const {
  if (!(std::fabs(a / b) < 0.1f)) return;
  const float y = std::max(-c / b, -(c + a * W) / b);
  a = 0.f, b = 1.f, c = -y;
}

void Find_bound::al_top(float& a, float& b, float& c) const {
  if (!(std::fabs(a / b) < 0.1f)) return;
  const float y = std::min(-c / b, -(c + a * W) / b);
  a = 0.f, b = 1.f, c = -y;
}

// Follows a ray from (x0, y0) to the nearest stored line and returns the distance in units of (dx,
// dy). Without a crossing it returns kNone and leaves cx and cy alone, so callers must set them
// first.
float Find_bound::sc_corner(float x0, float y0, float dx, float dy, float& cx, float& cy) const {
  float best = kNone;
  if (dx + dy == 0.f) return best;  // the parameter below is undefined: no crossing
  double a1, b1, c1;
  if (dx == 0.f) {
    a1 = 1.0, b1 = 0.0, c1 = -x0;
  } else if (dy == 0.f) {
    a1 = 0.0, b1 = 1.0, c1 = -y0;
  } else {
    a1 = dy, b1 = -dx, c1 = static_cast<double>(dx) * y0 - static_cast<double>(dy) * x0;
  }
  for (size_t i = 0; i < A.size(); ++i) {
    const double det = a1 * B[i] - A[i] * b1;
    if (det == 0.0) continue;
    double X = (b1 * C[i] - B[i] * c1) / det;
    double Y = (A[i] * c1 - a1 * C[i]) / det;
    if (dx == 0.f) X = x0;
    if (dy == 0.f) Y = y0;
    // A start point found by an earlier call lies on one of the lines. Lines crossed within 0.1
    // pixel are skipped, or the ray would stop where it began.
    if (std::fabs(X - x0) < 0.1 && std::fabs(Y - y0) < 0.1) continue;
    const double t = (X + Y - x0 - y0) / (static_cast<double>(dx) + dy);
    if (t >= 0.00001 && t < best) {
      best = static_cast<float>(t);
      cx = static_cast<float>(X);
      cy = static_cast<float>(Y);
    }
  }
  return best;
}

// Grows a rectangle from a corner towards (dx, dy), puts the opposite corner in cx, cy and returns
// the area. If the diagonal is blocked first, its hit is the corner. Otherwise it goes to the
// nearer of the two side hits, turns there, and takes the shorter of the new reach and the one
// measured from the start.
float Find_bound::spd_corner(float x, float y, float dx, float dy, float& cx, float& cy) const {
  float hx = x, hy = y, vx = x, vy = y, ddx = x, ddy = y;
  const float th = sc_corner(x, y, dx, 0.f, hx, hy);
  const float tv = sc_corner(x, y, 0.f, dy, vx, vy);
  const float td = sc_corner(x, y, dx, dy, ddx, ddy);
  if (td <= th && td <= tv) {
    cx = ddx;
    cy = ddy;
  } else if (th < tv) {
    float rx = hx, ry = vy;
    const float t = sc_corner(hx, hy, 0.f, dy, rx, ry);
    cx = rx;
    cy = t < tv ? ry : vy;
  } else {
    float rx = hx, ry = vy;
    const float t = sc_corner(vx, vy, dx, 0.f, rx, ry);
    cx = t < th ? rx : hx;
    cy = ry;
  }
  return std::fabs((cx - x) * (cy - y));
}

bool check_p(const std::vector<cv::Mat>& hs, float W, float H, float x, float y) {
  for (const cv::Mat& m : hs) {
    const cv::Matx33f k = homography_or_identity(m);
    const float z = k(2, 0) * x + k(2, 1) * y + k(2, 2);
    const float u = (k(0, 0) * x + k(0, 1) * y + k(0, 2)) / z;
    const float v = (k(1, 0) * x + k(1, 1) * y + k(1, 2)) / z;
    if (!(u >= 0.f && u <= W && v >= 0.f && v <= H)) return false;
  }
  return true;
}

// Puts the first corner P where a diagonal from the centre is blocked soonest, and the opposite
// corner Q from there. The outputs are written even when a crop under 100 pixels makes it return
// false, so the caller must check the result before using them.
bool cal_bound(const std::vector<cv::Mat>& hs, float W, float H, int& right, int& left, int& bottom, int& top) {
  const float cx = W * 0.5f, cy = H * 0.5f;
  if (!check_p(hs, W, H, cx, cy)) return false;
  Find_bound fb(hs, W, H);
  const float dirs[4][2] = {{cx, cy}, {-cx, cy}, {-cx, -cy}, {cx, -cy}};
  int k = -1;
  float best = kNone, Px = 0.f, Py = 0.f;
  for (int i = 0; i < 4; ++i) {
    float x = cx, y = cy;
    const float t = fb.sc_corner(cx, cy, dirs[i][0], dirs[i][1], x, y);
    if (t < best) {
      best = t;
      k = i;
      Px = x;
      Py = y;
    }
  }
  if (k < 0) return false;
  const float dx = dirs[k][0], dy = dirs[k][1];
  float Qx = Px, Qy = Py;
  fb.spd_corner(Px, Py, -dx, -dy, Qx, Qy);
  float a2x = Qx, a2y = Py, a3x = Px, a3y = Qy;
  // Recomputes the rectangle from each of its two other corners: the first attempt replaces Px and
  // Qy, the second Qx and Py. The larger area wins.
  const float A2 = fb.spd_corner(Qx, Py, dx, -dy, a2x, a2y);
  const float A3 = fb.spd_corner(Px, Qy, -dx, dy, a3x, a3y);
  if (A2 > A3) {
    Px = a2x;
    Qy = a2y;
  } else {
    Qx = a3x;
    Py = a3y;
  }
  // Rounds inwards to whole pixels, with right and bottom exclusive: a left edge of 12.3 gives 13,
  // and a right edge of 3987.6 gives 3988, so that 3987 is the last column.
  auto up = [](float v) { return clamp_int(std::ceil(static_cast<double>(v))); };
  auto past = [](float v) { return clamp_int(std::floor(static_cast<double>(v))) + 1; };
  switch (k) {
    case 0: left = up(Qx), top = up(Qy), right = past(Px), bottom = past(Py); break;
    case 1: left = up(Px), top = up(Qy), right = past(Qx), bottom = past(Py); break;
    case 2: left = up(Px), top = up(Py), right = past(Qx), bottom = past(Qy); break;
    default: left = up(Qx), top = up(Py), right = past(Px), bottom = past(Qy); break;
  }
  return right - left >= 100 && bottom - top >= 100 && left >= 0 && top >= 0;
}

// Returns 0, or -2 when the scratch picture cannot be allocated. If no acceptable crop is found,
// the four bounds keep the values the caller gave them.
int align(std::vector<IplImage*>& images, bool sixteenBit, int& right, int& left, int& bottom, int& top,
          hmProgressCallback progress) {
  if (progress) progress(1);
  const int n = static_cast<int>(images.size());
  SurfMatch sm(images.data(), n);
  sm.extract_all(1200, progress);
  if (progress) progress(50);
  const int ref = get_ref(sm);
  std::vector<cv::Mat> hs;
  cal_trans(sm, n, ref, hs, true);
  hs[ref] = cv::Mat();
  // hs[i] leads from i + 1 to i, so it is multiplied by the finished product for i + 1. The loop
  // must therefore move away from ref: with ref = 3, hs[1] is completed first and hs[0] then uses
  // it.
  for (int i = ref - 2; i >= 0; --i) hs[i] = hs[i] * hs[i + 1];
  for (int j = ref + 2; j <= n - 1; ++j) hs[j] = hs[j] * hs[j - 1];
  const int width = sm.width, height = sm.height;
  int r = 0, l = 0, b = 0, t = 0;
  if (cal_bound(hs, static_cast<float>(width - 1), static_cast<float>(height - 1), r, l, b, t) && r <= width &&
      b <= height) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  if (progress) progress(75);

  cv::Mat scratch;
  try {
    scratch.create(height, width, sixteenBit ? CV_16UC3 : CV_8UC3);
  } catch (...) {
    return -2;
  }
  // The scratch image takes the first warp; each later warp writes into the picture of the
  // exposure warped before it, and the scratch is copied into the last one at the end.
  cv::Mat target = scratch;
  int last = -1;
  for (int j = 0; j < n; ++j) {
    if (j == ref) continue;
    cv::Mat src = cv::cvarrToMat(images[j]);
    // target must already have the size and type of src; otherwise OpenCV would allocate a new
    // buffer and the warp would not reach the caller's picture.
    cv::warpPerspective(src, target, hs[j], src.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // Only the header is copied, so the next warp overwrites the pixels of a picture already used.
    // Results thus change slots: with three exposures and ref = 1, exposure 2 ends in images[0]
    // and exposure 0 in images[2].
    target = src;
    last = j;
  }
  if (last >= 0) scratch.copyTo(cv::cvarrToMat(images[last]));
  return 0;
}

}  // namespace hm

// C entry point, so no exception may leave it. A null md gives 0 and running out of memory gives
// -2; width and height come from whatever crop md holds afterwards.
extern "C" int hmAlign(MergeData* md, int* width, int* height, hmProgressCallback progress) {
  if (!md) return 0;
  int rc = 0;
  if (progress) progress(1);
  try {
    rc = hm::align(md->images, md->is_16bit, md->x1, md->x0, md->y1, md->y0, progress);
  } catch (const std::bad_alloc&) {
    rc = -2;
  } catch (...) {
    rc = 0;
  }
  if (width) *width = md->x1 - md->x0;
  if (height) *height = md->y1 - md->y0;
  try {
    // Comes after align because the warps move exposures between slots. An exception here is
    // swallowed and does not change rc.
    md->sort_image();
  } catch (...) {
  }
  return rc;
}
