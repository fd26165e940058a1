/*
 * Finds resource files under one folder, serves localized strings and info values, and parses the
 * .strings format. A path lookup tries the disk first; the file index, the string tables and the
 * info values are read on first need and then kept for the life of the bundle object, guarded by
 * its mutex_. The shared bundle sits in a slot with a mutex of its own, and resetMainBundle()
 * drops it with everything it had cached. NSLocalizedString goes through that shared bundle to
 * table(), which fills its entries with parseStringsFile or parseJSON.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"

#include <cstdlib>
#include <memory>

#ifndef VORANDEL_BUILD_RESOURCES
// The build may define these macros itself; the fallback is a relative path, so it depends on the
// working directory.
#define VORANDEL_BUILD_RESOURCES "resources"
#endif
#ifndef VORANDEL_SOURCE_RESOURCES
#define VORANDEL_SOURCE_RESOURCES "resources"
#endif
#ifndef VORANDEL_VERSION
#define VORANDEL_VERSION "1.0"
#endif

namespace platform {

namespace {

std::mutex& mainMutex() {
  static std::mutex m;
  return m;
}
// Read or change the slot only while holding mainMutex().
std::unique_ptr<NSBundle>& mainSlot() {
  static std::unique_ptr<NSBundle> slot;
  return slot;
}

// A variable that is set but empty counts as unset. The main bundle asks once, when it is created,
// so a later change shows only after resetMainBundle().
std::string resourceFolder() {
  if (const char* r = std::getenv("VORANDEL_RESOURCES"); r && *r) return r;
  return VORANDEL_BUILD_RESOURCES;
}

// The type may come with or without its dot: "foo" with "png" or ".png" gives "foo.png".
std::string joinNameType(std::string_view name, std::string_view type) {
  std::string n(name);
  if (type.empty()) return n;
  std::string t(type);
  if (t[0] == '.') t.erase(0, 1);
  // "foo.png" asked with type "png" is not "foo.png.png".
  if (hasSuffix(n, "." + t)) return n;
  return n + "." + t;
}

bool isFile(const std::string& path) {
  bool dir = false;
  return NSFileManager::defaultManager().fileExistsAtPath(path, &dir) && !dir;
}

}  // namespace

// The lock makes sure that two threads making the first call create one bundle. The slot keeps
// ownership, so the reference is good only until resetMainBundle().
NSBundle& NSBundle::mainBundle() {
  std::lock_guard<std::mutex> g(mainMutex());
  auto& slot = mainSlot();
  if (!slot) slot = std::make_unique<NSBundle>(resourceFolder());
  return *slot;
}

void NSBundle::resetMainBundle() {
  std::lock_guard<std::mutex> g(mainMutex());
  mainSlot().reset();
}

// Trailing slashes go, so "res//" becomes "res" and "/Info.plist" can be appended directly; a lone
// "/" stays, since it is the root.
NSBundle::NSBundle(std::string resourcePath) : resourcePath_(std::move(resourcePath)) {
  while (resourcePath_.size() > 1 && resourcePath_.back() == '/') resourcePath_.pop_back();
}

std::optional<std::string> NSBundle::pathForResource(std::string_view name, std::string_view type) const {
  return pathForResource(name, type, {});
}

// Tries the exact path first, then the index of file names. The test for ".." looks for the two
// characters anywhere, so a name like "a..b" finds nothing either.
std::optional<std::string> NSBundle::pathForResource(std::string_view name, std::string_view type,
                                                     std::string_view directory) const {
  if (name.empty()) return std::nullopt;
  std::string file = joinNameType(name, type);
  // Names never climb out of the resource folder.
  if (containsString(file, "..") || containsString(directory, "..")) return std::nullopt;
  std::string base = directory.empty() ? resourcePath_ : stringByAppendingPathComponent(resourcePath_, directory);
  std::string direct = stringByAppendingPathComponent(base, file);
  if (isFile(direct)) return direct;
  // A caller that named a folder, by argument or inside the name, gets no search elsewhere.
  if (!directory.empty() || containsString(file, "/")) return std::nullopt;
  // A bare name: the first match below the top, in sorted order.
  std::lock_guard<std::mutex> g(mutex_);
  // Built once and not refreshed: a file added later in a sub-folder is not found by its bare name
  // until a new bundle is made. The direct test above sees the disk as it is now.
  if (!fileIndex_) {
    fileIndex_.emplace();
    for (const std::string& rel : NSFileManager::defaultManager().subpathsAtPath(resourcePath_)) {
      std::string full = stringByAppendingPathComponent(resourcePath_, rel);
      if (isFile(full)) fileIndex_->emplace(lastPathComponent(rel), full);  // keeps the first
    }
  }
  auto it = fileIndex_->find(file);
  if (it == fileIndex_->end()) return std::nullopt;
  return it->second;
}

// An empty type takes every entry. The extension must match exactly, letter case included, and
// entries are not tested for being files. A folder that can't be listed gives an empty list.
std::vector<std::string> NSBundle::pathsForResourcesOfType(std::string_view type, std::string_view directory) const {
  std::vector<std::string> out;
  if (containsString(directory, "..")) return out;
  std::string base = directory.empty() ? resourcePath_ : stringByAppendingPathComponent(resourcePath_, directory);
  auto names = NSFileManager::defaultManager().contentsOfDirectoryAtPath(base);
  if (!names) return out;
  std::string t(type);
  if (!t.empty() && t[0] == '.') t.erase(0, 1);
  for (const auto& n : *names) {
    if (t.empty() || pathExtension(n) == t) out.push_back(stringByAppendingPathComponent(base, n));
  }
  return out;
}

std::optional<std::string> NSBundle::URLForResource(std::string_view name, std::string_view ext) const {
  auto p = pathForResource(name, ext);
  if (!p) return std::nullopt;
  return fileURLWithPath(*p);
}

// The caller must hold mutex_, as localizedStringForKey does. The reference stays valid after the
// call because inserting into an unordered_map does not move its elements and no table is removed.
const NSBundle::StringTable& NSBundle::table(std::string_view name) const {
  std::string key(name.empty() ? "Localizable" : name);
  auto it = tables_.find(key);
  if (it != tables_.end()) return it->second;
  StringTable t;
  // The bundle's own folder comes before the source tree, and in each one .strings before .json.
  // The first file that can be used supplies the whole table; tables are not merged.
  for (const std::string& root : {resourcePath_, std::string(VORANDEL_SOURCE_RESOURCES)}) {
    std::string dir = root + "/strings/";
    if (auto text = stringWithContentsOfFile(dir + key + ".strings")) {
      t.entries = parseStringsFile(*text);
      break;
    }
    if (auto text = stringWithContentsOfFile(dir + key + ".json")) {
      PlistResult r = parseJSON(*text);
      // JSON that fails to parse or is not a dictionary leaves the loop running, so the next root
      // gets its turn.
      if (r.ok() && r.value.isDictionary()) {
        const Dictionary& d = *r.value.dictionary();
        for (size_t i = 0; i < d.size(); ++i) t.entries[d.keyAt(i)] = d.valueAt(i).stringValue();
        break;
      }
    }
  }
  // A table found nowhere is stored empty, which saves searching the disk again for each string.
  return tables_.emplace(key, std::move(t)).first->second;
}

std::string NSBundle::localizedStringForKey(std::string_view key, std::string_view value, std::string_view tableName) const {
  std::lock_guard<std::mutex> g(mutex_);
  const StringTable& t = table(tableName);
  auto it = t.entries.find(std::string(key));
  // A key that is present with an empty text returns that empty text; the fallback is for missing
  // keys only.
  if (it != t.entries.end()) return it->second;
  return value.empty() ? std::string(key) : std::string(value);
}

// Starts from the build's values and lays Info.plist over them key by key: a file holding just
// CFBundleName leaves the version entries as they were. The reference may be used after the lock
// is released because info_ is set once and then left alone.
const Dictionary& NSBundle::infoDictionary() const {
  std::lock_guard<std::mutex> g(mutex_);
  if (!info_) {
    Dictionary d{{"CFBundleVersion", VORANDEL_VERSION},
                 {"CFBundleShortVersionString", VORANDEL_VERSION},
                 {"CFBundleIdentifier", "com.vorandel.app"},
                 {"CFBundleName", "Vorandel"}};
    PlistResult r = readPropertyListFile(resourcePath_ + "/Info.plist");
    if (r.ok() && r.value.isDictionary()) {
      const Dictionary& f = *r.value.dictionary();
      for (size_t i = 0; i < f.size(); ++i) d.set(f.keyAt(i), f.valueAt(i));
    }
    info_ = std::move(d);
  }
  return *info_;
}

Value NSBundle::objectForInfoDictionaryKey(std::string_view key) const {
  const Value* v = infoDictionary().get(key);
  return v ? *v : Value();
}

// The comment argument is ignored, and a missing key comes back as its own text.
std::string NSLocalizedString(std::string_view key, std::string_view) {
  return NSBundle::mainBundle().localizedStringForKey(key, {}, {});
}

std::unordered_map<std::string, std::string> parseStringsFile(std::string_view text) {
  std::unordered_map<std::string, std::string> out;
  size_t i = 0;
  // Steps over a UTF-8 byte order mark, which would otherwise make the first entry look malformed.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  // Passes any mix of blanks and comments; an unclosed comment runs to the end. The offset i never
  // exceeds text.size(), which compare() needs, as it throws beyond that.
  auto skip = [&]() {
    for (;;) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (text.compare(i, 2, "/*") == 0) {
        size_t e = text.find("*/", i + 2);
        i = e == std::string_view::npos ? text.size() : e + 2;
      } else if (text.compare(i, 2, "//") == 0) {
        size_t e = text.find('\n', i);
        i = e == std::string_view::npos ? text.size() : e + 1;
      } else {
        return;
      }
    }
  };
  // Appends the unescaped text to s and leaves i after the closing quote. On false, s may hold
  // part of an unclosed string, so callers must not use it.
  auto readQuoted = [&](std::string& s) -> bool {
    if (i >= text.size() || text[i] != '"') return false;
    ++i;
    while (i < text.size() && text[i] != '"') {
      char c = text[i++];
      if (c == '\\' && i < text.size()) {
        char e = text[i++];
        switch (e) {
          case 'n': s += '\n'; break;
          case 't': s += '\t'; break;
          case 'r': s += '\r'; break;
          case 'U': case 'u': {
            unsigned cp = 0;
            int k = 0;
            // Stops after four digits so that following text is not swallowed: "\U00e9a" is
            // U+00E9, written as the bytes C3 A9, and then "a".
            while (k < 4 && i < text.size() && hexValue(text[i]) >= 0) {
              cp = cp * 16 + static_cast<unsigned>(hexValue(text[i]));
              ++i;
              ++k;
            }
            if (cp < 0x80) s += static_cast<char>(cp);
            else if (cp < 0x800) { s += static_cast<char>(0xC0 | (cp >> 6)); s += static_cast<char>(0x80 | (cp & 0x3F)); }
            else { s += static_cast<char>(0xE0 | (cp >> 12)); s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); s += static_cast<char>(0x80 | (cp & 0x3F)); }
            break;
          }
          default: s += e;
        }
      } else {
        s += c;
      }
    }
    if (i >= text.size()) return false;
    ++i;
    return true;
  };
  while (i < text.size()) {
    skip();
    if (i >= text.size()) break;
    std::string key, value;
    size_t lineStart = i;
    if (readQuoted(key)) {
      skip();
      if (i < text.size() && text[i] == '=') {
        ++i;
        skip();
        if (readQuoted(value)) {
          skip();
          if (i < text.size() && text[i] == ';') {
            ++i;
            // Stored only once the ';' has been seen; a repeated key takes the later value.
            out[key] = value;
            continue;
          }
        }
      }
    }
    // Malformed: skip to the end of the line.
    size_t e = text.find('\n', std::max(i, lineStart + 1));
    i = e == std::string_view::npos ? text.size() : e + 1;
  }
  return out;
}

}  // namespace platform
