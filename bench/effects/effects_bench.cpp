// The effect engine on a 12-megapixel photo, in one run:
//   every effect id (0 .. 152) through fx, on all cores as the app runs them and on one thread,
//   each as a ratio to memcpy of the same picture measured in the same run; the table is
//   printed at the end ("Looks against memcpy")
//   doShiftStart + one AppplyShiftRound                 beside the same work built from OpenCV
//                                                       parts (BM_opencvTiltShift), five
//                                                       repetitions each, medians compared
// VORANDEL_BENCH_LOOKS=0 leaves the 153 ids out (the tilt-shift alone).
// The looks' pictures come from VORANDEL_RESOURCES, else from the pictures this build generates;
// when any picture a look names is missing the table is refused and the program fails.
#include "bench_common.h"
#include "engine/effects/EffectUtil.h"
#include "engine/effects/effect_common.h"
#include "engine/effects/tiltshift.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct IplRelease {
  void operator()(IplImage* p) const { cvReleaseImage(&p); }
};
using Ipl = std::unique_ptr<IplImage, IplRelease>;

// A photo-like picture: smooth colour fields with detail, opaque.
Ipl makePhoto(int w, int h, int channels) {
  Ipl img(cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, channels));
  cv::Mat m = cv::cvarrToMat(img.get());
  cv::Mat noise(h, w, CV_8UC(channels));
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::GaussianBlur(noise, m, cv::Size(0, 0), 3.0);
  if (channels == 4) m.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[0] = 255; });
  return img;
}

// The folder of the generated pictures: VORANDEL_RESOURCES, else the one this build generates.
std::string resourceDir() {
  const char* dir = std::getenv("VORANDEL_RESOURCES");
  return dir && *dir ? dir : VORANDEL_BENCH_RESOURCES;
}

// Names a look asked for that have no picture. A stand-in would change what a look does (and so
// what is timed), so the table is refused when any is missing.
std::set<std::string>& missingPictures() {
  static std::set<std::string> names;
  return names;
}

// The generated picture of a name (as the editor's loader finds it: "m_<name>", then with ".jpg"
// appended), decoded once; the loader hands out copies so that only the effect is timed.
const IplImage* picture(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, Ipl> cache;
  std::lock_guard<std::mutex> g(lock);
  auto it = cache.find(name);
  if (it != cache.end()) return it->second.get();
  const std::string path = resourceDir() + "/m_" + name;
  cv::Mat m = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (m.empty()) m = cv::imread(path + ".jpg", cv::IMREAD_UNCHANGED);
  Ipl t;
  if (!m.empty() && m.depth() == CV_8U) {
    if (m.channels() == 1) cv::cvtColor(m, m, cv::COLOR_GRAY2BGRA);
    if (m.channels() == 3) cv::cvtColor(m, m, cv::COLOR_BGR2BGRA);
    t.reset(cvCreateImage(cvSize(m.cols, m.rows), IPL_DEPTH_8U, 4));
    cv::Mat out = cv::cvarrToMat(t.get());
    const int from_to[] = {3, 0, 2, 1, 1, 2, 0, 3};  // B G R A -> A R G B
    cv::mixChannels(&m, 1, &out, 1, from_to, 4);
  }
  if (!t && missingPictures().insert(name).second)
    std::fprintf(stderr, "bench_effects: no picture m_%s in %s; the table will be refused\n", name.c_str(),
                 resourceDir().c_str());
  const IplImage* p = t.get();
  cache.emplace(name, std::move(t));
  return p;
}

// A missing picture reaches the look as the app's loader reports it: no picture. Like the app's
// loader, a fresh image whose rows are filled on every core.
IplImage* loader(_EffectType, const char* name, void*) {
  const IplImage* p = picture(name);
  if (!p) return nullptr;
  IplImage* copy = cvCreateImage(cvSize(p->width, p->height), p->depth, p->nChannels);
  fxutil::copyRows(p, copy);
  return copy;
}

