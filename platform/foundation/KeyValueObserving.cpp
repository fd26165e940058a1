/*
 * Keeps a list of observer registrations and calls the ones whose key path matches when the owner
 * reports a change. The mutex is held while the list is read or altered but not while a handler
 * runs, so a handler may add or remove observers. Copies of an entry share its handler and its
 * alive flag, which is how a removal reaches a change already being delivered.
 */
#include "platform/foundation/KeyValueObserving.h"

namespace platform {

void KeyValueObservable::addObserver(const void* observer, std::string_view keyPath, void* context, Handler handler) {
  std::lock_guard<std::mutex> g(mutex_);
  entries_.push_back({observer, std::string(keyPath), context, std::make_shared<Handler>(std::move(handler)),
                      std::make_shared<bool>(true)});
}

void KeyValueObservable::removeObserver(const void* observer, std::string_view keyPath) {
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.observer == observer && e.keyPath == keyPath) {
      *e.alive = false;
      return true;
    }
    return false;
  });
}

void KeyValueObservable::removeObserver(const void* observer) {
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.observer == observer) {
      *e.alive = false;
      return true;
    }
    return false;
  });
}

void KeyValueObservable::didChangeValueForKey(std::string_view keyPath, const Value& newValue) {
  // Matching entries are copied so that delivery does not walk entries_, which a handler may
  // alter; an observer added meanwhile waits for the next change.
  std::vector<Entry> targets;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& e : entries_)
      if (e.keyPath == keyPath) targets.push_back(e);
  }
  for (const auto& e : targets) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (!*e.alive) continue;  // removed by an earlier observer of this change
    }
    (*e.handler)(KeyValueChange{std::string(keyPath), newValue, e.context});
  }
}

size_t KeyValueObservable::observerCount(std::string_view keyPath) const {
  std::lock_guard<std::mutex> g(mutex_);
  size_t n = 0;
  for (const auto& e : entries_)
    if (e.keyPath == keyPath) ++n;
  return n;
}

}  // namespace platform
