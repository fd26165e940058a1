// The manager and the pipeline: which steps a change runs, what each step reads, the three kinds
// of render, the render generation, and renders that overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/editor/Algorithms/BAAlgorithm.h"
#include "app/editor/Algorithms/EngineImage.h"
#include "app/editor/Algorithms/FXAlgorithm.h"
#include "app/editor/Algorithms/LDRAlgorithm.h"
#include "app/editor/Algorithms/EditAlgorithm.h"
#include "app/foundation/Additional/UIImage+SizeAdditional.h"
#include "editor_test_support.h"

// Each file's helpers in a namespace of their own: the program is compiled as one combined source.
namespace pipeline_test_cases {

using namespace etest;
using platform::UIImagePtr;

namespace {

// Records the steps run (keys) and the adjust step's needUseInternalImage flags.
struct StepLog {
  // Guards both lists: the blocks add to them from the queues that run the pipeline while the test
  // thread reads.
  std::mutex mutex;
  std::vector<int> keys;
  std::vector<bool> internal;
  void add(int key) {
    std::lock_guard<std::mutex> lock(mutex);
    keys.push_back(key);
  }
  // Reads and empties the keys in one locked step, so each expectation sees just the steps since
  // the last take. The internal flags are left alone and keep growing.
  std::vector<int> take() {
    std::lock_guard<std::mutex> lock(mutex);
    auto out = keys;
    keys.clear();
    return out;
  }
};

// Wraps the block of all seven models so that each run is logged under the model's key before the
// real work is done. The wrappers hold log by reference, so it must outlive every queued render.
void instrument(ImageProcessingModelManager& m, StepLog& log) {
  auto one = m.modelOneTapenhance();
  // The init-capture copies the current block before the assignment replaces it. That is why orig
  // calls the model's own code and not the wrapper again.
  one->algorithmBlock = [orig = one->algorithmBlock, &log](float v, const UIImagePtr& p) {
    log.add(1);
    return orig(v, p);
  };
  auto fxm = m.modelFX();
  fxm->fxAlgorithmBlock = [orig = fxm->fxAlgorithmBlock, &log](bool f, int id, int b, const UIImagePtr& p) {
    log.add(2);
    return orig(f, id, b, p);
  };
  auto rc = m.modelRotateCrop();
  rc->cropRorateBlock = [orig = rc->cropRorateBlock, &log](const UIImagePtr& p, bool f) {
    // Rotate and crop has key 0 but runs third, so a complete run logs 1, 2, 0, 3, 4, 5, 6.
    log.add(0);
    return orig(p, f);
  };
  auto ba = m.modelBigAperture();
  ba->bigApertureAlgorithmBlock = [orig = ba->bigApertureAlgorithmBlock, &log](const UIImagePtr& p) {
    log.add(3);
    return orig(p);
  };
  auto adj = m.modelAdjust();
  adj->adjustAlgorithmBlock = [orig = adj->adjustAlgorithmBlock, &log](const UIImagePtr& p, bool internal) {
    log.add(4);
    {
      // add has already released the mutex at this point. Calling it while holding this lock would
      // deadlock, as std::mutex is not recursive.
      std::lock_guard<std::mutex> lock(log.mutex);
      log.internal.push_back(internal);
    }
    return orig(p, internal);
  };
  auto border = m.modelBorder();
  border->borderAlgorithmBlock = [orig = border->borderAlgorithmBlock, &log](const std::string& s, const UIImagePtr& p) {
    log.add(5);
    return orig(s, p);
  };
  auto words = m.modelWords();
  words->wordsAlgorithmBlock = [orig = words->wordsAlgorithmBlock, &log](const UIImagePtr& p, bool f) {
    log.add(6);
    return orig(p, f);
  };
}

// A manager of the test's own with a receiver, every model made and a work image set.
struct Editor {
  std::shared_ptr<ImageProcessingModelManager> manager = ImageProcessingModelManager::create();
  std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
  StepLog log;
  UIImagePtr work = gradient(60, 40);
  // With withLog false the models keep their own blocks, which matters where the full-size render
  // treats replaced blocks differently. The wrapping comes last, once the models exist.
  explicit Editor(bool withLog = true) {
    manager->setDelegate(receiver);
    manager->clearAll();
    manager->setWorkImage(work);
    if (withLog) instrument(*manager, log);
  }
  // The destructor body runs before the members are destroyed, so renders still queued finish
  // while log and receiver are alive.
  ~Editor() { drainQueues(); }
  // startModel is the tool in use and key the model that changed. The helper waits for one
  // delivery more than before and returns the newest picture, so no other render may be pending
  // when it is called.
  UIImagePtr preview(int key, int startModel) {
    manager->setCurStartModel(startModel);
    size_t before = receiver->count();
    manager->asyncUpdate(key);
    EXPECT_TRUE(receiver->waitFor(before + 1));
    return receiver->images().back();
  }
};

}  // namespace

// Models are made on request. Asking for an unknown key must not start that, which the still
// missing pipeline proves. A new manager has start model 0, while clearAll sets it to -1.
TEST(ImageProcessingModelManager, KeysOutsideTheChainGiveNoModelAndMakeNothing) {
  auto m = ImageProcessingModelManager::create();
  EXPECT_EQ(m->model(7), nullptr);
  EXPECT_EQ(m->model(-1), nullptr);
  EXPECT_EQ(m->pipeline(), nullptr);
  EXPECT_EQ(m->curStartModel(), 0);
}

// Each model needs its predecessor, so asking for the last one makes all seven. The pipeline's
// slots must hold the same objects that the manager hands out, or settings made through one would
// be missed by the other.
TEST(ImageProcessingModelManager, AskingForWordsMakesTheWholeChainAndOnePipeline) {
  auto m = ImageProcessingModelManager::create();
  auto words = m->modelWords();
  auto p = m->pipeline();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->slotOneTapEnhance(), m->modelOneTapenhance());
  EXPECT_EQ(p->slotFX(), m->modelFX());
  EXPECT_EQ(p->slotRotateCrop(), m->modelRotateCrop());
  EXPECT_EQ(p->slotBigAperture(), m->modelBigAperture());
  EXPECT_EQ(p->slotAdjust(), m->modelAdjust());
  EXPECT_EQ(p->slotBorder(), m->modelBorder());
  EXPECT_EQ(p->slotWords(), words);
  EXPECT_EQ(m->pipeline(), p);
  // The links run words -> border -> adjust -> big aperture -> rotate-and-crop -> effect -> one-tap.
  std::vector<std::shared_ptr<ImageEditModel>> chain;
  // The walk ends because the one-tap model, the first in the chain, has no predecessor.
  for (std::shared_ptr<ImageEditModel> x = words; x; x = x->preModel()) chain.push_back(x);
  std::vector<std::shared_ptr<ImageEditModel>> want = {words, m->modelBorder(), m->modelAdjust(), m->modelBigAperture(),
                                                       m->modelRotateCrop(), m->modelFX(), m->modelOneTapenhance()};
  EXPECT_EQ(chain, want);
  for (int key = 0; key <= 6; ++key) EXPECT_TRUE(m->model(key));
}

