/*
 * Tests date formatting and calendars, UTF-8 and UTF-16 helpers, printf-like formatting, escaping,
 * Base64, UUIDs and locks. Most tests run tables of inputs and exact results. The date tests share
 * one fixed moment and mostly set formatters to UTC, so that the expected text does not depend on
 * the machine's zone. The lock tests start eight threads and join them before reading the
 * counters.
 */
#include "platform/foundation/Date.h"
#include "platform/foundation/Lock.h"
#include "platform/foundation/Strings.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// 2013-05-07 09:08:07.0456 UTC
const double kMoment = 1367917687.0456;

// Fractions are cut, not rounded: .0456 seconds gives 045 for SSS. Single quotes enclose literal
// text, and two in a row stand for one quote, as in o'clock.
TEST(DateFormatter, FormatsEveryPatternTheAppUses) {
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"yyyyMMddHHmmssSSS", "20130507090807045"},
      {"yyyyMMdd", "20130507"},
      {"HHmmssSSS", "090807045"},
      {"yyyy年MM月dd日", "2013年05月07日"},
      {"yyyy.MM.dd", "2013.05.07"},
      {"yyyy-MM-dd HH:mm:ss", "2013-05-07 09:08:07"},
      {"yy/M/d h:mm a", "13/5/7 9:08 AM"},
      {"'at' HH 'o''clock'", "at 09 o'clock"},
      {"EEE MMM", "Tue May"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    NSDateFormatter f(c.pattern);
    f.setUTC(true);
    EXPECT_EQ(f.stringFromDate(Date::dateWithTimeIntervalSince1970(kMoment)), c.expected);
  }
}

TEST(DateFormatter, ParsesWhatItFormatsAndRefusesWhatDoesNotMatch) {
  for (const char* pattern : {"yyyyMMddHHmmssSSS", "yyyy年MM月dd日", "yyyy-MM-dd HH:mm:ss"}) {
    SCOPED_TRACE(pattern);
    NSDateFormatter f(pattern);
    f.setUTC(true);
    std::string text = f.stringFromDate(Date::dateWithTimeIntervalSince1970(kMoment));
    auto back = f.dateFromString(text);
    ASSERT_TRUE(back);
    // Compares texts instead of times, because a pattern such as "yyyy年MM月dd日" drops the time of
    // day and the parsed date cannot equal kMoment.
    EXPECT_EQ(f.stringFromDate(*back), text);
  }
  // Refused in turn: a text that is too short, month 13, 30 February, and a letter where a digit
  // belongs. None of them may roll over into a neighbouring valid date.
  NSDateFormatter f("yyyyMMdd");
  EXPECT_FALSE(f.dateFromString("201305"));
  EXPECT_FALSE(f.dateFromString("20131301"));
  EXPECT_FALSE(f.dateFromString("20130230"));
  EXPECT_FALSE(f.dateFromString("2013050x"));
}

TEST(DateFormatter, LocalTimeFollowsTheZone) {
  NSDateFormatter local("yyyy-MM-dd HH");
  NSDateFormatter utc("yyyy-MM-dd HH");
  utc.setUTC(true);
  Date d = Date::dateWithTimeIntervalSince1970(kMoment);
  // The expected local text is built from the calendar's own fields, since the machine's zone is
  // not known here; only the UTC text can be a constant.
  auto c = NSCalendar::currentCalendar().components(d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d", c.year, c.month, c.day, c.hour);
  EXPECT_EQ(local.stringFromDate(d), buf);
  EXPECT_EQ(utc.stringFromDate(d), "2013-05-07 09");
}

TEST(Dates, ReferenceDateAndCalendarFields) {
  Date d = Date::dateWithTimeIntervalSinceReferenceDate(0);
  // 2001-01-01 00:00:00 UTC, the reference date, in seconds since 1970.
  EXPECT_DOUBLE_EQ(d.timeIntervalSince1970(), 978307200.0);
  auto c = NSCalendar::utcCalendar().components(d);
  EXPECT_EQ(c.year, 2001);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 0);
  // Weekdays count from Sunday as 1, so Monday is 2.
  EXPECT_EQ(c.weekday, 2);  // a Monday
  EXPECT_NEAR(Date::date().timeIntervalSince1970(), timeIntervalSince1970Now(), 1.0);
  // 1.6e9 seconds falls in September 2020. A clock counting from 2001 by mistake would give far
  // less and fail.
  EXPECT_GT(timeIntervalSince1970Now(), 1.6e9);
  auto back = NSCalendar::utcCalendar().dateFromComponents(c);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->timeIntervalSinceReferenceDate(), 0);
}

