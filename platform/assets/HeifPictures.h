#pragma once
// HEIF still pictures (.heic, .heif), as today's phones write their photos, read through libheif:
// the header reader and the decoder the rest of the app reaches through readPictureFile and
// decodeImageFile (installed as the program starts, in every program that links the photo
// library), and the Exif block.
//
// A HEIF is listed from its container alone (sizes, transforms, the Exif item): nothing is decoded
// to list it. It is shown upright: its own transforms (rotation, mirror, crop) are applied as it
// is decoded, so its PictureFile gives the upright size and orientation 1, and the Exif
// orientation inside it, which HEIF readers ignore, counts for nothing. A reduced decode takes the
// smallest of the file's own thumbnails that is large enough, else the picture.
//
// libheif's limits on what a file may claim (sizes, item counts) are kept, every error it returns
// refuses the file with its message, and reads go through readFileAt, so a read that fails is told
// as the disk's failure, not the file's.
#include "platform/graphics/PictureFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The TIFF block of the HEIF's Exif item of its primary picture (the bytes the header reader took
// its capture time from), read through `read` of a file of `size` bytes. Empty when it has none
// that readExifBlock takes; empty with `error` set when a read failed (the errno, or
// kReadEndedEarly).
std::vector<uint8_t> heifExifBlock(const std::function<bool(long long, size_t, uint8_t*)>& read, long long size,
                                   int* error = nullptr);
// The same of the regular file open at `fd`.
std::vector<uint8_t> heifExifBlockOfFile(int fd, int* error = nullptr);

}  // namespace platform
