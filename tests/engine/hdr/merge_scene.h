/*
 * Builds test input for the HDR merger in steps. A salted random generator paints a linear float
 * radiance picture, and an exposure of it is scaled by a gain, clipped, curve encoded and rounded
 * to 8 or 16 bits. Such matrices are copied into owned IplImages, whose raw pointers are then
 * handed to the merger. The image vector keeps ownership throughout, while a separate holder
 * destroys the merger when the test's scope ends.
 */
#pragma once
// Synthetic HDR scenes for the merger's tests: a textured radiance picture (shapes of many
// brightnesses on a gradient) and its exposures encoded with the Rec. 709 curve.
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/hdr/hdrmerge.h"

namespace mscene {

struct IplRelease {
  void operator()(IplImage* img) const {
    if (img) cvReleaseImage(&img);
  }
};
using Ipl = std::unique_ptr<IplImage, IplRelease>;

inline Ipl makeIpl(int w, int h, int depth = IPL_DEPTH_8U, int channels = 3) {
  IplImage* img = cvCreateImage(cvSize(w, h), depth, channels);
  // cvCreateImage leaves the pixels uninitialised. cvarrToMat makes a header over the same memory,
  // so setTo clears the image itself.
  cv::cvarrToMat(img).setTo(cv::Scalar::all(0));
  return Ipl(img);
}

inline cv::Mat view(IplImage* img) { return cv::cvarrToMat(img); }

inline Ipl fromMat(const cv::Mat& m) {
  const int depth = m.depth() == CV_16U ? IPL_DEPTH_16U : m.depth() == CV_32F ? IPL_DEPTH_32F : IPL_DEPTH_8U;
  Ipl img = makeIpl(m.cols, m.rows, depth, m.channels());
  // The image was made with m's size, depth and channels, so copyTo finds a matching target and
  // writes through the temporary view. This holds for 8-bit unsigned, 16-bit unsigned and float
  // matrices.
  m.copyTo(view(img.get()));
  return img;
}

// Linear radiance, CV_32FC3, values about 0.01 .. 2.
inline cv::Mat radianceScene(int w, int h, uint32_t salt = 7) {
  std::mt19937 rng(salt);
  std::uniform_real_distribution<float> U(0.f, 1.f);
  cv::Mat s(h, w, CV_32FC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float g = 0.05f + 0.3f * x / w + 0.2f * y / h;
      s.at<cv::Vec3f>(y, x) = cv::Vec3f(g, g * 0.9f, g * 1.1f);
    }
  auto colour = [&]() {
    // The exponent runs from -6.5 to 1, so the base brightness spans about 0.011 to 2, spread
    // evenly in stops rather than in linear steps.
    const float l = std::exp2(-6.5f + 7.5f * U(rng));
    return cv::Scalar(l * (0.7f + 0.6f * U(rng)), l * (0.7f + 0.6f * U(rng)), l * (0.7f + 0.6f * U(rng)));
  };
  const int shapes = w * h / 900;
  for (int i = 0; i < shapes; ++i) {
    const cv::Point c(static_cast<int>(U(rng) * w), static_cast<int>(U(rng) * h));
    const int r = 3 + static_cast<int>(U(rng) * 18);
    if (i % 3 == 0)
      cv::circle(s, c, r, colour(), cv::FILLED, cv::LINE_AA);
    else if (i % 3 == 1)
      cv::rectangle(s, cv::Rect(c.x, c.y, r + 2, 2 * r / 3 + 3), colour(), cv::FILLED);
    else
      cv::line(s, c, c + cv::Point(r * 2, r / 2 - 4), colour(), 2, cv::LINE_AA);
  }
  cv::GaussianBlur(s, s, cv::Size(0, 0), 0.8);
  return s;
}

inline float rec709(float l) {
  // Clipping comes first, so radiance times gain above 1 becomes full white, as in an overexposed
  // picture. With 8 bits, 0.5 encodes to about 0.7055 and is stored as 180.
  l = std::min(std::max(l, 0.f), 1.f);
  return l < 0.017945f ? 4.5138f * l : 1.099f * std::pow(l, 0.45f) - 0.099f;
}

// An 8-bit (or 16-bit) exposure of the radiance times `gain`, Rec. 709 encoded.
inline cv::Mat expose(const cv::Mat& radiance, float gain, bool sixteen = false) {
  cv::Mat out(radiance.size(), sixteen ? CV_16UC3 : CV_8UC3);
  const float top = sixteen ? 65535.f : 255.f;
  for (int y = 0; y < radiance.rows; ++y)
    for (int x = 0; x < radiance.cols; ++x) {
      const cv::Vec3f v = radiance.at<cv::Vec3f>(y, x);
      for (int c = 0; c < 3; ++c) {
        const float code = std::round(rec709(v[c] * gain) * top);
        if (sixteen)
          out.at<cv::Vec3w>(y, x)[c] = static_cast<uint16_t>(code);
        else
          out.at<cv::Vec3b>(y, x)[c] = static_cast<uint8_t>(code);
      }
    }
  return out;
}

inline cv::Mat flat(int w, int h, int v, bool sixteen = false) {
  return cv::Mat(h, w, sixteen ? CV_16UC3 : CV_8UC3, cv::Scalar::all(v));
}

// Owns a merger for the length of a test.
struct Handle {
  MergeData* md = nullptr;
  ~Handle() { hmDestroyMerger(md); }
};

inline MergeData* create(std::vector<Ipl>& imgs) {
  std::vector<IplImage*> raw;
  // The raw pointers are borrowed: imgs still owns the images, and the pointer array itself lasts
  // only until this function returns.
  for (auto& i : imgs) raw.push_back(i.get());
  return hmCreateMerger(raw.data(), static_cast<int>(raw.size()));
}

}  // namespace mscene
