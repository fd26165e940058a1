#include "app/collage/CollageViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/compositor.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

constexpr double kCanvasW = 248, kCanvasH = 308;
constexpr double kMenuWidth = 229;
constexpr double kFade = 0.3;
constexpr int kSwipeDistance = 6;
constexpr float kShakeThreshold = 0.9f;

std::shared_ptr<AppDelegate> app() { return AppDelegate::getInstance(); }

void playNormalSound() {
  if (auto a = app()) a->playNormalBtnSound();
}

UIWindow* keyWindow() { return UIApplication::sharedApplication().keyWindow(); }

void lockTouches(bool locked) {
  if (UIWindow* w = keyWindow()) w->setUserInteractionEnabled(!locked);
}

std::string format(const char* fmt, int value) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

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
};

CollageViewController::CollageViewController(std::string nibName) : UIViewController(std::move(nibName)) {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  random_ = [engine] { return static_cast<uint32_t>((*engine)()); };
}

CollageViewController::~CollageViewController() {
  if (accelerometer_ && accelerometer_->delegate() == this) accelerometer_->setDelegate(nullptr);
  NSNotificationCenter::defaultCenter().removeObserver(this);
  for (auto& cell : templateCells()) cell->setExDelegate(nullptr);
  for (auto& print : freePrints()) print->setDelegate(nullptr);
  for (auto& piece : stitchingPieces()) piece->setDelegate(nullptr);
  if (frameView_) frameView_->setFrameDelegate(nullptr);
  if (themeView_) themeView_->setFrameDelegate(nullptr);
  if (templatePan_) templatePan_->setDelegate(nullptr);
  if (freePan_) freePan_->setDelegate(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Loading

void CollageViewController::bindNib(NibBinder& b) {
  b.outlet("templateButton", o_.templateButton);
  b.outlet("freeButto", o_.freeButto);
  b.outlet("stitchingButton", o_.stitchingButton);
  b.outlet("frameButton", o_.frameButton);
  b.outlet("themeButton", o_.themeButton);
  b.outlet("prePageButton", o_.prePageButton);
  b.outlet("nextPageButton", o_.nextPageButton);
  b.outlet("switchImageButton", o_.switchImageButton);
  b.outlet("rotateImageButton", o_.rotateImageButton);
  b.outlet("cancelButton", o_.cancelButton);
  b.outlet("homeButton", o_.homeButton);
  b.outlet("exportButton", o_.exportButton);
  b.outlet("exportSaveButton", o_.exportSaveButton);
  b.outlet("exportShareButton", o_.exportShareButton);
  b.outlet("addButton", o_.addButton);
  b.outlet("templateView", o_.templateView);
  b.outlet("freeView", o_.freeView);
  b.outlet("stitchingView", o_.stitchingView);
  b.outlet("templateShowView", o_.templateShowView);
  b.outlet("freeShowView", o_.freeShowView);
  b.outlet("templatePage", o_.templatePage);
  b.outlet("freePage", o_.freePage);
  b.outlet("frameParentView", o_.frameParentView);
  b.outlet("frameBKView", o_.frameBKView);
  b.outlet("frameTap", o_.frameTap);
  b.outlet("addImageView", o_.addImageView);
  b.outlet("menuView", o_.menuView);
  b.outlet("trangleView", o_.trangleView);
  b.outlet("mainView", o_.mainView);
  b.outlet("importView", o_.importView);
  b.outlet("tabView", o_.tabView);
  b.outlet("alertBackgroundView", o_.alertBackgroundView);
  b.outlet("saveAlertView", o_.saveAlertView);
  auto act = [&](const char* sel, void (CollageViewController::*fn)(UIControl*)) {
    b.action(sel, [this, fn](NibBinder::Sender s) { (this->*fn)(dynamic_cast<UIControl*>(s)); });
  };
  act("templateButtonPush:", &CollageViewController::templateButtonPush);
  act("stitchingButtonPush:", &CollageViewController::stitchingButtonPush);
  act("freeButtonPush:", &CollageViewController::freeButtonPush);
  act("frameButtonPush:", &CollageViewController::frameButtonPush);
  act("themeButton:", &CollageViewController::themeButton);
  act("onPrePage:", &CollageViewController::onPrePage);
  act("onNextPage:", &CollageViewController::onNextPage);
  act("openButtonPush:", &CollageViewController::openButtonPush);
  act("switchImage:", &CollageViewController::switchImage);
  act("rotateImage:", &CollageViewController::rotateImage);
  act("cancelSelectImage:", &CollageViewController::cancelSelectImage);
  act("exportImage:", &CollageViewController::exportImage);
  act("homeButtonPush:", &CollageViewController::homeButtonPush);
  act("alertViewButtonsTapped:", &CollageViewController::alertViewButtonsTapped);
  // Save and share buttons of the import panel do nothing of their own.
  b.action("saveButtonPush:", [](NibBinder::Sender) {});
  b.action("shareImage:", [](NibBinder::Sender) {});
}

void CollageViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // The recognizers sit on views that may outlive the screen: they reach it through a weak link.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<CollageViewController>(weak.lock()); };
  tabTap_ = std::make_shared<UITapGestureRecognizer>([self](UITapGestureRecognizer* g) {
    if (auto s = self(); s && g->state() == UIGestureRecognizerStateEnded) s->tapBlankView();
  });
  if (o_.tabView) o_.tabView->addGestureRecognizer(tabTap_);
  frameTapRecognizer_ = std::make_shared<UITapGestureRecognizer>([self](UITapGestureRecognizer* g) {
    if (auto s = self(); s && g->state() == UIGestureRecognizerStateEnded) s->disappearFrame();
  });
  if (o_.frameTap) o_.frameTap->addGestureRecognizer(frameTapRecognizer_);
  // Swipes on the canvases step through the layouts.
  templatePan_ = std::make_shared<UIPanGestureRecognizer>([self](UIPanGestureRecognizer* g) {
    if (auto s = self()) s->otherTemplate(g);
  });
  templatePan_->setMaximumNumberOfTouches(1);
  freePan_ = std::make_shared<UIPanGestureRecognizer>([self](UIPanGestureRecognizer* g) {
    if (auto s = self()) s->otherFreeTemplate(g);
  });
  freePan_->setMaximumNumberOfTouches(1);
  templatePan_->setDelegate(this);
  freePan_->setDelegate(this);
  if (o_.templateShowView) {
    o_.templateShowView->setUserInteractionEnabled(true);
    o_.templateShowView->addGestureRecognizer(templatePan_);
  }
  if (o_.freeShowView) {
    o_.freeShowView->setClipsToBounds(true);
    o_.freeShowView->setExclusiveTouch(true);
    o_.freeShowView->setUserInteractionEnabled(true);
    o_.freeShowView->addGestureRecognizer(freePan_);
  }
  for (auto* button : {&o_.templateButton, &o_.freeButto, &o_.stitchingButton, &o_.frameButton, &o_.themeButton,
                       &o_.exportSaveButton, &o_.exportShareButton, &o_.addButton, &o_.prePageButton,
                       &o_.nextPageButton, &o_.switchImageButton, &o_.rotateImageButton, &o_.cancelButton,
                       &o_.homeButton, &o_.exportButton})
    if (*button) (*button)->setExclusiveTouch(true);
  // The save prompt lives on the key window while it is up.
  if (o_.alertBackgroundView) o_.alertBackgroundView->removeFromSuperview();
}

void CollageViewController::viewDidUnload() {
  o_ = Outlets{};
  UIViewController::viewDidUnload();
}

void CollageViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  shake_ = false;
  accelerometer_ = &UIAccelerometer::sharedAccelerometer();
  accelerometer_->setDelegate(this);
  accelerometer_->setUpdateInterval(0.2);
  startTemplateCollage();
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification&) { shareExitEnterCollage(); }, "ShareExitEnterCollage");
}

