#pragma once
// platform::Value: one variant for every property-list value the app passes around (metadata
// dictionaries, user defaults, plists, JSON): null, bool, 64-bit integer, double, string, date,
// data, array, and a dictionary that keeps its keys in insertion order.
//
// Naming scheme of platform/foundation: classes keep the names of the framework classes they stand
// in for (NSUserDefaults, NSNotificationCenter, NSBundle, NSFileManager, NSDateFormatter, NSTimer,
// NSLock...) inside namespace `platform`; a selector `a:b:` becomes a member `a(x, y)`; value types
// that are plain data here (Value, Date, Data) carry short names.
//
// What this stand-in leaves out: mutable/immutable twins (every Value is a copyable value, so a
// "mutable copy" is a copy), NSNumber's char/short/unsigned distinctions (integers are int64),
// object identity of values (== compares contents).
#include "platform/foundation/Date.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using Data = std::vector<uint8_t>;

class Value;
using Array = std::vector<Value>;

// Keys in insertion order (a plist or JSON file read and written back keeps its order).
class Dictionary {
 public:
  Dictionary() = default;
  Dictionary(std::initializer_list<std::pair<std::string, Value>> items);

  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  bool contains(std::string_view key) const { return find(key) != npos; }
  // nullptr when absent.
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  // Replaces the value of an existing key in place, or appends the key.
  void set(std::string_view key, Value value);
  bool remove(std::string_view key);
  void clear();
  // The value for `key`, inserting null when absent.
  Value& operator[](std::string_view key);

  const std::vector<std::string>& keys() const { return keys_; }
  const std::vector<Value>& values() const { return values_; }
  const std::string& keyAt(size_t i) const { return keys_[i]; }
  const Value& valueAt(size_t i) const;
  Value& valueAt(size_t i);

  bool operator==(const Dictionary& other) const;

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t find(std::string_view key) const;
  std::vector<std::string> keys_;
  std::vector<Value> values_;
};

class Value {
 public:
  enum class Type { Null, Bool, Integer, Real, String, Date, Data, Array, Dictionary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(unsigned i) : v_(int64_t{i}) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(platform::Date d) : v_(d) {}
  Value(platform::Data d) : v_(std::move(d)) {}
  Value(platform::Array a) : v_(std::move(a)) {}
  Value(platform::Dictionary d) : v_(std::move(d)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  // Bool, integer or real: what an NSNumber holds.
  bool isNumber() const { return isBool() || isInteger() || isReal(); }
  bool isString() const { return type() == Type::String; }
  bool isDate() const { return type() == Type::Date; }
  bool isData() const { return type() == Type::Data; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Conversions with the frameworks' rules (NSNumber / NSString boolValue, integerValue,
  // doubleValue): numbers convert to each other (reals truncate toward zero); a string is read
  // from its leading number ("12abc" -> 12; boolValue is YES for a leading Y/y/T/t or a non-zero
  // number); anything else gives 0 / NO.
  bool boolValue() const;
  int64_t integerValue() const;
  int intValue() const { return static_cast<int>(integerValue()); }
  double doubleValue() const;
  float floatValue() const { return static_cast<float>(doubleValue()); }
  // A string as is; a number in its description form ("1", "0.5", bools "1"/"0"); else "".
  std::string stringValue() const;

  // Typed access; nullptr when the value is of another kind.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const platform::Date* date() const { return std::get_if<platform::Date>(&v_); }
  const platform::Data* data() const { return std::get_if<platform::Data>(&v_); }
  const platform::Array* array() const { return std::get_if<platform::Array>(&v_); }
  platform::Array* array() { return std::get_if<platform::Array>(&v_); }
  const platform::Dictionary* dictionary() const { return std::get_if<platform::Dictionary>(&v_); }
  platform::Dictionary* dictionary() { return std::get_if<platform::Dictionary>(&v_); }

  // Dictionary access. get() is nullptr when this is no dictionary or the key is absent;
  // operator[] turns a null value into an empty dictionary first.
  const Value* get(std::string_view key) const;
  Value& operator[](std::string_view key);
  Value& operator[](const char* key) { return (*this)[std::string_view(key)]; }
  // Array access; get(i) is nullptr when out of range.
  const Value* get(size_t index) const;
  Value& operator[](size_t index);
  Value& operator[](int index) { return (*this)[static_cast<size_t>(index)]; }
  // Array append; a null value becomes an empty array first.
  void append(Value v);
  // Elements of an array or entries of a dictionary; 0 otherwise.
  size_t count() const;

  // The description an NSLog("%@") shows: strings bare, numbers shortest, arrays "(\n    a,\n    b\n)",
  // dictionaries "{\n    key = value;\n}", data "<0a1b2c3d 4e5f>".
  std::string description() const;

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, platform::Date, platform::Data,
               platform::Array, platform::Dictionary>
      v_;
};

inline const Value& Dictionary::valueAt(size_t i) const { return values_[i]; }
inline Value& Dictionary::valueAt(size_t i) { return values_[i]; }

// The hex description of bytes, grouped by four: "<0a1b2c3d 4e5f>" (device tokens are sent this way).
std::string dataDescription(const Data& data);

}  // namespace platform
