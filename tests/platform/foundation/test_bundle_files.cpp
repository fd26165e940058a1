/*
 * Checks resource lookup, localized strings, Info values, home folders, file operations and path
 * helpers, mostly against real files on disk. The bundle tests aim an environment variable at a
 * fresh temporary folder and reset the shared main bundle, so a test has to call mainBundle()
 * again after each reset. The file tests compare results with home_ from the shared fixture. The
 * strings-file parser and the path helpers are tested on plain text and need no fixture.
 */
#include "foundation_test_util.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Both the environment variable and the main bundle belong to the whole process, so whatever SetUp
// changes here must be put back by TearDown, or later tests would look for resources in a deleted
// folder.
class BundleTest : public ftest::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    res_ = ftest::makeTempDir("res");
    const char* old = std::getenv("VORANDEL_RESOURCES");
    // Kept apart from oldRes_ so that a variable set to an empty text is later restored as empty,
    // while one that was not set is unset again.
    hadRes_ = old != nullptr;
    // The text is copied before setenv runs, because setenv may change or move the storage that
    // getenv's pointer refers to.
    if (old) oldRes_ = old;
    setenv("VORANDEL_RESOURCES", res_.c_str(), 1);
    NSBundle::resetMainBundle();
    auto& fm = NSFileManager::defaultManager();
    fm.createDirectoryAtPath(res_ + "/Template/2", true);
    fm.createDirectoryAtPath(res_ + "/strings", true);
    fm.createDirectoryAtPath(res_ + "/pictures", true);
    writeStringToFile("x", res_ + "/funcBtn.wav", false);
    writeStringToFile("x", res_ + "/Template/2/t1.plist", false);
    writeStringToFile("x", res_ + "/Default-568h@2x.png", false);
    writeStringToFile("x", res_ + "/pictures/m_texture1.jpg", false);
    // Mixes both comment styles, an entry with escapes, a line that is no pair and an entry
    // without spaces around '='. After the C++ escapes are taken away, the file itself holds \"
    // and \n as two characters each, so the parser has to turn them into a quote and a newline.
    writeStringToFile(
        "/* comment */\n\"alignmenting\" = \"对齐中\";\n// line comment\n\"quote\" = \"say \\\"hi\\\"\\n\";\nbroken line\n"
        "\"Synthesis\"=\"合成\";\n",
        res_ + "/strings/Localizable.strings", false);
  }
  // The variable is restored before the bundle is reset, so a bundle made later finds the old
  // value. Removing the folder with an error_code keeps a failed clean-up from throwing, and the
  // base fixture goes last, in the reverse order of SetUp.
  void TearDown() override {
    if (hadRes_) setenv("VORANDEL_RESOURCES", oldRes_.c_str(), 1);
    else unsetenv("VORANDEL_RESOURCES");
    NSBundle::resetMainBundle();
    std::error_code ec;
    std::filesystem::remove_all(res_, ec);
    HomeFixture::TearDown();
  }
  std::string res_, oldRes_;
  bool hadRes_ = false;
};

// The type may come apart from the name, inside it, or both ways: "funcBtn.wav" with type "wav"
// finds funcBtn.wav and not funcBtn.wav.wav. A folder may likewise be part of the name or a third
// argument.
TEST_F(BundleTest, FindsResourcesByNameAndType) {
  NSBundle& b = NSBundle::mainBundle();
  EXPECT_EQ(b.resourcePath(), res_);
  EXPECT_EQ(b.pathForResource("funcBtn", "wav"), res_ + "/funcBtn.wav");
  EXPECT_EQ(b.pathForResource("funcBtn.wav", ""), res_ + "/funcBtn.wav");
  EXPECT_EQ(b.pathForResource("funcBtn.wav", "wav"), res_ + "/funcBtn.wav");
  EXPECT_EQ(b.pathForResource("Template/2/t1", "plist"), res_ + "/Template/2/t1.plist");
  EXPECT_EQ(b.pathForResource("t1", "plist", "Template/2"), res_ + "/Template/2/t1.plist");
  EXPECT_EQ(b.pathForResource("Default-568h@2x", "png"), res_ + "/Default-568h@2x.png");
  EXPECT_EQ(b.pathForResource("m_texture1", "jpg"), res_ + "/pictures/m_texture1.jpg") << "bare names reach sub-folders";
  EXPECT_FALSE(b.pathForResource("Default-568h", "png")) << "no scale or screen magic";
  EXPECT_FALSE(b.pathForResource("missing", "wav"));
  EXPECT_FALSE(b.pathForResource("../outside", "txt"));
  EXPECT_EQ(b.URLForResource("funcBtn", "wav"), "file://" + res_ + "/funcBtn.wav");
  EXPECT_EQ(b.pathsForResourcesOfType("plist", "Template/2").size(), 1u);
}