void CollageViewController::viewWillDisappear(bool animated) {
  if (accelerometer_ && accelerometer_->delegate() == this) accelerometer_->setDelegate(nullptr);
  NSNotificationCenter::defaultCenter().removeObserver(this, "ShareExitEnterCollage");
  UIViewController::viewWillDisappear(animated);
}

void CollageViewController::shareExitEnterCollage() { shake_ = true; }

bool CollageViewController::gestureRecognizerShouldReceiveTouch(UIGestureRecognizer* g, UITouch* touch) {
  return touch && g->view() && touch->view() == g->view();
}

bool CollageViewController::isTallScreen() const {
  if (auto a = app()) return a->isNewRatioOfScreen();
  return nibName().find("-legacy") == std::string::npos;
}

void CollageViewController::selectTab(UIButton* selected) {
  for (UIButton* b : {o_.templateButton.get(), o_.stitchingButton.get(), o_.freeButto.get()})
    if (b) b->setSelected(b == selected);
}

void CollageViewController::setAllModified() { isTemplateModified_ = isFreeModified_ = isSwitcModified_ = true; }
void CollageViewController::setAllRebuild() {
  needAddViewForTemplate_ = needAddViewForFree_ = needAddViewForStitching_ = true;
}

void CollageViewController::startTemplateCollage() {
  const size_t n = collageImages_.size();
  if (n >= 2 && n <= 9) {
    setAllModified();
    setAllRebuild();
    selectTab(o_.templateButton.get());
    removeAllViews(true);
    drawTemplate();
    if (o_.templateShowView) o_.templateShowView->setAlpha(0);
    view()->setAlpha(1);
    auto canvas = o_.templateShowView;
    UIView::animateWithDuration(kFade, [canvas] {
      if (canvas) canvas->setAlpha(1);
    });
    return;
  }
  std::weak_ptr<UIResponder> weak = weak_from_this();
  dispatch_async(dispatch_get_main_queue(), [weak] {
    if (auto self = std::static_pointer_cast<CollageViewController>(weak.lock())) self->animationExitImageEditToHome(false);
  });
}

bool CollageViewController::modifyImage() const {
  switch (mode_) {
    case TemplateCollageMode: return frameIndex_ != saveFrameIndex_ || isTemplateModified_;
    case StitchingCollageMode: return frameIndex_ != saveFrameIndex_ || isSwitcModified_;
    case FreeCollageMode: return themeIndex_ != saveThemeIndex_ || isFreeModified_;
    default: return true;
  }
}

void CollageViewController::setModifyImage(bool modified) {
  if (mode_ == TemplateCollageMode) isTemplateModified_ = modified;
  else if (mode_ == StitchingCollageMode) isSwitcModified_ = modified;
  else if (mode_ == FreeCollageMode) isFreeModified_ = modified;
}

// ---------------------------------------------------------------------------------------------
// Modes

void CollageViewController::templateButtonPush(UIControl*) {
  playNormalSound();
  if (mode_ == TemplateCollageMode) return;
  selectTab(o_.templateButton.get());
  enterTemplateMode();
}

void CollageViewController::stitchingButtonPush(UIControl*) {
  playNormalSound();
  if (mode_ == StitchingCollageMode) return;
  selectTab(o_.stitchingButton.get());
  enterStitchingMode();
}

void CollageViewController::freeButtonPush(UIControl*) {
  playNormalSound();
  if (mode_ == FreeCollageMode) return;
  selectTab(o_.freeButto.get());
  enterFreeMode();
}

namespace {
void fadeModes(const std::shared_ptr<UIView>& on, const std::vector<std::shared_ptr<UIView>>& off,
               const std::vector<std::shared_ptr<UIButton>>& pageButtons, double pageAlpha) {
  UIView::animateWithDuration(kFade, [on, off, pageButtons, pageAlpha] {
    for (auto& v : off)
      if (v) v->setAlpha(0);
    if (on) on->setAlpha(1);
    for (auto& b : pageButtons)
      if (b && (pageAlpha == 0 || b->alpha() == 0)) b->setAlpha(pageAlpha);
  });
}
}  // namespace

void CollageViewController::enterTemplateMode() {
  mode_ = TemplateCollageMode;
  if (o_.freePage) o_.freePage->setHidden(true);
  if (o_.templatePage) o_.templatePage->setHidden(false);
  disappearFrameView(true);
  restFreeImageViewer();
  if (o_.frameButton) o_.frameButton->setAlpha(1);
  if (o_.themeButton) o_.themeButton->setAlpha(0);
  if (needAddViewForTemplate_) drawTemplate();
  fadeModes(o_.templateView, {o_.freeView, o_.stitchingView}, {o_.prePageButton, o_.nextPageButton}, 1);
}

