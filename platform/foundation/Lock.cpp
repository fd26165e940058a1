/*
 * Hands out recursive mutexes by object address or by name, making each on first request and
 * keeping it in a static map that one registry mutex guards.
 */
#include "platform/foundation/Lock.h"

#include <map>
#include <memory>

namespace platform {

namespace {
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::recursive_mutex& synchronizedLock(const void* object) {
  static std::map<const void*, std::unique_ptr<std::recursive_mutex>> locks;
  std::lock_guard<std::mutex> g(registryMutex());
  auto& slot = locks[object];
  // Entries are never erased, so the reference handed out stays good after the registry mutex is
  // released.
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

std::recursive_mutex& namedLock(std::string_view name) {
  // std::less<> lets find() compare a string_view directly; a std::string is built only for a new
  // name.
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>, std::less<>> locks;
  std::lock_guard<std::mutex> g(registryMutex());
  auto it = locks.find(name);
  if (it == locks.end()) it = locks.emplace(std::string(name), std::make_unique<std::recursive_mutex>()).first;
  return *it->second;
}

}  // namespace platform
