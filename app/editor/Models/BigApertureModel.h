#pragma once
// The big-aperture model (key 3): the focus shape the big-aperture tool draws over the photo (a
// circle, or a band along the line through two points) and the blur strength. Its step keeps the
// shape sharp and blurs the rest through the tilt-shift bridge (BAAlgorithm).
//
// Geometry is in the tool's canvas points; the step multiplies it by `previewTypeScale` for a
// preview or by `fullTypeScale` for the full-size render, and the radii further by 1.5, in single
// precision, rounding halves to even.
#include <functional>

#include "app/editor/Models/ImageEditModel.h"

class BigApertureModel : public ImageEditModel {
 public:
  // (input picture) -> output picture. Reads bFullImage() for the scale and the overlay.
  using AlgorithmBlock = std::function<UIImagePtr(const UIImagePtr& input)>;

  struct Settings {
    float shiftAmount = -1.0f;  // blur strength; below 0 the step does nothing
    int circleCenterX = 0, circleCenterY = 0;
    int smallCircleRadiusModel = 40;  // sharp inside
    int bigLineRadiusModel = 80;      // outer half-width of the band
    int point1x = 0, point1y = 0, point2x = 0, point2y = 0;
    int smallLineRadiusModel = 40;    // inner half-width of the band
    int bigCircleRadiusModel = 80;    // full blur beyond
    float previewTypeScale = 0.0f;    // preview pixels per canvas point
    float fullTypeScale = 0.0f;       // full-size pixels per canvas point
    bool isCircleForModel = true;     // YES circle, NO band
    float rotateAngle = 0.0f;         // angle of the band, for the tools only
  };

  // What the step hands the bridge, in pixels of the picture being rendered.
  struct BlurCall {
    bool circle;
    float shiftAmount;
    int cx, cy, p1x, p1y, p2x, p2y;  // centre for a circle, the two points for a band
    int radius1, radius2;
  };

  BigApertureModel();

  float shiftAmount() const;
  void setShiftAmount(float v);
  int circleCenterX() const;
  void setCircleCenterX(int v);
  int circleCenterY() const;
  void setCircleCenterY(int v);
  int smallCircleRadiusModel() const;
  void setSmallCircleRadiusModel(int v);
  int bigLineRadiusModel() const;
  void setBigLineRadiusModel(int v);
  int point1x() const;
  void setPoint1x(int v);
  int point1y() const;
  void setPoint1y(int v);
  int point2x() const;
  void setPoint2x(int v);
  int point2y() const;
  void setPoint2y(int v);
  int smallLineRadiusModel() const;
  void setSmallLineRadiusModel(int v);
  int bigCircleRadiusModel() const;
  void setBigCircleRadiusModel(int v);
  float previewTypeScale() const;
  void setPreviewTypeScale(float v);
  float fullTypeScale() const;
  void setFullTypeScale(float v);
  bool isCircleForModel() const;
  void setIsCircleForModel(bool v);
  float rotateAngle() const;
  void setRotateAngle(float v);
  // Every field at once (one consistent reading), and all of them written at once.
  Settings settings() const;
  void setSettings(const Settings& s);

  // Shape, strength and the four radii to their defaults; centre, points, scales and angle kept.
  void initData();
  void clearModel() override { initData(); }

  // The bridge call for these settings at scale s.
  static BlurCall blurCallFor(const Settings& settings, float scale);

  AlgorithmBlock bigApertureAlgorithmBlock;

  // The full-size step on a frame of the full-size render: what the block does with a full-size
  // picture, without leaving the engine's form. False, with the frame untouched, when the block is
  // no longer the model's own (the render then hands the block a picture).
  bool renderFull(editor::FullRenderFrame& frame);

 private:
  UIImagePtr render(const UIImagePtr& input);
  struct OwnBlock {
    BigApertureModel* model;
    UIImagePtr operator()(const UIImagePtr& input) const { return model->render(input); }
  };
  Settings settings_;
};
