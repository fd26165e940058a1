// The generated pictures: every name a script, frame description or border asks for exists in
// both sizes and decodes; every effect id renders end to end from them.
#include "engine/effects/EffectUtil.h"
#include "engine/effects/fx_commands.h"
#include "fx_test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <set>
#include <sstream>

namespace {

using fxtest::Recorder;
using vtest::IplPtr;

// The border tool's frame descriptions.
const char* const kBorders[] = {"1,0.05,F33.png", "1,0.05,F32.png",   "2,0.035,F4",  "2,0.07,F12",
                                "3,0.07,FF20",    "3,0.07,FF19",      "2,0.07,F3",   "1,0.05,F30.png",
                                "2,0.375,F38",    "3,0.07,FF3",       "3,0.12,FF4",  "5,0.09,0,100,0,FF25_a",
                                "5,0.05,0,100,0,FF24_a", "3,0.07,FF14", "3,0.06,FF12", "3,0.118,FF11",
                                "3,0.06,FF13",    "3,0.08,FF2",       "3,0.09,FF9"};

// Every picture name: the picture words of the scripts, and what each frame description loads.
std::set<std::string> wantedNames() {
  std::set<std::string> names;
  for (const std::string& s : make_menu()) {
    std::istringstream in(s);
    std::string w;
    while (in >> w)
      if (w.size() > 4 && (w.ends_with(".png") || w.ends_with(".jpg"))) names.insert(w);
  }
  IplPtr photo = vtest::makeRamp(64, 48);
  for (const char* fs : kBorders) {
    Recorder rec;
    IplPtr dst = vtest::makeImage(64, 48);
    fx(photo.get(), dst.get(), -1, nullptr, fs, &Recorder::load, nullptr, &rec);
    for (const auto& c : rec.calls) names.insert(c.second);
  }
  return names;
}

TEST(Pictures, EveryNamedPictureExistsInBothSizesAndDecodes) {
  const std::string dir = fxtest::resourceDir();
  ASSERT_FALSE(dir.empty()) << "VORANDEL_RESOURCES is not set";
  const std::set<std::string> names = wantedNames();
  EXPECT_GT(names.size(), 230u);  // 90 effect pictures, 3 frame pictures, 18 piece sets, 2 tiles
  for (const std::string& n : names) {
    for (const char* prefix : {"m_", "s_"}) {
      const cv::Mat m = cv::imread(dir + "/" + prefix + n, cv::IMREAD_UNCHANGED);
      ASSERT_FALSE(m.empty()) << prefix << n;
      EXPECT_GE(m.cols, 2) << prefix << n;  // masks are sampled 2 x 2
      EXPECT_GE(m.rows, 2) << prefix << n;
      if (std::string(prefix) == "m_" && n.find('_') != std::string::npos && n.size() > 6 &&
          n[n.size() - 6] == '_' && std::isdigit(static_cast<unsigned char>(n[n.size() - 5])))
        continue;  // frame pieces are border-sized
      if (std::string(prefix) == "m_") {
        EXPECT_GE(std::max(m.cols, m.rows), 1500) << n;
      } else {
        EXPECT_LE(std::max(m.cols, m.rows), 320) << n;
      }
    }
  }
}

TEST(Pictures, FramePicturesAreTransparentInside) {
  for (const char* name : {"F33.png", "F32.png", "F30.png"}) {
    IplImage* p = fxtest::resourceLoader(EffectTypeFrame, name, nullptr);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_LT(vtest::px(p, p->width / 2, p->height / 2)[0], 10) << name;
    EXPECT_GT(vtest::px(p, 2, 2)[0], 200) << name;
    cvReleaseImage(&p);
  }
}

TEST(Pictures, TiledEdgePiecesJoinSeamlessly) {
  // The last texel row along a tiled edge meets the first one: the pieces repeat without a seam.
  for (const char* base : {"FF20", "FF19", "FF3", "FF4", "FF14", "FF12", "FF11", "FF13", "FF2", "FF9"}) {
    IplImage* top = fxtest::resourceLoader(EffectTypeFrame, (std::string(base) + "_1.png").c_str(), nullptr);
    ASSERT_NE(top, nullptr) << base;
    // The step from the last column back to the first is no larger than a step between
    // neighbouring columns inside the piece.
    auto step = [&](int a, int b) {
      int worst = 0;
      for (int y = 0; y < top->height; ++y)
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(vtest::px(top, a, y)[c] - vtest::px(top, b, y)[c]));
      return worst;
    };
    int inside = 0;
    for (int x = 0; x + 1 < top->width; ++x) inside = std::max(inside, step(x, x + 1));
    EXPECT_LE(step(top->width - 1, 0), inside + 8) << base;
    cvReleaseImage(&top);
  }
}

// Every command word that a script uses with an entry in the command table.
bool allCommandsKnown(const std::string& script) {
  std::istringstream in(script);
  std::string w, prev;
  while (in >> w) {
    if (prev == "@") {
      bool found = false;
      for (const auto& e : fxcmd::fxCommandTable()) found = found || w == e.word;
      if (!found) return false;
    }
    prev = w;
  }
  return true;
}

TEST(Pictures, EveryEffectRendersEndToEnd) {
  const std::vector<std::string> menu = make_menu();
  IplPtr photo = vtest::makeRamp(64, 48);
  unsigned char small = 1;
  for (int id = 0; id < kEffectCount; ++id) {
    if (!allCommandsKnown(menu[static_cast<size_t>(id)])) {
      ADD_FAILURE() << "no entry for a command of id " << id << ": " << menu[static_cast<size_t>(id)];
      continue;
    }
    IplPtr separate = vtest::makeImage(64, 48);
    fx(photo.get(), separate.get(), id, nullptr, nullptr, &fxtest::resourceLoader, nullptr, &small);
    IplPtr inPlace = vtest::clone(photo.get());
    fx(inPlace.get(), inPlace.get(), id, nullptr, nullptr, &fxtest::resourceLoader, nullptr, &small);
    EXPECT_FALSE(vtest::sameBytes(separate.get(), photo.get())) << "id " << id << " changed nothing";
    EXPECT_TRUE(vtest::sameBytes(separate.get(), inPlace.get())) << "id " << id << " differs in place";
  }
}

TEST(Pictures, EveryBorderDrawsFromThePictures) {
  IplPtr photo = vtest::makeFlat(80, 60, 255, 90, 140, 200);
  unsigned char small = 1;
  for (const char* fs : kBorders) {
    IplPtr dst = vtest::makeImage(80, 60);
    fx(photo.get(), dst.get(), -1, nullptr, fs, &fxtest::resourceLoader, nullptr, &small);
    // The border changes the edge; the middle of the photo shows through.
    EXPECT_FALSE(vtest::sameBytes(dst.get(), photo.get())) << fs;
    if (std::string(fs) != "2,0.375,F38") {
      EXPECT_EQ(std::memcmp(vtest::px(dst.get(), 40, 30), vtest::px(photo.get(), 40, 30), 4), 0) << fs;
    }
  }
}

}  // namespace
