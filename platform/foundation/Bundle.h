#pragma once
// The main bundle: resources in the resource folder (env VORANDEL_RESOURCES, default the build's
// resources folder), localized strings from the "strings" folder in it (falling back to the
// source tree's resources/strings), and the info values.
//
// What this stand-in leaves out: other bundles, device/scale-specific resource lookup ("~568h" and
// "@2x" are ordinary parts of a name here), languages other than the one table set in strings/.
#include "platform/foundation/Value.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

class NSBundle {
 public:
  static NSBundle& mainBundle();
  // Tests: re-read VORANDEL_RESOURCES and forget cached string tables.
  static void resetMainBundle();

  explicit NSBundle(std::string resourcePath);

  const std::string& resourcePath() const { return resourcePath_; }
  const std::string& bundlePath() const { return resourcePath_; }

  // pathForResource:ofType: — "<resources>/<name>.<type>" (an empty type: the name as it stands;
  // a name may hold sub-folders, "Template/2/a"). A bare name not at the top is also looked for in
  // the sub-folders (first in sorted order; the folder tree is indexed on the first such lookup).
  // Empty optional when there is no such file.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;
  // pathForResource:ofType:inDirectory:
  std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                             std::string_view directory) const;
  // pathsForResourcesOfType:inDirectory: — sorted.
  std::vector<std::string> pathsForResourcesOfType(std::string_view type,
                                                   std::string_view directory) const;
  // URLForResource:withExtension: as a file:// URL text.
  std::optional<std::string> URLForResource(std::string_view name, std::string_view ext) const;

  // localizedStringForKey:value:table: — table "Localizable" when empty; a missing key returns
  // `value` when it is not empty, else the key.
  std::string localizedStringForKey(std::string_view key, std::string_view value = {},
                                    std::string_view table = {}) const;

  // Info values: "CFBundleVersion", "CFBundleShortVersionString", "CFBundleIdentifier",
  // "CFBundleName", from <resources>/Info.plist when it exists, else the build's values.
  Value objectForInfoDictionaryKey(std::string_view key) const;
  const Dictionary& infoDictionary() const;

 private:
  struct StringTable {
    std::unordered_map<std::string, std::string> entries;
  };
  const StringTable& table(std::string_view name) const;
  std::string resourcePath_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, StringTable> tables_;
  mutable std::optional<Dictionary> info_;
  // File name -> path of the first file of that name below the top (built on first need).
  mutable std::optional<std::unordered_map<std::string, std::string>> fileIndex_;
};

// NSLocalizedString(key, comment): the main bundle's default table.
std::string NSLocalizedString(std::string_view key, std::string_view comment = {});

// Reads a .strings text ("key" = "value"; with /* */ and // comments, \" \\ \n \t \U escapes) into
// pairs; malformed lines are skipped.
std::unordered_map<std::string, std::string> parseStringsFile(std::string_view text);

}  // namespace platform
