/*
 * Runs the effect and border steps of the render chain through FXAlgorithm. Each constructor
 * installs a callable that forwards to its class's private render, and the caller passes in the
 * id, strength or frame. The effect step keeps one picture together with the input and id it was
 * made from, so changing the strength in a preview costs only a blend. Fields are read and written
 * under the model's mutex, while the engine calls run outside it.
 */
#include "app/editor/Models/FXModel.h"

#include "app/editor/Algorithms/EngineImage.h"
#include "app/editor/Algorithms/FXAlgorithm.h"

using platform::UIImagePtr;

FXModel::FXModel() {
  initData();
  fxAlgorithmBlock = [this](bool full, int id, int blend, const UIImagePtr& input) {
    return render(full, id, blend, input);
  };
}

int FXModel::fxIDValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fxIDValue_;
}
void FXModel::setFxIDValue(int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  fxIDValue_ = value;
}
int FXModel::fxBlendValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fxBlendValue_;
}
void FXModel::setFxBlendValue(int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  fxBlendValue_ = value;
}
UIImagePtr FXModel::tempImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tempImage_;
}

void FXModel::initData() {
  // Declared before the lock, so they are destroyed after it is released and the pictures are not
  // freed inside the critical section.
  UIImagePtr oldCache, oldInput;
  std::lock_guard<std::mutex> lock(mutex_);
  fxIDValue_ = -1;
  fxBlendValue_ = 100;
  oldCache = std::move(tempImage_);
  oldInput = std::move(tempInput_);
  tempImage_ = nullptr;
  tempInput_ = nullptr;
  tempFxID_ = -1;
}

void FXModel::storeCache(const UIImagePtr& effect, const UIImagePtr& input, int fxID) {
  UIImagePtr oldCache, oldInput;
  std::lock_guard<std::mutex> lock(mutex_);
  oldCache = std::move(tempImage_);
  oldInput = std::move(tempInput_);
  tempImage_ = effect;
  // A null effect drops the input too, so no picture is held for an empty cache; the test in
  // render then misses on tempImage_.
  tempInput_ = effect ? input : nullptr;
  tempFxID_ = fxID;
}

UIImagePtr FXModel::render(bool full, int id, int blend, const UIImagePtr& input) {
  if (id < 0) return input;
  if (full) {
    postEditorWaitingAlert("Applying FX");
    storeCache(nullptr, nullptr, -1);
    return FXAlgorithm::onFXBlend(blend, id, input, "", "", "m");
  }
  if (blend == 100) {
    UIImagePtr effect = FXAlgorithm::onFX(id, input, "", "", "m");
    storeCache(effect, input, id);
    return effect;
  }
  UIImagePtr cached;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The input is compared by pointer, not by pixels. After a preview at 100 with id 3, strength
    // 40 on the same input only blends; id 5 or a new input runs onFX again.
    if (tempImage_ && tempInput_ == input && tempFxID_ == id) cached = tempImage_;
  }
  if (!cached) {
    // No cache, or one made from another picture or effect: make it for this input.
    cached = FXAlgorithm::onFX(id, input, "", "", "m");
    if (!cached) return nullptr;
    storeCache(cached, input, id);
  }
  return FXAlgorithm::onBlend(blend, cached, input);
}

BorderModel::BorderModel() {
  initData();
  borderAlgorithmBlock = OwnBlock{this};
}

std::string BorderModel::borderResourceName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return borderResourceName_;
}
void BorderModel::setBorderResourceName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  borderResourceName_ = name;
}
void BorderModel::initData() { setBorderResourceName(""); }

UIImagePtr BorderModel::render(const std::string& frameDescription, const UIImagePtr& input) {
  if (frameDescription.empty()) return input;
  if (bFullImage()) postEditorWaitingAlert("Applying Border");
  UIImagePtr framed = FXAlgorithm::onFX(-1, input, frameDescription, "", "m");
  return framed ? framed : input;
}

bool BorderModel::renderFull(editor::FullRenderFrame& frame) {
  // target finds the callable only while it is still an OwnBlock, which a lambda's unnamed type
  // would not allow; the model check rejects one taken from another BorderModel.
  const OwnBlock* own = borderAlgorithmBlock.target<OwnBlock>();
  if (!own || own->model != this) return false;
  const std::string frameDescription = borderResourceName();
  // True tells the caller the step is done, even when there was no border to draw.
  if (frameDescription.empty()) return true;
  postEditorWaitingAlert("Applying Border");
  if (IplImage* e = frame.four()) FXAlgorithm::onFXInPlace(-1, e, frameDescription, "", "m");
  return true;
}
