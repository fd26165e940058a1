#include "app/editor/Algorithms/FXAlgorithm.h"

#include <cstdio>

#include "app/editor/Algorithms/EngineImage.h"
#include "app/foundation/Additional/UIImage+OpenCV.h"
#include "engine/colormap/PColorMapEx.h"
#include "platform/foundation/Bundle.h"

using namespace platform;
using editor::IplImageHandle;

namespace {

const char* textOrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

unsigned char smallFlag(const std::string& type) { return type == "m" ? 0 : 1; }

// dst = (100 - blend)% of `input` + blend% of dst. Refused (dst kept) when the sizes differ.
void mixInto(IplImage* dst, const IplImage* input, int blend) {
  ColorMap* map = ptNewColorMap();
  if (!map) return;
  ptBlend(map, 100 - blend);
  ptApplyMap(dst, input, dst, map, nullptr, nullptr);
  ptDeleteColorMap(map);
}

}  // namespace

IplImage* readFXResourceSample(_EffectType, const char* name, void* user) {
  // Called from inside the engine: nothing may be thrown across it.
  try {
    if (!name) return nullptr;
    bool small = user && (*static_cast<const unsigned char*>(user) & 1);
    std::string resource = (small ? "s_" : "m_") + std::string(name);
    const NSBundle& bundle = NSBundle::mainBundle();
    std::optional<std::string> path = bundle.pathForResource(resource, "");
    if (!path) path = bundle.pathForResource(resource, "jpg");
    if (!path) return nullptr;
    UIImagePtr picture = UIImage::imageWithContentsOfFile(*path);
    if (!picture) return nullptr;
    return UIImageOpenCV::GetIplImageFromUImage(picture);
  } catch (...) {
    return nullptr;
  }
}

FXAlgorithm::UIImagePtr FXAlgorithm::onFX(int fxID, const UIImagePtr& inputImage, const std::string& frame,
                                          const std::string& vignette, const std::string& type) {
  IplImageHandle e = editor::engineImageOf(inputImage);
  if (!e) return nullptr;
  unsigned char small = smallFlag(type);
  fx(e.get(), e.get(), fxID, textOrNull(vignette), textOrNull(frame), readFXResourceSample, nullptr, &small);
  return editor::pictureFromEngineImage(e.get(), inputImage);
}

FXAlgorithm::UIImagePtr FXAlgorithm::onFXBlend(int blend, int fxID, const UIImagePtr& inputImage,
                                               const std::string& frame, const std::string& vignette,
                                               const std::string& type) {
  IplImageHandle src = editor::engineImageOf(inputImage);
  if (!src) return nullptr;
  IplImageHandle dst = editor::createEngineImage(src->width, src->height, src->nChannels);
  if (!dst) return nullptr;
  // An id that names no script writes nothing into dst: start it as the input.
  if (fxID < 0 || fxID >= kEffectCount) cvCopy(src.get(), dst.get());
  unsigned char small = smallFlag(type);
  fx(src.get(), dst.get(), fxID, textOrNull(vignette), textOrNull(frame), readFXResourceSample, nullptr, &small);
  if (blend != 100) mixInto(dst.get(), src.get(), blend);
  return editor::pictureFromEngineImage(dst.get(), inputImage);
}

FXAlgorithm::UIImagePtr FXAlgorithm::onBlend(int blend, const UIImagePtr& effect, const UIImagePtr& input) {
  IplImageHandle E = editor::engineImageOf(effect);
  if (!E) return nullptr;
  IplImageHandle P = editor::engineImageOf(input);
  if (P) mixInto(E.get(), P.get(), blend);
  return editor::pictureFromEngineImage(E.get(), effect);
}
