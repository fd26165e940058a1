#pragma once
// Files of the sharing subsystem that hold secrets (the token list, the token expiry list): written
// whole through a temporary file renamed over the target, flushed to the disk with their folder,
// readable by the owner only.
#include <string>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

// Writes `value` as an XML property list to `path` atomically with mode 0600. False when the
// write failed; the old file is then left as it was.
bool writeSecretPropertyList(const platform::Value& value, const std::string& path);
// The same, saying how the write went (see PlistWrite), for writes the person is told of.
platform::PlistWrite writeSecretPropertyListWhole(const platform::Value& value, const std::string& path);
// Reads such a file; a file an older version left readable by others is first closed to them.
platform::PlistResult readSecretPropertyList(const std::string& path);
