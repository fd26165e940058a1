/*
 * Builds test pictures, reads stored photos back, and drives the editor screen through a headless
 * host with synthetic touches. An EditorFixture test calls launchApp first, then makeEditor, then
 * open, since each step uses what the one before left in the fixture; closeApp takes it all down.
 * Progress is made by pumping the main run loop or the host's clock between steps, not by
 * sleeping. The model getters and closeApp both reach into ImageProcessingModelManager, whose
 * models are static state that outlives a single fixture.
 */
#include "editor_test_support.h"

#include <algorithm>
#include <chrono>

#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/Models/BigApertureModel.h"
#include "app/editor/Models/RotateCropModel.h"
#include "app/editor/Models/WordsModel.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/UIDevice+Hardware.h"
#include "app/foundation/Models/Photo_v1.h"
#include "platform/data/CoreData.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/host.h"
#include "platform/ui/label.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace etest {

namespace {

// The home page's interface file names two labels; this stand-in keeps them and nothing else.
class StandInHome : public UIViewController {
 public:
  using UIViewController::UIViewController;
  void bindNib(NibBinder& b) override {
    b.outlet("titleLabel", title);
    b.outlet("subtitleLabel", subtitle);
  }
  std::shared_ptr<UILabel> title, subtitle;
};

}  // namespace

UIImagePtr checkerboard(int w, int h) {
  auto cg = CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    // The parity of the two square indices picks the shade: (0,0) is dark, (8,0) is light and
    // (8,8) is dark again.
    for (int x = 0; x < w; ++x) row[x] = ((x / 8 + y / 8) & 1) ? 0xFFF0F0F0u : 0xFF101010u;
  }
  return UIImage::imageWithCGImage(cg, 1.0, UIImageOrientationUp);
}

// `half` must be positive, or the division is 0/0. An untouched checkerboard scores 28 when the
// window spans whole squares: one neighbour pair in eight crosses an edge, and each crossing
// differs by 0xF0 - 0x10 = 224.
double contrast(const UIImagePtr& p, int cx, int cy, int half) {
  double sum = 0;
  int n = 0;
  for (int y = cy - half; y < cy + half; ++y)
    for (int x = cx - half; x < cx + half; ++x) {
      // The right neighbour is read too, so cx + half must still be a column of the picture.
      const int a = (p->CGImage()->pixel(x, y) >> 8) & 255, b = (p->CGImage()->pixel(x + 1, y) >> 8) & 255;
      sum += std::abs(a - b);
      ++n;
    }
  return sum / n;
}

// These getters give null when the manager has no model under the key or holds one of another
// type.
std::shared_ptr<RotateCropModel> rotateCropModel() {
  return std::dynamic_pointer_cast<RotateCropModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyRotateCrop));
}
std::shared_ptr<BigApertureModel> apertureModel() {
  return std::dynamic_pointer_cast<BigApertureModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyBigAperture));
}
std::shared_ptr<WordsModel> wordsModel() {
  return std::dynamic_pointer_cast<WordsModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyWords));
}

std::vector<Photo_v1Ptr> storedPhotos(const std::shared_ptr<NSPersistentStoreCoordinator>& c) {
  NSManagedObjectContext ctx(NSConfinementConcurrencyType);
  ctx.setPersistentStoreCoordinator(c);
  NSError err;
  std::vector<Photo_v1Ptr> out;
  // A null fetch result yields an empty vector, the same as a store without photos.
  if (auto objects = ctx.executeFetchRequest(NSFetchRequest("Photo_v1"), &err))
    for (auto& o : *objects)
      if (auto p = std::dynamic_pointer_cast<Photo_v1>(o)) out.push_back(p);
  return out;
}

bool waitFor(const std::function<bool()>& pred, double realSeconds) {
  const auto start = std::chrono::steady_clock::now();
  // The predicate is tested before the clock, so a condition that already holds succeeds even with
  // no time left. The short slices bring control back here to check the wall time.
  while (!pred()) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > realSeconds) return false;
    RunLoop::main().runUntil(pred, 0.05);
  }
  return true;
}

CGPoint centreInWindow(const std::shared_ptr<UIView>& v) {
  const CGRect b = v->bounds();
  return v->convertPoint(CGPointMake(b.size.width / 2, b.size.height / 2), nullptr);
}

