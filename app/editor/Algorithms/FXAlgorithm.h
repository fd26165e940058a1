#pragma once
// The effect bridge: runs the effect engine's interpreter `fx` (effect scripts, vignettes and
// frames) over a picture, and mixes an effect picture with its input through the colour-map
// engine's blend. Class operations only; it keeps no state, so any thread may call it.
//
// Resource type: "m" asks for the full-size effect pictures (bundle names m_...), anything else
// for the small ones (s_...); the effects tool's thumbnails pass "s".
#include <string>

#include "engine/effects/EffectUtil.h"
#include "platform/graphics/UIImage.h"

struct FXAlgorithm {
  using UIImagePtr = platform::UIImagePtr;

  // The effect `fxID` (below 0: no script), then the vignette picture (empty: none), then the
  // frame (a FrameSpec text, empty: none), applied in place to a copy of the input. Null for a
  // null input.
  static UIImagePtr onFX(int fxID, const UIImagePtr& inputImage, const std::string& fxFrameResourceName,
                         const std::string& fxVignetteName, const std::string& fxResourceType);
  // The same rendered into a new picture and mixed with the input: blend percent of the effect
  // (0..100; 100 gives the effect alone).
  static UIImagePtr onFXBlend(int blend, int fxID, const UIImagePtr& inputImage,
                              const std::string& fxFrameResourceName, const std::string& fxVignetteName,
                              const std::string& fxResourceType);
  // blend % of `inputImage1` (the effect picture) and 100 - blend % of `inputImage2` (the input).
  // Pictures of different sizes are not mixed: the effect picture comes back as it is.
  // The first form on a four-channel engine image in place (an effect, a vignette or a frame that
  // draws over the picture).
  static void onFXInPlace(int fxID, IplImage* image, const std::string& fxFrameResourceName,
                          const std::string& fxVignetteResourceName, const std::string& type);
  static UIImagePtr onBlend(int blend, const UIImagePtr& inputImage1, const UIImagePtr& inputImage2);
  // Forgets the decoded effect pictures kept for the next renders (the editor has closed; they are
  // decoded again on its next render).
  static void releaseCachedPictures();
};

// The picture loader handed to `fx`: every kind of picture is looked up the same way, as the
// bundle resource "s_<name>" when bit 0 of the byte at `user` is set, else "m_<name>", first
// under the name as it stands, then with the type "jpg". A new engine image, or null when the
// bundle has no such picture (the engine then skips the step that asked for it). Decoded pictures
// are kept in a small cache of recently used files.
IplImage* readFXResourceSample(_EffectType kind, const char* name, void* user);
