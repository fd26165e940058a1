#pragma once
// Exact conversions between images and OpenCV buffers. Four-channel buffers hold the image's
// premultiplied bytes unchanged, in the memory order asked for (the engines use A, R, G, B);
// three-channel ones hold the colour bytes (R, G, B or B, G, R) and come back opaque.
//
// What this stand-in leaves out: 16-bit and float buffers, un-premultiplying (ask the pixels as
// they are and divide where a caller needs it).
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIImage.h"

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

namespace platform {

enum class ChannelOrder { ARGB, BGRA, RGBA, ABGR, RGB, BGR };

// A new 8-bit Mat (4 channels for the four-byte orders, 3 for RGB/BGR) with the image's pixels.
cv::Mat matFromCGImage(const CGImage& image, ChannelOrder order = ChannelOrder::ARGB);
// An image from an 8-bit Mat of 4 channels (premultiplied, in `order`) or 3 channels (RGB/BGR
// orders, opaque). `opaque` marks a 4-channel image opaque (its alpha bytes must then be 255).
// nullptr for another depth or channel count.
CGImageRef cgImageFromMat(const cv::Mat& mat, ChannelOrder order = ChannelOrder::ARGB, bool opaque = false);

// The same for IplImage (made with cvCreateImage: the caller releases it with cvReleaseImage).
// channels 4: `order` one of the four-byte orders; channels 3: RGB or BGR.
IplImage* createIplImageFromCGImage(const CGImage& image, int channels = 4,
                                    ChannelOrder order = ChannelOrder::ARGB);
CGImageRef cgImageFromIplImage(const IplImage* image, ChannelOrder order = ChannelOrder::ARGB,
                               bool opaque = false);

// The orientation applied: a new upright image (pixels turned/mirrored, scale kept).
CGImageRef orientedCGImage(const UIImage& image);

}  // namespace platform
