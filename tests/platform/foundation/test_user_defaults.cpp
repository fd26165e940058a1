#include "foundation_test_util.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

namespace {

class UserDefaultsTest : public ftest::HomeFixture {};

TEST_F(UserDefaultsTest, ValuesSurviveARestart) {
  {
    NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
    d.setBool(true, "IS_MUSIC_ON");
    d.setInteger(3, "CAMERA_MODE");
    d.setObject(Value("ABC-123"), "UDID");
    d.setObject(Value(Array{true, false, true, true, false, false, true}), "ISCHECKEDARRAY");
    d.setDouble(0.75, "quality");
    EXPECT_EQ(d.path(), home_ + "/Library/Preferences/com.vorandel.app.plist");
  }
  // Every set is on disk without synchronize(): a new process reads it back.
  NSUserDefaults::resetStandardUserDefaults();
  NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
  EXPECT_TRUE(d.loadError().empty());
  EXPECT_TRUE(d.boolForKey("IS_MUSIC_ON"));
  EXPECT_EQ(d.integerForKey("CAMERA_MODE"), 3);
  EXPECT_EQ(d.stringForKey("UDID"), "ABC-123");
  ASSERT_TRUE(d.arrayForKey("ISCHECKEDARRAY"));
  EXPECT_EQ(d.arrayForKey("ISCHECKEDARRAY")->size(), 7u);
  EXPECT_DOUBLE_EQ(d.doubleForKey("quality"), 0.75);
  d.removeObjectForKey("UDID");
  NSUserDefaults::resetStandardUserDefaults();
  EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey("UDID").isNull());
}

TEST_F(UserDefaultsTest, TypedGettersConvertWrongKinds) {
  NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
  d.setObject(Value("12"), "numericString");
  d.setObject(Value("YES"), "yesString");
  d.setObject(Value(2.9), "real");
  d.setObject(Value(Array{1}), "array");
  d.setObject(Value(true), "flag");
  EXPECT_EQ(d.integerForKey("numericString"), 12);
  EXPECT_TRUE(d.boolForKey("numericString"));
  EXPECT_TRUE(d.boolForKey("yesString"));
  EXPECT_EQ(d.integerForKey("real"), 2);
  EXPECT_TRUE(d.boolForKey("real"));
  EXPECT_EQ(d.integerForKey("array"), 0);
  EXPECT_FALSE(d.boolForKey("array"));
  EXPECT_EQ(d.integerForKey("flag"), 1);
  EXPECT_EQ(d.stringForKey("real"), "2.9");
  EXPECT_FALSE(d.stringForKey("array"));
  EXPECT_FALSE(d.arrayForKey("real"));
  EXPECT_FALSE(d.boolForKey("missing"));
  EXPECT_EQ(d.integerForKey("missing"), 0);
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerButAreNotWritten) {
  NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
  d.registerDefaults(Dictionary{{"SHOW_ALERT", true}});
  EXPECT_TRUE(d.boolForKey("SHOW_ALERT"));
  d.setBool(false, "SHOW_ALERT");
  EXPECT_FALSE(d.boolForKey("SHOW_ALERT"));
  d.setBool(true, "other");
  PlistResult onDisk = readPropertyListFile(d.path());
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk.value.count(), 2u);
}

TEST_F(UserDefaultsTest, MalformedFileIsReportedAndKeptNotOverwritten) {
  std::string dir = home_ + "/Library/Preferences";
  ASSERT_TRUE(NSFileManager::defaultManager().createDirectoryAtPath(dir, true));
  std::string path = dir + "/com.vorandel.app.plist";
  const std::string broken = "<plist><dict><key>IS_MUSIC_ON</key><true/>";
  ASSERT_TRUE(writeStringToFile(broken, path, false));
  NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
  EXPECT_FALSE(d.loadError().empty());
  EXPECT_FALSE(d.boolForKey("IS_MUSIC_ON"));
  d.setInteger(5, "CAMERA_MODE");
  // The unreadable text is still there for inspection; the new file holds only the new value.
  EXPECT_EQ(*stringWithContentsOfFile(path + ".unreadable"), broken);
  NSUserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey("CAMERA_MODE"), 5);
}

// The settings file holds the share service's key: only its owner may read it, whether the file
// is new, was left 0644 by an older version, or could not be read and was set aside.
TEST_F(UserDefaultsTest, SettingsFileIsReadableByItsOwnerOnly) {
  const std::string dir = home_ + "/Library/Preferences";
  const std::string path = dir + "/com.vorandel.app.plist";
  ASSERT_TRUE(NSFileManager::defaultManager().createDirectoryAtPath(dir, true));
  auto modeOf = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  // No umask to hide behind: the mode asked for is the mode on disk.
  struct UmaskZero {
    mode_t old = ::umask(0);
    ~UmaskZero() { ::umask(old); }
  } umaskZero;
  struct Case {
    const char* name;
    const char* before;  // the file's text before the app starts; nullptr: no file
    bool setAside;       // unreadable, so moved aside
  } cases[] = {
      {"new file", nullptr, false},
      {"file left 0644", "<plist><dict><key>UDID</key><string>A-1</string></dict></plist>", false},
      {"unreadable file left 0644", "<plist><dict><key>QX_SHARE_KEY</key><string>old", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NSUserDefaults::resetStandardUserDefaults();
    if (c.before) {
      ASSERT_TRUE(writeStringToFile(c.before, path, false));
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    NSUserDefaults::standardUserDefaults().setObject(Value("k-123"), "QX_SHARE_KEY");
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(path + ".unreadable"), c.setAside ? 0600 : -1);
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey("QX_SHARE_KEY"), "k-123");
    if (c.before && !c.setAside) { EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey("UDID"), "A-1"); }
    NSFileManager::defaultManager().removeItemAtPath(path);
    NSFileManager::defaultManager().removeItemAtPath(path + ".unreadable");
  }
  // No temporary file of an atomic write is left behind.
  EXPECT_TRUE(NSFileManager::defaultManager().contentsOfDirectoryAtPath(dir)->empty());
}

