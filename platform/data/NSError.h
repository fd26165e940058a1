#pragma once
// NSError: what a failing platform call hands back to its caller (store opening, saving, fetching,
// HTTP, the photo library). Shared by the data, net, media, assets and system modules.
#include "platform/foundation/Value.h"

#include <string>
#include <utility>

namespace platform {

struct NSError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
  std::string localizedFailureReason;
  Value userInfo;

  NSError() = default;
  NSError(std::string d, long c, std::string description, std::string reason = {})
      : domain(std::move(d)), code(c), localizedDescription(std::move(description)),
        localizedFailureReason(std::move(reason)) {}
  // "Error Domain=<domain> Code=<code> \"<description>\"", as a log line shows it.
  std::string description() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription + "\"";
  }
};

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSSQLiteErrorDomain = "NSSQLiteErrorDomain";
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";

}  // namespace platform
