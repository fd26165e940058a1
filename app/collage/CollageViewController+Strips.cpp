// The frame and theme strips that slide up from the bottom: frames dress the template and
// stitching canvases, themes the free one.
#include "app/collage/CollageViewController.h"

#include "app/collage/CollageViewControllerInternal.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/window.h"

using namespace platform;
using namespace collage;

// Swaps the button bar at the bottom with a panel that holds two strips, one of frames and one of
// themes. toggleStrip() raises or lowers a strip according to the button's selected state; raising
// goes through raiseStrip() and slideStrip(), lowering through disappearFrameView(). Animated
// moves run one after the other, the outgoing view leaving before the incoming one appears. A pick
// in a strip arrives at changeFrame(), which repaints the canvases it concerns.
double CollageViewController::panelY(bool shown) const {
  const bool tall = isTallScreen();
  return shown ? (tall ? 457 : 369) : (tall ? 568 : 480);
}

double CollageViewController::barY(bool shown) const {
  const bool tall = isTallScreen();
  return shown ? (tall ? 446 : 402) : (tall ? 568 : 480);
}

void CollageViewController::slideStrip(bool) {
  // Touches wait until both slides have ended: the lock goes with the last one's completion.
  auto lock = lockKeyWindowTouches();
  auto bar = o_.addImageView, panel = o_.frameParentView;
  const double barHidden = barY(false), panelShown = panelY(true);
  UIView::animateWithDuration(
      kFade, [bar, barHidden] { moveY(bar, barHidden); },
      [panel, panelShown, lock](bool) {
        // The empty completion is needed: its copy of the lock keeps touches off until this second
        // slide is over.
        UIView::animateWithDuration(kFade, [panel, panelShown] { moveY(panel, panelShown); }, [lock](bool) {});
      });
}

// The strip of `count` pictures named by `pattern` (made on first use) slides up, `selected` marked.
void CollageViewController::raiseStrip(std::shared_ptr<FrameView>& strip, const char* pattern, int count, int selected) {
  if (strip) {
    // A strip is built once and only made transparent when lowered, so showing it again is enough.
    strip->setAlpha(1);
  } else {
    std::vector<std::string> names;
    // File numbers start at 1 while the selected index starts at 0: index 0 goes with
    // collage_frame_1.png.
    for (int i = 1; i <= count; ++i) names.push_back(format(pattern, i));
    strip = makeView<FrameView>(CGRectMake(0, 0, 320, 64), names);
    if (o_.frameParentView) o_.frameParentView->insertSubviewAboveSubview(strip, o_.frameBKView.get());
    strip->setFrameDelegate(this);
  }
  strip->setFrameSelect(selected);
  slideStrip(true);
}

void CollageViewController::showFrameView() {
  // Closes the cell menu and removes the cell's border before the strip comes up.
  clearSelectImageView();
  raiseStrip(frameView_, "collage_frame_%d.png", 7, frameIndex_);
}

void CollageViewController::showThemeView() { raiseStrip(themeView_, "Background %dt.jpg", 8, themeIndex_); }

void CollageViewController::disappearFrameView(bool animated) {
  if (o_.frameTap) o_.frameTap->setHidden(true);
  auto panel = o_.frameParentView, bar = o_.addImageView;
  auto frames = frameView_, themes = themeView_;
  auto frameButton = o_.frameButton, themeButton = o_.themeButton;
  const double panelHidden = panelY(false), barShown = barY(true);
  // Captures the views and not the controller, so it can run from a completion whether or not the
  // controller still exists. Clearing the selected state here is what makes the next tap on a
  // button raise its strip again.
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
  auto lock = lockKeyWindowTouches();
  UIView::animateWithDuration(
      kFade, [panel, panelHidden] { moveY(panel, panelHidden); },
      [hideStrips, bar, barShown, lock](bool) {
        // The strips are hidden only once the panel is down; done earlier, they would vanish while
        // it is still sliding.
        hideStrips();
        UIView::animateWithDuration(kFade, [bar, barShown] { moveY(bar, barShown); }, [lock](bool) {});
      });
}

// A strip's button: the first tap raises the strip, the second lowers it.
void CollageViewController::toggleStrip(UIControl* sender, void (CollageViewController::*show)()) {
  playNormalSound();
  auto* button = dynamic_cast<UIButton*>(sender);
  // A sender that is not a button has no selected state, so it raises the strip each time.
  if (button && button->isSelected()) {
    disappearFrameView(true);
    return;
  }
  // Stays visible while a strip is up; disappearFrameView() hides it again.
  if (o_.frameTap) o_.frameTap->setHidden(false);
  if (button) button->setSelected(true);
  (this->*show)();
}

void CollageViewController::frameButtonPush(UIControl* sender) { toggleStrip(sender, &CollageViewController::showFrameView); }
void CollageViewController::themeButton(UIControl* sender) { toggleStrip(sender, &CollageViewController::showThemeView); }

void CollageViewController::disappearFrame() {
  if (o_.frameTap) o_.frameTap->setHidden(true);
  disappearFrameView(true);
}

// Tells the strips apart by identity. A frame goes to both the template and stitching canvases,
// whichever mode is showing. No modified flag is needed, because the cached pictures are kept with
// the index they were drawn with: moving from frame 2 to 3 makes the cache stale, and going back
// to 2 makes it usable again.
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
