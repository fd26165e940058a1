#pragma once
// The descriptors this process holds open, as the kernel lists them: a reader that leaves one open
// on some path shows as a count that grows.
#include <filesystem>
#include <system_error>

namespace fdcount {

inline size_t openDescriptors() {
  std::error_code error;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) ++n;
  return n;
}

}  // namespace fdcount
