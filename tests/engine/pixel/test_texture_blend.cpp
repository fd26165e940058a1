// Texture blending: placement, weight, pipeline choice, regions, names, refusals.
#include "engine/pixel/prmerge.h"
#include "engine/pixel/texture_blend.h"
#include "pixel_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace m = pr::prmerge_hpp;

TEST(TextureBlend, WeightFromOpacity) {
  EXPECT_EQ(pr::texture_weight(100), 32768);
  EXPECT_EQ(pr::texture_weight(50), 16384);
  // The exact value is 9830.4, so the weight is cut down to a whole number, not rounded up.
  EXPECT_EQ(pr::texture_weight(30), 9830);
  EXPECT_EQ(pr::texture_weight(0), 0);
  EXPECT_EQ(pr::texture_weight(150), 49152);  // not clamped
}

TEST(TexturePlacement, FourPlacements) {
  struct Case {
    const char* name;
    int type, tw, th, W, H;
    // Start and step per output pixel in texels scaled by 32768. Scales are counted between texel
    // centres, so a 201-wide texture over 100 pixels spans 200 texels and steps by 2, or 65536,
    // when stretched. Cover takes the smaller of the two scales: at equal size that is 49 / 50,
    // which uses 98 of the 99 texels across and leaves half a texel, 16384, on each side.
    pr::PRVector4 want;
  } cases[] = {
      // Wider texture: cut 50 texels on each side.
      {"cover, wide", 0, 201, 51, 100, 50, {50 << 15, 0, 32768, 32768}},
      {"cover, tall", 0, 51, 201, 50, 100, {0, 50 << 15, 32768, 32768}},
      // The picture's own size: the smaller scale, so the last column falls between texels.
      {"cover, same size", 0, 100, 50, 100, 50, {16384, 0, 32112, 32112}},
      {"corner, wide", 1, 201, 51, 100, 50, {0, 0, 32768, 32768}},
      {"stretch", 2, 201, 51, 100, 50, {0, 0, 65536, 32768}},
      // A 1000-pixel picture: band 160 wide, top 68 rows above the bottom.
      {"band", 3, 71, 31, 1000, 600, {0, (68 - 600) * 14336 + 7168, 14336, 14336}},
  };
  for (const Case& c : cases) {
    const pr::PRVector4 v = pr::texture_placement(c.type, c.tw, c.th, c.W, c.H);
    EXPECT_EQ(v.x0, c.want.x0) << c.name;
    EXPECT_EQ(v.y0, c.want.y0) << c.name;
    EXPECT_EQ(v.dx, c.want.dx) << c.name;
    EXPECT_EQ(v.dy, c.want.dy) << c.name;
  }
  // The band's first texture row lands on row H - 68.
  const pr::PRVector4 band = pr::texture_placement(3, 71, 31, 1000, 600);
  // The start carries half a step, so row 532 falls at 7168 and reads texture row 0. The row above
  // it would be at -7168, before the texture.
  EXPECT_EQ((band.y0 + band.dy * (600 - 68)) >> 15, 0);
  // 159 steps of 14336 make 2279424, which is 69.56 texels: the band's last pixel mixes column 69
  // with the last one, 70.
  EXPECT_EQ((band.x0 + band.dx * 159) >> 15, 69);
  // Any type outside 1..3 places like type 0.
  const pr::PRVector4 zero = pr::texture_placement(0, 64, 40, 33, 47);
  for (int type : {4, -1, 99}) {
    const pr::PRVector4 v = pr::texture_placement(type, 64, 40, 33, 47);
    EXPECT_EQ(v.x0, zero.x0);
    EXPECT_EQ(v.y0, zero.y0);
    EXPECT_EQ(v.dx, zero.dx);
  }
}

