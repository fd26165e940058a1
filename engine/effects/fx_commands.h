#pragma once
// The command table of `fx`: one entry per script command word. Each entry reads its own
// arguments from the step, loads its pictures through the step and calls its look; the step
// releases every picture it loaded (in load order) once the entry returns.
//
// Adding a command: one row in fx_commands.cpp, e.g.
//   {"noise", [](FxStep& s) {
//      int n = s.readInt(0);
//      std::string p = s.readWord();                      // read every word first ...
//      IplImage* P = s.load(p, EffectTypeTexture, true);  // ... then load ("NULL" honoured)
//      noise(s.ws(), s.dst(), P, n, s.pos());
//   }},
#include "engine/effects/EffectUtil.h"

#include <sstream>
#include <string>
#include <vector>

namespace fxcmd {

// Reads a script word by word with the C++ stream rules: a number that cannot be read keeps
// its default and fails the reader for the rest of the script (later reads keep their
// defaults, words read as ""), so the script ends after the current step.
class FxWordReader {
 public:
  explicit FxWordReader(const std::string& script) : in_(script) {}
  int readInt(int def);
  float readReal(float def);
  std::string readWord();
  bool failed() const { return in_.fail(); }

 private:
  std::istringstream in_;
};

// One step of a script as its command entry sees it.
class FxStep {
 public:
  FxStep(FxWordReader& words, const IplImage* ws, IplImage* dst, FXLoadFunc load, _Position* pos,
         void* user)
      : words_(words), ws_(ws), dst_(dst), load_(load), pos_(pos), user_(user) {}
  ~FxStep();
  FxStep(const FxStep&) = delete;
  FxStep& operator=(const FxStep&) = delete;

  int readInt(int def) { return words_.readInt(def); }
  float readReal(float def) { return words_.readReal(def); }
  std::string readWord() { return words_.readWord(); }

  // Asks the loader for `word` with `kind`; NULL when honourNull and the word is "NULL", or when
  // the loader has no picture. The step owns the result and releases it after the call.
  IplImage* load(const std::string& word, _EffectType kind, bool honourNull);

  // Reads `count` words and loads each one as it is read ("muti_texture", "frame2"). A count
  // outside 0..maxCount (or != exactCount when exactCount >= 0) is refused: nothing is read
  // or loaded and false is returned.
  bool loadCounted(int count, _EffectType kind, int maxCount, int exactCount,
                   std::vector<IplImage*>& out);

  const IplImage* ws() const { return ws_; }
  IplImage* dst() const { return dst_; }
  _Position* pos() const { return pos_; }
  FXLoadFunc loader() const { return load_; }
  void* user() const { return user_; }

 private:
  FxWordReader& words_;
  const IplImage* ws_;
  IplImage* dst_;
  FXLoadFunc load_;
  _Position* pos_;
  void* user_;
  std::vector<IplImage*> loaded_;
};

struct FxCommand {
  const char* word;          // compared exactly, case-sensitive, in table order
  void (*run)(FxStep& step);  // reads its arguments, loads its pictures, calls its look
};

// The table in comparison order; fx_commands.cpp defines it.
const std::vector<FxCommand>& fxCommandTable();

// Runs one script text the way `fx` runs a table entry (steps only: no vignette, no frame).
void fxRunScript(const std::string& script, const IplImage* src, IplImage* dst, FXLoadFunc load, _Position* pos,
                 void* user);

// The vignette step of `fx`: the "vignetting" call with the vignette picture (NULL allowed).
void fxRunVignette(FxStep& step, const IplImage* picture);

// The frame step of `fx` (frame handler): draws a frame description; frame.cpp defines it.
void fxDrawFrameSpec(const IplImage* ws, IplImage* dst, const char* frameSpec, FXLoadFunc load,
                     _Position* pos, void* user);

}  // namespace fxcmd
