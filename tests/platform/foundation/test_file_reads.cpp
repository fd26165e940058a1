// Reading a small file whole, as the app reads its notes and settings: a file that is not there, a
// folder in its place, and an open or read the disk refuses for a moment are told apart, so no
// caller takes a refusal for a file with nothing in it. The read watch sees those reads by path;
// removals of the app's own files never take a folder, and temporary files that killed writes
// left are found and removed.
#include "foundation_test_util.h"
#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

using namespace platform;
namespace fs = std::filesystem;

namespace {

class FileReads : public ftest::HomeFixture {
 protected:
  std::string at(const std::string& name) const { return home_ + "/" + name; }
};

bool endsWithPath(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Each way a whole-file read goes, with what the caller learns: the bytes, or why not, in words
// that tell a verdict on the file (no such file, a folder) from a refusal of the moment.
TEST_F(FileReads, AWholeFileReadTellsARefusalFromAFileThatIsNotThere) {
  const std::string note = at("note.txt");
  const std::string text = "shot\tphoto.jpg\t\n";
  ASSERT_TRUE(writeStringToFile(text, note, false));
  fs::create_directory(at("folder.txt"));
  struct Case {
    const char* name;
    std::string path;
    int refusedOpen;                  // the watch's answer to the open (0: opens)
    FileReadWatch::Answer firstRead;  // the watch's answer to the first read
    int error;                        // what the caller learns (0: the bytes)
    bool ofTheFile;                   // a verdict on the file, not a refusal of the moment
  };
  const Case cases[] = {
      {"read whole", note, 0, FileReadWatch::Answer::read(), 0, false},
      {"read interrupted, then taken up again", note, 0, FileReadWatch::Answer::interrupted(), 0, false},
      {"read cut short, then taken up again", note, 0, FileReadWatch::Answer::shortened(3), 0, false},
      {"no such file", at("missing.txt"), 0, FileReadWatch::Answer::read(), ENOENT, true},
      {"a folder in its place", at("folder.txt"), 0, FileReadWatch::Answer::read(), EISDIR, true},
      {"open refused, failing disk", note, EIO, FileReadWatch::Answer::read(), EIO, false},
      {"open refused, out of descriptors", note, EMFILE, FileReadWatch::Answer::read(), EMFILE, false},
      {"read refused, failing disk", note, 0, FileReadWatch::Answer::failed(EIO), EIO, false},
      {"read answered with the end of the file", note, 0, FileReadWatch::Answer::ended(), kReadEndedEarly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    std::set<std::string> opened, read;
    FileReadWatch watch(
        FileReadWatch::ByPath{},
        [&](const std::string& path, size_t, long long) {
          read.insert(path);
          return reads++ == 0 ? c.firstRead : FileReadWatch::Answer::read();
        },
        [&](const std::string& path) {
          opened.insert(path);
          return c.refusedOpen;
        });
    int error = -2;
    const auto bytes = textOfFile(c.path, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(bytes.has_value(), c.error == 0);
    if (bytes) {
      EXPECT_EQ(*bytes, text);
    }
    if (c.error != 0) {
      EXPECT_EQ(isErrorOfTheFile(c.error), c.ofTheFile);
    }
    EXPECT_TRUE(opened.count(c.path)) << "the open was not shown to the watch";
    // Reads are told by the path the system gives the open file.
    for (const auto& p : read) EXPECT_TRUE(endsWithPath(p, "/note.txt")) << p;
  }
  EXPECT_EQ(stringWithContentsOfFile(note), std::optional<std::string>(text)) << "the file changed";
}

// The app's own file names are removed as files only: a folder someone keeps under such a name is
// left whole, and the removal says so.
TEST_F(FileReads, RemovingAFileNeverTakesAFolderOfItsName) {
  const std::string folder = at("PhotoLibrary.unsettled");
  fs::create_directories(folder + "/kept");
  ASSERT_TRUE(writeStringToFile("mine", folder + "/kept/photo.jpg", false));
  std::string why;
  errno = 0;
  EXPECT_FALSE(NSFileManager::defaultManager().removeFileAtPath(folder, &why));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(fs::exists(folder + "/kept/photo.jpg"));
  ASSERT_TRUE(writeStringToFile("note", at("note"), false));
  EXPECT_TRUE(NSFileManager::defaultManager().removeFileAtPath(at("note")));
  EXPECT_FALSE(fs::exists(at("note")));
}

// Temporary files of atomic writes that a kill cut short are removed, those of any process but this
// one (whose writes may be under way); nothing else of a like name goes.
TEST_F(FileReads, TheTemporaryFilesOfKilledWritesAreRemovedAndNothingElse) {
  const std::string target = at("com.vorandel.app.plist");
  ASSERT_TRUE(writeStringToFile("settings", target, false));
  const std::string mine = target + ".tmp." + std::to_string(::getpid()) + ".0";
  const std::string others[] = {target + ".tmp.4242.0", target + ".tmp.1.17"};
  const std::string kept[] = {mine, target + ".tmp.notes", target + ".tmp.12", at("other.plist.tmp.4242.0")};
  for (const auto& p : others) ASSERT_TRUE(writeStringToFile("half", p, false));
  for (const auto& p : kept) ASSERT_TRUE(writeStringToFile("keep", p, false));
  fs::create_directory(target + ".tmp.4243.1");
  EXPECT_EQ(removeLeftoverTemporaryFiles(target), 2);
  for (const auto& p : others) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(target + ".tmp.4243.1"));
  EXPECT_EQ(stringWithContentsOfFile(target), std::optional<std::string>("settings"));
}

}  // namespace
