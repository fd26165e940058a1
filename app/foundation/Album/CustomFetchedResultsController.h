#pragma once
// The result controllers over the photo records: all editable records for the album and the
// single-photo picker, single-file records for the collage picker. Each is its own delegate
// until a screen takes it over, so it always follows the main context.
#include <memory>

#include "platform/data/CoreData.h"

class DatabaseStack;

class CustomFetchedResultsController : public platform::NSFetchedResultsController,
                                       public platform::NSFetchedResultsControllerDelegate {
 public:
  enum class Kind { Album, Collage };
  // init / initForCollage over `context` (the application delegate's main context when null;
  // without a database stack an empty controller over no context).
  explicit CustomFetchedResultsController(Kind kind, platform::NSManagedObjectContext* context = nullptr);

  // Made once each per database stack, over its main context, their first fetch done on the
  // main queue. Without a stack: a new empty controller each time (never null). The stack
  // releases them when it goes; a controller still held elsewhere then has no context.
  static std::shared_ptr<CustomFetchedResultsController> sharedFetchedResultsController();
  static std::shared_ptr<CustomFetchedResultsController> sharedFetchedResultsControllerForCollage();
  static void releaseSharedControllers(const DatabaseStack* stack);

  void controllerDidChangeContent(platform::NSFetchedResultsController&) override {}

  static std::shared_ptr<platform::NSFetchRequest> fetchRequestFor(Kind kind);
};
