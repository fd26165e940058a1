// What a person sees of each look the effects tool offers: every look of its menu visibly changes a
// real photograph, and every texture its looks lay by overlay stands far enough from mid-grey to
// show at the look's strength.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/editor/Algorithms/FXAlgorithm.h"
#include "app/editor/ImageEdit/FXViewController.h"
#include "editor_test_support.h"
#include "engine/effects/EffectUtil.h"
#include "platform/foundation/Bundle.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace fx_menu_looks_test_cases {

using namespace etest;
using platform::UIImagePtr;

namespace {

// A real photograph, small so that every look stays cheap under the sanitizers: an espresso cup on
// a wooden table (scikit-image's sample "coffee", CC0), reduced to 96 x 64. Real pictures matter
// here: an overlay moves a pixel in proportion to its distance from black or white, so a synthetic
// ramp or flat field would not show how far a look moves the tones a photograph has.
constexpr const char* kPhoto = VORANDEL_TEST_PHOTOS "/espresso.jpg";

// Mean over the pixels and the three colour channels of |a - b|, in percent of full scale.
double meanChange(const IplImage* a, const IplImage* b) {
  double sum = 0;
  for (int y = 0; y < a->height; ++y) {
    const auto* pa = reinterpret_cast<const uint8_t*>(a->imageData + y * a->widthStep);
    const auto* pb = reinterpret_cast<const uint8_t*>(b->imageData + y * b->widthStep);
    for (int x = 0; x < a->width; ++x)
      for (int c = 1; c < 4; ++c) sum += std::abs(int(pa[4 * x + c]) - int(pb[4 * x + c]));
  }
  return 100.0 * sum / (3.0 * 255.0 * a->width * a->height);
}

// How far a texture laid by overlay at `opacity` percent moves a mid-grey pixel toward black or white:
// opacity times the mean over the pixels and the colour channels of |2t - 1| (t in 0..1). A mid-grey
// photo pixel moves by half of it; a texture around mid-grey moves nothing.
double overlayReach(const cv::Mat& bgr, int opacity) {
  cv::Mat t;
  bgr.convertTo(t, CV_32FC3, 2.0 / 255.0, -1.0);
  const cv::Scalar m = cv::mean(cv::abs(t));
  return opacity / 100.0 * (m[0] + m[1] + m[2]) / 3.0;
}

std::vector<FXEffectEntry> menuLooks() {
  std::vector<FXEffectEntry> looks;
  for (int category = 0; category < 5; ++category)
    for (const FXEffectEntry& e : fxEffectsOfCategory(category)) looks.push_back(e);
  return looks;
}

}  // namespace

// The floor, 2 % of full scale (about 5 of 255 levels on average): the least change that shows as a
// different picture beside the original. On this photo the looks that were never in doubt change it
// by about 3 % or more, while textures drawn around mid-grey left looks at 0.5 to 1.2 %. The thumbnails'
// small pictures are used, as the list draws them for a photo this size.
TEST(MenuLooks, EveryLookVisiblyChangesARealPhotograph) {
  UIImagePtr photo = platform::UIImage::imageWithContentsOfFile(kPhoto);
  ASSERT_TRUE(photo) << kPhoto;
  auto before = engine(photo);
  for (const FXEffectEntry& look : menuLooks()) {
    UIImagePtr out = FXAlgorithm::onFX(look.fxID, photo, "", "", "s");
    ASSERT_TRUE(out) << look.name;
    auto after = engine(out);
    EXPECT_GE(meanChange(before.get(), after.get()), 2.0) << look.name << " (id " << look.fxID << ")";
  }
}

// Every "texture2 <picture> overlay <opacity>" step of the menu's looks. The small picture is
// measured: it is the full-size one averaged down, so it reaches no further (|2t - 1| is convex),
// and it is quick to read. The floor,
// 0.1: a tenth of the way to black or white on a mid-tone at the look's strength, which keeps a
// texture clear of the 0.03 to 0.06 that showed nothing and below the 0.13 of the weakest texture
// that always showed.
TEST(MenuLooks, EveryOverlayTextureStandsFarEnoughFromMidGrey) {
  const std::vector<std::string> table = make_menu();
  int checked = 0;
  for (const FXEffectEntry& look : menuLooks()) {
    std::istringstream script(table[static_cast<size_t>(look.fxID)]);
    std::vector<std::string> w{std::istream_iterator<std::string>(script), std::istream_iterator<std::string>()};
    for (size_t i = 0; i + 4 < w.size(); ++i) {
      if (w[i] != "@" || w[i + 1] != "texture2" || w[i + 3] != "overlay") continue;
      const int opacity = std::atoi(w[i + 4].c_str());
      const auto path = platform::NSBundle::mainBundle().pathForResource("s_" + w[i + 2], "");
      ASSERT_TRUE(path) << w[i + 2];
      const cv::Mat t = cv::imread(*path, cv::IMREAD_COLOR);
      ASSERT_FALSE(t.empty()) << *path;
      EXPECT_GE(overlayReach(t, opacity), 0.1) << look.name << ": " << w[i + 2] << " at " << opacity << " %";
      ++checked;
    }
  }
  EXPECT_GT(checked, 0) << "no overlay texture among the menu's looks";
}

}  // namespace fx_menu_looks_test_cases
