// The effect table and the interpreter: scripts, the word reader, the command table, picture
// loading and release, the vignette and frame steps, and bad input.
#include "engine/effects/EffectUtil.h"
#include "engine/effects/frame.h"
#include "engine/effects/fx_commands.h"
#include "engine/effects/zqeffect.h"
#include "engine/pixel/zqbase.h"
#include "fx_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

namespace {

using fxtest::Recorder;
using vtest::IplPtr;

// Gives every pixel the same four values, so a destination that nothing wrote to still equals its
// clone, and one that received the ramp or noise source does not.
IplPtr sentinel(int w, int h) { return vtest::makeFlat(w, h, 1, 2, 3, 4); }

// The names the recorder was asked for, each checked to be of `kind`.
std::vector<std::string> names(const Recorder& r, int kind) {
  std::vector<std::string> out;
  for (const auto& c : r.calls) {
    // A mismatch is reported but does not stop the loop: the name is still collected, so the
    // caller's list comparison shows the whole sequence of requests.
    EXPECT_EQ(c.first, kind) << c.second;
    out.push_back(c.second);
  }
  return out;
}

TEST(EffectTable, HasEveryScriptInOrder) {
  const std::vector<std::string> menu = make_menu();
  // Stops the test on a wrong size, because the lines below index as far as 152, the last valid id
  // of a 153-entry table.
  ASSERT_EQ(menu.size(), 153u);
  EXPECT_EQ(menu[0], "@ lomo 1");
  EXPECT_EQ(menu[42], "@ texture2 Texturize2_1.jpg overlay 100");
  EXPECT_EQ(menu[86], "@ muti_texture 5 5 Muti_texture5-1.png Muti_texture5-2.png Muti_texture5-3.png "
                      "Muti_texture5-4.png Muti_texture5-5.png");
  EXPECT_EQ(menu[100], "@ color2 11 @ texture2 vtg.png color_burn 100");
  EXPECT_EQ(menu[118], "@ vignetting2 -100 -100 0.01 0.2 0 @ color2 13");
  EXPECT_EQ(menu[123], "@ kailani 1 Kailani_1.png NULL");
  EXPECT_EQ(menu[152], "@ noise_d 4 nsd4a.jpg nsd4b.png");
  // Ids 104 and 112 hold the same script. Dropping the repeat as redundant would shift every later
  // id by one, and callers select a script by its position.
  EXPECT_EQ(menu[104], menu[112]);
  EXPECT_EQ(menu[104], "@ vignetting2 -100 0 0.01 0.01 0");
}

TEST(EffectTable, NamesNoCommandItHasNoUseFor) {
  for (const std::string& s : make_menu()) {
    std::istringstream in(s);
    std::string w, prev;
    while (in >> w) {
      // A word counts as a command only directly after "@". Arguments are passed over, so a
      // picture or blend word that happened to read "frame" would not trip the checks.
      if (prev == "@") {
        EXPECT_NE(w, "vignetting") << s;
        EXPECT_NE(w, "frame") << s;
        EXPECT_NE(w, "frame2") << s;
        EXPECT_NE(w, "classic") << s;
      }
      prev = w;
    }
    // These two are compared with the whole script, not with the command word, so ColorEffect with
    // another number, or inside a longer chain, is not ruled out here.
    EXPECT_NE(s, "@ ColorEffect 1");
    EXPECT_NE(s, "@ ColorEffect 2");
  }
}

TEST(FxWordReader, UnreadableNumberKeepsDefaultAndEndsTheScript) {
  fxcmd::FxWordReader r("@ cmd 12 x 5 @ next");
  EXPECT_EQ(r.readWord(), "@");
  EXPECT_EQ(r.readWord(), "cmd");
  EXPECT_EQ(r.readInt(0), 12);
  EXPECT_EQ(r.readInt(7), 7);  // "x": default, and the reader fails from here on
  EXPECT_TRUE(r.failed());
  // The "5" is still ahead in the text but is never reached: failure is sticky, so this read gives
  // its own default 0.2 and the next word comes back empty, which hides "@ next" from the script
  // loop.
  EXPECT_FLOAT_EQ(r.readReal(0.2f), 0.2f);
  EXPECT_EQ(r.readWord(), "");
}

TEST(FxWordReader, ReadsSignsRealsAndEmptyEnd) {
  fxcmd::FxWordReader r("-100 0.01 1.3 Kailani_1.png");
  EXPECT_EQ(r.readInt(0), -100);
  EXPECT_FLOAT_EQ(r.readReal(0), 0.01f);
  EXPECT_FLOAT_EQ(r.readReal(0), 1.3f);
  EXPECT_EQ(r.readWord(), "Kailani_1.png");
  EXPECT_EQ(r.readWord(), "");  // a missing picture word reads as an empty name
  EXPECT_EQ(r.readInt(4), 4);
}

TEST(Fx, NegativeIdWithNothingElseLeavesDstUntouched) {
  IplPtr src = vtest::makeRamp(40, 30);
  IplPtr dst = sentinel(40, 30);
  IplPtr before = vtest::clone(dst.get());
  Recorder rec;
  // With no script, no vignette name and no frame description there is no step at all, and then
  // not even the source is copied into dst. That differs from a step that finds its picture
  // missing, which does pass the source on.
  fx(src.get(), dst.get(), -1, nullptr, nullptr, &Recorder::load, nullptr, &rec);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
  EXPECT_TRUE(rec.calls.empty());
}

TEST(Fx, IdsAboveTheTableNameNoScript) {
  IplPtr src = vtest::makeRamp(40, 30);
  // 153 is the first id past the table, since its entries run from 0 to 152; 1 << 30 is a very
  // large value that still fits a 32-bit int.
  for (int id : {153, 200, 1 << 30}) {
    IplPtr dst = sentinel(40, 30);
    IplPtr before = vtest::clone(dst.get());
    Recorder rec;
    fx(src.get(), dst.get(), id, nullptr, nullptr, &Recorder::load, nullptr, &rec);
    EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get())) << id;
    EXPECT_TRUE(rec.calls.empty()) << id;
  }
}

