#pragma once
// What a picture file tells by its start and its end, read without its pixels: its kind, pixel size,
// Exif orientation and capture time, and where its Exif thumbnail lies. This is the one reader of
// picture headers: the library lists by it, the decoders turn what they decode by its orientation
// and album import sizes its photos by it, so the grid, the editor and the album never disagree.
// Listing a folder of camera photos reads a few kilobytes a file this way; the pixels are decoded
// only for what is shown (reduced) or opened (whole).
//
// A file is a picture here when its header is whole up to the first pixel data (JPEG: every
// segment before the first scan, a frame header among them; PNG: the signature and an intact
// image header), it ends as a complete file of its kind ends (JPEG: the end marker after the first
// scan's start, anything after it being no part of the picture, as the video a motion photo
// carries there; PNG: the end chunk; HEIF: its metadata box and every byte its items name lie in
// top-level boxes that follow one another from its start, anything after the last of them being no
// part of it), and what it claims is possible: at most kLibraryMaxPixels pixels, and no more than its size can hold
// at the best compression its kind allows (a Huffman-coded JPEG: one byte for 512 pixels). Whether
// the data between start and end decodes is learnt when it is decoded.
//
// What follows a JPEG's end marker is never read, but stays with the photo: the library lists the
// file, the album's import copies it byte for byte and its export writes the stored bytes back. A
// JPEG is found whole by its last bytes (most end with the marker, or a few bytes after it), else
// by a search back from its end for the marker, which reads all the pixel data of a file cut short
// within them before it is refused as truncated.
//
// Only a regular file is read. A named pipe, socket or device under a picture's name, or a link to
// one, is refused by its type before it is opened (a read of a pipe would wait for a writer that
// never comes, a device never ends); the open itself never waits, and the type is checked again
// on what was opened.
//
// The Exif orientation is taken as cameras and editors write it: the tag typed SHORT or LONG, one
// value, in either byte order. Any other type or count, or a value outside 1..8, leaves the picture
// as stored. Of a tag written twice in its directory (the orientation, the capture time), the
// first decides, readable or not, as it does for exiv2 and so for the metadata.
//
// A PNG's Exif is found in its eXIf chunk or in a text chunk (tEXt, zTXt or iTXt) holding a raw
// Exif profile, taken and read as exiv2 takes and reads it (under a keyword that starts "Raw
// profile type exif" or "APP1"; the TIFF block after the profile's first "Exif\0\0"); before the
// pixel data, or after them up to the end chunk as far as the last kExifTailBytes reach (some
// writers put the eXIf chunk there). Only the chunks that follow one another from the image header
// on count, never bytes inside a chunk's data that look like one. Its capture time counts; its orientation does not: a PNG is shown as stored, by every reader. The
// compressed text chunks of one file are inflated to at most two of the largest profiles in all
// (each of a few kilobytes may inflate to megabytes): those past that are passed over.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The largest picture the library hands out: 100 megapixels (400 MB once decoded), well above
// any camera's and far above what the editor and the collage take.
inline constexpr uint64_t kLibraryMaxPixels = 100ull * 1000 * 1000;
// The most bytes an Exif block is read from (a JPEG's APP1 segment holds at most 64 KB; a PNG's
// chunk has no such bound, and a raw profile spells every byte as two hex digits).
inline constexpr size_t kMaxExifBytes = 1024 * 1024;
// How far before a PNG's end chunk its Exif is looked for when none precedes the pixel data: an
// eXIf chunk as large as a camera's Exif and the text chunks writers put after it.
inline constexpr size_t kExifTailBytes = 80 * 1024;

struct PictureFile {
  enum class Kind { JPEG, PNG, HEIF };
  Kind kind = Kind::JPEG;
  // Pixels as stored, before the orientation is applied. A HEIF's are its size once its own
  // transforms (rotation, mirror, crop) are applied: its decoder hands it out upright.
  int width = 0, height = 0;
  int exifOrientation = 1;    // 1..8; always 1 for a PNG and a HEIF, which are shown as stored
  // Exif DateTimeOriginal as written ("yyyy:MM:dd HH:mm:ss", the camera's local time); empty
  // when the file has none.
  std::string dateTimeOriginal;
  // The JPEG thumbnail inside a JPEG's Exif header: its offset in the file and its length (0
  // when there is none; a PNG's Exif thumbnail is not used).
  long long thumbnailOffset = 0, thumbnailLength = 0;
  // Where the TIFF block of the Exif header these facts come from lies (the JPEG segment
  // readExifPayload chose, the PNG chunk readExifBlock chose): the offset in the file and the
  // length (at most kMaxExifBytes; 0 when there is none) of the bytes that hold it, and how they
  // hold it. The metadata reader reads these bytes and no others, and takes the block out of them
  // through exifBlockOf, so every reader of the file takes its Exif from one block.
  enum class ExifEncoding {
    Plain,           // the TIFF block itself (a JPEG's APP1 segment, a PNG's eXIf chunk)
    PNGTextProfile,  // type and data of a PNG text chunk holding a raw Exif profile
    // A HEIF's Exif item, which its container places (possibly in pieces): read through the HEIF
    // reader (heifExif, platform/assets/HeifPictures.h), never by exifOffset; exifLength is the
    // TIFF block's length.
    HEIFItem,
  };
  long long exifOffset = 0, exifLength = 0;
  ExifEncoding exifEncoding = ExifEncoding::Plain;
};