// A region rendered with its position gives exactly the same bytes as that part of the whole.
TEST(TextureBlend, RegionRenderEqualsTheSameAreaOfTheWholeRender) {
  vtest::IplPtr photo = vtest::makeNoise(37, 23, 5, true);
  vtest::IplPtr texture = vtest::makeNoise(11, 7, 6, true);
  const CvRect area = cvRect(5, 3, 20, 15);
  // Every placement is tried with both clip settings, as the origin of the region has to enter the
  // texture coordinates in each of them.
  for (int type = 0; type <= 3; ++type)
    for (int clip : {0, 1}) {
      SCOPED_TRACE("type " + std::to_string(type) + " clip " + std::to_string(clip));
      vtest::IplPtr whole = vtest::makeImage(37, 23);
      texture_m<pr::PRMMerge<m::m_overlay>>(photo.get(), whole.get(), texture.get(), clip, 70, type, nullptr);

      vtest::IplPtr partPhoto = vtest::makeImage(area.width, area.height);
      vtest::IplPtr part = vtest::makeImage(area.width, area.height);
      // Rows are copied one at a time because the two pictures have different widths and so may
      // have different row strides.
      for (int y = 0; y < area.height; ++y)
        std::memcpy(vtest::px(partPhoto.get(), 0, y), vtest::px(photo.get(), area.x, area.y + y), 4 * area.width);
      // Carries the region's origin and the size of the whole, 37 by 23. Placement has to be
      // worked out from that size; using the region's own 20 by 15 would change scale and start.
      _Position pos{photo.get(), area.x, area.y, 37, 23};
      texture_m<pr::PRMMerge<m::m_overlay>>(partPhoto.get(), part.get(), texture.get(), clip, 70, type, &pos);
      for (int y = 0; y < area.height; ++y)
        ASSERT_EQ(0, std::memcmp(vtest::px(part.get(), 0, y), vtest::px(whole.get(), area.x, area.y + y), 4 * area.width))
            << "row " << y;
    }
}

TEST(TextureBlend, InPlaceEqualsSeparateDestination) {
  vtest::IplPtr photo = vtest::makeNoise(300, 250, 8, true);  // large enough to split rows
  vtest::IplPtr texture = vtest::makeNoise(64, 48, 9, true);
  vtest::IplPtr separate = vtest::makeImage(300, 250);
  texture_m<pr::PRMMerge<m::m_soft_light>>(photo.get(), separate.get(), texture.get(), 0, 80, 0, nullptr);
  // The clone keeps the photo intact as the common input. In the call below source and destination
  // are one buffer, so a pixel read again after being written would be blended twice and differ
  // from the separate render.
  vtest::IplPtr inPlace = vtest::clone(photo.get());
  texture_m<pr::PRMMerge<m::m_soft_light>>(inPlace.get(), inPlace.get(), texture.get(), 0, 80, 0, nullptr);
  EXPECT_TRUE(vtest::sameBytes(separate.get(), inPlace.get()));
}

TEST(TextureBlend, OpacityAndAlphaByPipeline) {
  vtest::IplPtr photo = vtest::makeNoise(9, 6, 11, true);
  vtest::IplPtr texture = vtest::makeNoise(4, 4, 12, true);
  // Opacity 0 leaves the colour of every pixel that is not fully transparent.
  vtest::IplPtr dst = vtest::makeImage(9, 6);
  texture_m<pr::PRMMerge<m::m_multiply>>(photo.get(), dst.get(), texture.get(), 0, 0, 0, nullptr);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) {
      // Without clip a fully transparent pixel takes the texture's colour whatever the weight, so
      // the opacity 0 rule does not cover it.
      if (vtest::px(photo.get(), x, y)[0] == 0) continue;
      for (int k = 1; k < 4; ++k) EXPECT_EQ(vtest::px(dst.get(), x, y)[k], vtest::px(photo.get(), x, y)[k]);
    }

  // Clip keeps the photo's alpha, including 0.
  vtest::IplPtr canvas = vtest::makeFlat(9, 6, 0, 10, 20, 30);
  // One visible pixel in a transparent canvas shows that clip copies alpha pixel by pixel; a
  // constant alpha would fail at (4, 2) or everywhere else.
  vtest::px(canvas.get(), 4, 2)[0] = 200;
  vtest::IplPtr clipped = vtest::makeImage(9, 6);
  texture_m<pr::PRMMerge<m::m_opacity>>(canvas.get(), clipped.get(), texture.get(), 1, 100, 2, nullptr);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(vtest::px(clipped.get(), x, y)[0], x == 4 && y == 2 ? 200 : 0);

  // Without clip a transparent photo pixel takes the texture's colour and the weight as alpha.
  vtest::IplPtr opaqueTex = vtest::makeFlat(2, 2, 255, 100, 150, 200);
  vtest::IplPtr merged = vtest::makeImage(9, 6);
  texture_m<pr::PRMMerge<m::m_opacity>>(canvas.get(), merged.get(), opaqueTex.get(), 0, 50, 0, nullptr);
  EXPECT_EQ(vtest::px(merged.get(), 0, 0)[0], 127);  // 16384 writes 127
  // The full 100, not a mix with the canvas's 10: the opacity of 50 goes into alpha alone where
  // the photo contributes nothing.
  EXPECT_EQ(vtest::px(merged.get(), 0, 0)[1], 100);

  // A photo without alpha writes opaque pixels, with or without clip.
  IplImage noAlpha = ptest::noAlphaView(canvas.get());
  for (int clip : {0, 1}) {
    vtest::IplPtr out = vtest::makeImage(9, 6);
    texture_m<pr::PRMMerge<m::m_opacity>>(&noAlpha, out.get(), opaqueTex.get(), clip, 50, 0, nullptr);
    EXPECT_EQ(vtest::px(out.get(), 0, 0)[0], 255) << clip;
    // The photo counts as opaque here, so half weight gives a real mix of 10 and 100, which is 55.
    EXPECT_EQ(vtest::px(out.get(), 0, 0)[1], (10 + 100) / 2) << clip;
  }
  // A texture without alpha carries its full weight even where its alpha byte is 0.
  vtest::IplPtr clearTex = vtest::makeFlat(2, 2, 0, 100, 150, 200);
  IplImage texNoAlpha = ptest::noAlphaView(clearTex.get());
  vtest::IplPtr full = vtest::makeImage(9, 6);
  IplImage photoNoAlpha = ptest::noAlphaView(photo.get());
  texture_m<pr::PRMMerge<m::m_opacity>>(&photoNoAlpha, full.get(), &texNoAlpha, 0, 100, 0, nullptr);
  EXPECT_EQ(vtest::px(full.get(), 3, 3)[1], 100);
  // Same pixels as in the call above, but this header has alpha. The byte 0 now cancels the
  // weight, and the photo's own colour must come out.
  texture_m<pr::PRMMerge<m::m_opacity>>(&photoNoAlpha, full.get(), clearTex.get(), 0, 100, 0, nullptr);
  EXPECT_EQ(vtest::px(full.get(), 3, 3)[1], vtest::px(photo.get(), 3, 3)[1]);
}

