/*
 * Implements a CoreGraphics and UIKit style drawing API on top of Cairo, in which a context pairs
 * a cairo_t with the image surface that holds its pixels. The C functions build paths and set
 * state, and painting then funnels through CGContextDrawPath, drawImage or CGContextClearRect,
 * which bracket the Cairo work with beginDraw and endDraw. Graphics state is split between Cairo's
 * own save stack and states_, so the two must move together. If the caller's pixel layout is not
 * one Cairo can draw into, a shadow surface is converted in before drawing and back out
 * afterwards. The UIGraphics functions pick their target from a per-thread stack of contexts.
 */
#include "platform/graphics/Context.h"

#include "platform/graphics/PixelConvert.h"

#include <cairo.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// Modes without a case of their own, such as kCGBlendModeNormal, draw as plain source-over.
cairo_operator_t operatorFor(CGBlendMode m) {
  switch (m) {
    case kCGBlendModeMultiply: return CAIRO_OPERATOR_MULTIPLY;
    case kCGBlendModeScreen: return CAIRO_OPERATOR_SCREEN;
    case kCGBlendModeOverlay: return CAIRO_OPERATOR_OVERLAY;
    case kCGBlendModeDarken: return CAIRO_OPERATOR_DARKEN;
    case kCGBlendModeLighten: return CAIRO_OPERATOR_LIGHTEN;
    case kCGBlendModeColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case kCGBlendModeColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case kCGBlendModeSoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case kCGBlendModeHardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case kCGBlendModeDifference: return CAIRO_OPERATOR_DIFFERENCE;
    case kCGBlendModeExclusion: return CAIRO_OPERATOR_EXCLUSION;
    case kCGBlendModeHue: return CAIRO_OPERATOR_HSL_HUE;
    case kCGBlendModeSaturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case kCGBlendModeColor: return CAIRO_OPERATOR_HSL_COLOR;
    case kCGBlendModeLuminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case kCGBlendModeClear: return CAIRO_OPERATOR_CLEAR;
    case kCGBlendModeCopy: return CAIRO_OPERATOR_SOURCE;
    case kCGBlendModeSourceIn: return CAIRO_OPERATOR_IN;
    case kCGBlendModeSourceOut: return CAIRO_OPERATOR_OUT;
    case kCGBlendModeSourceAtop: return CAIRO_OPERATOR_ATOP;
    case kCGBlendModeDestinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case kCGBlendModeDestinationIn: return CAIRO_OPERATOR_DEST_IN;
    case kCGBlendModeDestinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case kCGBlendModeDestinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case kCGBlendModeXOR: return CAIRO_OPERATOR_XOR;
    case kCGBlendModePlusLighter: return CAIRO_OPERATOR_ADD;
    case kCGBlendModePlusDarker: return CAIRO_OPERATOR_MULTIPLY;  // closest Cairo has
    default: return CAIRO_OPERATOR_OVER;
  }
}

// The field order matters: Cairo names its terms by output then input, so b is yx and c is xy.
// Swapping them would reverse the direction of a rotation.
CGAffineTransform fromCairo(const cairo_matrix_t& m) { return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}; }
cairo_matrix_t toCairo(const CGAffineTransform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  return m;
}

// Accepts a value within 1e-6 of a whole number and hands back the rounded one: 2.9999999 gives 3,
// while 3.01 fails. On failure *out is left unwritten, so callers must test the result first.
bool nearInt(double v, double* out) {
  double r = std::round(v);
  if (std::fabs(v - r) > 1e-6) return false;
  *out = r;
  return true;
}

// Sets the Cairo source for a colour (pattern colours tile their image from the user origin).
// Returns a surface to destroy after the operation, or nullptr.
cairo_surface_t* setSource(cairo_t* cr, const UIColor& color, CGFloat alpha) {
  // A pattern colour whose image or pixels are missing falls through to its plain colour
  // components. The alpha argument is used only on that plain path; fillCurrent handles
  // translucent patterns with a group.
  if (color.isPattern() && color.patternImage() && color.patternImage()->CGImage()) {
    const UIImage& img = *color.patternImage();
    cairo_surface_t* s = img.CGImage()->createSurface();
    cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t m;
    // A pattern matrix maps user space to image space, so the scale goes in directly: at scale 2,
    // a 20 pixel wide tile covers 10 user units.
    cairo_matrix_init_scale(&m, img.scale(), img.scale());
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    // The context took its own reference in cairo_set_source, so this drops only the local one.
    cairo_pattern_destroy(p);
    return s;
  }
  cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(), color.alpha() * alpha);
  return nullptr;
}

// Each thread has its own stack, so a Begin or Push must be matched by its End or Pop on the same
// thread. Entries can be null.
thread_local std::vector<CGContextRef> tContextStack;

