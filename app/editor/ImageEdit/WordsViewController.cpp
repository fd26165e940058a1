/*
 * Runs a sticker editor over a photo canvas. A tap on a template button builds a sticker in the
 * container view and selects it; callbacks from the stickers then change the selection, open the
 * text panel or report an edit to the delegate. The selected sticker, its text, the check mark and
 * the current button tag are shared state that clearSelection resets together. Entering lays out
 * the canvas and, after an earlier exit, takes positions back from the model's records; exiting
 * writes those records. Stickers and records are matched by index alone, so both must keep the
 * same order between exit and entry.
 */
#include "app/editor/ImageEdit/WordsViewController.h"

#include <cstdio>

#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/General/QXAlertView.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/layer.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

constexpr double kMoveSeconds = 0.2;
constexpr double kNoticeSeconds = 2.0;

// Takes hue, saturation and brightness on a 0 to 255 scale. The division is by 255.0, because an
// integer division would turn each value below 255 into 0; a saturation of 51 gives 0.2.
UIColor hsb(int h, int s, int b) { return UIColor::colorWithHue(h / 255.0, s / 255.0, b / 255.0, 1); }

// Expects a format with a single %d. snprintf is bounded by the buffer, so a name longer than 47
// characters would be cut, not overrun; "txt_thumbnails_14.png" takes 21.
std::string templateName(const char* format, int n) {
  char name[48];
  std::snprintf(name, sizeof name, format, n);
  return name;
}

}  // namespace

// The index in this table is the template number: it picks the button, the picture names and the
// sticker tag. Reordering rows therefore pairs sizes and colours with the wrong pictures. The
// table is built on the first call and shared afterwards, so references to it stay valid.
const std::vector<WordsTemplate>& wordsTemplates() {
  static const std::vector<WordsTemplate> table = {
      {CGSizeMake(300, 60), CGRectMake(30, 12, 240, 36), UIColor::blackColor()},
      {CGSizeMake(300, 250), CGRectMake(52, 60, 182, 100), hsb(21, 59, 88)},
      {CGSizeMake(300, 250), CGRectMake(52, 60, 182, 100), hsb(82, 108, 23)},
      {CGSizeMake(300, 231), CGRectMake(35, 48, 223, 102), hsb(223, 245, 208)},
      {CGSizeMake(200, 196), CGRectMake(37, 23, 132, 96), hsb(25, 59, 70)},
      {CGSizeMake(290, 74), CGRectMake(30, 18, 240, 38), UIColor::whiteColor()},
      {CGSizeMake(320, 32), CGRectMake(30, 0, 260, 32), UIColor::whiteColor()},
      {CGSizeMake(364, 238), CGRectMake(45, 48, 272, 118), hsb(1, 71, 102)},
      {CGSizeMake(215, 158), CGRectMake(20, 12, 178, 102), hsb(95, 54, 0)},
      {CGSizeMake(246, 182), CGRectMake(34, 34, 176, 87), hsb(126, 73, 66)},
      {CGSizeMake(298, 186), CGRectMake(40, 45, 216, 59), hsb(252, 223, 252)},
      {CGSizeMake(390, 267), CGRectMake(48, 55, 294, 131), hsb(15, 125, 173)},
      {CGSizeMake(337, 286), CGRectMake(64, 58, 207, 128), UIColor::whiteColor()},
      {CGSizeMake(365, 237), CGRectMake(90, 30, 198, 130), UIColor::blackColor()},
      {CGSizeMake(324, 219), CGRectMake(48, 50, 195, 110), UIColor::blackColor()},
  };
  return table;
}

WordsViewController::WordsViewController(std::string nibName) : UIViewController(std::move(nibName)) {}

// The controller must already be owned by a shared_ptr, since shared_from_this throws otherwise;
// this cannot be called from the constructor. Blocks hold the weak result so that a waiting
// animation or a gesture does not keep the controller alive.
std::weak_ptr<WordsViewController> WordsViewController::weakSelf() {
  return std::static_pointer_cast<WordsViewController>(shared_from_this());
}

// Without an app delegate the answer is true, so the tall layout is the default.
bool WordsViewController::tallScreen() const {
  auto app = AppDelegate::getInstance();
  return !app || app->isNewRatioOfScreen();
}

void WordsViewController::bindNib(NibBinder& b) {
  b.outlet("wordsToolBarView", wordsToolBarView_);
  b.outlet("wordsToolBarScrollView", wordsToolBarScrollView_);
  b.outlet("textAdditionalView", textAdditionalView_);
  b.outlet("textView", textView_);
  b.outlet("okButton", okButton_);
  b.outlet("cancelButton", cancelButton_);
  b.outlet("canvas", canvas_);
  b.action("okButtonTapped:", [this](NibBinder::Sender) { okButtonTapped(); });
  b.action("cancelButtonTapped:", [this](NibBinder::Sender) { cancelButtonTapped(); });
}

void WordsViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  currentSelectedButtonTag_ = -1;
  model_ = std::dynamic_pointer_cast<WordsModel>(ImageProcessingModelManager::modelForKey(ImageModelKeyWords));
  // Fits the fifteen buttons: the last starts at 4 + 61 * 14 = 858 and is 57 wide, ending at 915,
  // which leaves 2 points of margin. Another template needs 61 more.
  wordsToolBarScrollView_->setContentSize(CGSizeMake(917, 49));
  std::weak_ptr<WordsViewController> weak = weakSelf();
  templateButtons_.clear();
  for (int n = 0; n < static_cast<int>(wordsTemplates().size()); ++n) {
    auto button = std::make_shared<UIButton>(CGRectMake(4 + 61 * n, 2, 57, 45));
    button->setExclusiveTouch(true);
    button->setTag(n);
    button->setImage(UIImage::imageNamed(templateName("txt_thumbnails_%d.png", n)), UIControlStateNormal);
    // The button owns this block, so a shared_ptr to the button inside it would form a cycle and
    // neither would be freed. The raw pointer is enough, as the block is held by the button
    // itself.
    UIButton* raw = button.get();
    button->addTarget(this, [weak, raw] {
      if (auto s = weak.lock()) s->wordsButtonTapped(raw);
    }, UIControlEventTouchUpInside);
    wordsToolBarScrollView_->addSubview(button);
    templateButtons_.push_back(button);
  }
  // Starts at x = -200, outside the strip, so no button looks chosen until the mark is first
  // moved.
  selectedImageView_ = std::make_shared<UIImageView>(CGRectMake(-200, 0, 64, 49));
  selectedImageView_->setImage(UIImage::imageNamed("txt_thumbnails_checked.png"));
  wordsToolBarScrollView_->addSubview(selectedImageView_);
  textView_->setDelegate(this);
  wordsViewContainerView_ = std::make_shared<UIImageView>();
  wordsViewContainerView_->setUserInteractionEnabled(true);
  wordsViewContainerView_->setClipsToBounds(true);
  canvas_->addSubview(wordsViewContainerView_);
}

// Drops the views but not the model. A template animation may still be running here, which is why
// its final block tests the container for null before using it.
void WordsViewController::viewDidUnload() {
  wordsToolBarView_.reset(); textAdditionalView_.reset(); wordsToolBarScrollView_.reset(); textView_.reset();
  okButton_.reset(); cancelButton_.reset(); canvas_.reset(); selectedImageView_.reset();
  wordsViewContainerView_.reset(); templateButtons_.clear();
  UIViewController::viewDidUnload();
}

// Picks stickers by type, which leaves out the tap catcher. The tag would not do: the catcher's
// tag is 100, the same as that of a sticker made from template 0. The result is a copy in subview
// order, so callers may remove views while looping over it. Before loading and after unloading it
// is empty.
std::vector<std::shared_ptr<ImageAndWordsView>> WordsViewController::stickers() const {
  std::vector<std::shared_ptr<ImageAndWordsView>> out;
  if (!wordsViewContainerView_) return out;
  for (const auto& v : wordsViewContainerView_->subviews())
    if (auto s = std::dynamic_pointer_cast<ImageAndWordsView>(v)) out.push_back(s);
  return out;
}

// Turns the raw pointer of a callback into an owning one. A null result means that the view is
// not, or no longer, in the container.
std::shared_ptr<ImageAndWordsView> WordsViewController::stickerFor(ImageAndWordsView* raw) const {
  for (auto& s : stickers())
    if (s.get() == raw) return s;
  return nullptr;
}

void WordsViewController::didActive() {
  if (auto d = delegate()) d->wordsViewControllerDidActive(this);
}

// ---- entering and leaving -----------------------------------------------------------------------

