// The finished picture: drawn from the current mode's canvas (cached while nothing changed),
// saved or shared, and the save question on leaving.
#include "app/collage/CollageViewController.h"

#include <algorithm>
#include <cmath>

#include "app/collage/CollageViewControllerInternal.h"
#include "app/foundation/AppDelegate.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/compositor.h"
#include "platform/ui/window.h"

using namespace platform;
using namespace collage;

namespace {

CGRect times(const CGRect& r, double s) {
  return CGRectMake(r.origin.x * s, r.origin.y * s, r.size.width * s, r.size.height * s);
}

// Whole-pixel edges of a size computed in 32-bit floats: a product that lands a hair above a
// whole number (7997.0005) is that number, not the next pixel.
double wholeEdge(float v) {
  const double r = std::round(static_cast<double>(v));
  return std::fabs(v - r) < 1e-3 ? r : std::ceil(static_cast<double>(v));
}

}  // namespace

// A render: the detached view tree made on the main thread and what the cache needs to know.
// The photo views get their pictures reduced to the drawn size when the tree is drawn.
struct CollageViewController::RenderJob {
  int mode = -1;
  UIImagePtr cached;               // a still valid cached result: nothing to draw
  std::shared_ptr<UIView> root;    // the tree to draw
  double scale = 1.0;
  int key = 0;                     // frame or theme index drawn with
  uint64_t generation = 0;
  std::shared_ptr<PhotoReductions> reductions;
  std::vector<std::shared_ptr<UIImageView>> photoViews;
  std::vector<PhotoReductions::Request> requests;

  // A job of `mode` drawn with `key`, carrying `stillValid` (null when the cache is stale).
  static std::shared_ptr<RenderJob> make(int mode, int key, UIImagePtr stillValid) {
    auto job = std::make_shared<RenderJob>();
    job->mode = mode;
    job->key = key;
    job->cached = std::move(stillValid);
    return job;
  }

  // A photo view of the tree, drawn at `drawn` pixels (upright).
  void addPhoto(const std::shared_ptr<UIImageView>& view, const UIImagePtr& photo, CGSize drawn) {
    photoViews.push_back(view);
    requests.push_back({photo, static_cast<int>(std::lround(drawn.width)), static_cast<int>(std::lround(drawn.height)), nullptr});
  }
  UIImagePtr draw() {
    if (cached) return cached;
    if (!root) return nullptr;
    if (reductions && !requests.empty()) {
      reductions->resolve(requests);
      for (size_t i = 0; i < photoViews.size(); ++i) photoViews[i]->setImage(requests[i].result);
    }
    return imageOfView(*root, scale);
  }
  // Drawn anew, whatever the cache holds.
  UIImagePtr drawAfresh(std::shared_ptr<PhotoReductions> with) {
    cached = nullptr;
    reductions = std::move(with);
    return draw();
  }
};

void CollageViewController::homeButtonPush(UIControl*) {
  if (!modifyImage()) {
    animationExitImageEdit();
    return;
  }
  shake_ = false;
  UIWindow* key = keyWindow();
  if (!o_.alertBackgroundView || !o_.saveAlertView) return;
  if (key) key->addSubview(o_.alertBackgroundView);
  const bool tall = isTallScreen();
  o_.saveAlertView->setFrame(CGRectMake(0, tall ? 568 : 480, 320, 232));
  auto prompt = o_.saveAlertView;
  const double shown = tall ? 336 : 248;
  UIView::animateWithDuration(kFade, [prompt, shown] { moveY(prompt, shown); });
}

void CollageViewController::alertViewButtonsTapped(UIControl* sender) {
  const int tag = sender ? sender->tag() : 0;
  auto prompt = o_.saveAlertView, background = o_.alertBackgroundView;
  const double hidden = isTallScreen() ? 568 : 480;
  UIView::animateWithDuration(kFade, [prompt, hidden] { moveY(prompt, hidden); },
                              [background](bool) {
                                if (background) background->removeFromSuperview();
                              });
  if (tag == 104) {
    shake_ = true;
  } else if (tag == 103) {
    animationExitImageEdit();
  } else if (tag == 102) {
    if (auto a = app()) a->showWaitingAlert(NSLocalizedString("Creating"));
    std::weak_ptr<UIResponder> weak = weak_from_this();
    CollageViewControllerDelegate* delegate = delegate_;
    const bool sends = delegate && delegate->respondsToSelector("collageViewController:endCollageImage:finishBlock:");
    renderInBackground([weak, delegate, sends](UIImagePtr image) {
      auto self = std::static_pointer_cast<CollageViewController>(weak.lock());
      if (!self || !sends) return;
      auto record = std::make_shared<ExtImage>(image, nullptr, Dictionary{});
      // A collage that could not be stored stays on the screen, still unsaved, to be saved again.
      delegate->collageViewControllerEndCollageImageReporting(self.get(), record, [weak](bool saved) {
        dispatch_async(dispatch_get_main_queue(), [weak, saved] {
          auto s = std::static_pointer_cast<CollageViewController>(weak.lock());
          if (!s) return;
          if (saved) s->animationExitImageEdit();
          else s->shake_ = true;  // back as it was before the save question
        });
      });
    });
  }
}