TEST(ImageProcessingModelManager, AfterClearingEveryModelReadsTheWorkImage) {
  Editor e;
  EXPECT_EQ(e.manager->curStartModel(), -1);
  // The range goes one past the chain at both ends on purpose: keys -1 and 7 must also give the
  // work image and not null.
  for (int key = -1; key <= 7; ++key) EXPECT_EQ(e.manager->currentWorkImageForModel(key), e.work) << key;
  EXPECT_EQ(e.manager->rotatedImageForCrop(), e.work);
}

// With no result of its own nearby, a model reads the closest earlier result, here the effect's.
// The effect and one-tap come too early in the chain for that and still read the work image.
TEST(ImageProcessingModelManager, LaterModelsFallBackToTheEffectResult) {
  Editor e;
  e.manager->modelFX()->setFxIDValue(0);
  UIImagePtr shown = e.preview(2, 2);
  UIImagePtr effect = e.manager->modelFX()->ownResultImage();
  ASSERT_TRUE(effect);
  // The steps after the effect are at their defaults and hand on the pointer they receive, so the
  // delivered picture is the same object that the effect model stored.
  EXPECT_EQ(shown, effect) << "nothing after the effect changes the picture";
  for (int key : {0, 3, 4, 5, 6}) EXPECT_EQ(e.manager->currentWorkImageForModel(key), effect) << key;
  EXPECT_EQ(e.manager->currentWorkImageForModel(2), e.work);
  EXPECT_EQ(e.manager->currentWorkImageForModel(1), e.work);
}

