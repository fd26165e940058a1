/*
 * Runs the adjust panel: a tapped button slides its slider view into one shared strip, and a moved
 * slider becomes a model value and a request for a new render. Buttons, slider views, sliders and
 * labels sit in parallel arrays indexed by kind, and a tag is 10 + kind. While a slider moves,
 * sliderValueChanged drops events as long as the manager is at work; letting go passes through
 * sliderValueChangeEnd, which ignores that flag, so the last position still reaches the model.
 * bindNib has to fill the outlets before viewDidLoad, which uses them straight away.
 */
#include "app/editor/ImageEdit/AdjustViewController.h"

#include <cmath>
#include <cstdio>

#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/AppDelegate.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {

// The nib names of one adjustment. bindNib hands them to the binder as they stand, so the mixed
// spelling of the rows below ("Lable" in some, "Label" in others) is part of the key.
struct Names {
  const char *button, *buttonAction, *sliderView, *slider, *label, *changed, *end;
};
// Rows follow the order of AdjustKind, because the row number is used as the kind: a row out of
// place would feed one slider through another adjustment's formula.
const Names kNames[AdjustKindCount] = {
    {"adjustLightButton", "lightButtonTapped:", "adjustLightSliderView", "lightSlider", "lightSliderValueLable",
     "onLightSliderValueChanged:", "lightSliderValueChangeEnd:"},
    {"adjustContrastButton", "contrastButtonTapped:", "adjustContrastSliderView", "contrastSlider",
     "contrastSliderValueLable", "onContrastSliderValueChanged:", "contrastSliderValueChangeEnd:"},
    {"adjustSaturationButton", "saturationButtonTapped:", "adjustSaturationSliderView", "saturationSlider",
     "saturationSliderValueLable", "onSaturationSliderValueChanged:", "saturationSliderValueChangeEnd:"},
    {"adjustDetailButton", "detailButtonTapped:", "adjustDetailSliderView", "detailSlider", "detailSliderValueLable",
     "onDetailSliderValueChanged:", "detailSliderValueChangeEnd:"},
    {"adjustVintageButton", "vintageButtonTapped:", "adjustVintageSliderView", "vintageSlider",
     "vintageSliderValueLable", "onVintageSliderValueChanged:", "vintageSliderValueChangeEnd:"},
    {"adjustTempButton", "tempButtonTapped:", "adjustTempSliderView", "tempSlider", "tempSliderValueLabel",
     "onTempSliderValueChanged:", "tempSliderValueChangeEnd:"},
    {"adjustTintButton", "tintButtonTapped:", "adjustTintSliderView", "tintSlider", "tintSliderValueLabel",
     "onTintSliderValueChanged:", "tintSliderValueChangeEnd:"},
    {"adjustHighlightsButton", "highlightsButtonTapped:", "adjustHighlightsSliderView", "highlightsSlider",
     "highlightsSliderValueLabel", "onHighlightsSliderValueChanged:", "highlightsSliderValueChangeEnd:"},
    {"adjustShadowsButton", "shadowsButtonTapped:", "adjustShadowsSliderView", "shadowsSlider",
     "shadowsSliderValueLabel", "onShadowsSliderValueChanged:", "shadowsSliderValueChangeEnd:"},
};
// Length of one slide. Swapping two sliders plays two of them in a row, 0.4 s together.
constexpr double kSlideSeconds = 0.2;

}  // namespace

// While the slider moves, the value is first cut to a whole step and then scaled; on release the
// fraction counts too. A slider at 10.7 gives contrast 20 moving and 21 released, vintage 120 and
// 117, temperature 4950 and 4981.
double adjustModelValue(int kind, float v, bool released) {
  const int t = static_cast<int>(v);
  switch (kind) {
    case AdjustContrast: return released ? static_cast<int>(2 * v) : 2 * t;
    // The positive half is doubled and the rest is not, moving or released: 10.7 gives 21, -10.7
    // gives -10.
    case AdjustSaturation: return v > 0 ? static_cast<int>(2 * v) : t;
    case AdjustVintage: return released ? static_cast<int>(150 - 3 * v) : 150 - 3 * t;
    case AdjustTemp: return released ? static_cast<int>(4500 + 45 * v) : 4500 + 45 * t;
    // Tint is a factor around 1 and keeps its fraction: 10.7 gives 1.1 moving and 1.107 released.
    case AdjustTint: return released ? 1.0 + v / 100.0 : 1.0 + t / 100.0;
    // Light, detail, highlights and shadows take the slider's whole part, cut toward zero: -0.9
    // gives 0.
    default: return t;
  }
}

