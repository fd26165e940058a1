#pragma once
// The stack behind a process-wide test watch (one a test stands up around steps the system takes,
// on any thread, to see or refuse them): while a watch lives it is the one asked, the newest one
// winning, and its handler runs under the stack's lock, one call at a time. With no watch
// standing, asking costs one atomic load, so the steps watched stay as fast as without.
#include <atomic>
#include <mutex>
#include <utility>

namespace platform {

template <class Watch>
class TestWatchStack {
 public:
  // From a watch's constructor: stands `watch` on top and gives the one it stands on, which the
  // watch hands back to pop() from its destructor (watches end in the reverse order of their start).
  Watch* push(Watch* watch) {
    std::lock_guard<std::mutex> lock(mutex_);
    Watch* outer = top_;
    top_ = watch;
    watched_.store(true);
    return outer;
  }
  void pop(Watch* outer) {
    std::lock_guard<std::mutex> lock(mutex_);
    top_ = outer;
    watched_.store(top_ != nullptr);
  }
  // `ask(newest watch)` under the lock while a watch stands, else `otherwise`.
  template <class Result, class Ask>
  Result ask(Ask&& ask, Result otherwise) {
    if (!watched_.load(std::memory_order_relaxed)) return otherwise;
    std::lock_guard<std::mutex> lock(mutex_);
    return top_ ? std::forward<Ask>(ask)(*top_) : otherwise;
  }

 private:
  std::mutex mutex_;
  Watch* top_ = nullptr;
  std::atomic<bool> watched_{false};
};

}  // namespace platform
