/*
 * Keeps the adjust tool's settings behind a mutex and renders them onto a picture. Each render
 * first copies the settings under the lock and then works on the copy, so setters may run
 * meanwhile without mixing old and new values. Repeated tool previews go through a one-picture
 * cache, while plain previews and full-size renders drop it. Full-size work has two entrances, the
 * block for pictures and renderFull for engine frames, and both must give the same processing.
 */
#include "app/editor/Models/AdjustModel.h"

#include <algorithm>

#include "app/editor/Algorithms/EditAlgorithm.h"
#include "app/editor/Algorithms/EngineImage.h"

using platform::UIImagePtr;

// Each generated getter and setter locks for one field only. Code that needs several fields to
// agree should call values() instead of several getters.
#define ADJUST_ACCESSORS(Type, name, Setter)         \
  Type AdjustModel::name() const {                   \
    std::lock_guard<std::mutex> lock(mutex_);        \
    return values_.name;                             \
  }                                                  \
  void AdjustModel::Setter(Type v) {                 \
    std::lock_guard<std::mutex> lock(mutex_);        \
    values_.name = v;                                \
  }
ADJUST_ACCESSORS(int, lightValue, setLightValue)
ADJUST_ACCESSORS(int, contrastValue, setContrastValue)
ADJUST_ACCESSORS(int, saturationValue, setSaturationValue)
ADJUST_ACCESSORS(int, detailValue, setDetailValue)
ADJUST_ACCESSORS(int, vintageValue, setVintageValue)
ADJUST_ACCESSORS(float, tempValue, setTempValue)
ADJUST_ACCESSORS(float, tintValue, setTintValue)
ADJUST_ACCESSORS(int, highlightsValue, setHighlightsValue)
ADJUST_ACCESSORS(int, shadowsValue, setShadowsValue)
ADJUST_ACCESSORS(bool, hasAdjust, setHasAdjust)
#undef ADJUST_ACCESSORS

AdjustModel::AdjustModel() {
  initData();
  // OwnBlock is a named type, not a lambda, so that renderFull can recognise it inside the
  // std::function and notice when the block was replaced.
  adjustAlgorithmBlock = OwnBlock{this};
}

bool AdjustModel::willAdjustSmooth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return willAdjustSmooth_;
}
void AdjustModel::setWillAdjustSmooth(bool v) {
  std::lock_guard<std::mutex> lock(mutex_);
  willAdjustSmooth_ = v;
}
AdjustModel::Values AdjustModel::values() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}
UIImagePtr AdjustModel::tmpImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tmpImage_;
}

void AdjustModel::setCache(const UIImagePtr& image, const UIImagePtr& input) {
  // Declared before the lock and therefore destroyed after it is released: the old pictures are
  // freed without holding up other threads on the mutex.
  UIImagePtr oldImage, oldInput;
  std::lock_guard<std::mutex> lock(mutex_);
  oldImage = std::move(tmpImage_);
  oldInput = std::move(tmpInput_);
  tmpImage_ = image;
  // An empty cache holds no input either, so a dropped cache does not keep a picture in memory.
  tmpInput_ = image ? input : nullptr;
}

void AdjustModel::initData() {
  {
    // The inner scope ends the lock before setCache takes the same mutex; a std::mutex locked
    // twice by one thread would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = Values{};
  }
  setCache(nullptr, nullptr);
}

// A longer side of 2400 gives L = 4 and radius 4.0; exactly 3600 gives L = 6 and already 6.0. A
// side of 0, used for a null picture, gives 2.0.
float AdjustModel::fullImageSmoothRadius(double longerSide) {
  double L = longerSide / 600.0;
  if (L < 3) return 2.0f;
  if (L < 6) return 4.0f;
  return 6.0f;
}

