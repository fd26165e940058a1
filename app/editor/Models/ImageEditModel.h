#pragma once
// The base of the editor's seven edit models. A model holds one tool's settings, the result of its
// last preview render and a link to the model before it in the render chain; its render step is a
// stored callable installed by the subclass (see each model's header).
//
// Threads: settings are written on the main thread by the tools and read by renders on the
// pipeline queue and on the saving thread, so every field sits behind the model's own mutex and a
// render reads its settings once, as a snapshot, at the start of its step. Pictures are immutable
// and shared, so a render keeps the cached pictures it read alive even when a tool drops them.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/graphics/UIImage.h"

namespace editor {
class FullRenderFrame;
}

// The key of an edit model; the render chain runs 1, 2, 0, 3, 4, 5, 6.
enum ImageModelKey : int {
  ImageModelKeyRotateCrop = 0,
  ImageModelKeyOneTapEnhance = 1,
  ImageModelKeyFX = 2,
  ImageModelKeyBigAperture = 3,
  ImageModelKeyAdjust = 4,
  ImageModelKeyBorder = 5,
  ImageModelKeyWords = 6,
};
inline constexpr bool isValidImageModelKey(int key) { return key >= 0 && key <= 6; }

class ImageEditModel : public std::enable_shared_from_this<ImageEditModel> {
 public:
  using UIImagePtr = platform::UIImagePtr;

  virtual ~ImageEditModel() = default;

  // This model's cached preview result, or else the nearest cached result before it in the chain;
  // null when no model up the chain holds one. So it is the current picture of this model.
  UIImagePtr resultImage() const;
  // Puts every setting back to its default (the subclasses' own rule); the base does nothing.
  virtual void clearModel() {}

  std::shared_ptr<ImageEditModel> preModel() const;
  void setPreModel(const std::shared_ptr<ImageEditModel>& model);
  // Stores this model's own cached result (null: fall back to the predecessor's).
  void setResultImage(const UIImagePtr& image);
  // This model's own cached result only, without the fall-back.
  UIImagePtr ownResultImage() const;

  // Set by the pipeline before a render: true while the step renders the full-size picture.
  bool bFullImage() const { return bFullImage_.load(); }
  void setBFullImage(bool full) { bFullImage_.store(full); }

 protected:
  ImageEditModel() = default;
  mutable std::mutex mutex_;

 private:
  UIImagePtr resultImage_;
  std::weak_ptr<ImageEditModel> preModel_;
  std::atomic<bool> bFullImage_{false};
};

// Posts to the main queue the application's waiting overlay with the localized text of `key`
// ("Applying FX", ...): full-size renders announce each step that has work to do.
void postEditorWaitingAlert(const std::string& key);
// Tests and tools: called on the posting thread with the key of every overlay posted (replaces the
// previous observer; an empty function removes it).
void setEditorWaitingAlertObserver(std::function<void(const std::string& key)> observer);
