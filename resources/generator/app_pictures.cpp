// Interface pictures of the application. Drawn four times over in premultiplied float and
// averaged down, so shapes and lettering get smooth edges without darkening where they are
// translucent.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app_resources.h"
#include "caption.h"

namespace gen {
namespace {

constexpr int kSuper = 4;

class Canvas {
 public:
  Canvas(int w, int h) : size_(w, h), premul_(h * kSuper, w * kSuper, CV_32FC4, cv::Scalar::all(0)) {}

  cv::Size size() const { return size_; }
  cv::Mat emptyMask() const { return cv::Mat(premul_.size(), CV_32F, cv::Scalar(0)); }

  // Coverage of a rectangle (output pixels) with rounded corners; `corners` picks which are
  // rounded: bit 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left.
  cv::Mat roundedRect(cv::Rect2f r, float radius, unsigned corners = 0xF) const {
    cv::Mat m = emptyMask();
    const float s = kSuper;
    for (int y = 0; y < m.rows; ++y) {
      float* row = m.ptr<float>(y);
      const float py = (y + 0.5f) / s;
      for (int x = 0; x < m.cols; ++x) {
        const float px = (x + 0.5f) / s;
        if (px < r.x || px > r.x + r.width || py < r.y || py > r.y + r.height) continue;
        const bool left = px < r.x + radius, right = px > r.x + r.width - radius;
        const bool top = py < r.y + radius, bottom = py > r.y + r.height - radius;
        unsigned corner = 0;
        float cx = 0, cy = 0;
        if (top && left) corner = 1, cx = r.x + radius, cy = r.y + radius;
        if (top && right) corner = 2, cx = r.x + r.width - radius, cy = r.y + radius;
        if (bottom && right) corner = 4, cx = r.x + r.width - radius, cy = r.y + r.height - radius;
        if (bottom && left) corner = 8, cx = r.x + radius, cy = r.y + r.height - radius;
        if ((corners & corner) && std::hypot(px - cx, py - cy) > radius) continue;
        row[x] = 1.0f;
      }
    }
    return m;
  }

  cv::Mat circle(cv::Point2f c, float radius) const {
    cv::Mat m = emptyMask();
    cv::circle(m, cv::Point(cvRound(c.x * kSuper), cvRound(c.y * kSuper)), cvRound(radius * kSuper), cv::Scalar(1),
               cv::FILLED, cv::LINE_AA);
    return m;
  }

  cv::Mat line(cv::Point2f a, cv::Point2f b, float width) const {
    cv::Mat m = emptyMask();
    cv::line(m, cv::Point(cvRound(a.x * kSuper), cvRound(a.y * kSuper)), cv::Point(cvRound(b.x * kSuper), cvRound(b.y * kSuper)),
             cv::Scalar(1), std::max(1, cvRound(width * kSuper)), cv::LINE_AA);
    return m;
  }

  // Bold lettering fitted into `box` (see drawCaption), at most `size` pixels to the em.
  cv::Mat text(const std::string& s, cv::Rect2f box, float size) const {
    const cv::Mat coverage = drawCaption(s, box, CaptionFont{size, true}, premul_.size(), kSuper);
    if (coverage.empty()) return emptyMask();
    cv::Mat m;
    coverage.convertTo(m, CV_32F, 1.0 / 255);
    return m;
  }

  // Lays colour over what is there: `mask` (coverage) times `alpha`; the colour runs from `top`
  // to `bottom` down the picture.
  void paint(const cv::Mat& mask, cv::Vec3f top, float alpha, cv::Vec3f bottom) {
    for (int y = 0; y < premul_.rows; ++y) {
      const float t = premul_.rows > 1 ? static_cast<float>(y) / (premul_.rows - 1) : 0.0f;
      const cv::Vec3f c = top * (1 - t) + bottom * t;
      const float* m = mask.ptr<float>(y);
      cv::Vec4f* p = premul_.ptr<cv::Vec4f>(y);
      for (int x = 0; x < premul_.cols; ++x) {
        const float a = std::clamp(m[x], 0.0f, 1.0f) * alpha;
        if (a <= 0) continue;
        for (int k = 0; k < 3; ++k) p[x][k] = c[k] * a + p[x][k] * (1 - a);
        p[x][3] = a + p[x][3] * (1 - a);
      }
    }
  }
  void paint(const cv::Mat& mask, cv::Vec3f colour, float alpha) { paint(mask, colour, alpha, colour); }

