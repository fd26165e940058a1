// ptLomo: the lomo curves over a picture, in place, whatever the map holds.
#include <gtest/gtest.h>

#include <cstring>

#include "colormap_test_util.h"
#include "engine/colormap/PColorMapEx.h"

namespace {

using cmtest::at;
using vtest::IplPtr;

TEST(Lomo, CurvesChangeThePictureInPlace) {
  IplPtr img = vtest::makeImage(4, 1);
  cmtest::setRGB(img.get(), 0, 0, 0, 0, 0);
  cmtest::setRGB(img.get(), 1, 0, 230, 64, 255);
  cmtest::setRGB(img.get(), 2, 0, 89, 185, 128);
  cmtest::setRGB(img.get(), 3, 0, 255, 255, 255);
  vtest::px(img.get(), 0, 0)[0] = 17;  // alpha is rewritten
  cmtest::MapPtr m = cmtest::newMap();
  ptContrastSP(m.get(), 40);
  cmtest::MapPtr before = cmtest::newMap();
  ptContrastSP(before.get(), 40);

  ptLomo(img.get(), m.get());
  EXPECT_EQ(std::memcmp(m.get(), before.get(), sizeof(ColorMap)), 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(at(img.get(), x, 0, 0), 255);
  // Black: blue lifted to 23.
  EXPECT_EQ(at(img.get(), 0, 0, 1), 0);
  EXPECT_EQ(at(img.get(), 0, 0, 2), 0);
  EXPECT_NEAR(at(img.get(), 0, 0, 3), 23, 1);
  // Red clips from 222 on; green keeps 64; blue's white is held at 217.
  EXPECT_EQ(at(img.get(), 1, 0, 1), 255);
  EXPECT_NEAR(at(img.get(), 1, 0, 2), 64, 1);
  EXPECT_NEAR(at(img.get(), 1, 0, 3), 217, 1);
  // Control points: red 89 -> 44, green 185 -> 212, blue halfway.
  EXPECT_NEAR(at(img.get(), 2, 0, 1), 44, 1);
  EXPECT_NEAR(at(img.get(), 2, 0, 2), 212, 1);
  EXPECT_NEAR(at(img.get(), 2, 0, 3), 23 + (217 - 23) * 128 / 255, 1);
  EXPECT_EQ(at(img.get(), 3, 0, 1), 255);
  EXPECT_NEAR(at(img.get(), 3, 0, 2), 255, 1);
}

TEST(Lomo, LargePictureMatchesItsRows) {
  // Rows rendered on several threads give the bytes a small picture of the same row gives.
  IplPtr big = vtest::makeNoise(300, 240, 5);
  IplPtr row = vtest::makeImage(300, 1);
  std::memcpy(vtest::px(row.get(), 0, 0), vtest::px(big.get(), 0, 123), 300 * 4);
  ptLomo(big.get(), nullptr);
  ptLomo(row.get(), nullptr);
  EXPECT_EQ(std::memcmp(vtest::px(row.get(), 0, 0), vtest::px(big.get(), 0, 123), 300 * 4), 0);
}

TEST(Lomo, RefusedPicturesAreLeftAlone) {
  ptLomo(nullptr, nullptr);
  IplPtr three = vtest::makeImage(4, 4, 3);
  IplPtr before = vtest::clone(three.get());
  ptLomo(three.get(), nullptr);
  EXPECT_TRUE(vtest::sameBytes(three.get(), before.get()));
}

}  // namespace
