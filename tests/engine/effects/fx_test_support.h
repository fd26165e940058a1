#pragma once
// Loaders for effect tests: the generated pictures (as the editor's loader finds them), and a
// recorder of every name and kind `fx` asks for.
#include "engine/effects/EffectUtil.h"
#include "support/test_images.h"

#include <string>
#include <utility>
#include <vector>

namespace fxtest {

// The folder of the generated pictures (VORANDEL_RESOURCES).
std::string resourceDir();

// Reads a picture file as an engine image (4 channels, A R G B); NULL when it cannot be read.
IplImage* readPicture(const std::string& path);

// The editor's lookup: "m_<name>" (or "s_<name>" when bit 0 of the byte at user is set), and if
// that gives nothing, the same name with ".jpg" appended. user may be NULL (full size).
IplImage* resourceLoader(_EffectType kind, const char* name, void* user);

// Records every request; answers from the resources when `serve` is set, else with NULL.
struct Recorder {
  std::vector<std::pair<int, std::string>> calls;
  bool serve = false;
  static IplImage* load(_EffectType kind, const char* name, void* user);
};

}  // namespace fxtest