  // 8-bit BGRA with straight alpha, as PNG stores it.
  cv::Mat finish() const {
    cv::Mat small;
    cv::resize(premul_, small, size_, 0, 0, cv::INTER_AREA);
    cv::Mat out(size_, CV_8UC4);
    for (int y = 0; y < size_.height; ++y)
      for (int x = 0; x < size_.width; ++x) {
        const cv::Vec4f p = small.at<cv::Vec4f>(y, x);
        const float a = std::clamp(p[3], 0.0f, 1.0f);
        cv::Vec4b& o = out.at<cv::Vec4b>(y, x);
        for (int k = 0; k < 3; ++k) o[k] = cv::saturate_cast<uchar>(a > 0 ? p[k] / a * 255.0f : 0.0f);
        o[3] = cv::saturate_cast<uchar>(a * 255.0f);
      }
    return out;
  }

 private:
  cv::Size size_;
  cv::Mat premul_;  // CV_32FC4, B, G, R premultiplied, A
};

cv::Mat minus(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d = a - b;
  cv::max(d, 0.0, d);
  return d;
}

// A dark translucent panel with rounded corners, a faint light rim and a slightly lighter top,
// for white text and the white spinner to sit on.
cv::Mat panel(int w, int h, float radius) {
  Canvas c(w, h);
  const cv::Rect2f r(0, 0, static_cast<float>(w), static_cast<float>(h));
  const cv::Mat body = c.roundedRect(r, radius);
  c.paint(body, cv::Vec3f(0.16f, 0.16f, 0.16f), 0.78f, cv::Vec3f(0.05f, 0.05f, 0.05f));
  const cv::Mat inner = c.roundedRect(cv::Rect2f(1, 1, w - 2.0f, h - 2.0f), radius - 1);
  c.paint(minus(body, inner), cv::Vec3f(0.85f, 0.85f, 0.85f), 0.22f);
  return c.finish();
}

// The progress bar: a track that tiles across the bar and a fill of three pieces (rounded left
// end, a middle that is stretched, rounded right end). All share the bar's height and the band
// they fill, so the fill lies exactly in the groove.
constexpr int kBarH = 17;
constexpr float kBandTop = 5.0f, kBandH = 7.0f;

cv::Mat track() {
  Canvas c(4, kBarH);
  c.paint(c.roundedRect(cv::Rect2f(0, kBandTop - 1, 4, kBandH + 2), 0), cv::Vec3f(0.9f, 0.9f, 0.9f), 0.18f);  // light lip
  c.paint(c.roundedRect(cv::Rect2f(0, kBandTop, 4, kBandH), 0), cv::Vec3f(0.05f, 0.05f, 0.05f), 0.85f,
          cv::Vec3f(0.2f, 0.2f, 0.2f));
  return c.finish();
}

// piece: 0 left end, 1 middle, 2 right end.
cv::Mat barPiece(int piece) {
  const int w = piece == 1 ? 4 : 6;
  Canvas c(w, kBarH);
  const float r = kBandH / 2;
  // Left and right ends are pills cut in half: round on the outer side, square where the middle joins.
  const cv::Rect2f band = piece == 0   ? cv::Rect2f(0, kBandTop, w + r, kBandH)
                          : piece == 2 ? cv::Rect2f(-r, kBandTop, w + r, kBandH)
                                       : cv::Rect2f(0, kBandTop, static_cast<float>(w), kBandH);
  const unsigned corners = piece == 0 ? (1u | 8u) : piece == 2 ? (2u | 4u) : 0u;
  const cv::Mat fill = c.roundedRect(band, r, corners);
  c.paint(fill, cv::Vec3f(0.35f, 0.85f, 1.0f), 1.0f, cv::Vec3f(0.05f, 0.55f, 0.95f));  // amber, lighter on top
  const cv::Mat shine = c.roundedRect(cv::Rect2f(band.x, kBandTop + 1, band.width, 1.5f), 0);
  c.paint(shine.mul(fill), cv::Vec3f(1, 1, 1), 0.35f);
  return c.finish();
}

// A tab laid over the top edge of one picture of an HDR pair: square top, rounded bottom, an
// exposure symbol (a disc with a minus or a plus) and the word. Designed at 168 x 40; `scale` 2
// gives the double-resolution version.
cv::Mat exposureBadge(bool over, int scale) {
  const float k = static_cast<float>(scale);
  Canvas c(168 * scale, 40 * scale);
  const cv::Vec3f accent = over ? cv::Vec3f(0.25f, 0.78f, 1.0f) : cv::Vec3f(1.0f, 0.72f, 0.35f);  // amber / blue (BGR)
  c.paint(c.roundedRect(cv::Rect2f(0, 0, 168 * k, 40 * k), 10 * k, 4u | 8u), cv::Vec3f(0.1f, 0.1f, 0.1f), 0.72f,
          cv::Vec3f(0.02f, 0.02f, 0.02f));
  c.paint(c.roundedRect(cv::Rect2f(0, 0, 168 * k, 2 * k), 0), accent, 0.9f);  // accent line along the picture's edge

  const cv::Point2f centre(24 * k, 21 * k);
  const float radius = 11 * k;
  if (over) {  // a sun: bright disc with rays
    for (int i = 0; i < 8; ++i) {
      const float a = static_cast<float>(i) * 3.14159265f / 4;
      const cv::Point2f d(std::cos(a), std::sin(a));
      c.paint(c.line(centre + d * (radius + 1.5f * k), centre + d * (radius + 4.0f * k), 1.6f * k), accent, 1.0f);
    }
    c.paint(c.circle(centre, radius - 1 * k), accent, 1.0f);
  } else {  // a dimmed disc inside a ring
    c.paint(minus(c.circle(centre, radius + 2 * k), c.circle(centre, radius)), accent, 1.0f);
    c.paint(c.circle(centre, radius - 1 * k), accent * 0.45f, 1.0f);
  }
  // The sign contrasts with its disc: dark on the bright sun, white on the dimmed disc.
  const float arm = 5.5f * k, stroke = 2.4f * k;
  cv::Mat sign = c.line(centre - cv::Point2f(arm, 0), centre + cv::Point2f(arm, 0), stroke);
  if (over) sign = cv::max(sign, c.line(centre - cv::Point2f(0, arm), centre + cv::Point2f(0, arm), stroke));
  c.paint(sign, over ? cv::Vec3f(0.08f, 0.08f, 0.08f) : cv::Vec3f(1, 1, 1), 1.0f);
  c.paint(c.text(over ? "OVER" : "UNDER", cv::Rect2f(40 * k, 4 * k, 124 * k, 34 * k), 18 * k), cv::Vec3f(1, 1, 1), 0.95f);
  return c.finish();
}

}  // namespace

bool writeAppPictures(const std::string& dir) {
  struct Item {
    const char* name;
    cv::Mat picture;
  };
  const Item items[] = {
      {"QXProgressHUDBackground.png", panel(180, 120, 12)},
      {"alter_back_values.png", panel(240, 70, 10)},
      {"hdr_slide_back.png", track()},
      {"hdr_slide_bar_1.png", barPiece(0)},
      {"hdr_slide_bar_2.png", barPiece(1)},
      {"hdr_slide_bar_3.png", barPiece(2)},
      {"album_hdr_underExposed@2x.png", exposureBadge(false, 2)},
      {"album_hdr_overExposed.png", exposureBadge(true, 1)},
  };
  bool ok = true;
  for (const Item& item : items) {
    if (!cv::imwrite(dir + "/" + item.name, item.picture, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
      std::fprintf(stderr, "could not write %s\n", item.name);
      ok = false;
    }
  }
  return ok;
}

}  // namespace gen
