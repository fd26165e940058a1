#pragma once
// What the editor's own files (ImageEditViewController*.cpp) share; no other screen includes it.
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/graphics/UIImage.h"

namespace image_edit {

// The HDR question's sheet, in points: it slides up from the bottom and away with the save sheet.
inline constexpr double kHDRAlertHeight = 176;

inline std::string localized(const char* key) {
  return platform::NSBundle::mainBundle().localizedStringForKey(key, "");
}

inline double pixelCount(const platform::UIImagePtr& image) {
  if (!image || !image->CGImage()) return 0;
  return static_cast<double>(static_cast<float>(image->CGImage()->width()) * static_cast<float>(image->CGImage()->height()));
}

}  // namespace image_edit
