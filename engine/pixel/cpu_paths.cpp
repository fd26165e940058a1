/*
 * Joins one process-wide atomic switch with processor checks that are each made once and then
 * kept, so the question is cheap to repeat.
 */
#include "engine/pixel/cpu_paths.h"

#include <atomic>

namespace pr {

namespace {
std::atomic<bool> g_vector_paths{true};

bool cpu_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

bool cpu_fma() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool yes = __builtin_cpu_supports("fma");
  return yes;
#else
  return false;
#endif
}
}  // namespace

bool use_avx2(bool fma) {
  // Relaxed order is enough because the flag publishes no other data.
  return g_vector_paths.load(std::memory_order_relaxed) && cpu_avx2() && (!fma || cpu_fma());
}

void set_vector_paths(bool on) { g_vector_paths.store(on, std::memory_order_relaxed); }

}  // namespace pr
