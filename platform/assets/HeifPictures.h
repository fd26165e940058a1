#pragma once
// HEIF still pictures (.heic, .heif), as today's phones write their photos: the header reader and
// the decoder the rest of the app reaches through readPictureFile and decodeImageFile (installed as
// the program starts, in every program that links the photo library), and the Exif block.
//
// A HEIF is listed from its metadata box alone (the primary picture's size and transforms, where
// its Exif item lies, and the few bytes of that item): nothing else of the file is read to list it,
// and nothing is decoded. libheif is opened only to decode, for it reads every item of a file whole
// as it opens it (the pictures' coded data among them). A HEIF is shown upright: its own transforms
// (rotation, mirror, crop) are applied as it is decoded, so its PictureFile gives the upright size,
// as libheif works it out, and orientation 1; the Exif orientation inside it, which HEIF readers
// ignore, counts for nothing. A reduced decode takes the smallest of the file's own thumbnails
// that is large enough and of the picture's proportions, else the picture.
//
// A HEIF is whole when its metadata box and every byte its items name lie within boxes that
// follow one another from its start: a copy cut short ends inside one of them. Bytes after the last
// such box that make no box of their own (stray bytes, a note a tool appended) are passed over, as
// what follows a JPEG's end marker is.
//
// Before anything is decoded, every picture the decode would make (the canvas of a grid or an
// overlay, each of their tiles, the alpha plane, the thumbnail chosen) is measured against the
// decoder's limit, and a canvas larger than the size its item declares is refused: the picture
// would show less than the decode makes. A transparent picture is laid over white as it is decoded,
// the one background it has wherever it is shown or kept.
//
// libheif's limits on what a file may claim (sizes, item and extent counts) are kept, every error it
// returns refuses the file with its message, and reads go through readFileAt, so a read that fails
// is told as the disk's failure, not the file's.
#include "platform/graphics/PictureFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The Exif of a HEIF's primary picture: the TIFF block of its Exif item, wherever in the item it
// lies (after the offset the item starts with, as the format has it; some writers keep the JPEG
// APP1 marker in the item, leave the offset out, or write 0 before "Exif\0\0"), taken when exiv2
// reads it.
struct HeifExif {
  std::vector<uint8_t> block;  // empty when there is none that can be read
  // The picture has an Exif item with bytes in it, none of which exiv2 reads as an Exif block: its
  // metadata cannot be read (as a JPEG's whose Exif block cannot be read).
  bool unreadable = false;
  int readError = 0;  // a read of the file that failed: its errno, or kReadEndedEarly
};
// Of the `size` bytes that `read` hands out (false for a read that failed).
HeifExif heifExif(const std::function<bool(long long, size_t, uint8_t*)>& read, long long size);
// Of the regular file open at `fd`, read where it lies.
HeifExif heifExifOfFile(int fd);

}  // namespace platform
