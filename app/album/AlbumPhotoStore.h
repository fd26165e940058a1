#pragma once
// The album's photo store as the savers see it (the camera, the editor's and the collage's
// hand-offs on the home screen): the four saves, how each ended, and the thumbnail of the
// newest photo. The album screen (AlbumViewController) is the store; callers that only save need
// no more than this header.
//
// Every save is called from any thread but the main thread, never from the save queue itself,
// and tells how it ended through one outcome block (null allowed), which runs exactly once in
// every case: no picture, a picture the album refuses, an HDR series, a save the disk or the
// store refuses, and a stored one.
//
//  - saveImage             camera shots. One exposure: the caller waits until file and record are
//                          stored; the outcome runs before the return. Two or more exposures: an
//                          HDR series (saveHDRImage), stored later on the save queue
//                          "qx.vorandel.save", where its outcome runs.
//  - syncSaveImage         edits: everything on the caller's thread, where the outcome runs; an
//                          HDR series goes to saveHDRImage. Refused pictures (no picture, wider
//                          than 4500, higher than 8000) are told to the person and write nothing.
//                          Overwrite reuses the record of the opened photo.
//  - saveHDRImage          an HDR series alone (never copied to the system photo library); the
//                          outcome runs on the save queue. A record of one exposure is refused.
//  - saveCollagedImage     a finished collage, through syncSaveImage.
// syncSaveImage and saveCollagedImage also show the notice: "Save Success", with the missing
// system-library copy, or why the picture was not saved.
//
// Files are written atomically (temporary file, fsync, rename) before the record that names them
// is saved, and a replaced photo's name is expired only after the record that replaces it is in
// the store: a process killed at any moment leaves no record naming a missing file. A save that
// fails is not in the store after any restart either (the store settles a failed commit before
// it reports), leaves nothing of itself on disk and touches nothing stored before (a replaced
// photo keeps its record and files); the derived pictures are not part of that: they are made
// again whenever missing. Only when the store could not tell whether the record is in it do the
// save's files stay, for the next start's clean-up to judge by the records it then finds.
#include <functional>
#include <memory>
#include <string>

#include "app/foundation/Album/ExtImage.h"
#include "platform/graphics/UIImage.h"

// How a save ended, for the callers that tell the person (the camera, the editor, the collage).
struct AlbumSaveOutcome {
  // The photo's files and its record are stored.
  bool saved = false;
  // Why not: the system's words for the step that failed ("No space left on device", also for the
  // store's own files), or for a picture the album refuses, the notice it showed.
  std::string reason;
  // The errno of that step when one is known (ENOSPC: the disk is full), else 0: what to advise.
  int error = 0;
  // Refused before anything was written (no picture, too wide, too high, no HDR series given to
  // saveHDRImage); nothing was stored.
  bool rejected = false;
  // Not saved as far as the album can tell, but the store could not be opened again to read
  // whether the record is in it: the next start reads it and tells the person. No file of the save
  // is removed meanwhile (nor the photo it would replace).
  bool outcomeUnknown = false;
  // With outcomeUnknown: the save is noted for the next start, which reads what became of it and
  // tells the person. False when even the note could not be written: nobody will tell, so the
  // person is told now only what is known.
  bool toldAtNextStart = false;
  // Not saved: the album's photo database cannot be opened now (it is tried again at the next
  // save). `reason` has the system's words for the refusal, when known.
  bool storeUnavailable = false;
  // The copy to the system photo library was asked for and did not land; why.
  bool systemCopyMissing = false;
  std::string systemCopyReason;
};

using AlbumSaveOutcomeBlock = std::function<void(const AlbumSaveOutcome&)>;

class AlbumPhotoStore {
 public:
  virtual ~AlbumPhotoStore() = default;

  // The application's store (the album screen the application delegate keeps, made on the main
  // thread on first use); null when the application has none.
  static std::shared_ptr<AlbumPhotoStore> current();

  virtual void saveImage(const ExtImagePtr& image, bool overwrite, bool writeToSystemAlbum,
                         AlbumSaveOutcomeBlock outcome) = 0;
  virtual void syncSaveImage(const ExtImagePtr& image, bool overwrite, bool writeToSystemAlbum,
                             AlbumSaveOutcomeBlock outcome) = 0;
  virtual void saveHDRImage(const ExtImagePtr& image, AlbumSaveOutcomeBlock outcome) = 0;
  virtual void saveCollagedImage(const platform::UIImagePtr& image, bool writeToSystemAlbum,
                                 AlbumSaveOutcomeBlock outcome) = 0;

  // Thumbnail of the newest photo, kept until nil is set (then read again from the store). Any
  // thread.
  virtual platform::UIImagePtr latestImage() = 0;
  virtual void setLatestImage(platform::UIImagePtr image) = 0;

 protected:
  AlbumPhotoStore() = default;
  AlbumPhotoStore(const AlbumPhotoStore&) = delete;
  AlbumPhotoStore& operator=(const AlbumPhotoStore&) = delete;
};