using Kernel = void (*)(pr::PRColorA&, const pr::PRColorA&, int);
// Gives both kinds of kernel one signature so that they fit in a single table. The pixel b is read
// as the base and overwritten with the result.
template <class K>
void kernelOf(pr::PRColorA& b, const pr::PRColorA& l, int w) {
  // Whole-colour kernels take a colour without alpha, so b is unpacked and its alpha put back
  // afterwards. The constexpr branch means each kernel needs to support only the form it is called
  // with.
  if constexpr (K::whole_colour) {
    pr::PRColor c{b.r, b.g, b.b};
    K::template Set<15>::run(c, pr::PRColor{l.r, l.g, l.b}, w);
    b = pr::PRColorA{c.r, c.g, c.b, b.a};
  } else {
    K::template Set<15>::run(b, l, w);
  }
}

TEST(TextureBlend, EveryNameSelectsItsOwnKernel) {
  // The order is the contract: index i ties this table to names, entrys and merge_mode, so a new
  // mode must go in at the same position in all of them.
  const Kernel expected[20] = {
      kernelOf<pr::PRMMerge<m::m_opacity>>,     kernelOf<pr::PRMMerge<m::m_darken>>,
      kernelOf<pr::PRMMerge<m::m_lighten>>,     kernelOf<pr::PRMMerge<m::m_multiply>>,
      kernelOf<pr::PRMMerge<m::m_screen>>,      kernelOf<pr::PRMMerge<m::m_color_dodge>>,
      kernelOf<pr::PRMMerge<m::m_color_burn>>,  kernelOf<pr::PRMMerge<m::m_linear_dodge>>,
      kernelOf<pr::PRMMerge<m::m_linear_burn>>, kernelOf<pr::PRMMerge<m::m_overlay>>,
      kernelOf<pr::PRMMerge<m::m_hard_light>>,  kernelOf<pr::PRMMerge<m::m_soft_light>>,
      kernelOf<pr::PRMMerge<m::m_vivid_light>>, kernelOf<pr::PRMMerge<m::m_linear_light>>,
      kernelOf<pr::PRMMerge<m::m_pin_light>>,   kernelOf<pr::PRMMerge<m::m_hard_mix>>,
      kernelOf<pr::PRMMerge<m::m_difference>>,  kernelOf<pr::PRMMerge<m::m_exclude>>,
      kernelOf<pr::PRMColor>,                   kernelOf<pr::PRMLuminosity>,
  };
  const char* names[20] = {"opacity",      "darken",      "lighten",     "multiply",     "screen",
                           "color_dodge",  "color_burn",  "linear_dodge", "linear_burn", "overlay",
                           "hard_light",   "soft_light",  "vivid_light", "linear_light", "pin_light",
                           "hard_mix",     "difference",  "exclude",     "color",        "luminosity"};
  // Pixel pairs chosen so that every mode gives its own result.
  vtest::IplPtr photo = vtest::makeFlat(2, 2, 255, 160, 40, 90);
  vtest::IplPtr texture = vtest::makeFlat(1, 1, 255, 70, 200, 130);
  // The texture pixel as the pipeline should see it: colour bytes moved up by 7 bits, alpha 255 as
  // the full 32768. It must match the bytes given to makeFlat above.
  const pr::PRColorA l{70 << 7, 200 << 7, 130 << 7, 32768};
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(entrys[i].name, names[i]);
    EXPECT_STREQ(merge_mode[i], names[i]);
    vtest::IplPtr dst = vtest::makeImage(2, 2);
    entrys[i].func(photo.get(), dst.get(), texture.get(), 0, 60, 0, nullptr);
    // Built afresh for each mode because the kernel overwrites it.
    pr::PRColorA b{160 << 7, 40 << 7, 90 << 7, 32768};
    expected[i](b, l, pr::texture_weight(60));
    const uint8_t* p = vtest::px(dst.get(), 1, 1);
    // The expected value passes through the same write functions as a render, so the comparison is
    // between final bytes and an exact match can be asked for. Both pictures are flat, so one
    // pixel stands for the whole.
    EXPECT_EQ(p[0], pr::write_alpha(b.a));
    EXPECT_EQ(p[1], pr::write_color(b.r));
    EXPECT_EQ(p[2], pr::write_color(b.g));
    EXPECT_EQ(p[3], pr::write_color(b.b));
  }
}

