#pragma once
// Drawing contexts (CGContext) over Cairo: bitmap contexts over our own or the caller's memory,
// UIKit image canvases, and contexts wrapping a Cairo context (the view compositor's).
//
// Coordinates: a bitmap context made with CGBitmapContextCreate has its origin at the bottom left
// with y up (CGContextDrawImage draws images upright there); an image canvas and a wrapped Cairo
// context have UIKit's origin at the top left with y down, scaled by the canvas scale.
//
// Memory: Cairo draws natively in B, G, R, A order (32-bit little-endian, premultiplied first or
// skip first); contexts over memory of another layout (A, R, G, B "default byte order", X, R, G, B
// skip-first, R, G, B, A...) draw through a shadow surface that is converted exactly after each
// operation, and full-size image draws go straight into the caller's memory.
//
// What this stand-in leaves out: PDF contexts, shadows (CGContextSetShadow), gradients, dashes,
// text drawing through CGContext (use the NSString drawing helpers of UIFont.h), 16-bit and float
// bitmap contexts, grey and alpha-only contexts.
#include "platform/graphics/CGImage.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIImage.h"

#include <memory>
#include <vector>

typedef struct _cairo cairo_t;

namespace platform {

enum CGLineCap { kCGLineCapButt = 0, kCGLineCapRound = 1, kCGLineCapSquare = 2 };
enum CGLineJoin { kCGLineJoinMiter = 0, kCGLineJoinRound = 1, kCGLineJoinBevel = 2 };
enum CGPathDrawingMode { kCGPathFill = 0, kCGPathEOFill, kCGPathStroke, kCGPathFillStroke, kCGPathEOFillStroke };
enum CGInterpolationQuality {
  kCGInterpolationDefault = 0, kCGInterpolationNone = 1, kCGInterpolationLow = 2,
  kCGInterpolationHigh = 3, kCGInterpolationMedium = 4,
};

class CGContext {
 public:
  enum class Kind { Bitmap, ImageCanvas, Wrapped };

  // Over a caller's Cairo context (not owned); user space y down; the Cairo context's current
  // matrix is the base. `size` is the drawable size in user units.
  static std::shared_ptr<CGContext> wrap(cairo_t* cr, CGSize size);

  Kind kind() const { return kind_; }
  // The Cairo context. Drawing straight into it is allowed; for a context over non-native memory,
  // call commit() afterwards so the caller's memory sees it.
  cairo_t* cairo() const {
    settle();
    return cr_;
  }
  void commit();
  // Size in user units (points for canvases, pixels for bitmap contexts) and the canvas scale.
  CGSize size() const { return size_; }
  CGFloat scale() const { return scale_; }

  // Bitmap-backed contexts: the memory and its description.
  void* data() const {
    settle();
    return data_;
  }
  size_t width() const { return width_; }
  size_t height() const { return height_; }
  size_t bytesPerRow() const { return bytesPerRow_; }
  CGBitmapInfo bitmapInfo() const { return info_; }
  const PixelLayout& layout() const { return layout_; }
  bool isOpaque() const { return opaque_; }

  // Drawing state the helpers below use (Cairo keeps the path, clip and matrix).
  struct State {
    UIColor fill = UIColor::blackColor();
    UIColor stroke = UIColor::blackColor();
    CGFloat alpha = 1;
    CGBlendMode blend = kCGBlendModeNormal;
    CGInterpolationQuality interpolation = kCGInterpolationDefault;
    bool clipped = false;
  };
  State& state() { return states_.back(); }
  const State& state() const { return states_.back(); }
  void saveState();
  void restoreState();

  // Operations shared by the C functions and UIImage drawing. `image` rows top first; placed in
  // user space by `imageToUser` (maps pixel coordinates, y down, to user space).
  void drawImage(const CGImage& image, const CGAffineTransform& imageToUser, CGFloat alpha, CGBlendMode mode);
  // Before/after an operation on the Cairo context (shadow surfaces sync here).
  void beginDraw();
  void endDraw();

  ~CGContext();
  CGContext(const CGContext&) = delete;
  CGContext& operator=(const CGContext&) = delete;

  // Use the factory functions below.
  CGContext();

