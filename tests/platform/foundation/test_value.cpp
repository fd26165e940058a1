/*
 * Checks how Value converts between kinds, compares, nests and prints, and how Dictionary orders
 * its keys. Conversions come from a table in which each input lists the result of all four
 * getters. The remaining tests build containers by hand and read them back through get(), which
 * answers a missing key or index with nullptr.
 */
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// One input and what each getter must give for it. The columns are independent: "YES" is true as a
// bool yet 0 as a number, and 0.5 is true yet 0 as an integer.
struct ConversionCase {
  const char* name;
  Value value;
  bool b;
  int64_t i;
  double d;
  std::string s;
};

TEST(Value, ConvertsLikeTheFrameworkNumbersAndStrings) {
  const ConversionCase cases[] = {
      {"bool yes", Value(true), true, 1, 1.0, "1"},
      {"bool no", Value(false), false, 0, 0.0, "0"},
      {"integer", Value(42), true, 42, 42.0, "42"},
      {"negative", Value(-7), true, -7, -7.0, "-7"},
      {"real truncates", Value(2.75), true, 2, 2.75, "2.75"},
      {"negative real truncates toward zero", Value(-2.75), true, -2, -2.75, "-2.75"},
      {"real below one", Value(0.5), true, 0, 0.5, "0.5"},
      {"numeric string", Value("12"), true, 12, 12.0, "12"},
      {"string with trailing text", Value("12abc"), true, 12, 12.0, "12abc"},
      {"YES string", Value("YES"), true, 0, 0.0, "YES"},
      {"true string", Value("true"), true, 0, 0.0, "true"},
      {"NO string", Value("NO"), false, 0, 0.0, "NO"},
      {"zero string", Value("0"), false, 0, 0.0, "0"},
      {"real string", Value(" 3.5"), true, 3, 3.5, " 3.5"},
      {"null", Value(), false, 0, 0.0, ""},
      {"array", Value(Array{Value(1)}), false, 0, 0.0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.boolValue(), c.b);
    EXPECT_EQ(c.value.integerValue(), c.i);
    EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.d);
    EXPECT_EQ(c.value.stringValue(), c.s);
  }
}

TEST(Value, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
  Dictionary d;
  d.set("b", 1);
  d.set("a", 2);
  d.set("c", 3);
  // Setting an existing key changes its value but not its place, so "a" stays second and the size
  // stays 3.
  d.set("a", 20);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(d.get("a")->integerValue(), 20);
  EXPECT_TRUE(d.remove("b"));
  EXPECT_FALSE(d.remove("b"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(d.get("missing"), nullptr);
}

TEST(Value, EqualityComparesNumbersByValueAndDictionariesInAnyOrder) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_NE(Value("1"), Value(1));
  Dictionary a{{"x", 1}, {"y", "two"}};
  Dictionary b{{"y", "two"}, {"x", 1}};
  EXPECT_EQ(Value(a), Value(b));
  EXPECT_NE(Value(Array{1, 2}), Value(Array{2, 1}));
}

TEST(Value, SubscriptsBuildNestedContainers) {
  Value v;
  // A null Value turns into a dictionary when subscripted by a key, and the null entry for "list"
  // turns into an array on its first append.
  v["outer"]["inner"] = "x";
  v["list"].append(1);
  v["list"].append("two");
  ASSERT_TRUE(v.isDictionary());
  EXPECT_EQ(v.get("outer")->get("inner")->stringValue(), "x");
  EXPECT_EQ(v.get("list")->count(), 2u);
  EXPECT_EQ(v.get("list")->get(1)->stringValue(), "two");
  EXPECT_EQ(v.get("list")->get(5), nullptr);
}

TEST(Value, DescriptionAndDataText) {
  // Bytes are printed in groups of four, so six bytes give one full group and a group of two.
  EXPECT_EQ(dataDescription(Data{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}), "<0a1b2c3d 4e5f>");
  EXPECT_EQ(dataDescription(Data{}), "<>");
  EXPECT_EQ(Value().description(), "(null)");
  EXPECT_EQ(Value("plain").description(), "plain");
  // A string is quoted inside a container when it holds a space; at the top level it is printed
  // bare.
  EXPECT_EQ(Value(Array{1, "a b"}).description(), "(\n    1,\n    \"a b\"\n)");
  EXPECT_EQ(Value(Dictionary{{"k", 2}}).description(), "{\n    k = 2;\n}");
}

}  // namespace
