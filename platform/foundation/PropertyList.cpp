/*
 * Converts between Value trees and two text formats, XML property lists and JSON, and reads and
 * writes property list files. XML goes through a recursive reader that moves one position forward
 * over the text and reports trouble by throwing ParseError, which parsePropertyList turns into the
 * result's error string. Writing walks the tree and appends to a single string. JSON text is
 * parsed by the nlohmann library and then copied into Values, after a check of its nesting. The
 * file functions wrap the XML pair and add the path to their error messages.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/CharacterReferences.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>

namespace platform {

namespace {

// --- XML reading -----------------------------------------------------------------------------------

struct ParseError {
  std::string message;
};

// Recursive reader over text it does not own, so the text must outlive it. The methods share pos_,
// the next unread byte, and each leaves it just past what it consumed. An object serves for one
// document.
class PlistReader {
 public:
  explicit PlistReader(std::string_view text) : s_(text) {}

  Value parseDocument() {
    skipProlog();
    Tag t = readTag();
    if (t.name != "plist") {
      // A bare value without the <plist> wrapper is accepted as well.
      Value v = parseValue(t);
      skipMisc();
      if (pos_ != s_.size()) fail("text after the end of the property list");
      return v;
    }
    // A wrapper must hold exactly one value: <plist/> is refused here, and a second value fails
    // below, where </plist> is expected.
    if (t.selfClosing) fail("empty <plist>");
    skipMisc();
    Value v = parseValue(readTag());
    skipMisc();
    Tag end = readTag();
    if (!end.closing || end.name != "plist") fail("expected </plist>");
    skipMisc();
    if (pos_ != s_.size()) fail("text after </plist>");
    return v;
  }

 private:
  struct Tag {
    std::string name;
    bool closing = false;
    bool selfClosing = false;
  };

  [[noreturn]] void fail(const std::string& what) const {
    size_t line = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i)
      if (s_[i] == '\n') ++line;
    throw ParseError{what + " (line " + std::to_string(line) + ")"};
  }

  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  // Whitespace, comments, processing instructions and DOCTYPE.
  void skipMisc() {
    // Loops because these pieces can follow one another in any order. At the end of the text pos_
    // equals the size, which compare() accepts, so nothing matches and the loop returns.
    for (;;) {
      skipSpace();
      if (s_.compare(pos_, 4, "<!--") == 0) {
        size_t e = s_.find("-->", pos_ + 4);
        if (e == std::string_view::npos) fail("unterminated comment");
        pos_ = e + 3;
      } else if (s_.compare(pos_, 2, "<?") == 0) {
        size_t e = s_.find("?>", pos_ + 2);
        if (e == std::string_view::npos) fail("unterminated processing instruction");
        pos_ = e + 2;
      } else if (s_.compare(pos_, 9, "<!DOCTYPE") == 0) {
        size_t e = s_.find('>', pos_);
        if (e == std::string_view::npos) fail("unterminated DOCTYPE");
        pos_ = e + 1;
      } else {
        return;
      }
    }
  }

  void skipProlog() {
    // A UTF-8 byte-order mark.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skipMisc();
  }

  Tag readTag() {
    // Comments and white space before a tag are skipped here, so callers that expect a tag need
    // not do it themselves.
    skipMisc();
    if (pos_ >= s_.size()) fail("unexpected end of the document");
    if (s_[pos_] != '<') fail("expected a tag");
    ++pos_;
    Tag t;
    if (pos_ < s_.size() && s_[pos_] == '/') {
      t.closing = true;
      ++pos_;
    }
    size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
      ++pos_;
    t.name = std::string(s_.substr(start, pos_ - start));
    if (t.name.empty()) fail("malformed tag");
    // Attributes (version="1.0") are skipped.
    size_t e = s_.find('>', pos_);
    if (e == std::string_view::npos) fail("unterminated tag <" + t.name + ">");
    // In <dict/> the name stops at the slash, so e is one past pos_ and the tag is self-closing.
    // In <dict> e equals pos_, and the byte before it belongs to the name.
    if (e > pos_ && s_[e - 1] == '/') t.selfClosing = true;
    pos_ = e + 1;
    return t;
  }

  // Text up to the closing tag `name`, with entities decoded.
  std::string readText(const std::string& name) {
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) fail("unterminated <" + name + ">");
      char c = s_[pos_];
      if (c == '<') {
        if (s_.compare(pos_, 9, "<![CDATA[") == 0) {
          size_t e = s_.find("]]>", pos_ + 9);
          if (e == std::string_view::npos) fail("unterminated CDATA");
          // CDATA is copied as it stands, without decoding: <![CDATA[a&lt;b]]> yields the
          // characters a&lt;b.
          out.append(s_.substr(pos_ + 9, e - pos_ - 9));
          pos_ = e + 3;
          continue;
        }
        if (s_.compare(pos_, 4, "<!--") == 0) {
          size_t e = s_.find("-->", pos_ + 4);
          if (e == std::string_view::npos) fail("unterminated comment");
          // A comment adds nothing to the text and does not end it: ab<!--x-->c reads as "abc".
          pos_ = e + 3;
          continue;
        }
        // Any other tag has to be the closing one; an element nested inside text is an error.
        Tag end = readTag();
        if (!end.closing || end.name != name) fail("expected </" + name + ">");
        return out;
      }
      if (c == '&') {
        const CharacterReference r = readCharacterReference(s_, pos_, CharacterReferenceRules::XML, out);
        // fail() does not return, so the failing cases cannot run on into the next one, and only
        // Read reaches the line that moves pos_.
        switch (r.status) {
          case CharacterReference::Status::Read: break;
          case CharacterReference::Status::UnknownName:
            fail("unknown entity " + std::string(s_.substr(pos_, r.length)));
          case CharacterReference::Status::BadNumber: fail("malformed character reference");
          default: fail("malformed entity");
        }
        pos_ += r.length;
        continue;
      }
      out += c;
      ++pos_;
    }
  }

  Value parseValue(const Tag& t) {
    // The caller has already read the opening tag t; this consumes everything up to and including
    // its closing tag.
    if (t.closing) fail("unexpected </" + t.name + ">");
    // Limits the recursion, and with it the stack used. Scalars count too: 511 nested arrays
    // around one string make 512 and pass, one more array fails.
    if (++depth_ > 512) fail("nesting too deep");
    // Lowers the depth on each return below, so siblings do not add up and only nesting counts.
    struct DepthGuard { int& d; ~DepthGuard() { --d; } } guard{depth_};
    const std::string& n = t.name;
    if (n == "true" || n == "false") {
      if (!t.selfClosing) {
        // <true></true> is accepted like <true/>, but nothing except white space, comments and the
        // like may stand between the tags.
        Tag end = readTag();
        if (!end.closing || end.name != n) fail("expected </" + n + ">");
      }
      return Value(n == "true");
    }
    if (n == "dict") {
      Dictionary d;
      if (t.selfClosing) return Value(std::move(d));
      for (;;) {
        // Keys and values must alternate. A </dict> is accepted only where a key could start;
        // right after a key it is reported as a missing value.
        Tag k = readTag();
        if (k.closing && k.name == "dict") break;
        if (k.name != "key" || k.closing) fail("expected <key> in <dict>");
        std::string key = k.selfClosing ? std::string() : readText("key");
        Tag vt = readTag();
        if (vt.closing) fail("missing value for key \"" + key + "\"");
        d.set(key, parseValue(vt));
      }
      return Value(std::move(d));
    }
    if (n == "array") {
      Array a;
      if (t.selfClosing) return Value(std::move(a));
      for (;;) {
        Tag e = readTag();
        if (e.closing && e.name == "array") break;
        a.push_back(parseValue(e));
      }
      return Value(std::move(a));
    }
    // The elements left hold only text. A self-closed one counts as empty text, which is a valid
    // string but is refused as an integer, a real or a date.
    std::string text = t.selfClosing ? std::string() : readText(n);
    if (n == "string") return Value(std::move(text));
    if (n == "integer") {
      std::string s = trim(text);
      int64_t v = 0;
      const char* b = s.c_str();
      // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over.
      if (!s.empty() && s[0] == '+') ++b;
      auto r = std::from_chars(b, s.c_str() + s.size(), v);
      if (s.empty() || r.ec != std::errc() || r.ptr != s.c_str() + s.size()) {
        // Values above INT64_MAX are stored by the frameworks as unsigned: keep their bits.
        uint64_t u = 0;
        // 18446744073709551615 does not fit the signed read above, fits this one, and is returned
        // as -1. Larger numbers and stray characters fail both reads.
        auto ru = std::from_chars(b, s.c_str() + s.size(), u);
        if (s.empty() || ru.ec != std::errc() || ru.ptr != s.c_str() + s.size()) fail("malformed <integer> \"" + s + "\"");
        return Value(static_cast<int64_t>(u));
      }
      return Value(v);
    }
    if (n == "real") {
      std::string s = trim(text);
      char* endp = nullptr;
      double d = std::strtod(s.c_str(), &endp);
      // strtod stops at the first character it cannot use, so anything left at endp means trailing
      // text. It also reads the "nan", "+infinity" and "-infinity" that realText writes.
      if (s.empty() || *endp) fail("malformed <real> \"" + s + "\"");
      return Value(d);
    }
    if (n == "date") {
      std::string s = trim(text);
      struct tm tmv {};
      char z = 0;
      // All seven fields must be read, the last being the character after the seconds, which has
      // to be Z. Local times and offsets are therefore refused.
      if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tmv.tm_year, &tmv.tm_mon, &tmv.tm_mday,
                      &tmv.tm_hour, &tmv.tm_min, &tmv.tm_sec, &z) != 7 || z != 'Z')
        fail("malformed <date> \"" + s + "\"");
      // struct tm counts years from 1900 and months from 0, so 2024-03-05 becomes 124 and 2.
      // timegm then reads the fields as UTC, whatever the local time zone.
      tmv.tm_year -= 1900;
      tmv.tm_mon -= 1;
      return Value(Date::dateWithTimeIntervalSince1970(static_cast<double>(timegm(&tmv))));
    }
    if (n == "data") {
      std::string compact;
      // The encoded text may be broken into indented lines, as writeValue itself does, so white
      // space is dropped before decoding.
      for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
      auto bytes = base64Decode(compact);
      if (!bytes) fail("malformed <data>");
      return Value(std::move(*bytes));
    }
    fail("unknown element <" + n + ">");
  }

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// --- XML writing -----------------------------------------------------------------------------------

void escapeXml(std::string_view s, std::string& out) {
  // Quotes can stay as they are because the writer puts this text only between tags, not in
  // attributes.
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
}

std::string realText(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double (0.1
  // gives "0.1") and ignores the locale. Such text is far shorter than the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

void writeValue(const Value& v, int depth, std::string& out) {
  // One tab for each level. Every branch that writes something ends its output with a newline, so
  // callers add none.
  std::string ind(static_cast<size_t>(depth), '\t');
  switch (v.type()) {
    case Value::Type::Null: return;  // plists cannot hold null
    case Value::Type::Bool: out += ind + (v.boolValue() ? "<true/>\n" : "<false/>\n"); return;
    case Value::Type::Integer: out += ind + "<integer>" + std::to_string(v.integerValue()) + "</integer>\n"; return;
    case Value::Type::Real: out += ind + "<real>" + realText(v.doubleValue()) + "</real>\n"; return;
    case Value::Type::String:
      out += ind + "<string>";
      escapeXml(*v.string(), out);
      out += "</string>\n";
      return;
    case Value::Type::Date: {
      // The format has whole seconds only. floor rounds towards the past on both sides of 1970:
      // -0.5 becomes -1, written as 1969-12-31T23:59:59Z, where a plain cast would give 0.
      time_t t = static_cast<time_t>(std::floor(v.date()->timeIntervalSince1970()));
      struct tm tmv;
      gmtime_r(&t, &tmv);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tmv);
      out += ind + "<date>" + buf + "</date>\n";
      return;
    }
    case Value::Type::Data: {
      const Data& d = *v.data();
      out += ind + "<data>\n" + ind + base64Encode(d.data(), d.size()) + "\n" + ind + "</data>\n";
      return;
    }
    case Value::Type::Array: {
      const Array& a = *v.array();
      if (a.empty()) { out += ind + "<array/>\n"; return; }
      out += ind + "<array>\n";
      // A null element writes nothing, so the ones after it move up: 1, null, 2 reads back as 1,
      // 2.
      for (const Value& e : a) writeValue(e, depth + 1, out);
      out += ind + "</array>\n";
      return;
    }
    case Value::Type::Dictionary: {
      const Dictionary& d = *v.dictionary();
      if (d.empty()) { out += ind + "<dict/>\n"; return; }
      out += ind + "<dict>\n";
      for (size_t i = 0; i < d.size(); ++i) {
        // The key has to be dropped along with its null value, since the reader refuses a key that
        // no value follows.
        if (d.valueAt(i).isNull()) continue;
        out += ind + "\t<key>";
        escapeXml(d.keyAt(i), out);
        out += "</key>\n";
        writeValue(d.valueAt(i), depth + 1, out);
      }
      out += ind + "</dict>\n";
      return;
    }
  }
}

// --- JSON ------------------------------------------------------------------------------------------

Value fromJson(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return Value();
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      // Whole numbers above INT64_MAX become doubles and may lose their low digits. This differs
      // from <integer> in a property list, where the bits are kept in a signed value.
      if (u > static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
      return Value(static_cast<int64_t>(u));
    }
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(fromJson(e));
      return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      Dictionary d;
      for (auto it = j.begin(); it != j.end(); ++it) d.set(it.key(), fromJson(it.value()));
      return Value(std::move(d));
    }
    // Kinds that do not come from JSON text, such as the library's binary type, end up as null.
    default: return Value();
  }
}

nlohmann::ordered_json toJson(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return v.boolValue();
    case Value::Type::Integer: return v.integerValue();
    case Value::Type::Real: return v.doubleValue();
    case Value::Type::String: return *v.string();
    // JSON has no date type, so a date becomes its seconds since 1970 and reads back as a plain
    // number.
    case Value::Type::Date: return v.date()->timeIntervalSince1970();
    case Value::Type::Data: {
      // Bytes become an array of numbers, so 0x01 0xFF is written as [1,255] and reads back as an
      // array, not as data.
      auto a = nlohmann::ordered_json::array();
      for (uint8_t b : *v.data()) a.push_back(b);
      return a;
    }
    case Value::Type::Array: {
      auto a = nlohmann::ordered_json::array();
      for (const Value& e : *v.array()) a.push_back(toJson(e));
      return a;
    }
    case Value::Type::Dictionary: {
      auto o = nlohmann::ordered_json::object();
      const Dictionary& d = *v.dictionary();
      for (size_t i = 0; i < d.size(); ++i) o[d.keyAt(i)] = toJson(d.valueAt(i));
      return o;
    }
  }
  return nullptr;
}

}  // namespace

PlistResult parsePropertyList(std::string_view xml) {
  PlistResult r;
  // Binary property lists start with these six bytes; they get an error of their own instead of a
  // misleading one about XML.
  if (xml.substr(0, 6) == "bplist") {
    r.error = "binary property lists are not supported";
    return r;
  }
  try {
    r.value = PlistReader(xml).parseDocument();
  } catch (const ParseError& e) {
    r.error = "malformed property list: " + e.message;
    r.value = Value();
  }
  return r;
}

PlistResult readPropertyListFile(const std::string& path) {
  auto bytes = stringWithContentsOfFile(path);
  if (!bytes) {
    PlistResult r;
    r.error = "cannot read " + path;
    return r;
  }
  PlistResult r = parsePropertyList(*bytes);
  // The path goes in front of the parser's message, which already carries the line number.
  if (!r.ok()) r.error = path + ": " + r.error;
  return r;
}

std::string serializePropertyList(const Value& value) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  // writeValue writes nothing for null, which would leave <plist> without the value that the
  // reader demands, so an empty dictionary stands in for it.
  if (value.isNull()) out += "<dict/>\n";
  else writeValue(value, 0, out);
  out += "</plist>\n";
  return out;
}

bool writePropertyListFile(const Value& value, const std::string& path, bool atomically, std::string* error,
                           unsigned permissions) {
  if (!writeStringToFile(serializePropertyList(value), path, atomically, permissions)) {
    // The error string is optional, and it is left untouched on success.
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

// An error number of 0 on a failed write is reported as EIO, so the reason does not read as
// success.
std::string PlistWrite::reason() const { return kind == Kind::Written ? std::string() : std::strerror(error ? error : EIO); }

PlistWrite writePropertyListFileWhole(const Value& value, const std::string& path, unsigned permissions) {
  const std::string text = serializePropertyList(value);
  PlistWrite out;
  {
    // The inner scope ends the AtomicFile's life before the path is read back below. Its error
    // number has to be saved while it still exists.
    AtomicFile file(path, Durability::Flushed, permissions);
    if (file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()) && file.commit()) return out;
    out.error = file.error() ? file.error() : EIO;
  }
  // Only the folder's flush fails after the rename: the file then holds the new text already.
  const std::optional<std::string> now = stringWithContentsOfFile(path);
  // What is on disk decides the outcome: the same bytes mean the new text is in place but its
  // flush is not confirmed. A file that cannot be read or that differs counts as not written.
  out.kind = now && *now == text ? PlistWrite::Kind::Unconfirmed : PlistWrite::Kind::NotWritten;
  return out;
}

namespace {
// Deepest bracket nesting of a JSON text (outside strings), so that a reply nested absurdly deep is
// refused before anything recursive walks it.
size_t jsonDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  // Brackets inside strings do not count: [{"a":"]"}] has depth 2. This only measures and does not
  // validate, so mismatched brackets are left for the parser to report.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the character after a backslash, so that an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}
}  // namespace

PlistResult parseJSON(std::string_view text) {
  PlistResult r;
  // Depth 512 still passes and 513 is refused, which also bounds the recursion in fromJson.
  if (jsonDepth(text) > 512) {
    r.error = "malformed JSON: nesting too deep";
    return r;
  }
  try {
    auto j = nlohmann::ordered_json::parse(text.begin(), text.end());
    r.value = fromJson(j);
  } catch (const std::exception& e) {
    // The library reports bad syntax by throwing; r.value is assigned only once the whole text has
    // been converted.
    r.error = std::string("malformed JSON: ") + e.what();
  }
  return r;
}

std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    // With a signed char, the bytes of UTF-8 characters would be negative and pass the test for
    // control characters below. As unsigned values they are 0x80 or more and are copied unchanged.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string serializeJSON(const Value& value) {
  // An indent of -1 puts everything on one line, and non-ASCII characters are written as they are.
  // Invalid UTF-8 is replaced by U+FFFD, where the library's default would throw.
  return toJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform
