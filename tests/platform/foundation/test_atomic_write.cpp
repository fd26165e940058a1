// Atomic writes, and the moves, links and copies made to last, watched through the file layer:
// every step in order with the folder flushed after the change, and a fault at each step leaving
// the old file whole and no temporary file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "foundation_test_util.h"
#include "platform/foundation/FileManager.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

using Steps = std::vector<std::pair<AtomicWriteStep, std::string>>;

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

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

// Moves, links and copies that must survive a power cut flush every folder they change, after the
// change, as the watch shows; a fault at any step fails the call, and leaves the files as the
// call's promise says (a refused move or link changes nothing, a link whose folder cannot be
// flushed is taken back, a copy is whole or absent).
TEST_F(AtomicWrite, DurableMovesLinksAndCopiesFlushTheFoldersTheyChange) {
  const std::string sub = dir + "/sub";
  fs::create_directories(sub);
  struct Case {
    const char* name;
    std::function<bool()> run;
    Steps steps;  // a path ending in '*' stands for any path with that start
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"move in one folder", [&] { return moveFileDurably(dir + "/a", dir + "/b"); },
       {{AtomicWriteStep::Rename, dir + "/b"}, {AtomicWriteStep::SyncFolder, dir}}, "/a", "/b"},
      {"move to another folder", [&] { return moveFileDurably(dir + "/a", sub + "/b"); },
       {{AtomicWriteStep::Rename, sub + "/b"}, {AtomicWriteStep::SyncFolder, sub}, {AtomicWriteStep::SyncFolder, dir}},
       "/a", "/sub/b"},
      {"link", [&] { return linkFileDurably(dir + "/a", sub + "/b"); },
       {{AtomicWriteStep::Link, sub + "/b"}, {AtomicWriteStep::SyncFolder, sub}}, "/a", "/sub/b"},
      {"copy", [&] { return copyFileDurably(dir + "/a", sub + "/b"); },
       {{AtomicWriteStep::Create, sub + "/b.tmp.*"},
        {AtomicWriteStep::Write, sub + "/b.tmp.*"},
        {AtomicWriteStep::SyncFile, sub + "/b.tmp.*"},
        {AtomicWriteStep::Rename, sub + "/b"},
        {AtomicWriteStep::SyncFolder, sub}},
       "/a", "/sub/b"},
  };
  auto reset = [&] {
    fs::remove(dir + "/b");
    fs::remove(sub + "/b");
    ASSERT_TRUE(writeStringToFile("photo", dir + "/a", false));
  };
  auto leftovers = [&] {
    size_t n = 0;
    for (const auto& d : {dir, sub})
      for (auto& e : fs::directory_iterator(d)) n += e.path().filename().string().find(".tmp.") != std::string::npos;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool moves = std::string(c.name).rfind("move", 0) == 0;
    const bool links = std::string(c.name) == "link";
    reset();
    Steps seen;
    {
      AtomicWriteWatch watch([&](AtomicWriteStep s, const std::string& p) {
        seen.emplace_back(s, p);
        return true;
      });
      ASSERT_TRUE(c.run());
    }
    ASSERT_EQ(seen.size(), c.steps.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, c.steps[i].first) << i;
      const std::string& want = c.steps[i].second;
      if (want.back() == '*') EXPECT_EQ(seen[i].second.rfind(want.substr(0, want.size() - 1), 0), 0u) << seen[i].second;
      else EXPECT_EQ(seen[i].second, want) << i;
    }
    EXPECT_EQ(stringWithContentsOfFile(dir + c.to), "photo");
    EXPECT_EQ(fs::exists(dir + c.from), !moves);

    // A name in use is never replaced.
    reset();
    ASSERT_TRUE(writeStringToFile("taken", dir + c.to, false));
    if (!std::string(c.name).starts_with("copy")) {
      errno = 0;
      EXPECT_FALSE(c.run());
      EXPECT_EQ(errno, EEXIST);
      EXPECT_EQ(stringWithContentsOfFile(dir + c.to), "taken");
      EXPECT_EQ(stringWithContentsOfFile(dir + c.from), "photo");
    }

    // A fault at each step in turn.
    for (const auto& [failing, path] : c.steps) {
      SCOPED_TRACE("failing at step " + std::to_string(static_cast<int>(failing)) + " on " + path);
      reset();
      bool refused = false;
      {
        AtomicWriteWatch watch([&](AtomicWriteStep s, const std::string& p) {
          const bool hit = !refused && s == failing && (path.back() == '*' || p == path);
          refused = refused || hit;
          return !hit;
        });
        EXPECT_FALSE(c.run());
      }
      const bool changed = failing == AtomicWriteStep::SyncFolder && !links;  // done, not known to be on the disk
      EXPECT_EQ(fs::exists(dir + c.to), changed);
      EXPECT_EQ(fs::exists(dir + c.from), !(moves && changed));
      if (changed) { EXPECT_EQ(stringWithContentsOfFile(dir + c.to), "photo"); }
      EXPECT_EQ(leftovers(), 0u);
    }
  }
  // Only files are copied.
  EXPECT_FALSE(copyFileDurably(sub, dir + "/folder-copy"));
  EXPECT_FALSE(fs::exists(dir + "/folder-copy"));
}