// The tilt-shift's strength in every render here.
constexpr float kAmount = 0.009f;

// Threads for the call: the argument, 0 meaning OpenCV's default (all cores). Restored after.
struct Threads {
  int before = cv::getNumThreads();
  explicit Threads(int n) {
    if (n > 0) cv::setNumThreads(n);
  }
  ~Threads() { cv::setNumThreads(before); }
};

void BM_memcpy(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 4), dst = makePhoto(d.width, d.height, 4);
  for (auto _ : state) {
    std::memcpy(dst->imageData, src->imageData, static_cast<size_t>(src->imageSize));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * src->imageSize);
}

// The photo and a destination for the looks, made once (making a 12 MP photo takes longer than
// most looks).
struct LookImages {
  Ipl src, dst;
};
LookImages& lookImages() {
  static LookImages im = [] {
    const vbench::Dims d = vbench::photo12mp();
    return LookImages{makePhoto(d.width, d.height, 4), makePhoto(d.width, d.height, 4)};
  }();
  return im;
}

void BM_fx(benchmark::State& state) {
  Ipl& src = lookImages().src;
  Ipl& dst = lookImages().dst;
  const int id = static_cast<int>(state.range(0));
  Threads threads(static_cast<int>(state.range(1)));
  // Decode the pictures before timing, once per id (the all-cores runs come first).
  static std::set<int> decoded;
  if (decoded.insert(id).second) fx(src.get(), dst.get(), id, nullptr, nullptr, &loader, nullptr, nullptr);
  for (auto _ : state) {
    fx(src.get(), dst.get(), id, nullptr, nullptr, &loader, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * src->imageSize);
}

void BM_tiltShift(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 3), dst = makePhoto(d.width, d.height, 3);
  for (auto _ : state) {
    ShiftData* h = doShiftStart(src.get(), nullptr, nullptr);
    AppplyShiftRound(h, dst.get(), kAmount, d.width / 2, d.height / 2, d.height / 8, d.height / 3, nullptr, 1,
                     nullptr, nullptr);
    doShiftEnd(h, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * src->imageSize);
}

// The two halves of the tilt-shift on their own: building the pyramid, and one render from it.
void BM_tiltShiftStart(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 3);
  for (auto _ : state) {
    ShiftData* h = doShiftStart(src.get(), nullptr, nullptr);
    benchmark::ClobberMemory();
    doShiftEnd(h, nullptr, nullptr);
  }
}

