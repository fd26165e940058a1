#pragma once
// The render pipeline of the edit models. Three kinds of render:
//   - preview: asyncRunPipelineForPreviewImageStartByModel(k) queues one task on the serial queue
//     "per.quorv.PipelineQueue"; the task runs the step of k on its input (the nearest cached
//     result before k, asked of the data source), stores the output as the model's resultImage and
//     hands it to the delegate, which runs the next step or ends the render. Requests are never
//     merged: each runs its whole chain, in arrival order.
//   - synchronous partial renders for the crop and rotate tools, on the calling thread;
//   - the full-size render of the whole chain (one-tap, effect, rotate-and-crop, big aperture,
//     adjust, border, words) on the calling thread; it stores no resultImage.
//
// Renders never overlap: every render holds the pipeline's render lock while a step runs (the full
// render for its whole chain), so one render never sees the caches of another half made. A preview
// also carries the data source's render generation from the moment it was asked for: once the
// models are cleared or given a new work image, its remaining steps neither run nor store anything
// and nothing is delivered.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/UIImage.h"

class ImageProcessPipeline;
class OneTapEnhanceModel;
class FXModel;
class RotateCropModel;
class BigApertureModel;
class AdjustModel;
class BorderModel;
class WordsModel;

class ImageProcessPipelineDataSource {
 public:
  virtual ~ImageProcessPipelineDataSource() = default;
  // The input picture of the model of `imageModel` (the pipeline argument is informative).
  virtual platform::UIImagePtr workImageForPipeline(ImageProcessPipeline* pipeline, int imageModel) = 0;
  // The key of the tool in use, -1 when none.
  virtual int currentStartModel() = 0;
  // Changes whenever the pictures a preview works on are cleared or replaced; a preview asked for
  // under another generation is dropped.
  virtual uint64_t renderGeneration() = 0;
};

class ImageProcessPipelineDelegate {
 public:
  virtual ~ImageProcessPipelineDelegate() = default;
  // After each step of a preview, on the pipeline queue: the step's output (its input when it
  // produced nothing) and its key. The delegate runs the next step (runAlgorithmForModel) or ends.
  virtual void imageProcessPipeline(ImageProcessPipeline* pipeline, const platform::UIImagePtr& resultImage,
                                    int imageModel) = 0;
  // A preview was dropped before the step of `imageModel` because its generation is over.
  virtual void imageProcessPipelineDidDropRender(ImageProcessPipeline* pipeline, int imageModel) {}
};

class ImageProcessPipeline : public std::enable_shared_from_this<ImageProcessPipeline> {
 public:
  using UIImagePtr = platform::UIImagePtr;
  static constexpr const char* kQueueLabel = "per.quorv.PipelineQueue";

  ImageProcessPipeline() = default;

  // The serial queue, null until the first preview request.
  platform::dispatch_queue_t queue() const;

