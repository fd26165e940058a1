// Draws every picture the effect scripts, frame descriptions and borders name, as m_<name>
// (full size) and s_<name> (small), into the folder given as the only argument. Each picture is
// made for the blend mode it is used with: overlay-family textures sit around mid-grey (but for the
// surfaces the texture looks lay at a third of their strength or so, which stand well away from
// it), screen and lighten family on black, multiply and burn family on white; masks are grey;
// frame pieces carry alpha with transparent insides. The application's interface pictures and
// button sounds go into the same folder under their own names (app_pictures.cpp, app_sounds.cpp).
#include "app_resources.h"
#include "caption.h"
#include "draw.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using gen::fbm;
const cv::Size kTex(1600, 1200);       // textures, overlays and masks
constexpr double kSmall = 300.0 / 1600.0;  // s_ pictures: 300 px on the texture's long side
constexpr int kPieceT = 192;           // frame piece thickness
constexpr float kPi = 3.14159265f;

cv::Mat merge3(const cv::Mat& b, const cv::Mat& g, const cv::Mat& r) {
  cv::Mat out;
  cv::merge(std::vector<cv::Mat>{b, g, r}, out);
  return out;
}

cv::Mat withAlpha(const cv::Mat& bgr, const cv::Mat& alpha) {
  std::vector<cv::Mat> ch;
  cv::split(bgr, ch);
  ch.push_back(alpha);
  cv::Mat out;
  cv::merge(ch, out);
  return out;
}

cv::Mat clamp01(cv::Mat m) {
  cv::min(m, 1.0, m);
  cv::max(m, 0.0, m);
  return m;
}

// ---- grey-based (overlay, soft light, hard light, vivid/linear light) ---------------------
enum class Grey { Paper, Canvas, Grunge, Concrete, Crackle, Bokeh, Wash, Brushed, Film, Grain };

cv::Mat greyTexture(Grey kind, uint32_t salt, cv::Vec3f cast = {0, 0, 0}) {
  cv::Mat g(kTex, CV_32F, cv::Scalar(0.5));
  switch (kind) {
    case Grey::Paper: {
      g += (fbm(kTex, salt, 5, 6) - 0.5) * 0.22;
      g += gen::grain(kTex, salt + 1, 0.8) * 0.025;
      cv::Mat fib(kTex, CV_32F, cv::Scalar(0));
      gen::addDust(fib, salt + 2, 900, 0.06f);
      cv::GaussianBlur(fib, fib, cv::Size(0, 0), 0.8);
      g += fib;
      if (cast == cv::Vec3f(0, 0, 0)) cast = {-0.04f, 0.0f, 0.035f};
      break;
    }
    case Grey::Canvas: {
      cv::Mat weave(kTex, CV_32F);
      for (int y = 0; y < kTex.height; ++y)
        for (int x = 0; x < kTex.width; ++x) {
          const float a = std::sin(x * 2 * kPi / 7.0f), b = std::sin(y * 2 * kPi / 7.0f);
          weave.at<float>(y, x) = ((x / 7 + y / 7) % 2 ? a * a : b * b) - 0.5f;
        }
      g += weave * 0.16 + (fbm(kTex, salt, 8, 5) - 0.5) * 0.18;
      break;
    }
    case Grey::Grunge: {
      g += (fbm(kTex, salt, 4, 7, 0.6f) - 0.5) * 0.45;
      cv::Mat marks(kTex, CV_32F, cv::Scalar(0));
      gen::addScratches(marks, salt + 3, 40, 0.25f);
      gen::addDust(marks, salt + 4, 500, -0.3f);
      gen::addDust(marks, salt + 5, 300, 0.25f);
      g += marks;
      g = g.mul(gen::radial(kTex, 0.3f, 0.75f)) + (1.0 - gen::radial(kTex, 0.3f, 0.75f)) * 0.35;
      break;
    }
    case Grey::Concrete: {
      g += (fbm(kTex, salt, 24, 5, 0.55f) - 0.5) * 0.3 + gen::grain(kTex, salt + 1, 1.2) * 0.04;
      cv::Mat pits(kTex, CV_32F, cv::Scalar(0));
      gen::addDust(pits, salt + 2, 2500, -0.22f);
      g += pits;
      break;
    }
    case Grey::Crackle: {
      cv::Mat n = fbm(kTex, salt, 10, 5);
      cv::Mat ridge = cv::abs(n * 2.0 - 1.0);
      cv::Mat crack;
      cv::threshold(ridge, crack, 0.05, 1.0, cv::THRESH_BINARY_INV);
      cv::GaussianBlur(crack, crack, cv::Size(0, 0), 1.0);
      g += (fbm(kTex, salt + 7, 6, 4) - 0.5) * 0.2 - crack * 0.3;
      break;
    }
    case Grey::Bokeh: {
      cv::Mat light(kTex, CV_32FC3, cv::Scalar::all(0));
      gen::addBokeh(light, salt, 60, 25, 110, {0.9f, 0.95f, 1.0f}, 0.35f);
      cv::Mat l1;
      cv::cvtColor(light, l1, cv::COLOR_BGR2GRAY);
      g += l1 + (fbm(kTex, salt + 1, 3, 4) - 0.5) * 0.12;
      break;
    }
    case Grey::Wash: {
      // A colour cast that changes over the picture; grey stays the mean.
      cv::Mat a = fbm(kTex, salt, 2, 3) - 0.5, b = fbm(kTex, salt + 9, 2, 3) - 0.5;
      cv::Mat out = merge3(0.5 + a * 0.35 - b * 0.1, 0.5 + b * 0.25, 0.5 - a * 0.3 + b * 0.15);
      out += cv::Scalar(cast[0], cast[1], cast[2]);
      return clamp01(out);
    }
    case Grey::Brushed: {
      cv::Mat n = gen::grain(kTex, salt, 0.0);
      cv::blur(n, n, cv::Size(61, 1));
      cv::Scalar m, d;
      cv::meanStdDev(n, m, d);
      g += (n - m[0]) / d[0] * 0.06 + (fbm(kTex, salt + 1, 3, 3) - 0.5) * 0.15;
      break;
    }
    case Grey::Film: {
      g += gen::grain(kTex, salt, 0.7) * 0.05;
      cv::Mat marks(kTex, CV_32F, cv::Scalar(0));
      gen::addScratches(marks, salt + 1, 18, 0.3f);
      gen::addDust(marks, salt + 2, 260, -0.35f);
      gen::addDust(marks, salt + 3, 120, 0.3f);
      g += marks;
      g = g.mul(gen::radial(kTex, 0.45f, 0.7f, 1.6f)) ;
      g += (1.0 - gen::radial(kTex, 0.45f, 0.7f, 1.6f)) * 0.5 * 0.4;
      break;
    }
    case Grey::Grain: {
      g += gen::grain(kTex, salt, 0.6) * 0.075 + (fbm(kTex, salt + 1, 40, 2) - 0.5) * 0.05;
      cv::Mat marks(kTex, CV_32F, cv::Scalar(0));
      gen::addDust(marks, salt + 2, 120, -0.25f);
      g += marks;
      break;
    }
  }
  cv::Mat out = merge3(g + cast[0], g + cast[1], g + cast[2]);
  return clamp01(out);
}

// ---- black-based (screen, lighten, dodge, exclusion, difference) --------------------------
enum class Light { Leak, Bokeh, Dust, Flare, Sparkle, Prism, Glow };

