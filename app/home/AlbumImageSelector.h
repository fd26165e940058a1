#pragma once
// The album's image selector screen as the home screen drives it. The screen is made with the
// adapter and lives as long as it does; its blocking getters keep their rule (never on the main
// thread).
#include <memory>
#include <string>

#include "app/album/ImageSelectorViewController.h"
#include "app/home/HomeImageSelector.h"

class AlbumImageSelector : public HomeImageSelector {
 public:
  explicit AlbumImageSelector(const std::string& nibName)
      : screen_(std::make_shared<ImageSelectorViewController>(nibName)) {}

  std::shared_ptr<ImageSelectorViewController> screen() const { return screen_; }

  std::shared_ptr<platform::UIView> selectorView() override { return screen_->view(); }
  bool beginRequest() override { return screen_->beginRequest(); }
  void setBClearPreviousSelection(bool clear) override { screen_->setBClearPreviousSelection(clear); }
  void setBMutipleMode(bool multiple) override { screen_->setBMutipleMode(multiple); }
  void setCollage(bool collage) override { screen_->setCollage(collage); }
  void setMaxSeletedCount(int maxCount, int minCount) override { screen_->setMaxSeletedCount(maxCount, minCount); }
  void setSelectedImages(std::optional<std::vector<ExtImagePtr>> images) override {
    // No list at all: an empty list of pictures is how the selector forgets a pre-selection.
    if (images) screen_->setSelectedImages(*images);
    else screen_->setSelectedImagesWithFullscreenImages({});
  }
  void setSelectedImagesWithFullscreenImages(const std::vector<platform::UIImagePtr>& images) override {
    screen_->setSelectedImagesWithFullscreenImages(images);
  }
  ExtImagePtr selectedImage() override { return screen_->selectedImage(); }
  void setSelectedImage(ExtImagePtr image) override { screen_->setSelectedImage(image); }
  std::optional<std::vector<platform::UIImagePtr>> selectedImagesForCollage() override {
    return screen_->selectedImagesForCollage();
  }
  void selectorExitAnimation() override { screen_->selectorExitAnimation(); }

 private:
  std::shared_ptr<ImageSelectorViewController> screen_;
};
