#pragma once
// A progress bar drawn from pictures: a patterned track, and a bar of a left cap, a stretched
// middle and a right cap ending at the progress fraction of the width (never shorter than 8 %
// once started).
#include "platform/ui/view.h"

class ImageProgressBar : public platform::UIView {
 public:
  explicit ImageProgressBar(const platform::CGRect& frame);
  ~ImageProgressBar() override;
  const char* className() const override { return "ImageProgressBar"; }

  float progress() const { return progress_; }
  float displayProgress() const { return displayProgress_; }
  void setProgress(float p) { setProgress(p, false); }
  // Above 0: limited to 1; 0, negative or not a number: 0. Animated: the drawn value grows by
  // 0.02 every 0.015 seconds up to the target (downward changes land at once).
  void setProgress(float p, bool animated);
  void _updateProgress();

  platform::UIImagePtr leftImage() const { return leftImage_; }
  void setLeftImage(platform::UIImagePtr i) { leftImage_ = std::move(i); setNeedsDisplay(); }
  platform::UIImagePtr centerImage() const { return centerImage_; }
  void setCenterImage(platform::UIImagePtr i) { centerImage_ = std::move(i); setNeedsDisplay(); }
  platform::UIImagePtr rightImage() const { return rightImage_; }
  void setRightImage(platform::UIImagePtr i) { rightImage_ = std::move(i); setNeedsDisplay(); }

  void drawRect(const platform::CGRect& rect) override;
  // The four numbers do not change the drawing.
  void drawRect(const platform::CGRect& rect, float borderRadius, float borderWidth, float barRadius, float barInset);

  // Where the three pieces land for a drawn fraction (left cap, middle, right cap), in points.
  struct PieceRects {
    platform::CGRect left, middle, right;
  };
  PieceRects pieceRects() const;

 private:
  float progress_ = 0, displayProgress_ = 0;
  platform::UIImagePtr leftImage_, centerImage_, rightImage_;
};
