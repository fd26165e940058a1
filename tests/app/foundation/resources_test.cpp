// The pictures and sounds the foundation asks the bundle for: every name the code uses is in the
// build's resource folder, decodes, has the size and shape its widget lays out, and the widgets
// pick them up instead of their plain stand-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/foundation/AppDelegate.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/General/ImageProgressBar.h"
#include "app/foundation/General/QXAlertView.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "foundation_test_support.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIImage.h"
#include "platform/system/Services.h"
#include "platform/ui/host.h"

using namespace platform;

namespace {

namespace fs = std::filesystem;

enum class Role { Panel, Track, BarEnd, BarMiddle, Badge };

struct PictureCase {
  const char* name;  // as the code asks for it
  int width, height;
  Role role;
};

// The sizes the widgets lay out: notice 240 x 70, waiting overlay 180 x 120, progress bar pieces
// as tall as the 17-point bar with 6-point ends and a 4-point middle, and the badges drawn into
// 168 x 40 over each picture of an HDR pair (the "@2x" one at twice the pixels).
const PictureCase kPictures[] = {
    {"QXProgressHUDBackground.png", 180, 120, Role::Panel},
    {"alter_back_values.png", 240, 70, Role::Panel},
    {"hdr_slide_back.png", 0, 17, Role::Track},
    {"hdr_slide_bar_1", 6, 17, Role::BarEnd},
    {"hdr_slide_bar_2", 4, 17, Role::BarMiddle},
    {"hdr_slide_bar_3", 6, 17, Role::BarEnd},
    {"album_hdr_underExposed@2x.png", 336, 80, Role::Badge},
    {"album_hdr_overExposed.png", 168, 40, Role::Badge},
};

struct SoundCase {
  const char* name;
  const char* ext;
};
const SoundCase kSounds[] = {{"funcBtn", "wav"}, {"delBtn", "aif"}, {"hit", "wav"}};

// Bundle lookups go to the build's resource folder for the duration of a test.
class BundleResources : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("VORANDEL_RESOURCES")) saved_ = old;
    setenv("VORANDEL_RESOURCES", VORANDEL_TEST_RESOURCES, 1);
    NSBundle::resetMainBundle();
    UIImage::clearNamedCache();
  }
  void TearDown() override {
    if (saved_) setenv("VORANDEL_RESOURCES", saved_->c_str(), 1);
    else unsetenv("VORANDEL_RESOURCES");
    NSBundle::resetMainBundle();
    UIImage::clearNamedCache();
  }
  ftest::HomeFolder home;

 private:
  std::optional<std::string> saved_;
};

