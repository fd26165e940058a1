/*
 * Keeps the settings of a blur with a circular or a line-shaped focus behind a mutex and applies
 * them to a picture or to a full-size engine frame. Both paths copy the settings once, leave the
 * picture alone when shiftAmount is negative, and let blurCallFor turn the stored geometry into
 * pixel arguments. They differ in the scale they use and in how the result is handed back.
 */
#include "app/editor/Models/BigApertureModel.h"

#include <cmath>

#include "app/editor/Algorithms/BAAlgorithm.h"
#include "app/editor/Algorithms/EngineImage.h"

using platform::UIImagePtr;

// One lock per field: a render between two setter calls sees the first change without the second.
// setSettings replaces everything in a single step.
#define BA_ACCESSORS(Type, name, Setter)      \
  Type BigApertureModel::name() const {       \
    std::lock_guard<std::mutex> lock(mutex_); \
    return settings_.name;                    \
  }                                           \
  void BigApertureModel::Setter(Type v) {     \
    std::lock_guard<std::mutex> lock(mutex_); \
    settings_.name = v;                       \
  }
BA_ACCESSORS(float, shiftAmount, setShiftAmount)
BA_ACCESSORS(int, circleCenterX, setCircleCenterX)
BA_ACCESSORS(int, circleCenterY, setCircleCenterY)
BA_ACCESSORS(int, smallCircleRadiusModel, setSmallCircleRadiusModel)
BA_ACCESSORS(int, bigLineRadiusModel, setBigLineRadiusModel)
BA_ACCESSORS(int, point1x, setPoint1x)
BA_ACCESSORS(int, point1y, setPoint1y)
BA_ACCESSORS(int, point2x, setPoint2x)
BA_ACCESSORS(int, point2y, setPoint2y)
BA_ACCESSORS(int, smallLineRadiusModel, setSmallLineRadiusModel)
BA_ACCESSORS(int, bigCircleRadiusModel, setBigCircleRadiusModel)
BA_ACCESSORS(float, previewTypeScale, setPreviewTypeScale)
BA_ACCESSORS(float, fullTypeScale, setFullTypeScale)
BA_ACCESSORS(bool, isCircleForModel, setIsCircleForModel)
BA_ACCESSORS(float, rotateAngle, setRotateAngle)
#undef BA_ACCESSORS

BigApertureModel::BigApertureModel() {
  initData();
  // The named OwnBlock type lets renderFull tell this default block from one assigned later.
  bigApertureAlgorithmBlock = OwnBlock{this};
}

BigApertureModel::Settings BigApertureModel::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}
void BigApertureModel::setSettings(const Settings& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = s;
}

// Resets the shape, the radii and the shift only; centre, line points, both scales and the angle
// keep their values. The shift of -1 turns the effect off, as both render paths skip a negative
// one.
void BigApertureModel::initData() {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.isCircleForModel = true;
  settings_.shiftAmount = -1.0f;
  settings_.smallCircleRadiusModel = 40;
  settings_.bigCircleRadiusModel = 80;
  settings_.smallLineRadiusModel = 40;
  settings_.bigLineRadiusModel = 80;
}

namespace {
// Single-precision product, rounded to the nearest integer with halves to even (the default
// rounding mode of nearbyint).
int scaled(int v, float s) { return static_cast<int>(std::nearbyint(static_cast<float>(v) * s)); }
// Radii get a further factor of 1.5 and are rounded once, at the end: 5 at scale 0.5 is 3.75 and
// gives 4, whereas rounding 2.5 first would give 2 and then 3.
int scaledRadius(int v, float s) { return static_cast<int>(std::nearbyint(static_cast<float>(v) * s * 1.5f)); }
}  // namespace

// Fills the fields of the chosen shape; those of the other stay zero from the initialiser. With
// the default circle at scale 0.5, the radii 40 and 80 become 30 and 60, and a centre x of 101
// becomes 50, since 50.5 rounds to even.
BigApertureModel::BlurCall BigApertureModel::blurCallFor(const Settings& st, float s) {
  BlurCall call{};
  call.circle = st.isCircleForModel;
  call.shiftAmount = st.shiftAmount;
  if (st.isCircleForModel) {
    call.cx = scaled(st.circleCenterX, s);
    call.cy = scaled(st.circleCenterY, s);
    call.radius1 = scaledRadius(st.smallCircleRadiusModel, s);
    call.radius2 = scaledRadius(st.bigCircleRadiusModel, s);
  } else {
    call.p1x = scaled(st.point1x, s);
    call.p1y = scaled(st.point1y, s);
    call.p2x = scaled(st.point2x, s);
    call.p2y = scaled(st.point2y, s);
    call.radius1 = scaledRadius(st.smallLineRadiusModel, s);
    call.radius2 = scaledRadius(st.bigLineRadiusModel, s);
  }
  return call;
}

UIImagePtr BigApertureModel::render(const UIImagePtr& input) {
  Settings st = settings();
  // The test is for below zero, so a shift of exactly 0 still goes through the blur.
  if (st.shiftAmount < 0) return input;
  float s = st.previewTypeScale;
  if (bFullImage()) {
    postEditorWaitingAlert("Applying Big Aperture");
    s = st.fullTypeScale;
  }
  BlurCall c = blurCallFor(st, s);
  if (c.circle) return BAAlgorithm::circleBlurImage(input, c.shiftAmount, c.cx, c.cy, c.radius1, c.radius2);
  return BAAlgorithm::lineBlurImage(input, c.shiftAmount, c.p1x, c.p1y, c.p2x, c.p2y, c.radius1, c.radius2);
}

bool BigApertureModel::renderFull(editor::FullRenderFrame& frame) {
  const OwnBlock* own = bigApertureAlgorithmBlock.target<OwnBlock>();
  // A block that was replaced, or that belongs to another model, leaves the frame untouched and
  // makes the caller use the block.
  if (!own || own->model != this) return false;
  Settings st = settings();
  if (st.shiftAmount < 0) return true;
  postEditorWaitingAlert("Applying Big Aperture");
  BlurCall c = blurCallFor(st, st.fullTypeScale);
  // The blur works on a three-channel copy, and the frame takes it over only on success. If the
  // copy or the blur fails, the frame keeps its earlier picture and the step still counts as done.
  editor::IplImageHandle rgb = frame.threeChannelCopy();
  if (!rgb) return true;
  const bool blurred =
      c.circle ? BAAlgorithm::circleBlurInPlace(rgb.get(), c.shiftAmount, c.cx, c.cy, c.radius1, c.radius2)
               : BAAlgorithm::lineBlurInPlace(rgb.get(), c.shiftAmount, c.p1x, c.p1y, c.p2x, c.p2y, c.radius1,
                                              c.radius2);
  if (blurred) frame.adopt(std::move(rgb));
  return true;
}