// A quarter turn (with or without a mirror) of 4-byte pixels in one pass, tile by tile so that
// both the rows read and the rows written stay in cache. `m` maps source pixels to destination
// pixels with b, c in {-1, 1} and a = d = 0.
void turnPixels(const cv::Mat& src, cv::Mat& dst, const CGAffineTransform& m) {
  const int dw = dst.cols, dh = dst.rows;
  // The stride is counted in pixels here, which relies on the source row length being a multiple
  // of 4 bytes.
  const size_t sstep = src.step / 4;
  const uint32_t* s = reinterpret_cast<const uint32_t*>(src.data);
  // Destination (x', y') reads source (u, v): x' = c*v + .., y' = b*u + .. so
  // u = b*y' (+ offset), v = c*x' (+ offset).
  const int b = static_cast<int>(m.b), c = static_cast<int>(m.c);
  // The start corner follows from the signs alone, so the translation in m is not used and dst
  // must already begin at the placed box. With a source 3 wide and 2 high, b = 1 and c = -1, v0 is
  // 1: destination (0,0) reads source (0,1) and destination (1,0) reads source (0,0).
  const int u0 = b > 0 ? 0 : src.cols - 1;  // u at y' = 0
  const int v0 = c > 0 ? 0 : src.rows - 1;  // v at x' = 0
  // One tile is 64 x 64 x 4 bytes, or 16 KB. Walking along a destination row walks down a source
  // column, so an untiled pass would touch a new source row for each pixel.
  constexpr int kTile = 64;
  for (int ty = 0; ty < dh; ty += kTile) {
    const int yEnd = std::min(dh, ty + kTile);
    for (int tx = 0; tx < dw; tx += kTile) {
      const int xEnd = std::min(dw, tx + kTile);
      for (int y = ty; y < yEnd; ++y) {
        uint32_t* d = dst.ptr<uint32_t>(y);
        const int u = u0 + b * y;
        const uint32_t* col = s + u;
        // Signed arithmetic is required because c may be -1, which makes the pointer walk upwards
        // through the source.
        const ptrdiff_t step = static_cast<ptrdiff_t>(c) * static_cast<ptrdiff_t>(sstep);
        // Starts at the source row matching the tile's left edge. With 200 source rows and c = -1,
        // v0 is 199, so the tile at tx = 64 begins on row 135.
        const uint32_t* p = col + (static_cast<ptrdiff_t>(v0) + static_cast<ptrdiff_t>(c) * tx) * static_cast<ptrdiff_t>(sstep);
        for (int x = tx; x < xEnd; ++x, p += step) d[x] = *p;
      }
    }
  }
}
// Shared by all threads, unlike the context stack, hence atomic.
std::atomic<double> gScreenScale{2.0};

}  // namespace

CGContext::CGContext() = default;

// Releases pixel memory obtained from allocatePixelBytes, so owned_ must only be given pointers
// from that allocator.
void CGContext::Free::operator()(uint8_t* p) const { freePixelBytes(p); }

// A wrapped cairo_t is borrowed and is left alone. The surface goes in the body, before the
// members are destroyed, because it may point straight into owned_.
CGContext::~CGContext() {
  if (kind_ != Kind::Wrapped && cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

// Borrows cr without taking a reference, so the caller must keep it alive for as long as the
// context is used. No surface is attached, so beginDraw and endDraw have no pixels to synchronise
// and Cairo draws straight to the caller's target.
std::shared_ptr<CGContext> CGContext::wrap(cairo_t* cr, CGSize size) {
  auto c = std::make_shared<CGContext>();
  c->kind_ = Kind::Wrapped;
  c->cr_ = cr;
  c->size_ = size;
  c->scale_ = 1;
  return c;
}

// Refreshes the shadow from the caller's memory, so bytes written there directly since the last
// operation are seen by the next one. Cairo must be flushed before its pixels are touched and told
// afterwards that they changed.
void CGContext::pullShadow() {
  cairo_surface_flush(surface_);
  convertToNative(static_cast<const uint8_t*>(data_), bytesPerRow_, cairo_image_surface_get_data(surface_),
                  static_cast<size_t>(cairo_image_surface_get_stride(surface_)), static_cast<int>(width_),
                  static_cast<int>(height_), layout_);
  cairo_surface_mark_dirty(surface_);
}

// The reverse of pullShadow: the surface overwrites the caller's memory. The whole buffer is
// converted, so the cost depends on the context's size and not on the shape drawn.
void CGContext::pushShadow() {
  cairo_surface_flush(surface_);
  convertFromNative(cairo_image_surface_get_data(surface_), static_cast<size_t>(cairo_image_surface_get_stride(surface_)),
                    static_cast<uint8_t*>(data_), bytesPerRow_, static_cast<int>(width_), static_cast<int>(height_),
                    layout_);
}

// Performs the clear that makeImageCanvas postponed. It writes the pixels directly, so the current
// clip and transform play no part.
void CGContext::clearNow() const {
  pendingClear_ = false;
  if (!surface_) return;
  cairo_surface_flush(surface_);
  uint8_t* base = cairo_image_surface_get_data(surface_);
  size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface_));
  for (size_t y = 0; y < height_; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(base + y * stride);
    // Opaque contexts start as solid black, the others as fully transparent.
    std::fill(row, row + width_, opaque_ ? 0xFF000000u : 0u);
  }
  cairo_surface_mark_dirty(surface_);
}

// Must come before any Cairo painting. Settling comes first so that a postponed clear cannot wipe
// out what is about to be drawn. Without a shadow, Cairo is still told the surface changed, since
// its memory may have been written directly.
void CGContext::beginDraw() {
  settle();
  if (!surface_) return;
  if (shadow_) pullShadow();
  else cairo_surface_mark_dirty(surface_);
}

// Publishes finished painting to the memory behind data_: through a conversion for shadow
// contexts, or by a flush when Cairo draws in that memory itself.
void CGContext::endDraw() {
  if (!surface_) return;
  if (shadow_) {
    pushShadow();
    return;
  }
  cairo_surface_flush(surface_);
  // Cairo leaves the unused byte of its no-alpha format undefined; ours always read 255.
  if (layout_.skipAlpha) markOpaque(0, 0, static_cast<int>(width_), static_cast<int>(height_));
}

// Takes device pixels, with row 0 at the top, and does no bounds checks, so the rectangle must lie
// inside the surface. Colour bytes are kept because only the top byte of each pixel is set.
void CGContext::markOpaque(int x, int y, int w, int h) {
  uint8_t* base = cairo_image_surface_get_data(surface_);
  size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface_));
  for (int row = y; row < y + h; ++row) {
    uint32_t* p = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(row) * stride) + x;
    for (int i = 0; i < w; ++i) p[i] |= 0xFF000000u;
  }
}