void CollageViewController::enterFreeMode() {
  disappearFrameView(true);
  clearSelectImageView();
  if (o_.freePage) o_.freePage->setHidden(false);
  if (o_.templatePage) o_.templatePage->setHidden(true);
  mode_ = FreeCollageMode;
  if (o_.frameButton) o_.frameButton->setAlpha(0);
  if (o_.themeButton) {
    o_.themeButton->setAlpha(1);
    o_.themeButton->setHidden(false);
  }
  if (needAddViewForFree_) drawFreeTemplate();
  fadeModes(o_.freeView, {o_.templateView, o_.stitchingView}, {o_.prePageButton, o_.nextPageButton}, 1);
}

void CollageViewController::enterStitchingMode() {
  disappearFrameView(true);
  clearSelectImageView();
  restFreeImageViewer();
  if (o_.freePage) o_.freePage->setHidden(true);
  if (o_.templatePage) o_.templatePage->setHidden(true);
  mode_ = StitchingCollageMode;
  if (o_.frameButton) o_.frameButton->setAlpha(1);
  if (o_.themeButton) o_.themeButton->setAlpha(0);
  if (needAddViewForStitching_) drawStitchingImage();
  fadeModes(o_.stitchingView, {o_.templateView, o_.freeView}, {o_.prePageButton, o_.nextPageButton}, 0);
}

// ---------------------------------------------------------------------------------------------
// Layout catalogue

std::string CollageViewController::templateDir() const {
  return NSBundle::mainBundle().resourcePath() + format("/Template/%dPhoto", static_cast<int>(collageImages_.size()));
}
std::string CollageViewController::templatePath(int k) const {
  return templateDir() + format("/%d.graffle/data.plist", k);
}
std::string CollageViewController::freeTemplateDir() const {
  return NSBundle::mainBundle().resourcePath() +
         format("/FreeTemplate/%dPhoto", static_cast<int>(collageImages_.size()));
}
std::string CollageViewController::freeTemplatePath(int k) const {
  return freeTemplateDir() + format("/%d.graffle/data.plist", k);
}

uint32_t CollageViewController::nextRandom() { return random_ ? random_() : 0u; }

// Every entry of the folder counts as a layout; a missing folder keeps the previous count.
int CollageViewController::countEntries(const std::string& dir, int previous) const {
  if (!NSFileManager::defaultManager().fileExistsAtPath(dir)) return previous;
  auto entries = NSFileManager::defaultManager().contentsOfDirectoryAtPath(dir);
  return entries ? static_cast<int>(entries->size()) : 0;
}

namespace {
// No layout for this photo count: the canvas keeps only its background, and the user is told.
void noLayoutNotice() {
  auto notice = std::make_shared<QXAlertView>(NSLocalizedString("CollageNoLayout"));
  notice->show();
}
}  // namespace

void CollageViewController::randomTemplateIndex() {
  templateCount_ = countEntries(templateDir(), templateCount_);
  if (templateCount_ <= 0) {
    templateIndex_ = 0;
    noLayoutNotice();
    return;
  }
  templateIndex_ = static_cast<int>(nextRandom() % static_cast<uint32_t>(templateCount_)) + 1;
}

void CollageViewController::randomFreeTemplateIndex() {
  freeTemplateCount_ = countEntries(freeTemplateDir(), freeTemplateCount_);
  if (freeTemplateCount_ <= 0) {
    freeTemplateIndex_ = 0;
    noLayoutNotice();
    return;
  }
  freeTemplateIndex_ = static_cast<int>(nextRandom() % static_cast<uint32_t>(freeTemplateCount_)) + 1;
}

namespace {
int stepBack(int index, int count) { return index == 1 ? count : index - 1; }
int stepOn(int index, int count) { return index == count ? 1 : index + 1; }
}  // namespace

void CollageViewController::usePreviousTemplate() {
  templateIndex_ = stepBack(templateIndex_, templateCount_);
  changeOtherTemplate();
}
void CollageViewController::useNextTemplate() {
  templateIndex_ = stepOn(templateIndex_, templateCount_);
  changeOtherTemplate();
}
void CollageViewController::usePreviousFreeTemplate() {
  freeTemplateIndex_ = stepBack(freeTemplateIndex_, freeTemplateCount_);
  changeOtherFreeTemplate();
}
void CollageViewController::useNextFreeTemplate() {
  freeTemplateIndex_ = stepOn(freeTemplateIndex_, freeTemplateCount_);
  changeOtherFreeTemplate();
}

void CollageViewController::onPrePage(UIControl*) {
  if (mode_ == TemplateCollageMode) usePreviousTemplate();
  else if (mode_ == FreeCollageMode) usePreviousFreeTemplate();
}

void CollageViewController::onNextPage(UIControl*) {
  if (mode_ == TemplateCollageMode) useNextTemplate();
  else if (mode_ == FreeCollageMode) useNextFreeTemplate();
}

void CollageViewController::otherTemplate(UIPanGestureRecognizer* g) {
  if (g->state() == UIGestureRecognizerStateBegan) {
    // The pan begins only once the finger has moved a little: the swipe counts from where it
    // went down.
    const CGPoint at = g->locationInView(g->view()), moved = g->translationInView(g->view());
    startXY_ = CGPointMake(at.x - moved.x, at.y - moved.y);
  } else if (g->state() == UIGestureRecognizerStateEnded) {
    const int d = static_cast<int>(g->locationInView(g->view()).x - startXY_.x);
    if (d <= -kSwipeDistance) usePreviousTemplate();
    else if (d >= kSwipeDistance) useNextTemplate();
  }
}