cv::Mat lightTexture(Light kind, uint32_t salt, cv::Vec3f a, cv::Vec3f b) {
  cv::Mat c(kTex, CV_32FC3, cv::Scalar::all(0));
  switch (kind) {
    case Light::Leak:
      gen::addLightLeak(c, salt, 7, a, b, 1.0f);
      gen::addBokeh(c, salt + 1, 12, 20, 70, (a + b) * 0.5f, 0.25f);
      break;
    case Light::Bokeh:
      gen::addBokeh(c, salt, 90, 18, 120, a, 0.8f);
      gen::addBokeh(c, salt + 5, 40, 40, 160, b, 0.5f);
      break;
    case Light::Dust: {
      cv::Mat one(kTex, CV_32F, cv::Scalar(0));
      gen::addDust(one, salt, 700, 0.9f);
      gen::addScratches(one, salt + 1, 30, 0.7f);
      c = merge3(one * a[0], one * a[1], one * a[2]);
      gen::addLightLeak(c, salt + 2, 3, b * 0.4f, b * 0.2f, 1.0f);
      break;
    }
    case Light::Flare: {
      const cv::Point2f src(kTex.width * 0.18f, kTex.height * 0.15f);
      for (int y = 0; y < kTex.height; ++y)
        for (int x = 0; x < kTex.width; ++x) {
          const float dx = x - src.x, dy = y - src.y;
          const float d = std::sqrt(dx * dx + dy * dy) / kTex.width;
          const float ang = std::atan2(dy, dx);
          const float rays = 0.5f + 0.5f * std::cos(ang * 14.0f + std::sin(ang * 5.0f));
          const float v = std::exp(-d * 5.0f) * (0.55f + 0.45f * rays) + 0.25f * std::exp(-std::pow((d - 0.55f) * 18.0f, 2.0f));
          c.at<cv::Vec3f>(y, x) = a * v + b * (v * v);
        }
      gen::addBokeh(c, salt, 10, 15, 60, b, 0.3f);
      break;
    }
    case Light::Sparkle: {
      cv::RNG rng(salt);
      for (int i = 0; i < 160; ++i) {
        const cv::Point p(rng.uniform(0, kTex.width), rng.uniform(0, kTex.height));
        const float s = rng.uniform(0.2f, 1.0f);
        const int len = static_cast<int>(rng.uniform(6.0f, 40.0f) * s);
        const cv::Scalar col(a[0] * s, a[1] * s, a[2] * s);
        cv::line(c, p - cv::Point(len, 0), p + cv::Point(len, 0), col, 1, cv::LINE_AA);
        cv::line(c, p - cv::Point(0, len), p + cv::Point(0, len), col, 1, cv::LINE_AA);
        cv::circle(c, p, std::max(1, len / 8), col * 1.3, cv::FILLED, cv::LINE_AA);
      }
      cv::Mat glow;
      cv::GaussianBlur(c, glow, cv::Size(0, 0), 6);
      c += glow * 2.0;
      gen::addLightLeak(c, salt + 1, 3, b * 0.5f, a * 0.3f, 1.0f);
      break;
    }
    case Light::Prism:
      for (int y = 0; y < kTex.height; ++y)
        for (int x = 0; x < kTex.width; ++x) {
          const float t = (x * 0.8f + y * 0.6f) / (kTex.width * 0.8f + kTex.height * 0.6f);
          const float band = std::exp(-std::pow((t - 0.32f) * 7.0f, 2.0f)) + 0.6f * std::exp(-std::pow((t - 0.8f) * 10.0f, 2.0f));
          const float h = t * 10.0f;
          c.at<cv::Vec3f>(y, x) = cv::Vec3f(0.5f + 0.5f * std::cos(h), 0.5f + 0.5f * std::cos(h - 2.1f), 0.5f + 0.5f * std::cos(h - 4.2f)) * band * 0.8f;
        }
      gen::addLightLeak(c, salt, 2, a * 0.5f, b * 0.5f, 1.0f);
      break;
    case Light::Glow: {
      cv::Mat r = 1.0 - gen::radial(kTex, 0.0f, 0.0f, 0.8f);  // 0 centre .. 1 corners
      cv::Mat inv = 1.0 - r;
      c = merge3(inv * a[0] * 0.5, inv * a[1] * 0.5, inv * a[2] * 0.5);
      gen::addLightLeak(c, salt, 4, a, b, 0.7f);
      break;
    }
  }
  return clamp01(c);
}

// ---- white-based (multiply, darken, burn) -------------------------------------------------
enum class Dark { Stains, Burnt, Dirt, Warm };

cv::Mat darkTexture(Dark kind, uint32_t salt) {
  cv::Mat w(kTex, CV_32F, cv::Scalar(1.0));
  cv::Vec3f tint(0.92f, 0.96f, 1.0f);
  switch (kind) {
    case Dark::Stains: {
      w -= (fbm(kTex, salt, 4, 6, 0.55f)) * 0.22;
      cv::RNG rng(salt);
      cv::Mat rings(kTex, CV_32F, cv::Scalar(0));
      for (int i = 0; i < 6; ++i) {  // coffee rings
        const cv::Point c(rng.uniform(0, kTex.width), rng.uniform(0, kTex.height));
        const int r = rng.uniform(60, 220);
        cv::circle(rings, c, r, cv::Scalar(0.25), rng.uniform(3, 9), cv::LINE_AA);
        cv::circle(rings, c, r, cv::Scalar(0.06), cv::FILLED, cv::LINE_AA);
      }
      cv::GaussianBlur(rings, rings, cv::Size(0, 0), 3);
      w -= rings;
      tint = {0.85f, 0.93f, 1.0f};
      break;
    }
    case Dark::Burnt: {
      cv::Mat edge = gen::radial(kTex, 0.35f, 0.15f, 1.7f);
      w = edge - (fbm(kTex, salt, 5, 5) - 0.5).mul(1.0 - edge) * 0.25;
      tint = {0.7f, 0.85f, 1.0f};
      break;
    }
    case Dark::Dirt: {
      cv::Mat marks(kTex, CV_32F, cv::Scalar(0));
      gen::addDust(marks, salt, 900, 0.7f);
      gen::addScratches(marks, salt + 1, 25, 0.5f);
      w -= marks + fbm(kTex, salt + 2, 6, 5) * 0.1;
      tint = {0.95f, 0.97f, 1.0f};
      break;
    }
    case Dark::Warm: {
      cv::Mat edge = gen::radial(kTex, 0.2f, 0.72f, 1.5f);
      w = edge;
      tint = {0.82f, 0.92f, 1.0f};
      break;
    }
  }
  // Darker parts pick up the tint; white stays white.
  cv::Mat out = merge3(1.0 - (1.0 - w) * (2.0 - tint[0]), 1.0 - (1.0 - w) * (2.0 - tint[1]), 1.0 - (1.0 - w) * (2.0 - tint[2]));
  return clamp01(out);
}

// ---- masks and alpha pictures -------------------------------------------------------------
cv::Mat greyMask(const cv::Mat& one) {
  cv::Mat c = clamp01(one.clone());
  return merge3(c, c, c);
}

// Light that covers by its alpha: colour from the light, alpha from its brightness.
cv::Mat alphaFromLight(const cv::Mat& light, float maxAlpha) {
  cv::Mat grey;
  cv::cvtColor(light, grey, cv::COLOR_BGR2GRAY);
  cv::Mat a = clamp01(grey * (maxAlpha * 1.6));
  cv::Mat col = light.clone();
  // Un-premultiplied colour: brighten where alpha is small so the edges do not go grey.
  cv::Mat denom;
  cv::max(grey, 0.05, denom);
  std::vector<cv::Mat> ch;
  cv::split(col, ch);
  for (cv::Mat& m : ch) m = clamp01(m / denom * 0.85);
  cv::merge(ch, col);
  return withAlpha(col, a);
}

