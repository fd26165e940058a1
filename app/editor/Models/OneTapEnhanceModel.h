#pragma once
// The one-tap enhance model (key 1, first in the chain): the enhancement strength chosen in the
// one-tap tool. Its step makes the picture upright at scale 1 for every later step and, for a
// strength of 0 or more, runs the one-tap engine on it (LDRAlgorithm). Every strength of 0 or more
// gives the same picture: the engine does not read it.
#include <functional>

#include "app/editor/Models/ImageEditModel.h"

class OneTapEnhanceModel : public ImageEditModel {
 public:
  // (strength, input picture) -> output picture. Reads bFullImage() for the waiting overlay.
  using AlgorithmBlock = std::function<UIImagePtr(float strength, const UIImagePtr& input)>;

  OneTapEnhanceModel();

  // -1.0 (default) is off; the tool writes -1, 20, 50 or 90.
  float oneTapEnhanceValue() const;
  void setOneTapEnhanceValue(float value);

  void initData();
  void clearModel() override { initData(); }

  // The render operation, installed by the constructor; called by the pipeline's one-tap step.
  AlgorithmBlock algorithmBlock;

 private:
  UIImagePtr render(float strength, const UIImagePtr& input);
  float oneTapEnhanceValue_ = -1.0f;
};
