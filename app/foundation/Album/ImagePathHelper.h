#pragma once
// The photo file store: the folder Documents/PhotoLibrary, how photo files and their derived
// pictures are named, reading them on one serial queue, per-record getters that make a missing
// derived picture on the way, clean-up of files no record owns, and the brightness reorder of
// older HDR series. Class operations only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/Album/ExtImage.h"
#include "app/foundation/Models/Photo_v1.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Date.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIImage.h"

class ImagePathHelper {
 public:
  using UIImagePtr = platform::UIImagePtr;

  // --- naming
  static std::string generateImageName();
  static std::string generateImageNameWithDate(const platform::Date& date);
  // nullopt for nullopt; the name itself for 0; "CO_<i>_<name>" otherwise.
  static std::optional<std::string> generateCoImageName(const std::optional<std::string>& name, int number);
  static std::string photoLibraryPath();
  static void createPhotoLibaryDirectoryIfNotExsited();
  // The serial queue "com.qx.self.load" on which files are read and names made.
  static platform::dispatch_queue_t loadQueue();

  // --- paths of one file name
  // Whether `name` names a file right inside a folder: not empty, not "." or "..", no "/" and no
  // NUL, at most NAME_MAX bytes. A stored name is joined to a folder only when it is one; the path
  // operations below take such names.
  static bool isPlainFileName(const std::string& name);
  static std::string fullImagePathOfPhotoNamed(const std::string& name);
  static std::string fullScreenImagePathOfPhotoNamed(const std::string& name);
  static std::string thumbnailImagePathOfPhtotoNamed(const std::string& name);
  static std::string obscureImagePathOfPhtotoNamed(const std::string& name);
  static std::string syntheticFullScreenImagePathOfHDRPhtotoNamed(const std::string& name);
  static std::string syntheticThumbnailImagePathOfHDRPhtotoNamed(const std::string& name);
  static std::string syntheticFullImagePathOfHDRPhtotoNamed(const std::string& name);

  // --- a record's files (empty / nullptr for a record without a usable file name)
  // A usable name is present, neither marker, and a plain file name; a record whose name would
  // reach outside the photo folder is logged (once per name) and left alone.
  static bool fileNameValid(const Photo_v1* photo);
  static std::vector<std::string> fullImagePathsOfPhoto(const Photo_v1* photo);
  static std::vector<std::string> fullScreenImagePathsOfPhoto(const Photo_v1* photo);
  static std::vector<std::string> thumbnailImagePathsOfPhoto(const Photo_v1* photo);
  static std::vector<std::string> obscureImagePathsOfPhoto(const Photo_v1* photo);

  static UIImagePtr imageOfFile(const std::string& path);
  static UIImagePtr fullImageOfPhto(const Photo_v1* photo);
  static std::vector<UIImagePtr> fullImagesOfPhoto(const Photo_v1* photo);
  static std::vector<UIImagePtr> fullScreenImagesOfPhoto(const Photo_v1* photo);
  static std::vector<UIImagePtr> thumbnailImagesOfPhoto(const Photo_v1* photo);
  static UIImagePtr fullScreenImageOfPhoto(const Photo_v1* photo);
  static UIImagePtr thumbImageOfPhto(const Photo_v1* photo);
  static UIImagePtr obscureImageOfPhoto(const Photo_v1* photo);
  static UIImagePtr syntheticFullScreenImageOfHDRPhoto(const Photo_v1* photo);
  static UIImagePtr syntheticThumbnailOfHDRPhoto(const Photo_v1* photo);
  static ExtImagePtr extImageOfPhoto(const Photo_v1* photo);
  static platform::CGSize fullScreenImageSize() { return platform::CGSizeMake(600, 750); }