void WordsViewController::enterWordsWithCompleteBlock(const std::function<void()>& block) {
  // Asking for the view loads it if needed; the outlets and the container used below exist only
  // after that.
  view();
  const CGRect r = canvasShowImageRect_;
  canvas_->setFrame(CGRectMake(r.origin.x + 10, r.origin.y + 8, r.size.width, r.size.height));
  const CGSize box = canvas_->bounds().size;
  wordsViewContainerView_->setFrame(CGRectMake(0, 0, box.width, box.height));
  canvas_->setImage(previewImage_);
  canvas_->layer()->setShadowOffset(CGSizeMake(0, 2));
  canvas_->layer()->setShadowOpacity(0.8);
  canvas_->layer()->setShadowRadius(3);
  // An empty container means the first entry since the view was loaded. The catcher goes in before
  // any sticker and so stays at index 0, behind them all: it gets the taps that miss the stickers,
  // and later entries find it with front() to resize it.
  if (wordsViewContainerView_->subviews().empty()) {
    auto catcher = std::make_shared<UIView>(CGRectMake(0, 0, box.width, box.height));
    catcher->setTag(kCatcherTag);
    std::weak_ptr<WordsViewController> weak = weakSelf();
    catcher->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([weak](UITapGestureRecognizer*) {
      if (auto s = weak.lock()) s->handleTap();
    }));
    wordsViewContainerView_->addSubview(catcher);
  } else {
    wordsViewContainerView_->subviews().front()->setFrame(CGRectMake(0, 0, box.width, box.height));
    if (recordsToRestore_) {
      // Sticker i takes record i; a list shorter than the stickers leaves the rest as they are.
      WordsStickerListPtr records = model_->imageAndWordsArray();
      const auto list = stickers();
      for (size_t i = 0; records && i < list.size() && i < records->size(); ++i) {
        const WordsStickerRecord& rec = (*records)[i];
        list[i]->setTransform(CGAffineTransformFromString(rec.wordsViewTransform));
        list[i]->setCenter(CGPointFromString(rec.imageCenter));
        list[i]->setOrientationChanged(rec.rotateOrientationChanged != 0);
      }
    }
  }
  // Cleared on each entry, so records are applied once per exit. Entering again without an exit
  // must not move stickers back to older positions.
  recordsToRestore_ = false;
  if (block) block();
}

// The list and both scales go into the model before the update is requested, so that the render
// finds them complete. The sticker views stay in the container for the next entry.
void WordsViewController::exitWords(bool render) {
  view();
  WordsStickerList records;
  for (auto& s : stickers()) {
    records.push_back(s->getDataDictionary());
    // Deselects the sticker after its record was taken. The loop runs over a copy of the list, so
    // resetting the selection here does not disturb it.
    if (s == selectedImageAndWordsView_) {
      s->setRoration(true);
      clearSelection();
    }
  }
  // A new list in one step: a render that is reading the old one keeps it.
  model_->setImageAndWordsArray(std::move(records));
  model_->setPreviewTypeScale(static_cast<float>(previewImageScale_));
  model_->setFullTypeScale(static_cast<float>(fullImageScale_));
  recordsToRestore_ = true;
  if (render) ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyWords);
}

// Touches only the controller's own state; a caller that leaves the sticker on screen calls
// setRoration(true) on it first. The tag goes back to -1 because wordsButtonTapped ignores a tap
// on the current template, and the same template must be usable for the next sticker.
void WordsViewController::clearSelection() {
  selectedImageAndWordsView_.reset();
  wordsTextString_.clear();
  hasWordsText_ = false;
  selectedImageView_->setHidden(true);
  currentSelectedButtonTag_ = -1;
}

// ---- template buttons ---------------------------------------------------------------------------

void WordsViewController::moveCheckMarkTo(CGPoint centre) {
  auto mark = selectedImageView_;
  // No new touch while the mark moves; the sticker's own drag goes on.
  UIView::animateWithDuration(kMoveSeconds, [mark, centre] {
    mark->setHidden(false);
    mark->setCenter(centre);
  }, [lock = lockKeyWindowTouches()](bool) {});
}

