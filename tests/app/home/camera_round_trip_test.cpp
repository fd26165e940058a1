// The home screen after the camera, played on the headless host with the app's own camera and
// album over a real store: Home, Camera, HOME, Album, a photo in the viewer, back, the album's
// camera, HOME, twice; then the camera's own album button and the viewer from there. Each screen
// on the way must show itself and nothing over it, and the home screen must come back exactly as
// it was first shown, all of the screen.
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "app/album/AlbumPreViewViewController.h"
#include "app/album/AlbumViewCell.h"
#include "app/camera/CameraCaptureManager.h"
#include "app/camera/CameraFooterViewController.h"
#include "home_test_support.h"
#include "platform/ui/animation.h"
#include "platform/ui/compositor.h"
#include "support/touch_watch.h"

using namespace platform;
using namespace htest;

namespace {

using Pixels = std::vector<uint32_t>;
constexpr int kWidth = 320, kHeight = 568;

Pixels pixelsOf(const Compositor& c) {
  const int w = c.pixelWidth(), h = c.pixelHeight();
  Pixels out(static_cast<size_t>(w) * h);
  const unsigned char* d = cairo_image_surface_get_data(c.surface());
  const int stride = cairo_image_surface_get_stride(c.surface());
  for (int y = 0; y < h; ++y)
    std::memcpy(&out[static_cast<size_t>(y) * w], d + static_cast<size_t>(y) * stride, w * 4u);
  return out;
}

// Where two screens differ ("" when they do not): the rows, and the first pixel that differs.
std::string difference(const Pixels& got, const Pixels& want) {
  if (got.size() != want.size()) return "screens of different sizes";
  int first = -1, last = -1, rows = 0, atX = 0;
  for (int y = 0; y < kHeight; ++y) {
    bool differs = false;
    for (int x = 0; x < kWidth; ++x)
      if (got[static_cast<size_t>(y) * kWidth + x] != want[static_cast<size_t>(y) * kWidth + x]) {
        if (first < 0) atX = x;
        differs = true;
        break;
      }
    if (!differs) continue;
    if (first < 0) first = y;
    last = y;
    ++rows;
  }
  if (first < 0) return "";
  const size_t at = static_cast<size_t>(first) * kWidth + atX;
  char text[160];
  std::snprintf(text, sizeof text, "%d rows differ, from row %d to row %d; at (%d, %d) 0x%08x instead of 0x%08x", rows,
                first, last, atX, first, got[at], want[at]);
  return text;
}

class CameraRoundTrip : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    SettingsModel::getInstance().setFirstUseString("nofirst");
    SettingsModel::getInstance().setBSaveToSystemAlbum(false);
  }

  std::shared_ptr<CameraViewController> camera() { return home()->cameraController(); }
  std::shared_ptr<CameraFooterViewController> footer() { return camera()->footerController(); }

  // The screen as it is painted now.
  Pixels screen() { return pixelsOf(hostUI->render()); }
  // `v`'s tree painted by itself as the whole screen: the screen when nothing lies over `v`.
  static Pixels alone(const UIView& v) {
    Compositor c(CGSizeMake(kWidth, kHeight), 1.0);
    c.compositeView(v);
    return pixelsOf(c);
  }
  // What lies over `v` on the screen ("" when nothing does).
  std::string overlaid(const std::shared_ptr<UIView>& v) { return difference(screen(), alone(*v)); }
  // The same for the camera, whose live preview takes a new frame now and then: the two paintings
  // count only when no frame came between them.
  std::string overCamera() {
    auto layer = camera()->cameraProxy()->manager()->captureVideoPreviewLayer();
    for (int attempt = 0; attempt < 20; ++attempt) {
      const auto frame = layer->currentFrame();
      std::string d = overlaid(camera()->view());
      if (layer->currentFrame() == frame) return d;
    }
    return "the preview never held one frame for two paintings";
  }

  // The camera is on the home view, running, its bars enabled, and the shutter has opened.
  bool cameraShown() {
    auto h = home();
    return h->hasCameraController() && onHome(camera()->view()) && !camera()->initView->superview() &&
           footer()->bottomHomeBtn->isEnabled() && app->window()->takesTouches() &&
           !h->upAnimationView->isAnimating();
  }
  // The camera has gone and the shutter has opened again.
  bool cameraGone() {
    auto h = home();
    return !camera()->view()->superview() && app->window()->takesTouches() &&
           !h->upAnimationView->isAnimating();
  }
  // The thumbnail of the only photo, as a finger finds it in the album's grid.
  std::shared_ptr<UIView> thumbnail() {
    auto a = album();
    if (!a || !a->isViewLoaded() || !a->photoTableView) return nullptr;
    for (const auto& cell : a->photoTableView->visibleCells())
      if (auto row = std::dynamic_pointer_cast<AlbumViewCell>(cell); row && row->cellViewController() &&
                                                                       row->cellViewController()->photoCount() > 0) {
        auto thumb = row->cellViewController()->view()->viewWithTag(1);
        if (!thumb) continue;
        const CGRect b = thumb->bounds();
        if (app->window()->hitTest(thumb->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr),
                                   nullptr) == thumb)
          return thumb;
      }
    return nullptr;
  }
  bool albumShown() {
    auto a = album();
    return a && onHome(a->view()) && a->view()->alpha() == 1 && !a->photoTableView->isDecelerating() && thumbnail() &&
           app->window()->takesTouches();
  }
  // The photo in the viewer and back to the grid: nothing lies over either.
  void viewPhotoAndComeBack(const char* where) {
    SCOPED_TRACE(where);
    auto a = album();
    tap(thumbnail(), 0.7);
    auto preview = a->albumPreViewController();
    ASSERT_TRUE(waitFor([&] { return preview->view()->window() && preview->headerBar->alpha() == 1; }));
    wait(0.5);
    EXPECT_EQ(overlaid(a->view()), "") << "something lies over the viewer";
    tap(preview->returnButton, 0.5);
    ASSERT_TRUE(waitFor([&] { return !preview->view()->window() && albumShown(); }));
    EXPECT_EQ(overlaid(a->view()), "") << "something lies over the album";
  }
  // HOME in the camera's footer, and the home screen as it was first shown.
  void cameraHome(const Pixels& first, const char* where) {
    SCOPED_TRACE(where);
    tap(footer()->bottomHomeBtn);
    ASSERT_TRUE(waitFor([&] { return cameraGone(); }));
    wait(0.3);
    EXPECT_EQ(difference(screen(), first), "") << "the home screen does not stand as first shown";
  }
};

}  // namespace