cv::Mat alphaGrey(const cv::Mat& greyBgr, const cv::Mat& alpha) { return withAlpha(greyBgr, clamp01(alpha.clone())); }

// ---- frames -------------------------------------------------------------------------------
cv::Vec4f bgra(cv::Vec3f c, float a) { return {c[0], c[1], c[2], a}; }
float sstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Bevel shading across the border: lit outer lip, shaded inner lip.
float bevel(float v) { return 1.0f + 0.18f * (1.0f - sstep(0.0f, 0.12f, v)) - 0.3f * sstep(0.86f, 1.0f, v); }

gen::FrameStyle woodStyle(uint32_t salt, int periods) {
  return [=](float u, float v) {
    const float n = gen::periodicNoise(u, v * 0.2f, 4 * periods, 1, salt, 3);
    const float rings = 0.5f + 0.5f * std::sin((v * 9.0f + n * 6.0f) * kPi);
    const cv::Vec3f dark(0.10f, 0.20f, 0.36f), light(0.28f, 0.46f, 0.66f);
    const cv::Vec3f c = (dark * (1 - rings) + light * rings) * bevel(v);
    return bgra(c, 1.0f);
  };
}

gen::FrameStyle goldStyle(uint32_t salt, int beads) {
  return [=](float u, float v) {
    const float sheen = 0.65f + 0.35f * std::cos((v * 2.2f + 0.2f) * kPi);
    cv::Vec3f c = cv::Vec3f(0.25f, 0.62f, 0.86f) * sheen;
    // A row of beads in the middle of the band, a thin line on each side.
    const float bu = std::fmod(u * beads, 1.0f) - 0.5f, bv = (v - 0.5f) * 3.0f;
    const float bead = std::max(0.0f, 1.0f - std::sqrt(bu * bu + bv * bv) * 2.4f);
    const float lines = std::max(std::exp(-std::pow((v - 0.18f) * 40, 2.0f)), std::exp(-std::pow((v - 0.82f) * 40, 2.0f)));
    c = c * (0.75f + 0.6f * bead + 0.4f * lines);
    c *= 0.92f + 0.08f * gen::periodicNoise(u, v, 16 * beads / 4 + 4, 2, salt, 2);
    return bgra(c * bevel(v), 1.0f);
  };
}

gen::FrameStyle matStyle(cv::Vec3f paper, uint32_t salt, int periods) {
  return [=](float u, float v) {
    const float tex = 0.95f + 0.05f * gen::periodicNoise(u, v, 24 * periods, 6, salt, 3);
    cv::Vec3f c = paper * tex;
    const float groove = std::exp(-std::pow((v - 0.9f) * 35.0f, 2.0f));
    c = c * (1.0f - 0.35f * groove);
    return bgra(c, 1.0f);
  };
}

gen::FrameStyle filmStyle(int holes) {
  return [=](float u, float v) {
    // Black strip with rounded sprocket holes along the outer half.
    const float hu = std::fmod(u * holes, 1.0f);
    const bool hole = hu > 0.3f && hu < 0.7f && v > 0.2f && v < 0.5f;
    const float inner = sstep(0.9f, 1.0f, v);
    cv::Vec3f c(0.06f, 0.06f, 0.07f);
    return bgra(c, hole ? 0.0f : 1.0f - 0.15f * inner);
  };
}

gen::FrameStyle laceStyle(int scallops, cv::Vec3f col) {
  return [=](float u, float v) {
    const float s = std::fabs(std::sin(u * scallops * kPi));
    const float edge = 0.62f + 0.3f * s;  // scalloped inner edge
    const float a = 1.0f - sstep(edge - 0.03f, edge + 0.03f, v);
    // Small holes in a row.
    const float hu = std::fmod(u * scallops * 2, 1.0f) - 0.5f, hv = (v - 0.4f) * 6.0f;
    const float hole = (hu * hu + hv * hv) < 0.05f ? 1.0f : 0.0f;
    return bgra(col * (0.9f + 0.1f * s), a * (1.0f - hole));
  };
}

gen::FrameStyle tornStyle(uint32_t salt, int periods, cv::Vec3f col) {
  return [=](float u, float v) {
    const float n = gen::periodicNoise(u, 0.0f, 12 * periods, 1, salt, 4);
    const float edge = 0.55f + 0.35f * n;
    const float a = 1.0f - sstep(edge - 0.015f, edge + 0.015f, v);
    const float fibre = 0.93f + 0.07f * gen::periodicNoise(u, v, 40 * periods, 8, salt + 3, 2);
    const float shade = 1.0f - 0.25f * sstep(edge - 0.12f, edge, v);
    return bgra(col * fibre * shade, a);
  };
}

gen::FrameStyle brushStyle(uint32_t salt, int periods) {
  return [=](float u, float v) {
    const float n = gen::periodicNoise(u, v, 30 * periods, 3, salt, 4);
    const float edge = 0.5f + 0.4f * gen::periodicNoise(u, 0.0f, 6 * periods, 1, salt + 1, 3);
    const float a = 1.0f - sstep(edge - 0.1f, edge + 0.05f, v + (n - 0.5f) * 0.25f);
    return bgra(cv::Vec3f(0.05f, 0.05f, 0.06f) * (0.8f + 0.4f * n), a);
  };
}

gen::FrameStyle stripeStyle(int periods, cv::Vec3f a, cv::Vec3f b) {
  return [=](float u, float v) {
    const float t = std::fmod(u * periods * 6 + v * 1.0f, 1.0f);
    const cv::Vec3f c = t < 0.5f ? a : b;
    return bgra(c * bevel(v), 1.0f);
  };
}

gen::FrameStyle mosaicStyle(uint32_t salt, int periods) {
  return [=](float u, float v) {
    const int tu = static_cast<int>(u * periods * 8), tv = static_cast<int>(v * 2);
    const float fu = u * periods * 8 - tu, fv = v * 2 - tv;
    const bool grout = fu < 0.06f || fu > 0.94f || fv < 0.06f || fv > 0.94f;
    const float r = gen::hashUnit(tu % (periods * 8), tv, salt);
    const cv::Vec3f tile = r < 0.33f ? cv::Vec3f(0.55f, 0.35f, 0.15f) : r < 0.66f ? cv::Vec3f(0.7f, 0.6f, 0.3f) : cv::Vec3f(0.45f, 0.55f, 0.75f);
    return bgra(grout ? cv::Vec3f(0.85f, 0.88f, 0.9f) : tile, 1.0f);
  };
}

gen::FrameStyle lineStyle(cv::Vec3f col, float w) {
  return [=](float, float v) {
    const float l1 = std::exp(-std::pow((v - 0.3f) / w, 2.0f)), l2 = std::exp(-std::pow((v - 0.7f) / (w * 0.6f), 2.0f));
    return bgra(col, std::clamp(std::max(l1, l2), 0.0f, 1.0f));
  };
}

gen::FrameStyle dotsStyle(int periods, cv::Vec3f ground, cv::Vec3f dot) {
  return [=](float u, float v) {
    const float du = std::fmod(u * periods * 5, 1.0f) - 0.5f, dv = (v - 0.45f) * 2.2f;
    const float r = std::sqrt(du * du + dv * dv);
    const float petal = 0.3f + 0.08f * std::cos(5.0f * std::atan2(dv, du));
    const float f = 1.0f - sstep(petal - 0.03f, petal + 0.03f, r);
    const cv::Vec3f c = ground * (1 - f) + dot * f;
    return bgra(c * bevel(v), 1.0f);
  };
}

gen::FrameStyle fogStyle(cv::Vec3f col) {
  return [=](float u, float v) { return bgra(col, 1.0f - sstep(0.0f, 1.0f, v)); };
}