// A move never replaces a name, even one made after the call began: here the name appears at the
// last moment, as the move is about to take it (through the watch). The move fails with EEXIST, the
// name keeps its bytes and the file to move stays where it was; so too on a file system that cannot
// rename without replacing (its answer, EINVAL, is played by the watch), where the move takes a
// second name and then drops the first.
TEST_F(AtomicWrite, AMoveNeverReplacesANameMadeJustBeforeIt) {
  const std::string from = dir + "/store.sqlite", to = dir + "/store.sqlite.old";
  const struct {
    const char* name;
    bool noReplaceRename;        // whether the file system can rename without replacing
    AtomicWriteStep nameMadeAt;  // the step just before which the name appears
  } ways[] = {{"renamed without replacing", true, AtomicWriteStep::Rename},
              {"second name, then the first dropped", false, AtomicWriteStep::Link}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    fs::remove(to);
    ASSERT_TRUE(writeStringToFile("photo", from, false));
    bool made = false;
    {
      AtomicWriteWatch watch(
          [&](AtomicWriteStep s, const std::string& p) {
            if (s == AtomicWriteStep::Rename && !w.noReplaceRename) return false;
            if (s == w.nameMadeAt && p == to && !made) made = writeStringToFile("taken", to, false);
            return true;
          },
          EINVAL);
      errno = 0;
      std::string why;
      EXPECT_FALSE(moveFileDurably(from, to, &why));
      EXPECT_EQ(errno, EEXIST);
      EXPECT_NE(why.find(to), std::string::npos) << why;
    }
    EXPECT_TRUE(made);
    EXPECT_EQ(stringWithContentsOfFile(to), "taken");
    EXPECT_EQ(stringWithContentsOfFile(from), "photo");
    EXPECT_EQ(names().size(), 2u);
  }
}

