#pragma once
// Scaling, cutting, cropping, turning and mirroring of pictures. The class operations of the
// UIImage category live on this struct: UIImageSizeAdditional::scaleToSizeMin(image, k) is
// +[UIImage scaleToSizeMin:kmin:]. Pictures made here are upright at scale 1 (points = pixels).
#include "platform/graphics/Context.h"
#include "platform/graphics/UIImage.h"

struct UIImageSizeAdditional {
  using UIImagePtr = platform::UIImagePtr;

  // Longer side k, the shorter rounded half up; the same object when both sides are within k.
  static UIImagePtr scaleToSizeMin(const UIImagePtr& image, int kmin);
  // The size scaleToSizeMin gives a picture of `size` (that size when both sides are within k).
  static platform::CGSize sizeToSizeMin(platform::CGSize size, int kmin);
  // The picture brought to `size` (whole pixels): its pixels area-averaged when it is upright at
  // scale 1 and at least that large (the same object at exactly that size), else drawn at that
  // size. Faster than drawing for the large reductions of saved photos.
  static UIImagePtr resampledToSize(const UIImagePtr& image, platform::CGSize size);
  // About `pixel` pixels; the same object when the picture has fewer.
  static UIImagePtr scaleImageWithPixel(const UIImagePtr& image, double pixel);
  // The centred square of the picture stretched to width x height.
  static UIImagePtr cutToSize2(const UIImagePtr& image, float width, float height);
  // The sub-bitmap under `rect` (points), keeping the source's orientation.
  static UIImagePtr cropImage(const UIImagePtr& image, platform::CGRect rect);
  // The picture as displayed under orientation code `code` (1..7); other codes: upright copy.
  static UIImagePtr rotate(int code, const UIImagePtr& image);
  // The picture redrawn upright as it is displayed. An orientation code outside 0..7 is drawn
  // as it is stored (no exception).
  static UIImagePtr rotateImage2(const UIImagePtr& image);
  // Turned about its centre by `angle` radians (clockwise on screen) on a transparent canvas.
  static UIImagePtr rotateImage(const UIImagePtr& image, float angle);
  // Quarter turns clockwise and flips -> orientation code.
  static int getImageOrientation(int quarterTurns, bool isV, bool isH);
  // A padding-byte-first RGB bitmap context (X, R, G, B) of its own memory; nullptr on failure.
  static platform::CGContextRef createRGBBitmapContext(const UIImagePtr& ignored, float width, float height);
};
