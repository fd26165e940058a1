// The vector row kernels of the texture blend against the scalar kernels they stand for.
#include "engine/pixel/texture_blend_impl.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

namespace td = pr::texture_detail;
namespace m = pr::prmerge_hpp;

const td::RowMode kModes[] = {td::RowMode::overlay,    td::RowMode::multiply,   td::RowMode::screen,
                              td::RowMode::soft_light, td::RowMode::hard_light, td::RowMode::lighten,
                              td::RowMode::darken,     td::RowMode::difference, td::RowMode::exclude,
                              td::RowMode::linear_dodge, td::RowMode::linear_burn, td::RowMode::opacity,
                              td::RowMode::color_dodge, td::RowMode::color_burn, td::RowMode::pin_light,
                              td::RowMode::hard_mix};

// Inputs the texture pipelines can hand the kernel, edges drawn often: photo channels are bytes
// << 7, texture channels any value up to 32640, alphas up to 32768.
void fill(td::RowBuf& buf, std::mt19937& rng) {
  auto pick = [&](int hi, std::initializer_list<int> edges) {
    const int k = int(rng() % 8);
    if (k < int(edges.size())) return *(edges.begin() + k);
    return int(rng() % unsigned(hi + 1));
  };
  for (int i = 0; i < td::kRowChunk; ++i) {
    buf.br[i] = pick(255, {0, 255, 127, 128}) << 7;
    buf.bg[i] = pick(255, {0, 255, 127, 128}) << 7;
    buf.bb[i] = pick(255, {0, 255, 127, 128}) << 7;
    buf.ba[i] = pr::read_alpha(uint8_t(pick(255, {0, 255, 127, 128})));
    buf.lr[i] = pick(32640, {0, 32640, 16383, 16384});
    buf.lg[i] = pick(32640, {0, 32640, 16383, 16384});
    buf.lb[i] = pick(32640, {0, 32640, 16383, 16384});
    buf.la[i] = pick(32768, {0, 32768, 32767, 16384});
  }
}

TEST(TextureRowKernel, MatchesScalarKernelOnRandomPixels) {
  if (!td::row_kernel_available()) GTEST_SKIP() << "no vector row kernel on this processor";
  std::mt19937 rng(20261214);
  const int weights[] = {0, 1, 9830, 16384, 22937, 32767, 32768};
  td::RowBuf buf;
  for (int round = 0; round < 200; ++round) {
    fill(buf, rng);
    const int n = 1 + int(rng() % td::kRowChunk);
    for (td::RowMode mode : kModes)
      for (int W : weights)
        for (bool clip : {false, true}) {
          uint8_t fast[4 * td::kRowChunk + 4], slow[4 * td::kRowChunk + 4];
          std::memset(fast, 0xA5, sizeof fast);
          std::memset(slow, 0xA5, sizeof slow);
          td::blend_row_fast(mode, buf, n, W, clip, fast);
          td::blend_row_scalar(mode, buf, n, W, clip, slow);
          ASSERT_EQ(0, std::memcmp(fast, slow, sizeof fast))
              << "mode " << int(mode) << " W " << W << " clip " << clip << " n " << n << " round " << round;
        }
  }
}

// Whole renders through texture_m (which takes the row kernels) against the scalar pipelines,
// for every pairing of pictures with and without alpha, clip, placement, in place and not.
template <class M>
void expect_same_as_scalar(const char* name) {
  using namespace td;
  const int W = 37, H = 23;
  vtest::IplPtr photo = vtest::makeNoise(W, H, 11, true);
  vtest::IplPtr texture = vtest::makeNoise(19, 29, 12, true);
  for (int n = 0; n < 8; ++n)
    for (int type = 0; type < 4; ++type)
      for (int opacity : {0, 45, 100}) {
        const IplImage photoView = n & 2 ? *photo : ptest::noAlphaView(photo.get());
        const IplImage texView = n & 1 ? *texture : ptest::noAlphaView(texture.get());
        const int clip = n & 4 ? 1 : 0;
        vtest::IplPtr fast = vtest::makeNoise(W, H, 13);
        texture_m<M>(&photoView, fast.get(), &texView, clip, opacity, type, nullptr);
        vtest::IplPtr inPlace = vtest::clone(photo.get());
        IplImage inPlaceView = n & 2 ? *inPlace : ptest::noAlphaView(inPlace.get());
        texture_m<M>(&inPlaceView, &inPlaceView, &texView, clip, opacity, type, nullptr);

        vtest::IplPtr slow = vtest::makeNoise(W, H, 13);
        Tuple t(&photoView, &texView, pr::texture_placement(type, texView.width, texView.height, W, H),
                pr::texture_weight(opacity));
        using C = pr::PRColor;
        using A = pr::PRColorA;
        const pr::PRROI whole{};
        switch (n) {
          case 0: run_pipeline<M, false, C, C>(t, slow.get(), whole); break;
          case 1: run_pipeline<M, false, C, A>(t, slow.get(), whole); break;
          case 2: run_pipeline<M, false, A, C>(t, slow.get(), whole); break;
          case 3: run_pipeline<M, false, A, A>(t, slow.get(), whole); break;
          case 4: run_pipeline<M, true, C, C>(t, slow.get(), whole); break;
          case 5: run_pipeline<M, true, C, A>(t, slow.get(), whole); break;
          case 6: run_pipeline<M, true, A, C>(t, slow.get(), whole); break;
          default: run_pipeline<M, true, A, A>(t, slow.get(), whole); break;
        }
        EXPECT_TRUE(vtest::sameBytes(fast.get(), slow.get()))
            << name << " pictures " << n << " type " << type << " opacity " << opacity;
        EXPECT_TRUE(vtest::sameBytes(inPlace.get(), slow.get()))
            << name << " in place, pictures " << n << " type " << type << " opacity " << opacity;
      }
}

TEST(TextureRowKernel, WholeRendersMatchScalarPipelines) {
  expect_same_as_scalar<pr::PRMMerge<m::m_overlay>>("overlay");
  expect_same_as_scalar<pr::PRMMerge<m::m_multiply>>("multiply");
  expect_same_as_scalar<pr::PRMMerge<m::m_screen>>("screen");
  expect_same_as_scalar<pr::PRMMerge<m::m_soft_light>>("soft_light");
  expect_same_as_scalar<pr::PRMMerge<m::m_hard_light>>("hard_light");
  expect_same_as_scalar<pr::PRMMerge<m::m_lighten>>("lighten");
  expect_same_as_scalar<pr::PRMMerge<m::m_darken>>("darken");
  expect_same_as_scalar<pr::PRMMerge<m::m_difference>>("difference");
  expect_same_as_scalar<pr::PRMMerge<m::m_exclude>>("exclude");
  expect_same_as_scalar<pr::PRMMerge<m::m_linear_dodge>>("linear_dodge");
  expect_same_as_scalar<pr::PRMMerge<m::m_linear_burn>>("linear_burn");
  expect_same_as_scalar<pr::PRMMerge<m::m_opacity>>("opacity");
  expect_same_as_scalar<pr::PRMMerge<m::m_color_dodge>>("color_dodge");
  expect_same_as_scalar<pr::PRMMerge<m::m_color_burn>>("color_burn");
  expect_same_as_scalar<pr::PRMMerge<m::m_pin_light>>("pin_light");
  expect_same_as_scalar<pr::PRMMerge<m::m_hard_mix>>("hard_mix");
}

}  // namespace
