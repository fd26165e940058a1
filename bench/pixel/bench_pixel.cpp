// The pixel pipeline on a 12-megapixel A R G B photo, each case beside memcpy of the same
// picture (the floor) and beside the nearest OpenCV composition of the same work.
//   (a) one-stage colour pipeline (a saturation matrix)   vs cv::transform
//   (b) curve lookup merged with the photo at 60 %        vs cv::LUT + cv::addWeighted
//   (c) texture blending, overlay at 70 %                 vs cv::resize + one integer pass (overlay and mix)
#include "bench_common.h"
#include "engine/pixel/prcolor.h"
#include "engine/pixel/prmerge.h"
#include "engine/pixel/prsampler.h"
#include "engine/pixel/texture_blend.h"
#include "engine/pixel/zqbase.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>

namespace {

struct IplRelease {
  void operator()(IplImage* p) const { cvReleaseImage(&p); }
};
using Ipl = std::unique_ptr<IplImage, IplRelease>;

Ipl makePicture(int w, int h, uint64_t salt) {
  Ipl img(cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 4));
  cv::Mat m = cv::cvarrToMat(img.get());
  cv::RNG rng(salt);
  rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  m.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[0] = 255; });  // an opaque photo
  return img;
}

const IplImage* photo() {
  static Ipl p = [] {
    const vbench::Dims d = vbench::photo12mp();
    return makePicture(d.width, d.height, 1);
  }();
  return p.get();
}

Ipl blankLike(const IplImage* src) { return Ipl(cvCreateImage(cvGetSize(src), IPL_DEPTH_8U, 4)); }

void setBytes(benchmark::State& state, const IplImage* img) {
  state.SetBytesProcessed(int64_t(state.iterations()) * img->imageSize);
}

// Threads for the call: the argument, 0 meaning OpenCV's default. Restored on scope exit.
struct Threads {
  int before = cv::getNumThreads();
  explicit Threads(const benchmark::State& state) {
    if (state.range(0) > 0) cv::setNumThreads(int(state.range(0)));
  }
  ~Threads() { cv::setNumThreads(before); }
};

// ---- floor ----------------------------------------------------------------------------------
void BM_Memcpy(benchmark::State& state) {
  const IplImage* src = photo();
  Ipl dst = blankLike(src);
  for (auto _ : state) {
    std::memcpy(dst->imageData, src->imageData, size_t(src->imageSize));
    benchmark::ClobberMemory();
  }
  setBytes(state, src);
}

// ---- (a) one-stage colour pipeline ----------------------------------------------------------
using PhotoSampler = pr::TransparentSampler<unsigned char, pr::PRParam<0>, pr::PRColor, 15, pr::PRConstPoint<0, 0>,
                                            pr::PRWNone, false, pr::C_ARGB>;
using MatPipe = pr::ColorMat<PhotoSampler, pr::PRParam<1>, 15>;

void BM_A_ColourMatrix_Pipeline(benchmark::State& state) {
  Threads threads(state);
  const IplImage* src = photo();
  Ipl dst = blankLike(src);
  boost::tuple<const IplImage*, pr::PRColorMat> t(src, saturate(1.3));
  for (auto _ : state) pr::PRExecuter<MatPipe, unsigned char, 15, pr::C_ARGB>::run(t, dst.get(), pr::PRROI());
  setBytes(state, src);
}

void BM_A_ColourMatrix_OpenCV(benchmark::State& state) {
  const IplImage* src = photo();
  Ipl dst = blankLike(src);
  const pr::PRColorMat q = saturate(1.3);
  // Channels in memory: A, R, G, B.
  cv::Matx44f m = cv::Matx44f::zeros();
  m(0, 0) = 1.0f;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(1 + r, 1 + c) = q.m[r * 3 + c] / 32768.0f;
  cv::Mat s = cv::cvarrToMat(src), d = cv::cvarrToMat(dst.get());
  for (auto _ : state) cv::transform(s, d, m);
  setBytes(state, src);
}

// ---- (b) curve lookup merged with the photo -------------------------------------------------
using Curve = pr::PRCICurve<pr::PRConstPoint<0, 12>, pr::PRConstPoint<64, 50>, pr::PRConstPoint<128, 140>,
                            pr::PRConstPoint<192, 215>, pr::PRConstPoint<255, 250>>;
using CurvePipe = pr::ColorMerge<PhotoSampler, pr::ColorLookup<PhotoSampler, pr::PRCLTCurve<Curve, Curve, Curve>>,
                                 pr::PRParam<1>, pr::PRMMerge<pr::prmerge_hpp::m_opacity>, 15>;

