#pragma once
// The notification centre: observers by name and by object, delivered synchronously on the
// posting thread in the order the observers were added.
//
// What this stand-in leaves out: notification queues and coalescing, distributed notifications,
// delivery onto an operation queue (post from the main queue where main-thread delivery matters).
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct NSNotification {
  std::string name;
  // The sender, compared by identity (nullptr: none).
  const void* object = nullptr;
  // When the object is a value (an NSNumber BOOL, a string), it travels here.
  Value value;
  Value userInfo;
};

// Names the platform posts.
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

class NSNotificationCenter {
 public:
  using Handler = std::function<void(const NSNotification&)>;
  using Token = uint64_t;

  static NSNotificationCenter& defaultCenter();

  // Calls `handler` for notifications named `name` (empty: any name) from `object` (nullptr: any
  // sender). `observer` is the identity removeObserver() matches (usually `this`). An observer added
  // twice is called twice, as with the frameworks.
  Token addObserver(const void* observer, Handler handler, std::string_view name,
                    const void* object = nullptr);
  // Block form: the returned token is the observer.
  Token addObserverForName(std::string_view name, const void* object, Handler handler);

  void removeObserver(const void* observer);
  void removeObserver(const void* observer, std::string_view name, const void* object = nullptr);
  void removeObserverToken(Token token);

  void post(const NSNotification& note);
  void postNotificationName(std::string_view name, const void* object = nullptr,
                            Value userInfo = {});
  // Posts with a value object (the frameworks would pass an NSNumber/NSString as the object).
  void postNotificationNameWithValue(std::string_view name, Value value, Value userInfo = {});

  // Tests: drop every observer.
  void removeAllObservers();

 private:
  struct Entry {
    Token token;
    const void* observer;
    std::string name;
    const void* object;
    std::shared_ptr<Handler> handler;
    bool removed = false;
  };
  std::recursive_mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  Token next_ = 1;
};

}  // namespace platform
