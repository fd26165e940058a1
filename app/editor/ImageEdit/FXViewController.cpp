/*
 * Drives the effects tool from a category tap to the applied effect. A tap fills the id and name
 * arrays, then a numbered request renders thumbnails on a background queue and comes back to the
 * main queue, where the list is rebuilt if the number is still current. Picking a thumbnail or
 * letting go of the slider writes to the effect model and asks the manager for an asynchronous
 * update. The arrays must be filled before the request, which copies the ids at once. An open tag
 * of -1 means the list is closed, and late answers and taps are checked against it.
 */
#include "app/editor/ImageEdit/FXViewController.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/editor/Algorithms/FXAlgorithm.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/IntendTextField.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/layer.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {

constexpr int kThumbnailPixels = 290;          // the longer side of the picture the thumbnails start from
constexpr double kThumbnailAspect = 137.0 / 112.0;  // width : height of a thumbnail
// The list: two columns of 137 x 110-point thumbnails, 152 points apart, rows 127 apart below a
// 15-point margin.
constexpr double kColumnStep = 152, kRowStep = 127, kTopMargin = 15, kThumbWidth = 137, kThumbHeight = 110;

// The longest 32-bit value, -2147483648, takes 12 bytes with its terminator, so 16 are enough.
std::string integerText(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  return text;
}

void playButtonSound() {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
}

void showWaiting() {
  if (auto app = AppDelegate::getInstance()) app->showWaitingAlert("");
}