// Has no matching beginDraw: on a shadow context the surface's content replaces whatever is in the
// caller's memory.
void CGContext::commit() { endDraw(); }

// Cairo saves the transform, clip and line settings, while states_ holds the colours, alpha, blend
// mode, interpolation and clipped flag. Pushing only one of them would leave the two out of step
// at the next restore.
void CGContext::saveState() {
  cairo_save(cr_);
  states_.push_back(states_.back());
}

void CGContext::restoreState() {
  // The bottom entry has to stay, because saveState copies the last element.
  if (states_.size() <= 1) return;  // unbalanced restore: ignored, as CoreGraphics does
  cairo_restore(cr_);
  states_.pop_back();
}

// Copies pixels without Cairo when the result would be an exact copy, turned or mirrored at most.
// Returning false means nothing was changed and the caller must draw through Cairo, so the tests
// come before any write, including the one to pendingClear_. A clip rules this path out because
// direct writes would ignore it.
bool CGContext::fastDrawImage(const CGImage& image, const CGAffineTransform& placement, CGFloat alpha, CGBlendMode mode) {
  if (kind_ == Kind::Wrapped || !surface_ || state().clipped) return false;
  // Rotations by multiples of 90 degrees leave 1e-16 crumbs in the matrix.
  auto snap = [](double v) {
    for (double u : {0.0, 1.0, -1.0})
      if (std::fabs(v - u) < 1e-9) return u;
    return v;
  };
  CGAffineTransform m{snap(placement.a), snap(placement.b), snap(placement.c), snap(placement.d), placement.tx, placement.ty};
  if (alpha != 1.0) return false;
  // Normal blending of an opaque image at full alpha simply replaces the destination, so it can be
  // treated as a copy.
  if (!(mode == kCGBlendModeCopy || (mode == kCGBlendModeNormal && image.isOpaque()))) return false;
  // Only whole-pixel placements with a quarter-turn or mirror.
  auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
  if (!unit(m.a) || !unit(m.b) || !unit(m.c) || !unit(m.d)) return false;
  // Either a and d are set (upright or mirrored) or b and c are (a quarter turn). A matrix such as
  // a = b = 1 passes the unit test but is a shear, and is turned away here.
  if (!((m.a != 0 && m.d != 0 && m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0 && m.b != 0 && m.c != 0))) return false;
  double tx, ty;
  if (!nearInt(m.tx, &tx) || !nearInt(m.ty, &ty)) return false;
  // The translation is not the top left corner once an axis is mirrored. A 3 x 2 image with a = 1,
  // d = -1, tx = 10 and ty = 20 covers y 18 to 20, so its box starts at (10, 18).
  CGRect box = CGRectApplyAffineTransform(CGRectMake(0, 0, image.width(), image.height()), m);
  double x0, y0;
  if (!nearInt(box.origin.x, &x0) || !nearInt(box.origin.y, &y0)) return false;
  int bw = static_cast<int>(std::lround(box.size.width)), bh = static_cast<int>(std::lround(box.size.height));
  // An image hanging over an edge is left to Cairo, which crops it; the direct copy below would
  // write outside the buffer.
  if (x0 < 0 || y0 < 0 || x0 + bw > static_cast<double>(width_) || y0 + bh > static_cast<double>(height_)) return false;
  if (pendingClear_) {
    // When the image covers the whole canvas, every pixel is about to be replaced, so the
    // postponed clear can be dropped. Otherwise it must run now, or the uncovered pixels would
    // stay uninitialised.
    bool whole = x0 == 0 && y0 == 0 && static_cast<size_t>(bw) == width_ && static_cast<size_t>(bh) == height_;
    if (whole) pendingClear_ = false;
    else clearNow();
  }

  // The Mat is only a header over the image's own bytes. The const_cast is needed for its
  // constructor; src is only read.
  cv::Mat src(image.height(), image.width(), CV_8UC4, const_cast<uint8_t*>(image.data()), image.bytesPerRow());
  bool nativeDst = !shadow_;
  // Destination: straight into native memory, or through a small conversion for other layouts.
  cv::Mat out;
  uint8_t* base = nativeDst ? cairo_image_surface_get_data(surface_) : static_cast<uint8_t*>(data_);
  size_t stride = nativeDst ? static_cast<size_t>(cairo_image_surface_get_stride(surface_)) : bytesPerRow_;
  if (nativeDst) {
    cairo_surface_flush(surface_);
    // A view onto the placed rectangle inside the surface. Its size and type match what the copy
    // and flip calls produce, so OpenCV writes through it and does not allocate a new buffer.
    out = cv::Mat(bh, bw, CV_8UC4, base + static_cast<size_t>(y0) * stride + static_cast<size_t>(x0) * 4, stride);
  }
  cv::Mat tmp;
  cv::Mat& dst = nativeDst ? out : tmp;
  if (!nativeDst) tmp.create(bh, bw, CV_8UC4);
  // x' = a*u + c*v + tx ; y' = b*u + d*v + ty
  if (m.b == 0) {
    // The flip codes are 1 to mirror left to right, 0 to mirror top to bottom and -1 for both.
    if (m.a == 1 && m.d == 1) src.copyTo(dst);
    else if (m.a == -1 && m.d == 1) cv::flip(src, dst, 1);
    else if (m.a == 1 && m.d == -1) cv::flip(src, dst, 0);
    else cv::flip(src, dst, -1);
  } else {
    turnPixels(src, dst, m);
  }
  if (nativeDst) {
    // Copying a translucent image brings its alpha bytes along, and these must read 255 in a
    // layout that skips alpha.
    if (layout_.skipAlpha && !image.isOpaque()) markOpaque(static_cast<int>(x0), static_cast<int>(y0), bw, bh);
    cairo_surface_mark_dirty(surface_);
    return true;
  }
  // Only the placed rectangle of the caller's memory is written. The shadow surface is not touched
  // here; the next beginDraw reloads it through pullShadow.
  convertFromNative(tmp.data, tmp.step, base + static_cast<size_t>(y0) * stride + static_cast<size_t>(x0) * layout_.bytesPerPixel,
                    stride, bw, bh, layout_);
  // Keep the shadow in step for later Cairo operations.
  return true;
}