TEST(Fx, NullImagesAreRefused) {
  // Refused before anything runs: no picture is asked for, the other image keeps every byte.
  IplPtr img = vtest::makeRamp(8, 8);
  IplPtr before = vtest::clone(img.get());
  Recorder rec;
  // The recorder is set to hand out pictures, so an image that stays unchanged cannot be explained
  // by the vignette and frame having nothing to draw with.
  rec.serve = true;
  fx(nullptr, img.get(), 0, "vtg.png", "1,0.05,F33.png", &Recorder::load, nullptr, &rec);
  EXPECT_TRUE(vtest::sameBytes(img.get(), before.get()));
  fx(img.get(), nullptr, 0, "vtg.png", "1,0.05,F33.png", &Recorder::load, nullptr, &rec);
  EXPECT_TRUE(vtest::sameBytes(img.get(), before.get()));
  EXPECT_TRUE(rec.calls.empty());
  // The same call with both images does run, so the refusal above is the null image's doing.
  fx(img.get(), img.get(), 0, "vtg.png", "1,0.05,F33.png", &Recorder::load, nullptr, &rec);
  EXPECT_FALSE(rec.calls.empty());
  EXPECT_FALSE(vtest::sameBytes(img.get(), before.get()));
}

// Compares the id route with a direct call instead of stored pixels, so a change inside color()
// leaves this passing; it fails when id 17 leads to another command or argument.
TEST(Fx, IdRunsItsScript) {
  IplPtr src = vtest::makeRamp(48, 36);
  IplPtr viaId = vtest::makeImage(48, 36);
  IplPtr direct = vtest::makeImage(48, 36);
  fx(src.get(), viaId.get(), 17, nullptr, nullptr, nullptr, nullptr, nullptr);  // "@ color 2"
  color(src.get(), direct.get(), 2, nullptr);
  EXPECT_TRUE(vtest::sameBytes(viaId.get(), direct.get()));
}

