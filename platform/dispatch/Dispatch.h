#pragma once
// Dispatch queues after Grand Central Dispatch: the main queue (served by the main run loop),
// serial queues with labels, global concurrent queues by priority, async/sync/after, groups,
// counting semaphores, apply and once. Names are the C API's (dispatch_async, ...) inside
// namespace `platform`; queues, groups and semaphores are shared_ptr handles, so
// dispatch_release/dispatch_retain do nothing (drop the handle instead).
//
// Rules kept from the original: a serial queue runs one block at a time in the order submitted;
// dispatch_sync onto the serial queue the caller is running on (or onto the main queue from the
// main thread) would deadlock there, and is an assertion failure here; dispatch_sync onto a global
// queue runs the block on the calling thread.
//
// Global queues are served by pools of worker threads, one per priority (serial queues borrow the
// default one). A worker that cannot be started (the system has no thread to give) is logged, and
// the pool goes on with the workers it has: the block waits for one of them, and each later
// submission, to any queue, tries again to add a worker. A pool keeps its last worker when idle,
// so once it had one its blocks always run; a pool that never managed to start one keeps its
// blocks until a later submission does.
//
// What this stand-in leaves out: target queues, queue suspension, concurrent private queues,
// barriers, dispatch sources and I/O, queue-specific data, QoS classes beyond the four priorities
// (which map to separate worker pools; the OS scheduler is not told about them).
// dispatch_after is timed on the main run loop's clock, so with the virtual clock on it fires
// only when the test advances time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

using dispatch_block_t = std::function<void()>;

class DispatchQueue;
class DispatchGroup;
class DispatchSemaphore;
using dispatch_queue_t = std::shared_ptr<DispatchQueue>;
using dispatch_group_t = std::shared_ptr<DispatchGroup>;
using dispatch_semaphore_t = std::shared_ptr<DispatchSemaphore>;

// --- time ----------------------------------------------------------------------------------------
// Nanoseconds on the main run loop's clock; DISPATCH_TIME_NOW and FOREVER are the usual markers.
using dispatch_time_t = uint64_t;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~uint64_t{0};
inline constexpr int64_t NSEC_PER_SEC = 1000000000LL;
inline constexpr int64_t NSEC_PER_MSEC = 1000000LL;
inline constexpr int64_t USEC_PER_SEC = 1000000LL;
// `when` (NOW: the current time) plus `delta` nanoseconds.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// --- queues --------------------------------------------------------------------------------------
inline constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = -32768;  // INT16_MIN
// Attribute of dispatch_queue_create: serial is the only kind.
using dispatch_queue_attr_t = const void*;
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL = nullptr;

dispatch_queue_t dispatch_get_main_queue();
// Global concurrent queue of the priority (unknown priorities give the default queue).
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
// A new serial queue; its worker thread exists only while it has work.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
const char* dispatch_queue_get_label(const dispatch_queue_t& queue);
// The queue whose block the calling thread is running (the main queue on the main thread outside
// any block); nullptr on a thread no queue made.
dispatch_queue_t dispatch_get_current_queue();

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
// Runs the block and returns when it is done. Onto a global queue: on the calling thread.
void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block);
// Submits the block asynchronously at `when` (main run loop's clock).
void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block);
// Runs block(0) ... block(iterations - 1) over the queue's workers (a serial queue: in order on
// it) and returns when all are done.
void dispatch_apply(size_t iterations, const dispatch_queue_t& queue, const std::function<void(size_t)>& block);

// --- groups --------------------------------------------------------------------------------------
dispatch_group_t dispatch_group_create();
void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block);
void dispatch_group_enter(const dispatch_group_t& group);
// Leaving more often than entering is an assertion failure.
void dispatch_group_leave(const dispatch_group_t& group);
// 0 once every block and enter has been matched, non-zero on time-out.
long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout);
// Submits `block` to `queue` once the group is empty (at once if it already is).
void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block);

// --- semaphores ----------------------------------------------------------------------------------
// nullptr for a negative value.
dispatch_semaphore_t dispatch_semaphore_create(long value);
// 0 when a unit was taken, non-zero on time-out (DISPATCH_TIME_NOW: try only).
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);
// Non-zero when a waiter was woken.
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore);

// --- once ----------------------------------------------------------------------------------------
struct dispatch_once_t {
  std::once_flag flag;
};
void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block);

// Reference counting is the handles' job; these exist so the app reads like its original.
template <typename T>
inline void dispatch_retain(const std::shared_ptr<T>&) {}
template <typename T>
inline void dispatch_release(const std::shared_ptr<T>&) {}

// Tests: while a watch lives, each start of a worker thread asks it first (on the submitting
// thread, with the pool's lock held: the handler must not dispatch); answering false makes the
// start fail as it does when the system has no thread to give (std::system_error). One watch
// serves the whole process; the newest is the one asked.
class DispatchThreadWatch {
 public:
  explicit DispatchThreadWatch(std::function<bool()> onStart);
  ~DispatchThreadWatch();
  DispatchThreadWatch(const DispatchThreadWatch&) = delete;
  DispatchThreadWatch& operator=(const DispatchThreadWatch&) = delete;

  // What a pool asks before starting a worker: true unless the watch says no.
  static bool allows();

 private:
  std::function<bool()> onStart_;
  DispatchThreadWatch* outer_;
};

// Tests: while a watch lives, each block submitted with dispatch_async to a queue other than the
// main one first waits on its worker as long as the watch says for that queue's label (seconds on
// the main run loop's clock; 0 or less: no wait), as on a busy machine. The wait parks like a
// sleep, so with the virtual clock the test's clock moves on meanwhile: the block's work ends
// after the animations and timers due within the wait, and the order of its own queue is kept.
// Asked on the submitting thread; the handler must not dispatch. A queue the main thread waits
// on (dispatch_sync) must not be held: with the virtual clock nothing moves time while the main
// thread waits. One watch serves the whole process; the newest is the one asked.
class DispatchDelayWatch {
 public:
  explicit DispatchDelayWatch(std::function<double(const std::string& label)> delayFor);
  ~DispatchDelayWatch();
  DispatchDelayWatch(const DispatchDelayWatch&) = delete;
  DispatchDelayWatch& operator=(const DispatchDelayWatch&) = delete;

  // What a queue asks when a block is submitted: 0 without a watch.
  static double delayFor(const std::string& label);

 private:
  std::function<double(const std::string&)> delayFor_;
  DispatchDelayWatch* outer_;
};

// Tests: number of blocks waiting or running on every queue except the main one.
size_t dispatchPendingBlocks();
// Tests: blocks until every serial and global queue is idle (the main queue is not waited for).
// On the main thread with the virtual clock it runs the loop meanwhile, so blocks parked on loop
// time or handing work to the main thread can end.
void dispatchWaitIdle();

}  // namespace platform
