#pragma once
// How the album puts photo files on disk: every file is written to a temporary name beside its
// target and renamed over the target (platform::AtomicFile), so a file of the photo folder is
// either whole or absent. A photo's own files, and the folder after their rename, are flushed to
// the disk before a record names them; the derived pictures, made again from them whenever
// needed, are not. Taken-over files are linked (or copied the same way) before their old name goes.
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/graphics/UIImage.h"

namespace album_files {

// Temporary file, fsync, rename, fsync of the folder. False on failure (see platform::AtomicFile).
bool writeAtomically(const platform::Data& data, const std::string& path);
bool writeAtomically(const std::optional<platform::Data>& data, const std::string& path);
// The same, telling why it failed: *error gets the errno of the step refused (EINVAL: no data).
bool writeAtomically(const std::optional<platform::Data>& data, const std::string& path, int* error);
// The system's words for an errno, as notices give them ("No space left on device").
std::string reasonOfError(int error);
bool writeJPEG(const platform::UIImagePtr& image, double quality, const std::string& path);
bool writePNG(const platform::UIImagePtr& image, const std::string& path);
// Derived pictures (full-screen, grid, thumbnails, composed HDR pictures) are made again from the
// photo's full files whenever they are missing or unreadable, so they skip the flush: temporary
// name, rename. A killed process leaves each whole or absent; only a power cut before the system
// wrote it back can leave one empty, and an empty picture reads as missing.
bool writeDerivedJPEG(const platform::UIImagePtr& image, double quality, const std::string& path);
bool writeDerivedPNG(const platform::UIImagePtr& image, const std::string& path);
// A second name for `from` (a hard link, flushed, else an atomic copy). False when `to` exists:
// a name in use is never replaced.
// *error (when given) gets why it failed (EEXIST: `to` is taken).
bool linkOrCopy(const std::string& from, const std::string& to, int* error = nullptr);
// Removes each path that is there; every one is tried. The errno of the first removal the disk
// refused, 0 when none was (a path already gone is no refusal).
int removeAll(const std::vector<std::string>& paths);
bool exists(const std::string& path);

// Tests: called with a name after each dangerous step of a save, an import or a take-over, so a
// test can end the process right there ("single.files", "overwrite.expired", ...).
void setCheckpointHookForTesting(void (*hook)(const char* point));
void checkpoint(const char* point);

}  // namespace album_files