// A settings file an earlier version left readable by others is closed to them as soon as it is
// loaded, though no value changes, and every value it holds is still there, byte for byte.
TEST_F(UserDefaultsTest, AFileLeftReadableByOthersIsClosedToThemOnLoad) {
  const std::string dir = home_ + "/Library/Preferences";
  const std::string path = dir + "/com.vorandel.app.plist";
  ASSERT_TRUE(NSFileManager::defaultManager().createDirectoryAtPath(dir, true));
  const Dictionary values{{"QX_SHARE_KEY", Value("k-123")},
                          {"UDID", Value("A-1")},
                          {"IS_MUSIC_ON", Value(true)},
                          {"CAMERA_MODE", Value(4)},
                          {"quality", Value(0.75)},
                          {"ISCHECKEDARRAY", Value(Array{true, false, true})},
                          {"nested", Value(Dictionary{{"when", Value(Date::dateWithTimeIntervalSince1970(1.5e9))}, {"bytes", Value(Data{0, 1, 255})}})}};
  const struct {
    int before, after;
  } cases[] = {{0644, 0600}, {0666, 0600}, {0640, 0600}, {0604, 0600}, {0600, 0600}, {0400, 0400}, {0755, 0700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    NSUserDefaults::resetStandardUserDefaults();
    ASSERT_TRUE(writePropertyListFile(Value(values), path, false));
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
    const std::string bytes = *stringWithContentsOfFile(path);
    NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<int>(st.st_mode & 0777), c.after);
    EXPECT_TRUE(d.loadError().empty());
    EXPECT_EQ(Value(d.dictionaryRepresentation()), Value(values));
    EXPECT_EQ(*stringWithContentsOfFile(path), bytes);
    ::chmod(path.c_str(), 0600);
  }
}

// A settings file whose open or read the disk refuses for a moment is no damaged file: it is left
// where it is, byte for byte, the defaults answer meanwhile, and no change is written over it
// (the change is not taken, and says why); once the disk serves, its values are back without a
// restart, a change keeps them, and a restart finds both. What a killed write left beside it goes.
TEST_F(UserDefaultsTest, ASettingsFileTheDiskRefusesForAMomentIsKeptAndNotWrittenOver) {
  const std::string dir = home_ + "/Library/Preferences";
  const std::string path = dir + "/com.vorandel.app.plist";
  ASSERT_TRUE(NSFileManager::defaultManager().createDirectoryAtPath(dir, true));
  struct Case {
    const char* name;
    int refusedOpen;
    FileReadWatch::Answer read;
  };
  const Case cases[] = {
      {"open refused, failing disk", EIO, FileReadWatch::Answer::read()},
      {"open refused, out of descriptors", EMFILE, FileReadWatch::Answer::read()},
      {"read refused, failing disk", 0, FileReadWatch::Answer::failed(EIO)},
      {"read cut short by the file system", 0, FileReadWatch::Answer::ended()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSUserDefaults::resetStandardUserDefaults();
    ASSERT_TRUE(writePropertyListFile(Value(Dictionary{{"UDID", Value("A-1")}, {"CAMERA_MODE", Value(4)}}), path, false));
    ::chmod(path.c_str(), 0600);
    const std::string bytes = *stringWithContentsOfFile(path);
    const std::string leftover = path + ".tmp.4242.3";
    ASSERT_TRUE(writeStringToFile("<plist><dict><key>UDID</key>", leftover, false));
    {
      FileReadWatch refused(
          FileReadWatch::ByPath{},
          [&](const std::string& p, size_t, long long) {
            return p.find("com.vorandel.app.plist") != std::string::npos ? c.read : FileReadWatch::Answer::read();
          },
          [&](const std::string& p) { return p == path ? c.refusedOpen : 0; });
      NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
      EXPECT_FALSE(d.loadError().empty());
      EXPECT_EQ(d.integerForKey("CAMERA_MODE"), 0) << "a default answers while the file cannot be read";
      const PlistWrite w = d.setInteger(7, "CAMERA_MODE");
      EXPECT_FALSE(w.inPlace());
      EXPECT_NE(w.error, 0);
      EXPECT_EQ(d.integerForKey("CAMERA_MODE"), 0) << "a change the file did not take";
      EXPECT_FALSE(d.synchronize());
    }
    EXPECT_EQ(stringWithContentsOfFile(path), std::optional<std::string>(bytes)) << "written over before it was read";
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(path + ".unreadable")) << "set aside as damaged";
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(leftover));
    NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(d.stringForKey("UDID"), "A-1");
    EXPECT_EQ(d.integerForKey("CAMERA_MODE"), 4);
    EXPECT_TRUE(d.setInteger(7, "CAMERA_MODE").written());
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey("UDID"), "A-1");
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey("CAMERA_MODE"), 7);
  }
}

}  // namespace
