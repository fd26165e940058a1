/*
 * Builds the raw material of the generated pictures (noise fields, light and dust effects, tiling
 * frame pieces, shared button parts) and encodes finished pictures to disk. The random parts take
 * a salt that feeds either hash3 or a cv::RNG seeded on entry, so no random state lasts between
 * calls. Where a cv::RNG is used, the sequence of draws is part of the picture: adding or moving
 * one changes what follows it. Light effects add to float pictures without clamping, and
 * writePicture brings the values into 8 bits.
 */
#include "draw.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace gen {

uint32_t hash3(int x, int y, uint32_t salt) {
  // Unsigned arithmetic wraps by definition, so negative coordinates hash as well as positive
  // ones. The later shifts fold high bits into low ones between multiplications.
  uint32_t h = salt * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA77u ^ static_cast<uint32_t>(y) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

cv::Mat fbm(cv::Size size, uint32_t salt, int baseCells, int octaves, float persistence) {
  cv::Mat acc(size, CV_32F, cv::Scalar(0));
  float amp = 1.0f, total = 0.0f;
  int cells = std::max(2, baseCells);
  const float aspect = static_cast<float>(size.height) / static_cast<float>(size.width);
  for (int o = 0; o < octaves; ++o) {
    // Three spare cells per axis keep the cropped area away from the grid's rim, where the cubic
    // filter lacks real neighbours. For 800x400 and 4 cells the grid is 7x5.
    const int gw = cells + 3, gh = std::max(2, static_cast<int>(cells * aspect)) + 3;
    cv::Mat grid(gh, gw, CV_32F);
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) grid.at<float>(y, x) = hashUnit(x, y, salt + 977u * static_cast<uint32_t>(o));
    cv::Mat up;
    // The enlargement covers the spare cells too: 800x400 with a 7x5 grid becomes 1400x1000, so a
    // cell is 200 pixels both ways and the crop below starts at (200, 200).
    cv::resize(grid, up, cv::Size(size.width + size.width * 3 / cells, size.height + size.height * 3 / std::max(1, gh - 3)),
               0, 0, cv::INTER_CUBIC);
    acc += up(cv::Rect(size.width / cells, size.height / std::max(1, gh - 3), size.width, size.height)) * amp;
    total += amp;
    amp *= persistence;
    cells *= 2;
    // Stops once a grid would have more cells than the picture has columns. Since total counts
    // just the octaves added so far, the division below stays right after an early exit.
    if (cells > size.width) break;
  }
  acc /= total;
  return acc;
}

static float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

float periodicNoise(float u, float v, int cellsU, int cellsV, uint32_t salt, int octaves) {
  float sum = 0.0f, amp = 1.0f, total = 0.0f;
  for (int o = 0; o < octaves; ++o) {
    // Doubling keeps the cell count whole, so each octave still closes on itself when u goes from
    // 0 to 1. cellsU must be at least 1, as cu is a modulus; cellsV of 0 becomes a single row,
    // which makes the noise constant across v.
    const int cu = cellsU << o, cv = std::max(1, cellsV << o);
    const float x = u * cu, y = v * cv;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = smooth(x - x0), fy = smooth(y - y0);
    auto at = [&](int gx, int gy) {
      // The remainder of a negative number is negative in C++, hence the second wrap: with cu = 4,
      // gx = -1 gives 3 and gx = 4 gives 0, the same lattice point as the start.
      return hashUnit(((gx % cu) + cu) % cu, ((gy % cv) + cv) % cv, salt + 131u * static_cast<uint32_t>(o));
    };
    const float a = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    const float b = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    sum += (a * (1 - fy) + b * fy) * amp;
    total += amp;
    amp *= 0.5f;
  }
  return sum / total;
}

cv::Mat grain(cv::Size size, uint32_t salt, double soft) {
  cv::Mat g(size, CV_32F);
  cv::RNG rng(salt);
  rng.fill(g, cv::RNG::NORMAL, 0.0, 1.0);
  // Blurring shrinks the spread of the noise, so it is centred and scaled back to deviation 1;
  // callers can then change softness without changing strength. The 1e-6 floor avoids dividing by
  // zero on a flat result.
  if (soft > 0) {
    cv::GaussianBlur(g, g, cv::Size(0, 0), soft);
    cv::Scalar mean, dev;
    cv::meanStdDev(g, mean, dev);
    g = (g - mean[0]) / std::max(1e-6, dev[0]);
  }
  return g;
}

