#pragma once
// A print of free mode: a white card holding the photo, with a rotate handle overhanging its
// lower right corner. It moves with one finger, turns and scales with two, or turns and scales
// around its centre when the handle is dragged.
#include <memory>

#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class FreeImageViewer;

class FreeImageViewerDelegate {
 public:
  virtual ~FreeImageViewerDelegate() = default;
  virtual void restFreeImageViewer() = 0;
  virtual void modifyFreeImage() = 0;
  virtual void tapFree(FreeImageViewer* print) = 0;
};

class FreeImageViewer : public platform::UIView {
 public:
  static constexpr int kCardTag = 10020, kPhotoTag = 10021, kHandleTag = 10022;
  static constexpr double kHandleMargin = 15;

  // initWithImage:image: — card rectangle and photo.
  FreeImageViewer(const platform::CGRect& card, platform::UIImagePtr image);
  const char* className() const override { return "FreeImageViewer"; }

  void setRectAndImage(const platform::CGRect& card, platform::UIImagePtr image);
  void changeRect(const platform::CGRect& card);
  platform::UIImagePtr image() const;
  bool canMaxScale() const { return resultScale_ <= 2; }
  bool canMinScale() const { return resultScale_ >= 0.3; }
  bool rorationShow() const;
  // setRoration: — hide true hides the handle and the border.
  void setRoration(bool hide);
  // Angle (radians) from q to p about the print's centre; negative when turning clockwise.
  float getAnagle(platform::CGPoint p, platform::CGPoint q) const;
  void movePiece(platform::UIPanGestureRecognizer* g);
  void rotatePiece(platform::UIRotationGestureRecognizer* g);
  void scalePiece(platform::UIPinchGestureRecognizer* g);
  void tap(platform::UIGestureRecognizer* g);
  void touchesBegan(const platform::UITouchSet& touches, platform::UIEvent* event) override;
  void clear();

  FreeImageViewerDelegate* delegate() const { return delegate_; }
  void setDelegate(FreeImageViewerDelegate* d) { delegate_ = d; }
  platform::CGRect orginalRect() const { return orginalRect_; }
  void setOrginalRect(platform::CGRect r) { orginalRect_ = r; }
  float resultScale() const { return resultScale_; }
  void setResultScale(float s) { resultScale_ = s; }

  std::shared_ptr<platform::UIView> card() const { return card_; }
  std::shared_ptr<platform::UIImageView> photoView() const { return photo_; }
  std::shared_ptr<platform::UIImageView> handle() const { return handle_; }

  // Keeps a centre inside a canvas of `limit` (248 x 308) for a view of `size`.
  static platform::CGPoint keepInside(platform::CGPoint centre, platform::CGSize size, platform::CGSize limit);

 private:
  void layoutCard(const platform::CGRect& card);
  void applyScaleSideEffects();

  std::shared_ptr<platform::UIView> card_;
  std::shared_ptr<platform::UIImageView> photo_;
  std::shared_ptr<platform::UIImageView> handle_;
  platform::CGPoint movePoint_{};
  bool isRorationMode_ = false;
  float length_ = 0;
  platform::CGPoint pushPoint_{};
  FreeImageViewerDelegate* delegate_ = nullptr;
  platform::CGRect orginalRect_{};
  float resultScale_ = 1;
};
