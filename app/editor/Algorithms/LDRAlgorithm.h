#pragma once
// The one-tap bridge: draws a picture into a plain X, R, G, B buffer and runs the one-tap
// enhancement engine (iphone_engine) on it in place.
#include "platform/graphics/UIImage.h"

struct LDRAlgorithm {
  // The enhanced picture (upright, with the input's scale); the input itself when the engine fails
  // or runs out of memory (the reason is logged); null for null.
  static platform::UIImagePtr LDR(const platform::UIImagePtr& image, double value);
};