// Keeps the size, so a bar or the list can slide without its width and height being stated again.
CGRect movedTo(CGRect frame, double x, double y) {
  frame.origin = CGPointMake(x, y);
  return frame;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may hold the
// reference. Id and name sit in one entry, which keeps the two arrays filled from it in step.
const std::vector<FXEffectEntry>& fxEffectsOfCategory(int category) {
  static const std::vector<FXEffectEntry> table[5] = {
      {{75, "Real-Illusion"}, {74, "Dawn Light"}, {73, "Mini-Oven"}, {76, "Nostalgic"}, {11, "Pittsburgh"},
       {80, "Red Wash"}, {14, "Bright Spot"}, {78, "Hot Fudge Sunday"}, {27, "Straight Ink"}, {15, "Precious Time"},
       {79, "Old Glow"}},
      {{0, "Cool Summer"}, {1, "Angel's Kiss"}, {4, "Sepia Glow"}, {25, "Yellow Wash"}, {3, "Sparta"},
       {24, "Warm Yellow"}, {21, "Ancient"}, {6, "Sunset"}, {19, "Maldives"}, {23, "Warm"}, {12, "Lomo"},
       {2, "Walden"}, {22, "Sutro Fx"}, {10, "Toy"}, {5, "Lomo Life"}, {7, "Mildness"}, {102, "Lomo-Fx"},
       {103, "Nashville"}, {117, "Yellowish"}},
      {{81, "Grey Grain"}, {32, "Comic Book"}, {29, "B&W Comics"}, {28, "Gray Popper"}, {82, "Ruined Wall"},
       {31, "Grainy Grey"}, {30, "B&W II"}, {111, "Grayscale"}, {112, "B&W"}},
      {{33, "Scratchy Pencil"}, {38, "Vintage"}, {63, "Kraft Paper"}, {55, "Concrete Wall"}, {56, "Rice Paper"},
       {57, "Old Wall"}, {50, "Rusty"}, {51, "Mask Melon"}, {87, "Cyanotype"}, {96, "Rainbow"}, {90, "Extrude"},
       {105, "Sutro Fi"}, {106, "HK Film"}, {113, "Burst"}, {114, "Scratch"}, {116, "Retro"}},
      {{91, "Relief"}, {93, "Green Glow"}, {94, "Green Light"}, {98, "Turquoise"}, {107, "Dallas"}, {108, "Blues"},
       {109, "Cantaloup"}, {110, "Deep Blue"}, {118, "Sepia"}},
  };
  // A tag of 9 would arrive here as -1 and a tag of 20 as 10; both are led to the last row instead
  // of outside the table.
  if (category < 0 || category > 3) category = 4;
  return table[category];
}

FXViewController::FXViewController(std::string nibName) : UIViewController(std::move(nibName)) {
  registerFoundationViewClasses();  // the interface file's pass-through containers
}

// The observer block holds a bare this, so the registration has to end before the object does.
FXViewController::~FXViewController() { NSNotificationCenter::defaultCenter().removeObserver(this); }

// These strings have to match the outlet and action names stored in the interface file; a member
// can be renamed freely, a string cannot.
void FXViewController::bindNib(NibBinder& b) {
  b.outlet("fxToolbarView", fxToolbarView_);
  b.outlet("fxCategoryScrollView", fxCategoryScrollView_);
  b.outlet("fxDetailView", fxDetailView_);
  b.outlet("blendSliderView", blendSliderView_);
  b.outlet("fxCenterAnimationView", fxCenterAnimationView_);
  b.outlet("fxCenterView", fxCenterView_);
  b.outlet("fxListScrollView", fxListScrollView_);
  b.outlet("fxNameLabel", fxNameLabel_);
  b.outlet("fxBlendValueLabel", fxBlendValueLabel_);
  b.outlet("fxBlendSlider", fxBlendSlider_);
  b.outlet("originalButton", originalButton_);
  b.outlet("fxReturnButton", fxReturnButton_);
  b.outlet("showProgressButton", showProgressButton_);
  b.outlet("selectedImageView", selectedImageView_);
  b.action("categoryButtonTapped:", [this](NibBinder::Sender s) { categoryButtonTapped(s); });
  b.action("originalButtonTapped:", [this](NibBinder::Sender s) { originalButtonTapped(s); });
  b.action("fxReturnButtonTapped:", [this](NibBinder::Sender s) { fxReturnButtonTapped(s); });
  b.action("fxProgressButtonTapped:", [this](NibBinder::Sender s) { fxProgressButtonTapped(s); });
  b.action("onFxBlendValueChanged:", [this](NibBinder::Sender s) { onFxBlendValueChanged(s); });
  b.action("fxBlendValueChangeEnd:", [this](NibBinder::Sender s) { fxBlendValueChangeEnd(s); });
}

void FXViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // Picks and slider releases write to this object before they ask the manager to update the same
  // key.
  model_ = std::dynamic_pointer_cast<FXModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyFX));
  fxCategoryScrollView_->setContentSize(CGSizeMake(405, 49));
  // A view that loads again starts with the list closed. selectedFxID_ is not reset, so the
  // applied effect can still be marked once its category is opened.
  currentSelectedButtonTag_ = -1;
  originalButton_->setSelected(true);
  previousCategoryButton_ = originalButton_.get();

  if (auto track = UIImage::imageNamed("slide_area.png")) {
    auto stretch = track->resizableImageWithCapInsets(UIEdgeInsetsMake(0, 0, 0, 0));
    fxBlendSlider_->setMinimumTrackImage(stretch, UIControlStateNormal);
    fxBlendSlider_->setMaximumTrackImage(stretch, UIControlStateNormal);
  }
  if (auto thumb = UIImage::imageNamed("slide_bar.png")) {
    auto stretch = thumb->resizableImageWithCapInsets(UIEdgeInsetsMake(0, 0, 0, 0));
    fxBlendSlider_->setThumbImage(stretch, UIControlStateNormal);
    fxBlendSlider_->setThumbImage(stretch, UIControlStateHighlighted);
  }
  // Exclusive touch keeps a slider drag and a button press from running at the same time under two
  // fingers.
  fxBlendSlider_->setExclusiveTouch(true);
  for (const auto& v : fxCategoryScrollView_->subviews()) v->setExclusiveTouch(true);
  for (const auto& v : fxDetailView_->subviews()) v->setExclusiveTouch(true);

  auto& center = NSNotificationCenter::defaultCenter();
  // Clears a registration left by an earlier load, so one notification runs resetSlider once.
  center.removeObserver(this);
  center.addObserver(this, [this](const NSNotification&) { resetSlider(); }, UIApplicationDidEnterBackgroundNotification);
}

