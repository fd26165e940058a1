#pragma once
// Conversions between pictures and engine images (IplImage, 8-bit, A, R, G, B premultiplied in
// memory). The class operations of the UIImage category live on this struct.
#include <opencv2/core/core_c.h>

#include "platform/graphics/UIImage.h"

struct UIImageOpenCV {
  // A new 4-channel engine image (the caller releases it with cvReleaseImage); the picture's
  // bitmap is drawn into its size in points, without the orientation. nullptr for nullptr.
  static IplImage* GetIplImageFromUImage(const platform::UIImagePtr& image);
  // A picture over a copy of the engine image's bytes: 3 channels R, G, B without alpha,
  // 4 channels premultiplied alpha first. The flag has no effect; the data are always copied.
  static platform::UIImagePtr UIImageFromIplImage(const IplImage* image, bool copy);
  // The same without alpha in every case.
  static platform::UIImagePtr UIImageFromIplImage2(const IplImage* image);
};