gen::FrameStyle shapeStyle(int periods) {  // composite frames: a solid band with a wavy inner edge
  return [=](float u, float v) {
    const float edge = 0.78f + 0.12f * std::sin(u * periods * 4 * 2 * kPi);
    return bgra(cv::Vec3f(1, 1, 1), 1.0f - sstep(edge - 0.02f, edge + 0.02f, v));
  };
}

gen::FrameStyle innerLineStyle(cv::Vec3f col) {  // second frame of a composite: a fine inner line
  return [=](float, float v) {
    const float a = std::exp(-std::pow((v - 0.9f) * 30.0f, 2.0f)) + 0.6f * std::exp(-std::pow((v - 0.96f) * 60.0f, 2.0f));
    return bgra(col, std::clamp(a, 0.0f, 1.0f));
  };
}

// One frame picture over the whole photo (transparent inside).
cv::Mat framePicture(int kind, uint32_t salt) {
  cv::Mat img(kTex, CV_32FC4);
  const cv::Mat n = fbm(kTex, salt, 40, 3);
  for (int y = 0; y < kTex.height; ++y)
    for (int x = 0; x < kTex.width; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      cv::Vec4f p;
      if (kind == 0) {  // instant-print border: wide bottom, soft inner shadow
        const float side = 70.0f, bottom = 260.0f;
        const float d = std::min({fx - side, kTex.width - 1 - side - fx, fy - side, kTex.height - 1 - bottom - fy});
        const float a = d < 0 ? 1.0f : 0.45f * std::exp(-d / 10.0f);
        const cv::Vec3f paper = cv::Vec3f(0.94f, 0.96f, 0.97f) * (0.97f + 0.03f * n.at<float>(y, x));
        p = d < 0 ? bgra(paper, 1.0f) : bgra(cv::Vec3f(0, 0, 0), a);
      } else if (kind == 1) {  // black rounded mask with a rough edge
        const float m = 60.0f, r = 90.0f;
        const float qx = std::max(std::max(m + r - fx, fx - (kTex.width - 1 - m - r)), 0.0f);
        const float qy = std::max(std::max(m + r - fy, fy - (kTex.height - 1 - m - r)), 0.0f);
        const float d = std::sqrt(qx * qx + qy * qy) - r + (n.at<float>(y, x) - 0.5f) * 18.0f;
        p = bgra(cv::Vec3f(0.03f, 0.03f, 0.03f), sstep(-2.0f, 2.0f, d));
      } else {  // deckled white paper edge
        const float d = std::min({fx, kTex.width - 1 - fx, fy, kTex.height - 1 - fy});
        const float edge = 55.0f + 35.0f * n.at<float>(y, x);
        const float a = 1.0f - sstep(edge - 1.5f, edge + 1.5f, d);
        p = bgra(cv::Vec3f(0.9f, 0.95f, 0.97f) * (0.96f + 0.04f * n.at<float>(y, x)), a);
      }
      img.at<cv::Vec4f>(y, x) = p;
    }
  return img;
}

// ---- surfaces the texture looks lay over the photo by overlay at 30 to 50 % --------------------
// An overlay moves a photo's mid-tone by (2t - 1) of its distance to black or white, times the
// script's strength: a surface drawn around mid-grey leaves the photo as it was. These are drawn as
// the surface looks, lit clearly brighter or darker than mid-grey, with their marks (fibres, pits,
// cracks, stains) far from it, so that a third of their strength still shows.

// sstep over every pixel.
cv::Mat sstep(float e0, float e1, const cv::Mat& m) {
  cv::Mat out(m.size(), CV_32F);
  for (int y = 0; y < m.rows; ++y) {
    const float* s = m.ptr<float>(y);
    float* d = out.ptr<float>(y);
    for (int x = 0; x < m.cols; ++x) d[x] = sstep(e0, e1, s[x]);
  }
  return out;
}

// Thin curved strokes, `minLen` to `maxLen` pixels long, lying within `spread` radians of the
// horizontal, each setting `one` to `value` times 0.5 to 1 along its path. Drawn at a quarter pixel.
void addFibres(cv::Mat& one, uint32_t salt, int count, float minLen, float maxLen, float spread, float value, int maxWidth) {
  cv::RNG rng(salt);
  std::vector<cv::Point> path;
  for (int i = 0; i < count; ++i) {
    cv::Point2f p(rng.uniform(0.0f, static_cast<float>(one.cols)), rng.uniform(0.0f, static_cast<float>(one.rows)));
    double angle = rng.uniform(-static_cast<double>(spread), static_cast<double>(spread));
    const float length = rng.uniform(minLen, maxLen);
    const float v = value * rng.uniform(0.5f, 1.0f);
    const int width = rng.uniform(1, maxWidth + 1);
    const int steps = std::max(2, static_cast<int>(length / 8));
    path.clear();
    for (int k = 0; k <= steps; ++k) {
      path.emplace_back(cvRound(p.x * 4), cvRound(p.y * 4));
      angle += rng.uniform(-0.3, 0.3);
      p += cv::Point2f(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))) * (length / steps);
    }
    cv::polylines(one, path, false, cv::Scalar(v), width, cv::LINE_8, 2);
  }
}

// Colour of a surface by its lightness: `dark` at 0, `base` at 1, `pale` at 1 + `paleAt`, straight
// lines in between (and beyond, clamped later).
cv::Mat shade(const cv::Mat& light, cv::Vec3f dark, cv::Vec3f base, cv::Vec3f pale, float paleAt) {
  cv::Mat out(light.size(), CV_32FC3);
  for (int y = 0; y < light.rows; ++y) {
    const float* l = light.ptr<float>(y);
    cv::Vec3f* o = out.ptr<cv::Vec3f>(y);
    for (int x = 0; x < light.cols; ++x)
      o[x] = l[x] < 1.0f ? dark + (base - dark) * l[x] : base + (pale - base) * ((l[x] - 1.0f) / paleAt);
  }
  return out;
}

// Cracks: jagged lines that wander from a random start on a slowly turning course and fork, the
// forks thinner; each sets `one` to 1 along its path. `length` is a crack's length in pixels.
void addCracks(cv::Mat& one, uint32_t salt, int count, float length, int width) {
  struct Tip {
    cv::Point2f at;
    double course;
    float left;
    int width;
  };
  cv::RNG rng(salt);
  std::vector<Tip> tips;
  std::vector<cv::Point> path;
  for (int i = 0; i < count; ++i) {
    tips.push_back({{rng.uniform(0.0f, static_cast<float>(one.cols)), rng.uniform(0.0f, static_cast<float>(one.rows))},
                    rng.uniform(0.0, 2 * CV_PI), length * rng.uniform(0.5f, 1.0f), width});
    while (!tips.empty()) {
      Tip t = tips.back();
      tips.pop_back();
      path.assign(1, cv::Point(cvRound(t.at.x * 4), cvRound(t.at.y * 4)));
      while (t.left > 0) {
        t.course += rng.uniform(-0.12, 0.12);
        const double angle = t.course + rng.uniform(-0.7, 0.7);
        const float step = rng.uniform(3.0f, 10.0f);
        t.at += cv::Point2f(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))) * step;
        t.left -= step;
        path.emplace_back(cvRound(t.at.x * 4), cvRound(t.at.y * 4));
        if (t.left > 30 && rng.uniform(0.0f, 1.0f) < 0.025f)
          tips.push_back({t.at, t.course + (rng.uniform(0, 2) ? 1 : -1) * rng.uniform(0.5, 1.2), t.left * rng.uniform(0.3f, 0.7f),
                          std::max(1, t.width - 1)});
      }
      cv::polylines(one, path, false, cv::Scalar(1.0), t.width, cv::LINE_8, 2);
    }
  }
}