  // --- derived pictures
  static UIImagePtr fullScreenImageForImage(const UIImagePtr& image);
  static UIImagePtr obscureImageForImage(const UIImagePtr& image);
  // The same two pictures at the same sizes, their pixels area-averaged rather than drawn when
  // the source is upright at scale 1 (a saved photo's derived pictures). The grid picture is
  // reduced from `reduced` (the full-screen one, when given and large enough) instead of the source.
  static UIImagePtr fullScreenImageResampledForImage(const UIImagePtr& image);
  static UIImagePtr obscureImageResampledForImage(const UIImagePtr& image, const UIImagePtr& reduced = nullptr);
  static UIImagePtr thumbnailImageForImage(const UIImagePtr& image);
  static platform::CGImageRef fullScreenImageForCGImage(const platform::CGImageRef& image);
  static platform::CGImageRef obscureImageForCGImage(const platform::CGImageRef& image);
  static UIImagePtr synthetizeFullScreenImageOfHDRImages(const std::vector<UIImagePtr>& images);
  static UIImagePtr synthetizeFullScreenImageOfHDRPhoto(const Photo_v1* photo);
  static UIImagePtr synthetizeThumbnailImageOfHDRPhoto(const Photo_v1* photo);

  // --- maintenance
  // Removes files of the folder that no record owns. A file stays when any of these holds:
  // - it belongs (as photo, co-file or derived picture) to a name handed out by
  //   generateImageName / generateImageNameWithDate or announced with notePendingPhotoName whose
  //   record is not saved yet (a save in progress writes its files before its record);
  // - it belongs to a save whose outcome is unsettled (UnsettledSaves.h), new or replaced;
  // - it was last written at or after the last save of the store;
  // - it was last written before a moment given to keepFilesWrittenBefore (a set-aside store);
  // - it is one of the brightness reorder's "TMP_" copies or its journal.
  // The owners are the given records and every record the store holds (see setRecordSource);
  // when the store, or the note of unsettled saves, cannot be read, nothing is removed.
  static void cleanImageExceptPhotos(const std::vector<Photo_v1Ptr>& photos);
  // The same clean-up at the start, before any save of this run: files left by an earlier run (a
  // save killed before its record, a temporary file of a write killed half-way, a file whose
  // removal the disk refused) go; a file last written at or after `startedAt` stays, as do the
  // files of pending names. Nothing happens without a record source or when it cannot be read.
  static void cleanImageAtStart(double startedAt);
  // All records of the store (on a context of the caller's choosing); empty optional when they
  // cannot be read. Without a source only the records given to cleanImageExceptPhotos count.
  using RecordSource = std::function<std::optional<std::vector<Photo_v1Ptr>>()>;
  static void setRecordSource(RecordSource source);
  // Tells the store that a save finished now (the application delegate forwards every did-save).
  static void noteStoreSaved();
  static void noteStoreSaved(double secondsSince1970);
  // A photo name whose files are (about to be) written but whose record is not saved yet; names
  // made here are noted by themselves. A writer that gives a name up (its save failed and it
  // removed the files) may forget it; otherwise it is forgotten once a saved record carries it
  // (the database stack tells on every save) or a clean-up finds such a record.
  static void notePendingPhotoName(const std::string& name);
  static void forgetPendingPhotoName(const std::string& name);
  // The store that was to record them is closed: no save still in progress can record a name.
  static void forgetPendingPhotoNames();
  // Files last written before the moment are never removed by the clean-up from now on, also in
  // later launches (kept beside the photo folder). False (errno in *error) when that could not be
  // recorded.
  static bool keepFilesWrittenBefore(double secondsSince1970, int* error = nullptr);
  // Puts an older HDR series into brightness order (darkest first). The files move through
  // copies and a journal, so an interruption loses nothing and is finished on the next call.
  static void adjustLigthOfPhoto(const Photo_v1* photo);
  static int lightOfImage(const UIImagePtr& image);

 private:
  static void cleanImagesWrittenBefore(const std::vector<Photo_v1Ptr>& photos, double before, bool needsSource);
};
