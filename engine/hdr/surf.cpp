/*
 * Finds blob-like points in an 8-bit grey picture and gives each one an upright descriptor of 64
 * numbers. An integral image makes a box sum cost four lookups whatever its size, and both the
 * Hessian filters and the Haar responses are built from such sums. Detection fills a stack of
 * response layers, looks for maxima across position and filter size, and refines them to sub-cell
 * accuracy. Description then needs the refined position and scale, so it has to run after
 * detection.
 */
#include "engine/hdr/surf.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace surf {

IntegralImage::IntegralImage(const cv::Mat& grey8) : width_(grey8.cols), height_(grey8.rows) {
  CV_Assert(grey8.type() == CV_8UC1);
  // The sum table has one more row and column than the picture, so entry (r, c) covers the pixels
  // above r and left of c, and the first row and column are zero.
  cv::integral(grey8, sum_, CV_32S);
}

float IntegralImage::box(int row, int col, int rows, int cols) const {
  // Clamping cuts the box to the picture, so parts outside count as black. A box from row -2 with
  // 5 rows sums rows 0 to 2 only. The result is scaled so that a white pixel counts as 1.
  const int r1 = std::clamp(row, 0, height_), r2 = std::clamp(row + rows, 0, height_);
  const int c1 = std::clamp(col, 0, width_), c2 = std::clamp(col + cols, 0, width_);
  const int* a = sum_.ptr<int>(r1);
  const int* b = sum_.ptr<int>(r2);
  const int v = b[c2] - a[c2] - b[c1] + a[c1];
  return v > 0 ? static_cast<float>(v) * (1.0f / 255.0f) : 0.f;
}

namespace {

// One layer of determinant-of-Hessian responses for one box-filter size.
struct ResponseLayer {
  // Cell (row, col) stands for image pixel (row * step, col * step).
  int width, height, step, filter;
  std::vector<float> responses;
  std::vector<unsigned char> laplacian;

  ResponseLayer(int w, int h, int s, int f)
      : width(w), height(h), step(s), filter(f), responses(static_cast<size_t>(w) * h), laplacian(responses.size()) {}

