#pragma once
// The adjust model (key 4): the nine values of the adjust tool, rendered by the adjust bridge
// (EditAlgorithm) as one colour-map pass and the detail smoothing.
//
// Adjust step on input p (needUseInternalImage u: YES only for previews while the adjust tool is
// in use):
//   - hasAdjust NO: p passes through, whatever the values;
//   - full size: colour map and smoothing with a radius by the picture's longer side
//     (fullImageSmoothRadius); the tool cache is dropped;
//   - preview with u NO: colour map and smoothing at radius 2.0; the tool cache is dropped;
//   - preview with u YES: the cache keeps the half of the work the moving slider does not change
//     (the colour-mapped picture while the detail slider moves, the smoothed one otherwise), so a
//     slider step runs only the other half. A change between detail and the other sliders, or a
//     new input picture (after a crop, say), makes the cache anew from this input.
// At their defaults the values still ask for the lens falloff (-100 at radius 150) and for a
// white balance of 6504 K with tint 1.
#include <functional>

#include "app/editor/Models/ImageEditModel.h"

class AdjustModel : public ImageEditModel {
 public:
  // (input picture, needUseInternalImage) -> output picture. Reads bFullImage().
  using AlgorithmBlock = std::function<UIImagePtr(const UIImagePtr& input, bool needUseInternalImage)>;

  struct Values {
    int lightValue = 0;          // brightness, -100..100
    int contrastValue = 0;       // -100..100
    int saturationValue = 0;     // percent, -100..100
    int detailValue = 0;         // smoothing amount in percent; 0: none
    int vintageValue = 150;      // lens falloff radius
    float tempValue = 4500.0f;   // tool's temperature scale, 4500 neutral
    float tintValue = 1.0f;      // tint
    int highlightsValue = 0;     // -100..100
    int shadowsValue = 0;        // -100..100
    bool hasAdjust = false;      // a slider was moved: the step renders
  };

  AdjustModel();

  int lightValue() const;
  void setLightValue(int v);
  int contrastValue() const;
  void setContrastValue(int v);
  int saturationValue() const;
  void setSaturationValue(int v);
  int detailValue() const;
  void setDetailValue(int v);
  int vintageValue() const;
  void setVintageValue(int v);
  float tempValue() const;
  void setTempValue(float v);
  float tintValue() const;
  void setTintValue(float v);
  int highlightsValue() const;
  void setHighlightsValue(int v);
  int shadowsValue() const;
  void setShadowsValue(int v);
  bool hasAdjust() const;
  void setHasAdjust(bool v);
  // YES while the user changes the detail value, NO while any other; initData keeps it.
  bool willAdjustSmooth() const;
  void setWillAdjustSmooth(bool v);
  // All values at once (one consistent reading).
  Values values() const;
  // The tool cache (null when there is none).
  UIImagePtr tmpImage() const;

  // The values and hasAdjust to their defaults, the cache dropped; willAdjustSmooth kept.
  void initData();
  void clearModel() override { initData(); }

  // Smoothing radius of the full-size render: L = longer side / 600; 2.0 below 3, 4.0 below 6,
  // else 6.0 (up to 1799 pixels 2.0, up to 3599 4.0).
  static float fullImageSmoothRadius(double longerSide);

  AlgorithmBlock adjustAlgorithmBlock;

  // The full-size step on a frame of the full-size render: what the block does with a full-size
  // picture, without leaving the engine's form. False, with the frame untouched, when the block is
  // no longer the model's own (the render then hands the block a picture).
  bool renderFull(editor::FullRenderFrame& frame);

 private:
  UIImagePtr render(const UIImagePtr& input, bool needUseInternalImage);
  struct OwnBlock {
    AdjustModel* model;
    UIImagePtr operator()(const UIImagePtr& input, bool internal) const { return model->render(input, internal); }
  };
  void setCache(const UIImagePtr& image, const UIImagePtr& input);

  Values values_;
  bool willAdjustSmooth_ = false;
  UIImagePtr tmpImage_;
  UIImagePtr tmpInput_;  // the input the cache was made from (held, so its identity stays unique)
  // The smoothing mode the cache was last made for; lasts for the model's life (initData keeps it).
  bool lastSmoothMode_ = false;
};
