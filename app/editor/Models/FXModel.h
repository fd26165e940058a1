#pragma once
// The effect model (key 2) and the border model (key 5). Both render through the effect bridge
// (FXAlgorithm).
//
// Effect step, with the effect id and strength of the settings:
//   - id below 0: the input passes through unchanged;
//   - full size: the effect at the strength, from scratch; the blend cache is dropped;
//   - preview at 100: the effect picture, which becomes the blend cache for this input;
//   - preview below 100: the cached effect picture mixed with the input. The cache is used only
//     when it was made from this very input picture with this effect; otherwise it is made anew
//     first, so a change earlier in the chain never mixes in an old effect picture.
// Border step: the frame of `borderResourceName` drawn by the effect engine; empty: no border.
#include <functional>
#include <string>

#include "app/editor/Models/ImageEditModel.h"

class FXModel : public ImageEditModel {
 public:
  // (full size, effect id, strength 0..100, input picture) -> output picture.
  using AlgorithmBlock = std::function<UIImagePtr(bool fullImage, int fxID, int blend, const UIImagePtr& input)>;

  FXModel();

  // Index into the effect table; -1 (default) means no effect.
  int fxIDValue() const;
  void setFxIDValue(int value);
  // Strength in percent, 0..100; default 100.
  int fxBlendValue() const;
  void setFxBlendValue(int value);
  // The blend cache: the full-strength effect picture of the last preview at 100 (or remade for a
  // new input), null when there is none.
  UIImagePtr tempImage() const;

  // Id -1, strength 100, no cache.
  void initData();
  void clearModel() override { initData(); }

  AlgorithmBlock fxAlgorithmBlock;

 private:
  UIImagePtr render(bool fullImage, int fxID, int blend, const UIImagePtr& input);
  void storeCache(const UIImagePtr& effect, const UIImagePtr& input, int fxID);

  int fxIDValue_ = -1;
  int fxBlendValue_ = 100;
  UIImagePtr tempImage_;
  // What the cache was made from: the input picture (held, so its identity stays unique) and id.
  UIImagePtr tempInput_;
  int tempFxID_ = -1;
};

class BorderModel : public ImageEditModel {
 public:
  // (frame description, input picture) -> output picture. Reads bFullImage() for the overlay.
  using AlgorithmBlock = std::function<UIImagePtr(const std::string& borderResourceName, const UIImagePtr& input)>;

  BorderModel();

  // The chosen frame as the effect engine's FrameSpec text ("1,0.05,F33.png"); empty: no border.
  std::string borderResourceName() const;
  void setBorderResourceName(const std::string& name);

  void initData();
  void clearModel() override { initData(); }

  AlgorithmBlock borderAlgorithmBlock;

  // The full-size step on a frame of the full-size render: what the block does with a full-size
  // picture, without leaving the engine's form. False, with the frame untouched, when the block is
  // no longer the model's own (the render then hands the block a picture).
  bool renderFull(editor::FullRenderFrame& frame);

 private:
  UIImagePtr render(const std::string& frameDescription, const UIImagePtr& input);
  struct OwnBlock {
    BorderModel* model;
    UIImagePtr operator()(const std::string& frameDescription, const UIImagePtr& input) const { return model->render(frameDescription, input); }
  };
  std::string borderResourceName_;
};
