#pragma once
// A photo of the stitching stack. Held for 0.15 s it can be dragged up and down: the photos it
// passes slide into the gap it left, and the stack scrolls by itself while the finger is past
// the top or bottom of the visible area.
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

// What a piece tells its owner: it was dragged (the stack changed).
class ImageViewDragDelegate {
 public:
  virtual ~ImageViewDragDelegate() = default;
  virtual void modifyDragImage() = 0;
};

class ImageViewDrag : public platform::UIView {
 public:
  static constexpr double kHoldSeconds = 0.15;
  static constexpr double kScrollTick = 0.015;
  static constexpr double kScrollStep = 6;

  // initWithSize:image:
  ImageViewDrag(const platform::CGRect& frame, platform::UIImagePtr image);
  ~ImageViewDrag() override;
  const char* className() const override { return "ImageViewDrag"; }

  void setRectAndImage(const platform::CGRect& frame, platform::UIImagePtr image);
  platform::UIImagePtr image() const { return imageView_->image(); }
  void clear();

  void touchesBegan(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void touchesMoved(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void touchesEnded(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void touchesCancelled(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void timerFunction();
  void scrollParentView();

  ImageViewDragDelegate* delegate() const { return delegate_; }
  void setDelegate(ImageViewDragDelegate* d) { delegate_ = d; }
  platform::UIScrollView* parentView() const { return parentView_; }
  void setParentView(platform::UIScrollView* p) { parentView_ = p; }
  std::shared_ptr<platform::NSTimer> timer() const { return timer_; }
  std::shared_ptr<platform::NSTimer> scrollTimer() const { return scrollTimer_; }
  std::shared_ptr<platform::UIImageView> imageView() const { return imageView_; }
  bool movePhoto() const { return movePhoto_; }
  platform::CGPoint orginPoint() const { return orginPoint_; }

 private:
  void cancelPendingPress();
  void stopScrollTimer();
  void endTouch(const platform::UITouchSet& touches, platform::UIEvent* event);
  void notify();
  // The other pieces of the stack, in subview order.
  std::vector<std::shared_ptr<ImageViewDrag>> otherPieces() const;
  void slidePiece(const std::shared_ptr<ImageViewDrag>& q, platform::CGPoint origin);
  // Band width of the reordering tests: the stack's width.
  double bandWidth() const;

  std::shared_ptr<platform::UIImageView> imageView_;
  bool movePhoto_ = false;
  platform::CGPoint orginPoint_{};
  platform::CGPoint currentPoint_{};
  platform::CGPoint currentSuperPoint_{};
  bool isUpScroll_ = false;
  ImageViewDragDelegate* delegate_ = nullptr;
  std::shared_ptr<platform::NSTimer> timer_;
  platform::UIScrollView* parentView_ = nullptr;
  std::shared_ptr<platform::NSTimer> scrollTimer_;
};
