/*
 * Builds a row with one button and one hidden check image per name, and finds them again by tag
 * instead of keeping pointers. A tap reaches buttonPush, which tells the delegate and then slides
 * a separate image from the old check to the new one; setFrameSelect moves the mark at once and
 * does not call the delegate. Both work on selectIndex_, which starts at 0 while no check is
 * visible yet, so entry 0 needs a setFrameSelect(0) call to show as current at the start.
 */
#include "app/collage/FrameView.h"

#include "app/foundation/AppDelegate.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/window.h"

using namespace platform;

FrameView::FrameView(const CGRect& frame, const std::vector<std::string>& names) {
  setFrame(frame);
  count_ = static_cast<int>(names.size());
  const double H = frame.size.height;
  for (int i = 0; i < count_; ++i) {
    const CGRect r = CGRectMake(kLeft + kPitch * i, (H - kButtonH) / 2 + 1, kButtonW, kButtonH);
    auto button = makeView<UIButton>(r);
    // Check tags begin 100 above button tags, so the two ranges stay apart only for up to 100
    // names.
    button->setTag(kButtonTag + i);
    UIImagePtr thumb = UIImage::imageNamed(names[static_cast<size_t>(i)]);
    for (unsigned state : {UIControlStateNormal, UIControlStateHighlighted, UIControlStateSelected})
      button->setImage(thumb, state);
    button->setExclusiveTouch(true);
    button->addTarget(this, [this](UIControl* sender) { buttonPush(dynamic_cast<UIButton*>(sender)); },
                      UIControlEventTouchUpInside);
    addSubview(button);
    auto check = makeView<UIImageView>(r);
    check->setTag(kCheckTag + i);
    check->setImage(UIImage::imageNamed("collage_frame_checked.png"));
    check->setHidden(true);
    check->setUserInteractionEnabled(false);
    addSubview(check);
  }
  // The last button ends at 16 + 67 * (n - 1) + 51 = 67 * n, so the content stops flush with it;
  // three names give 201.
  setContentSize(CGSizeMake(kPitch * count_, H));
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
  setDelegate(this);
}

std::shared_ptr<UIButton> FrameView::buttonAt(int i) {
  return std::dynamic_pointer_cast<UIButton>(viewWithTag(kButtonTag + i));
}

std::shared_ptr<UIImageView> FrameView::checkAt(int i) {
  return std::dynamic_pointer_cast<UIImageView>(viewWithTag(kCheckTag + i));
}

void FrameView::setFrameSelect(int i) {
  if (i < 0) return;
  if (auto old = checkAt(selectIndex_)) old->setHidden(true);
  selectIndex_ = i;
  if (auto now = checkAt(i)) now->setHidden(false);
}

void FrameView::buttonPush(UIButton* button) {
  if (auto app = AppDelegate::getInstance()) app->playFunctionBtnSound();
  if (!button) return;
  const int picked = button->tag() - kButtonTag;
  if (picked == selectIndex_) return;
  // The delegate is called before selectIndex_ changes, so the strip still reports the old entry
  // during the call.
  if (frameDelegate_) frameDelegate_->changeFrame(this, picked, selectIndex_);
  auto from = checkAt(selectIndex_);
  auto to = checkAt(picked);
  if (from) from->setHidden(true);
  if (!animiImage_) animiImage_ = makeView<UIImageView>(UIImage::imageNamed("collage_frame_checked.png"));
  if (from) animiImage_->setFrame(from->frame());
  animiImage_->setUserInteractionEnabled(false);
  addSubview(animiImage_);
  // Stored before the slide starts, so the completion can tell whether its pick is still the
  // current one.
  selectIndex_ = picked;
  // No other pick while the check slides: the lock ends with the slide.
  auto lock = lockKeyWindowTouches();
  auto mark = animiImage_;
  const CGRect target = to ? to->frame() : animiImage_->frame();
  std::weak_ptr<UIView> weak = sharedFromThis();
  UIView::animateWithDuration(0.3, [mark, target] { mark->setFrame(target); },
                              [weak, mark, picked, lock](bool) {
                                mark->removeFromSuperview();
                                auto self = std::static_pointer_cast<FrameView>(weak.lock());
                                // A later pick may have moved the check on meanwhile.
                                if (self && self->selectIndex_ == picked)
                                  if (auto c = self->checkAt(picked)) c->setHidden(false);
                              });
}