TEST_F(CameraRoundTrip, TheCameraLeavesNoStripAcrossTheTopOfHomeTheAlbumOrTheViewer) {
  launch();
  auto h = home();
  auto a = h->albumViewController();
  // One photo in the store, for the viewer.
  std::atomic<bool> stored{false};
  std::thread saver([&] {
    a->syncSaveImage(std::make_shared<ExtImage>(ftest::gradientImage(96, 72, 70), nullptr, Dictionary{}), false, false,
                     nullptr);
    stored = true;
  });
  const bool saved = waitFor([&] { return stored.load(); }, 60);
  saver.join();
  ASSERT_TRUE(saved);
  settleSaves();
  ASSERT_EQ(storedPhotos().size(), 1u);
  // Until the save's notice has gone from the window.
  ASSERT_TRUE(waitFor(
      [&] { return app->window()->subviews().size() == 1 && !UIAnimator::shared().hasRunningAnimations(); }));
  const Pixels first = screen();

  for (const char* round : {"first round", "second round"}) {
    SCOPED_TRACE(round);
    // Home -> Camera -> HOME.
    tap(h->cameraButton);
    ASSERT_TRUE(waitFor([&] { return cameraShown(); }));
    EXPECT_EQ(overCamera(), "") << "something lies over the camera";
    cameraHome(first, "from the camera opened at home");

    // Home -> Album -> a photo in the viewer -> back.
    tap(h->favariteButton, 0.7);
    ASSERT_TRUE(waitFor([&] { return albumShown(); }));
    viewPhotoAndComeBack("album opened at home");

    // The album's camera -> HOME.
    tap(a->btnCamera);
    ASSERT_TRUE(waitFor([&] { return cameraShown() && !a->view()->superview(); }));
    EXPECT_EQ(overCamera(), "") << "something lies over the camera";
    cameraHome(first, "from the camera opened in the album");
  }

  // The camera's album button: the album comes in under the shutter.
  tap(h->cameraButton);
  ASSERT_TRUE(waitFor([&] { return cameraShown() && footer()->bottomAlbumBtn->isEnabled(); }));
  tap(footer()->bottomAlbumBtn);
  ASSERT_TRUE(waitFor(
      [&] { return !camera()->view()->superview() && albumShown() && !h->upAnimationView->isAnimating(); }));
  EXPECT_EQ(overlaid(a->view()), "") << "something lies over the album opened from the camera";
  viewPhotoAndComeBack("album opened from the camera");
  tap(a->btnHome);
  ASSERT_TRUE(waitFor([&] { return !a->view()->superview() && app->window()->takesTouches(); }));
  wait(0.3);
  EXPECT_EQ(difference(screen(), first), "") << "the home screen does not stand as first shown after the album";
}

