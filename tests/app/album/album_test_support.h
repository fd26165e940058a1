#pragma once
// Shared by the album tests: a fresh home folder with its own store and system photo library, an
// album over them, pictures and JPEG files made here, and helpers that read what is on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/album/AlbumViewController.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/DatabaseStack.h"
#include "app/foundation/foundation_test_support.h"
#include "platform/data/CoreData.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/host.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "support/notices.h"

namespace atest {

namespace fs = std::filesystem;

// The records of the store, read through a context of their own (what a restart would see).
inline std::vector<Photo_v1Ptr> storedPhotos(const std::shared_ptr<platform::NSPersistentStoreCoordinator>& c) {
  platform::NSManagedObjectContext ctx(platform::NSConfinementConcurrencyType);
  ctx.setPersistentStoreCoordinator(c);
  platform::NSError err;
  auto objects = ctx.executeFetchRequest(platform::NSFetchRequest("Photo_v1"), &err);
  std::vector<Photo_v1Ptr> out;
  if (objects)
    for (auto& o : *objects)
      if (auto p = std::dynamic_pointer_cast<Photo_v1>(o)) out.push_back(p);
  return out;
}

inline std::string lib(const std::string& name) { return ImagePathHelper::fullImagePathOfPhotoNamed(name); }
inline bool exists(const std::string& p) { return fs::exists(p); }

inline platform::Data jpegOf(const platform::UIImagePtr& image, double q = 0.9) {
  auto d = platform::UIImageJPEGRepresentation(image, q);
  return d ? *d : platform::Data();
}

inline platform::Data fileBytes(const std::string& path) {
  auto d = platform::dataWithContentsOfFile(path);
  return d ? *d : platform::Data();
}

// Files' contents as a set, ordered by size before bytes: GCC 12 at -O3 cannot bound the length
// the plain order of two byte vectors hands to memcmp, and warns; of two equal sizes it can.
struct BySizeThenBytes {
  bool operator()(const platform::Data& a, const platform::Data& b) const {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
};
using Contents = std::set<platform::Data, BySizeThenBytes>;

// Files of the album's own photo folder.
inline size_t albumFiles() {
  const std::string dir = ImagePathHelper::photoLibraryPath();
  size_t n = 0;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

// The row, among those shown of a picker's list of albums, whose text begins with `name` and the
// count; null while there is none.
inline std::shared_ptr<platform::UITableViewCell> albumRowNamed(platform::UITableView* table, const std::string& name) {
  table->layoutIfNeeded();
  for (const auto& cell : table->visibleCells())
    if (cell->textLabel()->text().rfind(name + " (", 0) == 0) return cell;
  return nullptr;
}

// A tap on a navigation bar's right or left button, where a finger would touch it.
inline void tapBarButton(platform::HeadlessHost& host, platform::UINavigationBar* bar, bool right) {
  const platform::CGRect r = right ? bar->rightButtonRect() : bar->leftButtonRect();
  host.tap(bar->convertPoint(platform::CGPointMake(platform::CGRectGetMidX(r), platform::CGRectGetMidY(r)), nullptr));
}

class AlbumFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases share one process: a headless host of an earlier case may have left the main
    // loop on its virtual clock, under which background work would never be waited for.
    platform::RunLoop::main().setVirtualClock(false);
    home = std::make_unique<ftest::HomeFolder>();
    library = home->path() + "/SystemLibrary";
    fs::create_directories(library + "/Camera Roll");
    setenv("VORANDEL_PHOTO_LIBRARY", library.c_str(), 1);
    fillHome();
    stack = std::make_unique<DatabaseStack>([](const std::string&, const std::string&) {});
    DatabaseStack::setCurrent(stack.get());
    ctx = stack->managedObjectContext();
    window = std::make_shared<platform::UIWindow>(platform::CGRectMake(0, 0, 320, 568));
    window->makeKeyAndVisible();
    album = std::make_shared<AlbumViewController>("AlbumViewController", ctx);
    window->addSubview(album->view());
  }
  void TearDown() override {
    settle();
    album.reset();
    window.reset();
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
    stack.reset();
    unsetenv("VORANDEL_PHOTO_LIBRARY");
    home.reset();
  }

  // What the home holds before its store opens: nothing (a first start) unless a fixture says.
  virtual void fillHome() {}

  // Runs `work` on a thread of its own while the main loop serves it; waits until it is done.
  void onBackground(std::function<void()> work, double limit = 60) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    bool ok = platform::RunLoop::main().runUntil([&] { return done.load(); }, limit);
    t.join();
    ASSERT_TRUE(ok) << "background work did not finish";
  }
  // Lets queued main-thread work and the save queue run out.
  void settle() {
    if (!album) return;
    std::atomic<bool> drained{false};
    platform::dispatch_async(album->saveOperationQueue(), [&] { drained = true; });
    platform::RunLoop::main().runUntil([&] { return drained.load(); }, 30);
    platform::RunLoop::main().runUntil([] { return false; }, 0.05);
  }
  std::vector<Photo_v1Ptr> stored() { return storedPhotos(stack->persistentStoreCoordinator()); }
  std::vector<std::string> notices() {
    return noticetest::noticeTexts(*window, noticetest::Which::All);
  }
  bool noticeShown(const std::string& key) {
    std::string text = platform::NSBundle::mainBundle().localizedStringForKey(key, "");
    for (const auto& n : notices())
      if (n.find(text) != std::string::npos) return true;
    return false;
  }
  // A JPEG picture in the system library's folder; its asset URL.
  std::string libraryPhoto(const std::string& file, int w, int h, uint8_t blue = 60) {
    std::string path = library + "/Camera Roll/" + file;
    auto data = jpegOf(ftest::gradientImage(w, h, blue));
    EXPECT_TRUE(platform::writeDataToFile(data, path, false));
    return platform::ALAssetsLibrary::assetURLForPath(path);
  }
  std::vector<std::string> savedPhotosInLibrary() {
    std::vector<std::string> out;
    std::string dir = library + "/" + platform::ALAssetsLibrary::savedPhotosFolderName();
    if (fs::exists(dir))
      for (auto& e : fs::directory_iterator(dir))
        // The library keeps its numbering and lock in hidden files beside the photos.
        if (e.path().filename().string().rfind('.', 0) != 0) out.push_back(e.path().string());
    return out;
  }

  std::unique_ptr<ftest::HomeFolder> home;
  std::string library;
  std::unique_ptr<DatabaseStack> stack;
  platform::NSManagedObjectContext* ctx = nullptr;
  std::shared_ptr<platform::UIWindow> window;
  std::shared_ptr<AlbumViewController> album;
};

// Every file a record names is on disk.
inline ::testing::AssertionResult filesOfRecordExist(const Photo_v1& p) {
  auto paths = ImagePathHelper::fullImagePathsOfPhoto(&p);
  if (paths.empty()) return ::testing::AssertionFailure() << "record without a usable file name";
  for (const auto& path : paths)
    if (!fs::exists(path)) return ::testing::AssertionFailure() << "missing " << path;
  return ::testing::AssertionSuccess();
}

}  // namespace atest