// What an Exif header (an APP1 segment's body: "Exif\0\0" and a TIFF block) says. Anything in
// it that does not add up is skipped.
struct ExifFacts {
  int orientation = 1;           // 1..8
  std::string dateTimeOriginal;  // as in PictureFile
  // The JPEG thumbnail of its second directory: offset in the TIFF block and length (0: none).
  uint32_t thumbnailOffset = 0, thumbnailLength = 0;
};
// The facts of an APP1 segment's body, or nullopt when it is no Exif header: it does not start
// "Exif\0\0", or what follows is no TIFF block that readExifBlock takes. This chooses the segment
// for every reader: of a JPEG's APP1 segments, the first this takes decides, and the ones before
// it are passed over, by the reader of headers, both decoders and the metadata reader alike.
std::optional<ExifFacts> readExifPayload(const uint8_t* payload, size_t size);
// The facts of a TIFF block, or nullopt when it is a writer's stub: it cannot be a TIFF header
// ("II" or "MM" and 42 in that byte order; zeros or anything else, however long), or it names
// nothing (its first directory lies past its end, does not fit whole, or has no entries and links
// no second one that has: a thumbnail alone counts). Of a PNG's chunks that may hold Exif, the
// first whose block this takes decides, as a JPEG's first Exif segment does.
std::optional<ExifFacts> readExifBlock(const uint8_t* tiff, size_t size);
// The TIFF block that the `size` bytes a PictureFile names by exifOffset and exifLength hold, as
// `encoding` says: the bytes themselves, or the raw profile of a PNG text chunk decoded (hex
// digits, inflated first when the chunk is compressed). Empty when they hold none.
std::vector<uint8_t> exifBlockOf(PictureFile::ExifEncoding encoding, const uint8_t* stored, size_t size);

// Whether `path` is a regular file, a link followed to what it leads to; false with `reason` (a
// phrase that follows "the file", e.g. "is a named pipe, not a picture file") for anything else.
// `error` (when given) is the errno of the system call that failed ("cannot be opened (...)"),
// 0 when the file is refused by its type. Nothing is opened.
bool isRegularFile(const std::string& path, std::string* reason = nullptr, int* error = nullptr);
// The file at `path` opened read-only when it is a regular file, checked before and after the
// open; -1 with `reason` and `error` as above. The caller closes it.
int openRegularFile(const std::string& path, std::string* reason = nullptr, int* error = nullptr);

// nullopt with `reason` (a phrase that follows "the file", e.g. "is a truncated JPEG") for a file
// that is no picture by the rules above. Every read goes through readFileAt (FileManager.h); when
// one fails, or ends before the size the descriptor reported, the file is refused as "cannot be
// read" with the error, and `readError` (when given) is that errno (kReadEndedEarly for a read
// that ended early): the refusal is then the disk's or the network's, not the bytes', and the same
// file may read whole a moment later. `readError` is 0 for every other outcome.
std::optional<PictureFile> readPictureFile(const std::string& path, std::string* reason, int* readError = nullptr);
// The same for a regular file already open (openRegularFile), read where it lies and left open:
// what is read is the file that was opened, whatever its name leads to meanwhile.
std::optional<PictureFile> readPictureFile(int fd, std::string* reason, int* readError = nullptr);
// The same for a picture already in memory (the thumbnail inside a JPEG's Exif header).
std::optional<PictureFile> readPictureBytes(const uint8_t* bytes, size_t size, std::string* reason = nullptr);

// Whether a file's first `n` bytes are those of a HEIF still picture (an ISO media file whose
// type box names a HEIF image brand).
bool looksLikeHeif(const uint8_t* head, size_t n);
// The reader of HEIF headers: what a PictureFile says of the `size` bytes `read` hands out (false
// for a read that failed), or nullopt with `reason` as readPictureFile gives it. HEIF needs a
// library of its own, which only the photo library links: it installs its reader when it is
// linked in, and until then a HEIF file is refused as one that cannot be read here.
using HeifHeaderReader = std::optional<PictureFile> (*)(const std::function<bool(long long, size_t, uint8_t*)>& read,
                                                        long long size, std::string* reason);
void setHeifHeaderReader(HeifHeaderReader reader);

// The one table between Exif orientations (1..8) and UIImageOrientation (0..7). An Exif value out
// of range is Up; an orientation out of range is 1.
int orientationOfExif(int exifOrientation);
int exifOfOrientation(int orientation);

}  // namespace platform
