#include "app/editor/Models/OneTapEnhanceModel.h"

#include "app/editor/Algorithms/EngineImage.h"
#include "app/editor/Algorithms/LDRAlgorithm.h"

OneTapEnhanceModel::OneTapEnhanceModel() {
  initData();
  // The block belongs to the model, so it never outlives the `this` it uses.
  algorithmBlock = [this](float strength, const UIImagePtr& input) { return render(strength, input); };
}

float OneTapEnhanceModel::oneTapEnhanceValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return oneTapEnhanceValue_;
}

void OneTapEnhanceModel::setOneTapEnhanceValue(float value) {
  std::lock_guard<std::mutex> lock(mutex_);
  oneTapEnhanceValue_ = value;
}

void OneTapEnhanceModel::initData() { setOneTapEnhanceValue(-1.0f); }

ImageEditModel::UIImagePtr OneTapEnhanceModel::render(float strength, const UIImagePtr& input) {
  // Every later step works in pixels of an upright picture at scale 1.
  UIImagePtr upright = editor::uprightPicture(input);
  if (strength < 0) return upright;
  if (bFullImage()) postEditorWaitingAlert("Applying One Tap Enhance");
  UIImagePtr enhanced = LDRAlgorithm::LDR(upright, strength);
  return enhanced ? enhanced : upright;
}