// The changed key picks the first step and the tool in use picks the last. With the crop tool (0),
// key 1 stops after rotate and crop and gives 1, 2, 0, but key 3 lies behind that step and runs 3,
// 4, 5, 6 to the end.
TEST(ImageProcessPipeline, PreviewRunsFromTheChangedModelToTheEndOfTheChain) {
  struct Case {
    int startModel, key;
    std::vector<int> steps;
  } cases[] = {
      {1, 1, {1, 2, 0, 3, 4, 5, 6}}, {2, 2, {2, 0, 3, 4, 5, 6}}, {1, 5, {5, 6}},  {-1, 6, {6}},
      {0, 1, {1, 2, 0}},             {0, 0, {0}},                {0, 3, {3, 4, 5, 6}}, {4, 4, {4, 5, 6}},
  };
  Editor e;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tool " << c.startModel << " key " << c.key);
    // The struct lists the tool first, whereas preview takes the key first. The editor is shared
    // by all cases, so the take below also empties the log for the next one.
    e.preview(c.key, c.startModel);
    EXPECT_EQ(e.log.take(), c.steps);
  }
}

// The crop tool has to show the picture as cropped, without anything drawn after it. The border is
// set here only to prove that its step is left out.
TEST(ImageProcessPipeline, CropToolPreviewDeliversTheRotateAndCropOutput) {
  Editor e;
  auto rc = e.manager->modelRotateCrop();
  rc->setCropWidth(30);
  rc->setCropHeight(20);
  e.manager->modelBorder()->setBorderResourceName("1,0.05,F33.png");
  UIImagePtr shown = e.preview(1, 0);
  EXPECT_EQ(shown->size().width, 30);
  EXPECT_EQ(shown->size().height, 20);
  EXPECT_EQ(shown, rc->ownResultImage());
  EXPECT_FALSE(e.manager->modelBorder()->ownResultImage()) << "the border step did not run";
}

// The flags are, in order: the preview in the adjust tool, two previews from other tools, the
// synchronous render up to adjust and the full-size render. The last two must ignore the tool
// cache even though the adjust tool is selected.
TEST(ImageProcessPipeline, AdjustUsesItsToolCacheOnlyWhileTheAdjustToolIsInUse) {
  Editor e;
  e.manager->modelAdjust()->setHasAdjust(true);
  e.preview(4, 4);
  e.preview(1, 1);
  e.preview(3, 3);
  e.manager->setCurStartModel(4);
  e.manager->syncUpdateRotateAndCropModelToAdjustModel();
  e.manager->processFull(gradient(80, 50));
  // The internal list has no accessor, so the test takes the log's lock itself to read it.
  std::lock_guard<std::mutex> lock(e.log.mutex);
  EXPECT_EQ(e.log.internal, (std::vector<bool>{true, false, false, false, false}));
}

// Requests are not merged: three calls give three deliveries and 3 x 7 = 21 steps. Draining before
// the count would also reveal a surplus delivery.
TEST(ImageProcessPipeline, QuickRequestsEachRunTheirWholeChain) {
  Editor e;
  e.manager->setCurStartModel(1);
  for (int i = 0; i < 3; ++i) e.manager->asyncUpdate(1);
  ASSERT_TRUE(e.receiver->waitFor(3));
  drainQueues();
  EXPECT_EQ(e.receiver->count(), 3u);
  EXPECT_EQ(e.log.take().size(), 21u);
  EXPECT_FALSE(e.manager->isInWork());
}

