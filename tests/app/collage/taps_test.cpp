// The collage screen's page arrows, its share button and its add button reached as a person
// reaches them: tapped at their place on a headless screen.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "app/collage/CollageViewController.h"
#include "collage_test_support.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/host.h"

using namespace platform;

namespace {

// Stands in for the app as the controller's delegate and records its requests, so a tap can be
// checked by its effect. The fixture shows a four-photo collage on a headless 320 x 568 screen and
// gives the controller this recorder. The tests then tap buttons through the host and read the
// template index, the counters or the kept block.
class Asked : public CollageViewControllerDelegate {
 public:
  void collageViewControllerImagesForCollageSwitchBlock(CollageViewController*, std::function<void(bool)> block) override {
    ++chooseAgain;
    // The block is kept instead of called, so the test decides when the choosing ends and with
    // which answer.
    pending = std::move(block);
  }
  void shareImage(CollageViewController*, ExtImagePtr image, bool) override {
    // The record is stored before the count goes up, so a waiter that sees 1 also finds the
    // record.
    sharedRecord = std::move(image);
    ++shared;
  }
  int chooseAgain = 0;
  std::function<void(bool)> pending;
  std::atomic<int> shared{0};
  ExtImagePtr sharedRecord;
};

class CollageTaps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<UIImagePtr> photos;
    for (int i = 0; i < 4; ++i) photos.push_back(ctest::quadrantPhoto(i, 300, 400));
    host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568));
    vc = std::make_shared<CollageViewController>("CollageViewController");
    // The fixed seed repeats the same random sequence on every run. The shared pointer lets copies
    // of the source advance one engine.
    auto engine = std::make_shared<std::mt19937>(11);
    vc->setRandomSource([engine] { return static_cast<uint32_t>((*engine)()); });
    vc->setDelegate(&asked);
    vc->setCollageImages(photos);
    host->setRootViewController(vc);
    host->wait(0.5);
  }
  void TearDown() override {
    // The delegate is detached before the host and controller are released; waiting for the queues
    // last keeps leftover work out of the next test.
    vc->setDelegate(nullptr);
    host.reset();
    vc.reset();
    dispatchWaitIdle();
  }
  void tap(const std::shared_ptr<UIButton>& b) {
    ASSERT_TRUE(b);
    ASSERT_FALSE(b->isHidden());
    host->tapView(b);
    host->wait(0.8);
  }
  const CollageViewController::Outlets& o() const { return vc->outlets(); }

  Asked asked;
  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<CollageViewController> vc;
};

// Forward steps only need to differ, so the test does not depend on the starting template.
// Stepping back must retrace the same indexes in reverse.
TEST_F(CollageTaps, ThePageArrowsStepThroughTheTemplates) {
  const int first = vc->templateIndex();
  tap(o().nextPageButton);
  const int next = vc->templateIndex();
  EXPECT_NE(next, first);
  tap(o().nextPageButton);
  EXPECT_NE(vc->templateIndex(), next);
  tap(o().prePageButton);
  EXPECT_EQ(vc->templateIndex(), next);
  tap(o().prePageButton);
  EXPECT_EQ(vc->templateIndex(), first);
}

TEST_F(CollageTaps, ShareHandsOverTheCollageAndAddAsksForPhotosAgain) {
  tap(o().exportButton);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return asked.shared.load() == 1; }, 20));
  ASSERT_TRUE(asked.sharedRecord && asked.sharedRecord->fullImage());
  EXPECT_EQ(asked.sharedRecord->fullImage()->CGImage()->width(), 744);

  const int before = vc->templateIndex();
  tap(o().addButton);
  ASSERT_EQ(asked.chooseAgain, 1);
  ASSERT_TRUE(asked.pending);
  asked.pending(false);  // the person chose nothing: the collage stays
  host->wait(0.5);
  EXPECT_EQ(vc->templateIndex(), before);
  // One cell for each of the four photos from SetUp.
  EXPECT_EQ(vc->templateCells().size(), 4u);
}

}  // namespace
