#pragma once
// The arc4random family: 32-bit random numbers from the system's source (the kernel's getrandom)
// unless a test seeds them, after which every call in the process follows one fixed sequence.
// Call them qualified (platform::arc4random): the C library declares functions of the same names.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

uint32_t arc4random();
// Uniform in [0, upperBound) without modulo bias; 0 when upperBound < 2.
uint32_t arc4random_uniform(uint32_t upperBound);
void arc4random_buf(void* buffer, size_t length);

// Tests: a seed makes the functions above deterministic (a fixed pseudo-random sequence for that
// seed); nullopt returns to the system source.
void setRandomSeed(std::optional<uint64_t> seed);

}  // namespace platform
