/*
 * Fills buffers with random bytes, from the kernel or, once a seed is set, from one mutex-guarded
 * generator shared by the whole process; the integer functions all draw through the buffer fill.
 */
#include "platform/foundation/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

namespace platform {

namespace {

struct Source {
  std::mutex m;
  std::optional<std::mt19937_64> seeded;
};

Source& source() {
  static Source s;
  return s;
}

void systemBytes(void* buffer, size_t length) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    ssize_t n = ::getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel source (very old kernels): fall back to the library's device.
      static std::random_device device;
      for (; length > 0; --length) *p++ = static_cast<unsigned char>(device());
      return;
    }
    // getrandom may deliver fewer bytes than asked, so the loop continues after those received.
    p += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

void setRandomSeed(std::optional<uint64_t> seed) {
  std::lock_guard<std::mutex> g(source().m);
  if (seed) source().seeded.emplace(*seed);
  else source().seeded.reset();
}

void arc4random_buf(void* buffer, size_t length) {
  {
    std::lock_guard<std::mutex> g(source().m);
    if (source().seeded) {
      auto* p = static_cast<unsigned char*>(buffer);
      while (length > 0) {
        uint64_t v = (*source().seeded)();
        // Each step yields eight bytes and leftovers are dropped: two 4-byte requests use two
        // steps, one 8-byte request uses one.
        size_t n = length < sizeof v ? length : sizeof v;
        std::memcpy(p, &v, n);
        p += n;
        length -= n;
      }
      return;
    }
  }
  systemBytes(buffer, length);
}

uint32_t arc4random() {
  uint32_t v;
  arc4random_buf(&v, sizeof v);
  return v;
}

uint32_t arc4random_uniform(uint32_t upperBound) {
  if (upperBound < 2) return 0;
  // Reject the low values that would make some results more likely than others.
  uint32_t min = static_cast<uint32_t>(-upperBound) % upperBound;
  // For upperBound 6, min is 4, leaving 4294967292 accepted values, an exact multiple of 6; a
  // rejected draw still advances a seeded sequence.
  for (;;) {
    uint32_t r = arc4random();
    if (r >= min) return r % upperBound;
  }
}

}  // namespace platform
