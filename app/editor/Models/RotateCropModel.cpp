/*
 * Turns, rotates and crops the picture from one snapshot of the settings. The accessors are
 * stamped out by a macro, and each takes the lock on its own. The callable installed by the
 * constructor leads to render, which also stores the turned picture for rotateImage.
 */
#include "app/editor/Models/RotateCropModel.h"

#include "app/foundation/Additional/UIImage+SizeAdditional.h"

using platform::UIImagePtr;

// Separate setter calls are separate critical sections, so a render may start between two of them;
// setSettings changes all the fields in one step.
#define RC_ACCESSORS(Type, name, Setter)      \
  Type RotateCropModel::name() const {        \
    std::lock_guard<std::mutex> lock(mutex_); \
    return settings_.name;                    \
  }                                           \
  void RotateCropModel::Setter(Type v) {      \
    std::lock_guard<std::mutex> lock(mutex_); \
    settings_.name = v;                       \
  }
RC_ACCESSORS(float, cropPointX, setCropPointX)
RC_ACCESSORS(float, cropPointY, setCropPointY)
RC_ACCESSORS(float, cropWidth, setCropWidth)
RC_ACCESSORS(float, cropHeight, setCropHeight)
RC_ACCESSORS(float, cropScale, setCropScale)
RC_ACCESSORS(int, rorateOrientation, setRorateOrientation)
RC_ACCESSORS(float, cropImageWidth, setCropImageWidth)
RC_ACCESSORS(float, cropImageHeight, setCropImageHeight)
RC_ACCESSORS(float, angle, setAngle)
RC_ACCESSORS(float, cropFullScale, setCropFullScale)
RC_ACCESSORS(float, cropRatio, setCropRatio)
#undef RC_ACCESSORS

RotateCropModel::RotateCropModel() {
  cropRorateBlock = [this](const UIImagePtr& input, bool full) { return render(input, full); };
}

RotateCropModel::Settings RotateCropModel::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}
void RotateCropModel::setSettings(const Settings& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = s;
}
UIImagePtr RotateCropModel::rotateImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rotateImage_;
}
void RotateCropModel::setRotateImage(const UIImagePtr& image) {
  UIImagePtr old;
  std::lock_guard<std::mutex> lock(mutex_);
  old = std::move(rotateImage_);
  rotateImage_ = image;
}

void RotateCropModel::clearModel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.cropPointX = settings_.cropPointY = 0;
    settings_.cropWidth = settings_.cropHeight = 0;
    settings_.cropScale = 1;
    settings_.cropFullScale = 1;
    settings_.rorateOrientation = 0;
    settings_.angle = 0;
  }
  // Called outside the block above because setRotateImage takes the same non-recursive mutex and
  // would deadlock inside it.
  setRotateImage(nullptr);
}

UIImagePtr RotateCropModel::render(const UIImagePtr& input, bool full) {
  Settings st = settings();
  UIImagePtr t = UIImageSizeAdditional::rotate(st.rorateOrientation, input);
  setRotateImage(t);
  UIImagePtr q = t;
  if (st.angle != 0) q = UIImageSizeAdditional::rotateImage(t, st.angle);
  float x = st.cropPointX, y = st.cropPointY, cw = st.cropWidth, ch = st.cropHeight, s = st.cropScale;
  if (full) {
    if (cw > 0) postEditorWaitingAlert("Applying Rotate and Crop");
    s = st.cropFullScale;
  }
  // A null picture counts as 0 by 0, so with a crop size and scale of 0 or more the next test
  // returns it before cropImage is reached.
  float W = q ? static_cast<float>(q->size().width) : 0.0f;
  float H = q ? static_cast<float>(q->size().height) : 0.0f;
  // Both sides must be covered to skip the crop. For a 1000 by 750 picture at scale 2, a 500 by
  // 375 crop leaves 0 and 0, so q is returned; 500 by 300 leaves 150 rows, so q is cropped to 1000
  // by 600 pixels.
  if (W - cw * s < 1 && H - ch * s < 1) return q;
  if (cw == 0) return q;
  return UIImageSizeAdditional::cropImage(q, platform::CGRectMake(x * s, y * s, cw * s, ch * s));
}