void addBokeh(cv::Mat& bgr, uint32_t salt, int count, float minR, float maxR, cv::Vec3f tint, float strength) {
  cv::RNG rng(salt);
  // Discs go on a layer of their own so that the blur leaves the picture beneath untouched. On the
  // layer a later disc replaces an earlier one where they overlap.
  cv::Mat layer(bgr.size(), CV_32FC3, cv::Scalar::all(0));
  for (int i = 0; i < count; ++i) {
    const cv::Point c(rng.uniform(0, bgr.cols), rng.uniform(0, bgr.rows));
    const int r = static_cast<int>(rng.uniform(minR, maxR));
    const float k = rng.uniform(0.35f, 1.0f);
    const cv::Vec3f hue(tint[0] * rng.uniform(0.7f, 1.0f), tint[1] * rng.uniform(0.7f, 1.0f), tint[2] * rng.uniform(0.8f, 1.0f));
    cv::circle(layer, c, r, cv::Scalar(hue[0] * k * 0.6, hue[1] * k * 0.6, hue[2] * k * 0.6), cv::FILLED, cv::LINE_AA);
    // A full-strength rim over the 60% fill gives the bright edge of an out-of-focus light; a
    // radius of 40 gets a rim 4 thick.
    cv::circle(layer, c, r, cv::Scalar(hue[0] * k, hue[1] * k, hue[2] * k), std::max(1, r / 10), cv::LINE_AA);
  }
  cv::GaussianBlur(layer, layer, cv::Size(0, 0), std::max(1.0, minR * 0.12));
  bgr += layer * strength;
}

void addLightLeak(cv::Mat& bgr, uint32_t salt, int blobs, cv::Vec3f a, cv::Vec3f b, float strength) {
  cv::RNG rng(salt);
  // The blobs are drawn 96 pixels wide and enlarged, which makes a very wide blur cheap. A
  // 1600x1200 picture uses 96x72, and its blur of 96/14 small pixels ends up about 114 pixels
  // wide.
  const int sw = 96, sh = std::max(8, 96 * bgr.rows / bgr.cols);
  cv::Mat small(sh, sw, CV_32FC3, cv::Scalar::all(0));
  for (int i = 0; i < blobs; ++i) {
    // Blobs sit on or near an edge, like light that got into the camera.
    const int edge = rng.uniform(0, 4);
    // The upper bound of uniform is exclusive, so edge is 0..3 and one branch sets the centre. It
    // may lie up to a sixth outside the canvas; drawing clips the rest.
    cv::Point c;
    if (edge == 0) c = cv::Point(rng.uniform(0, sw), rng.uniform(-sh / 6, sh / 6));
    if (edge == 1) c = cv::Point(rng.uniform(sw - sw / 6, sw + sw / 6), rng.uniform(0, sh));
    if (edge == 2) c = cv::Point(rng.uniform(0, sw), rng.uniform(sh - sh / 6, sh + sh / 6));
    if (edge == 3) c = cv::Point(rng.uniform(-sw / 6, sw / 6), rng.uniform(0, sh));
    const float t = rng.uniform(0.0f, 1.0f);
    const cv::Vec3f col = a * (1 - t) + b * t;
    cv::ellipse(small, c, cv::Size(rng.uniform(sw / 8, sw / 3), rng.uniform(sh / 6, sh / 2)), rng.uniform(0.0, 180.0), 0, 360,
                cv::Scalar(col[0], col[1], col[2]), cv::FILLED, cv::LINE_AA);
  }
  cv::GaussianBlur(small, small, cv::Size(0, 0), sw / 14.0);
  cv::Mat up;
  cv::resize(small, up, bgr.size(), 0, 0, cv::INTER_CUBIC);
  bgr += up * strength;
}