// Where the file system cannot rename without replacing, a move is a second name and the first one
// dropped, flushed as a rename is: the folder of the new name, then that of the old one. A fault at
// the second name changes nothing; one at a flush leaves the move made but reported as failed.
TEST_F(AtomicWrite, AMoveWithoutANoReplaceRenameTakesASecondNameAndDropsTheFirst) {
  const std::string sub = dir + "/sub", from = dir + "/a", to = sub + "/b";
  fs::create_directories(sub);
  const Steps expected = {{AtomicWriteStep::Rename, to},
                          {AtomicWriteStep::Link, to},
                          {AtomicWriteStep::SyncFolder, sub},
                          {AtomicWriteStep::SyncFolder, dir}};
  const struct {
    std::optional<AtomicWriteStep> failing;
    bool moved;
  } cases[] = {{std::nullopt, true},
               {AtomicWriteStep::Link, false},
               {AtomicWriteStep::SyncFolder, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing ? static_cast<int>(*c.failing) : -1);
    fs::remove(to);
    ASSERT_TRUE(writeStringToFile("photo", from, false));
    Steps seen;
    bool refused = false;
    bool done = false;
    {
      AtomicWriteWatch watch(
          [&](AtomicWriteStep s, const std::string& p) {
            seen.emplace_back(s, p);
            if (s == AtomicWriteStep::Rename) return false;  // EINVAL: no such rename here
            const bool hit = !refused && c.failing == s;
            refused = refused || hit;
            return !hit;
          },
          EINVAL);
      done = moveFileDurably(from, to);
    }
    EXPECT_EQ(done, !c.failing);
    if (!c.failing) { EXPECT_EQ(seen, expected); }
    EXPECT_EQ(fs::exists(from), !c.moved);
    EXPECT_EQ(stringWithContentsOfFile(to), c.moved ? std::optional<std::string>("photo") : std::nullopt);
    EXPECT_EQ(fs::hard_link_count(c.moved ? to : from), 1u);
  }
}