// Brown wrapping paper: a cloudy sheet felted from short fibres along the machine direction, darker
// and paler ones, with specks of bark.
cv::Mat kraftPaper(uint32_t salt) {
  cv::Mat light(kTex, CV_32F, cv::Scalar(1.0));
  light += (fbm(kTex, salt, 5, 6, 0.55f) - 0.5) * 0.6;
  light += gen::grain(kTex, salt + 1, 0.7) * 0.06;
  cv::Mat fibres(kTex, CV_32F, cv::Scalar(0));
  addFibres(fibres, salt + 2, 24000, 10, 70, 0.6f, -0.75f, 2);
  addFibres(fibres, salt + 3, 8000, 8, 50, 0.6f, 0.35f, 1);
  cv::GaussianBlur(fibres, fibres, cv::Size(0, 0), 0.7);
  light += fibres;
  gen::addDust(light, salt + 4, 300, -0.7f);
  return clamp01(shade(light, {0.0f, 0.02f, 0.06f}, {0.13f, 0.4f, 0.8f}, {0.55f, 0.8f, 0.98f}, 0.45f));
}

// Cast concrete: uneven grey cement with sand and stones, pitted by air holes, streaked by water
// running down and darkened by damp patches.
cv::Mat concreteWall(uint32_t salt) {
  cv::Mat light(kTex, CV_32F, cv::Scalar(1.0));
  light += (fbm(kTex, salt, 6, 6, 0.6f) - 0.5) * 0.3;
  light += gen::grain(kTex, salt + 1, 0.9) * 0.06;
  const cv::Mat stones = fbm(kTex, salt + 2, 220, 2);
  light += sstep(0.62f, 0.72f, stones) * 0.12 - sstep(0.32f, 0.22f, stones) * 0.18;
  // Water streaks: noise stretched tenfold downwards, where it is high and the wall is damp.
  cv::Mat streaks;
  cv::resize(fbm(cv::Size(kTex.width, kTex.height / 10), salt + 3, 60, 3), streaks, kTex, 0, 0, cv::INTER_CUBIC);
  const cv::Mat damp = fbm(kTex, salt + 4, 3, 4);
  light -= sstep(0.5f, 0.75f, streaks).mul(sstep(0.4f, 0.65f, damp)) * 0.65;
  light -= sstep(0.55f, 0.8f, fbm(kTex, salt + 5, 4, 5, 0.6f)) * 0.45;
  // Air holes: dark pits, from pin-pricks to a few pixels across.
  cv::Mat pits(kTex, CV_32F, cv::Scalar(0));
  cv::RNG rng(salt + 6);
  for (int i = 0; i < 4000; ++i) {
    const cv::Point c(rng.uniform(0, kTex.width), rng.uniform(0, kTex.height));
    const float r = rng.uniform(0.0f, 1.0f);
    cv::circle(pits, c, std::max(1, static_cast<int>(1 + r * r * r * 9)), cv::Scalar(rng.uniform(0.6, 1.0)), cv::FILLED);
  }
  cv::GaussianBlur(pits, pits, cv::Size(0, 0), 0.8);
  light = light.mul(1.0 - pits * 0.85);
  return clamp01(shade(light, {0.02f, 0.02f, 0.03f}, {0.84f, 0.85f, 0.84f}, {0.97f, 0.98f, 0.98f}, 0.35f));
}

// Rice paper: a light, cloudy sheet of long fibres running every way, a few gathered into darker
// strands.
cv::Mat ricePaper(uint32_t salt) {
  cv::Mat light(kTex, CV_32F, cv::Scalar(1.0));
  light += (fbm(kTex, salt, 8, 5, 0.6f) - 0.5) * 0.3;
  cv::Mat fibres(kTex, CV_32F, cv::Scalar(0));
  addFibres(fibres, salt + 1, 3000, 60, 340, kPi, 0.3f, 1);
  addFibres(fibres, salt + 2, 1800, 40, 220, kPi, -0.8f, 2);
  cv::GaussianBlur(fibres, fibres, cv::Size(0, 0), 0.9);
  light += fibres;
  light += gen::grain(kTex, salt + 3, 1.2) * 0.025;
  return clamp01(shade(light, {0.35f, 0.42f, 0.48f}, {0.84f, 0.89f, 0.92f}, {1.0f, 1.0f, 1.0f}, 0.25f));
}

// An old plastered wall: dirty, uneven plaster crossed by branching cracks, bare where pieces have
// fallen off, with damp rising from the foot.
cv::Mat oldWall(uint32_t salt) {
  cv::Mat light(kTex, CV_32F, cv::Scalar(1.0));
  light += (fbm(kTex, salt, 4, 6, 0.6f) - 0.5) * 0.4;
  light += gen::grain(kTex, salt + 1, 0.8) * 0.035;
  cv::Mat cracks(kTex, CV_32F, cv::Scalar(0));
  addCracks(cracks, salt + 2, 20, 900, 3);
  addCracks(cracks, salt + 3, 70, 220, 1);
  cv::GaussianBlur(cracks, cracks, cv::Size(0, 0), 0.8);
  // Fallen plaster: patches with a ragged edge where the rougher, darker undercoat shows.
  const cv::Mat bare = sstep(0.66f, 0.68f, fbm(kTex, salt + 5, 4, 6, 0.6f));
  const cv::Mat rough = gen::grain(kTex, salt + 7, 1.5) * 0.08;
  cv::Mat rising(kTex, CV_32F);
  for (int y = 0; y < kTex.height; ++y) rising.row(y).setTo(std::pow(static_cast<double>(y) / kTex.height, 3.0));
  const cv::Mat damp = sstep(0.35f, 0.65f, rising + (fbm(kTex, salt + 6, 6, 4) - 0.5) * 0.6);
  light = (light + rough.mul(bare)).mul(1.0 - bare * 0.45).mul(1.0 - damp * 0.3).mul(1.0 - cracks * 0.85);
  cv::Mat plaster = shade(light, {0.04f, 0.06f, 0.08f}, {0.70f, 0.78f, 0.84f}, {0.9f, 0.95f, 0.97f}, 0.35f);
  // The undercoat is warmer than the plaster.
  const cv::Mat warm = merge3(1.0 - bare * 0.12, 1.0 - bare * 0.04, 1.0 + bare * 0.04);
  return clamp01(plaster.mul(warm));
}

