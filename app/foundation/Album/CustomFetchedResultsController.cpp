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
NSManagedObjectContext& mainContext(NSManagedObjectContext* given) {
  if (given) return *given;
  return *DatabaseStack::current()->managedObjectContext();
}

// The main context belongs to the main queue: its fetches run there.
void onMain(const std::function<void()>& fn) {
  if (RunLoop::isMainThread()) fn();
  else dispatch_sync(dispatch_get_main_queue(), fn);
}

std::shared_ptr<CustomFetchedResultsController> makeShared(CustomFetchedResultsController::Kind kind) {
  std::shared_ptr<CustomFetchedResultsController> c;
  onMain([&] { c = std::make_shared<CustomFetchedResultsController>(kind); });
  return c;
}
}  // namespace

CustomFetchedResultsController::CustomFetchedResultsController(Kind kind, NSManagedObjectContext* context)
    : NSFetchedResultsController(fetchRequestFor(kind), mainContext(context), "creationday", "") {
  setDelegate(this);
  NSError error;
  performFetch(&error);  // a failed first fetch leaves the controller empty
}

std::shared_ptr<CustomFetchedResultsController> CustomFetchedResultsController::sharedFetchedResultsController() {
  static std::once_flag once;
  static std::shared_ptr<CustomFetchedResultsController> shared;
  std::call_once(once, [] { shared = makeShared(Kind::Album); });
  return shared;
}

std::shared_ptr<CustomFetchedResultsController>
CustomFetchedResultsController::sharedFetchedResultsControllerForCollage() {
  static std::once_flag once;
  static std::shared_ptr<CustomFetchedResultsController> shared;
  std::call_once(once, [] { shared = makeShared(Kind::Collage); });
  return shared;
}

void warmSharedFetchedResultsControllers() {
  if (!DatabaseStack::current()) return;
  CustomFetchedResultsController::sharedFetchedResultsController();
  CustomFetchedResultsController::sharedFetchedResultsControllerForCollage();
}