// imageToUser maps image pixels, with row 0 first, to user space. The exact copy is tried first,
// and Cairo handles scaling, blending, clipping and translucency.
void CGContext::drawImage(const CGImage& image, const CGAffineTransform& imageToUser, CGFloat alpha, CGBlendMode mode) {
  if (!cr_ || image.width() <= 0 || image.height() <= 0) return;
  cairo_matrix_t cm;
  cairo_get_matrix(cr_, &cm);
  // Order matters: the image is placed in user space first, then the current transform takes it to
  // device pixels.
  CGAffineTransform toDevice = CGAffineTransformConcat(imageToUser, fromCairo(cm));
  CGFloat a = alpha * state().alpha;
  if (fastDrawImage(image, toDevice, a, mode)) return;
  beginDraw();
  cairo_surface_t* s = image.createSurface();
  cairo_save(cr_);
  cairo_matrix_t im = toCairo(imageToUser);
  // From here on one unit is one image pixel, so the source sits at (0,0) and the rectangle is
  // simply width by height. This must precede setting the source, because Cairo fixes a pattern to
  // the transform in force at that moment.
  cairo_transform(cr_, &im);
  cairo_set_source_surface(cr_, s, 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr_);
  // Repeats the edge pixels outwards so that smoothing filters do not blend the border with
  // transparency. The clip below stops the padding from showing.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  // Pixel-aligned placements sample exactly; others interpolate as asked.
  bool aligned = std::fabs(std::fabs(toDevice.a) + std::fabs(toDevice.b) - 1) < 1e-9 &&
                 std::fabs(std::fabs(toDevice.c) + std::fabs(toDevice.d) - 1) < 1e-9 &&
                 std::fabs(toDevice.tx - std::round(toDevice.tx)) < 1e-9 && std::fabs(toDevice.ty - std::round(toDevice.ty)) < 1e-9;
  cairo_filter_t filter = CAIRO_FILTER_GOOD;
  if (aligned || state().interpolation == kCGInterpolationNone) filter = CAIRO_FILTER_NEAREST;
  else if (state().interpolation == kCGInterpolationLow) filter = CAIRO_FILTER_BILINEAR;
  else if (state().interpolation == kCGInterpolationHigh) filter = CAIRO_FILTER_BEST;
  cairo_pattern_set_filter(p, filter);
  cairo_set_operator(cr_, operatorFor(mode));
  cairo_new_path(cr_);
  cairo_rectangle(cr_, 0, 0, image.width(), image.height());
  // Painting fills the whole clip, so it is narrowed to the image. The enclosing save and restore
  // bring back the earlier clip, and state().clipped stays as it was.
  cairo_clip(cr_);
  if (a >= 1.0) cairo_paint(cr_);
  else cairo_paint_with_alpha(cr_, std::max(0.0, a));
  cairo_restore(cr_);
  cairo_surface_destroy(s);
  endDraw();
}

// --- creation --------------------------------------------------------------------------------------

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, const CGColorSpaceRef&, CGBitmapInfo bitmapInfo) {
  // Cairo image surfaces go no further than 32767 pixels in either direction.
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return nullptr;
  // Pixels are taken to be 32 bits wide whatever the caller wants, which is why the row checks
  // below use width * 4.
  PixelLayout l = pixelLayoutFor(bitsPerComponent, 32, bitmapInfo);
  // Bitmap contexts need an alpha layout CoreGraphics allows: premultiplied or skipped.
  if (!l.valid || (!l.premultiplied && !l.skipAlpha)) return nullptr;
  if (bytesPerRow == 0) bytesPerRow = width * 4;
  if (bytesPerRow < width * 4) return nullptr;
  auto c = std::make_shared<CGContext>();
  c->kind_ = CGContext::Kind::Bitmap;
  c->width_ = width;
  c->height_ = height;
  c->bytesPerRow_ = bytesPerRow;
  c->info_ = bitmapInfo;
  c->layout_ = l;
  c->opaque_ = l.skipAlpha;
  c->size_ = CGSizeMake(static_cast<CGFloat>(width), static_cast<CGFloat>(height));
  // Memory passed in is borrowed and must outlive the context. Without it, the context allocates
  // its own and starts from zeroed bytes.
  if (!data) {
    c->owned_.reset(allocatePixelBytes(bytesPerRow * height));
    std::memset(c->owned_.get(), 0, bytesPerRow * height);
    data = c->owned_.get();
  }
  c->data_ = data;
  // Cairo can draw in place only if both the pixel layout and the row alignment suit it. A 100
  // pixel wide context with 402 bytes per row gets a shadow even when its layout is native.
  bool native = (l.isNative() || l.isNativeSkip()) && bytesPerRow % 4 == 0;
  cairo_format_t fmt = l.skipAlpha ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  if (native) {
    c->surface_ = cairo_image_surface_create_for_data(static_cast<unsigned char*>(data), fmt, static_cast<int>(width),
                                                      static_cast<int>(height), static_cast<int>(bytesPerRow));
  } else {
    c->shadow_ = true;
    c->surface_ = cairo_image_surface_create(fmt, static_cast<int>(width), static_cast<int>(height));
  }
  if (cairo_surface_status(c->surface_) != CAIRO_STATUS_SUCCESS) return nullptr;
  c->cr_ = cairo_create(c->surface_);
  // CoreGraphics' bitmap space: origin at the bottom left, y up.
  cairo_matrix_t flip;
  // With a height of 100, user y = 30 lands on device row 70. The flip is part of the current
  // transform, so CGContextGetCTM reports it too.
  cairo_matrix_init(&flip, 1, 0, 0, -1, 0, static_cast<double>(height));
  cairo_set_matrix(c->cr_, &flip);
  return c;
}