AdjustViewController::AdjustViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

void AdjustViewController::bindNib(NibBinder& b) {
  b.outlet("sliderAnimationView", sliderAnimationView_);
  b.outlet("adjustToolBarScrollView", adjustToolBarScrollView_);
  b.outlet("buttonScrollView", buttonScrollView_);
  for (int k = 0; k < AdjustKindCount; ++k) {
    b.outlet(kNames[k].button, buttons_[k]);
    b.outlet(kNames[k].sliderView, sliderViews_[k]);
    b.outlet(kNames[k].slider, sliders_[k]);
    b.outlet(kNames[k].label, labels_[k]);
    // k is captured by value, so each action keeps the row it was bound for after the loop has
    // moved on.
    b.action(kNames[k].buttonAction, [this, k](NibBinder::Sender) { buttonTapped(10 + k); });
    b.action(kNames[k].changed, [this, k](NibBinder::Sender) { sliderValueChanged(k); });
    b.action(kNames[k].end, [this, k](NibBinder::Sender) { sliderValueChangeEnd(k); });
  }
}

void AdjustViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  buttonScrollView_->setContentSize(CGSizeMake(591, 49));
  // The slider handlers use model_ directly, so an AdjustModel has to be registered under this key
  // before the view loads.
  model_ = std::dynamic_pointer_cast<AdjustModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyAdjust));
  // -1 means that no slider has been in the panel yet. It is set again on a reload, since the
  // newly loaded slider views start outside the panel.
  currentSelectedButtonTag_ = -1;
  auto track = UIImage::imageNamed("slide_area.png");
  auto thumb = UIImage::imageNamed("slide_bar.png");
  for (int k = 0; k < AdjustKindCount; ++k) {
    // Keeps two fingers from working two controls at once; the sliders share one model and one
    // busy flag.
    sliders_[k]->setExclusiveTouch(true);
    buttons_[k]->setExclusiveTouch(true);
    if (track) {
      auto stretch = track->resizableImageWithCapInsets(UIEdgeInsetsMake(0, 0, 0, 0));
      sliders_[k]->setMinimumTrackImage(stretch, UIControlStateNormal);
      sliders_[k]->setMaximumTrackImage(stretch, UIControlStateNormal);
    }
    if (thumb) sliders_[k]->setThumbImage(thumb->resizableImageWithCapInsets(UIEdgeInsetsMake(0, 0, 0, 0)), UIControlStateNormal);
    sliderViews_[k]->removeFromSuperview();  // brought into the panel on demand
    sliderViews_[k]->setTag(10 + k);
  }
}

void AdjustViewController::viewDidUnload() {
  sliderAnimationView_.reset();
  adjustToolBarScrollView_.reset();
  buttonScrollView_.reset();
  buttons_ = {};
  sliderViews_ = {};
  sliders_ = {};
  labels_ = {};
  UIViewController::viewDidUnload();
}

// Lights one button and clears the rest; a tag outside 10..18 clears them all.
void AdjustViewController::showSelectedButton(int tag) {
  for (int k = 0; k < AdjustKindCount; ++k) buttons_[k]->setSelected(10 + k == tag);
}

// A second tap on the lit button turns it off, and switchSliderViewByTag, seeing the same tag,
// slides the slider away; a third tap brings both back. The tag indexes buttons_ before the range
// check there, so it must be 10..18.
void AdjustViewController::buttonTapped(int tag) {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  auto& b = buttons_[tag - 10];
  if (b->selected()) b->setSelected(false);
  else showSelectedButton(tag);
  switchSliderViewByTag(tag, true);
}

