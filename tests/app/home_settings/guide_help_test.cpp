// The user guide and the help pager, headless: page dots from the scroll offset, the follow-us
// check box and what is stored (across a restart), the start button and the settings mode; the
// help pager's recycled pages, its page dot, its pictures, the last-page drag and the way back.
#include <algorithm>
#include <set>

#include "app/foundation/Settings/SettingsModel.h"
#include "app/foundation/foundation_test_support.h"
#include "app/home/Guide/HelpViewController.h"
#include "app/home/Guide/UserGuideViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/host.h"

using namespace platform;

namespace {

struct RecordingGuideHost : UserGuideDelegate {
  std::vector<std::string> calls;
  void userGuideCloseGuideWithAnimation(UserGuideViewController*, bool animated) override {
    calls.push_back(animated ? "close animated" : "close");
  }
  void animationShowTopbarForUserGuide(UserGuideViewController*) override { calls.push_back("top bar"); }
};

struct RecordingPagerHost : PhotoViewControllerDelegate {
  std::vector<int> indexes;
  int lastPages = 0;
  void photoViewControllerPageIndex(PhotoViewController*, int index) override { indexes.push_back(index); }
  void lastPageInPhotoViewController(PhotoViewController*) override { ++lastPages; }
};

// The user-defaults store read again from disk, as at the next start of the app.
void restart() { NSUserDefaults::resetStandardUserDefaults(); }

class GuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<HeadlessHost>();
    home = std::make_shared<UIViewController>();
    host->setRootViewController(home);
  }
  void TearDown() override {
    guide.reset();
    home.reset();
    host.reset();
    RunLoop::main().reset();
  }
  void open(bool tall = true) {
    guide = std::make_shared<UserGuideViewController>(UserGuideViewController::nibNameForTallScreen(tall));
    guide->setDelegate(delegate);
    home->view()->addSubview(guide->view());
  }
  UIImagePtr checkBoxPicture() { return guide->btnFellowWe()->imageForState(UIControlStateNormal); }
  // Brings the last page on screen.
  void toLastPage() {
    guide->scrollView()->setContentOffset(CGPointMake(1280, 0));
    RunLoop::main().runUntil([] { return false; }, 0.05);
  }

  ftest::HomeFolder folder;
  std::unique_ptr<HeadlessHost> host;
  std::shared_ptr<UIViewController> home;
  std::shared_ptr<RecordingGuideHost> delegate = std::make_shared<RecordingGuideHost>();
  std::shared_ptr<UserGuideViewController> guide;
};

}  // namespace

TEST_F(GuideTest, PageDotFollowsTheOffsetTruncated) {
  open();
  EXPECT_EQ(guide->scrollView()->contentSize(), CGSizeMake(1600, 568));
  EXPECT_EQ(guide->pageController()->numberOfPages(), 5);
  const std::vector<std::pair<double, int>> cases = {{0, 0}, {319, 0}, {320, 1}, {959, 2}, {960, 3}, {1280, 4}, {700.5, 2}};
  for (const auto& [offset, dot] : cases) {
    guide->scrollView()->setContentOffset(CGPointMake(offset, 0));
    EXPECT_EQ(guide->pageController()->currentPage(), dot) << offset;
  }
  // A real swipe pages to the next page.
  guide->scrollView()->setContentOffset(CGPointMake(0, 0));
  host->drag(CGPointMake(250, 300), CGPointMake(60, 300), 0.2);
  host->wait(1);
  EXPECT_EQ(guide->scrollView()->contentOffset().x, 320);
  EXPECT_EQ(guide->pageController()->currentPage(), 1);

  open(false);
  EXPECT_EQ(guide->scrollView()->contentSize(), CGSizeMake(1600, 480));
  EXPECT_EQ(guide->view()->frame().size.height, 480);
}

