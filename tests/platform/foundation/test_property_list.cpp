/*
 * Checks that property lists and JSON survive a trip through text and files with their kinds
 * intact, and that bad input ends in an error beside a null value. One sample document feeds the
 * round trip, the truncated case and the random damage, so a kind added there is covered in all
 * three. The file tests work under the fixture's home folder and also check what is left on disk
 * after a failed read or write. The JSON tests hold its reader to the same result type, and cover
 * nesting depth and escaping as well.
 */
#include "foundation_test_util.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <random>

using namespace platform;

namespace {

Value sampleDocument() {
  Dictionary d;
  d.set("string", "hello <&> \"world\"");
  d.set("unicode", "年月日 ✓");
  // This is -(2^53 + 1), which a double cannot hold: an integer passed through one would come back
  // as -9007199254740992.
  d.set("integer", int64_t{-9007199254740993});
  // 0.1 has no exact binary form, so the writer must print enough digits for the reader to arrive
  // at the same double.
  d.set("real", 0.1);
  d.set("yes", true);
  d.set("no", false);
  d.set("date", Date::dateWithTimeIntervalSince1970(1367409600));
  d.set("data", Data{0, 1, 2, 253, 254, 255});
  // The token files: arrays mixing numbers and strings.
  d.set("mixed", Array{1, "2", 3.5, "", Array{}, Dictionary{}});
  d.set("nested", Dictionary{{"list", Array{Dictionary{{"k", "v"}}}}});
  d.set("empty string", "");
  return Value(d);
}

TEST(PropertyList, RoundTripsEveryKind) {
  const Value doc = sampleDocument();
  std::string xml = serializePropertyList(doc);
  PlistResult r = parsePropertyList(xml);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value, doc);
  // Kinds survive, not only values: integers stay integers, numeric strings stay strings.
  const Array& mixed = *r.value.get("mixed")->array();
  EXPECT_TRUE(mixed[0].isInteger());
  EXPECT_TRUE(mixed[1].isString());
  EXPECT_TRUE(mixed[2].isReal());
  // Compared as lists, so the order of the keys must survive too.
  EXPECT_EQ(r.value.dictionary()->keys(), doc.dictionary()->keys());
}

TEST(PropertyList, ReadsTheFrameworkLayoutWithArraysAtTheTop) {
  const char* xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<array>\n\t<string>tok0</string>\n\t<integer>1367409600</integer>\n"
      "\t<real>2.5</real>\n\t<true/>\n\t<string/>\n\t<!-- a comment -->\n\t<string>a&amp;b&#x41;</string>\n</array>\n</plist>\n";
  PlistResult r = parsePropertyList(xml);
  ASSERT_TRUE(r.ok()) << r.error;
  // Six, because the comment is skipped while the empty string element counts as a value.
  ASSERT_EQ(r.value.count(), 6u);
  EXPECT_EQ(r.value.get(0)->stringValue(), "tok0");
  EXPECT_EQ(r.value.get(1)->integerValue(), 1367409600);
  EXPECT_TRUE(r.value.get(3)->isBool());
  EXPECT_EQ(r.value.get(4)->stringValue(), "");
  // The reference is hexadecimal: 0x41 is 65, the letter A.
  EXPECT_EQ(r.value.get(5)->stringValue(), "a&bA");
}