void FXViewController::viewDidUnload() {
  // The notification has to stop first, as its handler writes to the label and slider released
  // below.
  NSNotificationCenter::defaultCenter().removeObserver(this);
  fxToolbarView_.reset(); fxCategoryScrollView_.reset(); fxDetailView_.reset(); blendSliderView_.reset();
  fxCenterAnimationView_.reset(); fxCenterView_.reset(); fxListScrollView_.reset(); fxNameLabel_.reset();
  fxBlendValueLabel_.reset(); fxBlendSlider_.reset(); originalButton_.reset(); fxReturnButton_.reset();
  showProgressButton_.reset(); selectedImageView_.reset(); thumbnailViews_.clear(); shownIDs_.clear();
  // A bare pointer to a button of the view tree being dropped; left set, it would outlive what it
  // points to.
  previousCategoryButton_ = nullptr;
  UIViewController::viewDidUnload();
}

// ---- the category bar ---------------------------------------------------------------------------

void FXViewController::fetchFxIDArray(int category) {
  // fetchFxNameArray walks the same table in the same order, so one index means one effect in both
  // arrays: in category 0, index 1 is id 74 and "Dawn Light".
  fxIDArray_.clear();
  for (const auto& e : fxEffectsOfCategory(category)) fxIDArray_.push_back(e.fxID);
}

// Has to run for the same category as fetchFxIDArray, because refreshFxListScrollView pairs names
// and thumbnails by index alone.
void FXViewController::fetchFxNameArray(int category) {
  fxFrameNameArray_.clear();
  for (const auto& e : fxEffectsOfCategory(category))
    fxFrameNameArray_.push_back(NSBundle::mainBundle().localizedStringForKey(e.name, ""));
}

void FXViewController::categoryButtonTapped(UIResponder* sender) {
  auto* button = dynamic_cast<UIButton*>(sender);
  if (!button) return;
  playButtonSound();
  // Deselecting comes first: when the same button is tapped twice, the reverse order would leave
  // it unselected.
  if (previousCategoryButton_) previousCategoryButton_->setSelected(false);
  button->setSelected(true);
  previousCategoryButton_ = button;
  // Tags 10 to 14 become categories 0 to 4, so tag 12 gives category 2.
  fetchFxIDArray(button->tag() - 10);
  fetchFxNameArray(button->tag() - 10);
  switchFXListByTag(button->tag(), true);
}

// The open tag decides between three cases. From a closed list, tag 11 parks the list below and
// asks for a slide; tag 13 after that asks for a fade; tag 13 once more starts nothing.
void FXViewController::switchFXListByTag(int tag, bool) {
  if (currentSelectedButtonTag_ == -1) {
    showWaiting();
    // The list waits one view-height below its place and slides up when its thumbnails come.
    fxCenterView_->setFrame(movedTo(fxCenterView_->frame(), 0, fxCenterView_->frame().size.height));
    fxCenterView_->setHidden(false);
    currentSelectedButtonTag_ = tag;
    showFXList(true);
    return;
  }
  // Has to return before showWaiting: without a new request no answer would come to close the
  // overlay.
  if (tag == currentSelectedButtonTag_) return;
  currentSelectedButtonTag_ = tag;
  showWaiting();
  showFXList(false);
}

// ---- the thumbnails -----------------------------------------------------------------------------

