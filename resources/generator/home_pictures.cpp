// The home screen's pictures: five background scenes (soft light over a colour wash, one per
// palette, tall and 3.5-inch) and the two halves of the shutter that covers every camera entry
// and exit (dark blades around an aperture, drawn at the height of each screen).
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

#include "app_resources.h"
#include "draw.h"

namespace gen {
namespace {

// Palettes (BGR, 0..1): top and bottom of the wash, and the tint of the light discs.
struct Palette {
  cv::Vec3f top, bottom, light;
};
const Palette kPalettes[5] = {
    {{0.42f, 0.25f, 0.12f}, {0.20f, 0.10f, 0.05f}, {0.9f, 0.7f, 0.5f}},
    {{0.20f, 0.35f, 0.55f}, {0.08f, 0.12f, 0.25f}, {0.5f, 0.8f, 1.0f}},
    {{0.25f, 0.45f, 0.20f}, {0.06f, 0.18f, 0.10f}, {0.6f, 1.0f, 0.7f}},
    {{0.50f, 0.22f, 0.40f}, {0.20f, 0.06f, 0.16f}, {1.0f, 0.6f, 0.9f}},
    {{0.35f, 0.35f, 0.38f}, {0.10f, 0.10f, 0.12f}, {0.9f, 0.9f, 1.0f}},
};

cv::Mat background(int w, int h, int index) {
  const Palette& p = kPalettes[index];
  cv::Mat bgr(h, w, CV_32FC3);
  for (int y = 0; y < h; ++y) {
    const float t = static_cast<float>(y) / std::max(1, h - 1);
    bgr.row(y).setTo(cv::Scalar(p.top[0] * (1 - t) + p.bottom[0] * t, p.top[1] * (1 - t) + p.bottom[1] * t,
                                p.top[2] * (1 - t) + p.bottom[2] * t));
  }
  addBokeh(bgr, 0x4F4D0000u + static_cast<uint32_t>(index), 26, w * 0.02f, w * 0.09f, p.light, 0.35f);
  cv::Mat shade = radial(bgr.size(), 0.35f, 0.55f);
  std::vector<cv::Mat> ch;
  cv::split(bgr, ch);
  for (auto& c : ch) c = c.mul(shade);
  cv::merge(ch, bgr);
  return bgr;
}

// One half of the shutter (BGRA, 0..1): blades meeting at the closed edge, lighter rims.
cv::Mat shutterHalf(int w, int h, bool upper) {
  cv::Mat out(h, w, CV_32FC4, cv::Scalar(0.10, 0.10, 0.11, 1.0));
  const int blades = 6;
  const float edgeY = upper ? static_cast<float>(h) : 0.0f;
  for (int y = 0; y < h; ++y) {
    auto* row = out.ptr<cv::Vec4f>(y);
    for (int x = 0; x < w; ++x) {
      const float dx = x - w / 2.0f, dy = y - edgeY;
      const float angle = std::atan2(dy, dx);
      const float blade = std::fmod(angle * blades / static_cast<float>(CV_PI) + 16.0f, 1.0f);
      const float rim = blade < 0.06f ? 0.25f : 0.0f;
      const float g = 0.12f + 0.10f * blade + rim;
      row[x] = cv::Vec4f(g, g, g * 1.05f, 1.0f);
    }
  }
  // The edge where the halves meet.
  const int y0 = upper ? h - 3 : 0;
  out.rowRange(y0, y0 + 3).setTo(cv::Scalar(0.35, 0.35, 0.38, 1.0));
  return out;
}

bool writePlain(const std::string& dir, const std::string& name, const cv::Mat& f) {
  cv::Mat eight;
  f.convertTo(eight, f.channels() == 4 ? CV_8UC4 : CV_8UC3, 255.0);
  return cv::imwrite(dir + "/" + name, eight);
}

}  // namespace

bool writeHomePictures(const std::string& dir) {
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i + 1);
    ok &= writePlain(dir, "home_back_" + n + "~568h.jpg", background(640, 1136, i));
    ok &= writePlain(dir, "home_back_" + n + ".jpg", background(640, 960, i));
  }
  ok &= writePlain(dir, "shutter_back_up~568h.png", shutterHalf(320, 372, true));
  ok &= writePlain(dir, "shutter_back_down~568h.png", shutterHalf(320, 372, false));
  ok &= writePlain(dir, "shutter_back_up.png", shutterHalf(320, 330, true));
  ok &= writePlain(dir, "shutter_back_down.png", shutterHalf(320, 330, false));
  return ok;
}

}  // namespace gen