TEST(FxScript, LaterStepsReadTheDestination) {
  IplPtr src = vtest::makeNoise(48, 36, 5);
  IplPtr dst = vtest::makeImage(48, 36);
  // The first step reads src and writes dst; the second reads and writes dst. If color read src
  // again, it would overwrite the lomo result and the bytes would differ from the chained calls
  // below.
  fxcmd::fxRunScript("@ lomo 1 @ color 3", src.get(), dst.get(), nullptr, nullptr, nullptr);
  IplPtr expect = vtest::makeImage(48, 36);
  lomo(src.get(), expect.get(), 1, nullptr);
  color(expect.get(), expect.get(), 3, nullptr);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), expect.get()));
}

TEST(FxScript, ChainedVignetteThenLookMatchesTheCalls) {
  IplPtr src = vtest::makeNoise(40, 40, 9);
  IplPtr dst = vtest::makeImage(40, 40);
  fxcmd::fxRunScript("@ vignetting2 -100 0 0.1 0.1 0.6 @ lomo 2", src.get(), dst.get(), nullptr, nullptr, nullptr);
  IplPtr expect = vtest::makeImage(40, 40);
  // The script's five numbers arrive in the order written. The comparison is byte for byte, so the
  // literals here have to be the same floats the reader produces from "0.1" and "0.6".
  vignetting2(src.get(), expect.get(), -100, 0, 0.1f, 0.1f, 0.6f, nullptr);
  lomo(expect.get(), expect.get(), 2, nullptr);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), expect.get()));
}

TEST(FxScript, UnknownCommandWithoutArgumentsLetsTheNextStepRun) {
  // In place, as the editor runs it: after any step, known or not, the next one reads dst.
  IplPtr dst = vtest::makeNoise(32, 24, 3);
  fxcmd::fxRunScript("@ nosuchlook @ color 1", dst.get(), dst.get(), nullptr, nullptr, nullptr);
  // The script changed its input in place, so the starting picture is made again; the same size
  // and seed give the same noise.
  IplPtr expect = vtest::makeNoise(32, 24, 3);
  color(expect.get(), expect.get(), 1, nullptr);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), expect.get()));
}

TEST(FxScript, UnknownCommandWithAnArgumentEndsTheScript) {
  IplPtr src = vtest::makeNoise(32, 24, 3);
  IplPtr dst = sentinel(32, 24);
  IplPtr before = vtest::clone(dst.get());
  // An unknown command does not consume its arguments. The "5" is therefore found where the next
  // "@" should be, the script stops, and color 1 never runs. The source is not copied either, so
  // dst keeps its sentinel bytes.
  fxcmd::fxRunScript("@ nosuchlook 5 @ color 1", src.get(), dst.get(), nullptr, nullptr, nullptr);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), before.get()));
}

TEST(FxScript, UnreadableNumberStillMakesTheCallAndEndsTheScript) {
  IplPtr src = vtest::makeNoise(32, 32, 4);
  IplPtr dst = vtest::makeImage(32, 32);
  fxcmd::fxRunScript("@ vignetting2 -100 x 0.01 @ color 1", src.get(), dst.get(), nullptr, nullptr, nullptr);
  IplPtr expect = vtest::makeImage(32, 32);
  // Traces the script's arguments: -100 is read, "x" fails and leaves the default 0, and the three
  // reals then fall back to 0.1, 0.2 and 1.3. The 0.01 in the text is never used, and color 1 does
  // not follow.
  vignetting2(src.get(), expect.get(), -100, 0, 0.1f, 0.2f, 1.3f, nullptr);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), expect.get()));
}

