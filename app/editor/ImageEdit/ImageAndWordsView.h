#pragma once
// One text sticker of the words tool: the template picture with the user's text fitted into it,
// a selection border, a turn-and-scale handle at the bottom-right corner and a delete button at
// the top-left. The user drags it, turns and scales it with two fingers or with the handle, taps
// its picture to edit the text and touches the delete button to remove it. Every change goes to
// the delegate (the words screen); when the tool is left the sticker becomes a sticker record.
//
// Positions are in the container's coordinates (canvas points from the picture's top-left).
#include <functional>
#include <memory>
#include <string>

#include "app/editor/Models/WordsModel.h"
#include "platform/graphics/UIColor.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class ImageAndWordsView;

class ImageAndWordsViewDelegate {
 public:
  virtual ~ImageAndWordsViewDelegate() = default;
  // A single touch began on the sticker: select it, deselect the others.
  virtual void resetImageAndWordsView(ImageAndWordsView* view) = 0;
  // The delete button was touched.
  virtual void removeImageAndWordsView(ImageAndWordsView* view) = 0;
  // The picture of the selected sticker was tapped: open the text panel with its text.
  virtual void addTextViewWithText(ImageAndWordsView* view, const std::string& text) = 0;
  // The sticker was moved, turned or scaled.
  virtual void imageAndWordsViewChanged(ImageAndWordsView* view) = 0;
};

// The font size search of a sticker's text: from 300 down, in big steps while the text is far too
// tall and in steps of one near the fit, until the wrapped text fits `textSize` (height at most,
// widest line narrower than its whole width). It never goes below 1 point: a text that does not fit
// even then is drawn at 1 point. `measure(size)` gives the wrapped text's width and height. With
// `keepsWordsWhole(size)`, a size whose lines split a word counts as fitting only when no size down
// to 1 point keeps all words whole.
double imageAndWordsFontSize(const std::function<platform::CGSize(double size)>& measure, platform::CGSize textSize,
                             const std::function<bool(double size)>& keepsWordsWhole = nullptr);
// The same with the system font, wrapped at word boundaries within the width, at most 2000 high,
// words kept whole where any size allows it.
double imageAndWordsFontSize(const std::string& text, platform::CGSize textSize);

class ImageAndWordsView : public platform::UIView {
 public:
  enum Tags { kBorderTag = 1111, kPictureTag = 1112, kHandleTag = 1113, kDeleteTag = 1114 };
  static constexpr double kMaxScale = 2.0, kMinScale = 0.3;

  // A selected sticker whose picture lies at `imageRect` in the container; `textRect` is the
  // text's rectangle inside the picture (canvas points); `fullImageScale` full-size pixels per
  // canvas point (the sticker picture is drawn at 0.75 of it).
  static std::shared_ptr<ImageAndWordsView> create(platform::CGRect imageRect, const std::string& imageName,
                                                   const std::string& text, platform::CGRect textRect,
                                                   const platform::UIColor& color, double fullImageScale);
  ImageAndWordsView() = default;
  const char* className() const override { return "ImageAndWordsView"; }

  platform::UIImagePtr fetchWordsImage() const;
  void updateImage(const platform::UIImagePtr& image);
  platform::UIImagePtr image() const;
  // YES deselects, NO selects.
  void setRoration(bool deselect);
  WordsStickerRecord getDataDictionary() const;
  // The turn from p2 to p1 about the sticker's centre (container coordinates).
  double getAnagle(platform::CGPoint p1, platform::CGPoint p2) const;
  bool canMaxScale() const { return resultScale_ <= kMaxScale; }
  bool canMinScale() const { return resultScale_ >= kMinScale; }

  std::shared_ptr<ImageAndWordsViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<ImageAndWordsViewDelegate>& d) { delegate_ = d; }
  const std::string& wordsTextString() const { return wordsTextString_; }
  void setWordsTextString(const std::string& s) { wordsTextString_ = s; }
  bool orientationChanged() const { return orientationChanged_; }
  void setOrientationChanged(bool v) { orientationChanged_ = v; }
  bool isSelected() const { return isSelected_; }
  double resultScale() const { return resultScale_; }
  const std::string& wordsImageNameString() const { return wordsImageNameString_; }

  // Event handlers.
  void touchesBegan(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void tapImage();
  void remove();
  void movePiece(platform::UIPanGestureRecognizer* g);
  void rotatePiece(platform::UIRotationGestureRecognizer* g);
  void scalePiece(platform::UIPinchGestureRecognizer* g);

 private:
  void build();
  void applyScaleDecorations();
  void notifyChanged();
  platform::CGPoint centerInContainer() const;

  platform::CGPoint movePoint_{};
  bool isRorationMode_ = false;
  double length_ = 0;
  platform::CGPoint pushPoint_{}, originalCenter_{};
  double fullImageScale_ = 1;
  platform::UIColor wordsTextColor_;
  std::weak_ptr<ImageAndWordsViewDelegate> delegate_;
  double resultScale_ = 1;
  bool isSelected_ = true;
  platform::CGPoint offsetPoint_{};
  std::string wordsTextRectString_, wordsTextString_, wordsImageNameString_, wordsImageRectString_;
  bool orientationChanged_ = false;
  std::shared_ptr<platform::UIView> border_;
  std::shared_ptr<platform::UIImageView> picture_, handle_;
  std::shared_ptr<platform::UIButton> delete_;
};