void WordsViewController::wordsButtonTapped(UIButton* button) {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  if (!button) return;
  const int n = button->tag();
  if (n < 0 || n >= static_cast<int>(wordsTemplates().size())) return;
  if (n == currentSelectedButtonTag_) return;
  // The container also holds the catcher, hence the + 1: five stickers make six subviews, and a
  // new one is refused. With a sticker selected the tap is a replacement, the count does not grow,
  // and so the limit does not apply.
  if (static_cast<int>(wordsViewContainerView_->subviews().size()) >= kMaxStickers + 1 && !selectedImageAndWordsView_) {
    std::make_shared<QXAlertView>(NSBundle::mainBundle().localizedStringForKey("TextLimit", ""), kNoticeSeconds)->show();
    return;
  }
  auto mark = selectedImageView_;
  const CGPoint centre = button->center();
  std::weak_ptr<WordsViewController> weak = weakSelf();
  // No touch lands while the mark moves; the lock goes with the block that ends the move.
  UIView::animateWithDuration(kMoveSeconds, [mark, centre] {
    mark->setHidden(false);
    mark->setCenter(centre);
  }, [weak, n, lock = lockKeyWindowTouches()](bool) mutable {
    // Touches come back before the sticker is built and on the early return below as well. The
    // block is mutable for the sake of this reset.
    lock.reset();
    auto self = weak.lock();
    if (!self || !self->wordsViewContainerView_) return;
    self->currentSelectedButtonTag_ = n;
    self->didActive();
    if (self->selectedImageAndWordsView_) {
      // The new sticker takes the place of the selected one and keeps its text.
      self->selectedImageAndWordsView_->removeFromSuperview();
      self->selectedImageAndWordsView_.reset();
    } else if (!self->hasWordsText_) {
      self->wordsTextString_ = kDefaultText;
      self->hasWordsText_ = true;
    }
    const WordsTemplate& t = wordsTemplates()[static_cast<size_t>(n)];
    // A sticker uses a third of the template size, centred in the picture area. Template 1 is 300
    // x 250, so it becomes 100 x 83.3; in an area of 300 x 400 its origin is (100, 158.3). The
    // text rectangle is divided by the same 3 but gets no centring offset.
    const double w = t.pictureSize.width / 3, h = t.pictureSize.height / 3;
    const CGRect r = self->canvasShowImageRect_;
    const CGRect picture = CGRectMake((r.size.width - w) / 2, (r.size.height - h) / 2, w, h);
    const CGRect text = CGRectMake(t.textRect.origin.x / 3, t.textRect.origin.y / 3, t.textRect.size.width / 3,
                                   t.textRect.size.height / 3);
    auto sticker = ImageAndWordsView::create(picture, templateName("txt_pic_%d.png", n), self->wordsTextString_, text,
                                             t.textColor, self->fullImageScale_);
    sticker->setDelegate(std::static_pointer_cast<ImageAndWordsViewDelegate>(self));
    // resetImageAndWordsView subtracts this 100 again to find the template button; change both
    // together.
    sticker->setTag(100 + n);
    sticker->setExclusiveTouch(true);
    self->selectedImageAndWordsView_ = sticker;
    self->wordsViewContainerView_->addSubview(sticker);
  });
}

// ---- stickers -----------------------------------------------------------------------------------

void WordsViewController::resetImageAndWordsView(ImageAndWordsView* view) {
  auto sticker = stickerFor(view);
  if (!sticker) return;
  for (auto& s : stickers())
    if (s != sticker) s->setRoration(true);
  sticker->setRoration(false);
  selectedImageAndWordsView_ = sticker;
  wordsTextString_ = sticker->wordsTextString();
  hasWordsText_ = true;
  const int n = sticker->tag() - 100;
  // The range check keeps a tag outside the template numbers from indexing past the buttons.
  if (n >= 0 && n < static_cast<int>(templateButtons_.size())) moveCheckMarkTo(templateButtons_[static_cast<size_t>(n)]->center());
}

void WordsViewController::handleTap() {
  if (!selectedImageAndWordsView_) return;
  selectedImageAndWordsView_->setRoration(true);
  clearSelection();
}

void WordsViewController::removeImageAndWordsView(ImageAndWordsView* view) {
  if (auto sticker = stickerFor(view)) sticker->removeFromSuperview();
  clearSelection();
}

void WordsViewController::imageAndWordsViewChanged(ImageAndWordsView*) { didActive(); }

// ---- the text panel -----------------------------------------------------------------------------

void WordsViewController::moveTextPanel(bool shown) {
  const bool tall = tallScreen();
  const double y = (tall ? 184 : 140) * (shown ? 1 : -1);
  auto panel = textAdditionalView_;
  UIView::animateWithDuration(kMoveSeconds, [panel, y] { panel->setCenter(CGPointMake(160, y)); });
}

// The sticker passed in is not used: OK writes to the selected one. Selecting all the text lets
// the first typed character replace it.
void WordsViewController::addTextViewWithText(ImageAndWordsView*, const std::string& text) {
  textView_->setText(text);
  textView_->becomeFirstResponder();
  textView_->selectAll();
  moveTextPanel(true);
}

// The panel closes even when nothing is selected, and only then is the sticker looked up.
void WordsViewController::okButtonTapped() {
  moveTextPanel(false);
  textView_->resignFirstResponder();
  auto sticker = selectedImageAndWordsView_;
  if (!sticker) return;
  const std::string text = textView_->text();
  sticker->setWordsTextString(text);
  // The comparison must come before wordsTextString_ is overwritten below. OK on unchanged text
  // redraws the sticker but reports no edit.
  if (!hasWordsText_ || text != wordsTextString_) didActive();
  wordsTextString_ = text;
  hasWordsText_ = true;
  sticker->updateImage(sticker->fetchWordsImage());
}

// Leaves the sticker and wordsTextString_ alone; the abandoned typing is overwritten when the
// panel next opens.
void WordsViewController::cancelButtonTapped() {
  moveTextPanel(false);
  textView_->resignFirstResponder();
}
