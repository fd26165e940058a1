// The stitching mode: the photos one under another as a long strip inside a bar frame.
#include "app/collage/CollageViewController.h"

#include <cmath>

#include "app/collage/CollageViewControllerInternal.h"
#include "platform/graphics/UIImage.h"

using namespace platform;
using namespace collage;

// Lays the photos out as one column of equal width, 10 points apart, in front of a frame built
// from nine pictures. drawStitchingImage() places the pieces, sets the scroll height from their
// total and puts the frame view behind them. drawStitchingFrame() serves both the screen, at scale
// 1, and stitchingJob(), at the scale of the saved picture.
std::vector<std::shared_ptr<ImageViewDrag>> CollageViewController::stitchingPieces() const {
  std::vector<std::shared_ptr<ImageViewDrag>> out;
  if (!o_.stitchingView) return out;
  for (auto& v : o_.stitchingView->subviews())
    if (auto p = std::dynamic_pointer_cast<ImageViewDrag>(v)) out.push_back(p);
  return out;
}

// In a view 320 points wide W is 300, so two 600 x 400 photos become 300 x 200 pieces at y 10 and
// 220, and the content height is 430, bottom margin included.
void CollageViewController::drawStitchingImage() {
  needAddViewForStitching_ = false;
  if (!o_.stitchingView) return;
  const double frameWidth = o_.stitchingView->frame().size.width;
  const double W = std::trunc(frameWidth - 20);
  double y = 10;
  for (const UIImagePtr& photo : collageImages_) {
    // A missing photo counts as 1 x 1 and so takes a square of side W.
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
      // Set on new pieces only; a recycled one has to keep the delegate from when it was made.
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
  // addSubview() puts the frame on top, where it would cover the photos. Behind them, its 13-point
  // bars show only their outer 10 points beside the pieces.
  o_.stitchingView->sendSubviewToBack(stitchingFrameView_);
}

void CollageViewController::drawStitchingFrame(int index, UIView* V, float s) {
  if (!V) return;
  const CGSize size = V->frame().size;
  // Rounded outward to whole units, and the other pieces take their edges from this rectangle, so
  // no gaps open between them. At scale 0.5 a 160-wide view has its left edge at 6.5, rounded to
  // 6, and its right at 153.5, rounded to 154; the right bar then spans 154 to 160.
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
    // Looked up by tag so that a change of frame reuses the nine views instead of stacking new
    // ones.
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