std::vector<UIImagePtr> FXViewController::thumbnailsOf(const UIImagePtr& picture, const std::vector<int>& ids) {
  // Without a picture the answer is empty; otherwise it has one entry for each id, null where the
  // effect gave nothing.
  std::vector<UIImagePtr> out;
  if (!picture) return out;
  // Reduced once before the loop, so each effect works on the small picture and not on the full
  // one.
  const UIImagePtr base = UIImageSizeAdditional::scaleToSizeMin(picture, kThumbnailPixels);
  out.reserve(ids.size());
  for (int id : ids) {
    UIImagePtr r = FXAlgorithm::onFX(id, base, "", "", "s");
    if (!r) {
      out.push_back(nullptr);  // keeps every later thumbnail beside its own name
      continue;
    }
    const double w = r->size().width, h = r->size().height;
    // A result wider than the aspect, about 1.223, loses its sides, any other loses top and
    // bottom. At 290 x 200 the ratio is 1.45, so the cut is 244.6 wide from x 22.7; at 200 x 290
    // it is 163.5 high from y 63.2.
    const CGRect cut = w / h > kThumbnailAspect
                           ? CGRectMake((w - h * kThumbnailAspect) / 2, 0, h * kThumbnailAspect, h)
                           : CGRectMake(0, (h - w / kThumbnailAspect) / 2, w, w / kThumbnailAspect);
    out.push_back(UIImageSizeAdditional::cropImage(r, cut));
  }
  return out;
}

void FXViewController::showFXList(bool animate) {
  // Raising the number outdates the requests still rendering: with 3 under way a new tap makes it
  // 4, and the answer that carries 3 is dropped.
  const uint64_t request = ++thumbnailRequest_;
  listSettled_ = false;
  // The picture as it enters the effect step, taken now on the main thread as the manager asks;
  // the request keeps its own copy of the ids, which a later category tap replaces.
  const UIImagePtr picture = ImageProcessingModelManager::sharedManager()->currentWorkImageForModel(ImageModelKeyFX);
  const std::vector<int> ids = fxIDArray_;
  // Held weakly so that the controller can go away during the rendering; a strong pointer could
  // make the background queue the place where it is destroyed.
  std::weak_ptr<FXViewController> weak = std::static_pointer_cast<FXViewController>(shared_from_this());
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [weak, request, picture, ids, animate] {
    std::vector<UIImagePtr> thumbnails = thumbnailsOf(picture, ids);
    // The request number and the views are touched on the main queue, so no lock guards them; the
    // background part works on its captured copies alone.
    dispatch_async(dispatch_get_main_queue(), [weak, request, thumbnails = std::move(thumbnails), animate] {
      auto self = weak.lock();
      // A later request answers instead (and closes the overlay then).
      if (!self || request != self->thumbnailRequest_) return;
      self->refreshFxListScrollView(thumbnails, animate);
    });
  });
}

