#include "app/foundation/Album/CustomFetchedResultsController.h"

#include <mutex>

#include "app/foundation/Album/SharedControllers.h"
#include "app/foundation/DatabaseStack.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

std::shared_ptr<NSFetchRequest> CustomFetchedResultsController::fetchRequestFor(Kind kind) {
  auto request = NSFetchRequest::fetchRequestWithEntityName("Photo_v1");
  request->setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("creationdate", false)});
  if (kind == Kind::Album)
    request->setPredicate(NSPredicate::predicateWithFormat("pixelheight <= %f && pixelwidth <= %f", Value(8000.0),
                                                           Value(4500.0)));
  else
    request->setPredicate(NSPredicate::predicateWithFormat("cofilecount <= 1 && pixelheight <= %f && pixelwidth <= %f",
                                                           Value(8000.0), Value(4500.0)));
  return request;
}

namespace {
// The application delegate's main context, or none when there is no database stack.
NSManagedObjectContext* mainContext(NSManagedObjectContext* given) {
  if (given) return given;
  DatabaseStack* stack = DatabaseStack::current();
  return stack ? stack->managedObjectContext() : nullptr;
}

// The main context belongs to the main queue: its fetches run there.
void onMain(const std::function<void()>& fn) {
  if (RunLoop::isMainThread()) fn();
  else dispatch_sync(dispatch_get_main_queue(), fn);
}

// The shared controllers of one database stack; they go with it.
struct Shared {
  std::mutex mutex;
  DatabaseStack* stack = nullptr;
  std::shared_ptr<CustomFetchedResultsController> album, collage;
};

Shared& shared() {
  static Shared s;
  return s;
}

std::shared_ptr<CustomFetchedResultsController> sharedFor(CustomFetchedResultsController::Kind kind) {
  using Kind = CustomFetchedResultsController::Kind;
  auto& s = shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  DatabaseStack* stack = DatabaseStack::current();
  if (s.stack != stack) {
    s.stack = stack;
    s.album.reset();
    s.collage.reset();
  }
  auto& slot = kind == Kind::Album ? s.album : s.collage;
  if (slot) return slot;
  std::shared_ptr<CustomFetchedResultsController> made;
  // Made (and first fetched) on the main queue without the lock, so a main-thread caller waiting
  // for the lock cannot dead-lock with it.
  lock.unlock();
  onMain([&] { made = std::make_shared<CustomFetchedResultsController>(kind); });
  lock.lock();
  // No stack: an empty controller over no context, not kept, so the real one is made once a
  // stack exists.
  if (!stack || s.stack != stack) return made;
  if (!slot) slot = made;
  return slot;
}
}  // namespace

CustomFetchedResultsController::CustomFetchedResultsController(Kind kind, NSManagedObjectContext* context)
    : NSFetchedResultsController(fetchRequestFor(kind), mainContext(context), "creationday", "") {
  setDelegate(this);
  NSError error;
  performFetch(&error);  // a failed first fetch (or no context at all) leaves the controller empty
}

std::shared_ptr<CustomFetchedResultsController> CustomFetchedResultsController::sharedFetchedResultsController() {
  return sharedFor(Kind::Album);
}

std::shared_ptr<CustomFetchedResultsController>
CustomFetchedResultsController::sharedFetchedResultsControllerForCollage() {
  return sharedFor(Kind::Collage);
}

void CustomFetchedResultsController::releaseSharedControllers(const DatabaseStack* stack) {
  auto& s = shared();
  std::shared_ptr<CustomFetchedResultsController> album, collage;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stack != stack) return;
    s.stack = nullptr;
    album = std::move(s.album);
    collage = std::move(s.collage);
  }
  // Released outside the lock; a screen still holding one keeps an empty controller that no
  // longer follows (or points to) the stack's context.
}

void warmSharedFetchedResultsControllers() {
  if (!DatabaseStack::current()) return;
  CustomFetchedResultsController::sharedFetchedResultsController();
  CustomFetchedResultsController::sharedFetchedResultsControllerForCollage();
}