void CollageViewController::otherFreeTemplate(UIPanGestureRecognizer* g) {
  if (g->state() == UIGestureRecognizerStateBegan) {
    // The pan begins only once the finger has moved a little: the swipe counts from where it
    // went down.
    const CGPoint at = g->locationInView(g->view()), moved = g->translationInView(g->view());
    startXY_ = CGPointMake(at.x - moved.x, at.y - moved.y);
  } else if (g->state() == UIGestureRecognizerStateEnded) {
    const int d = static_cast<int>(g->locationInView(g->view()).x - startXY_.x);
    if (d <= -kSwipeDistance) usePreviousFreeTemplate();
    else if (d >= kSwipeDistance) useNextFreeTemplate();
  }
}

// ---------------------------------------------------------------------------------------------
// Template mode

UIImagePtr CollageViewController::frameBackground(int index) const {
  UIImagePtr png = UIImage::imageNamed(format("Template Background%d.png", index + 1));
  return png ? png : UIImage::imageNamed(format("Template Background%d.jpg", index + 1));
}

std::vector<std::shared_ptr<ImageVieweEX>> CollageViewController::templateCells() const {
  std::vector<std::shared_ptr<ImageVieweEX>> out;
  if (!o_.templateShowView) return out;
  for (auto& v : o_.templateShowView->subviews())
    if (auto c = std::dynamic_pointer_cast<ImageVieweEX>(v)) out.push_back(c);
  return out;
}

void CollageViewController::drawTemplate() {
  needAddViewForTemplate_ = false;
  shake_ = true;
  if (!o_.templateShowView) return;
  o_.templateShowView->setImage(frameBackground(frameIndex_));
  randomTemplateIndex();
  if (o_.templatePage) {
    o_.templatePage->setNumberOfPages(templateCount_);
    o_.templatePage->setCurrentPage(templateIndex_ - 1);
    o_.templatePage->setHidden(false);
  }
  if (o_.freePage) o_.freePage->setHidden(true);
  auto layout = Template::createPhotoPage(templatePath(templateIndex_));
  if (collageImages_.empty() || layout->photos().size() != collageImages_.size()) return;
  for (size_t i = 0; i < collageImages_.size(); ++i) {
    const CGRect R = layout->rectAt(i);
    const UIImagePtr& photo = collageImages_[i];
    std::shared_ptr<ImageVieweEX> cell;
    if (!recycleImageVieweEXs_.empty()) {
      cell = recycleImageVieweEXs_.front();
      recycleImageVieweEXs_.erase(recycleImageVieweEXs_.begin());
      cell->setFrame(R);
      cell->setImage(photo);
    } else {
      cell = makeView<ImageVieweEX>(R, ImageVieweEX::makeFrameWithImage(photo, R).size, photo);
    }
    o_.templateShowView->addSubview(cell);
    cell->setExDelegate(this);
  }
}

void CollageViewController::changeOtherTemplate() {
  isTemplateModified_ = true;
  auto layout = Template::createPhotoPage(templatePath(templateIndex_));
  auto cells = templateCells();
  // A layout that does not have a slot for every cell leaves the canvas as it is.
  if (cells.empty() || layout->photos().size() != cells.size()) {
    clearSelectImageView();
    return;
  }
  UIView::animateWithDuration(
      kFade,
      [cells, layout] {
        for (size_t k = 0; k < cells.size(); ++k) cells[k]->resetRect(layout->rectAt(k));
      },
      [weak = weak_from_this()](bool) {
        auto self = std::static_pointer_cast<CollageViewController>(weak.lock());
        if (self && self->o_.templatePage) self->o_.templatePage->setCurrentPage(self->templateIndex_ - 1);
      });
  clearSelectImageView();
}

void CollageViewController::setSelectView(ImageVieweEX* cell) {
  if (!cell || cell == selectImageView_) return;
  auto root = view();
  if (o_.menuView && o_.templateShowView) {
    const CGPoint O = o_.templateShowView->convertPoint(cell->frame().origin, root.get());
    const CGRect cf = cell->frame();
    double x = O.x + (cf.size.width - kMenuWidth) / 2;
    if (x < 0) x = 0;
    else if (x + kMenuWidth > root->bounds().size.width) x = root->bounds().size.width - kMenuWidth;
    const CGRect mf = o_.menuView->frame();
    o_.menuView->setFrame(CGRectMake(x, O.y + cf.size.height, mf.size.width, mf.size.height));
    if (o_.trangleView) {
      const CGPoint c = o_.templateShowView->convertPoint(cell->center(), o_.menuView.get());
      o_.trangleView->setCenter(CGPointMake(c.x, o_.trangleView->center().y));
    }
    o_.menuView->setHidden(false);
  }
  if (selectImageView_) selectImageView_->layer()->setBorderWidth(0);
  selectImageView_ = cell;
  cell->layer()->setBorderColor(UIColor::blueColor());
  cell->layer()->setBorderWidth(2);
}

void CollageViewController::clearSelectImageView() {
  if (o_.menuView) o_.menuView->setHidden(true);
  if (selectImageView_) selectImageView_->layer()->setBorderWidth(0);
  selectImageView_ = nullptr;
}

void CollageViewController::cancelSelectImage(UIControl*) { clearSelectImageView(); }

void CollageViewController::tap(ImageVieweEX* cell) {
  if (cell == selectImageView_) clearSelectImageView();
  else setSelectView(cell);
}

void CollageViewController::scroll(ImageVieweEX* cell) {
  isTemplateModified_ = true;
  if (mode_ == TemplateCollageMode && cell != selectImageView_) setSelectView(cell);
}

bool CollageViewController::pan(ImageVieweEX* cell, CGPoint point) {
  for (auto& target : templateCells()) {
    if (!CGRectContainsPoint(target->frame(), point)) continue;
    isTemplateModified_ = true;
    cell->exchangeSuperView(target.get());
    return true;
  }
  return false;
}

void CollageViewController::rotateImage(UIControl*) {
  if (!selectImageView_) return;
  UIImagePtr photo = selectImageView_->image();
  if (!photo) return;
  UIImageOrientation o = photo->imageOrientation();
  switch (o) {
    case UIImageOrientationUp: o = UIImageOrientationRight; break;
    case UIImageOrientationDown: o = UIImageOrientationLeft; break;
    case UIImageOrientationLeft: o = UIImageOrientationUp; break;
    case UIImageOrientationRight: o = UIImageOrientationDown; break;
    default: break;
  }
  selectImageView_->setImageIsScale(UIImage::imageWithCGImage(photo->CGImage(), 1.0, o), true);
  isTemplateModified_ = true;
}