void BM_B_CurveMerge_Pipeline(benchmark::State& state) {
  Threads threads(state);
  const IplImage* src = photo();
  Ipl dst = blankLike(src);
  boost::tuple<const IplImage*, int> t(src, pr::texture_weight(60));
  for (auto _ : state) pr::PRExecuter<CurvePipe, unsigned char, 15, pr::C_ARGB>::run(t, dst.get(), pr::PRROI());
  setBytes(state, src);
}

void BM_B_CurveMerge_OpenCV(benchmark::State& state) {
  const IplImage* src = photo();
  Ipl dst = blankLike(src);
  std::vector<pr::PRFPoint> pts;
  Curve::get(pts);
  const std::vector<int> table = pr::make_table(pts);
  cv::Mat lut(1, 256, CV_8UC4);
  for (int i = 0; i < 256; ++i) {
    const uint8_t v = uint8_t(std::min(255, table[4 * i] >> 7));
    lut.at<cv::Vec4b>(0, i) = cv::Vec4b(uint8_t(i), v, v, v);
  }
  cv::Mat s = cv::cvarrToMat(src), d = cv::cvarrToMat(dst.get()), curved;
  for (auto _ : state) {
    cv::LUT(s, lut, curved);
    cv::addWeighted(s, 0.4, curved, 0.6, 0.0, d);
  }
  setBytes(state, src);
}

// ---- (c) texture blending in overlay mode ---------------------------------------------------
const IplImage* texture() {
  static Ipl t = [] { return vbench::smoke() ? makePicture(16, 12, 2) : makePicture(1024, 768, 2); }();
  return t.get();
}

void BM_C_TextureOverlay_Pipeline(benchmark::State& state) {
  Threads threads(state);
  const IplImage* src = photo();
  Ipl dst = blankLike(src);
  for (auto _ : state)
    texture_m<pr::PRMMerge<pr::prmerge_hpp::m_overlay>>(src, dst.get(), texture(), 0, 70, 0, nullptr);
  setBytes(state, src);
}

// The overlay at 70 % as someone would write it with OpenCV in integer arithmetic and the fewest
// passes: one cv::resize lays the texture over the picture (cover, centred: the crop the
// pipeline's placement takes), then one pass over the rows (on every core, as the pipeline runs)
// computes each byte's overlay and mixes it with the photo, all four channels alike:
//   over = b < 128 ? 2 b l / 255 : 255 - 2 (255 - b)(255 - l) / 255
//   d    = (30 b + 70 over) / 100
void BM_C_TextureOverlay_OpenCV(benchmark::State& state) {
  const IplImage* src = photo();
  Ipl dst = blankLike(src);
  cv::Mat s = cv::cvarrToMat(src), d = cv::cvarrToMat(dst.get()), tex = cv::cvarrToMat(texture());
  const double scale = std::max(double(s.cols) / tex.cols, double(s.rows) / tex.rows);
  const int cw = std::min(tex.cols, int(std::lround(s.cols / scale)));
  const int ch = std::min(tex.rows, int(std::lround(s.rows / scale)));
  const cv::Mat crop = tex(cv::Rect((tex.cols - cw) / 2, (tex.rows - ch) / 2, cw, ch));
  cv::Mat l;
  for (auto _ : state) {
    cv::resize(crop, l, s.size(), 0, 0, cv::INTER_LINEAR);
    cv::parallel_for_(cv::Range(0, s.rows), [&](const cv::Range& rows) {
      const int n = s.cols * 4;
      for (int y = rows.start; y < rows.end; ++y) {
        const uint8_t* b = s.ptr<uint8_t>(y);
        const uint8_t* t = l.ptr<uint8_t>(y);
        uint8_t* o = d.ptr<uint8_t>(y);
        for (int i = 0; i < n; ++i) {
          const int bv = b[i], lv = t[i];
          const int over = bv < 128 ? 2 * bv * lv / 255 : 255 - 2 * (255 - bv) * (255 - lv) / 255;
          o[i] = uint8_t((30 * bv + 70 * over) / 100);
        }
      }
    });
  }
  setBytes(state, src);
}

// Pipelines run with OpenCV's default thread count (argument 0) and on one thread (argument 1).
#define VB_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()
VB_BENCH(BM_Memcpy);
VB_BENCH(BM_A_ColourMatrix_Pipeline)->Arg(0)->Arg(1);
VB_BENCH(BM_A_ColourMatrix_OpenCV);
VB_BENCH(BM_B_CurveMerge_Pipeline)->Arg(0)->Arg(1);
VB_BENCH(BM_B_CurveMerge_OpenCV);
VB_BENCH(BM_C_TextureOverlay_Pipeline)->Arg(0)->Arg(1);
VB_BENCH(BM_C_TextureOverlay_OpenCV);

}  // namespace

BENCHMARK_MAIN();