// Rusted steel: grey metal eaten by orange-brown rust in patches with flaking edges, with runs of
// rust below them and dark pitting inside.
cv::Mat rustStains(uint32_t salt) {
  cv::Mat metal(kTex, CV_32F, cv::Scalar(0.42));
  metal += (fbm(kTex, salt, 6, 5) - 0.5) * 0.15 + gen::grain(kTex, salt + 1, 0.8) * 0.03;
  cv::Mat rust = sstep(0.42f, 0.6f, fbm(kTex, salt + 2, 5, 7, 0.65f));
  // Runs: the rust smeared downwards and let down below its patch, stronger where noise says.
  cv::Mat runs;
  cv::GaussianBlur(rust, runs, cv::Size(0, 0), 3, 70);
  cv::Mat shifted(kTex, CV_32F, cv::Scalar(0));
  runs(cv::Rect(0, 0, kTex.width, kTex.height - 90)).copyTo(shifted(cv::Rect(0, 90, kTex.width, kTex.height - 90)));
  cv::Mat streaky;
  cv::resize(fbm(cv::Size(kTex.width, kTex.height / 12), salt + 3, 90, 3), streaky, kTex, 0, 0, cv::INTER_CUBIC);
  rust = clamp01(cv::max(rust, shifted.mul(sstep(0.45f, 0.7f, streaky)) * 1.4));
  // Rust from bright orange to dark brown, grainy, with darker pits.
  const cv::Mat age = fbm(kTex, salt + 4, 24, 5, 0.6f);
  const cv::Mat scale = gen::grain(kTex, salt + 5, 1.0);
  cv::Mat pits(kTex, CV_32F, cv::Scalar(0));
  cv::RNG rng(salt + 6);
  for (int i = 0; i < 5000; ++i) {
    const cv::Point c(rng.uniform(0, kTex.width), rng.uniform(0, kTex.height));
    cv::circle(pits, c, rng.uniform(1, 4), cv::Scalar(rng.uniform(0.5, 1.0)), cv::FILLED);
  }
  cv::GaussianBlur(pits, pits, cv::Size(0, 0), 0.8);
  cv::Mat out(kTex, CV_32FC3);
  const cv::Vec3f orange(0.1f, 0.42f, 0.88f), brown(0.05f, 0.17f, 0.42f), steel(1.0f, 0.97f, 0.94f);
  for (int y = 0; y < kTex.height; ++y)
    for (int x = 0; x < kTex.width; ++x) {
      const float r = rust.at<float>(y, x), a = sstep(0.3f, 0.7f, age.at<float>(y, x));
      const float grainy = 1.0f + 0.14f * scale.at<float>(y, x) - 0.6f * pits.at<float>(y, x) * r;
      const cv::Vec3f colour = (orange * (1 - a) + brown * a) * grainy;
      out.at<cv::Vec3f>(y, x) = steel * metal.at<float>(y, x) * (1 - r) + colour * r;
    }
  return clamp01(out);
}

struct Job {
  std::string name;
  std::function<cv::Mat()> draw;
};

void addPieces(std::vector<Job>& jobs, const std::string& base, gen::FrameStyle style, int length) {
  // Drawn once, written as eight files; the first job draws them all.
  auto pieces = std::make_shared<std::vector<cv::Mat>>(8);
  auto once = std::make_shared<std::once_flag>();
  for (int i = 0; i < 8; ++i) {
    jobs.push_back({base + "_" + std::to_string(i) + ".png", [=] {
                      std::call_once(*once, [&] { gen::drawPieces(style, kPieceT, length, pieces->data()); });
                      return (*pieces)[static_cast<size_t>(i)];
                    }});
  }
}

