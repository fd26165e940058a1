#pragma once
// Locks: plain, recursive, per-object (@synchronized) and process-wide named ones, and once-only
// initialisation.
//
// What this stand-in leaves out: NSCondition/NSConditionLock, lock names shown in debuggers.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

class NSLock {
 public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool tryLock() { return m_.try_lock(); }

 private:
  std::mutex m_;
};

class NSRecursiveLock {
 public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool tryLock() { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

// The recursive lock that @synchronized(object) takes: one per object identity, for the life of
// the process.
std::recursive_mutex& synchronizedLock(const void* object);
// A process-wide lock by name (@synchronized on a constant string such as "SyncObj").
std::recursive_mutex& namedLock(std::string_view name);

// @synchronized(object) { ... } as a scope guard.
class Synchronized {
 public:
  explicit Synchronized(const void* object) : guard_(synchronizedLock(object)) {}
  explicit Synchronized(std::string_view name) : guard_(namedLock(name)) {}

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};

// Once-only initialisation (dispatch_once style): `fn` runs exactly once per flag, other callers
// wait until it has finished.
using OnceFlag = std::once_flag;
inline void callOnce(OnceFlag& flag, const std::function<void()>& fn) { std::call_once(flag, fn); }

}  // namespace platform
