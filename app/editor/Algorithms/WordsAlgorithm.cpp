#include "app/editor/Algorithms/WordsAlgorithm.h"

#include "platform/graphics/Context.h"

using namespace platform;

UIImagePtr WordsAlgorithm::obtainResultImage(const UIImagePtr& image, float scale, const WordsStickerList& records) {
  if (!image) return nullptr;
  if (records.empty()) return image;
  const CGSize size = image->size();
  CGContextRef canvas = makeImageCanvas(size, false, 1.0);
  if (!canvas) return image;
  image->drawInContext(*canvas, CGRectMake(0, 0, size.width, size.height));
  for (const WordsStickerRecord& r : records) {
    if (!r.image) continue;
    const CGRect rect = CGRectFromString(r.imageRect);
    const CGPoint centre = CGPointFromString(r.imageCenter);
    const CGAffineTransform t = CGAffineTransformFromString(r.wordsViewTransform);
    const CGFloat w = rect.size.width * scale, h = rect.size.height * scale;
    CGContextSaveGState(canvas);
    // A view's transform acts about its centre: move there, then turn/scale/mirror, then draw the
    // picture stretched over the view's bounds around that point.
    CGContextTranslateCTM(canvas, centre.x * scale, centre.y * scale);
    CGContextConcatCTM(canvas, t);
    r.image->drawInContext(*canvas, CGRectMake(-w / 2, -h / 2, w, h));
    CGContextRestoreGState(canvas);
  }
  return imageFromCanvas(canvas);
}
