#pragma once
// The rotate-and-crop model (key 0): the quarter turn or flip of the rotate tool, the free angle
// and the crop rectangle of the crop tool. Its step turns the picture (keeping the turned,
// uncropped picture as `rotateImage`, the crop tool's canvas), rotates it by the angle and crops
// it. Arithmetic in single precision.
//
// Step on input p (full size flag f):
//   1. t = p under `rorateOrientation` (an orientation code 0..7; 0 leaves it unturned); kept as
//      rotateImage (a full-size render leaves the full-size one there until the next preview);
//   2. q = t turned by `angle` radians when the angle is not 0;
//   3. s = cropScale, or cropFullScale at full size; a rectangle that covers q to within a pixel
//      each way, or a crop width of 0, gives q; else q cropped to (x s, y s, w s, h s).
#include <functional>

#include "app/editor/Models/ImageEditModel.h"

class RotateCropModel : public ImageEditModel {
 public:
  // (input picture, full size) -> output picture.
  using AlgorithmBlock = std::function<UIImagePtr(const UIImagePtr& input, bool fullImage)>;

  struct Settings {
    float cropPointX = 0, cropPointY = 0;   // top-left of the crop, crop tool's units
    float cropWidth = 0, cropHeight = 0;    // width 0: no crop
    float cropScale = 1;                    // crop units -> preview pixels
    int rorateOrientation = 0;              // orientation code of the turn or flip
    float cropImageWidth = 0, cropImageHeight = 0;  // crop canvas size (tools only)
    float angle = 0;                        // radians, 0: none
    float cropFullScale = 1;                // crop units -> full-size pixels
    float cropRatio = 0;                    // chosen aspect ratio (tools only)
  };

  RotateCropModel();

  float cropPointX() const;
  void setCropPointX(float v);
  float cropPointY() const;
  void setCropPointY(float v);
  float cropWidth() const;
  void setCropWidth(float v);
  float cropHeight() const;
  void setCropHeight(float v);
  float cropScale() const;
  void setCropScale(float v);
  int rorateOrientation() const;
  void setRorateOrientation(int v);
  float cropImageWidth() const;
  void setCropImageWidth(float v);
  float cropImageHeight() const;
  void setCropImageHeight(float v);
  float angle() const;
  void setAngle(float v);
  float cropFullScale() const;
  void setCropFullScale(float v);
  float cropRatio() const;
  void setCropRatio(float v);
  Settings settings() const;
  void setSettings(const Settings& s);

  // The picture after the turn or flip, before the angle and the crop (null before any render).
  UIImagePtr rotateImage() const;
  void setRotateImage(const UIImagePtr& image);

  // Crop rectangle 0, both scales 1, orientation 0, angle 0, rotateImage dropped; the canvas size
  // and the ratio are kept.
  void clearModel() override;

  AlgorithmBlock cropRorateBlock;

 private:
  UIImagePtr render(const UIImagePtr& input, bool fullImage);
  Settings settings_;
  UIImagePtr rotateImage_;
};