// Takes a copy of the pixels, so later drawing in a native context leaves the image alone. Wrapped
// contexts have no pixels of their own to read and give nullptr.
CGImageRef CGBitmapContextCreateImage(const CGContextRef& context) {
  if (!context || context->kind() == CGContext::Kind::Wrapped || !context->surface_) return nullptr;
  // A canvas that was never drawn on may still hold uninitialised memory, so this has to come
  // before the pixels are read.
  context->settle();
  cairo_surface_flush(context->surface_);
  const uint8_t* src = cairo_image_surface_get_data(context->surface_);
  size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(context->surface_));
  int w = static_cast<int>(context->width()), h = static_cast<int>(context->height());
  if (context->shadow_) {
    // The caller's memory is the truth (it may have been written directly).
    return CGImage::createFromBytes(context->data(), w, h, context->bytesPerRow(), context->layout());
  }
  auto img = CGImage::createUninitialized(w, h, context->isOpaque());
  for (int y = 0; y < h; ++y) {
    // Rows are copied one at a time because the surface and the image may have different strides.
    std::memcpy(img->row(y), src + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 4);
    if (context->isOpaque()) {
      uint32_t* row = reinterpret_cast<uint32_t*>(img->row(y));
      for (int x = 0; x < w; ++x) row[x] |= 0xFF000000u;
    }
  }
  return img;
}

// Makes a canvas measured in points with a top left origin. A scale of zero or less selects the
// main screen's scale.
CGContextRef makeImageCanvas(CGSize size, bool opaque, CGFloat scale) {
  if (scale <= 0) scale = mainScreenScale();
  // Written as a negated comparison so that NaN is rejected along with zero and negative sizes.
  if (!(size.width > 0) || !(size.height > 0)) return nullptr;
  // Partial pixels round up, but the small subtraction keeps floating-point noise from adding one:
  // 33.2 gives 34, while 33.0000000001 gives 33.
  size_t w = static_cast<size_t>(std::ceil(size.width * scale - 1e-9));
  size_t h = static_cast<size_t>(std::ceil(size.height * scale - 1e-9));
  if (w == 0 || h == 0 || w > 32767 || h > 32767) return nullptr;
  auto c = std::make_shared<CGContext>();
  c->kind_ = CGContext::Kind::ImageCanvas;
  c->width_ = w;
  c->height_ = h;
  c->bytesPerRow_ = w * 4;
  // This layout is the one Cairo uses itself, so a canvas draws straight into its own memory and
  // needs no shadow.
  c->info_ = (opaque ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaPremultipliedFirst) | kCGBitmapByteOrder32Little;
  c->layout_ = pixelLayoutFor(8, 32, c->info_);
  c->opaque_ = opaque;
  c->size_ = size;
  c->scale_ = scale;
  c->owned_.reset(allocatePixelBytes(w * h * 4));
  // The new memory is not zeroed. Postponing the clear lets an image that covers the whole canvas
  // skip it altogether.
  c->pendingClear_ = true;
  c->data_ = c->owned_.get();
  c->surface_ = cairo_image_surface_create_for_data(c->owned_.get(), opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                    static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4));
  c->cr_ = cairo_create(c->surface_);
  // Only a scale and no flip, so y grows downwards, unlike in CGBitmapContextCreate. At scale 2,
  // point (10, 5) is pixel (20, 10).
  cairo_scale(c->cr_, scale, scale);
  return c;
}

UIImagePtr imageFromCanvas(const CGContextRef& canvas) {
  if (!canvas || canvas->kind() != CGContext::Kind::ImageCanvas) return nullptr;
  CGImageRef img = CGBitmapContextCreateImage(canvas);
  if (!img) return nullptr;
  // Carrying the scale over keeps the image's size in points equal to the canvas's, up to pixel
  // rounding.
  return UIImage::imageWithCGImage(img, canvas->scale(), UIImageOrientationUp);
}

// Zero, negative and NaN values become 1, so makeImageCanvas can rely on a positive fallback.
void setMainScreenScale(CGFloat scale) { gScreenScale = scale > 0 ? scale : 1.0; }
CGFloat mainScreenScale() { return gScreenScale; }

// Uses one pixel per point, not the screen's scale; passing 0 to the longer form selects that.
void UIGraphicsBeginImageContext(CGSize size) { UIGraphicsBeginImageContextWithOptions(size, false, 1.0); }

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale) {
  // An impossible size pushes an empty entry, so the matching End stays balanced.
  tContextStack.push_back(makeImageCanvas(size, opaque, scale));
}

// Null both when the stack is empty and when the top entry is an empty one, so the callers below
// need only one test.
CGContextRef UIGraphicsGetCurrentContext() { return tContextStack.empty() ? nullptr : tContextStack.back(); }

UIImagePtr UIGraphicsGetImageFromCurrentImageContext() { return imageFromCanvas(UIGraphicsGetCurrentContext()); }

void UIGraphicsEndImageContext() {
  if (!tContextStack.empty()) tContextStack.pop_back();
}