void FXViewController::refreshFxListScrollView(const std::vector<UIImagePtr>& thumbnails, bool animate) {
  // Closed before the early return below, or a list closed during the rendering would leave the
  // overlay standing.
  if (auto app = AppDelegate::getInstance()) app->closeWaitingAlert();
  // The list was closed (the button without effect) while its thumbnails were being made.
  if (currentSelectedButtonTag_ == -1 || !isViewLoaded()) return;
  // A first request overtaken by a switch still finds the list below its place: it slides up.
  if (animate || fxCenterView_->frame().origin.y != 0) {
    std::weak_ptr<FXViewController> weak = std::static_pointer_cast<FXViewController>(shared_from_this());
    // The number goes along into the completion: if another category is tapped during the half
    // second of the slide, its end must not declare the newer request settled.
    const uint64_t request = thumbnailRequest_;
    UIView::animateWithDuration(
        0.5, [this] { moveCentreView(0); },
        [weak, request](bool) {
          if (auto self = weak.lock(); self && request == self->thumbnailRequest_) self->listSettled_ = true;
        });
  } else {
    // The transition is added before the old thumbnails are taken off, so it can blend the old
    // contents into the new ones.
    auto fade = CATransition::animation();
    fade->setDuration(0.7);
    fade->setType(kCATransitionFade);
    fade->setTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut));
    fxListScrollView_->layer()->addAnimation(fade, "animation");
    // Nothing moves in a fade, so the list counts as settled at once although the fade still runs.
    listSettled_ = true;
  }
  // Has to come before the loop, which appends to thumbnailViews_ and shownIDs_ and numbers its
  // tags from 0; leftovers would shift the ids against the tags.
  removeScrollSubView();
  fxListScrollView_->setContentOffset(CGPointMake(0, 0));
  // From here the contents belong to the latest request, which is what addFx tests before it takes
  // a tap.
  shownRequest_ = thumbnailRequest_;

  const UIImagePtr backing = UIImage::imageNamed("fx_diban.png");
  std::weak_ptr<FXViewController> weak = std::static_pointer_cast<FXViewController>(shared_from_this());
  // The smaller count keeps the index inside both arrays; with no picture there are no thumbnails,
  // so n is 0 and the list stays blank.
  const size_t n = std::min(thumbnails.size(), fxFrameNameArray_.size());
  for (size_t i = 0; i < n; ++i) {
    // Even indexes go left, odd ones right: index 5 lands at x 152, y 2 * 127 + 15 = 269.
    auto view = std::make_shared<UIImageView>(
        CGRectMake(kColumnStep * static_cast<double>(i % 2), kRowStep * static_cast<double>(i / 2) + kTopMargin,
                   kThumbWidth, kThumbHeight));
    // The null of a failed effect is passed on too, so its cell keeps its place, its name and its
    // tap.
    view->setImage(thumbnails[i]);
    view->setContentMode(UIViewContentMode::ScaleAspectFit);
    // The tag is the index into shownIDs_ and the names, and addFx reads it back from the tapped
    // view.
    view->setTag(static_cast<int>(i));
    view->setBackgroundColor(UIColor::clearColor());
    view->setExclusiveTouch(true);
    view->setUserInteractionEnabled(true);
    // The controller keeps the view and the view its recognizer, so a strong capture here would
    // close a cycle.
    view->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([weak](UITapGestureRecognizer* g) {
      if (auto self = weak.lock()) self->addFx(g);
    }));

    auto backingView = std::make_shared<UIImageView>(CGRectMake(0, 0, 137, 112));
    backingView->setImage(backing);
    backingView->setContentMode(UIViewContentMode::ScaleAspectFit);
    view->addSubview(backingView);

    auto name = std::make_shared<UILabel>(CGRectMake(0, 92, 137, 20));
    name->setText(fxFrameNameArray_[i]);
    name->setFont(UIFont::boldSystemFontOfSize(11));
    name->setTextColor(UIColor::colorWithRed(0.49, 0.5, 0.54, 1));
    name->setTextAlignment(NSTextAlignmentCenter);
    name->setBackgroundColor(UIColor::clearColor());
    view->addSubview(name);

    fxListScrollView_->addSubview(view);
    thumbnailViews_.push_back(view);
    // Appends even where an id is lacking, so shownIDs_ stays as long as thumbnailViews_.
    shownIDs_.push_back(i < fxIDArray_.size() ? fxIDArray_[i] : -1);
  }
  // n % 2 + n / 2 is the row count rounded up: 11 thumbnails make 6 rows and 777 points, 16 make 8
  // rows and 1031 points.
  fxListScrollView_->setContentSize(CGSizeMake(fxListScrollView_->frame().size.width,
                                               static_cast<double>(n % 2 + n / 2) * kRowStep + kTopMargin));
  // Comes last because the mark takes its frame from the new thumbnails and has to be raised above
  // them.
  placeSelectionMark();
}

// Takes off the thumbnails one by one instead of emptying the scroll view, since the selection
// mark lives there too and is only hidden.
void FXViewController::removeScrollSubView() {
  for (const auto& v : thumbnailViews_) v->removeFromSuperview();
  thumbnailViews_.clear();
  shownIDs_.clear();
  if (selectedImageView_) selectedImageView_->setHidden(true);
}