// Every way through the shutter (the camera from home, HOME in the camera, the camera's album, the
// album's camera) holds the touches from the first move of the closing halves to the last of the
// opening ones, so a tap in the middle reaches neither the screen going nor the one coming; the
// first tap after reaches the screen that came.
TEST_F(CameraRoundTrip, TheShutterHoldsTheTouchesFromItsFirstMoveToItsLast) {
  launch();
  auto h = home();
  auto a = h->albumViewController();
  touchtest::ChangeWatch shutter([&] {
    const auto& animator = UIAnimator::shared();
    return animator.isAnimating(h->upAnimationView.get()) || animator.isAnimating(h->downAnimationView.get());
  });
  const auto albumStands = [&] {
    const auto& animator = UIAnimator::shared();
    return onHome(a->view()) && a->view()->alpha() == 1 && app->window()->takesTouches() &&
           !animator.isAnimating(h->upAnimationView.get()) && !animator.isAnimating(h->downAnimationView.get());
  };
  struct Way {
    const char* name;
    std::function<std::shared_ptr<UIView>()> button;
    std::function<bool()> arrived;
  };
  const Way ways[] = {
      {"the camera from home", [&] { return h->cameraButton; }, [&] { return cameraShown(); }},
      {"HOME in the camera", [&] { return footer()->bottomHomeBtn; }, [&] { return cameraGone(); }},
      {"the camera from home again", [&] { return h->cameraButton; },
       [&] { return cameraShown() && footer()->bottomAlbumBtn->isEnabled(); }},
      {"the camera's album", [&] { return footer()->bottomAlbumBtn; },
       [&] { return !camera()->view()->superview() && albumStands(); }},
      {"the album's camera", [&] { return a->btnCamera; }, [&] { return cameraShown() && !a->view()->superview(); }},
      {"HOME in the camera again", [&] { return footer()->bottomHomeBtn; }, [&] { return cameraGone(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const int seen = shutter.turnsChanging();
    tap(way.button());
    ASSERT_TRUE(waitFor(way.arrived)) << "the tap did not take the screens through the shutter";
    EXPECT_GT(shutter.turnsChanging(), seen) << "the shutter did not move";
    EXPECT_EQ(shutter.turnsTakingTouches(), 0) << "a finger reached the screens while the shutter moved";
  }
}