// Each case names a word the error must contain; an empty one matches any error, as for the
// truncated text, where the place of the cut depends on the serializer. The character references
// probe the edges of the range: 0x110000 is one past the last code point, and 4294967361 is 2^32 +
// 65, which would pass for "A" if the sum wrapped at 32 bits.
TEST(PropertyList, MalformedDocumentsGiveAClearError) {
  const std::string good = serializePropertyList(sampleDocument());
  struct Case {
    const char* name;
    std::string text;
    const char* mention;
  } cases[] = {
      {"empty", "", "end of the document"},
      {"truncated", good.substr(0, good.size() / 2), ""},
      {"bad integer", "<plist><integer>12x</integer></plist>", "integer"},
      {"bad real", "<plist><real>abc</real></plist>", "real"},
      {"unknown element", "<plist><thing/></plist>", "thing"},
      {"key without value", "<plist><dict><key>a</key></dict></plist>", "a"},
      {"value without key", "<plist><dict><string>x</string></dict></plist>", "key"},
      {"unclosed string", "<plist><string>abc</plist>", "string"},
      {"bad data", "<plist><data>!!!!</data></plist>", "data"},
      {"bad date", "<plist><date>yesterday</date></plist>", "date"},
      {"binary", "bplist00abc", "binary"},
      {"unknown entity", "<plist><string>&nbsp;</string></plist>", "entity"},
      {"entity without its end", "<plist><string>&amp</string></plist>", "entity"},
      {"empty character reference", "<plist><string>&#;</string></plist>", "character reference"},
      {"empty hex character reference", "<plist><string>&#x;</string></plist>", "character reference"},
      {"signed character reference", "<plist><string>&#-65;</string></plist>", "character reference"},
      {"character reference past Unicode", "<plist><string>&#x110000;</string></plist>", "character reference"},
      {"character reference past 32 bits", "<plist><string>&#4294967361;</string></plist>", "character reference"},
      {"unterminated comment", "<plist><!-- note", "comment"},
      {"unterminated CDATA", "<plist><string><![CDATA[abc</string></plist>", "CDATA"},
      {"unterminated DOCTYPE", "<!DOCTYPE plist", "DOCTYPE"},
      {"unterminated tag", "<plist><dict", "unterminated tag"},
      {"lone angle bracket", "<", "malformed tag"},
      {"text after the end", "<plist><true/></plist>junk", "after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlistResult r = parsePropertyList(c.text);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.value.isNull());
    EXPECT_NE(r.error.find(c.mention), std::string::npos) << r.error;
  }
}

// Documents damaged at random (bytes changed, cut short) are values or errors, never a crash
// or a read outside the text (the checked build watches).
TEST(PropertyList, RandomDamageNeverCrashesEitherReader) {
  const std::string plist = serializePropertyList(sampleDocument());
  const std::string json = serializeJSON(sampleDocument());
  // A fixed seed repeats the same damage on the next run, so a failing round can be found again.
  std::mt19937 rng(36);
  for (const std::string* original : {&plist, &json}) {
    for (int round = 0; round < 400; ++round) {
      std::string text = *original;
      // Half the changed bytes are markup, so the damage reaches past the first tag.
      static const char kMarkup[] = "<>/&;#x\"[]{}!-";
      // One to six bytes change. The pick from kMarkup leaves out the closing NUL that sizeof
      // counts.
      for (int flips = 1 + static_cast<int>(rng() % 6); flips > 0; --flips)
        text[rng() % text.size()] = rng() % 2 ? kMarkup[rng() % (sizeof kMarkup - 1)] : static_cast<char>(rng());
      // About one round in three is cut, possibly to nothing. The cut must follow the changes,
      // since they take an index modulo the size and an empty text would mean dividing by zero.
      if (rng() % 3 == 0) text.resize(rng() % text.size());
      PlistResult r = original == &plist ? parsePropertyList(text) : parseJSON(text);
      // A null value and an error go together: neither a silent null nor a half-read value beside
      // an error will do.
      EXPECT_EQ(r.value.isNull(), !r.ok()) << r.error;
    }
  }
}

class PlistFiles : public ftest::HomeFixture {};

TEST_F(PlistFiles, ReadingAMalformedFileLeavesItAsItWas) {
  std::string path = home_ + "/broken.plist";
  // Both closing tags are absent, so the reader fails only after it has taken in a full key and
  // value.
  std::string text = "<plist><dict><key>a</key><integer>1</integer>";
  ASSERT_TRUE(writeStringToFile(text, path, false));
  PlistResult r = readPropertyListFile(path);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find(path), std::string::npos);
  EXPECT_EQ(*stringWithContentsOfFile(path), text);
  EXPECT_FALSE(readPropertyListFile(home_ + "/missing.plist").ok());
}

TEST_F(PlistFiles, AtomicWriteReplacesWholeAndAFailedWriteKeepsTheOldFile) {
  std::string path = home_ + "/token.list";
  ASSERT_TRUE(writePropertyListFile(Value(Array{"a", 1}), path, true));
  ASSERT_TRUE(writePropertyListFile(Value(Array{"b", 2, "c"}), path, true));
  EXPECT_EQ(readPropertyListFile(path).value, Value(Array{"b", 2, "c"}));

  // A write that fails half-way (the file-size limit stands in for a full disk): the call says
  // so and the old file is untouched, with no temporary left behind.
  std::string dir = home_ + "/limited";
  // A folder of its own, so that the count of entries at the end sees only the target and whatever
  // the failed write left.
  ASSERT_TRUE(NSFileManager::defaultManager().createDirectoryAtPath(dir, true));
  std::string target = dir + "/list.plist";
  ASSERT_TRUE(writePropertyListFile(Value(Array{"old"}), target, true));
  Array big;
  // At least 28 characters a string, so over 56,000 in all, far past the 4096 bytes allowed below.
  for (int i = 0; i < 2000; ++i) big.push_back(Value("a long enough token string " + std::to_string(i)));
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
  // error the code can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops. The hard one stays as it was, so the old value can be set again
  // without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  bool ok = writePropertyListFile(Value(big), target, true, &error);
  // Limit and handler belong to the whole process, so they are put back before the checks, which
  // may write output of their own.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find(target), std::string::npos);
  EXPECT_EQ(readPropertyListFile(target).value, Value(Array{"old"}));
  EXPECT_EQ(NSFileManager::defaultManager().contentsOfDirectoryAtPath(dir)->size(), 1u);
}