TEST(FxScript, Texture2HandsTheWordNullToTheLoader) {
  IplPtr src = vtest::makeNoise(32, 24, 2);
  IplPtr dst = sentinel(32, 24);
  Recorder rec;
  // For texture2 the word NULL is an ordinary picture name that goes to the loader as it stands.
  // The kailani command differs: in the next test its NULL word causes no request.
  fxcmd::fxRunScript("@ texture2 NULL overlay 30", src.get(), dst.get(), &Recorder::load, nullptr, &rec);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0], (std::pair<int, std::string>{EffectTypeTexture, "NULL"}));
  // The loader had nothing: the step passes its source on.
  EXPECT_TRUE(vtest::sameBytes(dst.get(), src.get()));
}

TEST(FxScript, KailaniLoadsTwoWordsAndSwallowsTheNextMarker) {
  IplPtr src = vtest::makeNoise(32, 24, 2);
  Recorder rec;
  IplPtr dst = vtest::makeImage(32, 24);
  // The text ends after two picture words, so the third reads as empty and no request is made for
  // it.
  fxcmd::fxRunScript("@ kailani 3 Kailani_1.png Kailani_Slide.png", src.get(), dst.get(), &Recorder::load, nullptr, &rec);
  EXPECT_EQ(names(rec, EffectTypeTexture), (std::vector<std::string>{"Kailani_1.png", "Kailani_Slide.png"}));
  // Two picture words and another step: the "@" is read as the third word, the script ends there.
  Recorder rec2;
  fxcmd::fxRunScript("@ kailani 1 Kailani_1.png NULL @ texture2 Texturize2_1.jpg overlay 100", src.get(), dst.get(),
                     &Recorder::load, nullptr, &rec2);
  // Neither NULL nor the swallowed "@" reaches the loader. What remains starts with "texture2" and
  // has no marker before it, so Texturize2_1.jpg is never requested.
  EXPECT_EQ(names(rec2, EffectTypeTexture), (std::vector<std::string>{"Kailani_1.png"}));
}

TEST(FxScript, Frame2TakesExactlyEightPieces) {
  IplPtr src = vtest::makeNoise(60, 40, 2);
  // The count is checked before any piece is loaded: 7, 9 and -1 each fail even where the list
  // matches the count. The refused step still copies its source to dst, replacing the sentinel.
  for (const char* script : {"@ frame2 0.1 7 a b c d e f g", "@ frame2 0.1 9 a b c d e f g h i", "@ frame2 0.1 -1 a"}) {
    IplPtr dst = sentinel(60, 40);
    Recorder rec;
    fxcmd::fxRunScript(script, src.get(), dst.get(), &Recorder::load, nullptr, &rec);
    EXPECT_TRUE(rec.calls.empty()) << script;
    EXPECT_TRUE(vtest::sameBytes(dst.get(), src.get())) << script;
  }
  Recorder rec;
  IplPtr dst = vtest::makeImage(60, 40);
  fxcmd::fxRunScript("@ frame2 0.1 8 p0 p1 p2 p3 p4 p5 p6 p7", src.get(), dst.get(), &Recorder::load, nullptr, &rec);
  // Must stop on a wrong count, since the loop indexes all eight calls. It then checks that the
  // pieces are requested in script order and as frame pictures.
  ASSERT_EQ(rec.calls.size(), 8u);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(rec.calls[static_cast<size_t>(i)], (std::pair<int, std::string>{EffectTypeFrame, 'p' + std::to_string(i)}));
  // No pieces came back: the border is not drawn.
  EXPECT_TRUE(vtest::sameBytes(dst.get(), src.get()));
}