TEST(ImageProcessPipeline, KeysOutsideTheChainAreIgnored) {
  Editor e;
  for (int key : {-1, 7, 100}) e.manager->asyncUpdate(key);
  // The pipeline is called directly as well, because it must reject a bad key without relying on
  // the manager. Draining first gives a wrongly queued render time to show up.
  e.manager->pipeline()->asyncRunPipelineForPreviewImageStartByModel(9);
  drainQueues();
  EXPECT_EQ(e.receiver->count(), 0u);
  EXPECT_TRUE(e.log.take().empty());
}

TEST(ImageProcessPipeline, FullSizeRenderAtDefaultsKeepsThePixels) {
  Editor e;
  UIImagePtr big = gradient(640, 480, 1.0, platform::UIImageOrientationUp, 1);
  UIImagePtr out = e.manager->processFull(big);
  ASSERT_TRUE(out);
  EXPECT_EQ(maxDiff(out, big), 0);
  EXPECT_EQ(e.log.take(), (std::vector<int>{1, 2, 0, 3, 4, 5, 6}));
  // Full-size results must not be stored in the models, where later previews would take them for
  // preview-size inputs.
  for (int key = 0; key <= 6; ++key) EXPECT_FALSE(e.manager->model(key)->ownResultImage()) << key;
  // A null photo returns null before any step runs, as the empty log below confirms.
  EXPECT_EQ(e.manager->processFull(nullptr), nullptr);
  EXPECT_TRUE(e.log.take().empty());
}

// The expected picture is built by hand in chain order: effect, crop, adjust, border. Swapping two
// of them would change the pixels, for example by cropping away part of the border.
TEST(ImageProcessPipeline, FullSizeRenderRunsEveryStepOnThePreviousOutput) {
  Editor e(false);
  auto m = e.manager;
  m->modelFX()->setFxIDValue(0);
  m->modelFX()->setFxBlendValue(60);
  auto rc = m->modelRotateCrop();
  rc->setCropPointX(10), rc->setCropPointY(5), rc->setCropWidth(40), rc->setCropHeight(30);
  rc->setCropFullScale(4.0f);
  m->modelAdjust()->setHasAdjust(true);
  m->modelAdjust()->setLightValue(15);
  m->modelBorder()->setBorderResourceName("2,0.035,F4");
  UIImagePtr big = gradient(300, 200, 1.0, platform::UIImageOrientationUp, 1);
  UIImagePtr out = m->processFull(big);
  UIImagePtr want = FXAlgorithm::onFXBlend(60, 0, big, "", "", "m");
  // The crop rectangle at full scale 4: 10 x 4 = 40, 5 x 4 = 20, 40 x 4 = 160 and 30 x 4 = 120.
  want = UIImageSizeAdditional::cropImage(want, platform::CGRectMake(40, 20, 160, 120));
  // Adjust sees the cropped 160 x 120 picture, well below 1800, so the smoothing radius is 2.
  want = EditAlgorithm::onEdit(want, 15, 0, 0, -100, 150, 4500, 1, 0, 0, 0, 2.0f);
  want = FXAlgorithm::onFX(-1, want, "2,0.035,F4", "", "m");
  EXPECT_EQ(maxDiff(out, want), 0);
}