// The stack entry shares ownership, so the context stays alive at least until it is popped.
void UIGraphicsPushContext(const CGContextRef& context) { tContextStack.push_back(context); }

void UIGraphicsPopContext() {
  if (!tContextStack.empty()) tContextStack.pop_back();
}

void UIRectFill(CGRect rect) {
  if (auto c = UIGraphicsGetCurrentContext()) CGContextFillRect(c, rect);
}

void UIRectFillUsingBlendMode(CGRect rect, CGBlendMode mode) {
  auto c = UIGraphicsGetCurrentContext();
  if (!c) return;
  // The save and restore keep the blend mode from leaking out. The path is not part of the saved
  // state, and CGContextFillRect discards any path in progress.
  CGContextSaveGState(c);
  CGContextSetBlendMode(c, mode);
  CGContextFillRect(c, rect);
  CGContextRestoreGState(c);
}

void UIRectClip(CGRect rect) {
  if (auto c = UIGraphicsGetCurrentContext()) CGContextClipToRect(c, rect);
}

// --- the C functions -------------------------------------------------------------------------------

#define CTX_OR_RETURN(c) \
  if (!(c) || !(c)->cairo()) return

void CGContextSaveGState(const CGContextRef& c) {
  CTX_OR_RETURN(c);
  c->saveState();
}
void CGContextRestoreGState(const CGContextRef& c) {
  CTX_OR_RETURN(c);
  c->restoreState();
}
void CGContextTranslateCTM(const CGContextRef& c, CGFloat tx, CGFloat ty) {
  CTX_OR_RETURN(c);
  cairo_translate(c->cairo(), tx, ty);
}
void CGContextScaleCTM(const CGContextRef& c, CGFloat sx, CGFloat sy) {
  CTX_OR_RETURN(c);
  if (sx == 0 || sy == 0) return;  // a singular matrix would break the context
  cairo_scale(c->cairo(), sx, sy);
}
void CGContextRotateCTM(const CGContextRef& c, CGFloat angle) {
  CTX_OR_RETURN(c);
  cairo_rotate(c->cairo(), angle);
}
void CGContextConcatCTM(const CGContextRef& c, CGAffineTransform t) {
  CTX_OR_RETURN(c);
  // Cairo would go into a lasting error state on a matrix that cannot be inverted, so a singular
  // one is ignored.
  if (t.a * t.d - t.b * t.c == 0) return;
  cairo_matrix_t m = toCairo(t);
  cairo_transform(c->cairo(), &m);
}
CGAffineTransform CGContextGetCTM(const CGContextRef& c) {
  // CTX_OR_RETURN returns no value, so the test is written out here. The result maps user space to
  // device pixels, including the context's initial flip or scale.
  if (!c || !c->cairo()) return CGAffineTransformIdentity;
  cairo_matrix_t m;
  cairo_get_matrix(c->cairo(), &m);
  return fromCairo(m);
}
void CGContextSetRGBFillColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  CTX_OR_RETURN(c);
  // Colours are only stored here. fillCurrent and strokeCurrent turn them into a Cairo source when
  // they paint, which lets fill and stroke differ although Cairo has a single source.
  c->state().fill = UIColor::colorWithRed(r, g, b, a);
}
void CGContextSetRGBStrokeColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  CTX_OR_RETURN(c);
  c->state().stroke = UIColor::colorWithRed(r, g, b, a);
}
void CGContextSetFillColorWithColor(const CGContextRef& c, const UIColor& color) {
  CTX_OR_RETURN(c);
  c->state().fill = color;
}
void CGContextSetStrokeColorWithColor(const CGContextRef& c, const UIColor& color) {
  CTX_OR_RETURN(c);
  c->state().stroke = color;
}
void CGContextSetGrayFillColor(const CGContextRef& c, CGFloat gray, CGFloat a) {
  CTX_OR_RETURN(c);
  c->state().fill = UIColor::colorWithWhite(gray, a);
}
void CGContextSetLineWidth(const CGContextRef& c, CGFloat width) {
  CTX_OR_RETURN(c);
  cairo_set_line_width(c->cairo(), std::max(0.0, width));
}
void CGContextSetLineCap(const CGContextRef& c, CGLineCap cap) {
  CTX_OR_RETURN(c);
  cairo_set_line_cap(c->cairo(), cap == kCGLineCapRound ? CAIRO_LINE_CAP_ROUND
                                 : cap == kCGLineCapSquare ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
}
void CGContextSetLineJoin(const CGContextRef& c, CGLineJoin join) {
  CTX_OR_RETURN(c);
  cairo_set_line_join(c->cairo(), join == kCGLineJoinRound ? CAIRO_LINE_JOIN_ROUND
                                  : join == kCGLineJoinBevel ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
}
void CGContextSetAlpha(const CGContextRef& c, CGFloat alpha) {
  CTX_OR_RETURN(c);
  // Kept apart from the colours and multiplied in at drawing time, so changing it also affects
  // colours that were set earlier.
  c->state().alpha = std::clamp(alpha, 0.0, 1.0);
}
void CGContextSetBlendMode(const CGContextRef& c, CGBlendMode mode) {
  CTX_OR_RETURN(c);
  c->state().blend = mode;
}
void CGContextSetShouldAntialias(const CGContextRef& c, bool antialias) {
  CTX_OR_RETURN(c);
  cairo_set_antialias(c->cairo(), antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}
void CGContextSetInterpolationQuality(const CGContextRef& c, CGInterpolationQuality quality) {
  CTX_OR_RETURN(c);
  c->state().interpolation = quality;
}

void CGContextBeginPath(const CGContextRef& c) {
  CTX_OR_RETURN(c);
  // The path lives in the cairo_t, outside both state stacks, so saving and restoring state does
  // not bring back a discarded path.
  cairo_new_path(c->cairo());
}
void CGContextMoveToPoint(const CGContextRef& c, CGFloat x, CGFloat y) {
  CTX_OR_RETURN(c);
  cairo_move_to(c->cairo(), x, y);
}
void CGContextAddLineToPoint(const CGContextRef& c, CGFloat x, CGFloat y) {
  CTX_OR_RETURN(c);
  // Without a current point the first call only sets the start, and the next call draws the first
  // segment.
  if (!cairo_has_current_point(c->cairo())) cairo_move_to(c->cairo(), x, y);
  else cairo_line_to(c->cairo(), x, y);
}
void CGContextAddCurveToPoint(const CGContextRef& c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x,
                              CGFloat y) {
  CTX_OR_RETURN(c);
  cairo_curve_to(c->cairo(), cp1x, cp1y, cp2x, cp2y, x, y);
}
void CGContextAddQuadCurveToPoint(const CGContextRef& c, CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y) {
  CTX_OR_RETURN(c);
  // Raises the quadratic curve to a cubic by moving two thirds of the way from each end to the
  // control point. From (0,0) through (30,60) to (60,0), the cubic controls are (20,40) and
  // (40,40). With no current point, the control point stands in for the start.
  double x0 = cpx, y0 = cpy;
  if (cairo_has_current_point(c->cairo())) cairo_get_current_point(c->cairo(), &x0, &y0);
  cairo_curve_to(c->cairo(), x0 + 2.0 / 3.0 * (cpx - x0), y0 + 2.0 / 3.0 * (cpy - y0), x + 2.0 / 3.0 * (cpx - x),
                 y + 2.0 / 3.0 * (cpy - y), x, y);
}
void CGContextAddArc(const CGContextRef& c, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle,
                     int clockwise) {
  CTX_OR_RETURN(c);
  // Clockwise means decreasing angles, which looks clockwise where y points up. On a
  // makeImageCanvas context, where y points down, the same call appears counterclockwise.
  if (clockwise) cairo_arc_negative(c->cairo(), x, y, radius, startAngle, endAngle);
  else cairo_arc(c->cairo(), x, y, radius, startAngle, endAngle);
}
void CGContextAddRect(const CGContextRef& c, CGRect r) {
  CTX_OR_RETURN(c);
  cairo_rectangle(c->cairo(), r.origin.x, r.origin.y, r.size.width, r.size.height);
}
void CGContextAddEllipseInRect(const CGContextRef& c, CGRect r) {
  CTX_OR_RETURN(c);
  r = CGRectStandardize(r);
  if (r.size.width <= 0 || r.size.height <= 0) return;
  cairo_t* cr = c->cairo();
  // Stops Cairo from joining the current point to the start of the ellipse with a line.
  cairo_new_sub_path(cr);
  cairo_save(cr);
  // Draws a unit circle under a temporary transform: the rectangle (10, 20, 40, 20) gives centre
  // (30, 30) and radii 20 and 10. Restoring leaves the path in place but drops the scale, so a
  // later stroke has an even width.
  cairo_translate(cr, r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
  cairo_scale(cr, r.size.width / 2, r.size.height / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);
}
void CGContextClosePath(const CGContextRef& c) {
  CTX_OR_RETURN(c);
  cairo_close_path(c->cairo());
}

namespace {

// Fills the path with the current fill colour. With preserve set, the path survives for a stroke
// that follows; otherwise it is consumed. Needs beginDraw to have run.
void fillCurrent(CGContext& c, bool evenOdd, bool preserve) {
  cairo_t* cr = c.cairo();
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_set_operator(cr, operatorFor(c.state().blend));
  const UIColor& col = c.state().fill;
  // A pattern source carries no extra alpha, so the fill is first drawn into a group at full
  // strength and the group is then painted with the alpha.
  if (col.isPattern() && c.state().alpha < 1) {
    cairo_push_group(cr);
    cairo_surface_t* s = setSource(cr, col, 1);
    cairo_fill_preserve(cr);
    cairo_pop_group_to_source(cr);
    if (s) cairo_surface_destroy(s);
    cairo_save(cr);
    // The path is still there because the fill preserved it, and it now limits the paint to the
    // filled shape. The restore removes this temporary clip.
    cairo_clip_preserve(cr);
    cairo_paint_with_alpha(cr, c.state().alpha);
    cairo_restore(cr);
    if (!preserve) cairo_new_path(cr);
    return;
  }
  cairo_surface_t* s = setSource(cr, col, c.state().alpha);
  if (preserve) cairo_fill_preserve(cr);
  else cairo_fill(cr);
  if (s) cairo_surface_destroy(s);
}

// Strokes with the width, cap and join held by Cairo, and consumes the path.
void strokeCurrent(CGContext& c) {
  cairo_t* cr = c.cairo();
  cairo_set_operator(cr, operatorFor(c.state().blend));
  cairo_surface_t* s = setSource(cr, c.state().stroke, c.state().alpha);
  cairo_stroke(cr);
  if (s) cairo_surface_destroy(s);
}

}  // namespace

// Path painting ends up here, so this is where the beginDraw and endDraw bracket sits for fills
// and strokes. The listed modes leave the path empty afterwards.
void CGContextDrawPath(const CGContextRef& c, CGPathDrawingMode mode) {
  CTX_OR_RETURN(c);
  c->beginDraw();
  switch (mode) {
    case kCGPathFill: fillCurrent(*c, false, false); break;
    case kCGPathEOFill: fillCurrent(*c, true, false); break;
    case kCGPathStroke: strokeCurrent(*c); break;
    // The stroke goes last so that its inner half lies on top of the fill.
    case kCGPathFillStroke: fillCurrent(*c, false, true); strokeCurrent(*c); break;
    case kCGPathEOFillStroke: fillCurrent(*c, true, true); strokeCurrent(*c); break;
  }
  c->endDraw();
}
void CGContextFillPath(const CGContextRef& c) { CGContextDrawPath(c, kCGPathFill); }
void CGContextEOFillPath(const CGContextRef& c) { CGContextDrawPath(c, kCGPathEOFill); }
void CGContextStrokePath(const CGContextRef& c) { CGContextDrawPath(c, kCGPathStroke); }

void CGContextClip(const CGContextRef& c) {
  CTX_OR_RETURN(c);
  // An earlier even-odd fill may have left its rule set in Cairo, so the winding rule is set again
  // here.
  cairo_set_fill_rule(c->cairo(), CAIRO_FILL_RULE_WINDING);
  cairo_clip(c->cairo());
  // Makes fastDrawImage step aside until a restore brings back a state without a clip.
  c->state().clipped = true;
}
void CGContextClipToRect(const CGContextRef& c, CGRect r) {
  CTX_OR_RETURN(c);
  // Drops any path under construction, so that the clip is the rectangle alone. A single rectangle
  // gives the same area under either fill rule.
  cairo_new_path(c->cairo());
  cairo_rectangle(c->cairo(), r.origin.x, r.origin.y, r.size.width, r.size.height);
  cairo_clip(c->cairo());
  c->state().clipped = true;
}

void CGContextFillRect(const CGContextRef& c, CGRect r) {
  CTX_OR_RETURN(c);
  cairo_new_path(c->cairo());
  cairo_rectangle(c->cairo(), r.origin.x, r.origin.y, r.size.width, r.size.height);
  CGContextDrawPath(c, kCGPathFill);
}
void CGContextFillRects(const CGContextRef& c, const CGRect* rects, size_t count) {
  CTX_OR_RETURN(c);
  // The rectangles share one path and one fill, so where two with positive sizes overlap, a
  // translucent colour is applied once and not twice.
  cairo_new_path(c->cairo());
  for (size_t i = 0; i < count; ++i)
    cairo_rectangle(c->cairo(), rects[i].origin.x, rects[i].origin.y, rects[i].size.width, rects[i].size.height);
  CGContextDrawPath(c, kCGPathFill);
}
void CGContextClearRect(const CGContextRef& c, CGRect r) {
  CTX_OR_RETURN(c);
  c->beginDraw();
  cairo_t* cr = c->cairo();
  // Clearing changes Cairo's operator and possibly its source, so both are saved. The stored fill
  // colour, alpha and blend mode are not consulted, but the clip still applies.
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
  if (c->isOpaque()) {
    // A context without alpha clears to black.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 0, 0, 0);
  } else {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  }
  cairo_fill(cr);
  cairo_restore(cr);
  c->endDraw();
}
void CGContextStrokeRect(const CGContextRef& c, CGRect r) {
  CTX_OR_RETURN(c);
  cairo_new_path(c->cairo());
  cairo_rectangle(c->cairo(), r.origin.x, r.origin.y, r.size.width, r.size.height);
  CGContextDrawPath(c, kCGPathStroke);
}
void CGContextStrokeRectWithWidth(const CGContextRef& c, CGRect r, CGFloat width) {
  CTX_OR_RETURN(c);
  // Plain Cairo saving is enough, since only the line width changes and Cairo holds it.
  cairo_save(c->cairo());
  cairo_set_line_width(c->cairo(), width);
  CGContextStrokeRect(c, r);
  cairo_restore(c->cairo());
}
void CGContextFillEllipseInRect(const CGContextRef& c, CGRect r) {
  CTX_OR_RETURN(c);
  cairo_new_path(c->cairo());
  CGContextAddEllipseInRect(c, r);
  CGContextDrawPath(c, kCGPathFill);
}
void CGContextStrokeEllipseInRect(const CGContextRef& c, CGRect r) {
  CTX_OR_RETURN(c);
  cairo_new_path(c->cairo());
  CGContextAddEllipseInRect(c, r);
  CGContextDrawPath(c, kCGPathStroke);
}
void CGContextStrokeLineSegments(const CGContextRef& c, const CGPoint* points, size_t count) {
  CTX_OR_RETURN(c);
  cairo_new_path(c->cairo());
  // Points are taken in pairs and an odd last one is ignored: 5 points give two segments. Writing
  // i + 1 < count also avoids unsigned wraparound when count is 0.
  for (size_t i = 0; i + 1 < count; i += 2) {
    cairo_move_to(c->cairo(), points[i].x, points[i].y);
    cairo_line_to(c->cairo(), points[i + 1].x, points[i + 1].y);
  }
  CGContextDrawPath(c, kCGPathStroke);
}

void CGContextDrawImage(const CGContextRef& c, CGRect rect, const CGImageRef& image) {
  CTX_OR_RETURN(c);
  if (!image || rect.size.width == 0 || rect.size.height == 0) return;
  // Negative sizes are normalised first, so they move the rectangle's origin and do not mirror the
  // image.
  rect = CGRectStandardize(rect);
  // Upright in a y-up space: pixel row 0 at the rect's max y.
  CGAffineTransform t{rect.size.width / image->width(), 0, 0, -rect.size.height / image->height(), rect.origin.x,
                      rect.origin.y + rect.size.height};
  // A 200 x 100 image in the rectangle (0, 0, 200, 100) gets d = -1 and ty = 100. A bitmap context
  // 100 pixels high flips y again, so row v lands on device row v and the direct copy can apply.
  // On a makeImageCanvas context there is no second flip, and row 0 ends up at the bottom.
  c->drawImage(*image, t, 1.0, c->state().blend);
}

}  // namespace platform
