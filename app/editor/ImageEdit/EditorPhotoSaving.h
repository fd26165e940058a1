#pragma once
// Where an edited picture is stored: the one function the host calls with the record the editor
// hands over. It writes the photo store's files (full picture, full-screen picture, thumbnail)
// under the record's file name when it keeps one (the opened photo is replaced) or under a new
// name; the album, once it hosts the editor, routes this to its own store with the database entry.
#include <optional>
#include <string>

#include "app/foundation/Album/ExtImage.h"

// The stored photo's name; nothing when the record holds no picture or a file cannot be written.
std::optional<std::string> saveEditedImage(const ExtImagePtr& record);