// Big aperture, adjust and border hand each other engine images in the full-size render: the
// result is the one of the bridges chained through pictures, with the models' own blocks and with
// blocks replaced from outside, for a plain, a scale-2 and a turned photo.
TEST(ImageProcessPipeline, FullSizeEngineStepsMatchTheBridgesChainedThroughPictures) {
  struct Case {
    const char* name;
    platform::CGFloat scale;
    platform::UIImageOrientation orientation;
    bool circle;
    bool adjust;
    const char* border;
  } cases[] = {
      {"circle, adjust, border", 1.0, platform::UIImageOrientationUp, true, true, "2,0.035,F4"},
      {"line, adjust", 1.0, platform::UIImageOrientationUp, false, true, ""},
      {"circle, border, scale 2", 2.0, platform::UIImageOrientationUp, true, false, "2,0.035,F4"},
      {"line, adjust, border, turned", 1.0, platform::UIImageOrientationRight, false, true, "2,0.035,F4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UIImagePtr big = gradient(320, 240, c.scale, c.orientation, 1);
    // Both editors get identical settings from this one function, so a difference between their
    // results can only come from how the steps are run.
    auto setUp = [&](ImageProcessingModelManager& m) {
      auto ba = m.modelBigAperture();
      ba->setShiftAmount(3.0f);
      ba->setIsCircleForModel(c.circle);
      ba->setCircleCenterX(60), ba->setCircleCenterY(40);
      ba->setPoint1x(10), ba->setPoint1y(20), ba->setPoint2x(90), ba->setPoint2y(70);
      ba->setFullTypeScale(2.0f);
      m.modelAdjust()->setHasAdjust(c.adjust);
      m.modelAdjust()->setLightValue(20);
      m.modelAdjust()->setDetailValue(30);
      m.modelBorder()->setBorderResourceName(c.border);
    };
    // The first editor keeps the models' own blocks. The second has them wrapped for logging,
    // which makes them replaced blocks, so each step must go through its wrapper.
    Editor own(false), replaced(true);
    setUp(*own.manager);
    setUp(*replaced.manager);
    UIImagePtr got = own.manager->processFull(big);
    UIImagePtr viaBlocks = replaced.manager->processFull(big);
    EXPECT_EQ(replaced.log.take(), (std::vector<int>{1, 2, 0, 3, 4, 5, 6}));

    // The reference starts from the upright picture, because one-tap, even when off, turns the
    // photo upright before the later steps see it.
    UIImagePtr want = editor::uprightPicture(big);
    // At scale 2 the centre (60, 40) becomes (120, 80), the line runs from (20, 40) to (180, 140),
    // and the radii are 120 and 240.
    const auto call = BigApertureModel::blurCallFor(own.manager->modelBigAperture()->settings(), 2.0f);
    want = c.circle ? BAAlgorithm::circleBlurImage(want, call.shiftAmount, call.cx, call.cy, call.radius1, call.radius2)
                    : BAAlgorithm::lineBlurImage(want, call.shiftAmount, call.p1x, call.p1y, call.p2x, call.p2y,
                                                 call.radius1, call.radius2);
    if (c.adjust) want = EditAlgorithm::onEdit(want, 20, 0, 0, -100, 150, 4500, 1, 0, 0, 30, 2.0f);
    if (*c.border) want = FXAlgorithm::onFX(-1, want, c.border, "", "m");
    ASSERT_TRUE(got);
    // Pixels alone would not reveal a wrong scale, so it is compared separately. The scale-2 case
    // is the one that depends on it.
    EXPECT_EQ(got->scale(), want->scale());
    EXPECT_EQ(got->imageOrientation(), platform::UIImageOrientationUp);
    EXPECT_EQ(maxDiff(got, want), 0);
    EXPECT_EQ(maxDiff(viaBlocks, want), 0);
  }
}

TEST(ImageProcessingModelManager, SynchronousRendersForTheCropAndRotateTools) {
  Editor e;
  auto rc = e.manager->modelRotateCrop();
  rc->setRorateOrientation(platform::UIImageOrientationRight);
  rc->setCropWidth(20);
  rc->setCropHeight(10);
  // With true the call returns the turned picture before the crop, 60 x 40 becoming 40 x 60, so
  // the crop tool can still show the parts outside the rectangle. With false the crop is applied
  // too.
  UIImagePtr canvas = e.manager->syncUpdateRotateAndCropModel(true);
  EXPECT_EQ(canvas->size().width, 40) << "turned, not cropped";
  EXPECT_EQ(canvas->size().height, 60);
  EXPECT_EQ(canvas, e.manager->rotatedImageForCrop());
  UIImagePtr cropped = e.manager->syncUpdateRotateAndCropModel(false);
  EXPECT_EQ(cropped->size().width, 20);
  EXPECT_EQ(e.log.take(), (std::vector<int>{0, 0}));
  e.manager->modelAdjust()->setHasAdjust(true);
  UIImagePtr start = e.manager->syncUpdateRotateAndCropModelToAdjustModel();
  // Runs 0, 3 and 4 only: the render begins at rotate and crop and stops at adjust, leaving border
  // and words out of the picture the adjust tool starts from.
  EXPECT_EQ(e.log.take(), (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(start, e.manager->modelAdjust()->ownResultImage());
  EXPECT_EQ(start->size().width, 20);
  EXPECT_EQ(e.receiver->count(), 0u) << "synchronous renders deliver nothing";
}

// Changing one-tap while an effect is at 40 %: the chain used to mix in the old effect picture.
TEST(ImageProcessPipeline, OneTapChangeUnderAPartialEffectShowsTheNewEffect) {
  // The first preview at 100 fills the effect cache and the second, at 40, mixes from it. Changing
  // one-tap then alters the effect's input while its own settings stay the same, so the cache has
  // to be rebuilt from the enhanced picture.
  Editor e(false);
  auto fxm = e.manager->modelFX();
  fxm->setFxIDValue(0);
  e.preview(2, 2);
  fxm->setFxBlendValue(40);
  e.preview(2, 2);
  e.manager->modelOneTapenhance()->setOneTapEnhanceValue(50);
  UIImagePtr shown = e.preview(1, 1);
  UIImagePtr enhanced = LDRAlgorithm::LDR(e.work, 50);
  EXPECT_EQ(maxDiff(shown, FXAlgorithm::onFXBlend(40, 0, enhanced, "", "", "m")), 0);
}

// A preview asked for before the photo was cleared or replaced used to deliver the old photo's
// picture and store it in the new photo's models.
TEST(ImageProcessPipeline, RenderOfAClearedPhotoDeliversNothing) {
  Editor e(false);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  // The first delivery holds the queue until the test has switched photos.
  e.receiver->onDelivery = [&] {
    // exchange lets just the first delivery wait, and later ones pass straight through.
    if (first.exchange(false)) released.wait();
  };
  e.manager->setCurStartModel(1);
  e.manager->asyncUpdate(1);
  // The receiver counts the picture before this callback returns, so the wait succeeds while the
  // delivery is still holding the queue.
  ASSERT_TRUE(e.receiver->waitFor(1));
  e.manager->modelFX()->setFxIDValue(0);
  e.manager->asyncUpdate(2);  // queued behind the held delivery
  const uint64_t old = e.receiver->generations()[0];
  // Clearing starts a new generation. The render queued above belongs to the old one and must
  // notice that when its turn comes.
  e.manager->clearAll();
  UIImagePtr next = flat(50, 50, 10, 200, 30);
  e.manager->setWorkImage(next);
  EXPECT_FALSE(e.manager->isCurrentGeneration(old));
  // Has to come before drainQueues, which would otherwise wait for ever on the held delivery.
  release.set_value();
  drainQueues();
  EXPECT_EQ(e.receiver->count(), 1u);
  // The dropped render must not have stored anything either: a leftover result would be read as
  // input by the new photo's later models. The busy flag still has to be cleared although nothing
  // was delivered.
  for (int key = 0; key <= 6; ++key) EXPECT_FALSE(e.manager->model(key)->ownResultImage()) << key;
  EXPECT_FALSE(e.manager->isInWork());
  // The new photo's own previews arrive as usual, with the new generation.
  UIImagePtr shown = e.preview(1, 1);
  // The effect chosen for the old photo is gone as well, since the new one comes out unchanged.
  EXPECT_EQ(maxDiff(shown, next), 0);
  EXPECT_TRUE(e.manager->isCurrentGeneration(e.receiver->generations().back()));
}

TEST(ImageProcessingModelManager, DeliveryClearsTheBusyFlag) {
  Editor e;
  e.manager->setIsInWork(true);
  e.preview(4, 4);
  // The flag may be cleared just after the receiver has counted the picture, so the queues are
  // drained before it is read.
  drainQueues();
  EXPECT_FALSE(e.manager->isInWork());
}

// Previews hammered from the main thread while full-size renders run on another thread and the
// photo is switched now and then: no crash (ASan), every delivered picture belongs to the photo of
// its generation, and the last one to the last photo.
TEST(ImageProcessPipeline, PreviewsAndFullRendersOverlapWithoutStalePictures) {
  Editor e(false);
  auto m = e.manager;
  std::vector<UIImagePtr> photos;
  std::vector<UIImagePtr> at100, at40;
  for (int i = 0; i < 3; ++i) {
    // The last argument is 2, 5 and 8, which gives three photos of equal size but different
    // content. A picture delivered for the wrong photo therefore shows up in the pixels.
    photos.push_back(gradient(48, 36, 1.0, platform::UIImageOrientationUp, 2 + 3 * i));
    at100.push_back(FXAlgorithm::onFX(0, photos[i], "", "", "m"));
    at40.push_back(FXAlgorithm::onFXBlend(40, 0, photos[i], "", "", "m"));
  }
  std::mutex genMutex;
  std::map<uint64_t, int> photoOfGeneration;
  // The generation is read after both calls and recorded before any preview of this photo is
  // requested, so every proper delivery finds its entry in the map.
  auto open = [&](int i) {
    m->clearAll();
    m->setWorkImage(photos[i]);
    std::lock_guard<std::mutex> lock(genMutex);
    photoOfGeneration[m->generation()] = i;
  };
  open(0);
  std::atomic<bool> stop{false};
  std::atomic<int> fullRenders{0};
  std::promise<void> started;
  std::thread saver([&] {
    UIImagePtr big = gradient(400, 300);
    started.set_value();
    do {  // at least one full render, overlapping the previews below
      UIImagePtr out = m->processFull(big);
      if (!out || out->size().width != 400) ADD_FAILURE() << "full render lost its picture";
      fullRenders.fetch_add(1);
    } while (!stop.load());
  });
  // Waits until the saver thread is running, so that its first full-size render overlaps the
  // previews.
  started.get_future().wait();
  for (int round = 0; round < 60; ++round) {
    // Rounds 0, 20 and 40 open photos 0, 1 and 2 while earlier previews may still be queued.
    if (round % 20 == 0) open(round / 20);
    auto fxm = m->modelFX();
    fxm->setFxIDValue(0);
    fxm->setFxBlendValue(round % 3 == 0 ? 100 : 40);
    m->setCurStartModel(round % 2 ? 2 : 1);
    m->asyncUpdate(round % 2 ? 2 : 1);
    // Replaces the words list while renders may be reading it. The list is empty, so the expected
    // pixels stay the same.
    m->modelWords()->setImageAndWordsArray(WordsStickerList{});
  }
  // Fixes the final state, so the last delivery must be photo 2 at strength 40.
  m->modelFX()->setFxBlendValue(40);
  m->asyncUpdate(2);
  drainQueues();
  // Stopping only after the drain keeps full-size renders going through all the previews. The join
  // must come before the locals that the thread uses by reference go out of scope.
  stop.store(true);
  saver.join();
  EXPECT_GT(fullRenders.load(), 0);
  auto images = e.receiver->images();
  auto generations = e.receiver->generations();
  ASSERT_FALSE(images.empty());
  for (size_t i = 0; i < images.size(); ++i) {
    int photo;
    {
      std::lock_guard<std::mutex> lock(genMutex);
      ASSERT_TRUE(photoOfGeneration.count(generations[i])) << "delivered under a generation no photo had";
      photo = photoOfGeneration[generations[i]];
    }
    // The strength changes while renders are queued, so timing decides whether a delivery shows
    // 100 or 40. Both are accepted, but only for the photo of its own generation.
    EXPECT_TRUE(maxDiff(images[i], at100[photo]) == 0 || maxDiff(images[i], at40[photo]) == 0)
        << "delivery " << i << " is not photo " << photo << "'s picture";
  }
  EXPECT_EQ(maxDiff(images.back(), at40[2]), 0);
}

}  // namespace pipeline_test_cases