void CollageViewController::exportImage(UIControl*) {
  // One share at a time: a second tap before the first has reached the share screen (two fingers
  // at once, before the waiting notice covers the button) would save the collage a second time.
  if (sharing_) return;
  sharing_ = true;
  shareLock_.hold();
  const bool changed = modifyImage();
  if (changed)
    if (auto a = app()) a->showWaitingAlert(NSLocalizedString("Creating"));
  shake_ = false;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  CollageViewControllerDelegate* delegate = delegate_;
  const bool sends = delegate && delegate->respondsToSelector("shareImage:image:change:");
  renderInBackground([weak, delegate, sends, changed](UIImagePtr image) {
    auto self = std::static_pointer_cast<CollageViewController>(weak.lock());
    if (self && sends) delegate->shareImage(self.get(), std::make_shared<ExtImage>(image, nullptr, Dictionary{}), changed);
    // Queued after what the share queued on the main thread (its save's outcome, the share
    // screen), so the collage takes the next Share only once this one has reached its screen.
    dispatch_async(dispatch_get_main_queue(), [weak, changed] {
      if (changed)
        if (auto a = app()) a->closeWaitingAlert();
      if (auto s = std::static_pointer_cast<CollageViewController>(weak.lock())) {
        s->sharing_ = false;
        s->shareLock_.release();
      }
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Output

float CollageViewController::saveScale(float H) {
  if (H > 7997) return 7997.0f / H;
  if (H > 4000) return 1.0f;
  if (H > 2500) return 2.0f;
  return 3.0f;
}

std::shared_ptr<CollageViewController::RenderJob> CollageViewController::templateJob() {
  auto job = RenderJob::make(TemplateCollageMode, frameIndex_, !isTemplateModified_ && templateCacheFrame_ == frameIndex_ ? templateSaveImage_ : nullptr);
  if (job->cached) return job;
  auto canvas = makeView<UIImageView>(CGRectIntegral(CGRectMake(0, 0, kCanvasW * 3, kCanvasH * 3)));
  canvas->setBackgroundColor(UIColor::clearColor());
  canvas->setImage(frameBackground(frameIndex_));
  for (auto& cell : templateCells()) {
    auto clip = makeView<UIImageView>(times(cell->frame(), 3));
    clip->setClipsToBounds(true);
    const CGPoint off = cell->contentOffset();
    const CGSize content = cell->contentSize();
    auto photo = makeView<UIImageView>(CGRectMake(-3 * off.x, -3 * off.y, 3 * content.width, 3 * content.height));
    job->addPhoto(photo, cell->image(), CGSizeMake(3 * content.width, 3 * content.height));
    clip->addSubview(photo);
    canvas->addSubview(clip);
  }
  job->root = canvas;
  job->scale = 1.0;
  return job;
}

std::shared_ptr<CollageViewController::RenderJob> CollageViewController::freeJob() {
  auto job = RenderJob::make(FreeCollageMode, themeIndex_, !isFreeModified_ && freeCacheTheme_ == themeIndex_ ? freeSaveImage_ : nullptr);
  if (job->cached) return job;
  restFreeImageViewer();
  if (!o_.freeShowView) return job;
  // A copy of the canvas as it stands: the theme, each print's card with its shadow and photo,
  // at the print's place, scale and turn.
  auto canvas = makeView<UIImageView>(CGRectMake(0, 0, o_.freeShowView->bounds().size.width, o_.freeShowView->bounds().size.height));
  canvas->setImage(o_.freeShowView->image());
  canvas->setContentMode(o_.freeShowView->contentMode());
  canvas->setBackgroundColor(UIColor::whiteColor());
  canvas->setClipsToBounds(true);
  for (auto& print : freePrints()) {
    auto copy = makeView<UIView>();
    copy->setBounds(print->bounds());
    copy->setCenter(print->center());
    copy->setTransform(print->transform());
    copy->setAlpha(print->alpha());
    auto card = makeView<UIView>(print->card()->frame());
    card->setBackgroundColor(print->card()->backgroundColor());
    card->layer()->setShadowOpacity(print->card()->layer()->shadowOpacity());
    card->layer()->setShadowColor(print->card()->layer()->shadowColor());
    card->layer()->setShadowOffset(print->card()->layer()->shadowOffset());
    card->layer()->setShadowRadius(print->card()->layer()->shadowRadius());
    copy->addSubview(card);
    auto photo = makeView<UIImageView>(print->photoView()->frame());
    photo->setContentMode(UIViewContentModeScaleAspectFit);
    // Drawn aspect-fit inside the photo frame, at the print's scale, three times over.
    if (UIImagePtr picture = print->image()) {
      const CGSize box = print->photoView()->frame().size, is = picture->size();
      const double fit = std::min(box.width / is.width, box.height / is.height);
      const CGAffineTransform t = print->transform();
      const double k = 3 * std::sqrt(t.a * t.a + t.b * t.b);
      job->addPhoto(photo, picture, CGSizeMake(is.width * fit * k, is.height * fit * k));
    }
    copy->addSubview(photo);
    canvas->addSubview(copy);
  }
  job->root = canvas;
  job->scale = 3.0;
  return job;
}

std::shared_ptr<CollageViewController::RenderJob> CollageViewController::stitchingJob() {
  auto job = RenderJob::make(StitchingCollageMode, frameIndex_, !isSwitcModified_ && stitchingCacheFrame_ == frameIndex_ ? stitchingSaveImage_ : nullptr);
  if (job->cached) return job;
  if (!o_.stitchingView) return job;
  const float H = static_cast<float>(o_.stitchingView->contentSize().height);
  const float s = saveScale(H);
  const float W = static_cast<float>(o_.stitchingView->frame().size.width);
  auto canvas = makeView<UIImageView>(CGRectMake(0, 0, wholeEdge(s * W), wholeEdge(s * H)));
  canvas->setBackgroundColor(UIColor::clearColor());
  auto background = makeView<UIImageView>(canvas->frame());
  drawStitchingFrame(frameIndex_, background.get(), s);
  canvas->addSubview(background);
  for (auto& piece : stitchingPieces()) {
    auto photo = makeView<UIImageView>(times(piece->frame(), s));
    job->addPhoto(photo, piece->image(), times(piece->frame(), s).size);
    canvas->addSubview(photo);
  }
  job->root = canvas;
  job->scale = 1.0;
  return job;
}

std::shared_ptr<CollageViewController::RenderJob> CollageViewController::prepareResult() {
  std::shared_ptr<RenderJob> job;
  switch (mode_) {
    case TemplateCollageMode: job = templateJob(); break;
    case FreeCollageMode: job = freeJob(); break;
    case StitchingCollageMode: job = stitchingJob(); break;
    default: return nullptr;
  }
  job->generation = generation_;
  job->reductions = reductions_;
  return job;
}

void CollageViewController::storeResult(const RenderJob& job, const UIImagePtr& image) {
  // A result drawn before the screen was cleared belongs to photos that are gone.
  if (job.generation != generation_) return;
  if (job.mode == TemplateCollageMode) {
    templateSaveImage_ = image;
    templateCacheFrame_ = job.key;
    saveFrameIndex_ = job.key;
  } else if (job.mode == FreeCollageMode) {
    freeSaveImage_ = image;
    freeCacheTheme_ = job.key;
    saveThemeIndex_ = job.key;
  } else if (job.mode == StitchingCollageMode) {
    stitchingSaveImage_ = image;
    stitchingCacheFrame_ = job.key;
    saveFrameIndex_ = job.key;
  }
}

UIImagePtr CollageViewController::getResultImage() {
  auto job = prepareResult();
  if (!job) return nullptr;
  UIImagePtr image = job->draw();
  storeResult(*job, image);
  return image;
}

UIImagePtr CollageViewController::drawTemplateImageToSave() { return templateJob()->drawAfresh(reductions_); }
UIImagePtr CollageViewController::drawFreeCollageImageToSave() { return freeJob()->drawAfresh(reductions_); }
UIImagePtr CollageViewController::drawMosaicImageToSave() { return stitchingJob()->drawAfresh(reductions_); }

// The view tree is copied on the main thread; only the drawing and the hand-off run on the
// background queue, and the cache is filled back on the main thread.
void CollageViewController::renderInBackground(std::function<void(UIImagePtr)> deliver) {
  auto job = prepareResult();
  if (!job) {
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [deliver] { deliver(nullptr); });
    return;
  }
  std::weak_ptr<UIResponder> weak = weak_from_this();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [job, weak, deliver]() mutable {
    UIImagePtr image = job->draw();
    // The copied views go back to the main thread with the result and are released there.
    dispatch_async(dispatch_get_main_queue(), [job = std::move(job), weak, image] {
      if (auto self = std::static_pointer_cast<CollageViewController>(weak.lock())) self->storeResult(*job, image);
    });
    deliver(image);
  });
}
