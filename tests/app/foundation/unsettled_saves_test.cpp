// The note of saves whose outcome was unknown, settled at a start against chosen records: each
// kind of save told as the records the store holds say, and the note kept, with every file it
// keeps, until the telling was shown.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/foundation/Album/UnsettledSaves.h"
#include "app/foundation/foundation_test_support.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"

using namespace platform;
namespace us = unsettled_saves;

namespace {

std::string settledText(const char* key) { return NSBundle::mainBundle().localizedStringForKey(key, ""); }

}  // namespace

// One save of each kind, with the records the store holds chosen so that each of its outcomes is
// read: a replace whose new record and original are both gone, only the original stands, only the
// new one; a delete of two of which none or one is still there; an import of three of which two
// are found. The line told is the one those records say.
TEST(UnsettledSaves, EachSaveIsToldAsTheRecordsTheStoreHoldsSay) {
  ftest::HomeFolder home;
  struct Case {
    const char* name;
    us::Entry entry;
    std::set<std::string> recorded;
    std::string told;
  };
  const Case cases[] = {
      {"replace, neither record", {us::Kind::Replace, {"new.jpg"}, "original.jpg"}, {}, settledText("SettledCopyNotSaved")},
      {"replace, only the original", {us::Kind::Replace, {"new.jpg"}, "original.jpg"}, {"original.jpg"},
       settledText("SettledReplaceNotSaved")},
      {"replace, only the new record", {us::Kind::Replace, {"new.jpg"}, "original.jpg"}, {"new.jpg"},
       settledText("SettledReplaceSaved")},
      {"delete of two, none kept", {us::Kind::Delete, {"a.jpg", "b.jpg"}, ""}, {}, settledText("SettledDeleteDone")},
      {"delete of two, one kept", {us::Kind::Delete, {"a.jpg", "b.jpg"}, ""}, {"b.jpg"},
       stringWithFormat(settledText("SettledDeleteNotDone"), 1)},
      {"import of three, two found",
       {us::Kind::Import, {"i1.jpg", "i2.jpg", "i3.jpg"}, ""},
       {"i1.jpg", "i3.jpg"},
       stringWithFormat(settledText("SettledImport"), 2, 3)},
      {"shot not found", {us::Kind::Shot, {"s.jpg"}, ""}, {}, settledText("SettledShotNotSaved")},
      {"copy found", {us::Kind::Copy, {"c.jpg"}, ""}, {"c.jpg"}, settledText("SettledCopySaved")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(us::add(c.entry));
    const auto findings = us::settleAtStart([&](const std::string& name) { return c.recorded.count(name) > 0; });
    EXPECT_EQ(findings.text, c.told);
    ASSERT_EQ(findings.settled.size(), 1u);
    // Untold, the note keeps every name of the save.
    auto kept = us::keptNames();
    ASSERT_TRUE(kept);
    for (const auto& n : c.entry.names) EXPECT_TRUE(kept->count(n)) << n;
    EXPECT_TRUE(us::told(findings.settled));
    kept = us::keptNames();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->empty());
  }
  EXPECT_FALSE(std::filesystem::exists(home.documents() + "/PhotoLibrary.unsettled"));
}

// A save noted after the start read the note (between the telling and its OK) stays for the next
// start when the findings are told; a start that ends before its findings were shown leaves the
// note whole and tells them again.
TEST(UnsettledSaves, TheNoteStaysUntilItsFindingsWereShown) {
  ftest::HomeFolder home;
  ASSERT_TRUE(us::add({us::Kind::Shot, {"first.jpg"}, ""}));
  auto recordedNone = [](const std::string&) { return false; };
  const auto first = us::settleAtStart(recordedNone);
  EXPECT_EQ(first.text, settledText("SettledShotNotSaved"));
  // The start ended here: the next one tells it again.
  const auto again = us::settleAtStart(recordedNone);
  EXPECT_EQ(again.text, first.text);
  ASSERT_TRUE(us::add({us::Kind::Copy, {"later.jpg"}, ""}));
  EXPECT_TRUE(us::told(again.settled));
  const auto kept = us::keptNames();
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, std::set<std::string>{"later.jpg"});
  EXPECT_EQ(us::settleAtStart(recordedNone).text, settledText("SettledCopyNotSaved"));
}

// A note the disk refuses to open for now (no permission, a failing disk, no descriptor left) says
// nothing of what it holds: it is not written over, every name it keeps stays kept and nothing is
// told, until it can be read again.
TEST(UnsettledSaves, ANoteThatCannotBeReadNowIsKeptAsItIs) {
  ftest::HomeFolder home;
  ASSERT_TRUE(us::add({us::Kind::Shot, {"first.jpg"}, ""}));
  auto recordedNone = [](const std::string&) { return false; };
  for (int refused : {EACCES, EIO, EMFILE}) {
    SCOPED_TRACE(refused);
    {
      FileReadWatch refuse(
          FileReadWatch::ByPath{}, [](const std::string&, size_t, long long) { return FileReadWatch::Answer::read(); },
          [refused](const std::string& p) { return p.find("PhotoLibrary.unsettled") != std::string::npos ? refused : 0; });
      EXPECT_FALSE(us::add({us::Kind::Copy, {"later.jpg"}, ""}));
      EXPECT_FALSE(us::keptNames());
      EXPECT_TRUE(us::settleAtStart(recordedNone).text.empty());
    }
    const auto kept = us::keptNames();
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::set<std::string>{"first.jpg"});
  }
}
