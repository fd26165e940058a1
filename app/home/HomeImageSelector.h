#pragma once
// The image selector as the home screen drives it: taken for a request, configured, shown over a
// view, read through its blocking getters on a global queue (never on the main thread), and taken
// away with its exit animation, which gives it back. One request at a time: a request asked for
// while another is open is refused, and the one selection of a request answers that request only.
// The album's selector screen (AlbumImageSelector) is the one used unless another is given through
// HomePageViewController::setImageSelectorFactory.
#include <memory>
#include <optional>
#include <vector>

#include "app/foundation/Album/ExtImage.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/view.h"

class HomeImageSelector {
 public:
  virtual ~HomeImageSelector() = default;
  // The view the home screen adds to the screen the request runs over.
  virtual std::shared_ptr<platform::UIView> selectorView() = 0;

  // Takes the selector for one request (main thread): false while an earlier request is open, from
  // its own beginRequest until its exit animation has ended. A refused caller leaves the selector
  // alone: it configures nothing, waits for nothing and does not take it away.
  virtual bool beginRequest() = 0;

  virtual void setBClearPreviousSelection(bool clear) = 0;
  virtual void setBMutipleMode(bool multiple) = 0;
  virtual void setCollage(bool collage) = 0;
  virtual void setMaxSeletedCount(int maxCount, int minCount) = 0;
  // nullopt stands for nil (no pre-selection at all).
  virtual void setSelectedImages(std::optional<std::vector<ExtImagePtr>> images) = 0;
  virtual void setSelectedImagesWithFullscreenImages(const std::vector<platform::UIImagePtr>& images) = 0;

  // Block until the user ends the selection (a pick, done or cancel). Null / nullopt: cancelled.
  virtual ExtImagePtr selectedImage() = 0;
  virtual void setSelectedImage(ExtImagePtr image) = 0;
  virtual std::optional<std::vector<platform::UIImagePtr>> selectedImagesForCollage() = 0;

  // Takes the selector's view away (main thread); at its end the request is over.
  virtual void selectorExitAnimation() = 0;
};