// Start and length are in UTF-16 units, not bytes or characters: the emoji takes two units, and
// each malformed byte of "\xff\xfe" counts as one.
TEST(Strings, Utf16Lengths) {
  struct Case {
    const char* text;
    size_t units;
  } cases[] = {{"", 0}, {"abc", 3}, {"中文字", 3}, {"a😀b", 4}, {"é", 1}, {"\xff\xfe", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf16Length(c.text), c.units);
  }
  EXPECT_EQ(utf16Substring("a😀b中", 1, 2), "😀");
  EXPECT_EQ(utf16Substring("a😀b中", 1, 1), "") << "half a pair is dropped";
  // Unit 3 is b, because the emoji fills units 1 and 2; a length of 10 is clipped to the end of
  // the text.
  EXPECT_EQ(utf16Substring("a😀b中", 3, 10), "b中");
  EXPECT_EQ(utf16Replace("你好世界", 1, 2, "xx"), "你xx界");
}

// A byte offset inside a character (a caret taken from a byte range that cut it) counts as the
// character's start: never past it, never past the text, and never going back as it grows.
TEST(Strings, AByteOffsetInsideACharacterStandsAtItsStart) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  // Bytes 0 to 3 lie in the emoji and map to its start. Byte 4 is the end of the text, two units
  // in, and byte 5 is past it and stays at 2.
  const size_t expected[] = {0, 0, 0, 0, 2, 2};
  for (size_t b = 0; b < 6; ++b) EXPECT_EQ(utf16OffsetOfUTF8(emoji, b), expected[b]) << "byte " << b;
  // The literal is split before "b" because a \x escape takes every hex digit that follows, and b
  // is one.
  const std::string mixed = "a\xE4\xB8\xAD\xF0\x9F\x98\x80" "b";  // a, 中, 😀, b
  // By character: a at byte 0, 中 at bytes 1 to 3, the emoji at 4 to 7, b at 8. Bytes 9 and 10 both
  // give the full length of 5.
  const size_t units[] = {0, 1, 1, 1, 2, 2, 2, 2, 4, 5, 5};
  for (size_t b = 0; b < 11; ++b) EXPECT_EQ(utf16OffsetOfUTF8(mixed, b), units[b]) << "byte " << b;
  // Malformed bytes still count one unit each, as utf16Length counts them.
  EXPECT_EQ(utf16OffsetOfUTF8("\xF0\x9F", 2), 2u);
  EXPECT_EQ(utf16OffsetOfUTF8("x\x80y", 2), 2u);
}