// The check box starts from the stored choice and only a tap writes it; loading a guide again,
// here or as the settings screen's help, keeps what the user chose.
TEST_F(GuideTest, FollowUsIsStoredOnlyWhenTheUserTapsTheBox) {
  open();
  EXPECT_TRUE(guide->isFellowWe());
  EXPECT_TRUE(SettingsModel::getInstance().isFollowWe());
  EXPECT_EQ(checkBoxPicture(), UIImage::imageNamed("VDL_Guide_6_checked_pressed"));
  toLastPage();
  host->tapView(guide->btnFellowWe());
  EXPECT_FALSE(guide->isFellowWe());
  EXPECT_EQ(checkBoxPicture(), UIImage::imageNamed("VDL_Guide_6_checked"));
  restart();
  EXPECT_FALSE(SettingsModel::getInstance().isFollowWe());

  // The next guide loaded (a new version's first run, or help in the settings) shows the choice.
  open();
  EXPECT_FALSE(guide->isFellowWe());
  EXPECT_EQ(checkBoxPicture(), UIImage::imageNamed("VDL_Guide_6_checked"));
  guide->enterSettings();
  restart();
  EXPECT_FALSE(SettingsModel::getInstance().isFollowWe());

  open();
  toLastPage();
  host->tapView(guide->btnFellowWe());
  EXPECT_EQ(checkBoxPicture(), UIImage::imageNamed("VDL_Guide_6_checked_pressed"));
  restart();
  EXPECT_TRUE(SettingsModel::getInstance().isFollowWe());
}

TEST_F(GuideTest, StartClosesThroughTheDelegateAndPageTapsAskForTheTopBar) {
  open();
  host->tap(CGPointMake(160, 200));
  host->wait(0.5);
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"top bar"});
  toLastPage();
  host->tapView(guide->btnStart());
  host->wait(0.5);
  EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "close animated"), 1);
  // Without a delegate nothing is sent and nothing breaks.
  guide->setDelegate({});
  const auto before = delegate->calls;
  host->tapView(guide->btnStart());
  host->tap(CGPointMake(160, 200));
  host->wait(0.5);
  EXPECT_EQ(delegate->calls, before);
}

TEST_F(GuideTest, SettingsModeHidesTheControlsAndShowsThePlainLastPage) {
  for (bool tall : {false, true}) {
    SCOPED_TRACE(tall);
    open(tall);
    EXPECT_FALSE(guide->btnStart()->isHidden());
    guide->enterSettings();
    EXPECT_TRUE(guide->btnStart()->isHidden());
    EXPECT_TRUE(guide->btnFellowWe()->isHidden());
    EXPECT_TRUE(guide->titleView()->isHidden());
    auto expected = UIImage::imageNamed(tall ? "Start_6~568h.jpg" : "Start_6.jpg");
    ASSERT_TRUE(expected);
    EXPECT_EQ(guide->lastImageView()->image(), expected);
  }
}

// ---- help ---------------------------------------------------------------------------------------

class HelpTest : public GuideTest {
 protected:
  void openHelp(bool tall = true) {
    help = std::make_shared<HelpViewController>(HelpViewController::nibNameForTallScreen(tall));
    home->view()->addSubview(help->view());
  }
  std::shared_ptr<UIScrollView> pager() { return help->photoViewController()->pagingScrollView(); }
  std::set<int> visibleTags() {
    std::set<int> out;
    for (const auto& p : help->photoViewController()->visiblePages()) out.insert(p->tag());
    return out;
  }
  std::shared_ptr<HelpViewController> help;
};

