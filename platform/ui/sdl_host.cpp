/*
 * Shows a UIWindow in an SDL window and turns mouse and keyboard events into touches and text.
 * open() builds the SDL objects, the UIWindow and the compositor, and has to succeed before input
 * or drawing is handled. From then on step() does one turn: it passes waiting events to
 * handleEvent(), runs the pending work of the main run loop and calls present() if something
 * changed or is animating. present() has the compositor draw the window and copies the picture
 * through a texture to the screen.
 */
#include <SDL.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/animation.h"
#include "platform/ui/host.h"
#include "platform/ui/view_controller.h"

namespace platform {

namespace {
// The ids tie the Began, Moved and Ended inputs of one finger together, so the two must differ.
constexpr int kMouseFinger = 1, kMirrorFinger = 2;
}

SDLHost::SDLHost(Options options) : options_(std::move(options)) {}

// Touches are cancelled and the root controller detached while the window still exists. The SDL
// objects then go in reverse order of creation: destroying a renderer frees its textures too, so
// the texture has to go first.
SDLHost::~SDLHost() {
  if (window_) {
    window_->cancelAllTouches(RunLoop::main().now());
    if (window_->rootViewController()) window_->setRootViewController(nullptr);
    UIApplication::sharedApplication().unregisterWindow(window_.get());
  }
  if (texture_) SDL_DestroyTexture(static_cast<SDL_Texture*>(texture_));
  if (renderer_) SDL_DestroyRenderer(static_cast<SDL_Renderer*>(renderer_));
  if (sdlWindow_) SDL_DestroyWindow(static_cast<SDL_Window*>(sdlWindow_));
  // The video system stays up for the life of the process: shutting it down unloads the
  // X libraries while they still own memory, and a later window would start it again anyway.
  if (sdlStarted_) SDL_StopTextInput();
}

// On failure returns false with SDL's message in `error`, if given. Objects made before the
// failure stay in their members and are released by the destructor.
bool SDLHost::open(std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + SDL_GetError();
    return false;
  };
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("no video");
  sdlStarted_ = true;
  scale_ = options_.scale;
  // A scale of zero or less asks for a choice by display height: 1440 gives 2, 1080 gives 1, and
  // so does a failed query.
  if (scale_ <= 0) {
    SDL_DisplayMode mode;
    scale_ = (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.h >= 1200) ? 2.0 : 1.0;
  }
  int w = static_cast<int>(std::lround(options_.points.width * scale_));
  int h = static_cast<int>(std::lround(options_.points.height * scale_));
  SDL_Window* win = SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
  if (!win) return fail("cannot open a window");
  sdlWindow_ = win;
  // A software renderer works everywhere (including a virtual X server) and the picture is
  // made by Cairo anyway.
  SDL_Renderer* r = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  if (!r) return fail("cannot make a renderer");
  renderer_ = r;
  // SDL's ARGB8888 is a 32-bit word in native byte order, as is Cairo's ARGB32, so pixels need no
  // conversion between the two.
  SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!t) return fail("cannot make a texture");
  texture_ = t;
  SDL_StartTextInput();

  UIApplication::sharedApplication().setScreenBounds(CGRectMake(0, 0, options_.points.width, options_.points.height));
  setMainScreenScale(scale_);
  window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, options_.points.width, options_.points.height));
  window_->makeKeyAndVisible();
  compositor_ = std::make_unique<Compositor>(options_.points, scale_);
  present();
  return true;
}

void SDLHost::setRootViewController(std::shared_ptr<UIViewController> vc) {
  window_->setRootViewController(std::move(vc));
  UIAnimator::shared().markDirty();
}

void SDLHost::attachWindow(std::shared_ptr<UIWindow> w) {
  if (!w || w == window_) return;
  if (window_) UIApplication::sharedApplication().unregisterWindow(window_.get());
  window_ = std::move(w);
  // A short-screen window (320 x 480) gets a window of its own size.
  CGSize size = window_->frame().size;
  if (size != options_.points && size.width > 0 && size.height > 0) {
    options_.points = size;
    int pw = static_cast<int>(std::lround(size.width * scale_)), ph = static_cast<int>(std::lround(size.height * scale_));
    SDL_SetWindowSize(static_cast<SDL_Window*>(sdlWindow_), pw, ph);
    // A texture's size is fixed, so a new window size needs a new one.
    if (texture_) SDL_DestroyTexture(static_cast<SDL_Texture*>(texture_));
    texture_ = SDL_CreateTexture(static_cast<SDL_Renderer*>(renderer_), SDL_PIXELFORMAT_ARGB8888,
                                 SDL_TEXTUREACCESS_STREAMING, pw, ph);
  }
  compositor_ = std::make_unique<Compositor>(options_.points, scale_);
  UIAnimator::shared().markDirty();
}

// At scale 2 pixel 300 becomes point 150.
CGPoint SDLHost::toPoints(int x, int y) const { return CGPointMake(x / scale_, y / scale_); }