void AdjustViewController::switchSliderViewByTag(int tag, bool) {
  if (tag < 10 || tag >= 10 + AdjustKindCount) return;
  auto panel = sliderAnimationView_;
  const CGSize size = panel->bounds().size;
  auto incoming = sliderViews_[tag - 10];
  // First use: there is nothing to slide out, so the new slider rises from just below the panel's
  // bottom edge.
  if (currentSelectedButtonTag_ == -1) {
    incoming->setFrame(CGRectMake(0, size.height, size.width, size.height));
    panel->addSubview(incoming);
    incoming->setHidden(false);
    currentSelectedButtonTag_ = tag;
    UIView::animateWithDuration(kSlideSeconds, [incoming, size] { incoming->setFrame(CGRectMake(0, 0, size.width, size.height)); });
    return;
  }
  if (currentSelectedButtonTag_ == tag) {
    // The centre tells the two resting places apart: in a panel 40 high it is at 20 when shown and
    // at 60 when parked below.
    const bool below = incoming->center().y > size.height;
    UIView::animateWithDuration(kSlideSeconds, [incoming, size, below] {
      incoming->setFrame(CGRectMake(0, below ? 0 : size.height, size.width, size.height));
    });
    return;
  }
  auto outgoing = sliderViews_[currentSelectedButtonTag_ - 10];
  incoming->setFrame(CGRectMake(0, size.height, size.width, size.height));
  panel->addSubview(incoming);
  incoming->setHidden(false);
  // Set before the slides run, so a tap during them is compared with the incoming slider.
  currentSelectedButtonTag_ = tag;
  // The incoming slider waits below the edge until the outgoing one is down. The outgoing view
  // stays a hidden subview, which is why this path unhides a slider when it returns.
  UIView::animateWithDuration(
      kSlideSeconds, [outgoing, size] { outgoing->setFrame(CGRectMake(0, size.height, size.width, size.height)); },
      [outgoing, incoming, size](bool) {
        outgoing->setHidden(true);
        UIView::animateWithDuration(kSlideSeconds, [incoming, size] { incoming->setFrame(CGRectMake(0, 0, size.width, size.height)); });
      });
}

void AdjustViewController::send(int kind, float v, bool released) {
  const double value = adjustModelValue(kind, v, released);
  switch (kind) {
    case AdjustLight: model_->setLightValue(static_cast<int>(value)); break;
    case AdjustContrast: model_->setContrastValue(static_cast<int>(value)); break;
    case AdjustSaturation: model_->setSaturationValue(static_cast<int>(value)); break;
    case AdjustDetail: model_->setDetailValue(static_cast<int>(value)); break;
    case AdjustVintage: model_->setVintageValue(static_cast<int>(value)); break;
    case AdjustTemp: model_->setTempValue(static_cast<float>(static_cast<int>(value))); break;
    case AdjustTint: model_->setTintValue(static_cast<float>(value)); break;
    case AdjustHighlights: model_->setHighlightsValue(static_cast<int>(value)); break;
    case AdjustShadows: model_->setShadowsValue(static_cast<int>(value)); break;
  }
}

void AdjustViewController::sliderValueChanged(int kind) {
  const float v = sliders_[kind]->value();
  const int t = static_cast<int>(v);
  char text[16];
  std::snprintf(text, sizeof text, "%d", t);
  // The label follows the finger even when the rest of this event is dropped.
  labels_[kind]->setText(text);
  auto manager = ImageProcessingModelManager::sharedManager();
  if (manager->isInWork()) return;
  // Detail is sent once per whole step. The check comes after the busy test, so a dropped step is
  // not remembered as sent and the release can still deliver it.
  if (kind == AdjustDetail) {
    if (t == oldSmoothValue_) return;
    oldSmoothValue_ = t;
  }
  send(kind, v, false);
  model_->setHasAdjust(true);
  model_->setWillAdjustSmooth(kind == AdjustDetail);
  // Raised before the request, so further moves are dropped until the flag is cleared; this class
  // does not clear it.
  manager->setIsInWork(true);
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyAdjust);
}

void AdjustViewController::sliderValueChangeEnd(int kind) {
  const float v = sliders_[kind]->value();
  const int t = static_cast<int>(v);
  if (kind == AdjustDetail) {
    // Detail maps to the same number moving and released, so a step already sent has nothing to
    // add.
    if (t == oldSmoothValue_) return;
    oldSmoothValue_ = t;
  }
  model_->setHasAdjust(true);
  model_->setWillAdjustSmooth(kind == AdjustDetail);
  send(kind, v, true);
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyAdjust);
}