TEST_F(BundleTest, LocalizedStringsWithMissingKeysReturningTheKey) {
  NSBundle& b = NSBundle::mainBundle();
  EXPECT_EQ(b.localizedStringForKey("alignmenting", "", ""), "对齐中");
  EXPECT_EQ(b.localizedStringForKey("Synthesis"), "合成");
  EXPECT_EQ(b.localizedStringForKey("quote"), "say \"hi\"\n");
  // With an empty second argument a missing key comes back as itself; a non-empty one, as in the
  // next check, is returned instead of the key.
  EXPECT_EQ(b.localizedStringForKey("RemovalGhosting", "", ""), "RemovalGhosting");
  EXPECT_EQ(b.localizedStringForKey("missing", "fallback"), "fallback");
  EXPECT_EQ(NSLocalizedString("Synthesis", ""), "合成");
}

TEST_F(BundleTest, InfoValuesComeFromTheBuildUnlessTheBundleSaysOtherwise) {
  Value v = NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion");
  ASSERT_TRUE(v.isString());
  EXPECT_FALSE(v.stringValue().empty());
  writeStringToFile("<plist><dict><key>CFBundleVersion</key><string>9.9</string></dict></plist>",
                    res_ + "/Info.plist", false);
  // The main bundle was already used above, so it is reset after Info.plist is written; otherwise
  // values kept by the earlier bundle could hide the new file.
  NSBundle::resetMainBundle();
  EXPECT_EQ(NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion").stringValue(), "9.9");
  EXPECT_TRUE(NSBundle::mainBundle().objectForInfoDictionaryKey("Nope").isNull());
}

// Four entries go in and three come out: "b" has no quoted value and is dropped without harming
// its neighbours. \U4E2D is read as one character from four hex digits.
TEST(StringsFile, ParsesEscapesAndSkipsMalformedLines) {
  auto t = parseStringsFile("\"a\" = \"1\";\n\"b\" = oops;\n\"c\" = \"\\U4E2D\";\n\"d\"=\"x\";");
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t["c"], "中");
  EXPECT_EQ(t["d"], "x");
}

class FilesTest : public ftest::HomeFixture {};

TEST_F(FilesTest, FoldersUnderTheHome) {
  EXPECT_EQ(NSHomeDirectory(), home_);
  EXPECT_EQ(documentsDirectory(), home_ + "/Documents");
  // The temporary folder ends in a slash and the documents folder does not, which matters to code
  // that joins names by hand.
  EXPECT_EQ(NSTemporaryDirectory(), home_ + "/tmp/");
  auto docs = NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0], home_ + "/Documents");
  // Starts as false so that the true checked below can only have come from the call.
  bool isDir = false;
  EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(docs[0], &isDir));
  EXPECT_TRUE(isDir);
}

