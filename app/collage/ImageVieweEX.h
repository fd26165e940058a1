#pragma once
// A template cell: a small zoomable scroll view showing its photo filling the cell. It reports
// taps and scrolls, and after a half-second press lets the user drag its photo onto another cell.
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

class ImageVieweEX;

class ImageVieweEXDelegate {
 public:
  virtual ~ImageVieweEXDelegate() = default;
  virtual void tap(ImageVieweEX* cell) = 0;
  // Drop point in the coordinates of the cell's superview (the canvas); the answer is ignored.
  virtual bool pan(ImageVieweEX* cell, platform::CGPoint point) = 0;
  virtual void scroll(ImageVieweEX* cell) = 0;
};

class ImageVieweEX : public platform::UIScrollView, public platform::UIScrollViewDelegate {
 public:
  ImageVieweEX();
  // initWithSize:size:image: — frame, content size (the photo's fill size), photo.
  ImageVieweEX(const platform::CGRect& frame, platform::CGSize size, platform::UIImagePtr image);
  ~ImageVieweEX() override;
  const char* className() const override { return "ImageVieweEX"; }

  // The frame of a picture of `image`'s proportions that fills `superFrame`'s size (only the
  // size of the result is used).
  static platform::CGRect makeFrameWithImage(const platform::UIImagePtr& image, const platform::CGRect& superFrame);
  static platform::CGRect makeFrameWithImage(platform::CGSize imageSize, const platform::CGRect& superFrame);

  void resetRect(const platform::CGRect& rect);
  platform::UIImagePtr image() const;
  void setImage(platform::UIImagePtr image);
  // setImage:animi: — fade true fades the photo in over 0.5 s.
  void setImageAnimi(platform::UIImagePtr image, bool fade);
  // setImage:isScale: — keeps the current zoom.
  void setImageIsScale(platform::UIImagePtr image, bool isScale);
  void exchangeSuperView(ImageVieweEX* other);
  platform::CGRect centeredFrameForScrollView(platform::CGSize size, const platform::UIView* view) const;
  void clear();

  std::shared_ptr<platform::UIImageView> imageView() const { return imageView_; }
  ImageVieweEXDelegate* exDelegate() const { return exDelegate_; }
  void setExDelegate(ImageVieweEXDelegate* d) { exDelegate_ = d; }
  std::shared_ptr<platform::NSTimer> timer() const { return timer_; }
  void setTimer(std::shared_ptr<platform::NSTimer> t) { timer_ = std::move(t); }
  bool movePhoto() const { return movePhoto_; }

  // Touch handling (long press and drag) and the tap recognizer.
  void touchesBegan(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void touchesMoved(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void touchesEnded(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void touchesCancelled(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void tap(platform::UITapGestureRecognizer* recognizer);
  void timerFunction(platform::NSTimer* timer);

  // Scroll-view delegate: the image view zooms and stays centred; every scroll is reported.
  std::shared_ptr<platform::UIView> viewForZoomingInScrollView(platform::UIScrollView* sv) override;
  void scrollViewDidScroll(platform::UIScrollView* sv) override;
  void scrollViewDidZoom(platform::UIScrollView* sv) override;

 private:
  void setUp(const platform::CGRect& frame, platform::CGSize size, platform::UIImagePtr image);
  void cancelPendingPress();
  void endDrag(const platform::UITouchSet& touches);
  platform::CGSize fillSize(const platform::UIImagePtr& image) const;

  std::shared_ptr<platform::UIImageView> imageView_;
  std::shared_ptr<platform::UIImageView> moveImageView_;
  std::shared_ptr<platform::UITapGestureRecognizer> tapRecognizer_;
  bool movePhoto_ = false;
  ImageVieweEXDelegate* exDelegate_ = nullptr;
  std::shared_ptr<platform::NSTimer> timer_;
};