TEST(FxScript, CountedListsAboveTheirLimitAreRefused) {
  // "muti_texture" holds at most ten pictures.
  IplPtr src = vtest::makeImage(4, 4);
  Recorder rec;
  fxcmd::FxWordReader words("a b c d e f g h i j k");
  fxcmd::FxStep step(words, src.get(), src.get(), &Recorder::load, nullptr, &rec);
  std::vector<IplImage*> pictures;
  // A count of 11 against a limit of 10 is refused whole: the list is not cut down to ten, and the
  // loader is not called.
  EXPECT_FALSE(step.loadCounted(11, EffectTypeTexture, 10, -1, pictures));
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_TRUE(step.loadCounted(10, EffectTypeTexture, 10, -1, pictures));
  EXPECT_EQ(rec.calls.size(), 10u);
  // The recorder serves nothing here, yet ten entries come back. A picture that fails to load
  // keeps its slot, so positions still match the words.
  EXPECT_EQ(pictures.size(), 10u);
}

TEST(Fx, VignetteStepLoadsItsMaskOnceAsVignette) {
  IplPtr src = vtest::makeNoise(50, 40, 6);
  IplPtr dst = vtest::makeImage(50, 40);
  Recorder rec;
  rec.serve = true;
  fx(src.get(), dst.get(), -1, "vtg.png", nullptr, &Recorder::load, nullptr, &rec);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0], (std::pair<int, std::string>{EffectTypeVignette, "vtg.png"}));
  unsigned char small = 1;
  IplImage* mask = fxtest::resourceLoader(EffectTypeVignette, "vtg.png", &small);
  // A null mask would not crash the next call; vignetting would draw its computed version instead
  // and the failure would look like a drawing difference. Stopping here names the real cause.
  ASSERT_NE(mask, nullptr);
  IplPtr expect = vtest::makeImage(50, 40);
  // A vignette requested by name has no script numbers, so fx supplies 0.1, 0.2 and 1.3, the same
  // values vignetting2 falls back to when its reals cannot be read.
  vignetting(src.get(), expect.get(), mask, 0.1f, 0.2f, 1.3f, nullptr);
  cvReleaseImage(&mask);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), expect.get()));
}

TEST(Fx, MissingVignettePictureDrawsTheComputedVignette) {
  IplPtr src = vtest::makeNoise(50, 40, 6);
  IplPtr dst = vtest::makeImage(50, 40);
  Recorder rec;
  fx(src.get(), dst.get(), -1, "nothing.png", nullptr, &Recorder::load, nullptr, &rec);
  IplPtr expect = vtest::makeImage(50, 40);
  vignetting(src.get(), expect.get(), nullptr, 0.1f, 0.2f, 1.3f, nullptr);
  EXPECT_TRUE(vtest::sameBytes(dst.get(), expect.get()));
}

TEST(Fx, ZeroSizeOrThreeChannelPictureIsSkipped) {
  // A loader that hands back pictures the looks cannot sample.
  struct Bad {
    static IplImage* load(_EffectType, const char*, void* user) {
      // The loader is a plain function pointer and cannot capture anything, so the case number
      // travels through the user pointer.
      const int which = *static_cast<int*>(user);
      if (which == 0) return cvCreateImageHeader(cvSize(1, 1), IPL_DEPTH_8U, 4);  // no pixels
      if (which == 1) return cvCreateImage(cvSize(8, 8), IPL_DEPTH_8U, 3);
      return cvCreateImage(cvSize(1, 1), IPL_DEPTH_8U, 4);  // too small for a mask
    }
  };
  IplPtr src = vtest::makeNoise(30, 20, 8);
  for (int which : {0, 1, 2}) {
    IplPtr dst = vtest::makeImage(30, 20);
    fxcmd::fxRunScript("@ texture2 Texturize2_1.jpg overlay 100", src.get(), dst.get(), &Bad::load, nullptr, &which);
    // For the 1 x 1 picture the texture step only has to run to its end; its result is not
    // compared, because a four-channel picture of that size can be drawn as a texture.
    if (which != 2) {
      EXPECT_TRUE(vtest::sameBytes(dst.get(), src.get())) << which;
    }
    IplPtr dst2 = vtest::makeImage(30, 20);
    // A 1 x 1 frame picture can be drawn; only the unusable ones are skipped.
    fx(src.get(), dst2.get(), -1, "vtg.png", which == 2 ? nullptr : "1,0.05,F33.png", &Bad::load, nullptr, &which);
    IplPtr expect = vtest::makeImage(30, 20);
    // One expectation serves all three cases: the mask is refused each time, which gives the
    // computed vignette, and in cases 0 and 1 the frame picture is refused too, so no border lies
    // on top.
    vignetting(src.get(), expect.get(), nullptr, 0.1f, 0.2f, 1.3f, nullptr);
    EXPECT_TRUE(vtest::sameBytes(dst2.get(), expect.get())) << which;
  }
}

