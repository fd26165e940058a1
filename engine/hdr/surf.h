#pragma once
// SURF key points and descriptors (Bay, Tuytelaars, Van Gool: "Speeded-Up Robust Features",
// 2006/2008): an integral image, the fast-Hessian detector over box-filter response layers
// with 3 x 3 x 3 non-maximum suppression and quadratic interpolation, and the upright
// 64-value descriptor (4 x 4 subregions of Gaussian-weighted Haar sums, unit length).
// Intensities are taken as 0..1, so the response threshold is of the order of 0.0004.
#include <opencv2/core.hpp>

#include <vector>

namespace surf {

struct Ipoint {
  float x = 0.f, y = 0.f;   // position in pixels of the detection image
  float scale = 0.f;        // 1.2 / 9 of the filter size (sigma of the matching Gaussian)
  float orientation = 0.f;  // radians; 0 for upright points
  int laplacian = 0;        // 1 when the trace of the Hessian is >= 0 (dark blob on light), else 0
  float descriptor[64] = {};
};

struct Settings {
  int octaves = 5;
  int intervals = 4;  // the layer layout below knows four intervals an octave only
  int init_sample = 2;
  float threshold = 0.0004f;
};

// Integral image of an 8-bit grey picture, one row and column of zeros in front.
class IntegralImage {
 public:
  explicit IntegralImage(const cv::Mat& grey8);
  int width() const { return width_; }
  int height() const { return height_; }
  // Sum over rows [row, row + rows) and columns [col, col + cols), clipped to the picture,
  // in 0..1 intensity units.
  float box(int row, int col, int rows, int cols) const;

 private:
  cv::Mat sum_;  // CV_32S, (height + 1) x (width + 1)
  int width_, height_;
};

// Fast-Hessian key points.
std::vector<Ipoint> detect(const IntegralImage& img, const Settings& s = Settings());
// Upright descriptors of the given points (orientation left at 0).
void describe_upright(const IntegralImage& img, std::vector<Ipoint>& points);
// Both steps on an 8-bit grey picture.
std::vector<Ipoint> detect_and_describe(const cv::Mat& grey8, const Settings& s = Settings());

}  // namespace surf
