#pragma once
// Exposure alignment: SURF key points on a reduced grey copy of every exposure, matching of
// neighbouring exposures, RANSAC homographies chained to one reference exposure, the largest
// axis-aligned rectangle that every warped exposure covers, and the warps.
#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>

#include <vector>

#include "engine/hdr/hdrmerge.h"

// One key point, in pixels of its exposure's detection image.
struct CvSURFPoint {
  CvPoint2D32f pt;
  int laplacian;  // sign of the Hessian's trace: 1 or -1
  int size;       // (int)(point scale * 100)
  float dir;      // orientation in radians (0: upright)
  float hessian;
};

// One inlier correspondence, in full-size pixels: (ax, ay, 0) in exposure a, (bx, by, 0) in b.
struct Connection {
  float ax, ay, az;
  float bx, by, bz;
  float tail;
};

namespace hm {

constexpr int kDescriptorLength = 128;  // the first 64 values hold the SURF descriptor

class SurfMatch {
 public:
  int width, height;
  bool sixteenBit;
  int count;
  std::vector<IplImage*> images;                      // not owned
  std::vector<std::vector<CvSURFPoint>> keypoints;    // empty: none
  std::vector<cv::Mat> descriptors;                   // rows of 128 floats; empty: none
  std::vector<float> scales;                          // working-image pixels -> full-size pixels
  std::vector<float> offsets;
  std::vector<double> thresholds;                     // the threshold mark of each exposure

  SurfMatch(IplImage** images, int n);
  bool extract_all(int working_size, hmProgressCallback progress);
  bool _extract_single(int i, std::vector<cv::Mat>& work, int wanted);
  int _extract_inner(int i, const cv::Mat& grey, std::vector<CvSURFPoint>& kp, cv::Mat& desc);
  // Inlier correspondences of the pair; copies the homography (a -> b) into `result` when found.
  std::vector<Connection> generate_connect(int a, int b, cv::Mat* result) const;

  // Per exposure: raw point count and mean grey of its detection image from the last detection.
  std::vector<int> detected;
  std::vector<double> mean_grey;

 private:
  std::vector<bool> done_;
  std::vector<std::vector<CvSURFPoint>> kp_raw_;
  std::vector<cv::Mat> desc_raw_;
  std::vector<float> scale_raw_;
};

// Working image sizes for a frame, ending with the one whose longer side is at most `s`.
void create_tmp(int width, int height, int s, bool unused, std::vector<cv::Mat>& work);
void release_tmp(std::vector<cv::Mat>& work);
// One reduction step to dst's size, reading channel 1 (16-bit: its high byte); scale grows
// by the reduction factor.
void down_to(const cv::Mat& src, cv::Mat& dst, float& scale);

double compareSURFDescriptors(const float* d1, const float* d2, double best, int length);
int naiveNearestNeighbor(const float* vec, int laplacian, const std::vector<CvSURFPoint>& kps,
                         const cv::Mat& descs, float& dist);
void findPairs(const std::vector<CvSURFPoint>& objKp, const cv::Mat& objDesc,
               const std::vector<CvSURFPoint>& imgKp, const cv::Mat& imgDesc, std::vector<int>& pairs,
               std::vector<float>& dists);
void flannFindPairs(const std::vector<CvSURFPoint>& objKp, const cv::Mat& objDesc,
                    const std::vector<CvSURFPoint>& imgKp, const cv::Mat& imgDesc, std::vector<int>& pairs);

int get_ref(const SurfMatch& sm);
// Whether a pair homography (full-size pixels of one exposure to the other's, frame of
// width x height) stays within what two hand-held exposures a fraction of a second apart can
// show. RANSAC over a repeating pattern can settle on a handful of points that no camera motion
// fits; such a warp is refused.
bool hand_held_homography(const cv::Mat& h, int width, int height);
// The pair's homography, or none when there is none or it is refused by hand_held_homography.
cv::Mat cal_homography(const SurfMatch& sm, int a, int b);
cv::Mat cal_homography_fill(const SurfMatch& sm, int a, int b, bool fill);
bool cal_trans(const SurfMatch& sm, int n, int ref, std::vector<cv::Mat>& hs, bool fill);

class Find_bound {
 public:
  float W, H;
  std::vector<float> A, B, C;
  Find_bound(const std::vector<cv::Mat>& hs, float W, float H);
  void al_left(float& a, float& b, float& c) const;
  void al_right(float& a, float& b, float& c) const;
  void al_top(float& a, float& b, float& c) const;
  void al_bottom(float& a, float& b, float& c) const;
  float sc_corner(float x, float y, float dx, float dy, float& cx, float& cy) const;
  float spd_corner(float x, float y, float dx, float dy, float& cx, float& cy) const;
};

// Homographies map reference-frame pixels to each exposure's pixels (empty: identity).
bool check_p(const std::vector<cv::Mat>& hs, float W, float H, float x, float y);
bool cal_bound(const std::vector<cv::Mat>& hs, float W, float H, int& right, int& left, int& bottom,
               int& top);
int align(std::vector<IplImage*>& images, bool sixteenBit, int& right, int& left, int& bottom, int& top,
          hmProgressCallback progress);

}  // namespace hm