// ---- frame descriptions -----------------------------------------------------------------
struct SpecCase {
  const char* text;
  bool drawable;
  int type;
  float width;
  const char* name;
  // A value of -1 stands for a field the description did not supply. These three are compared only
  // for drawable descriptions of type 4 and above.
  int placement, opacity, mode;
  const char* base;
};

TEST(FrameSpec, ParsesTheBorderToolsSpecifications) {
  const std::string longName(200, 'n');
  const std::string longBase = "5,0.09,0,100,0," + std::string(100, 'b');
  const std::string longSpec = "1,0.05," + longName;
  // Rows list text, then the expected fields. In "5,0.09,0,100,0,FF25_a" the type is 5, the width
  // 0.09 and the name everything after that; the name is then split again into placement 0,
  // opacity 100, mode 0 and base "FF25_a". The last rows point into the strings above, which must
  // outlive the array.
  const SpecCase cases[] = {
      {"1,0.05,F33.png", true, 1, 0.05f, "F33.png", -1, -1, -1, ""},
      {"2,0.035,F4", true, 2, 0.035f, "F4", -1, -1, -1, ""},
      {"3,0.07,FF20", true, 3, 0.07f, "FF20", -1, -1, -1, ""},
      {"5,0.09,0,100,0,FF25_a", true, 5, 0.09f, "0,100,0,FF25_a", 0, 100, 0, "FF25_a"},
      {"1", true, 1, 0.05f, "", -1, -1, -1, ""},
      {"0,0.05,F4", false, 0, 0.05f, "", -1, -1, -1, ""},
      {"6,0.05,F4", false, 6, 0.05f, "", -1, -1, -1, ""},
      {"-1,0.05,F4", false, -1, 0.05f, "", -1, -1, -1, ""},
      {"", false, -1, 0.05f, "", -1, -1, -1, ""},
      {"frame", false, -1, 0.05f, "", -1, -1, -1, ""},
      {"4,0.05,3", false, 4, 0.05f, "3", 3, -1, -1, ""},
      {"4,0.05,abc", false, 4, 0.05f, "abc", -1, -1, -1, ""},
      // Mended: unchecked mode, overlong name and base.
      {"5,0.09,0,100,20,FF25_a", false, 5, 0.09f, "0,100,20,FF25_a", 0, 100, 20, ""},
      {"5,0.09,0,100,-3,FF25_a", false, 5, 0.09f, "0,100,-3,FF25_a", 0, 100, -3, ""},
      {"5,0.09,0,100", false, 5, 0.09f, "0,100", 0, 100, -1, ""},
      {longSpec.c_str(), false, 1, 0.05f, "", -1, -1, -1, ""},
      {longBase.c_str(), false, 5, 0.09f, "", 0, 100, 0, ""},
  };
  for (const SpecCase& c : cases) {
    const fxframe::FrameSpec s = fxframe::parseFrameSpec(c.text);
    const std::string label = std::string(c.text).substr(0, 40);
    EXPECT_EQ(s.drawable, c.drawable) << label;
    EXPECT_EQ(s.type, c.type) << label;
    EXPECT_FLOAT_EQ(s.width, c.width) << label;
    // For a refused description only the flag, type and width are checked, so the name, base and
    // other values in those rows are not verified.
    if (c.drawable) {
      EXPECT_EQ(s.name, c.name) << label;
      EXPECT_EQ(s.base, c.base) << label;
    }
    if (c.type >= 4 && c.drawable) {
      EXPECT_EQ(s.placement, c.placement) << label;
      EXPECT_EQ(s.opacity, c.opacity) << label;
      EXPECT_EQ(s.mode, c.mode) << label;
    }
  }
  EXPECT_FALSE(fxframe::parseFrameSpec(nullptr).drawable);
}

