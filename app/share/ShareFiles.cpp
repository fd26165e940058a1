#include "app/share/ShareFiles.h"

#include <algorithm>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

bool writeSecretPropertyList(const platform::Value& value, const std::string& path) {
  std::string error;
  // The temporary file is made with mode 0600, so the secret is never readable by others, not even
  // for the moment before the rename; the folder is flushed after it, so a token saved before a
  // power cut is still there after it.
  if (platform::writePropertyListFile(value, path, true, &error, 0600)) return true;
  platform::logLine("share files: " + error);
  return false;
}

platform::PlistResult readSecretPropertyList(const std::string& path) {
  std::string error;
  if (!platform::restrictFileToOwner(path, &error)) platform::logLine("share files: " + error);
  return platform::readPropertyListFile(path);
}
