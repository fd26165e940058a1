/*
 * Holds the state shared by the edit models, namely the cached result and the link to the
 * predecessor, and posts the waiting overlay. A model without its own result asks the one before
 * it, and so on up the chain, so the links must not form a loop.
 */
#include "app/editor/Models/ImageEditModel.h"

#include <functional>

#include "app/foundation/AppDelegate.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"

using platform::UIImagePtr;

UIImagePtr ImageEditModel::resultImage() const {
  std::shared_ptr<ImageEditModel> pre;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resultImage_) return resultImage_;
    pre = preModel_.lock();
  }
  // Called after the lock is released, so a walk up the chain holds one model's mutex at a time;
  // the shared pointer keeps the predecessor alive meanwhile.
  return pre ? pre->resultImage() : nullptr;
}

UIImagePtr ImageEditModel::ownResultImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resultImage_;
}

std::shared_ptr<ImageEditModel> ImageEditModel::preModel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preModel_.lock();
}

void ImageEditModel::setPreModel(const std::shared_ptr<ImageEditModel>& model) {
  std::lock_guard<std::mutex> lock(mutex_);
  preModel_ = model;
}

void ImageEditModel::setResultImage(const UIImagePtr& image) {
  UIImagePtr old;
  std::lock_guard<std::mutex> lock(mutex_);
  old = std::move(resultImage_);  // released after the lock, outside the critical section
  resultImage_ = image;
}

namespace {
std::mutex gObserverMutex;
std::function<void(const std::string&)> gObserver;
}  // namespace

void setEditorWaitingAlertObserver(std::function<void(const std::string& key)> observer) {
  std::lock_guard<std::mutex> lock(gObserverMutex);
  gObserver = std::move(observer);
}

void postEditorWaitingAlert(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(gObserverMutex);
    // The observer runs with gObserverMutex held, so it must not set an observer or post an alert
    // itself.
    if (gObserver) gObserver(key);
  }
  // The key is captured by copy because the block may run after the caller's string is gone.
  platform::dispatch_async(platform::dispatch_get_main_queue(), [key] {
    if (auto app = AppDelegate::getInstance()) app->showWaitingAlert(platform::NSLocalizedString(key));
  });
}