TEST(FrameSpec, LoadsItsPicturesAsFrames) {
  IplPtr src = vtest::makeNoise(60, 40, 1);
  struct Case {
    const char* fs;
    std::vector<std::string> expect;
  };
  auto pieces = [](const std::string& b) {
    std::vector<std::string> v;
    for (int i = 0; i < 8; ++i) v.push_back(b + "_" + std::to_string(i) + ".png");
    return v;
  };
  // A type 5 description asks for 17 pictures: FF25_a_0.png to FF25_a_7.png, then FF25_a_tt.png,
  // then the eight pieces of "FF25", which is the base without its last two characters. Type 4
  // stops after the first nine. A base of "ab" is left empty by the cut, so it gets no second
  // frame.
  std::vector<std::string> composite = pieces("FF25_a");
  composite.push_back("FF25_a_tt.png");
  for (const std::string& n : pieces("FF25")) composite.push_back(n);
  std::vector<std::string> shortBase = pieces("a");
  shortBase.push_back("a_tt.png");
  std::vector<std::string> twoChars = pieces("ab");
  twoChars.push_back("ab_tt.png");
  const Case cases[] = {
      {"1,0.05,F33.png", {"F33.png"}},
      {"2,0.035,F4", pieces("F4")},
      {"3,0.07,FF20", pieces("FF20")},
      {"5,0.09,0,100,0,FF25_a", composite},
      {"4,0.05,0,100,0,FF25_a", std::vector<std::string>(composite.begin(), composite.begin() + 9)},
      // Mended: a base under two characters leaves no name for the second frame.
      {"5,0.09,0,100,0,a", shortBase},
      {"5,0.09,0,100,0,ab", twoChars},
      {"7,0.09,F4", {}},
  };
  for (const Case& c : cases) {
    Recorder rec;
    IplPtr dst = vtest::makeImage(60, 40);
    // The recorder returns no pictures, and still the full list is expected, so loading must not
    // stop at the first missing piece.
    fx(src.get(), dst.get(), -1, nullptr, c.fs, &Recorder::load, nullptr, &rec);
    EXPECT_EQ(names(rec, EffectTypeFrame), c.expect) << c.fs;
  }
}

TEST(FrameSpec, CompositeSecondFrameIsTheTiledFrameOfTheShortName) {
  IplPtr src = vtest::makeNoise(80, 60, 12);
  Recorder rec;
  rec.serve = true;
  IplPtr composite = vtest::makeImage(80, 60);
  fx(src.get(), composite.get(), -1, nullptr, "5,0.09,0,100,0,FF25_a", &Recorder::load, nullptr, &rec);
  // The same as the type-4 composite followed by the type-3 frame "3,0.090000,FF25".
  IplPtr expect = vtest::makeImage(80, 60);
  fx(src.get(), expect.get(), -1, nullptr, "4,0.09,0,100,0,FF25_a", &Recorder::load, nullptr, &rec);
  fx(expect.get(), expect.get(), -1, nullptr, "3,0.090000,FF25", &Recorder::load, nullptr, &rec);
  EXPECT_TRUE(vtest::sameBytes(composite.get(), expect.get()));
  // Guards against an empty success: if neither route drew anything, both results would be plain
  // copies of the source and the comparison above would still pass.
  EXPECT_FALSE(vtest::sameBytes(composite.get(), src.get()));
}

}  // namespace
