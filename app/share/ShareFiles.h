#pragma once
// Files of the sharing subsystem that hold secrets (the token list, the token expiry list): written
// whole through a temporary file renamed over the target, readable by the owner only.
#include <string>

#include "platform/foundation/Value.h"

// Writes `value` as an XML property list to `path` atomically with mode 0600. False when the
// write failed; the old file is then left as it was.
bool writeSecretPropertyList(const platform::Value& value, const std::string& path);

// A secret shortened for a log line: "" stays "", anything else becomes its length in stars
// capped at four, so a log never carries a token or a key in clear.
std::string maskedSecret(const std::string& secret);