 private:
  friend std::shared_ptr<CGContext> CGBitmapContextCreate(void*, size_t, size_t, size_t, size_t,
                                                          const CGColorSpaceRef&, CGBitmapInfo);
  friend std::shared_ptr<CGContext> makeImageCanvas(CGSize size, bool opaque, CGFloat scale);
  friend std::shared_ptr<const CGImage> CGBitmapContextCreateImage(const std::shared_ptr<CGContext>&);
  bool fastDrawImage(const CGImage& image, const CGAffineTransform& imageToDevice, CGFloat alpha, CGBlendMode mode);
  void pullShadow();
  void pushShadow();
  void markOpaque(int x, int y, int w, int h);
  // A new canvas is cleared on first use, unless that use covers it whole (the common "draw a
  // photo into a canvas of its size"), which saves a pass over the pixels.
  void settle() const {
    if (pendingClear_) clearNow();
  }
  void clearNow() const;
  mutable bool pendingClear_ = false;

  Kind kind_ = Kind::Wrapped;
  cairo_t* cr_ = nullptr;
  cairo_surface_t* surface_ = nullptr;  // owned (bitmap and canvas kinds)
  bool shadow_ = false;                 // surface_ is a shadow of data_ in another layout
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> owned_;
  void* data_ = nullptr;
  size_t width_ = 0, height_ = 0, bytesPerRow_ = 0;
  CGBitmapInfo info_ = 0;
  PixelLayout layout_;
  bool opaque_ = false;
  CGSize size_;
  CGFloat scale_ = 1;
  std::vector<State> states_{State{}};
};
using CGContextRef = std::shared_ptr<CGContext>;

// CGBitmapContextCreate — 8 bits a component, 32 bits a pixel (any of the alpha-first/last,
// skip and byte-order combinations); data nullptr: the context allocates (zeroed) memory and
// bytesPerRow 0 means 4 * width. The memory starts as the caller left it. nullptr for an
// unsupported layout or a too-small bytesPerRow.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, const CGColorSpaceRef& space, CGBitmapInfo bitmapInfo);
// A copy of the context's pixels as an image (opaque for skip/none layouts).
CGImageRef CGBitmapContextCreateImage(const CGContextRef& context);
inline void* CGBitmapContextGetData(const CGContextRef& c) { return c ? c->data() : nullptr; }
inline size_t CGBitmapContextGetWidth(const CGContextRef& c) { return c ? c->width() : 0; }
inline size_t CGBitmapContextGetHeight(const CGContextRef& c) { return c ? c->height() : 0; }
inline size_t CGBitmapContextGetBytesPerRow(const CGContextRef& c) { return c ? c->bytesPerRow() : 0; }
inline CGBitmapInfo CGBitmapContextGetBitmapInfo(const CGContextRef& c) { return c ? c->bitmapInfo() : 0; }
inline void CGContextRelease(const CGContextRef&) {}

// --- state -----------------------------------------------------------------------------------------
void CGContextSaveGState(const CGContextRef& c);
void CGContextRestoreGState(const CGContextRef& c);
void CGContextTranslateCTM(const CGContextRef& c, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(const CGContextRef& c, CGFloat sx, CGFloat sy);
void CGContextRotateCTM(const CGContextRef& c, CGFloat angle);
void CGContextConcatCTM(const CGContextRef& c, CGAffineTransform t);
// User space to device pixels (y down from the top-left pixel).
CGAffineTransform CGContextGetCTM(const CGContextRef& c);
void CGContextSetRGBFillColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextSetRGBStrokeColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextSetFillColorWithColor(const CGContextRef& c, const UIColor& color);
void CGContextSetStrokeColorWithColor(const CGContextRef& c, const UIColor& color);
void CGContextSetGrayFillColor(const CGContextRef& c, CGFloat gray, CGFloat a);
void CGContextSetLineWidth(const CGContextRef& c, CGFloat width);
void CGContextSetLineCap(const CGContextRef& c, CGLineCap cap);
void CGContextSetLineJoin(const CGContextRef& c, CGLineJoin join);
void CGContextSetAlpha(const CGContextRef& c, CGFloat alpha);
void CGContextSetBlendMode(const CGContextRef& c, CGBlendMode mode);
void CGContextSetShouldAntialias(const CGContextRef& c, bool antialias);
void CGContextSetInterpolationQuality(const CGContextRef& c, CGInterpolationQuality quality);

// --- paths -----------------------------------------------------------------------------------------
void CGContextBeginPath(const CGContextRef& c);
void CGContextMoveToPoint(const CGContextRef& c, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(const CGContextRef& c, CGFloat x, CGFloat y);
void CGContextAddCurveToPoint(const CGContextRef& c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x,
                              CGFloat cp2y, CGFloat x, CGFloat y);
void CGContextAddQuadCurveToPoint(const CGContextRef& c, CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y);
// clockwise = 1 as in CoreGraphics (in a flipped, y-down space it looks counter-clockwise).
void CGContextAddArc(const CGContextRef& c, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle,
                     CGFloat endAngle, int clockwise);
void CGContextAddRect(const CGContextRef& c, CGRect rect);
void CGContextAddEllipseInRect(const CGContextRef& c, CGRect rect);
void CGContextClosePath(const CGContextRef& c);
void CGContextDrawPath(const CGContextRef& c, CGPathDrawingMode mode);
void CGContextFillPath(const CGContextRef& c);
void CGContextEOFillPath(const CGContextRef& c);
void CGContextStrokePath(const CGContextRef& c);
// Intersects the clip with the current path (which is consumed) / a rectangle.
void CGContextClip(const CGContextRef& c);
void CGContextClipToRect(const CGContextRef& c, CGRect rect);

// --- shapes ----------------------------------------------------------------------------------------
void CGContextFillRect(const CGContextRef& c, CGRect rect);
void CGContextFillRects(const CGContextRef& c, const CGRect* rects, size_t count);
// Makes the rectangle transparent black (the state's blend mode and alpha are ignored).
void CGContextClearRect(const CGContextRef& c, CGRect rect);
void CGContextStrokeRect(const CGContextRef& c, CGRect rect);
void CGContextStrokeRectWithWidth(const CGContextRef& c, CGRect rect, CGFloat width);
void CGContextFillEllipseInRect(const CGContextRef& c, CGRect rect);
void CGContextStrokeEllipseInRect(const CGContextRef& c, CGRect rect);
void CGContextStrokeLineSegments(const CGContextRef& c, const CGPoint* points, size_t count);

// --- images ----------------------------------------------------------------------------------------
// Draws the image (no orientation) scaled into `rect` of user space, upright in a y-up space (the
// image's top row at the rect's max y), as CoreGraphics does.
void CGContextDrawImage(const CGContextRef& c, CGRect rect, const CGImageRef& image);

// --- UIKit image canvases and the current context ---------------------------------------------------
// The screen scale that a scale of 0 means (the phone's main screen: 2.0 unless set).
void setMainScreenScale(CGFloat scale);
CGFloat mainScreenScale();
// A canvas of `size` points at `scale` (0: the main screen's), transparent (or opaque black when
// opaque), pushed as the current context of this thread.
void UIGraphicsBeginImageContext(CGSize size);
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale);
// The current context of this thread (each thread has its own stack), nullptr when none.
CGContextRef UIGraphicsGetCurrentContext();
// The canvas's pixels as an image with the canvas scale, orientation up; nullptr when the current
// context is no image canvas.
UIImagePtr UIGraphicsGetImageFromCurrentImageContext();
// Pops the canvas pushed by UIGraphicsBeginImageContext*.
void UIGraphicsEndImageContext();
void UIGraphicsPushContext(const CGContextRef& context);
void UIGraphicsPopContext();
// A canvas context that is not pushed (the view renderer uses it off the main thread).
CGContextRef makeImageCanvas(CGSize size, bool opaque, CGFloat scale);
UIImagePtr imageFromCanvas(const CGContextRef& canvas);
// Fills the rectangle of the current context with its fill colour.
void UIRectFill(CGRect rect);
void UIRectFillUsingBlendMode(CGRect rect, CGBlendMode mode);
void UIRectClip(CGRect rect);

}  // namespace platform
