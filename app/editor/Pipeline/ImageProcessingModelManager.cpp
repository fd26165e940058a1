/*
 * Owns the edit models and the work image, builds both models and pipeline on demand, and steers
 * each preview through the chain. A request makes the missing models and queues a task; the
 * pipeline then calls back here for each step's input and, after each step, for the decision to go
 * on or finish. The generation counter ties the two sides together: it rises when the photo
 * changes, and results from an older count are not delivered. Where both locks are needed, the
 * pipeline's render lock is taken before mutex_, because steps call the getters here while holding
 * it.
 */
#include "app/editor/Pipeline/ImageProcessingModelManager.h"

using platform::UIImagePtr;

// Uses new because the constructor is private and make_shared cannot reach it. The object must be
// owned by a shared_ptr, since ensurePipeline calls shared_from_this.
std::shared_ptr<ImageProcessingModelManager> ImageProcessingModelManager::create() {
  return std::shared_ptr<ImageProcessingModelManager>(new ImageProcessingModelManager());
}

std::shared_ptr<ImageProcessingModelManager> ImageProcessingModelManager::sharedManager() {
  // A local static is initialised once even if several threads make the first call together.
  static const std::shared_ptr<ImageProcessingModelManager> shared = create();
  return shared;
}

std::shared_ptr<ImageEditModel> ImageProcessingModelManager::modelForKey(int key) { return sharedManager()->model(key); }
void ImageProcessingModelManager::asyncUpdateModelForKey(int key) { sharedManager()->asyncUpdate(key); }
UIImagePtr ImageProcessingModelManager::processFullImage(const UIImagePtr& image) {
  return sharedManager()->processFull(image);
}
void ImageProcessingModelManager::clearAllImageModels() { sharedManager()->clearAll(); }

std::shared_ptr<ImageEditModel> ImageProcessingModelManager::model(int key) {
  switch (key) {
    case ImageModelKeyRotateCrop: return modelRotateCrop();
    case ImageModelKeyOneTapEnhance: return modelOneTapenhance();
    case ImageModelKeyFX: return modelFX();
    case ImageModelKeyBigAperture: return modelBigAperture();
    case ImageModelKeyAdjust: return modelAdjust();
    case ImageModelKeyBorder: return modelBorder();
    case ImageModelKeyWords: return modelWords();
    default: return nullptr;
  }
}

void ImageProcessingModelManager::asyncUpdate(int key) {
  // Checked first so that a bad key makes no models and no pipeline.
  if (!isValidImageModelKey(key)) return;
  model(key);  // the models and the pipeline exist from here on
  if (auto p = pipeline()) p->asyncRunPipelineForPreviewImageStartByModel(key);
}

UIImagePtr ImageProcessingModelManager::processFull(const UIImagePtr& image) {
  if (!image) return nullptr;
  // Asking for the last model makes every missing one before it, and the pipeline with them, so
  // the render below finds its slots filled.
  modelWords();
  auto p = pipeline();
  return p ? p->runPipeLineForFullImage(image) : nullptr;
}

void ImageProcessingModelManager::clearAll() {
  // Made first (the getters make the pipeline too), in the order they are cleared.
  std::shared_ptr<ImageEditModel> models[] = {modelOneTapenhance(), modelAdjust(), modelBigAperture(),
                                              modelRotateCrop(), modelFX(), modelBorder(), modelWords()};
  auto p = pipeline();
  // Waits for a running step to end and holds off the next one until this method returns, so no
  // step sees some models cleared and others not.
  auto renders = p->lockRenders();
  // Raised while the render lock is held: a preview already under way fails its check at its next
  // step instead of rendering from cleared models.
  generation_.fetch_add(1);
  for (const auto& m : models) {
    m->setResultImage(nullptr);
    m->clearModel();
  }
  {
    // Held just for this assignment, inside the render lock, which keeps the order of the two
    // locks.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    workImage_ = nullptr;
  }
  curStartModel_.store(-1);
}

// ---- the lazy getters ------------------------------------------------------------------------

std::shared_ptr<ImageProcessPipeline> ImageProcessingModelManager::ensurePipeline() {
  // The pipeline keeps weak pointers to this manager, so the manager owning the pipeline makes no
  // ownership cycle. A pipeline that is already there is returned as it is, without being wired
  // again.
  if (!pipeline_) {
    pipeline_ = std::make_shared<ImageProcessPipeline>();
    pipeline_->setDelegate(shared_from_this());
    pipeline_->setDataSource(shared_from_this());
  }
  return pipeline_;
}

