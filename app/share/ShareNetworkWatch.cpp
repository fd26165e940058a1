/*
 * Keeps a cached flag in step with one host's reachability: start() registers the observer before
 * the notifier runs, change notifications for the watched object refresh the flag, and stop()
 * undoes both.
 */
#include "app/share/ShareNetworkWatch.h"

#include <string>

#include "app/share/QXShareService.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

bool ShareNetworkWatch::start() {
  // Drops the former observer and host first, so a repeated start() never leaves two
  // registrations.
  stop();
  const std::string host = QXShareService::getInstance()->shareServerHost();
  if (host.empty()) {
    reachable_ = false;
    return false;
  }
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification& note) { changed(note.object); }, kReachabilityChangedNotification);
  reach_ = Reachability::reachabilityWithHostName(host);
  reach_->startNotifier();
  return true;
}

void ShareNetworkWatch::stop() {
  NSNotificationCenter::defaultCenter().removeObserver(this, kReachabilityChangedNotification);
  if (reach_) reach_->stopNotifier();
  reach_.reset();
}

void ShareNetworkWatch::changed(const void* object) {
  // The observer is registered by name only, so changes of other Reachability objects arrive here
  // too and must not overwrite this host's flag.
  if (!reach_ || object != reach_.get()) return;
  reachable_ = reach_->currentReachabilityStatus() != NotReachable;
}

bool ShareNetworkWatch::deviceConnected() {
  return Reachability::reachabilityForInternetConnection()->currentReachabilityStatus() != NotReachable;
}

bool ShareNetworkWatch::serverSet() { return !QXShareService::getInstance()->shareServerHost().empty(); }

std::string ShareNetworkWatch::refusalNotice(const std::string& offline) {
  return serverSet() ? offline : NSLocalizedString("ShareNoServer");
}