  // Response at (row, col) given in the coordinates of a (coarser or equal) layer `src`.
  float at(int row, int col, const ResponseLayer& src) const {
    // The width ratio converts cells between grids: from a 200-wide src to a 400-wide layer the
    // scale is 2, so cell (10, 20) reads cell (20, 40).
    const int scale = width / src.width;
    return responses[static_cast<size_t>(scale * row) * width + scale * col];
  }
  float at(int row, int col) const { return responses[static_cast<size_t>(row) * width + col]; }
  int lap(int row, int col, const ResponseLayer& src) const {
    const int scale = width / src.width;
    return laplacian[static_cast<size_t>(scale * row) * width + scale * col];
  }
};

void build(const IntegralImage& img, ResponseLayer& rl) {
  const int step = rl.step;
  const int b = (rl.filter - 1) / 2;
  // l is the lobe width. For filter 9, b is 4 and l is 3: Dxx takes a 5 x 9 box minus three times
  // its middle 5 x 3 part, which weights the lobes 1, -2, 1 and gives zero on an even area.
  const int l = rl.filter / 3;
  const int w = rl.filter;
  const float inv_area = 1.f / static_cast<float>(w * w);
  cv::parallel_for_(cv::Range(0, rl.height), [&](const cv::Range& range) {
    for (int ar = range.start; ar < range.end; ++ar)
      for (int ac = 0; ac < rl.width; ++ac) {
        const int r = ar * step, c = ac * step;
        float Dxx = img.box(r - l + 1, c - b, 2 * l - 1, w) - img.box(r - l + 1, c - l / 2, 2 * l - 1, l) * 3.f;
        float Dyy = img.box(r - b, c - l + 1, w, 2 * l - 1) - img.box(r - l / 2, c - l + 1, l, 2 * l - 1) * 3.f;
        float Dxy = img.box(r - l, c + 1, l, l) + img.box(r + 1, c - l, l, l) - img.box(r - l, c - l, l, l) -
                    img.box(r + 1, c + 1, l, l);
        Dxx *= inv_area;
        Dyy *= inv_area;
        Dxy *= inv_area;
        const size_t i = static_cast<size_t>(ar) * rl.width + ac;
        // 0.81 is 0.9 squared, the usual SURF weight that makes up for box filters standing in for
        // Gaussian derivatives.
        rl.responses[i] = Dxx * Dyy - 0.81f * Dxy * Dxy;
        // The sign tells dark blobs on a bright ground (1) from bright blobs on a dark one (0).
        rl.laplacian[i] = Dxx + Dyy >= 0 ? 1 : 0;
      }
  });
}

bool is_extremum(int r, int c, const ResponseLayer& t, const ResponseLayer& m, const ResponseLayer& b, float thresh) {
  // The margin comes from the largest filter of the three, in cells of its own grid: filter 27 at
  // step 2 gives 7, so the first row tested is 8. It also keeps the neighbour reads below inside
  // the layer.
  const int border = (t.filter + 1) / (2 * t.step);
  if (r <= border || r >= t.height - border || c <= border || c >= t.width - border) return false;
  const float candidate = m.at(r, c, t);
  if (candidate < thresh) return false;
  for (int rr = -1; rr <= 1; ++rr)
    for (int cc = -1; cc <= 1; ++cc) {
      // Equality rejects too, so a plateau of equal responses yields no point.
      if (t.at(r + rr, c + cc) >= candidate || ((rr != 0 || cc != 0) && m.at(r + rr, c + cc, t) >= candidate) ||
          b.at(r + rr, c + cc, t) >= candidate)
        return false;
    }
  return true;
}

// Fits a 3-D quadratic around the extremum; keeps it when the offset stays within half a cell.
bool interpolate(int r, int c, const ResponseLayer& t, const ResponseLayer& m, const ResponseLayer& b, Ipoint& out) {
  const double v = m.at(r, c, t);
  // Central differences over the 3 x 3 x 3 neighbourhood, in units of one cell of the top layer
  // and one layer step.
  const double dx = (m.at(r, c + 1, t) - m.at(r, c - 1, t)) / 2.0;
  const double dy = (m.at(r + 1, c, t) - m.at(r - 1, c, t)) / 2.0;
  const double ds = (t.at(r, c) - b.at(r, c, t)) / 2.0;
  const double dxx = m.at(r, c + 1, t) + m.at(r, c - 1, t) - 2 * v;
  const double dyy = m.at(r + 1, c, t) + m.at(r - 1, c, t) - 2 * v;
  const double dss = t.at(r, c) + b.at(r, c, t) - 2 * v;
  const double dxy = (m.at(r + 1, c + 1, t) - m.at(r + 1, c - 1, t) - m.at(r - 1, c + 1, t) + m.at(r - 1, c - 1, t)) / 4.0;
  const double dxs = (t.at(r, c + 1) - t.at(r, c - 1) - b.at(r, c + 1, t) + b.at(r, c - 1, t)) / 4.0;
  const double dys = (t.at(r + 1, c) - t.at(r - 1, c) - b.at(r + 1, c, t) + b.at(r - 1, c, t)) / 4.0;
  cv::Matx33d H(dxx, dxy, dxs, dxy, dyy, dys, dxs, dys, dss);
  cv::Vec3d D(dx, dy, ds), o;
  // The Mat around o shares its memory, so the solution is written into o. The peak offset is its
  // negative, and a singular system drops the point.
  if (!cv::solve(cv::Mat(H), cv::Mat(D), cv::Mat(o, false), cv::DECOMP_LU)) return false;
  const double xc = -o[0], xr = -o[1], xi = -o[2];
  if (!(std::fabs(xi) < 0.5 && std::fabs(xr) < 0.5 && std::fabs(xc) < 0.5)) return false;
  const int filter_step = m.filter - b.filter;
  out.x = static_cast<float>((c + xc) * t.step);
  out.y = static_cast<float>((r + xr) * t.step);
  // 0.1333 is about 1.2 / 9, the scale per pixel of filter width. With filters 9 and 15 and xi =
  // 0.25, the width is 16.5 and the scale about 2.2.
  out.scale = static_cast<float>(0.1333 * (m.filter + xi * filter_step));
  out.orientation = 0.f;
  out.laplacian = m.lap(r, c, t);
  return true;
}

inline float gaussian(float x, float y, float sig) {
  return 1.0f / (2.0f * static_cast<float>(CV_PI) * sig * sig) * std::exp(-(x * x + y * y) / (2.0f * sig * sig));
}

inline float haarX(const IntegralImage& img, int row, int col, int s) {
  // Right half minus left half of an s by s window; haarY takes lower minus upper. s should be
  // even so that the halves fill the window, and the caller ensures this by doubling a rounded
  // scale.
  return img.box(row - s / 2, col, s, s / 2) - img.box(row - s / 2, col - s / 2, s, s / 2);
}
inline float haarY(const IntegralImage& img, int row, int col, int s) {
  return img.box(row, col - s / 2, s / 2, s) - img.box(row - s / 2, col - s / 2, s / 2, s);
}

void describe_one(const IntegralImage& img, Ipoint& p) {
  const float scale = p.scale;
  const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
  const int s2 = 2 * static_cast<int>(std::lround(scale));
  float* desc = p.descriptor;
  int count = 0;
  float len = 0.f;
  float cx = -0.5f, cy = 0.f;
  int i = -8;
  // 4 x 4 subregions of 9 x 9 samples (overlapping by 2), spaced `scale` apart.
  while (i < 12) {
    int j = -8;
    // Stepping back 4 here and forward 9 at the end makes the windows start at -12, -7, -2 and 3,
    // so neighbouring windows share four samples.
    i -= 4;
    cx += 1.f;
    cy = -0.5f;
    while (j < 12) {
      float dx = 0.f, dy = 0.f, mdx = 0.f, mdy = 0.f;
      cy += 1.f;
      j -= 4;
      const int ix = i + 5, jx = j + 5;
      const int xs = static_cast<int>(std::lround(x + ix * scale));
      const int ys = static_cast<int>(std::lround(y + jx * scale));
      for (int k = i; k < i + 9; ++k)
        for (int l = j; l < j + 9; ++l) {
          const int sx = static_cast<int>(std::lround(x + k * scale));
          const int sy = static_cast<int>(std::lround(y + l * scale));
          const float g = gaussian(static_cast<float>(xs - sx), static_cast<float>(ys - sy), 2.5f * scale);
          const float rx = g * haarX(img, sy, sx, s2);
          const float ry = g * haarY(img, sy, sx, s2);
          dx += rx;
          dy += ry;
          mdx += std::fabs(rx);
          mdy += std::fabs(ry);
        }
      // cx and cy run through 0.5, 1.5, 2.5 and 3.5, so subtracting 2 weights the 4 x 4 grid
      // evenly about its centre.
      const float g2 = gaussian(cx - 2.f, cy - 2.f, 1.5f);
      desc[count++] = dx * g2;
      desc[count++] = dy * g2;
      desc[count++] = mdx * g2;
      desc[count++] = mdy * g2;
      // Adds the squares of the four entries just stored, so the final division gives the
      // descriptor unit length. A patch without any gradient keeps its zeros.
      len += (dx * dx + dy * dy + mdx * mdx + mdy * mdy) * g2 * g2;
      j += 9;
    }
    i += 9;
  }
  len = std::sqrt(len);
  if (len > 0.f)
    for (float& v : p.descriptor) v /= len;
}

}  // namespace