void addScratches(cv::Mat& one, uint32_t salt, int count, float value) {
  cv::RNG rng(salt);
  for (int i = 0; i < count; ++i) {
    const int x = rng.uniform(0, one.cols);
    // Scratches may start above the picture: with 1000 rows, a start of -500 and a length of 300
    // end at -200 and leave no mark, so count is an upper limit.
    const int y0 = rng.uniform(-one.rows / 2, one.rows / 2);
    const int len = rng.uniform(one.rows / 4, one.rows + one.rows / 2);
    // The + 1 makes the range symmetric despite the exclusive bound: 1200 columns give -20..20.
    // Below 60 columns the drift is 0.
    const int drift = rng.uniform(-one.cols / 60, one.cols / 60 + 1);
    const float v = value * rng.uniform(0.3f, 1.0f);
    cv::line(one, cv::Point(x, y0), cv::Point(x + drift, y0 + len), cv::Scalar(v), rng.uniform(1, 3), cv::LINE_AA);
  }
}

void addDust(cv::Mat& one, uint32_t salt, int count, float value) {
  cv::RNG rng(salt);
  // Sizes are meant for a picture 1600 wide and scale with it, so dust covers the same share of a
  // larger one.
  const float unit = one.cols / 1600.0f;
  for (int i = 0; i < count; ++i) {
    const cv::Point c(rng.uniform(0, one.cols), rng.uniform(0, one.rows));
    const float v = value * rng.uniform(0.4f, 1.0f);
    if (rng.uniform(0, 5) == 0) {  // a hair: a short curved stroke
      std::vector<cv::Point> pts{c};
      cv::Point p = c;
      double ang = rng.uniform(0.0, 6.283);
      for (int k = 0; k < 8; ++k) {
        // The heading wanders by up to half a radian per step, which bends the hair gently instead
        // of scattering its points.
        ang += rng.uniform(-0.5, 0.5);
        p += cv::Point(static_cast<int>(std::cos(ang) * 9 * unit), static_cast<int>(std::sin(ang) * 9 * unit));
        pts.push_back(p);
      }
      cv::polylines(one, pts, false, cv::Scalar(v), std::max(1, static_cast<int>(unit)), cv::LINE_AA);
    } else {
      cv::circle(one, c, std::max(1, static_cast<int>(rng.uniform(0.5f, 3.0f) * unit)), cv::Scalar(v), cv::FILLED, cv::LINE_AA);
    }
  }
}

cv::Mat radial(cv::Size size, float inner, float edge, float power) {
  cv::Mat m(size, CV_32F);
  const float cx = (size.width - 1) * 0.5f, cy = (size.height - 1) * 0.5f;
  // Distance from centre to corner, so d reaches 1 in the corners whatever the aspect.
  const float rmax = std::sqrt(cx * cx + cy * cy);
  for (int y = 0; y < size.height; ++y) {
    float* r = m.ptr<float>(y);
    for (int x = 0; x < size.width; ++x) {
      const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / rmax;
      // inner must be below 1, as the rest of the radius is the divisor. With inner 0.4, edge 0.5
      // and power 2, d = 0.7 gives t = 0.5 and a factor of 0.875.
      const float t = std::clamp((d - inner) / (1.0f - inner), 0.0f, 1.0f);
      r[x] = 1.0f + (edge - 1.0f) * std::pow(t, power);
    }
  }
  return m;
}

// The small version is made from the encoded bytes, and is not written if the full one fails.
bool writePicture(const std::string& dir, const std::string& name, const cv::Mat& picture, double smallScale) {
  cv::Mat bytes;
  picture.convertTo(bytes, picture.channels() == 4 ? CV_8UC4 : CV_8UC3, 255.0);
  // The length test keeps size() - 4 from wrapping on short names. The match is case-sensitive.
  const bool jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
  // JPEG holds no alpha; the channel is dropped without blending, so colours under transparent
  // pixels become visible.
  if (jpeg && bytes.channels() == 4) cv::cvtColor(bytes, bytes, cv::COLOR_BGRA2BGR);
  const std::vector<int> params = jpeg ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, 92}
                                       : std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, 1};
  cv::Mat small;
  const cv::Size ss(std::max(2, static_cast<int>(std::lround(bytes.cols * smallScale))),
                    std::max(2, static_cast<int>(std::lround(bytes.rows * smallScale))));
  cv::resize(bytes, small, ss, 0, 0, cv::INTER_AREA);
  // Names keep their extension ("m_vtg.png"); imwrite picks the codec from it.
  return cv::imwrite(dir + "/m_" + name, bytes, params) && cv::imwrite(dir + "/s_" + name, small, params);
}

