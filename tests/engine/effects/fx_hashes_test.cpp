// Every byte of every look: the output of all effect ids and of the tilt-shift renders on a fixed
// generated picture, hashed and compared with the hashes stored below. Speed work must keep
// them; a deliberate change of a look's output updates its hash here, in the same commit.
//
// The inputs are made by arithmetic alone (no decoder, no random-number distribution), so the
// hashes hold on any machine; each is checked on all cores, on one thread and with the vector
// (AVX2) paths switched off, since the engine promises the same bytes on every path.
//
// To print the table after a deliberate change: VORANDEL_PRINT_HASHES=1 test_effects
// --gtest_filter='LookHashes.*'.
#include "engine/effects/EffectUtil.h"
#include "engine/effects/tiltshift.h"
#include "engine/pixel/cpu_paths.h"
#include "support/test_images.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using vtest::IplPtr;

constexpr int kW = 331, kH = 241;  // odd sizes: row tails; over 65536 pixels: the banded paths

uint32_t mix32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

uint64_t fnv1a(const IplImage* img, uint64_t h = 1469598103934665603ULL) {
  const int rowBytes = img->width * img->nChannels;
  for (int y = 0; y < img->height; ++y) {
    const auto* p = reinterpret_cast<const uint8_t*>(img->imageData) + static_cast<size_t>(y) * img->widthStep;
    for (int i = 0; i < rowBytes; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  }
  return h;
}

// The photo: smooth colour ramps (so every curve and blend sees every level), a few hard-edged
// shapes, light noise, and an alpha that is opaque but for one corner.
IplPtr makePhoto() {
  IplPtr img = vtest::makeImage(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = vtest::px(img.get(), x, y);
      const uint32_t n = mix32(static_cast<uint32_t>(y * kW + x) * 2654435761U);
      int r = x * 255 / (kW - 1), g = y * 255 / (kH - 1), b = (x + y) * 255 / (kW + kH - 2);
      if ((x / 37 + y / 29) % 5 == 0) std::swap(r, b);
      if ((x - 160) * (x - 160) + (y - 120) * (y - 120) < 45 * 45) g = 255 - g;
      r = std::clamp(r + static_cast<int>(n & 15) - 8, 0, 255);
      g = std::clamp(g + static_cast<int>((n >> 4) & 15) - 8, 0, 255);
      b = std::clamp(b + static_cast<int>((n >> 8) & 15) - 8, 0, 255);
      p[0] = static_cast<uint8_t>(x < 24 && y < 24 ? (x + y) * 5 : 255);
      p[1] = static_cast<uint8_t>(r);
      p[2] = static_cast<uint8_t>(g);
      p[3] = static_cast<uint8_t>(b);
    }
  return img;
}

// A picture for every name a script asks for: its size, pattern and alpha follow from the
// name, so each look gets pictures of its own shape (smaller and larger than the photo, other
// aspects, transparent and opaque parts).
IplImage* namedPicture(_EffectType kind, const char* name, void*) {
  uint32_t h = 2166136261U;
  for (const char* c = name; *c; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619U;
  h = mix32(h + static_cast<uint32_t>(kind));
  const int w = 40 + static_cast<int>(h % 400), ht = 30 + static_cast<int>((h >> 9) % 300);
  IplImage* img = cvCreateImage(cvSize(w, ht), IPL_DEPTH_8U, 4);
  const int shape = static_cast<int>((h >> 20) % 3);
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = reinterpret_cast<uint8_t*>(img->imageData) + y * img->widthStep + 4 * x;
      const uint32_t n = mix32(h ^ static_cast<uint32_t>(y * w + x));
      const int fx = x * 255 / std::max(1, w - 1), fy = y * 255 / std::max(1, ht - 1);
      int a = 255;
      if (shape == 1) a = fx;  // a ramp of alpha
      if (shape == 2) a = ((x / 16 + y / 16) & 1) ? 255 : (n & 1 ? 0 : 128);
      p[0] = static_cast<uint8_t>(a);
      p[1] = static_cast<uint8_t>((fx + (h & 63) + (n & 31)) & 255);
      p[2] = static_cast<uint8_t>((fy * 3 / 4 + ((h >> 6) & 63) + ((n >> 5) & 31)) & 255);
      p[3] = static_cast<uint8_t>((255 - fx / 2 - fy / 3 + ((n >> 10) & 63)) & 255);
    }
  return img;
}

uint64_t lookHash(const IplImage* photo, int id) {
  IplPtr dst = vtest::makeFlat(kW, kH, 9, 9, 9, 9);
  fx(const_cast<IplImage*>(photo), dst.get(), id, nullptr, nullptr, &namedPicture, nullptr, nullptr);
  return fnv1a(dst.get());
}

struct Region {
  IplImage* whole;
  int x, y, width, height;
};

// The tilt-shift renders: round, steep and flat bands, the whole blur, kept source and in place,
// and a region of a larger picture.
std::vector<uint64_t> tiltShiftHashes(const IplImage* photo) {
  IplPtr rgb = vtest::makeImage(kW, kH, 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* s = vtest::px(photo, x, y);
      uint8_t* d = vtest::px(rgb.get(), x, y);
      d[0] = s[3], d[1] = s[2], d[2] = s[1];
    }
  std::vector<uint64_t> out;
  ShiftData* h = doShiftStart(rgb.get(), nullptr, nullptr);
  if (!h) return out;
  uint64_t levels = 1469598103934665603ULL;
  for (int j = 0; j < shiftLevelCount(h); ++j) levels = fnv1a(shiftLevel(h, j), levels);
  out.push_back(levels);
  auto render = [&](const std::function<void(IplImage*)>& f, int w = kW, int ht = kH) {
    IplPtr dst = vtest::makeImage(w, ht, 3);
    f(dst.get());
    out.push_back(fnv1a(dst.get()));
  };
  render([&](IplImage* d) { AppplyShiftRound(h, d, 0.05f, 150, 110, 30, 90, nullptr, 1, nullptr, nullptr); });
  render([&](IplImage* d) { AppplyShiftRound(h, d, 0.8f, 20, 200, 5, 3, nullptr, 1, nullptr, nullptr); });
  render([&](IplImage* d) { AppplyShiftLine(h, d, 0.05f, 40, 10, 90, 230, 20, 60, nullptr, 1, nullptr, nullptr); });
  render([&](IplImage* d) { AppplyShiftLine(h, d, 0.1f, 0, 100, 330, 140, 15, 70, nullptr, 1, nullptr, nullptr); });
  render([&](IplImage* d) { AppplyShiftBlur(h, d, 0.02f, nullptr, nullptr, nullptr); });
  Region region{nullptr, 60, 40, 2 * kW, 2 * kH};
  render([&](IplImage* d) {
    AppplyShiftRound(h, d, 0.05f, 150, 110, 30, 90, reinterpret_cast<_Position*>(&region), 1, nullptr, nullptr);
  }, 200, 150);
  render([&](IplImage* d) {
    AppplyShiftLine(h, d, 0.05f, 40, 10, 90, 230, 20, 60, reinterpret_cast<_Position*>(&region), 1, nullptr,
                    nullptr);
  }, 200, 150);
  // In place: the handle's level 0 becomes the result.
  render([&](IplImage* d) {
    AppplyShiftRound(h, d, 0.05f, 150, 110, 30, 90, nullptr, 0, nullptr, nullptr);
    cvCopy(shiftLevel(h, 0), d);
  });
  doShiftEnd(h, nullptr, nullptr);
  return out;
}

// clang-format off
const uint64_t kLookHashes[kEffectCount] = {
    0xabd05e276c72e97dULL, 0x55a3bfa9a827e551ULL, 0xa73504acb070412eULL,
    0x95cd7590006d2f92ULL, 0x0a97887db96a061eULL, 0xa69cb3c8f1adadb3ULL,
    0xb510c54f1d5351eaULL, 0x757301507af28d7fULL, 0x3eecd3aaca898a1aULL,
    0x997c1aee8e0a4b75ULL, 0x4a3b4672d78be471ULL, 0x1aade84af09a3cfcULL,
    0x96c614e036ece61cULL, 0x4e1a4e036f3dd09fULL, 0xc7104aee58447879ULL,
    0x0322b1697e942267ULL, 0x021de7f6c74a07a8ULL, 0x5332b7883ad43661ULL,
    0x51b81112151d4958ULL, 0xb0c3109d092e023aULL, 0xc316152fb239427aULL,
    0x92f5b691981a8640ULL, 0x08b8180de55f7d6aULL, 0xb6a42dc711e36245ULL,
    0x15c09abfd41cc6d1ULL, 0x2715dee537411f7bULL, 0xe67d1899809c4713ULL,
    0xa6681a6bd527729dULL, 0x574736b434ec5468ULL, 0x90d78ef578aec65dULL,
    0x4f467093e645d45fULL, 0xeb6d2cdf6b088325ULL, 0xbbd8f9f22f40b859ULL,
    0x57fd63928d0ddff1ULL, 0xd2c4e1bf43085a8fULL, 0x0ee4b098c8d52401ULL,
    0x59d45f9e2be78fb5ULL, 0x5811e36aa121bd49ULL, 0xf38b7315ff822de6ULL,
    0x7bd20b57b7562817ULL, 0x33a328c170a41256ULL, 0x8afdeba199385562ULL,
    0x7307e1618e25f016ULL, 0xbb3144345502507dULL, 0x355549fe1cb16fb4ULL,
    0x0952a84983b76872ULL, 0xe0d261c44a967e03ULL, 0xee752d14fe9bd08cULL,
    0xe290232ccc5e6a9eULL, 0x18ac1176498fe89bULL, 0x6a8bf682e36d3e2fULL,
    0xa830e60dfda4d850ULL, 0x47352c89a6f8fc4dULL, 0x84b8b77c71c607edULL,
    0x88b0f5914128b63dULL, 0xaabb5c91bc2da70fULL, 0x4465f7bcf64faa35ULL,
    0xde57d41edfd79f33ULL, 0x9c9790ce31e2d2ebULL, 0x4e30c8fbfe0f88ddULL,
    0x8b786efc2cd6518fULL, 0xf1cf5f964e788113ULL, 0x01fc6b4cd51b3102ULL,
    0xd4afb568ea061ebbULL, 0x56c192c6dfa4a43fULL, 0xb7bfe303b90e5d77ULL,
    0xf9abd45d4117de1bULL, 0x63db3e8276c01de6ULL, 0xdfc7217ce59576acULL,
    0x1d5bddeea3a2bc18ULL, 0x42f54595c4b6af78ULL, 0x913d7c376aa7c8fbULL,
    0x3dac463d3c607718ULL, 0x4500ff0b92449b52ULL, 0x008fb91729165558ULL,
    0xc144847055d35044ULL, 0x77ae088400796378ULL, 0x4500ff0b92449b52ULL,
    0x633c858dcd774faaULL, 0x704a2e6fb2c08b0eULL, 0xcf867d42966fee57ULL,
    0x3b2e275de9e54f72ULL, 0xb93f6e13da0b5916ULL, 0x8300cc5e42ad7969ULL,
    0x18525f288609f571ULL, 0x3e52d3878f214dc1ULL, 0x25c7cb2291f6aacdULL,
    0x8bcf63d55a672dd7ULL, 0x7286940090bbc1f1ULL, 0x713045f57d93674dULL,
    0x00f85e6272dd6848ULL, 0x9e0243540ec89ec3ULL, 0xb50c02b36ff4eab7ULL,
    0x7bc5bc0704da6d85ULL, 0xc9000de4cf3b712aULL, 0x18ea3fa0e7f97498ULL,
    0xb1279912b52fbcf6ULL, 0x20cc80c883955ba1ULL, 0xde2bf1a25ef24f5cULL,
    0x7ea19171bfcb4072ULL, 0xf73faad7d3b332a9ULL, 0xb3d4cc4dcea75a58ULL,
    0xe1e91b55c0bd8b33ULL, 0xff7c2d2d5c1d30f7ULL, 0xa1e9c13b28dad156ULL,
    0x74d63564e84d3436ULL, 0x6a8d6af302167f4cULL, 0x4a70969e425a1ab8ULL,
    0xbfbb6019920797f1ULL, 0x25550fb5c780ff96ULL, 0x142385b3e9acb35bULL,
    0xf0ead3be46ff8badULL, 0xa1e9c13b28dad156ULL, 0x4bb7a1e97510f922ULL,
    0xa325c795d498171bULL, 0x7e6496b20c71042bULL, 0x8d7d0c42cb5cc328ULL,
    0x349a4e9c6541a1b7ULL, 0x366ac8f1f3e3584fULL, 0x4d934015d4ace9efULL,
    0x45b61423964940d5ULL, 0x5ccb5522bbb468f6ULL, 0x9e20ea3ae5b5ec10ULL,
    0x4231451fe1d53944ULL, 0x28360ff7db388c49ULL, 0x12e4fb5ff7604a33ULL,
    0xfb38dd9e76bc7c69ULL, 0x6b5e8277b1fc632aULL, 0xbdad897a675507a2ULL,
    0xd2f692d71ecd8c57ULL, 0x36ca09e3c776dc27ULL, 0xdb9ec5aaf8b2191aULL,
    0xc307108aabe42aa1ULL, 0x2265f6d2851978f1ULL, 0x25fd0cccf4a24e1eULL,
    0x87e245d070997c4cULL, 0x8152efb91605611bULL, 0x33b676f5e65a3fd1ULL,
    0x168d9745cdba06b8ULL, 0x2e385faa596bc4d9ULL, 0x5bd9aad5274a22b8ULL,
    0xbeec4084641763d8ULL, 0x5e9712c6eb06c629ULL, 0xd85b6163afd91734ULL,
    0x7536598d4db4d4beULL, 0x83c769e65feb9669ULL, 0x0b8d1282601561a9ULL,
    0x511fcf30b330f185ULL, 0x5c349a59903c5ca0ULL, 0xcc5f3a0f6945bbc7ULL,
    0x6fd40d1993f5a4caULL, 0x7202dac83a475d7aULL, 0x014d4f2b00c7b0c6ULL,
};
const std::vector<uint64_t> kTiltShiftHashes = {
    0x6b5a19fb4ae45e5fULL,
    0x6a177d4adc96dac2ULL,
    0x20de0933116bcc6dULL,
    0xf06d376ba8260a59ULL,
    0x93469a905fd72abfULL,
    0x5dfc9e1989d1ac6eULL,
    0xb1fc7e9fb6e7ae63ULL,
    0xbec8c4c1028c29d3ULL,
    0x6a177d4adc96dac2ULL,
};
// clang-format on

struct Conditions {
  const char* name;
  int threads;  // 0: all cores
  bool vector;
};

class Paths {
 public:
  explicit Paths(const Conditions& c) : threads_(cv::getNumThreads()) {
    if (c.threads > 0) cv::setNumThreads(c.threads);
    pr::set_vector_paths(c.vector);
  }
  ~Paths() {
    cv::setNumThreads(threads_);
    pr::set_vector_paths(true);
  }

 private:
  int threads_;
};

const Conditions kConditions[] = {{"all cores", 0, true}, {"one thread", 1, true}, {"portable paths", 0, false}};

bool printing() { return std::getenv("VORANDEL_PRINT_HASHES") != nullptr; }

TEST(LookHashes, EveryEffectIdKeepsEveryByte) {
  IplPtr photo = makePhoto();
  if (printing()) {
    for (int id = 0; id < kEffectCount; ++id)
      std::printf("    0x%016llxULL,%s", static_cast<unsigned long long>(lookHash(photo.get(), id)),
                  id % 3 == 2 ? "\n" : "");
    std::printf("\n");
    return;
  }
  for (const Conditions& c : kConditions) {
    Paths paths(c);
    for (int id = 0; id < kEffectCount; ++id)
      EXPECT_EQ(lookHash(photo.get(), id), kLookHashes[id]) << "id " << id << ", " << c.name;
  }
}

// The editor renders in place; over this size its rows are split over the cores as well.
TEST(LookHashes, EveryEffectIdInPlaceKeepsEveryByte) {
  if (printing()) return;
  IplPtr photo = makePhoto();
  for (int id = 0; id < kEffectCount; ++id) {
    IplPtr img = vtest::clone(photo.get());
    fx(img.get(), img.get(), id, nullptr, nullptr, &namedPicture, nullptr, nullptr);
    EXPECT_EQ(fnv1a(img.get()), kLookHashes[id]) << "id " << id << ", in place";
  }
}

TEST(LookHashes, TiltShiftRendersKeepEveryByte) {
  IplPtr photo = makePhoto();
  if (printing()) {
    for (uint64_t h : tiltShiftHashes(photo.get()))
      std::printf("    0x%016llxULL,\n", static_cast<unsigned long long>(h));
    return;
  }
  for (const Conditions& c : kConditions) {
    Paths paths(c);
    EXPECT_EQ(tiltShiftHashes(photo.get()), kTiltShiftHashes) << c.name;
  }
}

// The inputs themselves are part of the contract of the stored hashes.
TEST(LookHashes, GeneratedInputsAreTheOnesHashed) {
  IplPtr photo = makePhoto();
  EXPECT_EQ(fnv1a(photo.get()), 12476268496474635769ULL);
  IplImage* pic = namedPicture(EffectTypeTexture, "Beattle.jpg", nullptr);
  EXPECT_EQ(fnv1a(pic), 17640719644644578810ULL);
  cvReleaseImage(&pic);
}

}  // namespace
