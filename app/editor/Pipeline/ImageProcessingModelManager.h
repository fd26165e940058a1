#pragma once
// The edit model manager: the process-wide owner of the seven edit models, of the work image (the
// photo being edited, at preview size), of the key of the tool in use, of a busy flag, and of the
// render pipeline. Tools look their model up by key, write settings into it and ask for a preview
// from that model on; the editor screen sets the work image, clears the models when a photo is
// opened or left, asks for the full-size render on save, and receives each finished preview
// through the manager's delegate.
//
// Keys (ImageModelKey) and the chain: 1 one-tap -> 2 effect -> 0 rotate-and-crop -> 3 big aperture
// -> 4 adjust -> 5 border -> 6 words. While the crop or rotate tool is in use (curStartModel 0) a
// preview ends after rotate-and-crop.
//
// Class operations act on the shared manager; each has an instance form for a manager of one's
// own (tests): modelForKey/model, asyncUpdateModelForKey/asyncUpdate,
// processFullImage/processFull, clearAllImageModels/clearAll.
//
// Threads: call everything from the main thread except processFullImage (any thread, usually the
// saving thread). A preview is delivered on the pipeline queue with the render generation it was
// asked under; the receiver hands it to the main queue and shows it only while
// isCurrentGeneration(generation) still holds there (clearAllImageModels and setWorkImage start a
// new generation). The receiver must not wait for the main thread in the delivery: the main thread
// may itself be waiting for the render to end (clearAllImageModels, the synchronous renders).
//
// How the editor screen uses it (sketch):
//   auto manager = ImageProcessingModelManager::sharedManager();
//   ImageProcessingModelManager::clearAllImageModels();        // new photo
//   manager->setDelegate(self);  manager->setWorkImage(previewImage);
//   manager->setCurStartModel(ImageModelKeyFX);                  // a tool is entered
//   auto fx = std::static_pointer_cast<FXModel>(ImageProcessingModelManager::modelForKey(2));
//   fx->setFxIDValue(id);  ImageProcessingModelManager::asyncUpdateModelForKey(2);
//   // in ImageProcessingModelManagerResultImage(manager, image, generation), on the queue:
//   dispatch_async(main, [weak, image, generation] {
//     if (auto s = weak.lock(); s && manager->isCurrentGeneration(generation)) s->show(image); });
//   UIImagePtr saved = ImageProcessingModelManager::processFullImage(processingFullImage);  // save
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/editor/Models/AdjustModel.h"
#include "app/editor/Models/BigApertureModel.h"
#include "app/editor/Models/FXModel.h"
#include "app/editor/Models/ImageEditModel.h"
#include "app/editor/Models/OneTapEnhanceModel.h"
#include "app/editor/Models/RotateCropModel.h"
#include "app/editor/Models/WordsModel.h"
#include "app/editor/Pipeline/ImageProcessPipeline.h"

class ImageProcessingModelManager;

class ImageProcessingModelManagerDelegate {
 public:
  virtual ~ImageProcessingModelManagerDelegate() = default;
  // A preview render reached the end of its chain: `resultImage` is the chain's last result (never
  // null). Sent once per delivered render, on the pipeline queue, never on the main thread;
  // isInWork becomes NO right after it returns. (The selector's first part is the manager's class
  // name, so the C++ name takes its second part too.)
  virtual void ImageProcessingModelManagerResultImage(ImageProcessingModelManager* manager,
                                                      const platform::UIImagePtr& resultImage,
                                                      uint64_t generation) = 0;
};