TEST(Json, TellsNumbersFromNumericStrings) {
  PlistResult r = parseJSON(R"({"result": "1", "code": 1, "expires": 7200, "expires2": "7200",
                                "ratio": 0.5, "big": 12345678901234, "ok": true, "none": null,
                                "list": [1, "1", 1.0, false], "nested": {"z": 1, "a": 2}})");
  ASSERT_TRUE(r.ok()) << r.error;
  const Value& v = r.value;
  EXPECT_TRUE(v.get("result")->isString());
  EXPECT_TRUE(v.get("code")->isInteger());
  EXPECT_TRUE(v.get("expires")->isInteger());
  EXPECT_TRUE(v.get("expires2")->isString());
  // The kind stays a string, yet integerValue still converts its digits.
  EXPECT_EQ(v.get("expires2")->integerValue(), 7200);
  EXPECT_TRUE(v.get("ratio")->isReal());
  // Too large for 32 bits, so a narrower integer on the way would show.
  EXPECT_EQ(v.get("big")->integerValue(), 12345678901234);
  EXPECT_TRUE(v.get("ok")->isBool());
  EXPECT_TRUE(v.get("none")->isNull());
  // The notation decides the kind: 1.0 is real although its value is whole.
  EXPECT_TRUE(v.get("list")->get(2)->isReal());
  EXPECT_EQ(v.get("nested")->dictionary()->keys(), (std::vector<std::string>{"z", "a"}));
}

TEST(Json, MalformedTextIsAnErrorNotAValue) {
  for (const char* text : {"", "{", "{\"a\":}", "[1,2", "nope", "{\"a\" 1}", "\"unterminated"}) {
    SCOPED_TRACE(text);
    PlistResult r = parseJSON(text);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.value.isNull());
  }
}

TEST(Json, AbsurdNestingIsRefusedNotRecursedInto) {
  // The brackets balance, so depth is the only reason to refuse the text. A reader recursing once
  // per bracket could run out of stack here.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  PlistResult r = parseJSON(deep);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("deep"), std::string::npos);
  std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parseJSON(fine).ok());
  EXPECT_TRUE(parseJSON(R"(["[[[[", "\"[["])").ok()) << "brackets inside strings do not count";
  std::string deepPlist;
  for (int i = 0; i < 5000; ++i) deepPlist += "<array>";
  EXPECT_FALSE(parsePropertyList("<plist>" + deepPlist + "</plist>").ok());
}

TEST(Json, EscaperProducesTextTheReaderGivesBack) {
  // The sample with a NUL needs its length given (3 + 1 + 4 = 8), or the string would end at
  // "nul".
  const std::string samples[] = {"plain", "quote \" and backslash \\", "line\nbreak\ttab\r\b\f",
                                 std::string("nul\0byte", 8), "\x01\x1f control", "中文 ✓ emoji 😀", ""};
  for (const auto& s : samples) {
    SCOPED_TRACE(s);
    std::string escaped = jsonEscape(s);
    // JSON allows no raw control characters inside a string. The cast matters where char is
    // signed: the bytes of the Chinese text would be negative and fail the comparison.
    for (char c : escaped) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    // jsonEscape returns only the inside of the string, so the quotes are added here.
    PlistResult r = parseJSON("\"" + escaped + "\"");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.stringValue(), s);
  }
  EXPECT_EQ(jsonEscape("a\"b"), "a\\\"b");
  EXPECT_EQ(jsonEscape("\x01"), "\\u0001");
}

TEST(Json, SerializedValuesReadBack) {
  // The null under "b" must come back as an entry holding null, not as an absent key.
  Value v(Dictionary{{"a", Array{1, "x", 2.5, true}}, {"b", Value()}});
  PlistResult r = parseJSON(serializeJSON(v));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, v);
}

}  // namespace