// Alpha (0..255) and the straight grey level (0..255) of a pixel.
int alphaAt(const UIImagePtr& img, int x, int y) { return static_cast<int>(img->CGImage()->pixel(x, y) >> 24); }
int greyAt(const UIImagePtr& img, int x, int y) {
  const uint32_t p = img->CGImage()->pixel(x, y);
  const int a = static_cast<int>(p >> 24);
  if (a == 0) return 0;
  const int sum = static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
  return sum * 255 / (3 * a);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

uint32_t le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
uint64_t be(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

struct Pcm {
  std::string error;  // empty when the file parsed
  int channels = 0, bits = 0;
  double rate = 0;
  std::vector<int16_t> samples{};
};

Pcm parseWav(const std::string& b) {
  Pcm out;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return {"not RIFF/WAVE"};
  if (le(b, 4, 4) + 8 != b.size()) return {"RIFF size does not match the file"};
  bool fmt = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const size_t size = le(b, at + 4, 4);
    if (at + 8 + size > b.size()) return {"chunk " + id + " runs past the end"};
    if (id == "fmt ") {
      if (le(b, at + 8, 2) != 1) return {"not PCM"};
      out.channels = static_cast<int>(le(b, at + 10, 2));
      out.rate = le(b, at + 12, 4);
      out.bits = static_cast<int>(le(b, at + 22, 2));
      if (le(b, at + 16, 4) != out.rate * out.channels * out.bits / 8) return {"byte rate inconsistent"};
      fmt = true;
    } else if (id == "data") {
      if (!fmt || out.bits != 16) return {"data before a 16-bit fmt chunk"};
      for (size_t i = 0; i + 1 < size; i += 2) out.samples.push_back(static_cast<int16_t>(le(b, at + 8 + i, 2)));
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

// 80-bit extended (big-endian) to double.
double extended(const std::string& b, size_t at) {
  const int exp = static_cast<int>(be(b, at, 2) & 0x7FFF);
  const uint64_t mant = be(b, at + 2, 8);
  return std::ldexp(static_cast<double>(mant), exp - 16383 - 63);
}

Pcm parseAiff(const std::string& b) {
  Pcm out;
  if (b.size() < 12 || b.compare(0, 4, "FORM") != 0 || b.compare(8, 4, "AIFF") != 0) return {"not FORM/AIFF"};
  if (be(b, 4, 4) + 8 != b.size()) return {"FORM size does not match the file"};
  uint64_t frames = 0;
  bool comm = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const size_t size = be(b, at + 4, 4);
    if (at + 8 + size > b.size()) return {"chunk " + id + " runs past the end"};
    if (id == "COMM") {
      if (size < 18) return {"short COMM"};
      out.channels = static_cast<int>(be(b, at + 8, 2));
      frames = be(b, at + 10, 4);
      out.bits = static_cast<int>(be(b, at + 14, 2));
      out.rate = extended(b, at + 16);
      comm = true;
    } else if (id == "SSND") {
      if (!comm || out.bits != 16) return {"sound data before a 16-bit COMM chunk"};
      const size_t offset = be(b, at + 8, 4);
      const size_t first = at + 16 + offset, end = at + 8 + size;
      for (size_t i = first; i + 1 < end; i += 2) out.samples.push_back(static_cast<int16_t>(be(b, i, 2)));
    }
    at += 8 + size + (size & 1);
  }
  if (out.samples.size() != frames * static_cast<uint64_t>(out.channels)) return {"frame count does not match the data"};
  return out;
}

// Every literal picture and sound name in the foundation's code, as it is asked for.
struct AskedNames {
  std::set<std::string> pictures, sounds;  // sounds as "name.ext"
};
AskedNames namesInFoundationCode() {
  AskedNames out;
  const std::regex picture(R"re((?:imageNamed|foundationPicture|makeBackground)\(\s*"([^"]+)")re");
  const std::regex sound(R"re(playSound\(\s*\w+\s*,\s*"([^"]+)"\s*,\s*"([^"]+)"\s*\))re");
  for (const auto& e : fs::recursive_directory_iterator(VORANDEL_FOUNDATION_SOURCES)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string text = readFile(e.path().string());
    for (std::sregex_iterator m(text.begin(), text.end(), picture), end; m != end; ++m) out.pictures.insert((*m)[1]);
    for (std::sregex_iterator m(text.begin(), text.end(), sound), end; m != end; ++m)
      out.sounds.insert((*m)[1].str() + "." + (*m)[2].str());
  }
  return out;
}

}  // namespace

TEST_F(BundleResources, EveryNameTheFoundationAsksForIsGenerated) {
  const AskedNames asked = namesInFoundationCode();
  std::set<std::string> pictures, sounds;
  for (const auto& c : kPictures) pictures.insert(c.name);
  for (const auto& s : kSounds) sounds.insert(std::string(s.name) + "." + s.ext);
  // A name added to the code needs a picture or sound in the generator (and a row here).
  EXPECT_EQ(asked.pictures, pictures);
  EXPECT_EQ(asked.sounds, sounds);
}

TEST_F(BundleResources, PicturesDecodeWithTheSizeAndShapeOfTheirRole) {
  for (const auto& c : kPictures) {
    SCOPED_TRACE(c.name);
    UIImagePtr img = UIImage::imageNamed(c.name);
    ASSERT_TRUE(img) << "missing or not decodable in " << VORANDEL_TEST_RESOURCES;
    const int w = ftest::pixelWidth(img), h = ftest::pixelHeight(img);
    if (c.width) { EXPECT_EQ(w, c.width); }
    EXPECT_EQ(h, c.height);
    EXPECT_GT(fs::file_size(*NSBundle::mainBundle().pathForResource(c.name, fs::path(c.name).has_extension() ? "" : "png")),
              0u);
    const int mid = h / 2;
    switch (c.role) {
      case Role::Panel:  // a rounded dark see-through panel white text reads on
        EXPECT_EQ(alphaAt(img, 0, 0), 0);
        EXPECT_EQ(alphaAt(img, w - 1, h - 1), 0);
        EXPECT_GT(alphaAt(img, w / 2, mid), 140);
        EXPECT_LT(alphaAt(img, w / 2, mid), 240);
        EXPECT_LT(greyAt(img, w / 2, mid), 80);
        break;
      case Role::Track:  // a slim groove across the middle, clear above and below
        EXPECT_EQ(alphaAt(img, 0, 0), 0);
        EXPECT_EQ(alphaAt(img, 0, h - 1), 0);
        EXPECT_GT(alphaAt(img, 0, mid), 180);
        EXPECT_LT(greyAt(img, 0, mid), 100);
        break;
      case Role::BarMiddle:  // the fill lies in the groove's band, edge to edge
        EXPECT_EQ(alphaAt(img, 0, 0), 0);
        EXPECT_EQ(alphaAt(img, 0, mid), 255);
        EXPECT_EQ(alphaAt(img, w - 1, mid), 255);
        EXPECT_GT(greyAt(img, 0, mid), 100);
        break;
      case Role::BarEnd: {  // rounded on the outer side, square where the middle joins
        const bool left = std::string(c.name).back() == '1';
        const int outer = left ? 0 : w - 1, inner = left ? w - 1 : 0;
        EXPECT_EQ(alphaAt(img, inner, 0), 0);
        EXPECT_EQ(alphaAt(img, inner, mid), 255);
        EXPECT_LT(alphaAt(img, outer, mid - 3), alphaAt(img, inner, mid - 3));
        break;
      }
      case Role::Badge: {  // a tab hanging from the picture's top edge: square top, round bottom
        EXPECT_NEAR(static_cast<double>(w) / h, 168.0 / 40.0, 1e-9);
        EXPECT_GT(alphaAt(img, 0, 0), 150);
        EXPECT_EQ(alphaAt(img, 0, h - 1), 0);
        EXPECT_EQ(alphaAt(img, w - 1, h - 1), 0);
        // The symbol on the left carries both light and dark marks (a sign on a disc).
        int lo = 255, hi = 0;
        for (int y = h / 4; y < h * 3 / 4; ++y)
          for (int x = 0; x < w / 3; ++x) {
            if (alphaAt(img, x, y) < 200) continue;
            lo = std::min(lo, greyAt(img, x, y));
            hi = std::max(hi, greyAt(img, x, y));
          }
        EXPECT_GT(hi - lo, 120);
        break;
      }
    }
  }
  // The ends mirror each other, so a full bar is symmetric.
  UIImagePtr l = UIImage::imageNamed("hdr_slide_bar_1"), r = UIImage::imageNamed("hdr_slide_bar_3");
  ASSERT_TRUE(l && r);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(alphaAt(l, x, y), alphaAt(r, 5 - x, y)) << x << "," << y;
  // Under and over are told apart by their look, not only by where they sit.
  UIImagePtr under = UIImage::imageNamed("album_hdr_underExposed@2x.png");
  UIImagePtr over = UIImage::imageNamed("album_hdr_overExposed.png");
  ASSERT_TRUE(under && over);
  // At the symbol's centre: a white minus on the dimmed disc, a dark plus on the sun.
  EXPECT_GT(greyAt(under, 48, 42) - greyAt(over, 24, 21), 150);
}

TEST_F(BundleResources, SoundsAreShortNonSilentPcm) {
  for (const auto& s : kSounds) {
    SCOPED_TRACE(s.name);
    auto path = NSBundle::mainBundle().pathForResource(s.name, s.ext);
    ASSERT_TRUE(path);
    const std::string bytes = readFile(*path);
    EXPECT_LT(bytes.size(), 32u * 1024u);
    const Pcm pcm = std::string(s.ext) == "wav" ? parseWav(bytes) : parseAiff(bytes);
    ASSERT_EQ(pcm.error, "");
    EXPECT_EQ(pcm.channels, 1);
    EXPECT_EQ(pcm.bits, 16);
    EXPECT_GE(pcm.rate, 8000);
    EXPECT_LE(pcm.rate, 96000);
    EXPECT_EQ(pcm.rate, std::floor(pcm.rate));
    const double ms = 1000.0 * static_cast<double>(pcm.samples.size()) / pcm.rate;
    EXPECT_GE(ms, 10);
    EXPECT_LE(ms, 150);
    int peak = 0;
    for (int16_t v : pcm.samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 32767);  // not clipped
    // Starts and ends at rest: no click from the jump in and out.
    ASSERT_FALSE(pcm.samples.empty());
    EXPECT_LT(std::abs(pcm.samples.front()), 300);
    EXPECT_LT(std::abs(pcm.samples.back()), 300);
  }
}

TEST_F(BundleResources, WidgetsAndSoundsUseTheBundleFiles) {
  RunLoop::main().reset();
  UIApplication::sharedApplication().reset();
  {
    HeadlessHost host(CGSizeMake(320, 568), 1.0, true);
    auto notice = std::make_shared<QXAlertView>("Saved", 1.0);
    EXPECT_EQ(notice->backgroundImageView()->image(), UIImage::imageNamed("alter_back_values.png"));
    auto hud = std::make_shared<QXProgressHUD>("Saving");
    EXPECT_EQ(hud->backgroundImageView()->image(), UIImage::imageNamed("QXProgressHUDBackground.png"));
    hud->show();
    host.wait(0.05);
    EXPECT_EQ(hud->bounds().size.width, 180);
    EXPECT_EQ(hud->bounds().size.height, 120);
    hud->dismiss();
    auto bar = std::make_shared<ImageProgressBar>(CGRectMake(0, 0, 268, 17));
    EXPECT_EQ(bar->leftImage(), UIImage::imageNamed("hdr_slide_bar_1"));
    EXPECT_EQ(bar->rightImage(), UIImage::imageNamed("hdr_slide_bar_3"));
    bar->setProgress(1.0f);
    EXPECT_FLOAT_EQ(bar->pieceRects().middle.size.width, 268 - 12);

    auto delegate = std::make_shared<AppDelegate>();
    UIApplication::sharedApplication().setDelegate(delegate);
    SettingsModel::getInstance().setBMusic(true);
    clearPlayedSoundsForTesting();
    delegate->playFunctionBtnSound();
    delegate->playDelBtnSound();
    delegate->playNormalBtnSound();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(delegate->soundCreated(i)) << i;
    const std::vector<std::string> played = playedSoundsForTesting();
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(fs::path(played[0]).filename(), "funcBtn.wav");
    EXPECT_EQ(fs::path(played[1]).filename(), "delBtn.aif");
    EXPECT_EQ(fs::path(played[2]).filename(), "hit.wav");
    delegate->applicationWillTerminate(&UIApplication::sharedApplication());
    host.wait(1);
  }
  RunLoop::main().reset();
  UIApplication::sharedApplication().reset();
}

TEST_F(BundleResources, ComposedHDRPairCarriesTheExposureBadges) {
  // Two light pictures side by side: each gets its dark badge centred on its top edge.
  auto pair = ImagePathHelper::synthetizeFullScreenImageOfHDRImages(
      {ftest::flatImage(612, 816, 250), ftest::flatImage(612, 816, 250)});
  ASSERT_TRUE(pair);
  // Picture A starts 5 pixels in and is 290 wide, its badge 168 wide; B is 297.5 further right.
  // (150, 30) of the badge is its plain body, right of the word.
  const int ax = 5 + (290 - 168) / 2 + 150, y = 5 + 30;
  EXPECT_LT(greyAt(pair, ax, y), 100);
  EXPECT_LT(greyAt(pair, ax + 297, y), 100);
  EXPECT_GT(greyAt(pair, ax, y + 60), 240);  // below the badge: the picture itself
}