// ---------------------------------------------------------------------------------------------
// Free mode

std::vector<std::shared_ptr<FreeImageViewer>> CollageViewController::freePrints() const {
  std::vector<std::shared_ptr<FreeImageViewer>> out;
  if (!o_.freeShowView) return out;
  for (auto& v : o_.freeShowView->subviews())
    if (auto p = std::dynamic_pointer_cast<FreeImageViewer>(v)) out.push_back(p);
  return out;
}

CGRect CollageViewController::freeRectWithImage(const CGRect& R, const UIImagePtr& image) const {
  const CGSize is = image ? image->size() : R.size;
  double w = R.size.width, h = w * (is.height / is.width);
  if (is.width / R.size.width < is.height / R.size.height) {
    h = R.size.height;
    w = h * (is.width / is.height);
  }
  return CGRectIntegral(CGRectMake(R.origin.x, R.origin.y, w + 6, h + 6));
}

void CollageViewController::drawFreeTemplate() {
  needAddViewForFree_ = false;
  shake_ = true;
  if (o_.freePage) o_.freePage->setHidden(false);
  if (o_.templatePage) o_.templatePage->setHidden(true);
  if (!o_.freeShowView) return;
  o_.freeShowView->setImage(UIImage::imageNamed(format("Background %d.jpg", themeIndex_ + 1)));
  randomFreeTemplateIndex();
  if (o_.freePage) {
    o_.freePage->setNumberOfPages(freeTemplateCount_);
    o_.freePage->setCurrentPage(freeTemplateIndex_ - 1);
  }
  auto layout = FreeTemplate::createPhotoPage(freeTemplatePath(freeTemplateIndex_));
  if (layout->photos().size() != collageImages_.size()) return;
  const CGSize limit = CGSizeMake(kCanvasW, kCanvasH);
  for (size_t i = 0; i < collageImages_.size(); ++i) {
    const FreePhotoPtr& slot = layout->photos()[i];
    const UIImagePtr& photo = collageImages_[i];
    const CGRect C = freeRectWithImage(slot->rect(), photo);
    std::shared_ptr<FreeImageViewer> print;
    if (!recycleFreeImageViewers_.empty()) {
      print = recycleFreeImageViewers_.front();
      recycleFreeImageViewers_.erase(recycleFreeImageViewers_.begin());
      print->setRectAndImage(C, photo);
    } else {
      print = makeView<FreeImageViewer>(C, photo);
    }
    o_.freeShowView->addSubview(print);
    print->setDelegate(this);
    print->setTransform(CGAffineTransformMakeRotation(slot->roration()));
    const CGSize b = print->bounds().size;
    print->setCenter(FreeImageViewer::keepInside(print->center(), b, limit));
    const CGPoint c = print->center();
    print->setOrginalRect(CGRectMake(c.x - b.width / 2, c.y - b.height / 2, C.size.width, C.size.height));
  }
}

void CollageViewController::changeOtherFreeTemplate() {
  isFreeModified_ = true;
  auto layout = FreeTemplate::createPhotoPage(freeTemplatePath(freeTemplateIndex_));
  if (layout->photos().size() != collageImages_.size()) return;
  auto prints = freePrints();
  if (prints.size() != layout->photos().size()) return;
  std::vector<CGRect> cards;
  for (size_t k = 0; k < prints.size(); ++k) cards.push_back(freeRectWithImage(layout->photos()[k]->rect(), prints[k]->image()));
  UIView::animateWithDuration(
      kFade,
      [prints, layout, cards] {
        for (size_t k = 0; k < prints.size(); ++k) {
          prints[k]->setTransform(CGAffineTransformMakeRotation(layout->photos()[k]->roration()));
          prints[k]->changeRect(cards[k]);
        }
      },
      [weak = weak_from_this()](bool) {
        auto self = std::static_pointer_cast<CollageViewController>(weak.lock());
        if (self && self->o_.freePage) self->o_.freePage->setCurrentPage(self->freeTemplateIndex_ - 1);
      });
}

void CollageViewController::restFreeImageViewer() {
  for (auto& p : freePrints()) p->setRoration(true);
}

void CollageViewController::tapFree(FreeImageViewer* print) {
  if (print->rorationShow()) {
    print->setRoration(true);
  } else {
    restFreeImageViewer();
    print->setRoration(false);
  }
}

void CollageViewController::modifyFreeImage() { isFreeModified_ = true; }

// ---------------------------------------------------------------------------------------------
// Stitching mode

std::vector<std::shared_ptr<ImageViewDrag>> CollageViewController::stitchingPieces() const {
  std::vector<std::shared_ptr<ImageViewDrag>> out;
  if (!o_.stitchingView) return out;
  for (auto& v : o_.stitchingView->subviews())
    if (auto p = std::dynamic_pointer_cast<ImageViewDrag>(v)) out.push_back(p);
  return out;
}

void CollageViewController::drawStitchingImage() {
  needAddViewForStitching_ = false;
  if (!o_.stitchingView) return;
  const double frameWidth = o_.stitchingView->frame().size.width;
  const double W = std::trunc(frameWidth - 20);
  double y = 10;
  for (const UIImagePtr& photo : collageImages_) {
    const CGSize is = photo ? photo->size() : CGSizeMake(1, 1);
    // W x ih first: whole numbers stay whole (300 x 1235 / 300 is 1235, not 1234.999...).
    const double h = std::trunc(W * is.height / is.width);
    const CGRect f = CGRectMake(10, y, W, h);
    std::shared_ptr<ImageViewDrag> piece;
    if (!recycleImageViewDrags_.empty()) {
      piece = recycleImageViewDrags_.front();
      recycleImageViewDrags_.erase(recycleImageViewDrags_.begin());
      piece->setRectAndImage(f, photo);
    } else {
      piece = makeView<ImageViewDrag>(f, photo);
      piece->setDelegate(this);
    }
    o_.stitchingView->addSubview(piece);
    piece->setParentView(o_.stitchingView.get());
    y += h + 10;
  }
  const double T = y;
  o_.stitchingView->setContentSize(CGSizeMake(frameWidth, T));
  if (!stitchingFrameView_) stitchingFrameView_ = makeView<UIImageView>();
  stitchingFrameView_->setFrame(CGRectIntegral(CGRectMake(0, 0, frameWidth, T)));
  drawStitchingFrame(frameIndex_, stitchingFrameView_.get(), 1);
  o_.stitchingView->addSubview(stitchingFrameView_);
  o_.stitchingView->sendSubviewToBack(stitchingFrameView_);
}

