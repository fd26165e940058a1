/*
 * Runs the edit models' algorithms one after another, either step by step on a serial queue for
 * previews or straight through on the calling thread. A queued preview looks up its input in the
 * data source before each step and hands the output to the delegate, whose call back into
 * runAlgorithmForModel carries the chain on within the same task. The full-size render passes one
 * picture from step to step itself and skips both data source and delegate. Both kinds share the
 * model slots, and renderMutex_ keeps their steps from overlapping.
 */
#include "app/editor/Pipeline/ImageProcessPipeline.h"

#include "app/editor/Algorithms/EngineImage.h"
#include "app/editor/Models/AdjustModel.h"
#include "app/editor/Models/BigApertureModel.h"
#include "app/editor/Models/FXModel.h"
#include "app/editor/Models/ImageEditModel.h"
#include "app/editor/Models/OneTapEnhanceModel.h"
#include "app/editor/Models/RotateCropModel.h"
#include "app/editor/Models/WordsModel.h"

using platform::UIImagePtr;

namespace {
// A null output is stored too, so a preview step that made nothing does not leave its older result
// in the model.
template <typename Model>
void keepPreview(const std::shared_ptr<Model>& model, bool fullImage, const UIImagePtr& out) {
  if (!fullImage) model->setResultImage(out);
}
}  // namespace

// Takes the lock because the first preview request may be creating the queue on another thread.
platform::dispatch_queue_t ImageProcessPipeline::queue() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_;
}

UIImagePtr ImageProcessPipeline::runOneTapEnhance(const UIImagePtr& image, bool fullImage) {
  auto model = slotOneTapEnhance();
  if (!model) return nullptr;
  // The size flag goes into the model before the block runs, since the block's arguments do not
  // carry it.
  model->setBFullImage(fullImage);
  UIImagePtr out = model->algorithmBlock(model->oneTapEnhanceValue(), image);
  keepPreview(model, fullImage, out);
  return out;
}

UIImagePtr ImageProcessPipeline::runFX(const UIImagePtr& image, bool fullImage) {
  auto model = slotFX();
  if (!model) return nullptr;
  // Here the size travels as an argument, so the model's own full-size flag is not touched.
  UIImagePtr out = model->fxAlgorithmBlock(fullImage, model->fxIDValue(), model->fxBlendValue(), image);
  keepPreview(model, fullImage, out);
  return out;
}

UIImagePtr ImageProcessPipeline::runRotateCrop(const UIImagePtr& image, bool fullImage) {
  auto model = slotRotateCrop();
  if (!model) return nullptr;
  model->setBFullImage(fullImage);
  UIImagePtr out = model->cropRorateBlock(image, fullImage);
  keepPreview(model, fullImage, out);
  return out;
}

UIImagePtr ImageProcessPipeline::runBigAperture(const UIImagePtr& image, bool fullImage) {
  auto model = slotBigAperture();
  if (!model) return nullptr;
  model->setBFullImage(fullImage);
  UIImagePtr out = model->bigApertureAlgorithmBlock(image);
  keepPreview(model, fullImage, out);
  return out;
}

UIImagePtr ImageProcessPipeline::runAdjust(const UIImagePtr& image, bool fullImage, bool needUseInternalImage) {
  auto model = slotAdjust();
  if (!model) return nullptr;
  model->setBFullImage(fullImage);
  UIImagePtr out = model->adjustAlgorithmBlock(image, needUseInternalImage);
  keepPreview(model, fullImage, out);
  return out;
}

UIImagePtr ImageProcessPipeline::runBorder(const UIImagePtr& image, bool fullImage) {
  auto model = slotBorder();
  // Without a border model the full-size chain goes on with the unchanged picture. A preview gets
  // null, and runAlgorithmForModel then hands the step's input to the delegate.
  if (!model) return fullImage ? image : nullptr;
  model->setBFullImage(fullImage);
  UIImagePtr out = model->borderAlgorithmBlock(model->borderResourceName(), image);
  keepPreview(model, fullImage, out);
  return out;
}

UIImagePtr ImageProcessPipeline::runWords(const UIImagePtr& image, bool fullImage) {
  auto model = slotWords();
  if (!model) return fullImage ? image : nullptr;
  model->setBFullImage(fullImage);
  UIImagePtr out = model->wordsAlgorithmBlock(image, fullImage);
  keepPreview(model, fullImage, out);
  return out;
}

// The keys name models and are not the running order: key 0 comes after key 2 in the chain. The
// last argument matters to the adjust step alone.
UIImagePtr ImageProcessPipeline::runStep(int key, const UIImagePtr& image, bool fullImage, bool internal) {
  switch (key) {
    case 0: return runRotateCrop(image, fullImage);
    case 1: return runOneTapEnhance(image, fullImage);
    case 2: return runFX(image, fullImage);
    case 3: return runBigAperture(image, fullImage);
    case 4: return runAdjust(image, fullImage, internal);
    case 5: return runBorder(image, fullImage);
    case 6: return runWords(image, fullImage);
    default: return nullptr;
  }
}

