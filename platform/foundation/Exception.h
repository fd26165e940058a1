#pragma once
// NSException: a named exception with a reason, for the "raise" the screens do on broken
// invariants (an invalid image orientation, a lookup started twice).
#include <stdexcept>
#include <string>

namespace platform {

inline constexpr const char* NSInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* NSGenericException = "NSGenericException";

class NSException : public std::runtime_error {
 public:
  NSException(std::string name, std::string reason)
      : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)) {}
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }

  // [NSException raise:format:]
  [[noreturn]] static void raise(std::string name, std::string reason) { throw NSException(std::move(name), std::move(reason)); }

 private:
  std::string name_;
  std::string reason_;
};

}  // namespace platform