  std::shared_ptr<ImageProcessPipelineDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(const std::shared_ptr<ImageProcessPipelineDataSource>& dataSource) { dataSource_ = dataSource; }
  std::shared_ptr<ImageProcessPipelineDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<ImageProcessPipelineDelegate>& delegate) { delegate_ = delegate; }

  // The model slots (not owned: the manager owns the models).
  std::shared_ptr<OneTapEnhanceModel> slotOneTapEnhance() const { return slotOneTapEnhance_.lock(); }
  void setSlotOneTapEnhance(const std::shared_ptr<OneTapEnhanceModel>& m) { slotOneTapEnhance_ = m; }
  std::shared_ptr<AdjustModel> slotAdjust() const { return slotAdjust_.lock(); }
  void setSlotAdjust(const std::shared_ptr<AdjustModel>& m) { slotAdjust_ = m; }
  std::shared_ptr<BigApertureModel> slotBigAperture() const { return slotBigAperture_.lock(); }
  void setSlotBigAperture(const std::shared_ptr<BigApertureModel>& m) { slotBigAperture_ = m; }
  std::shared_ptr<RotateCropModel> slotRotateCrop() const { return slotRotateCrop_.lock(); }
  void setSlotRotateCrop(const std::shared_ptr<RotateCropModel>& m) { slotRotateCrop_ = m; }
  std::shared_ptr<FXModel> slotFX() const { return slotFX_.lock(); }
  void setSlotFX(const std::shared_ptr<FXModel>& m) { slotFX_ = m; }
  std::shared_ptr<BorderModel> slotBorder() const { return slotBorder_.lock(); }
  void setSlotBorder(const std::shared_ptr<BorderModel>& m) { slotBorder_ = m; }
  std::shared_ptr<WordsModel> slotWords() const { return slotWords_.lock(); }
  void setSlotWords(const std::shared_ptr<WordsModel>& m) { slotWords_ = m; }

  // The steps. Each runs its model's render operation on `image` and returns the output (null when
  // the step produced nothing); a preview (fullImage false) stores it as the model's resultImage.
  // An empty slot gives null, except that the border and words steps at full size give the input.
  // The caller holds the render lock (lockRenders) or runs inside one of the renders below.
  UIImagePtr runOneTapEnhance(const UIImagePtr& image, bool fullImage);
  UIImagePtr runFX(const UIImagePtr& image, bool fullImage);
  UIImagePtr runRotateCrop(const UIImagePtr& image, bool fullImage);
  UIImagePtr runBigAperture(const UIImagePtr& image, bool fullImage);
  UIImagePtr runAdjust(const UIImagePtr& image, bool fullImage, bool needUseInternalImage);
  UIImagePtr runBorder(const UIImagePtr& image, bool fullImage);
  UIImagePtr runWords(const UIImagePtr& image, bool fullImage);

  // Queues a preview render from model `key` (0..6; others are ignored) and returns at once.
  void asyncRunPipelineForPreviewImageStartByModel(int key);
  // One preview step of `key` and the hand-over to the delegate (on the pipeline queue, inside a
  // preview task).
  void runAlgorithmForModel(int key);
  // The rotate-and-crop step as a preview, on the calling thread.
  UIImagePtr syncRunRotateAndCrop();
  // Rotate-and-crop, big aperture and adjust (needUseInternalImage NO) as previews, each on the
  // previous output, on the calling thread; the adjust output.
  UIImagePtr syncRunRotateAndCropToAdjustModel();
  // The whole chain at full size on `image`, on the calling thread (waits for a running preview
  // step); a step that produces nothing passes its input on. Null for null.
  UIImagePtr runPipeLineForFullImage(const UIImagePtr& image);

  // Holds off every render while the caller changes what renders read (the manager clearing the
  // models). Never take it while waiting for the pipeline queue.
  std::unique_lock<std::mutex> lockRenders() { return std::unique_lock<std::mutex>(renderMutex_); }
  // The generation of the preview task running now (pipeline queue only).
  uint64_t taskGeneration() const { return taskGeneration_.load(); }

 private:
  UIImagePtr runStep(int key, const UIImagePtr& image, bool fullImage, bool needUseInternalImage);

  mutable std::mutex queueMutex_;
  platform::dispatch_queue_t queue_;
  std::weak_ptr<ImageProcessPipelineDataSource> dataSource_;
  std::weak_ptr<ImageProcessPipelineDelegate> delegate_;
  std::weak_ptr<OneTapEnhanceModel> slotOneTapEnhance_;
  std::weak_ptr<AdjustModel> slotAdjust_;
  std::weak_ptr<BigApertureModel> slotBigAperture_;
  std::weak_ptr<RotateCropModel> slotRotateCrop_;
  std::weak_ptr<FXModel> slotFX_;
  std::weak_ptr<BorderModel> slotBorder_;
  std::weak_ptr<WordsModel> slotWords_;
  std::mutex renderMutex_;
  std::atomic<uint64_t> taskGeneration_{0};
};
