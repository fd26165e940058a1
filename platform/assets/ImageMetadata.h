#pragma once
// Image metadata as the app passes it around: a dictionary with "PixelWidth", "PixelHeight",
// "Orientation" (EXIF 1..8), "DPIWidth", "DPIHeight", and the groups "{Exif}", "{TIFF}" and "{GPS}"
// under the key names the app uses. Read from JPEG, PNG and HEIF pictures (a HEIF's Exif item
// wherever its TIFF block lies in it: HeifPictures.h) and written into JPEG data with exiv2.
//
// Every reader takes the picture as the header reader (PictureFile.h) reads it: its pixel size, its
// orientation, and the one Exif block that reader chose. "Orientation" and {TIFF} "Orientation"
// are the orientation the app shows the picture by (1 for a PNG), present when the picture carries
// the tag. A value that exiv2 cannot read, or that cannot mean what its key says (of a type or
// count the key does not have, a negative number where the Exif type is unsigned, a number that
// is not finite, a resolution of 0 or less, an angle past 90 or 180 degrees, a reference other
// than its two letters), is left out: the resolution is then 72, the position (both angles and
// both references) is left out whole.
//
// {GPS} is read the standard way: unsigned "Latitude"/"Longitude" with "LatitudeRef" ("N"/"S")
// and "LongitudeRef" ("E"/"W"); when written, a negative value without a reference letter (or
// with another than those two) is taken as south or west.
//
// Every function here may run on several threads at once.
//
// What this stand-in leaves out: maker notes, XMP and IPTC, thumbnails inside the file, keys the
// app never names.
#include "platform/foundation/Value.h"
#include "platform/graphics/PictureFile.h"

#include <string>

namespace platform {

inline constexpr const char* kCGImagePropertyPixelWidth = "PixelWidth";
inline constexpr const char* kCGImagePropertyPixelHeight = "PixelHeight";
inline constexpr const char* kCGImagePropertyOrientation = "Orientation";
inline constexpr const char* kCGImagePropertyDPIWidth = "DPIWidth";
inline constexpr const char* kCGImagePropertyDPIHeight = "DPIHeight";
inline constexpr const char* kCGImagePropertyExifDictionary = "{Exif}";
inline constexpr const char* kCGImagePropertyTIFFDictionary = "{TIFF}";
inline constexpr const char* kCGImagePropertyGPSDictionary = "{GPS}";

// The metadata of an image file's bytes; null with `error` when they are no picture the header
// reader takes.
Value readImageMetadata(const Data& bytes, std::string* error = nullptr);
// The metadata of a picture file as the library reads it, through readFileAt: PixelWidth,
// PixelHeight and Orientation as the header reader gives them (PictureFile.h), as everywhere else
// in the app; DPI, {Exif}, {TIFF} and {GPS} as exiv2 reads them from the Exif block that reader
// chose, and from no other (without them when there is none or exiv2 refuses it). Null with
// `error` for a file that is no readable picture, or whose Exif block cannot be read (a read of
// the file failed, or a HEIF's Exif item holds no block exiv2 reads): a photo is never taken
// without the metadata it carries. Never throws; the file is closed on every path.
Value readImageMetadataFromFile(const std::string& path, std::string* error = nullptr);
// The same of the picture file open at `fd` (left open) whose header, read from that descriptor,
// is `header`: all of it is of the version opened.
Value readImageMetadataOfFile(int fd, const PictureFile& header, std::string* error = nullptr);
// A copy of JPEG bytes carrying `metadata` (keys absent from it are left as they were; the pixel
// size keys describe the picture and are not written), written over the Exif block the header
// reader takes: that block, changed, is the copy's only Exif header, written anew (other Exif
// segments, before or after it, are dropped). A number is written as the nearest value its Exif
// type holds; one that no value of that type can hold (a rational past 32 bits, a flash past a
// SHORT) leaves its key as it was. The orientation written is the top level's, else {TIFF}'s,
// when it is 1..8; else, where the picture carries the tag, the one the app reads of it (never a
// stored value the app does not show by). An Exif thumbnail that exiv2 cannot write (its offset
// of a type an offset never has) is left out of the copy. Empty with `error` for bytes that are no
// JPEG the header reader takes, or on any other failure; never throws.
Data writeImageMetadata(const Data& jpeg, const Value& metadata, std::string* error = nullptr);

}  // namespace platform
