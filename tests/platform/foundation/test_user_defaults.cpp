#include "foundation_test_util.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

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

}  // namespace