// Works the place out anew on each call. With category 0 listed and id 73 applied, the search
// gives index 2 and the mark goes to x 0, y 142; with category 1 listed the id is not found and
// the mark is hidden.
void FXViewController::placeSelectionMark() {
  selectedIndex_ = -1;
  // Only while the chosen effect is still the one applied (the button without effect, or the
  // editor clearing its models, takes it off).
  if (selectedFxID_ != -1 && model_ && model_->fxIDValue() == selectedFxID_) {
    const auto at = std::find(shownIDs_.begin(), shownIDs_.end(), selectedFxID_);
    if (at != shownIDs_.end()) selectedIndex_ = static_cast<int>(at - shownIDs_.begin());
  }
  if (!selectedImageView_) return;
  if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(thumbnailViews_.size())) {
    selectedImageView_->setHidden(true);
    return;
  }
  // Over the thumbnail and the strip its name is written on.
  const CGRect thumb = thumbnailViews_[static_cast<size_t>(selectedIndex_)]->frame();
  // The name label ends at 112, two points below the 110-point thumbnail, so the mark is that much
  // taller.
  selectedImageView_->setFrame(CGRectMake(thumb.origin.x, thumb.origin.y, kThumbWidth, 112));
  selectedImageView_->setHidden(false);
  fxListScrollView_->bringSubviewToFront(selectedImageView_);
}

// The count is held against the ids of the open category, so a list left blank for want of a
// picture does not pass, while a cell whose effect failed still counts.
bool FXViewController::thumbnailsComplete() const {
  return listSettled_ && currentSelectedButtonTag_ != -1 && !thumbnailViews_.empty() &&
         thumbnailViews_.size() == fxIDArray_.size();
}

// A y of 0 is the list's place; its own height puts it just below, which is how picking and
// closing slide it away.
void FXViewController::moveCentreView(double y) { fxCenterView_->setFrame(movedTo(fxCenterView_->frame(), 0, y)); }

// ---- picking an effect ----------------------------------------------------------------------------

void FXViewController::addFx(UIGestureRecognizer* gesture) {
  UIView* tapped = gesture ? gesture->view() : nullptr;
  if (!tapped) return;
  // The list still shows the category that was left while the chosen one loads, or it is sliding
  // away: the effect at this place is not the one shown here.
  if (currentSelectedButtonTag_ == -1 || shownRequest_ != thumbnailRequest_) return;
  const int index = tapped->tag();
  if (index < 0 || index >= static_cast<int>(shownIDs_.size()) || index >= static_cast<int>(fxFrameNameArray_.size()))
    return;

  // Starts just past the right edge of the 320-point width, so it slides in while the category bar
  // leaves to the left.
  fxDetailView_->setFrame(CGRectMake(320, 0, 301, 49));
  // Button and bar are reset together: the button's selected state tells whether the bar is up, so
  // the next tap on it raises the bar.
  showProgressButton_->setSelected(false);
  blendSliderView_->setFrame(CGRectMake(0, strengthBarRestY(), 320, 41));
  fxDetailView_->setHidden(false);
  blendSliderView_->setHidden(false);
  fxNameLabel_->setText(fxFrameNameArray_[index]);
  UIView::animateWithDuration(0.5, [this] {
    moveCentreView(fxCenterView_->frame().size.height);
    fxDetailView_->setFrame(movedTo(fxDetailView_->frame(), 0, 0));
    fxCategoryScrollView_->setFrame(movedTo(fxCategoryScrollView_->frame(), -320, 0));
  });

  selectedFxID_ = shownIDs_[static_cast<size_t>(index)];
  // Id and strength are both set before the update is asked for, so a render does not pair the new
  // effect with the strength of the last one.
  model_->setFxIDValue(selectedFxID_);
  model_->setFxBlendValue(100);
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyFX);
  showStrength(100);
  // Compares the model's id with selectedFxID_, so it has to follow both assignments.
  placeSelectionMark();
}

// Keeps number, label and slider in step but leaves the model alone; a caller that means to change
// the strength sets it there itself.
void FXViewController::showStrength(int value) {
  sliderValue_ = value;
  fxBlendValueLabel_->setText(integerText(value));
  fxBlendSlider_->setValue(static_cast<float>(value));
}

