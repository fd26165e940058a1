#pragma once
// UIImage: a CGImage with a scale and an orientation. `size` is in points (pixels / scale) and
// swapped for the turned orientations (Left, Right and their mirrors); drawing applies the
// orientation. Images are immutable and shared (UIImagePtr).
//
// What this stand-in leaves out: animated images, symbol/template images, asset catalogues,
// automatic "@2x"/"~568h" resolution (names are looked up literally, every image has scale 1
// unless made with a scale), tiled resizable images (tile mode stretches like stretch mode).
#include "platform/foundation/Value.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/Geometry.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class CGContext;

enum UIImageOrientation : int {
  UIImageOrientationUp = 0,
  UIImageOrientationDown = 1,           // 180 degrees
  UIImageOrientationLeft = 2,           // 90 degrees counter-clockwise
  UIImageOrientationRight = 3,          // 90 degrees clockwise
  UIImageOrientationUpMirrored = 4,     // flipped horizontally
  UIImageOrientationDownMirrored = 5,   // flipped vertically
  UIImageOrientationLeftMirrored = 6,   // flipped horizontally, then turned counter-clockwise
  UIImageOrientationRightMirrored = 7,  // flipped horizontally, then turned clockwise
};
// True for 2, 3, 6, 7 (width and height swap).
inline bool isTurnedOrientation(int orientation) {
  return orientation == UIImageOrientationLeft || orientation == UIImageOrientationRight ||
         orientation == UIImageOrientationLeftMirrored || orientation == UIImageOrientationRightMirrored;
}

enum UIImageResizingMode { UIImageResizingModeTile = 0, UIImageResizingModeStretch = 1 };

enum CGBlendMode : int {
  kCGBlendModeNormal = 0, kCGBlendModeMultiply, kCGBlendModeScreen, kCGBlendModeOverlay,
  kCGBlendModeDarken, kCGBlendModeLighten, kCGBlendModeColorDodge, kCGBlendModeColorBurn,
  kCGBlendModeSoftLight, kCGBlendModeHardLight, kCGBlendModeDifference, kCGBlendModeExclusion,
  kCGBlendModeHue, kCGBlendModeSaturation, kCGBlendModeColor, kCGBlendModeLuminosity,
  kCGBlendModeClear, kCGBlendModeCopy, kCGBlendModeSourceIn, kCGBlendModeSourceOut,
  kCGBlendModeSourceAtop, kCGBlendModeDestinationOver, kCGBlendModeDestinationIn,
  kCGBlendModeDestinationOut, kCGBlendModeDestinationAtop, kCGBlendModeXOR,
  kCGBlendModePlusDarker, kCGBlendModePlusLighter,
};

class UIImage;
using UIImagePtr = std::shared_ptr<const UIImage>;

class UIImage : public std::enable_shared_from_this<UIImage> {
 public:
  // imageNamed: — the bundle's resource `name` (tried as given, then with ".png", then ".jpg");
  // cached by name. nullptr when there is no such picture or it cannot be decoded.
  static UIImagePtr imageNamed(std::string_view name);
  // Tests: forget the named-image cache.
  static void clearNamedCache();
  static UIImagePtr imageWithContentsOfFile(const std::string& path);
  // JPEG or PNG bytes; the JPEG's EXIF orientation becomes the image orientation. nullptr for
  // data that is not a whole, valid image (see decodeImageData for the reason).
  static UIImagePtr imageWithData(const Data& data, CGFloat scale = 1.0);
  static UIImagePtr imageWithCGImage(CGImageRef image, CGFloat scale = 1.0,
                                     UIImageOrientation orientation = UIImageOrientationUp);

  // Points; swapped for turned orientations.
  CGSize size() const;
  CGFloat scale() const { return scale_; }
  UIImageOrientation imageOrientation() const { return orientation_; }
  const CGImageRef& CGImage() const { return image_; }
  UIEdgeInsets capInsets() const { return capInsets_; }
  UIImageResizingMode resizingMode() const { return resizingMode_; }
  bool isResizable() const { return resizable_; }
  // stretchableImageWithLeftCapWidth:topCapHeight: values (0 when made otherwise).
  int leftCapWidth() const { return static_cast<int>(capInsets_.left); }
  int topCapHeight() const { return static_cast<int>(capInsets_.top); }

  // The same pixels with cap insets (points): when drawn larger, the corners keep their size, the
  // edges stretch along one axis and the centre along both.
  UIImagePtr resizableImageWithCapInsets(UIEdgeInsets insets,
                                         UIImageResizingMode mode = UIImageResizingModeTile) const;
  // Caps of left and top; the right/bottom caps are the width/height minus left/top minus one.
  UIImagePtr stretchableImageWithLeftCapWidth(int leftCapWidth, int topCapHeight) const;

  // Draws into the current context (UIGraphicsGetCurrentContext) with the orientation applied and,
  // for resizable images, the caps kept. No current context: nothing happens.
  void drawInRect(CGRect rect) const;
  void drawInRect(CGRect rect, CGBlendMode blendMode, CGFloat alpha) const;
  void drawAtPoint(CGPoint point) const;
  void drawAtPoint(CGPoint point, CGBlendMode blendMode, CGFloat alpha) const;
  // The same into a given context (UIKit user space, y down).
  void drawInContext(CGContext& context, CGRect rect, CGBlendMode blendMode = kCGBlendModeNormal,
                     CGFloat alpha = 1.0) const;

  UIImage(CGImageRef image, CGFloat scale, UIImageOrientation orientation);

 private:
  CGImageRef image_;
  CGFloat scale_ = 1.0;
  UIImageOrientation orientation_ = UIImageOrientationUp;
  UIEdgeInsets capInsets_;
  UIImageResizingMode resizingMode_ = UIImageResizingModeTile;
  bool resizable_ = false;
};

// UIImageJPEGRepresentation — quality 0..1; the orientation travels as an EXIF tag. Empty optional
// for a null image or when encoding fails.
std::optional<Data> UIImageJPEGRepresentation(const UIImagePtr& image, CGFloat quality);
// UIImagePNGRepresentation — the pixels as they are stored (the orientation is not applied).
std::optional<Data> UIImagePNGRepresentation(const UIImagePtr& image);

// The transform that maps the unturned pixels (a w x h CGImage, y down) onto an upright canvas of
// the oriented size: what drawing applies for each orientation code.
CGAffineTransform orientationTransform(int orientation, CGFloat pixelWidth, CGFloat pixelHeight);

}  // namespace platform