std::vector<Ipoint> detect(const IntegralImage& img, const Settings& s) {
  const int octaves = std::clamp(s.octaves, 1, 5);
  const int step0 = s.init_sample >= 1 ? s.init_sample : 2;
  // Layers of each octave (filter sizes 9 15 21 27 | 15 27 39 51 | 27 51 75 99 | 51 99 147 195 |
  // 99 195 291 387): each octave shares two layers with the one before.
  static const int filter_map[5][4] = {{0, 1, 2, 3}, {1, 3, 4, 5}, {3, 5, 6, 7}, {5, 7, 8, 9}, {7, 9, 10, 11}};
  std::vector<ResponseLayer> layers;
  layers.reserve(16);
  const int w = img.width() / step0, h = img.height() / step0;
  if (w < 1 || h < 1) return {};
  auto add = [&](int div, int filter) {
    const int step = step0 * div;
    // Every layer is at least one cell wide and high, so the width ratio between layers never
    // divides by zero.
    layers.emplace_back(std::max(w / div, 1), std::max(h / div, 1), step, filter);
  };
  // The order of these calls fixes the indices used by filter_map. Two octaves need indices up to
  // 5, and exactly six layers exist by then.
  add(1, 9); add(1, 15); add(1, 21); add(1, 27);
  if (octaves >= 2) { add(2, 39); add(2, 51); }
  if (octaves >= 3) { add(4, 75); add(4, 99); }
  if (octaves >= 4) { add(8, 147); add(8, 195); }
  if (octaves >= 5) { add(16, 291); add(16, 387); }
  // All layers must be filled before the search, since each test reads three of them.
  for (ResponseLayer& rl : layers) build(img, rl);

  std::vector<Ipoint> points;
  for (int o = 0; o < octaves; ++o)
    for (int i = 0; i <= 1; ++i) {
      // Each octave tests two overlapping triples; in the first one the middle filters are 15 and
      // 21.
      const ResponseLayer& b = layers.at(filter_map[o][i]);
      const ResponseLayer& m = layers.at(filter_map[o][i + 1]);
      const ResponseLayer& t = layers.at(filter_map[o][i + 2]);
      for (int r = 0; r < t.height; ++r)
        for (int c = 0; c < t.width; ++c)
          if (is_extremum(r, c, t, m, b, s.threshold)) {
            Ipoint p;
            if (interpolate(r, c, t, m, b, p)) points.push_back(p);
          }
    }
  return points;
}

void describe_upright(const IntegralImage& img, std::vector<Ipoint>& points) {
  // Each task writes only its own points and reads the shared integral image, so no locking is
  // needed.
  cv::parallel_for_(cv::Range(0, static_cast<int>(points.size())), [&](const cv::Range& r) {
    for (int i = r.start; i < r.end; ++i) describe_one(img, points[i]);
  });
}

std::vector<Ipoint> detect_and_describe(const cv::Mat& grey8, const Settings& s) {
  IntegralImage img(grey8);
  std::vector<Ipoint> points = detect(img, s);
  describe_upright(img, points);
  return points;
}

}  // namespace surf