class ImageProcessingModelManager : public ImageProcessPipelineDataSource,
                                    public ImageProcessPipelineDelegate,
                                    public std::enable_shared_from_this<ImageProcessingModelManager> {
 public:
  using UIImagePtr = platform::UIImagePtr;

  // The one shared manager, made on first call.
  static std::shared_ptr<ImageProcessingModelManager> sharedManager();
  // A manager of one's own (tests, tools); the shared one is made the same way.
  static std::shared_ptr<ImageProcessingModelManager> create();

  // The model of `key` (0..6), made with all its predecessors when missing; null for any other
  // key, and then nothing is made.
  static std::shared_ptr<ImageEditModel> modelForKey(int key);
  // Queues a preview render from model `key` and returns at once; keys outside 0..6 are ignored.
  static void asyncUpdateModelForKey(int key);
  // The whole chain at full size on `image`, on the calling thread; null for null. No model's
  // cached result changes (the effect and adjust caches are dropped).
  static UIImagePtr processFullImage(const UIImagePtr& image);
  // Every model's cached result dropped and settings back to defaults (one-tap, adjust, big
  // aperture, rotate-and-crop, effect, border, words), the work image dropped, curStartModel -1,
  // and a new render generation: previews asked for before deliver nothing. Makes every model.
  static void clearAllImageModels();

  std::shared_ptr<ImageEditModel> model(int key);
  void asyncUpdate(int key);
  UIImagePtr processFull(const UIImagePtr& image);
  void clearAll();

  // The lazy getters: never null.
  std::shared_ptr<OneTapEnhanceModel> modelOneTapenhance();
  std::shared_ptr<AdjustModel> modelAdjust();
  std::shared_ptr<BigApertureModel> modelBigAperture();
  std::shared_ptr<RotateCropModel> modelRotateCrop();
  std::shared_ptr<FXModel> modelFX();
  std::shared_ptr<BorderModel> modelBorder();
  std::shared_ptr<WordsModel> modelWords();
  void setModelOneTapenhance(std::shared_ptr<OneTapEnhanceModel> m);
  void setModelAdjust(std::shared_ptr<AdjustModel> m);
  void setModelBigAperture(std::shared_ptr<BigApertureModel> m);
  void setModelRotateCrop(std::shared_ptr<RotateCropModel> m);
  void setModelFX(std::shared_ptr<FXModel> m);
  void setModelBorder(std::shared_ptr<BorderModel> m);
  void setModelWords(std::shared_ptr<WordsModel> m);

  UIImagePtr workImage() const;
  // Starts a new render generation as well.
  void setWorkImage(const UIImagePtr& image);
  std::shared_ptr<ImageProcessingModelManagerDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<ImageProcessingModelManagerDelegate>& delegate);
  int curStartModel() const { return curStartModel_.load(); }
  void setCurStartModel(int key) { curStartModel_.store(key); }
  bool isInWork() const { return isInWork_.load(); }
  void setIsInWork(bool v) { isInWork_.store(v); }
  // Null until the first model is made.
  std::shared_ptr<ImageProcessPipeline> pipeline() const;
  void setPipeline(std::shared_ptr<ImageProcessPipeline> pipeline);

  // The current render generation, and whether a delivered preview's generation still is it.
  uint64_t generation() const { return generation_.load(); }
  bool isCurrentGeneration(uint64_t generation) const { return generation == generation_.load(); }

  // The picture the model of `key` takes as input: 1 (and any invalid key) the work image; 2 the
  // one-tap result; 0 the effect's; 3 the rotate-and-crop's; 4 the big aperture's; 5 the
  // adjust's; 6 the border's. Where no model up the chain holds a result, the work image.
  UIImagePtr currentWorkImageForModel(int key);
  // The rotate-and-crop step now, on the calling thread; with YES its rotated picture before the
  // angle and the crop (rotatedImageForCrop), with NO the step's result.
  UIImagePtr syncUpdateRotateAndCropModel(bool rotatedImage);
  // The rotate-and-crop model's rotateImage, or the work image when there is none.
  UIImagePtr rotatedImageForCrop();
  // Rotate-and-crop, big aperture and adjust now, on the calling thread; the adjust result.
  UIImagePtr syncUpdateRotateAndCropModelToAdjustModel();

  // ImageProcessPipelineDataSource
  UIImagePtr workImageForPipeline(ImageProcessPipeline* pipeline, int imageModel) override;
  int currentStartModel() override { return curStartModel(); }
  uint64_t renderGeneration() override { return generation(); }
  // ImageProcessPipelineDelegate: the chain rule (next step, or the end and the delivery).
  void imageProcessPipeline(ImageProcessPipeline* pipeline, const UIImagePtr& resultImage, int imageModel) override;
  void imageProcessPipelineDidDropRender(ImageProcessPipeline* pipeline, int imageModel) override;

  // The key after `key` in the chain, -1 after words.
  static int nextModelKey(int key);

 private:
  ImageProcessingModelManager() = default;
  // Makes the pipeline on the first model (caller holds mutex_).
  std::shared_ptr<ImageProcessPipeline> ensurePipeline();
  void endPreview(const UIImagePtr& resultImage);

  mutable std::recursive_mutex mutex_;
  std::weak_ptr<ImageProcessingModelManagerDelegate> delegate_;
  UIImagePtr workImage_;
  std::shared_ptr<OneTapEnhanceModel> modelOneTapenhance_;
  std::shared_ptr<AdjustModel> modelAdjust_;
  std::shared_ptr<BigApertureModel> modelBigAperture_;
  std::shared_ptr<RotateCropModel> modelRotateCrop_;
  std::shared_ptr<FXModel> modelFX_;
  std::shared_ptr<BorderModel> modelBorder_;
  std::shared_ptr<WordsModel> modelWords_;
  std::atomic<int> curStartModel_{0};
  std::atomic<bool> isInWork_{false};
  std::shared_ptr<ImageProcessPipeline> pipeline_;
  std::atomic<uint64_t> generation_{1};
};
