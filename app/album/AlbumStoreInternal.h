#pragma once
// A background context of the album: made, used and released on one thread, attached to the
// main context's store coordinator; its saves are merged into the main context on the main
// thread (the import's merge also counts a progress step).
#include <memory>
#include <string>

#include "app/foundation/Models/Photo_v1.h"
#include "platform/data/CoreData.h"
#include "platform/foundation/NotificationCenter.h"

class AlbumViewController;

class AlbumBackgroundContext {
 public:
  AlbumBackgroundContext(AlbumViewController& album, bool importMerge);
  ~AlbumBackgroundContext();
  AlbumBackgroundContext(const AlbumBackgroundContext&) = delete;
  AlbumBackgroundContext& operator=(const AlbumBackgroundContext&) = delete;

  std::shared_ptr<Photo_v1> insertPhoto();
  // Saves; a failure is logged ("Unresolved error ...") and the context's changes are dropped;
  // *reason gets the store's words for it.
  bool save(const char* what, std::string* reason = nullptr);
  // Whether the files of a save whose record step failed may go: not once the store could not
  // tell whether a failed save is in it (platform::saveOutcomeUnknown). Such files stay for the
  // next start's clean-up, which judges them by the records the store then holds.
  static bool filesOfFailedSavesMayGo();

  platform::NSManagedObjectContext context;

 private:
  platform::NSNotificationCenter::Token token_ = 0;
};