// Each getter returns its model or makes it, links it to its predecessor and registers it with the
// pipeline. The predecessor argument is itself a getter call, so a first modelRotateCrop() also
// makes the effect and one-tap models. Those nested calls lock mutex_ again on the same thread,
// which is why it is recursive.
#define LAZY_MODEL(Type, getter, field, predecessor, slotSetter)               \
  std::shared_ptr<Type> ImageProcessingModelManager::getter() {                \
    std::lock_guard<std::recursive_mutex> lock(mutex_);                        \
    if (field) return field;                                                   \
    auto made = std::make_shared<Type>();                                      \
    field = made;                                                              \
    made->setPreModel(predecessor);                                            \
    ensurePipeline()->slotSetter(made);                                        \
    return made;                                                               \
  }
// The fourth column spells out the chain and has to agree with nextModelKey and
// currentWorkImageForModel.
LAZY_MODEL(OneTapEnhanceModel, modelOneTapenhance, modelOneTapenhance_, nullptr, setSlotOneTapEnhance)
LAZY_MODEL(FXModel, modelFX, modelFX_, modelOneTapenhance(), setSlotFX)
LAZY_MODEL(RotateCropModel, modelRotateCrop, modelRotateCrop_, modelFX(), setSlotRotateCrop)
LAZY_MODEL(BigApertureModel, modelBigAperture, modelBigAperture_, modelRotateCrop(), setSlotBigAperture)
LAZY_MODEL(AdjustModel, modelAdjust, modelAdjust_, modelBigAperture(), setSlotAdjust)
LAZY_MODEL(BorderModel, modelBorder, modelBorder_, modelAdjust(), setSlotBorder)
LAZY_MODEL(WordsModel, modelWords, modelWords_, modelBorder(), setSlotWords)
#undef LAZY_MODEL

#define MODEL_SETTER(Type, setter, field)                                        \
  void ImageProcessingModelManager::setter(std::shared_ptr<Type> m) {            \
    std::lock_guard<std::recursive_mutex> lock(mutex_);                          \
    field = std::move(m);                                                        \
  }
MODEL_SETTER(OneTapEnhanceModel, setModelOneTapenhance, modelOneTapenhance_)
MODEL_SETTER(AdjustModel, setModelAdjust, modelAdjust_)
MODEL_SETTER(BigApertureModel, setModelBigAperture, modelBigAperture_)
MODEL_SETTER(RotateCropModel, setModelRotateCrop, modelRotateCrop_)
MODEL_SETTER(FXModel, setModelFX, modelFX_)
MODEL_SETTER(BorderModel, setModelBorder, modelBorder_)
MODEL_SETTER(WordsModel, setModelWords, modelWords_)
#undef MODEL_SETTER

// ---- plain state -----------------------------------------------------------------------------

UIImagePtr ImageProcessingModelManager::workImage() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return workImage_;
}

void ImageProcessingModelManager::setWorkImage(const UIImagePtr& image) {
  std::shared_ptr<ImageProcessPipeline> p = pipeline();
  std::unique_lock<std::mutex> renders;
  // Before the first model is made there is no pipeline and so no render to hold off. Otherwise
  // the new count and the new picture change under one render lock, and a step cannot see one
  // without the other.
  if (p) renders = p->lockRenders();
  generation_.fetch_add(1);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  workImage_ = image;
}

std::shared_ptr<ImageProcessingModelManagerDelegate> ImageProcessingModelManager::delegate() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Gives the caller a strong reference for the length of its call, or null once the delegate is
  // gone.
  return delegate_.lock();
}

void ImageProcessingModelManager::setDelegate(const std::shared_ptr<ImageProcessingModelManagerDelegate>& delegate) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  delegate_ = delegate;
}

std::shared_ptr<ImageProcessPipeline> ImageProcessingModelManager::pipeline() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return pipeline_;
}

// Swaps the pointer and nothing else: the delegate, data source and model slots of the given
// pipeline are the caller's to set. The lazy getters register a model just when they make it, so
// models that already exist are not added to the new pipeline.
void ImageProcessingModelManager::setPipeline(std::shared_ptr<ImageProcessPipeline> pipeline) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pipeline_ = std::move(pipeline);
}