void BM_tiltShiftRound(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 3), dst = makePhoto(d.width, d.height, 3);
  ShiftData* h = doShiftStart(src.get(), nullptr, nullptr);
  for (auto _ : state) {
    AppplyShiftRound(h, dst.get(), kAmount, d.width / 2, d.height / 2, d.height / 8, d.height / 3, nullptr, 1,
                     nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  doShiftEnd(h, nullptr, nullptr);
}

// The tilt-shift's work built from OpenCV parts: the same pyramid (as many cv::pyrDown levels as
// doShiftStart makes), then per render the levels the amount reaches (as many as ours: L)
// brought back to full size with cubic cv::resize, the band mask (distance from the centre
// through the two radii to a level index 0 .. L; linear where ours steps by octaves, the same
// work a pixel), and the blend between neighbouring levels by that mask (cv::blendLinear, one
// level after the other). The coordinate grids depend only on the size: made before timing.
struct OpenCVTiltShift {
  cv::Mat xs, ys;  // column and row of every pixel, float
  int levels = 1;  // what doShiftStart makes for this size
  int L = 1;       // what the render with `amount` reaches

  OpenCVTiltShift(const IplImage* src, float amount) {
    const int w = src->width, h = src->height;
    xs.create(h, w, CV_32F);
    ys.create(h, w, CV_32F);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        xs.at<float>(y, x) = static_cast<float>(x);
        ys.at<float>(y, x) = static_cast<float>(y);
      }
    ShiftData* sd = doShiftStart(src, nullptr, nullptr);
    levels = shiftLevelCount(sd);
    int T = 0;
    shiftTopLevel(sd, amount, &L, &T);
    doShiftEnd(sd, nullptr, nullptr);
  }

  void start(const cv::Mat& in, std::vector<cv::Mat>& pyr) const {
    pyr.assign(1, in);
    for (int j = 1; j < levels; ++j) {
      cv::Mat next;
      cv::pyrDown(pyr.back(), next);
      pyr.push_back(next);
    }
  }

  void round(const std::vector<cv::Mat>& pyr, cv::Mat& out, float cx, float cy, float r1, float r2) const {
    const cv::Size size = pyr[0].size();
    cv::Mat dx, dy, dist, m, a, ac;
    cv::subtract(xs, cx, dx);
    cv::subtract(ys, cy, dy);
    cv::magnitude(dx, dy, dist);
    const double scale = L / std::max(1.0, static_cast<double>(r2 - r1));
    dist.convertTo(m, CV_32F, scale, -r1 * scale);
    cv::min(cv::max(m, 0.0), static_cast<double>(L), m);
    pyr[0].copyTo(out);
    for (int k = 0; k < L && k + 1 < static_cast<int>(pyr.size()); ++k) {
      cv::Mat up;
      cv::resize(pyr[static_cast<size_t>(k) + 1], up, size, 0, 0, cv::INTER_CUBIC);
      cv::subtract(m, static_cast<double>(k), a);
      cv::min(cv::max(a, 0.0), 1.0, a);
      cv::subtract(1.0, a, ac);
      cv::blendLinear(out, up, ac, a, out);
    }
  }
};

void BM_opencvTiltShift(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 3), dst = makePhoto(d.width, d.height, 3);
  const OpenCVTiltShift peer(src.get(), kAmount);
  const cv::Mat in = cv::cvarrToMat(src.get());
  cv::Mat out = cv::cvarrToMat(dst.get());
  std::vector<cv::Mat> pyr;
  for (auto _ : state) {
    peer.start(in, pyr);
    peer.round(pyr, out, d.width / 2.f, d.height / 2.f, d.height / 8.f, d.height / 3.f);
    benchmark::ClobberMemory();
  }
  state.counters["levels"] = peer.levels;
  state.counters["L"] = peer.L;
  state.SetBytesProcessed(state.iterations() * src->imageSize);
}

void BM_opencvTiltShiftStart(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 3);
  const OpenCVTiltShift peer(src.get(), kAmount);
  const cv::Mat in = cv::cvarrToMat(src.get());
  std::vector<cv::Mat> pyr;
  for (auto _ : state) {
    peer.start(in, pyr);
    benchmark::ClobberMemory();
  }
}

void BM_opencvTiltShiftRound(benchmark::State& state) {
  const vbench::Dims d = vbench::photo12mp();
  Ipl src = makePhoto(d.width, d.height, 3), dst = makePhoto(d.width, d.height, 3);
  const OpenCVTiltShift peer(src.get(), kAmount);
  const cv::Mat in = cv::cvarrToMat(src.get());
  cv::Mat out = cv::cvarrToMat(dst.get());
  std::vector<cv::Mat> pyr;
  peer.start(in, pyr);
  for (auto _ : state) {
    peer.round(pyr, out, d.width / 2.f, d.height / 2.f, d.height / 8.f, d.height / 3.f);
    benchmark::ClobberMemory();
  }
}

