#pragma once
// XML property lists (the format of user defaults, the token files and the bundle's template
// lists) and the JSON reader/escaper.
//
// What this stand-in leaves out: binary and old-style (OpenStep) property lists; JSON writing
// beyond the string escaper (the app writes its JSON texts by hand).
#include "platform/foundation/Value.h"

#include <string>
#include <string_view>

namespace platform {

// The outcome of reading: a value, or an error that says what and where.
struct PlistResult {
  Value value;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
  explicit operator bool() const { return ok(); }
};

// Parses an XML plist document (<plist version="1.0"> with dict, array, string, integer, real,
// true, false, date, data). Null values cannot be stored in a plist; nested arrays of mixed kinds
// are kept as they are.
PlistResult parsePropertyList(std::string_view xml);
PlistResult readPropertyListFile(const std::string& path);
// The XML text of a value. Null values (which plists cannot hold) are skipped inside containers;
// a null top-level value gives an empty <dict/>.
std::string serializePropertyList(const Value& value);
// Writes the XML text; when atomically, through a temporary file renamed over the target, so a
// failed write leaves the old file as it was. Returns false (and sets *error) on failure.
// `permissions` as for writeStringToFile.
bool writePropertyListFile(const Value& value, const std::string& path, bool atomically,
                           std::string* error = nullptr, unsigned permissions = 0644);

// What an atomic write of a property list came to, for callers that must tell the person: written
// and flushed; not written (the file is as it was); or in place but unconfirmed (the new file
// replaced the old one, but its folder could not be flushed, so a power cut may still bring the
// old one back). `error` is the errno of the step that failed, 0 when written.
struct PlistWrite {
  enum class Kind { Written, NotWritten, Unconfirmed };
  Kind kind = Kind::Written;
  int error = 0;
  bool written() const { return kind == Kind::Written; }
  // Whether the file now holds the new value.
  bool inPlace() const { return kind != Kind::NotWritten; }
  // The system's reason ("No space left on device"), empty when written.
  std::string reason() const;
};
// Writes the XML text whole (as writePropertyListFile atomically) and says which of the three it
// came to. Whether a failed write is in place is read from the file itself.
PlistWrite writePropertyListFileWhole(const Value& value, const std::string& path, unsigned permissions = 0644);

// JSON: objects become dictionaries (keys in text order), arrays arrays, strings strings, numbers
// integers when they have no fraction/exponent and fit 64 bits, reals otherwise, true/false
// bools, null null. A string that holds digits stays a string.
PlistResult parseJSON(std::string_view text);
// The text between the quotes of a JSON string: escapes '"', '\\' and the control characters
// (\b \f \n \r \t, others as \u00XX); everything else, UTF-8 included, is kept.
std::string jsonEscape(std::string_view text);
// A compact JSON text of a value (dates as seconds since 1970, data as an array of bytes).
std::string serializeJSON(const Value& value);

}  // namespace platform