std::vector<Job> catalogue() {
  std::vector<Job> j;
  auto add = [&](std::string name, std::function<cv::Mat()> f) { j.push_back({std::move(name), std::move(f)}); };
  const cv::Vec3f warm(0.2f, 0.55f, 1.0f), orange(0.05f, 0.35f, 1.0f), red(0.1f, 0.1f, 0.95f), gold(0.3f, 0.8f, 1.0f),
      cool(1.0f, 0.7f, 0.35f), teal(0.8f, 0.85f, 0.3f), pink(0.8f, 0.45f, 1.0f), white(1, 1, 1), violet(0.95f, 0.4f, 0.6f);

  // "texture" looks: dodge, exclusion and difference on black; opacity pictures with alpha.
  add("Texturize1_1.jpg", [=] { return lightTexture(Light::Dust, 11, white, warm); });
  add("Texturize1_2.jpg", [=] { return lightTexture(Light::Leak, 12, red, orange); });
  add("Texturize1_3.jpg", [=] { return lightTexture(Light::Bokeh, 13, warm, gold); });
  add("Texturize1_4.jpg", [=] { return lightTexture(Light::Leak, 14, cool, teal); });
  add("Texturize1_5.jpg", [=] { return lightTexture(Light::Sparkle, 15, white, warm); });
  add("Texturize1_6.png", [=] { return alphaFromLight(lightTexture(Light::Flare, 16, warm, gold), 0.8f); });
  add("Texturize1_7.jpg", [=] { return lightTexture(Light::Prism, 17, pink, cool); });
  add("Texturize1_8.png", [=] { return alphaGrey(greyTexture(Grey::Grunge, 18), 1.2 - gen::radial(kTex, 0.2f, 0.1f)); });
  add("Texturize1_9.png", [=] { return alphaFromLight(lightTexture(Light::Dust, 19, cool, violet), 1.0f); });
  add("Texturize1_10.png", [=] { return withAlpha(lightTexture(Light::Dust, 20, white, gold), cv::Mat(kTex, CV_32F, cv::Scalar(1))); });
  add("Texturize1_11.png", [=] { return alphaGrey(merge3(cv::Mat(kTex, CV_32F, cv::Scalar(0.97)), cv::Mat(kTex, CV_32F, cv::Scalar(0.98)), cv::Mat(kTex, CV_32F, cv::Scalar(1.0))),
                                                  (1.0 - gen::radial(kTex, 0.35f, 0.0f, 1.4f)) * 0.85); });

  // "texture2": by blend mode.
  const Grey overlayKinds[] = {Grey::Paper, Grey::Canvas, Grey::Grunge, Grey::Concrete, Grey::Crackle, Grey::Bokeh, Grey::Wash, Grey::Brushed, Grey::Film, Grey::Grain};
  const int overlayIds[] = {1, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 22, 32, 33, 34};
  for (size_t i = 0; i < sizeof(overlayIds) / sizeof(int); ++i) {
    const int id = overlayIds[i];
    if (id == 9 || id == 14 || id == 15 || id == 16 || id == 22) continue;  // the surfaces below
    const Grey kind = overlayKinds[i % 10];
    const cv::Vec3f cast = i % 3 == 0 ? cv::Vec3f(-0.05f, 0.0f, 0.05f) : i % 3 == 1 ? cv::Vec3f(0.05f, 0.01f, -0.04f) : cv::Vec3f(0, 0, 0);
    add("Texturize2_" + std::to_string(id) + ".jpg", [=] { return greyTexture(kind, 200u + static_cast<uint32_t>(id), cast); });
  }
  add("Texturize2_9.jpg", [] { return rustStains(209); });
  add("Texturize2_14.jpg", [] { return concreteWall(214); });
  add("Texturize2_15.jpg", [] { return ricePaper(215); });
  add("Texturize2_16.jpg", [] { return oldWall(216); });
  add("Texturize2_22.jpg", [] { return kraftPaper(222); });
  add("Texturize2_18.jpg", [=] { return greyTexture(Grey::Grunge, 218); });  // hard light
  add("Texturize2_2.jpg", [=] { return darkTexture(Dark::Stains, 202); });    // darken
  add("Texturize2_21.jpg", [=] { return darkTexture(Dark::Burnt, 221); });    // multiply
  add("Texturize2_3.jpg", [=] { return lightTexture(Light::Leak, 203, orange, gold); });     // screen
  add("Texturize2_7.jpg", [=] { return lightTexture(Light::Bokeh, 207, cool, pink); });      // screen
  add("Texturize2_8.jpg", [=] { return lightTexture(Light::Dust, 208, white, cool); });      // screen
  add("Texturize2_19.jpg", [=] { return lightTexture(Light::Flare, 219, warm, gold); });     // screen
  add("Texturize2_23.jpg", [=] { return lightTexture(Light::Glow, 223, warm, orange); });    // colour dodge
  const Light lightenKinds[] = {Light::Leak, Light::Bokeh, Light::Sparkle, Light::Prism, Light::Leak, Light::Flare, Light::Bokeh, Light::Leak, Light::Glow};
  const cv::Vec3f lightenA[] = {red, gold, white, pink, teal, cool, violet, orange, pink};
  const cv::Vec3f lightenB[] = {orange, warm, cool, cool, cool, white, pink, red, violet};
  const int lightenIds[] = {6, 24, 25, 26, 27, 28, 29, 30, 31};
  for (int i = 0; i < 9; ++i) {
    const int id = lightenIds[i];
    const Light kind = lightenKinds[i];
    const cv::Vec3f a = lightenA[i], b = lightenB[i];
    add("Texturize2_" + std::to_string(id) + ".jpg", [=] { return lightTexture(kind, 300u + static_cast<uint32_t>(id), a, b); });
  }

  // Masks and textures of the graded and black-and-white looks.
  add("vtg.png", [] { return greyMask(gen::radial(kTex, 0.15f, 0.18f, 1.6f)); });
  add("bw1.png", [] { return greyTexture(Grey::Film, 401); });
  add("bw2.png", [] { return greyTexture(Grey::Paper, 402, {0, 0, 0}); });

  // Multi-texture looks, picture by picture for its blend mode.
  add("Muti_texture1-1.png", [] { return alphaGrey(greyTexture(Grey::Paper, 511), cv::Mat(kTex, CV_32F, cv::Scalar(1.0))); });
  add("Muti_texture1-2.png", [] { return alphaGrey(greyTexture(Grey::Grunge, 512), 1.3 - gen::radial(kTex, 0.1f, 0.0f)); });
  add("Muti_texture1-3.jpg", [] { return greyTexture(Grey::Canvas, 513); });
  add("Muti_texture2-1.png", [=] {  // a sun decal with a transparent border (laid at a third)
    cv::Mat c(kTex, CV_32FC3, cv::Scalar::all(0));
    cv::Mat g = 1.0 - gen::radial(kTex, 0.0f, 0.0f, 0.5f);
    cv::Mat core;
    cv::pow(g, 6.0, core);
    c = merge3(core * 0.6 + g * 0.1, core * 0.85 + g * 0.3, core + g * 0.5);
    return withAlpha(clamp01(c), clamp01(core * 1.2));
  });
  add("Muti_texture2-2.jpg", [] { return greyTexture(Grey::Wash, 522, {0.02f, 0.0f, -0.02f}); });
  add("Muti_texture4-1.jpg", [] { return darkTexture(Dark::Warm, 541); });
  add("Muti_texture4-2.jpg", [=] { return lightTexture(Light::Leak, 542, orange, pink); });
  add("Muti_texture4-3.jpg", [] { return greyTexture(Grey::Crackle, 543); });
  add("Muti_texture5-1.png", [] { return withAlpha(darkTexture(Dark::Burnt, 551), cv::Mat(kTex, CV_32F, cv::Scalar(1.0))); });
  add("Muti_texture5-2.png", [=] { return withAlpha(lightTexture(Light::Bokeh, 552, gold, pink) * 0.45, cv::Mat(kTex, CV_32F, cv::Scalar(1.0))); });
  add("Muti_texture5-3.png", [=] { return withAlpha(lightTexture(Light::Dust, 553, cool, teal) * 0.5, cv::Mat(kTex, CV_32F, cv::Scalar(1.0))); });
  add("Muti_texture5-4.png", [] { return alphaGrey(greyTexture(Grey::Paper, 554), cv::Mat(kTex, CV_32F, cv::Scalar(1.0))); });
  add("Muti_texture5-5.png", [=] {  // a warm haze rising from the bottom
    cv::Mat a(kTex, CV_32F);
    for (int y = 0; y < kTex.height; ++y) a.row(y).setTo(0.5 * std::pow(static_cast<double>(y) / kTex.height, 2.5));
    cv::Mat c = merge3(cv::Mat(kTex, CV_32F, cv::Scalar(0.55)), cv::Mat(kTex, CV_32F, cv::Scalar(0.75)), cv::Mat(kTex, CV_32F, cv::Scalar(1.0)));
    return withAlpha(c, a);
  });

  // Glimmer, kailani, beattle and johnny pictures.
  add("Glimmer_1.png", [=] {
    cv::Mat haze = lightTexture(Light::Glow, 601, cv::Vec3f(0.75f, 0.88f, 1.0f), warm);
    cv::Mat grey;
    cv::cvtColor(haze, grey, cv::COLOR_BGR2GRAY);
    return withAlpha(clamp01(haze * 0.4 + cv::Scalar::all(0.6)), clamp01(grey * 0.45));
  });
  add("Glimmer_2.jpg", [] { return greyTexture(Grey::Grain, 602); });
  add("Glimmer_Gina.jpg", [] { return darkTexture(Dark::Warm, 603); });
  add("Glimmer_Slide.png", [] { return alphaGrey(greyTexture(Grey::Wash, 604, {-0.03f, 0.0f, 0.04f}), cv::Mat(kTex, CV_32F, cv::Scalar(1.0))); });
  add("Glimmer_Freddie.png", [] { return alphaGrey(greyTexture(Grey::Bokeh, 605), 1.1 - gen::radial(kTex, 0.2f, 0.3f)); });
  add("Kailani_1.png", [] { return alphaGrey(greyTexture(Grey::Film, 611), cv::Mat(kTex, CV_32F, cv::Scalar(1.0))); });
  add("Kailani_Slide.png", [=] { return alphaFromLight(lightTexture(Light::Leak, 612, orange, pink), 0.9f); });
  add("Kailani_Monochrome.png", [] { return greyTexture(Grey::Grain, 613, {0, 0, 0}); });
  add("Beattle.jpg", [=] { return lightTexture(Light::Leak, 621, warm, orange) * 0.6; });
  add("Beattle_blank.png", [=] { return alphaFromLight(lightTexture(Light::Bokeh, 622, gold, warm), 0.5f); });
  add("Beattle_blaky1.png", [] { return greyMask(1.0 - gen::radial(kTex, 0.0f, 0.0f, 1.2f)); });
  add("Beattle_Gina.png", [] { return greyMask(fbm(kTex, 624, 3, 4) * 1.3 - 0.15); });
  add("Beattle_Floaty.png", [] { return greyMask(gen::radial(kTex, 0.25f, 0.0f, 1.5f)); });
  add("Beattle_Monochrome1.png", [] {
    cv::Mat m(kTex, CV_32F);
    for (int y = 0; y < kTex.height; ++y)
      for (int x = 0; x < kTex.width; ++x) m.at<float>(y, x) = static_cast<float>(x + y) / (kTex.width + kTex.height);
    return greyMask(m);
  });
  add("Beattle_blaky2.png", [] { return greyTexture(Grey::Grunge, 627); });
  add("Beattle_Monochrome2.png", [] { return greyTexture(Grey::Film, 628); });
  add("Johnny_1.jpg", [] { return greyTexture(Grey::Wash, 631, {-0.05f, 0.0f, 0.06f}); });
  add("Johnny_2.jpg", [] { return greyTexture(Grey::Paper, 632, {0.04f, 0.02f, -0.03f}); });
  add("Johnny_Monochrome.png", [] { return alphaGrey(greyTexture(Grey::Film, 633), cv::Mat(kTex, CV_32F, cv::Scalar(1.0))); });

  // Grain pictures: mid-grey with film grain of different sizes.
  const char* grains[] = {"ns1.jpg", "ns2.png", "ns3.jpg", "nsd1a.png", "nsd1b.jpg", "nsd2a.png", "nsd2b.jpg", "nsd3a.jpg", "nsd3b.png", "nsd4a.jpg", "nsd4b.png"};
  for (int i = 0; i < 11; ++i) {
    const std::string name = grains[i];
    const uint32_t salt = 700u + static_cast<uint32_t>(i);
    add(name, [=] { return i % 4 == 3 ? greyTexture(Grey::Film, salt) : greyTexture(Grey::Grain, salt, {0, 0, 0}); });
  }

  // Frame pictures stretched over the whole photo.
  add("F33.png", [] { return framePicture(0, 801); });
  add("F32.png", [] { return framePicture(1, 802); });
  add("F30.png", [] { return framePicture(2, 803); });

  // Piece sets stretched along the border (long edges) ...
  addPieces(j, "F4", goldStyle(811, 12), 1536);
  addPieces(j, "F12", woodStyle(812, 2), 1536);
  addPieces(j, "F3", matStyle(cv::Vec3f(0.93f, 0.95f, 0.96f), 813, 2), 1536);
  addPieces(j, "F38", fogStyle(cv::Vec3f(0.97f, 0.98f, 1.0f)), 1536);
  // ... and sets that tile: every pattern has whole periods along the piece.
  addPieces(j, "FF20", filmStyle(6), 768);
  addPieces(j, "FF19", laceStyle(6, cv::Vec3f(0.96f, 0.97f, 0.98f)), 768);
  addPieces(j, "FF3", woodStyle(823, 1), 768);
  addPieces(j, "FF4", goldStyle(824, 6), 768);
  addPieces(j, "FF14", stripeStyle(2, cv::Vec3f(0.2f, 0.2f, 0.75f), cv::Vec3f(0.9f, 0.92f, 0.95f)), 768);
  addPieces(j, "FF12", mosaicStyle(826, 1), 768);
  addPieces(j, "FF11", tornStyle(827, 1, cv::Vec3f(0.9f, 0.95f, 0.97f)), 768);
  addPieces(j, "FF13", brushStyle(828, 1), 768);
  addPieces(j, "FF2", lineStyle(cv::Vec3f(0.75f, 0.75f, 0.78f), 0.08f), 768);
  addPieces(j, "FF9", dotsStyle(1, cv::Vec3f(0.7f, 0.85f, 0.95f), cv::Vec3f(0.45f, 0.35f, 0.85f)), 768);
  // Composite frames: a shape drawn on a clear canvas, a tile laid into it, then an inner line.
  addPieces(j, "FF25_a", shapeStyle(1), 768);
  add("FF25_a_tt.png", [] {  // marble
    cv::Mat n = fbm(kTex, 841, 3, 6, 0.55f);
    cv::Mat veins(kTex, CV_32F);
    for (int y = 0; y < kTex.height; ++y)
      for (int x = 0; x < kTex.width; ++x)
        veins.at<float>(y, x) = std::pow(std::fabs(std::sin((x * 0.004f + y * 0.002f + n.at<float>(y, x) * 5.0f) * kPi)), 0.3f);
    return withAlpha(merge3(veins * 0.85 + 0.1, veins * 0.86 + 0.1, veins * 0.82 + 0.12), cv::Mat(kTex, CV_32F, cv::Scalar(1.0)));
  });
  addPieces(j, "FF25", innerLineStyle(cv::Vec3f(0.3f, 0.7f, 0.85f)), 768);
  addPieces(j, "FF24_a", shapeStyle(2), 768);
  add("FF24_a_tt.png", [] {  // walnut
    cv::Mat n = fbm(kTex, 842, 2, 5);
    cv::Mat rings(kTex, CV_32F);
    for (int y = 0; y < kTex.height; ++y)
      for (int x = 0; x < kTex.width; ++x)
        rings.at<float>(y, x) = 0.5f + 0.5f * std::sin((y * 0.02f + n.at<float>(y, x) * 14.0f) * kPi);
    return withAlpha(merge3(rings * 0.12 + 0.08, rings * 0.2 + 0.18, rings * 0.3 + 0.32), cv::Mat(kTex, CV_32F, cv::Scalar(1.0)));
  });
  addPieces(j, "FF24", innerLineStyle(cv::Vec3f(0.85f, 0.88f, 0.9f)), 768);
  return j;
}

}  // namespace

// A contact sheet of every small picture over a checkerboard, for looking at them all at once.
int writeSheet(const std::string& dir, const std::string& out) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot read %s: %s\n", dir.c_str(), ec.message().c_str());
    return 2;
  }
  for (const auto& e : it) {
    const std::string n = e.path().filename().string();
    if (n.rfind("s_", 0) == 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    std::fprintf(stderr, "no small pictures (s_*) in %s\n", dir.c_str());
    return 2;
  }
  const int cell = 160, cols = 16;
  cv::Mat sheet(static_cast<int>((names.size() + cols - 1) / cols) * cell, cols * cell, CV_8UC3, cv::Scalar::all(90));
  for (size_t i = 0; i < names.size(); ++i) {
    cv::Mat p = cv::imread(dir + "/" + names[i], cv::IMREAD_UNCHANGED);
    if (p.empty()) continue;
    const double k = std::min(150.0 / p.cols, 150.0 / p.rows);
    cv::resize(p, p, cv::Size(std::max(1, static_cast<int>(p.cols * k)), std::max(1, static_cast<int>(p.rows * k))), 0, 0, cv::INTER_AREA);
    cv::Mat roi = sheet(cv::Rect(static_cast<int>(i % cols) * cell + 5, static_cast<int>(i / cols) * cell + 5, p.cols, p.rows));
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x < p.cols; ++x) {
        const cv::Vec3b chk = ((x / 8 + y / 8) & 1) ? cv::Vec3b(200, 200, 200) : cv::Vec3b(120, 120, 120);
        if (p.channels() == 4) {
          const cv::Vec4b q = p.at<cv::Vec4b>(y, x);
          const float a = q[3] / 255.0f;
          roi.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(q[0] * a + chk[0] * (1 - a)), static_cast<uchar>(q[1] * a + chk[1] * (1 - a)), static_cast<uchar>(q[2] * a + chk[2] * (1 - a)));
        } else {
          roi.at<cv::Vec3b>(y, x) = p.at<cv::Vec3b>(y, x);
        }
      }
  }
  return cv::imwrite(out, sheet) ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[2]) == "--sheet") return writeSheet(argv[1], argv[3]);
  // Journals for the generator's test: the captions drawn, and every file written with its writer.
  std::string captions, pictures;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--captions") captions = argv[i + 1];
    if (std::string(argv[i]) == "--pictures") pictures = argv[i + 1];
  }
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: %s <output folder> [--captions <caption journal>] [--pictures <file journal>]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  const std::vector<Job> jobs = catalogue();
  std::atomic<int> failures{0};
  cv::parallel_for_(cv::Range(0, static_cast<int>(jobs.size())), [&](const cv::Range& r) {
    for (int i = r.start; i < r.end; ++i) {
      const Job& job = jobs[static_cast<size_t>(i)];
      // Pieces are smaller than textures; their small versions shrink by the same factor.
      if (!gen::writePicture(dir, job.name, job.draw(), kSmall)) {
        std::fprintf(stderr, "could not write %s\n", job.name.c_str());
        ++failures;
      }
    }
  }, static_cast<double>(jobs.size()));
  std::vector<gen::WrittenFile> written;
  for (const Job& job : jobs) {
    written.push_back({"effects", "m_" + job.name});
    written.push_back({"effects", "s_" + job.name});
  }
  failures += gen::writeInterfacePictures(dir, gen::interfaceWriters(), &written);
  // A caption too long for its picture is refused rather than cut off; the build stops on it.
  for (const std::string& text : gen::captionJournal().refused) {
    std::fprintf(stderr, "the caption \"%s\" does not fit its picture\n", text.c_str());
    ++failures;
  }
  if (!captions.empty() && !gen::saveCaptionJournal(captions)) {
    std::fprintf(stderr, "could not write %s\n", captions.c_str());
    ++failures;
  }
  if (!pictures.empty() && !gen::saveWrittenFiles(pictures, written)) {
    std::fprintf(stderr, "could not write %s\n", pictures.c_str());
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
