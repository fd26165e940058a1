/*
 * Keeps a list of registrations and calls those that match a posted notification, on the posting
 * thread. A registration lives in a shared entry, so a post works from its own list of pointers
 * and still sees the removed flag that a removal sets on the same entry. One recursive mutex
 * guards the list, the flags and the token counter. post() lets go of it before it calls a
 * handler, which may therefore add, remove or post again.
 */
#include "platform/foundation/NotificationCenter.h"

namespace platform {

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  // Never destroyed: objects that live until the process ends (the application delegate and
  // what it owns) remove their observers in their destructors, after static destruction began.
  static NSNotificationCenter* center = new NSNotificationCenter();
  return *center;
}

NSNotificationCenter::Token NSNotificationCenter::addObserver(const void* observer, Handler handler,
                                                              std::string_view name, const void* object) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  auto e = std::make_shared<Entry>();
  e->token = next_++;
  e->observer = observer;
  e->name = std::string(name);
  e->object = object;
  e->handler = std::make_shared<Handler>(std::move(handler));
  entries_.push_back(e);
  return e->token;
}

NSNotificationCenter::Token NSNotificationCenter::addObserverForName(std::string_view name, const void* object,
                                                                     Handler handler) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // addObserver takes the same mutex again, which works because it is recursive. Holding it across
  // both steps makes sure that back() is the entry just added and not one from another thread.
  Token t = addObserver(nullptr, std::move(handler), name, object);
  // The token is the observer of a block observation.
  entries_.back()->observer = reinterpret_cast<const void*>(static_cast<uintptr_t>(t));
  return t;
}

void NSNotificationCenter::removeObserver(const void* observer) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  for (auto& e : entries_)
    if (e->observer == observer) e->removed = true;
  std::erase_if(entries_, [](const auto& e) { return e->removed; });
}

void NSNotificationCenter::removeObserver(const void* observer, std::string_view name, const void* object) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  for (auto& e : entries_) {
    if (e->observer != observer) continue;
    // An empty name and a null object match anything here, so passing both removes all
    // registrations of the observer.
    if (!name.empty() && e->name != name) continue;
    if (object && e->object != object) continue;
    e->removed = true;
  }
  std::erase_if(entries_, [](const auto& e) { return e->removed; });
}

void NSNotificationCenter::removeObserverToken(Token token) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  for (auto& e : entries_)
    if (e->token == token) e->removed = true;
  std::erase_if(entries_, [](const auto& e) { return e->removed; });
}

void NSNotificationCenter::post(const NSNotification& note) {
  // Snapshot the matching observers; one removed during delivery is not called afterwards, one
  // added during delivery waits for the next post.
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (const auto& e : entries_) {
      if (!e->name.empty() && e->name != note.name) continue;
      if (e->object && e->object != note.object) continue;
      targets.push_back(e);
    }
  }
  for (const auto& e : targets) {
    // The flag is read and the handler's pointer copied under the lock, but the call is made
    // outside it. A removal that comes after this point does not stop the call.
    std::shared_ptr<Handler> h;
    {
      std::lock_guard<std::recursive_mutex> g(mutex_);
      if (e->removed) continue;
      h = e->handler;
    }
    (*h)(note);
  }
}

void NSNotificationCenter::postNotificationName(std::string_view name, const void* object, Value userInfo) {
  NSNotification n;
  n.name = std::string(name);
  n.object = object;
  n.userInfo = std::move(userInfo);
  post(n);
}

void NSNotificationCenter::postNotificationNameWithValue(std::string_view name, Value value, Value userInfo) {
  // The notification's object stays null, so an observer registered for a particular sender is not
  // called.
  NSNotification n;
  n.name = std::string(name);
  n.value = std::move(value);
  n.userInfo = std::move(userInfo);
  post(n);
}

void NSNotificationCenter::removeAllObservers() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // A post in progress holds its own pointers to the entries, so clearing the list alone would not
  // stop it.
  for (auto& e : entries_) e->removed = true;
  entries_.clear();
}

}  // namespace platform