namespace {
constexpr int kCorrectionAmount = -100;
constexpr float kPreviewSmoothRadius = 2.0f;

// The colour half alone, without detailValue. The cached preview pairs it with a separate
// smoothing call; colourMapAndSmooth does both in one call.
UIImagePtr colourMap(const UIImagePtr& p, const AdjustModel::Values& v) {
  return EditAlgorithm::onEdit(p, v.lightValue, v.saturationValue, v.contrastValue, kCorrectionAmount, v.vintageValue,
                               v.tempValue, v.tintValue, static_cast<float>(v.highlightsValue),
                               static_cast<float>(v.shadowsValue));
}
UIImagePtr colourMapAndSmooth(const UIImagePtr& p, const AdjustModel::Values& v, float radius) {
  return EditAlgorithm::onEdit(p, v.lightValue, v.saturationValue, v.contrastValue, kCorrectionAmount, v.vintageValue,
                               v.tempValue, v.tintValue, static_cast<float>(v.highlightsValue),
                               static_cast<float>(v.shadowsValue), v.detailValue, radius);
}
}  // namespace

UIImagePtr AdjustModel::render(const UIImagePtr& p, bool internal) {
  Values v;
  bool smoothMode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    v = values_;
    smoothMode = willAdjustSmooth_;
  }
  if (!v.hasAdjust) return p;
  if (bFullImage()) {
    postEditorWaitingAlert("Applying Adjust");
    setCache(nullptr, nullptr);
    // Size times scale gives pixels: 1000 x 1500 at scale 2 has a longer side of 3000, so L = 5
    // and the radius is 4.0.
    double longer = p ? std::max(p->size().width * p->scale(), p->size().height * p->scale()) : 0;
    return colourMapAndSmooth(p, v, fullImageSmoothRadius(longer));
  }
  if (!internal) {
    setCache(nullptr, nullptr);
    return colourMapAndSmooth(p, v, kPreviewSmoothRadius);
  }
  UIImagePtr cache;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The two modes cache different halves, so a picture kept from the other mode would get one
    // half twice and the other not at all.
    if (lastSmoothMode_ != smoothMode) {
      lastSmoothMode_ = smoothMode;
      tmpImage_ = nullptr;
      tmpInput_ = nullptr;
    }
    // A cache made from another input belongs to an older picture: make it anew.
    if (tmpImage_ && tmpInput_ == p) cache = tmpImage_;
  }
  // The cache is matched by mode and input, not by the values behind it. willAdjustSmooth must
  // therefore be set before the other kind of value changes, or the cached half keeps its earlier
  // values.
  if (smoothMode) {
    if (!cache) {
      cache = colourMap(p, v);
      setCache(cache, p);
    }
    return EditAlgorithm::onEdit(cache, v.detailValue, kPreviewSmoothRadius);
  }
  if (!cache) {
    cache = EditAlgorithm::onEdit(p, v.detailValue, kPreviewSmoothRadius);
    setCache(cache, p);
  }
  return colourMap(cache, v);
}

// True means that the step is finished, even when it had nothing to do; only a replaced block
// gives false.
bool AdjustModel::renderFull(editor::FullRenderFrame& frame) {
  const OwnBlock* own = adjustAlgorithmBlock.target<OwnBlock>();
  // target returns null for a foreign callable. The model comparison also catches an OwnBlock that
  // belongs to another model.
  if (!own || own->model != this) return false;
  const Values v = values();
  if (!v.hasAdjust) return true;
  postEditorWaitingAlert("Applying Adjust");
  setCache(nullptr, nullptr);
  IplImage* e = frame.four();
  if (!e) return true;
  EditAlgorithm::onEditInPlace(e, v.lightValue, v.saturationValue, v.contrastValue, kCorrectionAmount, v.vintageValue,
                               v.tempValue, v.tintValue, static_cast<float>(v.highlightsValue),
                               static_cast<float>(v.shadowsValue), v.detailValue,
                               fullImageSmoothRadius(std::max(e->width, e->height)));
  return true;
}
