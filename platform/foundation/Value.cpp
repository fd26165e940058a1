/*
 * Holds property-list values, converts them between kinds and describes them as text. Dictionary
 * keeps its entries in the order they were added, as two vectors paired by index, so a change to
 * one must be made to the other. Value's conversions switch on the kind held and fall back to
 * false, zero or empty text for kinds they do not convert. description() walks nested arrays and
 * dictionaries recursively and leaves plain values to stringValue().
 */
#include "platform/foundation/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace platform {

// --- Dictionary ------------------------------------------------------------------------------------

Dictionary::Dictionary(std::initializer_list<std::pair<std::string, Value>> items) {
  // A key given twice keeps its first place and takes the last value, as set() replaces in place.
  for (const auto& [k, v] : items) set(k, v);
}

// A scan from the front, so its cost grows with the size. set() and operator[] ask here before
// they add, which keeps each key single.
size_t Dictionary::find(std::string_view key) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return i;
  return npos;
}

// The pointer leads into values_: adding or removing a key afterwards may leave it dangling.
const Value* Dictionary::get(std::string_view key) const {
  size_t i = find(key);
  return i == npos ? nullptr : &values_[i];
}

Value* Dictionary::get(std::string_view key) {
  size_t i = find(key);
  return i == npos ? nullptr : &values_[i];
}

void Dictionary::set(std::string_view key, Value value) {
  size_t i = find(key);
  if (i != npos) {
    values_[i] = std::move(value);
  } else {
    keys_.emplace_back(key);
    values_.push_back(std::move(value));
  }
}

bool Dictionary::remove(std::string_view key) {
  size_t i = find(key);
  if (i == npos) return false;
  // Both erasures use the same index, so later entries move down together and the order stays.
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

void Dictionary::clear() {
  keys_.clear();
  values_.clear();
}

// A missing key is added with a default Value, so even a read through here grows the dictionary;
// get() does not.
Value& Dictionary::operator[](std::string_view key) {
  size_t i = find(key);
  if (i != npos) return values_[i];
  keys_.emplace_back(key);
  values_.emplace_back();
  return values_.back();
}

bool Dictionary::operator==(const Dictionary& other) const {
  if (size() != other.size()) return false;
  // Equal as dictionaries: the same keys with equal values, in any order.
  for (size_t i = 0; i < keys_.size(); ++i) {
    // One direction is enough: the sizes agree and keys are single, so no key of the other can be
    // left over.
    const Value* v = other.get(keys_[i]);
    if (!v || !(*v == values_[i])) return false;
  }
  return true;
}

// --- conversions -----------------------------------------------------------------------------------

namespace {

// The leading number of a string the way NSString's intValue/doubleValue read it: leading
// whitespace, an optional sign, digits; anything unreadable is 0.
double leadingDouble(const std::string& s) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  char* end = nullptr;
  double d = std::strtod(p, &end);
  // When no number was read, strtod leaves end at p and d is 0. A number too large for a double,
  // such as "1e999", comes back as infinity.
  if (end == p || !std::isfinite(d)) return std::isfinite(d) ? 0 : d;
  return d;
}

int64_t leadingInteger(const std::string& s) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  bool neg = false;
  // One sign at most is taken: "+-5" then finds no digit and gives 0.
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  int64_t v = 0;
  bool any = false;
  while (*p >= '0' && *p <= '9') {
    any = true;
    int digit = *p++ - '0';
    // Tested before multiplying, since signed overflow is undefined. With v at 922337203685477580
    // a next digit 7 still fits (the maximum), while 8 stops here; after a '-' that gives the
    // minimum, which is the exact value.
    if (v > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    v = v * 10 + digit;
  }
  if (!any) return 0;
  return neg ? -v : v;
}

int64_t doubleToInteger(double d) {
  if (std::isnan(d)) return 0;
  // The bounds are 2^63 and -2^63 as doubles. Casting a double outside int64_t's range is
  // undefined, so such values, infinities included, are clamped first.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);  // toward zero
}

std::string shortestDouble(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Whole numbers below 1e15 are written out in full: 100000.0 gives "100000", where to_chars
  // would choose the shorter "1e+05".
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  char buf[64];
  // The shortest text that reads back as the same double; it always fits the buffer, so res.ec is
  // not looked at.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

bool needsQuotes(const std::string& s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    // Bytes from 0x80 up, the parts of non-ASCII UTF-8 characters, need no quotes; "a/b.c" stays
    // bare, "a-b" is quoted.
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c >= 0x80)) return true;
  }
  return false;
}

void describe(const Value& v, int indent, std::string& out, bool nested);

void indentTo(std::string& out, int indent) { out.append(static_cast<size_t>(indent) * 4, ' '); }