void FXViewController::fxReturnButtonTapped(UIResponder*) {
  // Undoes the slide of addFx and touches neither model nor selection, so the effect stays
  // applied.
  UIView::animateWithDuration(0.5, [this] {
    moveCentreView(0);
    fxDetailView_->setFrame(movedTo(fxDetailView_->frame(), 320, 0));
    fxCategoryScrollView_->setFrame(movedTo(fxCategoryScrollView_->frame(), 0, 0));
  });
  // Hidden at once instead of slid away; the next pick shows it again at its resting place.
  blendSliderView_->setHidden(true);
}

// The bar travels its own height of 41 points: between 415 and 374 in the tall layout, between 327
// and 286 in the other.
void FXViewController::fxProgressButtonTapped(UIResponder*) {
  const bool show = !showProgressButton_->selected();
  showProgressButton_->setSelected(show);
  const double y = show ? strengthBarShownY() : strengthBarRestY();
  UIView::animateWithDuration(0.2, [this, y] { blendSliderView_->setFrame(movedTo(blendSliderView_->frame(), 0, y)); });
}

// ---- the strength slider --------------------------------------------------------------------------

void FXViewController::onFxBlendValueChanged(UIResponder*) {
  // During the drag only number and label follow, so no render is asked for at each step. The cast
  // drops the fraction: 63.9 shows as 63.
  sliderValue_ = static_cast<int>(fxBlendSlider_->value());
  fxBlendValueLabel_->setText(integerText(sliderValue_));
}

void FXViewController::fxBlendValueChangeEnd(UIResponder*) {
  sliderValue_ = static_cast<int>(fxBlendSlider_->value());
  fxBlendValueLabel_->setText(integerText(sliderValue_));
  // Letting go at the strength already in the model asks for nothing; the return has to stand
  // before showWaiting, as no render would come to close the overlay.
  if (sliderValue_ == model_->fxBlendValue()) return;
  model_->setFxBlendValue(sliderValue_);
  showWaiting();  // the editor closes it when the render arrives
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyFX);
}

// If the slider was dragged to 40 and not let go while the model holds 100, the label's 40 differs
// and label and slider return to 100. An id of -1 means no effect, so there is nothing to put
// back; the label test covers an unloaded view.
void FXViewController::resetSlider() {
  if (!model_ || !fxBlendValueLabel_ || model_->fxIDValue() == -1) return;
  if (std::atoi(fxBlendValueLabel_->text().c_str()) == model_->fxBlendValue()) return;
  showStrength(model_->fxBlendValue());
}

// ---- no effect ------------------------------------------------------------------------------------

void FXViewController::originalButtonTapped(UIResponder*) {
  playButtonSound();
  if (previousCategoryButton_) previousCategoryButton_->setSelected(false);
  originalButton_->setSelected(true);
  previousCategoryButton_ = originalButton_.get();
  if (currentSelectedButtonTag_ == -1) return;

  std::weak_ptr<FXViewController> weak = std::static_pointer_cast<FXViewController>(shared_from_this());
  // The thumbnails stay until the slide has ended, so the list does not go blank while it is still
  // in sight.
  UIView::animateWithDuration(
      0.5, [this] { moveCentreView(fxCenterView_->frame().size.height); },
      [weak](bool) {
        // Unless a category was opened again meanwhile.
        if (auto self = weak.lock(); self && self->isViewLoaded() && self->currentSelectedButtonTag_ == -1)
          self->removeScrollSubView();
      });
  showStrength(100);
  model_->setFxBlendValue(100);
  model_->setFxIDValue(-1);
  // Cleared before placeSelectionMark, which then finds no chosen effect and hides the mark.
  selectedFxID_ = -1;
  placeSelectionMark();
  ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyFX);
  // Closes the list for the other methods: an answer still on its way closes the overlay and
  // stops, and the next category tap slides the list up from below again.
  currentSelectedButtonTag_ = -1;
}
