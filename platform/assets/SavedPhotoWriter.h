#pragma once
// The write behind ALAssetsLibrary::writeImageDataToSavedPhotosAlbum, which runs it on a
// background queue under the library's lock; here on the caller's thread, so that a test can
// watch its file steps.
#include "platform/foundation/Value.h"

#include <string>

namespace platform {

// Writes `bytes` as a new photo "IMG_<n>.<ext>" into `folder` (the "Saved Photos" folder) and
// returns its path; empty with `error` when it failed, and then no photo appears under a name.
std::string writeNewPhoto(const std::string& folder, const Data& bytes, const char* ext, std::string* error);

}  // namespace platform
