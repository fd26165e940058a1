/*
 * Shows a fraction as a bar made of three pictures and can let it grow in small steps. setProgress
 * stores the target; the drawn fraction either jumps there or is advanced by _updateProgress,
 * which schedules itself again until the two meet. Drawing reads only the drawn fraction, through
 * pieceRects.
 */
#include "app/foundation/General/ImageProgressBar.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/General/QXAlertView.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

ImageProgressBar::ImageProgressBar(const CGRect& frame) : UIView(frame) {
  if (auto track = UIImage::imageNamed("hdr_slide_back.png")) setBackgroundColor(UIColor::colorWithPatternImage(track));
  else setBackgroundColor(UIColor::colorWithWhite(0.2, 1));
  double h = frame.size.height > 0 ? frame.size.height : 17;
  leftImage_ = foundationPicture("hdr_slide_bar_1", CGSizeMake(6, h));
  centerImage_ = foundationPicture("hdr_slide_bar_2", CGSizeMake(4, h));
  rightImage_ = foundationPicture("hdr_slide_bar_3", CGSizeMake(6, h));
}

// The delayed step holds a bare pointer to the bar, so a pending one must be cancelled before the
// bar goes.
ImageProgressBar::~ImageProgressBar() { cancelPreviousPerformRequestsWithTarget(this); }

void ImageProgressBar::setProgress(float p, bool animated) {
  if (p > 0) progress_ = std::min(p, 1.0f);
  else progress_ = 0;  // also for a value that is not a number
  if (!animated) {
    displayProgress_ = progress_;
    setNeedsDisplay();
    return;
  }
  _updateProgress();
}

void ImageProgressBar::_updateProgress() {
  if (displayProgress_ < progress_) {
    // Never drawn past the target (float steps of 0.02 can fall just short of it and take one
    // step too many).
    displayProgress_ = std::min(displayProgress_ + 0.02f, progress_);
    // A remainder too small to see is closed here instead of costing another step. From 0 to 0.05
    // the drawn values are 0.02, 0.04 and 0.05.
    if (progress_ - displayProgress_ < 1e-5f) displayProgress_ = progress_;
    setNeedsDisplay();
    if (displayProgress_ < progress_)
      performSelectorAfterDelay(this, "_updateProgress", [this] { _updateProgress(); }, 0.015);
  } else {
    displayProgress_ = progress_;
  }
}

ImageProgressBar::PieceRects ImageProgressBar::pieceRects() const {
  const double W = frame().size.width, H = frame().size.height;
  float f = displayProgress_;
  if (f > 0 && f < 0.08f) f = 0.08f;
  CGSize l = leftImage_ ? leftImage_->size() : CGSizeMake(0, 0);
  CGSize r = rightImage_ ? rightImage_->size() : CGSizeMake(0, 0);
  if (f > 1) f = 1;
  PieceRects out;
  out.left = CGRectMake(0, 0, l.width, l.height);
  // Cutting to whole points makes the middle end where the right cap starts. Width 268 at 8 % is
  // 21.44: with caps 6 wide the middle runs from 6 to 15 and the right cap from 15 to 21.
  out.middle = CGRectMake(l.width, 0, static_cast<float>(static_cast<int>(W * f - l.width - r.width)), H);
  out.right = CGRectMake(static_cast<float>(static_cast<int>(W * f - r.width)), 0, r.width, r.height);
  return out;
}

void ImageProgressBar::drawRect(const CGRect& rect) { drawRect(rect, 8, 2, 5, 3); }

void ImageProgressBar::drawRect(const CGRect&, float, float, float, float) {
  PieceRects p = pieceRects();
  if (leftImage_) leftImage_->drawInRect(p.left);
  // At fraction 0 the middle's width comes out negative, so it is left out.
  if (centerImage_ && p.middle.size.width > 0) centerImage_->drawInRect(p.middle);
  if (rightImage_) rightImage_->drawInRect(p.right);
}