void CollageViewController::drawStitchingFrame(int index, UIView* V, float s) {
  if (!V) return;
  const CGSize size = V->frame().size;
  const CGRect I = CGRectIntegral(CGRectMake(13.0 * s, 13.0 * s, size.width - 26.0 * s, size.height - 26.0 * s));
  const double x = I.origin.x, y = I.origin.y, w = I.size.width, h = I.size.height;
  struct Piece {
    int tag;
    const char* name;
    CGRect frame;
  };
  const Piece pieces[] = {
      {10000, "Bar Template%d.png", I},
      {10001, "lu%d.png", CGRectMake(0, 0, x, y)},
      {10002, "ld%d.png", CGRectMake(0, y + h, x, y)},
      {10003, "ru%d.png", CGRectMake(x + w, 0, x, y)},
      {10004, "rd%d.png", CGRectMake(x + w, y + h, x, y)},
      {10005, "up%d.png", CGRectMake(x, 0, w, y)},
      {10006, "down%d.png", CGRectMake(x, y + h, w, y)},
      {10007, "left%d.png", CGRectMake(0, y, x, h)},
      {10008, "right%d.png", CGRectMake(x + w, y, x, h)},
  };
  for (const Piece& p : pieces) {
    auto iv = std::dynamic_pointer_cast<UIImageView>(V->viewWithTag(p.tag));
    if (!iv) {
      iv = makeView<UIImageView>();
      iv->setTag(p.tag);
      V->addSubview(iv);
    }
    iv->setFrame(p.frame);
    iv->setImage(UIImage::imageNamed(format(p.name, index + 1)));
  }
}

void CollageViewController::modifyDragImage() { isSwitcModified_ = true; }

// ---------------------------------------------------------------------------------------------
// Strips

double CollageViewController::panelY(bool shown) const {
  const bool tall = isTallScreen();
  return shown ? (tall ? 457 : 369) : (tall ? 568 : 480);
}

double CollageViewController::barY(bool shown) const {
  const bool tall = isTallScreen();
  return shown ? (tall ? 446 : 402) : (tall ? 568 : 480);
}

namespace {
void moveY(const std::shared_ptr<UIView>& v, double y) {
  if (!v) return;
  CGRect f = v->frame();
  f.origin.y = y;
  v->setFrame(f);
}
}  // namespace

void CollageViewController::slideStrip(bool) {
  lockTouches(true);
  auto bar = o_.addImageView, panel = o_.frameParentView;
  const double barHidden = barY(false), panelShown = panelY(true);
  UIView::animateWithDuration(
      kFade, [bar, barHidden] { moveY(bar, barHidden); },
      [panel, panelShown](bool) {
        UIView::animateWithDuration(kFade, [panel, panelShown] { moveY(panel, panelShown); },
                                    [](bool) { lockTouches(false); });
      });
}

void CollageViewController::showFrameView() {
  clearSelectImageView();
  if (frameView_) {
    frameView_->setAlpha(1);
  } else {
    std::vector<std::string> names;
    for (int i = 1; i <= 7; ++i) names.push_back(format("collage_frame_%d.png", i));
    frameView_ = makeView<FrameView>(CGRectMake(0, 0, 320, 64), names);
    if (o_.frameParentView) o_.frameParentView->insertSubviewAboveSubview(frameView_, o_.frameBKView.get());
    frameView_->setFrameDelegate(this);
  }
  frameView_->setFrameSelect(frameIndex_);
  slideStrip(true);
}

void CollageViewController::showThemeView() {
  if (themeView_) {
    themeView_->setAlpha(1);
  } else {
    std::vector<std::string> names;
    for (int i = 1; i <= 8; ++i) names.push_back(format("Background %dt.jpg", i));
    themeView_ = makeView<FrameView>(CGRectMake(0, 0, 320, 64), names);
    if (o_.frameParentView) o_.frameParentView->insertSubviewAboveSubview(themeView_, o_.frameBKView.get());
    themeView_->setFrameDelegate(this);
  }
  themeView_->setFrameSelect(themeIndex_);
  slideStrip(true);
}

void CollageViewController::disappearFrameView(bool animated) {
  if (o_.frameTap) o_.frameTap->setHidden(true);
  auto panel = o_.frameParentView, bar = o_.addImageView;
  auto frames = frameView_, themes = themeView_;
  auto frameButton = o_.frameButton, themeButton = o_.themeButton;
  const double panelHidden = panelY(false), barShown = barY(true);
  auto hideStrips = [frames, themes, frameButton, themeButton] {
    if (frames) frames->setAlpha(0);
    if (themes) themes->setAlpha(0);
    if (frameButton) frameButton->setSelected(false);
    if (themeButton) themeButton->setSelected(false);
  };
  if (!animated) {
    moveY(panel, panelHidden);
    hideStrips();
    moveY(bar, barShown);
    return;
  }
  lockTouches(true);
  UIView::animateWithDuration(
      kFade, [panel, panelHidden] { moveY(panel, panelHidden); },
      [hideStrips, bar, barShown](bool) {
        hideStrips();
        UIView::animateWithDuration(kFade, [bar, barShown] { moveY(bar, barShown); }, [](bool) { lockTouches(false); });
      });
}

void CollageViewController::frameButtonPush(UIControl* sender) {
  playNormalSound();
  auto* button = dynamic_cast<UIButton*>(sender);
  if (button && button->isSelected()) {
    disappearFrameView(true);
    return;
  }
  if (o_.frameTap) o_.frameTap->setHidden(false);
  if (button) button->setSelected(true);
  showFrameView();
}