// Where the file system has neither a rename that refuses to replace (EINVAL, played by the watch)
// nor hard links (each answer such a file system gives to link(), played by the watch too), a move
// looks that the new name is free and then renames, flushed as any move; a name already there is
// still never replaced. The first such move on a file system says so in the log, once, and only a
// move made so says it: moves that fail before (a folder moved into itself, to which the file
// system answers EINVAL and then EPERM as one without those would; a folder that is not there)
// say nothing and leave the file system's one line for the move that is. A link that fails for
// another reason (a failing disk) fails the move and changes nothing.
TEST_F(AtomicWrite, AMoveWhereTheFileSystemHasNeitherANoReplaceRenameNorHardLinksStillMovesAndOnlyThatSaysSo) {
  const std::string sub = dir + "/sub", from = dir + "/a", to = sub + "/b";
  fs::create_directories(sub);
  testing::internal::CaptureStderr();
  {
    // A folder into itself, on this file system's own answers: neither the rename nor a second
    // name of a folder can be made, and the plain rename fails too.
    fs::create_directories(dir + "/album/inner");
    errno = 0;
    EXPECT_FALSE(moveFileDurably(dir + "/album", dir + "/album/inner/album"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(fs::is_directory(dir + "/album/inner"));
    fs::remove_all(dir + "/album");
    // A folder that is not there, on a file system without either (played by the watch: the first
    // Rename refuses to replace, the one after the Link is plain).
    int renames = 0;
    AtomicWriteWatch watch(
        [&](AtomicWriteStep s, const std::string&) {
          if (s == AtomicWriteStep::Rename) return ++renames > 1;
          return s != AtomicWriteStep::Link;
        },
        {{AtomicWriteStep::Rename, EINVAL}, {AtomicWriteStep::Link, EPERM}});
    ASSERT_TRUE(writeStringToFile("photo", from, false));
    errno = 0;
    EXPECT_FALSE(moveFileDurably(from, dir + "/gone/b"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(renames, 2);
    fs::remove(from);
  }
  EXPECT_EQ(countOf(testing::internal::GetCapturedStderr(), "not atomic"), 0u);
  const Steps expected = {{AtomicWriteStep::Rename, to},
                          {AtomicWriteStep::Link, to},
                          {AtomicWriteStep::Rename, to},
                          {AtomicWriteStep::SyncFolder, sub},
                          {AtomicWriteStep::SyncFolder, dir}};
  const struct {
    const char* name;
    int linkAnswer;
    bool taken;  // `to` exists before the move
    bool moved;
    int error;   // errno of a failed move
  } cases[] = {
      {"FAT: EPERM", EPERM, false, true, 0},
      {"FUSE: EOPNOTSUPP", EOPNOTSUPP, false, true, 0},
      {"FUSE: ENOSYS", ENOSYS, false, true, 0},
      {"the name is taken", EPERM, true, false, EEXIST},
      {"a failing disk", EIO, false, false, EIO},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(to);
    ASSERT_TRUE(writeStringToFile("photo", from, false));
    if (c.taken) {
      ASSERT_TRUE(writeStringToFile("taken", to, false));
    }
    Steps seen;
    bool done = false;
    int why = 0;
    {
      // The first Rename is the one that refuses to replace; the one after the Link is plain.
      int renames = 0;
      AtomicWriteWatch watch(
          [&](AtomicWriteStep s, const std::string& p) {
            seen.emplace_back(s, p);
            if (s == AtomicWriteStep::Rename) return ++renames > 1;
            return s != AtomicWriteStep::Link;
          },
          {{AtomicWriteStep::Rename, EINVAL}, {AtomicWriteStep::Link, c.linkAnswer}});
      errno = 0;
      done = moveFileDurably(from, to);
      why = errno;
    }
    EXPECT_EQ(done, c.moved);
    if (c.moved) {
      EXPECT_EQ(seen, expected);
    } else {
      EXPECT_EQ(why, c.error);
    }
    EXPECT_EQ(fs::exists(from), !c.moved);
    EXPECT_EQ(stringWithContentsOfFile(to),
              c.moved ? std::optional<std::string>("photo") : c.taken ? std::optional<std::string>("taken") : std::nullopt);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(log, "not atomic"), 1u) << log;
  EXPECT_NE(log.find(sub), std::string::npos) << log;
}

// A watch of every thread is asked on threads that have none of their own (the queues a save hands
// its writes to); a thread's own watch still comes first, and the refusal ends with the watch.
TEST_F(AtomicWrite, AWatchOfEveryThreadRefusesWritesOnOtherThreadsUntilItEnds) {
  const std::string path = dir + "/photo.jpg";
  const Data bytes{1, 2, 3, 4};
  auto writeOnAnotherThread = [&](int* error) {
    bool ok = false;
    std::thread([&] {
      AtomicFile file(path);
      ok = file.write(bytes.data(), bytes.size()) && file.commit();
      *error = file.error();
    }).join();
    return ok;
  };
  int error = 0;
  {
    AtomicWriteWatch full(AtomicWriteWatch::Reach::EveryThread,
                          [](AtomicWriteStep step, const std::string&) { return step != AtomicWriteStep::Write; }, {},
                          ENOSPC);
    EXPECT_FALSE(writeOnAnotherThread(&error));
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(names(), std::vector<std::string>{}) << "the refused write left its temporary file";
    // This thread's own watch is asked instead of the one of every thread.
    AtomicWriteWatch mine([](AtomicWriteStep, const std::string&) { return true; });
    EXPECT_TRUE(writeDataToFile(bytes, path, true));
  }
  fs::remove(path);
  EXPECT_TRUE(writeOnAnotherThread(&error));
  EXPECT_EQ(*dataWithContentsOfFile(path), bytes);
}

// A watch of every thread that lists a refusal for removals refuses them too, on any thread: a
// delete's files go on a queue of its own.
TEST_F(AtomicWrite, AWatchOfEveryThreadRefusesRemovalsOnOtherThreads) {
  const std::string path = dir + "/photo.jpg";
  ASSERT_TRUE(writeDataToFile(Data{1, 2, 3}, path, true));
  auto removeOnAnotherThread = [&](int* error) {
    bool ok = false;
    std::thread([&] {
      ok = NSFileManager::defaultManager().removeItemAtPath(path);
      *error = ok ? 0 : errno;
    }).join();
    return ok;
  };
  int error = 0;
  {
    AtomicWriteWatch readOnly(AtomicWriteWatch::Reach::EveryThread,
                              [](AtomicWriteStep step, const std::string&) { return step != AtomicWriteStep::Remove; },
                              {{AtomicWriteStep::Remove, EROFS}});
    EXPECT_FALSE(removeOnAnotherThread(&error));
    EXPECT_EQ(error, EROFS);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_TRUE(removeOnAnotherThread(&error));
  EXPECT_FALSE(fs::exists(path));
}
