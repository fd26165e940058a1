// Atomic writes watched through the file layer: every step in order with the folder flushed after
// the rename, and a fault at each step leaving the old file whole and no temporary file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "foundation_test_util.h"
#include "platform/foundation/FileManager.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

using Steps = std::vector<std::pair<AtomicWriteStep, std::string>>;

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override { dir = ftest::makeTempDir("atomic"); }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }
  std::string dir;
};

}  // namespace

TEST_F(AtomicWrite, StepsInOrderAndTheFolderIsFlushedAfterTheRename) {
  const std::string path = dir + "/photo.jpg";
  Steps seen;
  {
    AtomicWriteWatch watch([&](AtomicWriteStep s, const std::string& p) {
      seen.emplace_back(s, p);
      return true;
    });
    ASSERT_TRUE(writeDataToFile(Data{1, 2, 3}, path, true));
    // A write on another thread is not this watch's business.
    std::thread([&] { EXPECT_TRUE(writeStringToFile("x", dir + "/other.txt", true)); }).join();
  }
  ASSERT_EQ(seen.size(), 5u);
  const AtomicWriteStep order[] = {AtomicWriteStep::Create, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                   AtomicWriteStep::Rename, AtomicWriteStep::SyncFolder};
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].first, order[i]) << i;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i].second.rfind(path + ".tmp.", 0), 0u) << seen[i].second;
  EXPECT_EQ(seen[3].second, path);
  EXPECT_EQ(seen[4].second, dir);
  EXPECT_EQ(*dataWithContentsOfFile(path), (Data{1, 2, 3}));

  // Files made again when lost skip both flushes; the watch is gone with its scope.
  seen.clear();
  {
    AtomicWriteWatch watch([&](AtomicWriteStep s, const std::string& p) {
      seen.emplace_back(s, p);
      return true;
    });
    AtomicFile derived(dir + "/derived.png", Durability::Unflushed);
    ASSERT_TRUE(derived.write(reinterpret_cast<const uint8_t*>("ab"), 2));
    ASSERT_TRUE(derived.commit());
  }
  ASSERT_TRUE(writeStringToFile("y", dir + "/unwatched.txt", true));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, AtomicWriteStep::Create);
  EXPECT_EQ(seen[1].first, AtomicWriteStep::Write);
  EXPECT_EQ(seen[2].first, AtomicWriteStep::Rename);
}

TEST_F(AtomicWrite, AFaultAtAnyStepLeavesTheOldFileWholeAndNoHalfFile) {
  const std::string path = dir + "/photo.jpg";
  // Where the flush of the folder fails, the rename is done: the new bytes are there, but the
  // write reports that they may not survive a power cut.
  const struct {
    AtomicWriteStep failing;
    const char* after;
  } cases[] = {{AtomicWriteStep::Create, "old"},
               {AtomicWriteStep::Write, "old"},
               {AtomicWriteStep::SyncFile, "old"},
               {AtomicWriteStep::Rename, "old"},
               {AtomicWriteStep::SyncFolder, "new"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failing));
    ASSERT_TRUE(writeStringToFile("old", path, false));
    {
      AtomicWriteWatch watch([&](AtomicWriteStep s, const std::string&) { return s != c.failing; });
      EXPECT_FALSE(writeStringToFile("new", path, true));
    }
    EXPECT_EQ(*stringWithContentsOfFile(path), c.after);
    EXPECT_EQ(names(), std::vector<std::string>{"photo.jpg"});
  }
  // A folder that is not there cannot be flushed; a missing folder fails the write at once.
  EXPECT_FALSE(syncFolderOfPath(dir + "/gone/photo.jpg"));
  EXPECT_FALSE(writeStringToFile("new", dir + "/gone/photo.jpg", true));
}