void CollageViewController::themeButton(UIControl* sender) {
  playNormalSound();
  auto* button = dynamic_cast<UIButton*>(sender);
  if (button && button->isSelected()) {
    disappearFrameView(true);
    return;
  }
  if (o_.frameTap) o_.frameTap->setHidden(false);
  if (button) button->setSelected(true);
  showThemeView();
}

void CollageViewController::disappearFrame() {
  if (o_.frameTap) o_.frameTap->setHidden(true);
  disappearFrameView(true);
}

void CollageViewController::changeFrame(FrameView* strip, int index, int) {
  if (strip == frameView_.get()) {
    frameIndex_ = index;
    if (o_.templateShowView) o_.templateShowView->setImage(frameBackground(index));
    if (stitchingFrameView_) drawStitchingFrame(index, stitchingFrameView_.get(), 1);
  } else if (strip == themeView_.get()) {
    themeIndex_ = index;
    if (o_.freeShowView) o_.freeShowView->setImage(UIImage::imageNamed(format("Background %d.jpg", index + 1)));
  }
}

// ---------------------------------------------------------------------------------------------
// Photos: choosing again, replacing one, recycling

void CollageViewController::openButtonPush(UIControl*) {
  if (!delegate_ || !delegate_->respondsToSelector("collageViewController:imagesForCollageSwitchBlock:")) return;
  shake_ = false;
  restFreeImageViewer();
  std::weak_ptr<UIResponder> weak = weak_from_this();
  delegate_->collageViewControllerImagesForCollageSwitchBlock(this, [weak](bool changed) {
    auto self = std::static_pointer_cast<CollageViewController>(weak.lock());
    if (!self) return;
    self->shake_ = true;
    if (!changed) return;
    const size_t n = self->collageImages_.size();
    if (n >= 2 && n <= 9) {
      self->setAllModified();
      self->setAllRebuild();
      performSelectorOnMainThread([weak] {
        if (auto s = std::static_pointer_cast<CollageViewController>(weak.lock())) s->updateViewForSwitch();
      }, false);
    } else {
      performSelectorOnMainThread([weak] {
        if (auto s = std::static_pointer_cast<CollageViewController>(weak.lock())) s->view()->removeFromSuperview();
      }, false);
    }
  });
}

void CollageViewController::updateViewForSwitch() {
  removeAllViews(true);
  std::shared_ptr<UIView> canvas;
  if (mode_ == FreeCollageMode) {
    drawFreeTemplate();
    canvas = o_.freeShowView;
  } else if (mode_ == StitchingCollageMode) {
    drawStitchingImage();
    canvas = o_.stitchingView;
  } else {
    drawTemplate();
    canvas = o_.templateShowView;
  }
  clearSelectImageView();
  if (!canvas) return;
  canvas->setAlpha(0);
  UIView::animateWithDuration(kFade, [canvas] { canvas->setAlpha(1); });
}

void CollageViewController::loadImageToUpdateView() {
  if (!delegate_ || !delegate_->respondsToSelector("collageViewController:imagesForCollageBlock:")) return;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  delegate_->collageViewControllerImagesForCollageBlock(this, [weak] {
    if (auto self = std::static_pointer_cast<CollageViewController>(weak.lock())) self->startTemplateCollage();
  });
}

void CollageViewController::switchImage(UIControl*) {
  if (!selectImageView_) return;
  UIImagePtr shown = selectImageView_->image();
  if (!shown) return;
  int index = -1;
  // A turned photo shares its bitmap with the photo it came from.
  for (size_t i = 0; i < collageImages_.size(); ++i)
    if (collageImages_[i] && collageImages_[i]->CGImage() == shown->CGImage()) {
      index = static_cast<int>(i);
      break;
    }
  if (index < 0) return;
  shake_ = false;
  if (!delegate_ || !delegate_->respondsToSelector("collageViewController:index:switchCollageBlock:")) return;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  std::weak_ptr<UIView> cellWeak = selectImageView_->sharedFromThis();
  delegate_->collageViewControllerIndexSwitchCollageBlock(this, index, [weak, cellWeak, index](bool changed) {
    auto self = std::static_pointer_cast<CollageViewController>(weak.lock());
    if (!self) return;
    self->shake_ = true;
    if (!changed) return;
    self->setAllModified();
    self->removeAllViews(false);
    self->needAddViewForStitching_ = true;
    self->needAddViewForFree_ = true;
    auto cell = std::static_pointer_cast<ImageVieweEX>(cellWeak.lock());
    if (cell && cell->superview() && static_cast<size_t>(index) < self->collageImages_.size())
      cell->setImage(self->collageImages_[static_cast<size_t>(index)]);
  });
}

namespace {

// Takes the cells of type Cell out of `container`, cleared, into `recycled`; `removes` says which
// of the container's other subviews go too.
template <class Cell, class Removes>
void recycleCells(UIView& container, std::vector<std::shared_ptr<Cell>>& recycled, Removes&& removes) {
  // A copy: removing a view changes the container's list.
  const std::vector<std::shared_ptr<UIView>> subviews = container.subviews();
  for (const auto& v : subviews) {
    auto cell = std::dynamic_pointer_cast<Cell>(v);
    if (cell) {
      cell->clear();
      recycled.push_back(cell);
    }
    if (cell || removes(v)) v->removeFromSuperview();
  }
}

}  // namespace

void CollageViewController::removeAllViews(bool withTemplateCells) {
  if (o_.stitchingView) o_.stitchingView->setContentOffset(CGPointZero);
  const auto every = [](const std::shared_ptr<UIView>&) { return true; };
  if (withTemplateCells && o_.templateShowView) {
    if (selectImageView_) clearSelectImageView();
    recycleCells(*o_.templateShowView, recycleImageVieweEXs_, every);
  }
  if (o_.freeShowView) recycleCells(*o_.freeShowView, recycleFreeImageViewers_, every);
  // The scroll view's own indicator parts are not ours to remove.
  if (o_.stitchingView)
    recycleCells(*o_.stitchingView, recycleImageViewDrags_,
                 [this](const std::shared_ptr<UIView>& v) { return v == stitchingFrameView_; });
}