// The UTF-16 text the boundary finder reads: unit for unit what the counts above count, so its
// offsets are the text's; what is no character reads as a replacement of the same width.
TEST(Strings, Utf16UnitsMatchTheCountsAndReplaceWhatIsNoCharacter) {
  // A replacement must be as wide as what it stands for. The overlong and surrogate sequences
  // count one unit and become U+FFFD. The four-byte sequence past U+10FFFF counts two, so it
  // becomes U+F0000, which UTF-16 writes as a pair.
  const struct {
    const char* name;
    std::string text;
    std::u16string units;
  } cases[] = {
      {"plain", "a\xC3\xA9\xE4\xB8\xAD", u"a\u00E9\u4E2D"},
      {"outside the basic plane", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"lone continuation byte", "x\x80y", u"x\uFFFDy"},
      {"cut sequence", "\xF0\x9F", u"\uFFFD\uFFFD"},
      {"overlong", "\xC0\x80", u"\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\U000F0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string units = utf16Units(c.text);
    EXPECT_EQ(units, c.units);
    // Offsets found in the converted text are used on the original, so the two lengths must agree
    // even for malformed input.
    EXPECT_EQ(units.size(), utf16Length(c.text));
  }
}

// Character references read from pages, mails and property lists: whatever number they carry,
// the text stays valid UTF-8; what UTF-8 can carry is kept, noncharacters too.
TEST(Strings, CodePointsAppendAsUTF8AndNumbersUTF8CannotCarryAsReplacement) {
  const struct {
    uint32_t cp;
    const char* utf8;
  } cases[] = {{0x41, "A"},         {0xE9, "\xC3\xA9"},          {0x4E2D, "\xE4\xB8\xAD"},
               {0x1F600, "\xF0\x9F\x98\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
               {0, "\xEF\xBF\xBD"},    {0xD800, "\xEF\xBF\xBD"},     {0xDFFF, "\xEF\xBF\xBD"},
               {0x110000, "\xEF\xBF\xBD"}, {0xFFFFFFFF, "\xEF\xBF\xBD"},
               {0xFDD0, "\xEF\xB7\x90"},    {0xFFFE, "\xEF\xBF\xBE"},     {0x10FFFE, "\xF4\x8F\xBF\xBE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    // The leading x shows that the character is appended and the text before it is kept.
    std::string out = "x";
    appendUTF8(out, c.cp);
    EXPECT_EQ(out, std::string("x") + c.utf8);
  }
}

TEST(Strings, FormatsWithTheAppsSpecifiers) {
  // An empty optional prints as (null), just like nullptr.
  std::optional<std::string> nil;
  EXPECT_EQ(stringWithFormat("%@%d_%@_v%@.jpg", std::string("20130507"), 7, std::string("ABC"), std::string("2.2")),
            "201305077_ABC_v2.2.jpg");
  EXPECT_EQ(stringWithFormat("%@ and %@", nullptr, nil), "(null) and (null)");
  // 2.5 and 0.25 are exact ties and go to the even digit, giving 2 and 0.2. 1.005 is stored
  // slightly below its written value, so it gives 1.00.
  EXPECT_EQ(stringWithFormat("%.0f|%.1f|%.2f|%f", 2.5, 0.25, 1.005, 1.0), "2|0.2|1.00|1.000000");
  EXPECT_EQ(stringWithFormat("%i %d %5d %-3d| %03d %u %x %X", 1, -2, 42, 7, 5, 9u, 255, 255),
            "1 -2    42 7  | 005 9 ff FF");
  EXPECT_EQ(stringWithFormat("%ld %lld %lu", 1L, 2LL, 3UL), "1 2 3");
  EXPECT_EQ(stringWithFormat("%s|%c|100%%", "cstr", 'A'), "cstr|A|100%");
  // A specifier with no argument left prints nothing, and the text before it is kept.
  EXPECT_EQ(stringWithFormat("cx %d,cy %d", 3), "cx 3,cy ");
  EXPECT_EQ(stringWithFormat("size is %@", Value(Array{1, 2})), "size is (\n    1,\n    2\n)");
  EXPECT_EQ(stringWithFormat("%@", Value(0.5)), "0.5");
  EXPECT_EQ(stringWithFormat("%@", 3), "3");
}

// percentEscape leaves the marks that shape a URL, such as & = ? and /, but escapes spaces,
// quotes, '%' and non-ASCII bytes. percentEscapeComponent also escapes & = and /, so a value
// cannot break the query around it.
TEST(Strings, PercentEscaping) {
  EXPECT_EQ(percentEscape("a b&c=中"), "a%20b&c=%E4%B8%AD");
  EXPECT_EQ(percentEscape("http://x/?q=100% \"a\""), "http://x/?q=100%25%20%22a%22");
  EXPECT_EQ(percentEscapeComponent("a b&c=/"), "a%20b%26c%3D%2F");
  EXPECT_EQ(percentUnescape("a%20b%E4%B8%AD"), "a b中");
  // A cut escape or one without hex digits makes the whole result empty; no partial text comes
  // back.
  EXPECT_FALSE(percentUnescape("bad%2"));
  EXPECT_FALSE(percentUnescape("bad%zz"));
  for (std::string s : {"", "plain", "中文 & = ? / 😀", "100%"}) EXPECT_EQ(percentUnescape(percentEscapeComponent(s)), s);
}

TEST(Strings, TrimSplitReplaceAndCase) {
  EXPECT_EQ(trim("  \n hi \t"), "hi");
  // The second argument is a set of characters to strip from both ends, not a prefix or suffix.
  EXPECT_EQ(trim("<abc>", "<>"), "abc");
  // Two separators in a row yield an empty part, so positions are kept.
  EXPECT_EQ(componentsSeparatedByString("a_b__c", "_"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(componentsJoinedByString({"a", "b"}, ", "), "a, b");
  EXPECT_EQ(replaceOccurrences("http:\\/\\/x", "\\/", "/"), "http://x");
  EXPECT_EQ(uppercaseFirst("sina"), "Sina");
  EXPECT_EQ(compareStrings("a", "b"), -1);
  EXPECT_TRUE(containsString("CoreDataAlbum", "Data"));
  EXPECT_TRUE(hasPrefix("SMALL_x", "SMALL_"));
  EXPECT_TRUE(hasSuffix("x.jpg", ".jpg"));
}

// The text has 14 bytes: four groups of three and two left over, so the standard form ends in one
// '='. Passing true leaves that padding out.
TEST(Strings, Base64BothAlphabets) {
  const std::string text = "China Mobile?>";
  auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  EXPECT_EQ(base64Encode(bytes, text.size()), "Q2hpbmEgTW9iaWxlPz4=");
  EXPECT_EQ(base64Encode(bytes, text.size(), true), "Q2hpbmEgTW9iaWxlPz4");
  auto back = base64Decode("Q2hpbmEgTW9iaWxlPz4=");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), text);
  // '$' is in neither alphabet, and the whole input is refused instead of skipping the character.
  EXPECT_FALSE(base64Decode("abc$"));
}

TEST(Strings, UuidTextIsUpperCaseAndUnique) {
  // The fixed 4 and the 8, 9, A or B mark a random (version 4) UUID; lower-case digits do not
  // match.
  std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = createUUIDString();
    ASSERT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// The counters are plain longs, so a lock that failed to exclude other threads could lose
// increments and leave a total below 8 * 2000 = 16000.
TEST(Locks, SynchronizedAndNamedLocksExcludeEachOther) {
  int object = 0;
  long counter = 0, named = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        {
          Synchronized guard(&object);
          Synchronized again(&object);  // recursive, as @synchronized is
          ++counter;
        }
        // The object's lock was released at the end of the block above, so the named lock alone
        // protects this counter.
        Synchronized g(std::string_view("SyncObj"));
        ++named;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 16000);
  EXPECT_EQ(named, 16000);
  // The second name is built at run time, which shows that named locks are matched by their text
  // and not by its address. Object locks, checked next, depend on the address.
  EXPECT_EQ(&namedLock("SyncObj"), &namedLock(std::string("Sync") + "Obj"));
  EXPECT_NE(&synchronizedLock(&object), &synchronizedLock(&counter));
}

TEST(Locks, OnceRunsOnceAcrossThreads) {
  static OnceFlag flag;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  // All eight threads race for one flag. The counter is atomic, so a second run would be counted
  // and not lost in a data race.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&] { callOnce(flag, [&] { ++runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  NSRecursiveLock rl;
  rl.lock();
  // The same thread already holds the lock, so this succeeds only because it is recursive; each
  // successful lock needs its own unlock.
  EXPECT_TRUE(rl.tryLock());
  rl.unlock();
  rl.unlock();
}

}  // namespace