// Collects the real time a run of every benchmark, then prints the looks against memcpy.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      // Keyed by function and arguments ("BM_fx/12/0"), whatever the repetition settings.
      const std::string key =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      times_[key].push_back(r.GetAdjustedRealTime());
    }
  }
  // The median of the runs of a benchmark (ms), or -1.
  double median(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return -1;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  // Returns false (and prints why) when the looks ran without some of their pictures.
  bool printTable() const {
    const double copy = median("BM_memcpy");
    const std::set<std::string>& missing = missingPictures();
    if (!missing.empty()) {
      std::fprintf(stderr, "\nNo table of looks: %zu picture(s) the looks name are missing from %s:\n",
                   missing.size(), resourceDir().c_str());
      for (const std::string& name : missing) std::fprintf(stderr, "  m_%s\n", name.c_str());
      std::fprintf(stderr,
                   "Build the target vorandel_pictures, or point VORANDEL_RESOURCES at the generated pictures.\n");
      return false;
    }
    if (copy > 0 && times_.count("BM_fx/0/0")) {
      const std::vector<std::string> menu = make_menu();
      std::printf("\nLooks against memcpy (%.2f ms), same run; ratio = look / memcpy\n", copy);
      std::printf("%4s %10s %7s %10s %7s  %s\n", "id", "all ms", "ratio", "1-thr ms", "ratio", "script");
      int within = 0, total = 0;
      for (int id = 0; id < kEffectCount; ++id) {
        const double all = median("BM_fx/" + std::to_string(id) + "/0");
        const double one = median("BM_fx/" + std::to_string(id) + "/1");
        if (all < 0) continue;
        ++total;
        if (all / copy <= 10.0) ++within;
        std::printf("%4d %10.2f %7.2f %10.2f %7.2f  %s\n", id, all, all / copy, one, one > 0 ? one / copy : -1.0,
                    menu[static_cast<size_t>(id)].c_str());
      }
      std::printf("%d of %d ids within 10x memcpy on all cores\n", within, total);
    }
    const double ours = median("BM_tiltShift");
    const double peer = median("BM_opencvTiltShift");
    if (ours > 0 && peer > 0)
      std::printf("\nTilt-shift start + round: %.2f ms, OpenCV parts %.2f ms: %.2fx (medians)\n", ours, peer,
                  ours / peer);
    return true;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

bool withLooks() {
  const char* v = std::getenv("VORANDEL_BENCH_LOOKS");
  return !(v && std::strcmp(v, "0") == 0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int reps = vbench::smoke() ? 1 : 5;
  benchmark::RegisterBenchmark("BM_memcpy", BM_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(reps);
  if (withLooks()) {
    // All cores, the figure held against 10x memcpy: repeated like memcpy, and the table takes the
    // median, so that a moment of other work on the machine does not decide it. One thread: once.
    for (int id = 0; id < kEffectCount; ++id) {
      benchmark::RegisterBenchmark("BM_fx", BM_fx)
          ->Args({id, 0})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(vbench::smoke() ? 1 : 2)
          ->Repetitions(reps);
      benchmark::RegisterBenchmark("BM_fx", BM_fx)
          ->Args({id, 1})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(vbench::smoke() ? 1 : 2);
    }
    // memcpy again after the looks: the machine may have changed under the run.
    benchmark::RegisterBenchmark("BM_memcpy", BM_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(reps);
  }
  for (auto* b : {benchmark::RegisterBenchmark("BM_tiltShift", BM_tiltShift),
                  benchmark::RegisterBenchmark("BM_opencvTiltShift", BM_opencvTiltShift),
                  benchmark::RegisterBenchmark("BM_tiltShiftStart", BM_tiltShiftStart),
                  benchmark::RegisterBenchmark("BM_opencvTiltShiftStart", BM_opencvTiltShiftStart),
                  benchmark::RegisterBenchmark("BM_tiltShiftRound", BM_tiltShiftRound),
                  benchmark::RegisterBenchmark("BM_opencvTiltShiftRound", BM_opencvTiltShiftRound)})
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(reps);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const bool complete = reporter.printTable();
  benchmark::Shutdown();
  return complete ? 0 : 1;
}
