#pragma once
// A horizontal strip of thumbnail buttons (the frames or the themes) with a check mark on the
// current entry that slides to a newly picked one.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/scroll_view.h"

class FrameView;

class FrameViewDelegate {
 public:
  virtual ~FrameViewDelegate() = default;
  virtual void changeFrame(FrameView* strip, int index, int oldIndex) = 0;
};

class FrameView : public platform::UIScrollView, public platform::UIScrollViewDelegate {
 public:
  static constexpr int kButtonTag = 10000, kCheckTag = 10100;
  static constexpr double kPitch = 67, kLeft = 16, kButtonW = 51, kButtonH = 53;

  // initWithNames:names: — frame and thumbnail names.
  FrameView(const platform::CGRect& frame, const std::vector<std::string>& names);
  const char* className() const override { return "FrameView"; }

  void setFrameSelect(int i);
  void buttonPush(platform::UIButton* button);
  int selectIndex() const { return selectIndex_; }
  FrameViewDelegate* frameDelegate() const { return frameDelegate_; }
  void setFrameDelegate(FrameViewDelegate* d) { frameDelegate_ = d; }
  int count() const { return count_; }
  std::shared_ptr<platform::UIButton> buttonAt(int i);
  std::shared_ptr<platform::UIImageView> checkAt(int i);
  // The sliding mark (null until the first pick).
  std::shared_ptr<platform::UIImageView> animiImage() const { return animiImage_; }

 private:
  int selectIndex_ = 0;
  int count_ = 0;
  std::shared_ptr<platform::UIImageView> animiImage_;
  FrameViewDelegate* frameDelegate_ = nullptr;
};
