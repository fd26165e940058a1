#pragma once
// The words model (key 6, last in the chain): the text stickers the words tool left on the photo,
// composited over the picture by WordsAlgorithm for the preview and for the full-size render.
//
// Sticker geometry is in canvas points relative to the top-left corner of the shown picture;
// `previewTypeScale` and `fullTypeScale` turn points into pixels of the picture being rendered.
// The list is replaced as a whole (setImageAndWordsArray) and a render works on the list it read
// when it started, so the words screen or the rotate tool may replace it at any time.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/Models/ImageEditModel.h"

// One text sticker. The words tool writes it, the compositor reads it, the rotate tool rewrites
// it; the texts use the platform's string forms of geometry.
struct WordsStickerRecord {
  static constexpr const char* kImageRect = "imageRect";
  static constexpr const char* kImageCenter = "imageCenter";
  static constexpr const char* kImage = "image";
  static constexpr const char* kWordsViewTransform = "wordsViewTransform";
  static constexpr const char* kRotateOrientationChanged = "rotateOrientationChanged";

  // NSStringFromCGRect: the sticker picture's rectangle in canvas points before rotation and
  // scaling (only its size is used when compositing).
  std::string imageRect;
  // NSStringFromCGPoint: the sticker's centre in canvas points.
  std::string imageCenter;
  // The sticker picture (template and text).
  platform::UIImagePtr image;
  // NSStringFromCGAffineTransform: rotation, uniform scale and mirror about the centre.
  std::string wordsViewTransform;
  // 1 when the sticker is mirrored (the photo was flipped an odd number of times), else 0.
  int rotateOrientationChanged = 0;
};
using WordsStickerList = std::vector<WordsStickerRecord>;
using WordsStickerListPtr = std::shared_ptr<const WordsStickerList>;

class WordsModel : public ImageEditModel {
 public:
  // (input picture, full size) -> output picture.
  using AlgorithmBlock = std::function<UIImagePtr(const UIImagePtr& input, bool fullImage)>;

  WordsModel();

  // The stickers in drawing order (first lowest); null or empty: none.
  WordsStickerListPtr imageAndWordsArray() const;
  void setImageAndWordsArray(WordsStickerListPtr list);
  void setImageAndWordsArray(WordsStickerList list);
  float fullTypeScale() const;
  void setFullTypeScale(float v);
  float previewTypeScale() const;
  void setPreviewTypeScale(float v);

  // Drops the stickers; the scales are kept.
  void initData();
  void clearModel() override { initData(); }

  AlgorithmBlock wordsAlgorithmBlock;

 private:
  UIImagePtr render(const UIImagePtr& input, bool fullImage);
  WordsStickerListPtr imageAndWordsArray_;
  float fullTypeScale_ = 0;
  float previewTypeScale_ = 0;
};