// Empty textures, missing pictures and unusable sizes are refused with the destination untouched.
TEST(TextureBlend, ZeroSizeTextureAndBadInputAreRefusedUntouched) {
  vtest::IplPtr photo = vtest::makeNoise(8, 8, 3, true);
  vtest::IplPtr texture = vtest::makeNoise(4, 4, 4, true);
  vtest::IplPtr dst = vtest::makeFlat(8, 8, 1, 2, 3, 4);
  const vtest::IplPtr before = vtest::clone(dst.get());
  // Entry 9 is overlay. The calls go through the table, so the refusals are tested at the entry
  // point reached by name.
  auto blend = entrys[9].func;

  // Copies only the header: the pixels still belong to texture, and changing the fields here
  // leaves the original usable for the later calls.
  IplImage empty = *texture;
  empty.width = 0;
  blend(photo.get(), dst.get(), &empty, 0, 100, 0, nullptr);
  empty = *texture;
  empty.height = 0;
  blend(photo.get(), dst.get(), &empty, 1, 100, 3, nullptr);
  blend(photo.get(), dst.get(), nullptr, 0, 100, 0, nullptr);
  blend(nullptr, dst.get(), texture.get(), 0, 100, 0, nullptr);
  // There is no picture to compare for this call; it passes by returning.
  blend(photo.get(), nullptr, texture.get(), 0, 100, 0, nullptr);
  // Half as wide as the destination, so the sizes disagree.
  vtest::IplPtr smallPhoto = vtest::makeNoise(4, 8, 3, true);
  blend(smallPhoto.get(), dst.get(), texture.get(), 0, 100, 0, nullptr);
  IplImage threeBytes = *texture;
  // Four texels of four bytes need 16 bytes a row, and this header declares 12.
  threeBytes.widthStep = 3 * texture->width;
  blend(photo.get(), dst.get(), &threeBytes, 0, 100, 0, nullptr);
  // The photo itself is fine; only the width of the whole it claims to belong to is 0, which
  // leaves nothing to compute a placement from.
  _Position emptyWhole{photo.get(), 0, 0, 0, 8};
  blend(photo.get(), dst.get(), texture.get(), 0, 100, 0, &emptyWhole);
  // One comparison covers all the calls above, so a failure here does not tell which of them
  // wrote.
  EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
}

TEST(TextureBlend, OneTexelTextureAndNarrowBandStillRender) {
  vtest::IplPtr photo = vtest::makeNoise(5, 4, 3, true);
  // One texel leaves no distance between first and last, so the span used for scaling is 0. White
  // at full opacity makes the result 255 wherever the placement samples, over any photo colour.
  vtest::IplPtr texel = vtest::makeFlat(1, 1, 255, 255, 255, 255);
  for (int type = 0; type <= 3; ++type) {
    vtest::IplPtr dst = vtest::makeImage(5, 4);
    texture_m<pr::PRMMerge<m::m_opacity>>(photo.get(), dst.get(), texel.get(), 0, 100, type, nullptr);
    // The pixel checked is the bottom right one, the farthest from the start of the mapping.
    EXPECT_EQ(vtest::px(dst.get(), 4, 3)[1], 255) << type;
  }
}

}  // namespace
