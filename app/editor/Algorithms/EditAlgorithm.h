#pragma once
// The adjust bridge: fills one colour map of the colour-map engine with the adjust tool's values,
// renders it over the picture in one pass, and runs the engine's smoothing/sharpening filter for
// the detail value. Class operations only; no state.
#include <opencv2/core/core_c.h>

#include "platform/graphics/UIImage.h"

struct EditAlgorithm {
  using UIImagePtr = platform::UIImagePtr;

  // Colour map, then smoothing. brightness, saturation, contrast: -100..100; correction amount
  // (percent) and radius (the lens falloff); white balance 1 on the tool's scale (4500 neutral)
  // and 2 the tint; light-dark 1 the highlights and 2 the shadows (cut to integers); smoothing
  // amount in percent (0, or outside -100..100: none) and radius in pixels (0.01 or less: none).
  static UIImagePtr onEdit(const UIImagePtr& image, int brightnessValue, int saturationValue, int contrastValue,
                           int correctionAmountValue, int correctionRadiusValue, float whiteBalanceValue1,
                           float whiteBalanceValue2, float lightDarkValue1, float lightDarkValue2,
                           int SmoothAmountValue, float SmoothRadiusValue);
  // The colour map alone.
  static UIImagePtr onEdit(const UIImagePtr& image, int brightnessValue, int saturationValue, int contrastValue,
                           int correctionAmountValue, int correctionRadiusValue, float whiteBalanceValue1,
                           float whiteBalanceValue2, float lightDarkValue1, float lightDarkValue2);
  // The smoothing alone.
  static UIImagePtr onEdit(const UIImagePtr& image, int SmoothAmountValue, float SmoothRadiusValue);
  // The colour map and the smoothing of the first form on a four-channel engine image in place.
  // False, with the image left as it was, when there is no memory for the map.
  static bool onEditInPlace(IplImage* image, int brightnessValue, int saturationValue, int contrastValue,
                            int correctionAmount, int correctionRadius, float whiteBalance1, float whiteBalance2,
                            float lightDark1, float lightDark2, int SmoothAmountValue, float SmoothRadiusValue);

  // Kelvin for the tool's white-balance value w (single precision): w <= 4500 maps 0..4500 onto
  // 3000..6504 K, above onto 6504..12000 K at 9000.
  static float temperatureForWhiteBalance(float w);
};