void SDLHost::handleEvent(const void* ev) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(ev);
  double now = RunLoop::main().now();
  CGRect wb = window_->bounds();
  CGPoint centre = CGPointMake(wb.size.width / 2, wb.size.height / 2);
  // Reflects a point through the window's centre: in a 320 x 480 window (100, 100) gives (220,
  // 380). Dragging away from the centre thus spreads two fingers, which makes a pinch.
  auto mirror = [&](CGPoint p) { return CGPointMake(2 * centre.x - p.x, 2 * centre.y - p.y); };
  switch (e.type) {
    case SDL_QUIT: quit_ = true; break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) UIAnimator::shared().markDirty();
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // The release of the button may not reach a window without focus, so the touch ends here.
        window_->cancelAllTouches(now);
        mouseDown_ = twoFingers_ = false;
      }
      break;
    case SDL_MOUSEBUTTONDOWN: {
      if (e.button.button != SDL_BUTTON_LEFT || mouseDown_) break;
      CGPoint p = toPoints(e.button.x, e.button.y);
      mouseDown_ = true;
      // Read at the press and kept until the release, so that a key let go during the drag does
      // not leave the second finger without its Ended.
      twoFingers_ = (SDL_GetModState() & (KMOD_ALT | KMOD_CTRL)) != 0;
      std::vector<TouchInput> in{{kMouseFinger, UITouchPhase::Began, p}};
      if (twoFingers_) in.push_back({kMirrorFinger, UITouchPhase::Began, mirror(p)});
      window_->layoutIfNeeded();
      window_->sendTouches(in, now);
      break;
    }
    case SDL_MOUSEMOTION: {
      if (!mouseDown_) break;
      CGPoint p = toPoints(e.motion.x, e.motion.y);
      std::vector<TouchInput> in{{kMouseFinger, UITouchPhase::Moved, p}};
      if (twoFingers_) in.push_back({kMirrorFinger, UITouchPhase::Moved, mirror(p)});
      window_->sendTouches(in, now);
      break;
    }
    case SDL_MOUSEBUTTONUP: {
      if (e.button.button != SDL_BUTTON_LEFT || !mouseDown_) break;
      CGPoint p = toPoints(e.button.x, e.button.y);
      std::vector<TouchInput> in{{kMouseFinger, UITouchPhase::Ended, p}};
      if (twoFingers_) in.push_back({kMirrorFinger, UITouchPhase::Ended, mirror(p)});
      window_->sendTouches(in, now);
      mouseDown_ = twoFingers_ = false;
      break;
    }
    case SDL_TEXTINPUT:
      if (auto fr = UIResponder::currentFirstResponder()) fr->insertText(e.text.text);
      break;
    case SDL_KEYDOWN:
      if (auto fr = UIResponder::currentFirstResponder()) {
        if (e.key.keysym.sym == SDLK_BACKSPACE) fr->deleteBackward();
        if (e.key.keysym.sym == SDLK_DELETE) fr->deleteForward();
        // The arrows step through the text in its own order, whatever the script's direction.
        const bool shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
        if (e.key.keysym.sym == SDLK_LEFT) fr->moveCaret(UITextCaretMove::Backward, shift);
        if (e.key.keysym.sym == SDLK_RIGHT) fr->moveCaret(UITextCaretMove::Forward, shift);
        // SDL sends no text event for Return, so the line break is inserted here.
        if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) fr->insertText("\n");
      }
      break;
    default: break;
  }
}

void SDLHost::present() {
  compositor_->composite(*window_);
  // The mark is cleared because this picture already shows the change; otherwise step() would draw
  // it again.
  UIAnimator::shared().takeDirty();
  auto* tex = static_cast<SDL_Texture*>(texture_);
  auto* ren = static_cast<SDL_Renderer*>(renderer_);
  cairo_surface_t* s = compositor_->surface();
  SDL_UpdateTexture(tex, nullptr, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
  SDL_RenderClear(ren);
  SDL_RenderCopy(ren, tex, nullptr, nullptr);
  SDL_RenderPresent(ren);
}

bool SDLHost::step() {
  if (!sdlWindow_ || quit_) return false;
  SDL_Event e;
  // Wait a little for input when nothing moves on screen; keep ~60 frames a second otherwise.
  bool busy = UIAnimator::shared().hasRunningAnimations();
  if (SDL_WaitEventTimeout(&e, busy ? 1 : 16)) {
    handleEvent(&e);
    while (SDL_PollEvent(&e)) handleEvent(&e);
  }
  // Pending work runs after the input and before the drawing, so the changes of both appear in the
  // same frame.
  RunLoop::main().runPending();
  if (UIAnimator::shared().takeDirty() || UIAnimator::shared().hasRunningAnimations()) present();
  return !quit_;
}

void SDLHost::run() {
  while (step()) {
  }
}

// Draws a fresh frame and reads it back from the renderer, so the PNG is sized in pixels, not
// points. Returns false before open() or if reading or writing fails.
bool SDLHost::screenshot(const std::string& path) {
  if (!renderer_) return false;
  auto* ren = static_cast<SDL_Renderer*>(renderer_);
  present();
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(ren, &w, &h);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Cairo wants a flush before its pixels are written directly and a dirty mark afterwards.
  cairo_surface_flush(s);
  int rc = SDL_RenderReadPixels(ren, nullptr, SDL_PIXELFORMAT_ARGB8888, cairo_image_surface_get_data(s),
                                cairo_image_surface_get_stride(s));
  cairo_surface_mark_dirty(s);
  bool ok = rc == 0 && cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace platform