bool scrollIntoView(HeadlessHost& host, const std::shared_ptr<UIView>& row, const std::shared_ptr<UIView>& v,
                    double screenWidth) {
  const double half = v->bounds().size.width / 2;
  for (int attempt = 0; attempt < 12; ++attempt) {
    const CGPoint c = centreInWindow(v);
    // Only the horizontal extent counts; a view wider than the screen can never pass.
    if (c.x - half >= 0 && c.x + half <= screenWidth) return true;
    // Each drag is capped at 120 points. With a 320-point screen and a centre at 500, dx is -340
    // clamped to -120, so the finger goes from 160 to 40. Positions are measured afresh on each
    // attempt because the row has moved.
    const double y = centreInWindow(row).y, dx = std::clamp(screenWidth / 2 - c.x, -120.0, 120.0);
    host.drag(CGPointMake(screenWidth / 2, y), CGPointMake(screenWidth / 2 + dx, y), 0.4, 12);
    host.wait(1.5);
  }
  return false;
}

// Defined here because the header only forward-declares HeadlessHost, and unique_ptr needs the
// complete type to delete it.
EditorFixture::EditorFixture() = default;
EditorFixture::~EditorFixture() = default;

void EditorFixture::launchApp(const std::string& model, CGSize screen, double scale) {
  UIDeviceHardware::setPlatformForTesting(model);
  hostUI = std::make_unique<HeadlessHost>(screen, scale, true);
  AppDelegate::setHomePageFactory([](const std::string& nib) { return std::make_shared<StandInHome>(nib); });
  app = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(app);
  UIApplication::sharedApplication().finishLaunching();
  // A failed ASSERT_TRUE returns from this function only: the window stays unattached, and the
  // caller carries on unless it checks for a fatal failure.
  ASSERT_TRUE(waitFor([&] { return app->launchWorkDone(); }, 60));
  hostUI->attachWindow(app->window());
  // What the launch shows has come to rest before a test's first tap: the location alert holds the
  // touches while it pops in.
  hostUI->wait(0.3);
}

void EditorFixture::makeEditor(const std::shared_ptr<ImageEditViewControllerDelegate>& host, bool tallScreen) {
  editor = std::make_shared<ImageEditViewController>(ImageEditViewController::nibNameForScreen(tallScreen));
  editor->setDelegate(host);
}

void EditorFixture::open(const ExtImagePtr& record) {
  // The record is set before view() is first asked for here, since a view controller loads its
  // view on demand.
  editor->setSelectedExtImage(record);
  app->window()->addSubview(editor->view());
  editor->viewWillAppear(false);
}

// From (100, 200) with dx = 40 and dy = 0, the finger passes x = 112, 132 and 152 and lifts at
// 152, so it ends 12 points further right than dx alone says.
void EditorFixture::pan(CGPoint from, double dx, double dy) {
  hostUI->touchDown(1, from);
  hostUI->wait(0.02);
  hostUI->touchMove(1, CGPointMake(from.x + 12, from.y));
  hostUI->wait(0.02);
  hostUI->touchMove(1, CGPointMake(from.x + 12 + dx / 2, from.y + dy / 2));
  hostUI->wait(0.02);
  hostUI->touchMove(1, CGPointMake(from.x + 12 + dx, from.y + dy));
  hostUI->wait(0.02);
  hostUI->touchUp(1, CGPointMake(from.x + 12 + dx, from.y + dy));
  hostUI->wait(0.05);
}

// Work in flight is drained before anything is released, and again after the editor and models are
// gone. The host check lets this run when launchApp was never called.
void EditorFixture::closeApp(const std::function<void()>& releaseHost) {
  dispatchWaitIdle();
  if (hostUI) hostUI->wait(1);
  if (releaseHost) releaseHost();
  editor.reset();
  ImageProcessingModelManager::clearAllImageModels();
  dispatchWaitIdle();
  hostUI.reset();
  app.reset();
  // The run loop, the application object and the device model are process-wide, so they are reset
  // here to keep one test's state out of the next.
  RunLoop::main().reset();
  UIApplication::sharedApplication().reset();
  UIDeviceHardware::setPlatformForTesting("");
}

}  // namespace etest