TEST_F(HelpTest, PagerShowsTheFilesPicturesAndRecyclesPages) {
  openHelp();
  auto photos = help->photoViewController();
  ASSERT_EQ(photos->imageCount(), 4);
  EXPECT_EQ(help->pageController()->numberOfPages(), 4);
  EXPECT_EQ(pager()->frame(), CGRectMake(-5, 0, 330, 568));
  EXPECT_EQ(pager()->contentSize(), CGSizeMake(1320, 568));
  EXPECT_EQ(pager()->superview(), help->contentView().get());
  // The dots lie over the pages.
  EXPECT_EQ(help->pageController()->superview()->subviews().back(), help->pageController());
  EXPECT_EQ(visibleTags(), std::set<int>{0});
  auto first = photos->visiblePages().front();
  EXPECT_EQ(first->frame(), CGRectMake(5, 0, 320, 568));
  ASSERT_TRUE(first->image());

  // Across the whole pager in small steps: at most two pages exist on screen, and the views that
  // scroll out are the ones that come back in. Held, so that a new view can never take the
  // address of one let go.
  std::set<std::shared_ptr<UIImageView>> seen;
  for (double x = 0; x <= 990; x += 15) {
    pager()->setContentOffset(CGPointMake(x, 0));
    EXPECT_LE(photos->visiblePages().size(), 2u) << x;
    for (const auto& p : photos->visiblePages()) {
      seen.insert(p);
      EXPECT_EQ(p->frame(), CGRectMake(330 * p->tag() + 5, 0, 320, 568));
      EXPECT_EQ(p->image()->size(), photos->imageAtIndex(p->tag())->size());
    }
  }
  EXPECT_EQ(visibleTags(), std::set<int>{3});
  EXPECT_LE(seen.size(), 2u);
  EXPECT_EQ(help->pageController()->currentPage(), 3);
}

// From page 0 towards page 1 the dot stays on 0 until page 1 has been placed, then shows 1 while
// both are on screen.
TEST_F(HelpTest, PageDotFollowsTheHighestPlacedPage) {
  openHelp();
  const std::vector<std::pair<double, int>> steps = {{0, 0}, {100, 0}, {101, 1}, {329, 1}, {330, 1}, {400, 1}, {661, 2}};
  for (const auto& [x, dot] : steps) {
    pager()->setContentOffset(CGPointMake(x, 0));
    EXPECT_EQ(help->pageController()->currentPage(), dot) << x;
  }
}

TEST_F(HelpTest, LastPageDragIsReportedAndMissingPicturesGiveEmptyPages) {
  auto photos = std::make_shared<PhotoViewController>();
  photos->setArrayImageNames({"help_1", "no_such_picture", "help_3"});
  photos->setPerImageSize(CGSizeMake(320, 480));
  RecordingPagerHost recorder;
  photos->setDelegate(&recorder);
  home->view()->addSubview(photos->view());
  EXPECT_TRUE(photos->imageAtIndex(0));
  EXPECT_FALSE(photos->imageAtIndex(1));
  EXPECT_FALSE(photos->imageAtIndex(7));
  EXPECT_EQ(photos->imageSizeAtIndex(2), CGSizeMake(320, 480));
  EXPECT_EQ(photos->imageSizeAtIndex(3), CGSizeZero);
  photos->pagingScrollView()->setContentOffset(CGPointMake(330, 0));
  EXPECT_EQ(photos->visiblePages().front()->image(), nullptr);

  // Drags that start before the last page are not reported; one that starts on it is.
  host->drag(CGPointMake(200, 240), CGPointMake(60, 240), 0.2);
  host->wait(1);
  EXPECT_EQ(photos->pagingScrollView()->contentOffset().x, 660);
  EXPECT_EQ(recorder.lastPages, 0);
  host->drag(CGPointMake(200, 240), CGPointMake(60, 240), 0.2);
  host->wait(1);
  EXPECT_EQ(recorder.lastPages, 1);
  EXPECT_EQ(recorder.indexes.back(), 2);
  photos->setDelegate(nullptr);
}

TEST_F(HelpTest, BackZoomsOutAndRemovesTheScreen) {
  openHelp(false);
  EXPECT_EQ(pager()->frame().size.height, 480);
  int closed = 0;
  help->setCloseCallback([&] { ++closed; });
  auto back = std::dynamic_pointer_cast<UIButton>(help->view()->subviews().at(1));
  ASSERT_TRUE(back);
  host->tapView(back);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return closed == 1; }, 2));
  EXPECT_EQ(help->view()->superview(), nullptr);
  EXPECT_EQ(help->view()->alpha(), 0);
}