void ImageProcessPipeline::asyncRunPipelineForPreviewImageStartByModel(int key) {
  if (!isValidImageModelKey(key)) return;
  auto source = dataSource();
  // Read now, on the requesting thread, and not inside the task. If the count is 5 here and the
  // photo is replaced before the task starts, the task compares 5 with 6 and drops out.
  const uint64_t generation = source ? source->renderGeneration() : 0;
  platform::dispatch_queue_t q;
  {
    // The lock covers creating and copying the queue; the dispatch below works on the local copy.
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!queue_) queue_ = platform::dispatch_queue_create(kQueueLabel, platform::DISPATCH_QUEUE_SERIAL);
    q = queue_;
  }
  // A waiting task does not keep the pipeline alive; if the pipeline is gone when its turn comes,
  // the task does nothing.
  std::weak_ptr<ImageProcessPipeline> weak = weak_from_this();
  platform::dispatch_async(q, [weak, key, generation] {
    auto self = weak.lock();
    if (!self) return;
    // Must be set before the first step, which compares against it. One field is enough because
    // the queue is serial and the whole chain runs inside this one task.
    self->taskGeneration_.store(generation);
    self->runAlgorithmForModel(key);
  });
}

// The render lock is released before the delegate is called at the end. The delegate runs the next
// step by calling this method again, and std::mutex cannot be locked twice by one thread, so
// holding it there would deadlock.
void ImageProcessPipeline::runAlgorithmForModel(int key) {
  auto source = dataSource();
  if (!source || !isValidImageModelKey(key)) return;
  UIImagePtr input, output;
  {
    // The generation check, the input lookup and the step share one lock, so a caller holding
    // lockRenders cannot change the models between them. The drop notice is sent under this lock
    // as well, so its receiver must not start a render or call lockRenders.
    std::lock_guard<std::mutex> lock(renderMutex_);
    if (source->renderGeneration() != taskGeneration_.load()) {
      // The photo was cleared or replaced since this preview was asked for.
      if (auto d = delegate()) d->imageProcessPipelineDidDropRender(this, key);
      return;
    }
    input = source->workImageForPipeline(this, key);
    // True just when the adjust step runs while adjust is also the tool in use; a chain that
    // passes through adjust for another tool gives false.
    const bool internal = key == 4 && source->currentStartModel() == 4;
    editor::EngineRenderScope render;
    output = runStep(key, input, false, internal);
  }
  if (auto d = delegate()) d->imageProcessPipeline(this, output ? output : input, key);
}

// Waits for the preview step now running, if there is one, but not for the tasks queued behind it.
// It makes no generation check and does not call the delegate; the result is still stored in the
// model.
UIImagePtr ImageProcessPipeline::syncRunRotateAndCrop() {
  auto source = dataSource();
  if (!source) return nullptr;
  std::lock_guard<std::mutex> lock(renderMutex_);
  editor::EngineRenderScope render;
  return runRotateCrop(source->workImageForPipeline(this, 0), false);
}

UIImagePtr ImageProcessPipeline::syncRunRotateAndCropToAdjustModel() {
  auto source = dataSource();
  if (!source) return nullptr;
  std::lock_guard<std::mutex> lock(renderMutex_);
  editor::EngineRenderScope render;
  // The data source is asked once, for key 0; the next two steps take the previous output
  // directly.
  UIImagePtr p = runRotateCrop(source->workImageForPipeline(this, 0), false);
  p = runBigAperture(p, false);
  return runAdjust(p, false, false);
}

UIImagePtr ImageProcessPipeline::runPipeLineForFullImage(const UIImagePtr& image) {
  if (!image) return nullptr;
  std::lock_guard<std::mutex> lock(renderMutex_);
  editor::EngineRenderScope render;
  UIImagePtr p = image;
  // Keeps the last good picture: a null output leaves p as it was, so the next step works on the
  // same input.
  auto step = [&p](UIImagePtr out) {
    if (out) p = std::move(out);
  };
  step(runOneTapEnhance(p, true));
  step(runFX(p, true));
  step(runRotateCrop(p, true));
  // Big aperture, adjust and border hand each other the engine image itself: a 12-megapixel
  // picture made and taken apart again between two engine steps costs more than some steps do.
  // A step whose block was replaced gets a picture, as any other step does. The frame holds the
  // picture alone: once it is an engine image, the picture it came from is freed (a full-size
  // copy less at the peak of the chain).
  editor::FullRenderFrame frame(std::move(p));
  // Tries the engine path first. When renderFull returns false, the frame is turned into a
  // picture, the ordinary step runs on it, and a new frame is built from the output, or from the
  // input if the step gave null. An empty slot leaves the frame alone.
  auto engineStep = [this, &frame](const auto& model, UIImagePtr (ImageProcessPipeline::*pictureStep)(const UIImagePtr&, bool)) {
    if (!model) return;
    model->setBFullImage(true);
    if (model->renderFull(frame)) return;
    UIImagePtr in = frame.picture();
    UIImagePtr out = (this->*pictureStep)(in, true);
    frame = editor::FullRenderFrame(out ? out : in);
  };
  engineStep(slotBigAperture(), &ImageProcessPipeline::runBigAperture);
  // Written out because runAdjust takes a third argument and does not fit the member pointer
  // engineStep expects; the logic is the same.
  if (auto model = slotAdjust()) {
    model->setBFullImage(true);
    if (!model->renderFull(frame)) {
      UIImagePtr in = frame.picture();
      UIImagePtr out = runAdjust(in, true, false);
      frame = editor::FullRenderFrame(out ? out : in);
    }
  }
  engineStep(slotBorder(), &ImageProcessPipeline::runBorder);
  // p was emptied when it was moved into the frame, so it has to be filled again before the words
  // step, which works on a picture.
  p = frame.picture();
  if (!p) return nullptr;  // out of memory making the picture back
  step(runWords(p, true));
  return p;
}