// ---------------------------------------------------------------------------------------------
// Leaving, clearing, the import panel

void CollageViewController::animationExitImageEditToHome(bool notify) {
  if (notify && delegate_ && delegate_->respondsToSelector("returnFromCollageViewController:"))
    delegate_->returnFromCollageViewController(this);
  auto root = view();
  if (root->alpha() <= 0) {
    root->setAlpha(1);
    clearAll();
    root->removeFromSuperview();
    return;
  }
  std::weak_ptr<UIResponder> weak = weak_from_this();
  UIView::animateWithDuration(0.6, [root] { root->setAlpha(0); },
                              [weak, root](bool) {
                                root->setAlpha(1);
                                if (auto self = std::static_pointer_cast<CollageViewController>(weak.lock())) self->clearAll();
                                root->removeFromSuperview();
                              });
}

void CollageViewController::clearAll() {
  disappearFrameView(false);
  restFreeImageViewer();
  removeAllViews(true);
  clearSelectImageView();
  exportImage_ = nullptr;
  for (auto& strip : {frameView_, themeView_})
    if (strip) {
      strip->setFrameSelect(0);
      strip->setContentOffset(CGPointZero);
    }
  selectTab(o_.templateButton.get());
  if (o_.prePageButton) o_.prePageButton->setAlpha(1);
  if (o_.nextPageButton) o_.nextPageButton->setAlpha(1);
  mode_ = TemplateCollageMode;
  shake_ = false;
  collageImages_.clear();
  if (o_.freeView) o_.freeView->setAlpha(0);
  if (o_.stitchingView) o_.stitchingView->setAlpha(0);
  if (o_.templateView) o_.templateView->setAlpha(1);
  if (o_.frameButton) o_.frameButton->setAlpha(1);
  if (o_.themeButton) o_.themeButton->setAlpha(0);
  frameIndex_ = templateCount_ = templateIndex_ = freeTemplateCount_ = freeTemplateIndex_ = themeIndex_ = 0;
  setAllRebuild();
  templateSaveImage_ = freeSaveImage_ = stitchingSaveImage_ = nullptr;
  templateCacheFrame_ = stitchingCacheFrame_ = freeCacheTheme_ = -1;
  ++generation_;
}

void CollageViewController::tapBlankView() {
  if (o_.tabView) o_.tabView->setHidden(true);
  if (o_.mainView) o_.mainView->setUserInteractionEnabled(true);
  auto main = o_.mainView, import = o_.importView;
  UIView::animateWithDuration(kFade, [main, import] {
    if (main) main->setCenter(CGPointMake(160, 240));
    if (import) import->setCenter(CGPointMake(349, 240));
  });
}

// ---------------------------------------------------------------------------------------------
// Save, share, leave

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
      delegate->collageViewControllerEndCollageImageFinishBlock(self.get(), record, [weak] {
        dispatch_async(dispatch_get_main_queue(), [weak] {
          if (auto s = std::static_pointer_cast<CollageViewController>(weak.lock())) s->animationExitImageEdit();
        });
      });
    });
  }
}

void CollageViewController::exportImage(UIControl*) {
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
    if (changed)
      dispatch_async(dispatch_get_main_queue(), [] {
        if (auto a = app()) a->closeWaitingAlert();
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
  auto job = std::make_shared<RenderJob>();
  job->mode = TemplateCollageMode;
  job->key = frameIndex_;
  if (!isTemplateModified_ && templateSaveImage_ && templateCacheFrame_ == frameIndex_) {
    job->cached = templateSaveImage_;
    return job;
  }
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
  auto job = std::make_shared<RenderJob>();
  job->mode = FreeCollageMode;
  job->key = themeIndex_;
  if (!isFreeModified_ && freeSaveImage_ && freeCacheTheme_ == themeIndex_) {
    job->cached = freeSaveImage_;
    return job;
  }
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
  auto job = std::make_shared<RenderJob>();
  job->mode = StitchingCollageMode;
  job->key = frameIndex_;
  if (!isSwitcModified_ && stitchingSaveImage_ && stitchingCacheFrame_ == frameIndex_) {
    job->cached = stitchingSaveImage_;
    return job;
  }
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

UIImagePtr CollageViewController::drawTemplateImageToSave() {
  auto job = templateJob();
  job->cached = nullptr;
  job->reductions = reductions_;
  return job->draw();
}

UIImagePtr CollageViewController::drawFreeCollageImageToSave() {
  auto job = freeJob();
  job->cached = nullptr;
  job->reductions = reductions_;
  if (!job->root) return nullptr;
  return job->draw();
}

UIImagePtr CollageViewController::drawMosaicImageToSave() {
  auto job = stitchingJob();
  job->cached = nullptr;
  job->reductions = reductions_;
  if (!job->root) return nullptr;
  return job->draw();
}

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

// ---------------------------------------------------------------------------------------------
// Shake

void CollageViewController::stepShakeTemplate() {
  if (mode_ == TemplateCollageMode) usePreviousTemplate();
  else if (mode_ == FreeCollageMode) usePreviousFreeTemplate();
}

void CollageViewController::accelerometerDidAccelerate(UIAccelerometer&, const UIAcceleration& a) {
  if (!shake_) return;
  const float x = static_cast<float>(std::fabs(a.x)), y = static_cast<float>(std::fabs(a.y)),
              z = static_cast<float>(std::fabs(a.z));
  auto seed = [&] {
    maxx_ = minx_ = x;
    maxy_ = miny_ = y;
    maxz_ = minz_ = z;
  };
  if (accessCount_ == 0) seed();
  if (accessCount_ == 5) {
    accessCount_ = 0;
    const float r = std::max({std::fabs(maxx_ - minx_), std::fabs(maxy_ - miny_), std::fabs(maxz_ - minz_)});
    seed();
    if (r > kShakeThreshold) stepShakeTemplate();
  }
  maxx_ = std::max(maxx_, x);
  minx_ = std::min(minx_, x);
  maxy_ = std::max(maxy_, y);
  miny_ = std::min(miny_, y);
  maxz_ = std::max(maxz_, z);
  minz_ = std::min(minz_, z);
  ++accessCount_;
}