// ---- pictures --------------------------------------------------------------------------------

UIImagePtr ImageProcessingModelManager::currentWorkImageForModel(int key) {
  // Reads the result of the model one place earlier in the chain, making that model if needed. For
  // key 3 this is the rotate-and-crop result; if it is null, the work image is returned.
  std::shared_ptr<ImageEditModel> before;
  switch (key) {
    case 0: before = modelFX(); break;
    case 2: before = modelOneTapenhance(); break;
    case 3: before = modelRotateCrop(); break;
    case 4: before = modelBigAperture(); break;
    case 5: before = modelAdjust(); break;
    case 6: before = modelBorder(); break;
    default: break;  // 1 and anything else: the work image
  }
  UIImagePtr picture = before ? before->resultImage() : nullptr;
  return picture ? picture : workImage();
}

UIImagePtr ImageProcessingModelManager::syncUpdateRotateAndCropModel(bool rotatedImage) {
  // Called for its side effect: it makes the model and the pipeline, so that the pointer used on
  // the next line is not null.
  modelRotateCrop();
  UIImagePtr rendered = pipeline()->syncRunRotateAndCrop();
  // The step is rendered either way; the flag just selects which picture is returned.
  return rotatedImage ? rotatedImageForCrop() : rendered;
}

UIImagePtr ImageProcessingModelManager::rotatedImageForCrop() {
  UIImagePtr turned = modelRotateCrop()->rotateImage();
  return turned ? turned : workImage();
}

UIImagePtr ImageProcessingModelManager::syncUpdateRotateAndCropModelToAdjustModel() {
  // Makes adjust and its four predecessors when missing, and with them the pipeline.
  modelAdjust();
  return pipeline()->syncRunRotateAndCropToAdjustModel();
}

// ---- the chain rule --------------------------------------------------------------------------

int ImageProcessingModelManager::nextModelKey(int key) {
  // Cases stand in running order. A preview started at 1 goes 1, 2, 0, 3, 4, 5, 6 and one started
  // at 4 goes 4, 5, 6; both stop at -1.
  switch (key) {
    case 1: return 2;
    case 2: return 0;
    case 0: return 3;
    case 3: return 4;
    case 4: return 5;
    case 5: return 6;
    default: return -1;
  }
}

// Called with the pipeline's render lock held, so nothing reached from here may start a render or
// call lockRenders.
UIImagePtr ImageProcessingModelManager::workImageForPipeline(ImageProcessPipeline*, int imageModel) {
  return currentWorkImageForModel(imageModel);
}

void ImageProcessingModelManager::imageProcessPipeline(ImageProcessPipeline* pipeline, const UIImagePtr& resultImage,
                                                       int imageModel) {
  // The tool key is read when the step ends, not when the preview was asked for. With the effect
  // tool in use (2), step 0 is followed by 3; with key 0 in use the preview finishes here.
  const int next = (imageModel == 0 && curStartModel() == 0) ? -1 : nextModelKey(imageModel);
  if (next >= 0) {
    // Nested call within the same queue task: the steps that follow, and the delivery, are over
    // before this returns.
    pipeline->runAlgorithmForModel(next);
    return;
  }
  endPreview(resultImage);
}

// Runs under the render lock, so it does no more than clear the flag. No picture is delivered for
// a dropped preview.
void ImageProcessingModelManager::imageProcessPipelineDidDropRender(ImageProcessPipeline*, int) {
  isInWork_.store(false);
}

void ImageProcessingModelManager::endPreview(const UIImagePtr& resultImage) {
  auto p = pipeline();
  // Without a pipeline this is 0, which matches no generation, as the count starts at 1 and just
  // rises.
  const uint64_t generation = p ? p->taskGeneration() : 0;
  // A render of a photo that has since been cleared or replaced, or one that made no picture, is
  // not shown.
  if (resultImage && isCurrentGeneration(generation)) {
    // The render lock is not held here, so the photo may still change after the check above. The
    // generation goes along with the picture to let the receiver check again before showing it.
    if (auto d = delegate()) d->ImageProcessingModelManagerResultImage(this, resultImage, generation);
  }
  // Cleared even when nothing was delivered, so a stale or empty render does not leave the manager
  // marked busy.
  isInWork_.store(false);
}