// The caller has already indented the line the value starts on, so only inner lines and the
// closing bracket are indented here. An array inside a top-level dictionary has its items at 8
// spaces and its ')' at 4. `nested` is false only for the outermost value, whose string is then
// printed bare.
void describe(const Value& v, int indent, std::string& out, bool nested) {
  switch (v.type()) {
    case Value::Type::Null: out += nested ? "<null>" : "(null)"; break;
    case Value::Type::String: {
      const std::string& s = *v.string();
      if (nested && needsQuotes(s)) {
        out += '"';
        for (char c : s) {
          if (c == '"' || c == '\\') out += '\\';
          // Keeps a quoted string on one line. Backslashes are doubled above, so a real backslash
          // followed by 'n' still looks different.
          if (c == '\n') { out += "\\n"; continue; }
          out += c;
        }
        out += '"';
      } else {
        out += s;
      }
      break;
    }
    case Value::Type::Array: {
      const Array& a = *v.array();
      out += "(\n";
      for (size_t i = 0; i < a.size(); ++i) {
        indentTo(out, indent + 1);
        describe(a[i], indent + 1, out, true);
        if (i + 1 < a.size()) out += ',';
        out += '\n';
      }
      indentTo(out, indent);
      out += ')';
      break;
    }
    case Value::Type::Dictionary: {
      const Dictionary& d = *v.dictionary();
      out += "{\n";
      for (size_t i = 0; i < d.size(); ++i) {
        indentTo(out, indent + 1);
        // The key is wrapped in a Value so that it is quoted by the same rules as a string.
        describe(Value(d.keyAt(i)), indent + 1, out, true);
        out += " = ";
        describe(d.valueAt(i), indent + 1, out, true);
        out += ";\n";
      }
      indentTo(out, indent);
      out += '}';
      break;
    }
    case Value::Type::Data: out += dataDescription(*v.data()); break;
    default: out += v.stringValue(); break;
  }
}

}  // namespace

bool Value::boolValue() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_);
    case Type::Integer: return std::get<int64_t>(v_) != 0;
    case Type::Real: return std::get<double>(v_) != 0;
    case Type::String: {
      const std::string& s = std::get<std::string>(v_);
      size_t i = s.find_first_not_of(" \t\n\r");
      if (i == std::string::npos) return false;
      char c = s[i];
      // Only the first character after whitespace counts: "yes" and "true" are true, and so is
      // "tea".
      if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
      // A leading number other than zero ("1", "-2", "0.5" reads 0 as an integer: NO, as the
      // frameworks do, since they look at the integer value).
      return leadingInteger(s) != 0;
    }
    default: return false;
  }
}

int64_t Value::integerValue() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer: return std::get<int64_t>(v_);
    case Type::Real: return doubleToInteger(std::get<double>(v_));
    case Type::String: return leadingInteger(std::get<std::string>(v_));
    default: return 0;
  }
}

double Value::doubleValue() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::Integer: return static_cast<double>(std::get<int64_t>(v_));
    case Type::Real: return std::get<double>(v_);
    case Type::String: return leadingDouble(std::get<std::string>(v_));
    // Only here does a date convert to a number; integerValue() and boolValue() give 0 and false
    // for it.
    case Type::Date: return std::get<platform::Date>(v_).timeIntervalSinceReferenceDate();
    default: return 0;
  }
}

std::string Value::stringValue() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? "1" : "0";
    case Type::Integer: return std::to_string(std::get<int64_t>(v_));
    case Type::Real: return shortestDouble(std::get<double>(v_));
    case Type::String: return std::get<std::string>(v_);
    case Type::Date: {
      // "2013-05-01 12:00:00 +0000", as NSDate describes itself.
      double t = std::get<platform::Date>(v_).timeIntervalSince1970();
      // Rounded down, not toward zero: half a second before 1970 belongs to 23:59:59 of the day
      // before, where a bare cast would give 00:00:00.
      time_t secs = static_cast<time_t>(std::floor(t));
      struct tm tmv;
      gmtime_r(&secs, &tmv);
      char buf[64];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tmv);
      return buf;
    }
    default: return {};
  }
}

const Value* Value::get(std::string_view key) const {
  const Dictionary* d = dictionary();
  return d ? d->get(key) : nullptr;
}

Value& Value::operator[](std::string_view key) {
  // Null turns into an empty dictionary, so nested keys can be set on a fresh Value; on any other
  // kind std::get throws std::bad_variant_access.
  if (isNull()) v_ = platform::Dictionary{};
  return std::get<platform::Dictionary>(v_)[key];
}

const Value* Value::get(size_t index) const {
  const Array* a = array();
  return (a && index < a->size()) ? &(*a)[index] : nullptr;
}

// Unlike get(), this throws for an index past the end, and it neither turns null into an array nor
// grows one.
Value& Value::operator[](size_t index) { return std::get<platform::Array>(v_).at(index); }

void Value::append(Value v) {
  if (isNull()) v_ = platform::Array{};
  std::get<platform::Array>(v_).push_back(std::move(v));
}

size_t Value::count() const {
  if (const Array* a = array()) return a->size();
  if (const Dictionary* d = dictionary()) return d->size();
  return 0;
}

std::string Value::description() const {
  std::string out;
  describe(*this, 0, out, false);
  return out;
}

bool Value::operator==(const Value& other) const {
  // Numbers compare by value across kinds, as NSNumber's isEqual: does.
  if (isNumber() && other.isNumber() && type() != other.type()) {
    // With a real in the pair both are read as doubles, so integer 1 equals real 1.0, and integers
    // beyond 2^53 may be rounded first. Two integers skip this and compare exactly.
    if (isReal() || other.isReal()) return doubleValue() == other.doubleValue();
    return integerValue() == other.integerValue();
  }
  return v_ == other.v_;
}

std::string dataDescription(const Data& data) {
  static const char* hex = "0123456789abcdef";
  std::string out = "<";
  for (size_t i = 0; i < data.size(); ++i) {
    // Bytes are grouped by four, high digit first: 01 02 03 04 ff gives "<01020304 ff>".
    if (i > 0 && i % 4 == 0) out += ' ';
    out += hex[data[i] >> 4];
    out += hex[data[i] & 15];
  }
  out += '>';
  return out;
}

}  // namespace platform