TEST_F(FilesTest, CreateMoveRemoveListAndWalk) {
  auto& fm = NSFileManager::defaultManager();
  std::string base = documentsDirectory() + "/PhotoLibrary";
  // Neither PhotoLibrary nor a exists yet, so creating b without intermediates must fail; the next
  // call creates the whole chain.
  EXPECT_FALSE(fm.createDirectoryAtPath(base + "/a/b", false));
  ASSERT_TRUE(fm.createDirectoryAtPath(base + "/a/b", true));
  EXPECT_TRUE(fm.createDirectoryAtPath(base + "/a/b", true)) << "existing folder with intermediates is fine";
  ASSERT_TRUE(writeDataToFile(Data{1, 2, 3}, base + "/a/one.jpg", true));
  ASSERT_TRUE(writeDataToFile(Data{4}, base + "/a/b/two.jpg", false));
  ASSERT_TRUE(writeStringToFile("z", base + "/zeta.txt", false));
  // Lists direct children only, while subpathsAtPath below walks the whole tree, with paths
  // relative to base and each folder ahead of its contents. The exact vectors also fix the order.
  EXPECT_EQ(*fm.contentsOfDirectoryAtPath(base), (std::vector<std::string>{"a", "zeta.txt"}));
  EXPECT_EQ(fm.subpathsAtPath(base), (std::vector<std::string>{"a", "a/b", "a/b/two.jpg", "a/one.jpg", "zeta.txt"}));
  EXPECT_EQ(*dataWithContentsOfFile(base + "/a/one.jpg"), (Data{1, 2, 3}));
  EXPECT_EQ(fm.fileSizeAtPath(base + "/a/one.jpg"), 3u);

  std::string error;
  EXPECT_FALSE(fm.moveItemAtPath(base + "/a/one.jpg", base + "/zeta.txt", &error)) << "destination exists";
  EXPECT_FALSE(error.empty());
  // Succeeds only if the refused move above left its source in place.
  EXPECT_TRUE(fm.moveItemAtPath(base + "/a/one.jpg", base + "/moved.jpg"));
  EXPECT_FALSE(fm.fileExistsAtPath(base + "/a/one.jpg"));
  // Removing a folder takes its contents along, so two.jpg is gone too, and a second removal fails
  // because nothing is left to remove.
  EXPECT_TRUE(fm.removeItemAtPath(base + "/a"));
  EXPECT_FALSE(fm.fileExistsAtPath(base + "/a/b/two.jpg"));
  EXPECT_FALSE(fm.removeItemAtPath(base + "/a"));
  EXPECT_FALSE(fm.contentsOfDirectoryAtPath(base + "/nothing"));
  EXPECT_FALSE(dataWithContentsOfFile(base + "/nothing"));
  EXPECT_FALSE(dataWithContentsOfFile(base)) << "a folder is not a file";
}

TEST(Paths, HelpersBehaveLikeTheStringPathMethods) {
  // The rows hold the edge cases: a trailing slash is ignored, only the last extension counts, the
  // root is its own last component and its own parent, a bare name has an empty parent, and a
  // leading dot does not start an extension.
  struct Case {
    std::string path, last, ext, deletingLast, deletingExt;
  } cases[] = {
      {"/a/b/c.jpg", "c.jpg", "jpg", "/a/b", "/a/b/c"},
      {"/a/b/", "b", "", "/a", "/a/b"},
      {"c.tar.gz", "c.tar.gz", "gz", "", "c.tar"},
      {"/", "/", "", "/", "/"},
      {".hidden", ".hidden", "", "", ".hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lastPathComponent(c.path), c.last);
    EXPECT_EQ(pathExtension(c.path), c.ext);
    EXPECT_EQ(stringByDeletingLastPathComponent(c.path), c.deletingLast);
    EXPECT_EQ(stringByDeletingPathExtension(c.path), c.deletingExt);
  }
  EXPECT_EQ(stringByAppendingPathComponent("/docs", "PhotoLibrary"), "/docs/PhotoLibrary");
  // Slashes on both sides of the joint collapse into one.
  EXPECT_EQ(stringByAppendingPathComponent("/docs/", "/x"), "/docs/x");
  EXPECT_EQ(stringByAppendingPathExtension("/a/b", "png"), "/a/b.png");
  // Three slashes mean an empty host, so the path starts at the third; a URL of another scheme
  // gives no value.
  EXPECT_EQ(pathFromFileURL("file:///a/b.wav"), "/a/b.wav");
  EXPECT_FALSE(pathFromFileURL("http://x/y"));
}

}  // namespace