void drawPieces(const FrameStyle& style, int thickness, int length, cv::Mat pieces[8]) {
  const int t = thickness, L = length;
  auto paint = [&](cv::Mat& m, int w, int h, auto uv) {
    m.create(h, w, CV_32FC4);
    for (int y = 0; y < h; ++y) {
      cv::Vec4f* r = m.ptr<cv::Vec4f>(y);
      for (int x = 0; x < w; ++x) {
        float u, v;
        uv(x, y, u, v);
        // Only v is clamped; u reaches the style as computed.
        r[x] = style(u, std::clamp(v, 0.0f, 1.0f));
      }
    }
  };
  const float ft = static_cast<float>(t), fl = static_cast<float>(L);
  // Corners: mitred, so the bands across the border turn the corner; u stays at the edges' start.
  paint(pieces[0], t, t, [&](int x, int y, float& u, float& v) { u = 0.0f; v = (std::min(x, y) + 0.5f) / ft; });
  // The nearer outer side decides v. With t = 10, pixel (7, 7) gives 0.25, the value the right
  // edge has at x = 7, so the bands meet.
  paint(pieces[2], t, t, [&](int x, int y, float& u, float& v) { u = 0.0f; v = (std::min(t - 1 - x, y) + 0.5f) / ft; });
  paint(pieces[4], t, t, [&](int x, int y, float& u, float& v) { u = 0.0f; v = (std::min(t - 1 - x, t - 1 - y) + 0.5f) / ft; });
  paint(pieces[6], t, t, [&](int x, int y, float& u, float& v) { u = 0.0f; v = (std::min(x, t - 1 - y) + 0.5f) / ft; });
  // Edges: u runs along the border (whole periods, so repeated pieces join), v across it.
  paint(pieces[1], L, t, [&](int x, int y, float& u, float& v) { u = x / fl; v = (y + 0.5f) / ft; });
  // u runs downwards on both sides and rightwards on top and bottom. It stops one step short of 1
  // (63/64 for length 64), as the next repeat supplies that pixel at u = 0.
  paint(pieces[3], t, L, [&](int x, int y, float& u, float& v) { u = y / fl; v = (t - 1 - x + 0.5f) / ft; });
  paint(pieces[5], L, t, [&](int x, int y, float& u, float& v) { u = x / fl; v = (t - 1 - y + 0.5f) / ft; });
  paint(pieces[7], t, L, [&](int x, int y, float& u, float& v) { u = y / fl; v = (x + 0.5f) / ft; });
}

bool writePng(const std::string& dir, const std::string& name, const cv::Mat& picture) {
  if (!cv::imwrite(dir + "/" + name, picture, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
    std::fprintf(stderr, "could not write %s\n", name.c_str());
    return false;
  }
  return true;
}

// Call this before drawing the glyph: the plate is laid at once, and later strokes must land on
// top of it.
cv::Scalar barButtonInk(Sketch& button, bool on, const Plate& plate, cv::Scalar offInk) {
  if (!on) return offInk;
  if (!plate.rect.empty()) button.box(plate.rect, plate.radius, plate.shade.colour, plate.shade.alpha);
  return kAmber;
}

Sketch barBacking(cv::Size size, Shade top, Shade bottom, Shade rule) {
  Sketch s(size.width, size.height);
  s.verticalGradient(top.colour, bottom.colour, top.alpha, bottom.alpha);
  if (rule.alpha > 0)
    s.line(cv::Point2f(0, 0.5f), cv::Point2f(static_cast<float>(size.width), 0.5f), 1, rule.colour, rule.alpha);
  return s;
}

Sketch lettering(cv::Size size, const std::string& word, CaptionFont font, cv::Scalar colour, const Plate& plate,
                 float inset) {
  Sketch s(size.width, size.height);
  if (!plate.rect.empty()) s.box(plate.rect, plate.radius, plate.shade.colour, plate.shade.alpha);
  // The inset comes off both sides: 60x26 with inset 2 leaves 56x22 for the word.
  s.caption(word, cv::Rect2f(inset, inset, size.width - 2 * inset, size.height - 2 * inset), font, colour, 255);
  return s;
}

}  // namespace gen
