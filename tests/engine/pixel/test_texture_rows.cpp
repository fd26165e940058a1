// The vector row kernels of the texture blend against the scalar kernels they stand for.
#include "engine/pixel/texture_blend_impl.h"
#include "pixel_test_util.h"
#include "texture_rows_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

namespace td = pr::texture_detail;

const td::RowMode kModes[] = {td::RowMode::overlay,    td::RowMode::multiply,   td::RowMode::screen,
                              td::RowMode::soft_light, td::RowMode::hard_light, td::RowMode::lighten,
                              td::RowMode::darken,     td::RowMode::difference, td::RowMode::exclude,
                              td::RowMode::linear_dodge, td::RowMode::linear_burn, td::RowMode::opacity,
                              td::RowMode::color_dodge, td::RowMode::color_burn, td::RowMode::pin_light,
                              td::RowMode::hard_mix};

// Inputs the texture pipelines can hand the kernel, edges drawn often: photo channels are bytes
// << 7, texture channels any value up to 32640, alphas up to 32768 (or, for a texture without
// alpha, all 32768: full weight then mixes nothing).
void fill(td::RowBuf& buf, std::mt19937& rng, bool opaqueTexture) {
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
    buf.la[i] = opaqueTexture ? 32768 : pick(32768, {0, 32768, 32767, 16384});
  }
}

TEST(TextureRowKernel, MatchesScalarKernelOnRandomPixels) {
  if (!td::row_kernel_available()) GTEST_SKIP() << "no vector row kernel on this processor";
  std::mt19937 rng(20261214);
  const int weights[] = {0, 1, 9830, 16384, 22937, 32767, 32768};
  td::RowBuf buf;
  for (int round = 0; round < 200; ++round) {
    fill(buf, rng, round % 2 == 1);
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

// Every texture value over the bases at the edges, 0 and transparent (which takes the texture's
// own colour): the kernels' narrow products hold over the whole range, at weights below full, at
// full and at full with a texture alpha.
TEST(TextureRowKernel, EdgeBasesOverEveryTextureValue) {
  if (!td::row_kernel_available()) GTEST_SKIP() << "no vector row kernel on this processor";
  td::RowBuf buf;
  for (int alpha : {0, 32768})
    for (int base : {0, 255 << 7})
      for (int first = 0; first <= 32640; first += td::kRowChunk) {
        for (int i = 0; i < td::kRowChunk; ++i) {
          const int l = std::min(first + i, 32640);
          buf.br[i] = buf.bg[i] = buf.bb[i] = base;
          buf.ba[i] = alpha;
          buf.lr[i] = l;
          buf.lg[i] = 32640 - l;
          buf.lb[i] = (l * 7) % 32641;
          buf.la[i] = i == 5 ? 32767 : 32768;
        }
        for (td::RowMode mode : kModes)
          for (int W : {9830, 32767, 32768}) {
            uint8_t fast[4 * td::kRowChunk], slow[4 * td::kRowChunk];
            td::blend_row_fast(mode, buf, td::kRowChunk, W, false, fast);
            td::blend_row_scalar(mode, buf, td::kRowChunk, W, false, slow);
            ASSERT_EQ(0, std::memcmp(fast, slow, sizeof fast))
                << "mode " << int(mode) << " W " << W << " base " << base << " alpha " << alpha << " from " << first;
          }
      }
}

// Whole renders through texture_m (which takes the row kernels) against the scalar pipelines,
// every mode of the row kernels (four a file, test_texture_rows_1.cpp .. _4.cpp).
TEST(TextureRowKernel, WholeRendersMatchScalarPipelines) {
  rowtest::whole_renders_1();
  rowtest::whole_renders_2();
  rowtest::whole_renders_3();
  rowtest::whole_renders_4();
}

}  // namespace
