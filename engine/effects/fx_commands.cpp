// The command table of `fx` and the word reader / step that its entries use.
#include "engine/effects/fx_commands.h"

#include "engine/effects/effect_common.h"
#include "engine/effects/frame.h"
#include "engine/effects/zqeffect.h"
// Headers of the looks in other files go here.
#include "engine/effects/zqeffect2.h"

#include <opencv2/core/core_c.h>

namespace fxcmd {

int FxWordReader::readInt(int def) {
  int v = 0;
  if (in_ >> v) return v;
  return def;
}

float FxWordReader::readReal(float def) {
  float v = 0.0f;
  if (in_ >> v) return v;
  return def;
}

std::string FxWordReader::readWord() {
  std::string w;
  in_ >> w;  // a failed or exhausted reader yields ""
  return w;
}

FxStep::~FxStep() {
  for (IplImage*& p : loaded_) {
    if (p) cvReleaseImage(&p);
  }
}

IplImage* FxStep::load(const std::string& word, _EffectType kind, bool honourNull) {
  if (honourNull && word == "NULL") return nullptr;
  if (!load_) return nullptr;
  IplImage* p = nullptr;
  fxutil::fxNoThrow([&] { p = load_(kind, word.c_str(), user_); });
  if (p) loaded_.push_back(p);
  return p;
}

bool FxStep::loadCounted(int count, _EffectType kind, int maxCount, int exactCount,
                         std::vector<IplImage*>& out) {
  out.clear();
  if (count < 0 || count > maxCount) return false;
  if (exactCount >= 0 && count != exactCount) return false;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(load(readWord(), kind, false));
  return true;
}

void fxRunVignette(FxStep& s, const IplImage* picture) {
  vignetting(s.ws(), s.dst(), picture, 0.1f, 0.2f, 1.3f, s.pos());
}

namespace {

// Looks that take a variant and three texture words, loaded in script order.
template <auto Look>
void runThreeTextureLook(FxStep& s) {
  const int n = s.readInt(0);
  const std::string w1 = s.readWord(), w2 = s.readWord(), w3 = s.readWord();
  IplImage* P1 = s.load(w1, EffectTypeTexture, true);
  IplImage* P2 = s.load(w2, EffectTypeTexture, true);
  IplImage* P3 = s.load(w3, EffectTypeTexture, true);
  Look(s.ws(), P1, P2, P3, s.dst(), n, s.pos());
}

// One row per command word, in the order words are compared. Rows of looks that live in other
// files are added in their place in this list (marked "other looks" below); keep one row per
// word and read every argument in the order the script gives it.
const std::vector<FxCommand> kTable = {
    {"lomo", [](FxStep& s) { lomo(s.ws(), s.dst(), s.readInt(0), s.pos()); }},
    // other looks: "new_wb", "noise", "noise_d", "baw", "glimmer", "kailani", "beattle",
    // "johnny", "lomo2"
    {"new_wb", [](FxStep& s) { new_wb(s.ws(), s.dst(), s.readInt(0), s.pos()); }},
    {"noise",
     [](FxStep& s) {
       const int n = s.readInt(0);
       const std::string p = s.readWord();
       noise(s.ws(), s.dst(), s.load(p, EffectTypeTexture, true), n, s.pos());
     }},
    {"noise_d",
     [](FxStep& s) {
       const int n = s.readInt(0);
       const std::string p1 = s.readWord();
       const std::string p2 = s.readWord();
       IplImage* P1 = s.load(p1, EffectTypeTexture, true);
       IplImage* P2 = s.load(p2, EffectTypeTexture, true);
       noise_d(s.ws(), s.dst(), P1, P2, n, s.pos());
     }},
    {"baw", [](FxStep& s) { baw(s.ws(), s.dst(), s.readInt(0), s.pos()); }},
    {"glimmer", runThreeTextureLook<glimmer_filter>},
    {"kailani",
     [](FxStep& s) {
       const int n = s.readInt(0);
       const std::string w1 = s.readWord(), w2 = s.readWord();
       s.readWord();  // the third word is read and never loaded
       IplImage* P1 = s.load(w1, EffectTypeTexture, true);
       IplImage* P2 = s.load(w2, EffectTypeTexture, true);
       kailani_filter(s.ws(), P1, P2, s.dst(), n, s.pos());
     }},
    {"beattle", runThreeTextureLook<beattle_filter>},
    {"johnny", runThreeTextureLook<johnny_filter>},
    {"lomo2", [](FxStep& s) { lomo2(s.ws(), s.dst(), s.readInt(0), s.pos()); }},
    {"color", [](FxStep& s) { color(s.ws(), s.dst(), s.readInt(0), s.pos()); }},
    // other looks: "color2", "bw_color", "ColorEffect", "texture"
    {"color2", [](FxStep& s) { color2(s.ws(), s.dst(), s.readInt(0), s.pos()); }},
    {"bw_color", [](FxStep& s) { bw_color(s.ws(), s.dst(), s.readInt(0), s.pos()); }},
    {"ColorEffect", [](FxStep& s) { ColorEffect(s.ws(), s.dst(), s.readInt(0), nullptr); }},
    {"texture",
     [](FxStep& s) {
       const std::string p = s.readWord();
       const int n = s.readInt(0);
       texture(s.ws(), s.dst(), s.load(p, EffectTypeTexture, false), static_cast<unsigned>(n), s.pos());
     }},
    {"texture2",
     [](FxStep& s) {
       const std::string p = s.readWord();
       const std::string mode = s.readWord();
       const int opacity = s.readInt(0);
       IplImage* P = s.load(p, EffectTypeTexture, false);
       texture2(s.ws(), s.dst(), P, 0, opacity, mode.c_str(), 0, s.pos());
     }},
    // other looks: "texture3", "bw_texture", "muti_texture" (use
    // s.loadCounted(count, EffectTypeTexture, 10, -1, pictures): more than 10 is refused)
    {"texture3",
     [](FxStep& s) {
       const std::string p = s.readWord();
       const int n = s.readInt(0);
       texture3(s.ws(), s.dst(), s.load(p, EffectTypeTexture, false), n, s.pos());
     }},
    {"bw_texture",
     [](FxStep& s) {
       const std::string p = s.readWord();
       const int n = s.readInt(0);
       bw_texture(s.ws(), s.dst(), s.load(p, EffectTypeTexture, false), n, s.pos());
     }},
    {"muti_texture",
     [](FxStep& s) {
       const int n = s.readInt(0);
       const int count = s.readInt(0);
       std::vector<IplImage*> pictures;
       if (!s.loadCounted(count, EffectTypeTexture, 10, -1, pictures)) {
         fxutil::fxPassThrough(s.ws(), s.dst());
         return;
       }
       pictures.resize(10, nullptr);  // variants read up to five entries whatever the count
       muti_texture(s.ws(), s.dst(), pictures.data(), static_cast<unsigned>(n), s.pos());
     }},
    {"vignetting",
     [](FxStep& s) {
       const std::string p = s.readWord();
       fxRunVignette(s, s.load(p, EffectTypeVignette, false));
     }},
    {"vignetting2",
     [](FxStep& s) {
       const int amount = s.readInt(0);
       const int size = s.readInt(0);
       const float lo = s.readReal(0.1f);
       const float hi = s.readReal(0.2f);
       const float saturation = s.readReal(1.3f);
       vignetting2(s.ws(), s.dst(), amount, size, lo, hi, saturation, s.pos());
     }},
    {"frame",
     [](FxStep& s) {
       const std::string p = s.readWord();
       frame(s.ws(), s.dst(), s.load(p, EffectTypeFrame, false), s.pos());
     }},
    {"frame2",
     [](FxStep& s) {
       const float width = s.readReal(0.0f);
       const int count = s.readInt(0);
       std::vector<IplImage*> pieces;
       // Exactly eight pieces; any other count is refused and the step passes the picture on.
       if (!s.loadCounted(count, EffectTypeFrame, 8, 8, pieces)) {
         fxutil::fxPassThrough(s.ws(), s.dst());
         return;
       }
       frame2(s.ws(), s.dst(), pieces.data(), width, false, s.pos());
     }},
    // other looks: "classic"
    // Sepia in place on the destination; a fresh destination first receives the working source.
    {"classic",
     [](FxStep& s) {
       fxutil::fxPassThrough(s.ws(), s.dst());
       classic(nullptr, s.dst());
     }},
};

}  // namespace

const std::vector<FxCommand>& fxCommandTable() { return kTable; }

}  // namespace fxcmd
