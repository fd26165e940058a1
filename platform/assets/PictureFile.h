#pragma once
// What a picture file of the library tells by its start and its end, read without its pixels:
// its kind, pixel size, Exif orientation and capture time, and where its Exif thumbnail lies.
// Listing a folder of camera photos reads a few kilobytes a file this way; the pixels are decoded
// only for what is shown (reduced) or opened (whole).
//
// A file is a picture here when its header is whole up to the first pixel data (JPEG: every
// segment before the first scan, a frame header among them; PNG: the signature and an intact
// image header), it ends as a complete file of its kind ends (JPEG: the end marker, PNG: the end
// chunk), and what it claims is possible: at most kLibraryMaxPixels pixels, and no more than its
// size can hold at the best compression its kind allows. Whether the data between start and end
// decodes is learnt when it is decoded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The largest picture the library hands out: 100 megapixels (400 MB once decoded), well above
// any camera's and far above what the editor and the collage take.
inline constexpr uint64_t kLibraryMaxPixels = 100ull * 1000 * 1000;

struct PictureFile {
  enum class Kind { JPEG, PNG };
  Kind kind = Kind::JPEG;
  int width = 0, height = 0;  // pixels as stored, before the orientation is applied
  int exifOrientation = 1;    // 1..8; a PNG is shown as stored
  // Exif DateTimeOriginal as written ("yyyy:MM:dd HH:mm:ss", the camera's local time); empty
  // when the file has none.
  std::string dateTimeOriginal;
  // The JPEG thumbnail inside a JPEG's Exif header: its offset in the file and its length (0
  // when there is none).
  long long thumbnailOffset = 0, thumbnailLength = 0;
};

// nullopt with `reason` (a phrase that follows "the file", e.g. "is a truncated JPEG") for a file
// that is no picture by the rules above.
std::optional<PictureFile> readPictureFile(const std::string& path, std::string* reason);
// The same for a picture already in memory (the thumbnail inside a JPEG's Exif header).
std::optional<PictureFile> readPictureBytes(const uint8_t* bytes, size_t size, std::string* reason = nullptr);

}  // namespace platform
