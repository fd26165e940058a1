#pragma once
// Key-value observing for the few properties the app watches (a still output's
// "capturingStillImage", a device's "adjustingFocus" / "adjustingExposure" through a key path).
// An object that can be observed owns a KeyValueObservable and calls didChangeValueForKey when a
// property changes; observers are called at once, on the thread that changed the value, with the
// new value and the context they registered with. An observer may remove itself inside the call.
//
// What this stand-in leaves out: automatic change detection, old values and prior notifications,
// key paths walked through several objects (the owner of the path forwards the changes of the
// objects along it under the full path), collection mutations.
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct KeyValueChange {
  std::string keyPath;
  Value newValue;
  void* context = nullptr;
};

class KeyValueObservable {
 public:
  using Handler = std::function<void(const KeyValueChange&)>;

  // addObserver:forKeyPath:options:context:
  void addObserver(const void* observer, std::string_view keyPath, void* context, Handler handler);
  // removeObserver:forKeyPath: (every registration of that observer for that path).
  void removeObserver(const void* observer, std::string_view keyPath);
  void removeObserver(const void* observer);
  // Tells the observers of keyPath about its new value.
  void didChangeValueForKey(std::string_view keyPath, const Value& newValue);
  size_t observerCount(std::string_view keyPath) const;

 private:
  struct Entry {
    const void* observer;
    std::string keyPath;
    void* context;
    std::shared_ptr<Handler> handler;
    std::shared_ptr<bool> alive;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace platform
