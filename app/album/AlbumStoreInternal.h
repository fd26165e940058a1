#pragma once
// A background context of the album: made, used and released on one thread, attached to the
// main context's store coordinator; its saves are merged into the main context on the main
// thread (the import's merge also counts a progress step).
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/Album/UnsettledSaves.h"
#include "app/foundation/Models/Photo_v1.h"
#include "platform/data/CoreData.h"
#include "platform/foundation/NotificationCenter.h"

class AlbumViewController;

// A save of `names` whose outcome is unknown, remembered for the next start to settle and tell;
// false (and logged) when even the note cannot be written: then nobody will tell.
bool rememberUnsettledSave(unsettled_saves::Kind kind, std::vector<std::string> names);
// The message key of a save's refusal whose advice fits its cause (`error`: its errno, 0 unknown).
const char* saveFailedKey(int error);
// Tells the person why a delete of the photos `names` did not go through (`error`: the main
// context's failed save): refused, the database unavailable, or an outcome only the next start can
// read (then remembered for it).
void tellDeleteFailed(const platform::NSError& error, const std::vector<std::string>& names);
// " (reason)", or nothing for an empty reason: for notices whose reason may be unknown.
std::string reasonInParentheses(const std::string& reason);

class AlbumBackgroundContext {
 public:
  AlbumBackgroundContext(AlbumViewController& album, bool importMerge);
  ~AlbumBackgroundContext();
  AlbumBackgroundContext(const AlbumBackgroundContext&) = delete;
  AlbumBackgroundContext& operator=(const AlbumBackgroundContext&) = delete;

  std::shared_ptr<Photo_v1> insertPhoto();
  // Saves; a failure is logged ("Unresolved error ...") and the context's changes are dropped;
  // *reason gets the store's words for it, and outcomeUnknown / storeUnavailable say what kind of
  // failure it was.
  bool save(const char* what, std::string* reason = nullptr);
  // The last save failed and the store could not say whether it is in it: the next start will,
  // and its files stay until then (UnsettledSaves.h). Any other failed save is not in the store,
  // now or after a restart, and its files may go.
  bool outcomeUnknown = false;
  // The last save failed because the store cannot be opened now (nothing was written).
  bool storeUnavailable = false;
  // The errno of the store's step that failed, when known (a full store counts as ENOSPC).
  int error = 0;

  platform::NSManagedObjectContext context;

 private:
  platform::NSNotificationCenter::Token token_ = 0;
};
