#pragma once
// Files and folders, paths, and the app's home (env VORANDEL_HOME, default
// $XDG_DATA_HOME/vorandel or ~/.local/share/vorandel): Documents, Library, tmp.
//
// What this stand-in leaves out: file attributes other than size and kind, URLs other than file
// paths, security-scoped access.
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// NSHomeDirectory(): the app's home folder (created on first use).
std::string NSHomeDirectory();
// <home>/Documents, <home>/Library, <home>/Library/Caches (created on first use).
std::string documentsDirectory();
std::string libraryDirectory();
std::string cachesDirectory();
// NSTemporaryDirectory(): <home>/tmp/ with the trailing slash, as the frameworks give it.
std::string NSTemporaryDirectory();

enum NSSearchPathDirectory { NSDocumentDirectory = 9, NSLibraryDirectory = 5, NSCachesDirectory = 13 };
enum NSSearchPathDomainMask { NSUserDomainMask = 1 };
// NSSearchPathForDirectoriesInDomains: one entry for the app's folder.
std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                             NSSearchPathDomainMask domain,
                                                             bool expandTilde);

class NSFileManager {
 public:
  static NSFileManager& defaultManager();

  bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
  // Errors go to *error (when given) and give false.
  bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                             std::string* error = nullptr) const;
  // Fails when the destination exists, as the frameworks do.
  bool moveItemAtPath(const std::string& from, const std::string& to, std::string* error = nullptr) const;
  bool copyItemAtPath(const std::string& from, const std::string& to, std::string* error = nullptr) const;
  // Files and folders (recursively).
  bool removeItemAtPath(const std::string& path, std::string* error = nullptr) const;
  // Names in the folder, sorted; empty optional when it is no readable folder.
  std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path,
                                                                    std::string* error = nullptr) const;
  // Every item below the folder as a path relative to it, depth first, sorted per folder
  // (enumeratorAtPath: / subpathsAtPath:).
  std::vector<std::string> subpathsAtPath(const std::string& path) const;
  std::optional<uint64_t> fileSizeAtPath(const std::string& path) const;
};

// NSData dataWithContentsOfFile: — empty optional when the file cannot be read.
std::optional<Data> dataWithContentsOfFile(const std::string& path);
std::optional<std::string> stringWithContentsOfFile(const std::string& path);
// writeToFile:atomically: — atomically: a temporary file in the same folder renamed over the target.
// `permissions` are those of a file the call creates (before the umask); an atomic write always
// creates the file anew, so they hold even where an older file had others.
bool writeDataToFile(const Data& data, const std::string& path, bool atomically, unsigned permissions = 0644);
bool writeStringToFile(std::string_view text, const std::string& path, bool atomically, unsigned permissions = 0644);

// Path helpers (NSString path additions).
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
std::string lastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);
std::string stringByDeletingLastPathComponent(std::string_view path);
std::string stringByDeletingPathExtension(std::string_view path);
std::string stringByAppendingPathExtension(std::string_view path, std::string_view ext);
std::string stringByExpandingTildeInPath(std::string_view path);
// "file://" + absolute path, and back (nullopt when the URL is not a file URL).
std::string fileURLWithPath(std::string_view path);
std::optional<std::string> pathFromFileURL(std::string_view url);

}  // namespace platform
