/*
 * Applies colour-map adjustments and smoothing to a picture. The onEdit overloads differ only in
 * which of the two optional steps they pass to run, which converts the picture to an engine image,
 * edits it through runInPlace and converts it back. onEditInPlace skips both conversions and edits
 * the caller's image directly.
 */
#include "app/editor/Algorithms/EditAlgorithm.h"

#include <optional>

#include "app/editor/Algorithms/EngineImage.h"
#include "engine/colormap/PColorMapEx.h"

using platform::UIImagePtr;

namespace {

// Filled by position in the onEdit overloads and onEditInPlace, so reordering fields of the same
// type would still compile but swap their values.
struct MapValues {
  int brightness, saturation, contrast, correctionAmount, correctionRadius;
  float whiteBalance1, whiteBalance2, lightDark1, lightDark2;
};

// An amount out of range skips the filter instead of being clamped: 150 leaves the pixels as they
// are.
void smooth(IplImage* e, int amount, float radius) {
  if (amount != 0 && amount >= -100 && amount <= 100 && static_cast<double>(radius) > 0.01)
    ptSmoothFilterSP(e, e, radius, amount, 0, nullptr);
}

bool runInPlace(IplImage* e, const std::optional<MapValues>& map, std::optional<std::pair<int, float>> smoothing) {
  if (map) {
    ColorMap* m = ptNewColorMap();
    // Returns before any pixel is written and before smoothing, so false means the image is
    // unchanged.
    if (!m) return false;
    ptBrightnessSP(m, map->brightness);
    ptAdjustColorGlobalSP(m, 0, map->saturation);
    ptContrastSP(m, map->contrast);
    ptLensCorrection(m, map->correctionAmount, map->correctionRadius);
    float T = EditAlgorithm::temperatureForWhiteBalance(map->whiteBalance1);
    ptWhiteBalanceSP(m, static_cast<double>(T), static_cast<double>(map->whiteBalance2));
    // The casts cut toward zero: 12.9 becomes 12 and -12.9 becomes -12.
    ptLightDarkSP(m, static_cast<int>(map->lightDark1), static_cast<int>(map->lightDark2));
    ptApplyMap(e, nullptr, e, m, nullptr, nullptr);
    ptDeleteColorMap(m);
  }
  // Runs after the map, so it filters the already adjusted pixels.
  if (smoothing) smooth(e, smoothing->first, smoothing->second);
  return true;
}

UIImagePtr run(const UIImagePtr& image, const std::optional<MapValues>& map, std::optional<std::pair<int, float>> smoothing) {
  editor::IplImageHandle e = editor::engineImageOf(image);
  if (!e) return nullptr;
  if (!runInPlace(e.get(), map, smoothing)) return nullptr;
  // The original picture is passed only to supply the scale of the result.
  return editor::pictureFromEngineImage(e.get(), image);
}

}  // namespace

// Both pieces give 6504 at w = 4500, so there is no jump there; 2250 gives 4752 and 6750 gives
// 9252. Values outside 0..9000 are extrapolated, not clamped.
float EditAlgorithm::temperatureForWhiteBalance(float w) {
  if (w <= 4500.0f) return 3000.0f + (w / 4500.0f) * 3504.0f;
  return 6504.0f + ((w - 4500.0f) / 4500.0f) * 5496.0f;
}

UIImagePtr EditAlgorithm::onEdit(const UIImagePtr& image, int brightness, int saturation, int contrast,
                                 int correctionAmount, int correctionRadius, float wb1, float wb2, float ld1,
                                 float ld2, int smoothAmount, float smoothRadius) {
  return run(image, MapValues{brightness, saturation, contrast, correctionAmount, correctionRadius, wb1, wb2, ld1, ld2},
             std::make_pair(smoothAmount, smoothRadius));
}

UIImagePtr EditAlgorithm::onEdit(const UIImagePtr& image, int brightness, int saturation, int contrast,
                                 int correctionAmount, int correctionRadius, float wb1, float wb2, float ld1,
                                 float ld2) {
  return run(image, MapValues{brightness, saturation, contrast, correctionAmount, correctionRadius, wb1, wb2, ld1, ld2},
             std::nullopt);
}

UIImagePtr EditAlgorithm::onEdit(const UIImagePtr& image, int smoothAmount, float smoothRadius) {
  return run(image, std::nullopt, std::make_pair(smoothAmount, smoothRadius));
}

bool EditAlgorithm::onEditInPlace(IplImage* image, int brightness, int saturation, int contrast, int correctionAmount,
                                  int correctionRadius, float wb1, float wb2, float ld1, float ld2, int smoothAmount,
                                  float smoothRadius) {
  // runInPlace does not check for null itself.
  if (!image) return false;
  return runInPlace(image,
                    MapValues{brightness, saturation, contrast, correctionAmount, correctionRadius, wb1, wb2, ld1, ld2},
                    std::make_pair(smoothAmount, smoothRadius));
}
