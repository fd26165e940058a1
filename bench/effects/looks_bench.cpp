// The heaviest looks on a 12-megapixel photo beside memcpy of the same bytes (the floor).
#include <benchmark/benchmark.h>
#include <opencv2/core/core_c.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "bench_common.h"
#include "engine/effects/zqeffect2.h"

namespace {

struct ImageDeleter {
  // cvReleaseImage takes the address of a pointer and nulls it, so the by-value parameter p serves
  // as that pointer.
  void operator()(IplImage* p) const { cvReleaseImage(&p); }
};
using Image = std::unique_ptr<IplImage, ImageDeleter>;

// A photo-like picture: smooth gradients with deterministic grain, opaque.
Image makePicture(int w, int h, uint32_t salt) {
  Image img(cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 4));
  // The salt must not be zero: the xorshift steps below would keep the state at zero and there
  // would be no grain. Equal salts and sizes give equal pictures in every run.
  uint32_t s = salt;
  for (int y = 0; y < h; ++y) {
    // Rows are stepped by widthStep, not 4 * w, because an IplImage row may end in padding.
    uint8_t* r = reinterpret_cast<uint8_t*>(img->imageData) + size_t(y) * img->widthStep;
    for (int x = 0; x < w; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      // The top four bits give grain of 0 to 15, added alike to the three colour bytes.
      const int n = int(s >> 28);
      r[4 * x] = 255;
      r[4 * x + 1] = uint8_t((x * 255 / std::max(1, w - 1) + n) & 255);
      r[4 * x + 2] = uint8_t((y * 255 / std::max(1, h - 1) + n) & 255);
      // The largest sum is 127 + 64 + 15 = 206, so this byte never wraps.
      r[4 * x + 3] = uint8_t(((x + y) * 127 / std::max(1, w + h - 2) + 64 + n) & 255);
    }
  }
  return img;
}

struct Fixture {
  // Must stay ahead of src and dst: members are initialised in declaration order, and both read d.
  vbench::Dims d = vbench::photo12mp();
  Image src = makePicture(d.width, d.height, 1);
  Image dst = makePicture(d.width, d.height, 2);
  Image grain = makePicture(1024, 768, 3);
  Image tex1 = makePicture(640, 480, 4);
  Image tex2 = makePicture(512, 512, 5);
  Image tex3 = makePicture(800, 600, 6);
};

// Built on the first call and shared by the benchmarks here. Each one calls it before its loop,
// which keeps picture making out of the timing.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void setBytes(benchmark::State& state) {
  const Fixture& f = fixture();
  // Counts the source bytes once per iteration, textures left out, so a look's rate compares
  // directly with that of memcpy.
  state.SetBytesProcessed(int64_t(state.iterations()) * f.src->imageSize);
}

void BM_Memcpy(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::memcpy(f.dst->imageData, f.src->imageData, size_t(f.src->imageSize));
    benchmark::ClobberMemory();
  }
  setBytes(state);
}
// Wall-clock time is used because the default CPU time covers only the main thread and would miss
// work done on others.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Noise(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) noise(f.src.get(), f.dst.get(), f.grain.get(), int(state.range(0)), nullptr);
  setBytes(state);
}
BENCHMARK(BM_Noise)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoiseD(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) noise_d(f.src.get(), f.dst.get(), f.grain.get(), f.tex2.get(), int(state.range(0)), nullptr);
  setBytes(state);
}
BENCHMARK(BM_NoiseD)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NewWb(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) new_wb(f.src.get(), f.dst.get(), int(state.range(0)), nullptr);
  setBytes(state);
}
BENCHMARK(BM_NewWb)->Arg(1)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Beattle(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    beattle_filter(f.src.get(), f.tex1.get(), f.tex2.get(), f.tex3.get(), f.dst.get(), int(state.range(0)), nullptr);
  setBytes(state);
}
BENCHMARK(BM_Beattle)->Arg(1)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GaussBlur(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) GaussBlur(f.src.get(), f.dst.get(), float(state.range(0)));
  setBytes(state);
}
BENCHMARK(BM_GaussBlur)->Arg(5)->Arg(10)->Arg(15)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
