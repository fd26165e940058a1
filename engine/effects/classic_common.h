#pragma once
// Tables shared by the classic byte filters.
#include <array>
#include <cmath>

namespace classic_filters {

// Entry i = sqrt(i / 256) in Q15 (entry 64 = 16384).
inline const std::array<int, 256>& sqrtTable() {
  static const std::array<int, 256> t = [] {
    std::array<int, 256> a{};
    for (int i = 0; i < 256; ++i)
      a[i] = static_cast<int>(std::sqrt(static_cast<double>(static_cast<float>(i) / 256.0f)) * 32768.0);
    return a;
  }();
  return t;
}

}  // namespace classic_filters
