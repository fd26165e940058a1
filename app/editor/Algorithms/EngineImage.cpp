#include "app/editor/Algorithms/EngineImage.h"

#include "platform/graphics/OpenCV.h"

using namespace platform;

namespace editor {

IplImageHandle engineImageOf(const UIImagePtr& picture) {
  if (!picture || !picture->CGImage()) return nullptr;
  const CGImageRef& stored = picture->CGImage();
  if (stored->width() <= 0 || stored->height() <= 0) return nullptr;
  if (picture->imageOrientation() == UIImageOrientationUp)
    return IplImageHandle(createIplImageFromCGImage(*stored, 4, ChannelOrder::ARGB));
  CGImageRef upright = orientedCGImage(*picture);
  if (!upright) return nullptr;
  return IplImageHandle(createIplImageFromCGImage(*upright, 4, ChannelOrder::ARGB));
}

UIImagePtr pictureFromEngineImage(const IplImage* image, const UIImagePtr& like) {
  if (!image || image->depth != IPL_DEPTH_8U || (image->nChannels != 3 && image->nChannels != 4)) return nullptr;
  if (image->width <= 0 || image->height <= 0) return nullptr;
  CGImageRef cg = image->nChannels == 4 ? cgImageFromIplImage(image, ChannelOrder::ARGB, false)
                                        : cgImageFromIplImage(image, ChannelOrder::RGB, true);
  if (!cg) return nullptr;
  return UIImage::imageWithCGImage(cg, like ? like->scale() : 1.0, UIImageOrientationUp);
}

UIImagePtr uprightPicture(const UIImagePtr& picture) {
  if (!picture || !picture->CGImage()) return nullptr;
  if (picture->imageOrientation() == UIImageOrientationUp && picture->scale() == 1.0) return picture;
  CGImageRef upright = orientedCGImage(*picture);
  if (!upright) return nullptr;
  return UIImage::imageWithCGImage(upright, 1.0, UIImageOrientationUp);
}

}  // namespace editor
