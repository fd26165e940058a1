#include "app/share/ShareFiles.h"

#include <algorithm>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

bool writeSecretPropertyList(const platform::Value& value, const std::string& path) {
  return writeSecretPropertyListWhole(value, path).written();
}

platform::PlistWrite writeSecretPropertyListWhole(const platform::Value& value, const std::string& path) {
  // The temporary file is made with mode 0600, so the secret is never readable by others, not even
  // for the moment before the rename; the folder is flushed after it, so a token saved before a
  // power cut is still there after it.
  const platform::PlistWrite w = platform::writePropertyListFileWhole(value, path, 0600);
  if (!w.written())
    platform::logLine("share files: cannot write " + path + " (" + w.reason() + ")" +
                      (w.inPlace() ? ": in place, but its folder could not be flushed" : ": the file is as it was"));
  return w;
}

platform::PlistResult readSecretPropertyList(const std::string& path) {
  std::string error;
  if (!platform::restrictFileToOwner(path, &error)) platform::logLine("share files: " + error);
  return platform::readPropertyListFile(path);
}
