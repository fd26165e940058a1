#pragma once
// Image metadata as the app passes it around: a dictionary with "PixelWidth", "PixelHeight",
// "Orientation" (EXIF 1..8), "DPIWidth", "DPIHeight", and the groups "{Exif}", "{TIFF}" and "{GPS}"
// under the key names the app uses. Read from and written into JPEG data with exiv2.
//
// {GPS} is read the standard way: unsigned "Latitude"/"Longitude" with "LatitudeRef" ("N"/"S")
// and "LongitudeRef" ("E"/"W"); when written, a negative value without a reference letter is
// taken as south or west.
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

// The metadata of an image file's bytes; null with `error` when they are no readable image.
Value readImageMetadata(const Data& bytes, std::string* error = nullptr);
// The metadata of a picture file as the library reads it, through readFileAt: PixelWidth,
// PixelHeight and Orientation as the header reader gives them (PictureFile.h), as everywhere else
// in the app; DPI, {Exif}, {TIFF} and {GPS} as exiv2 reads them from the Exif header that reader
// chose, and from no other (without them when there is none or exiv2 refuses it). Null with
// `error` for a file that is no readable picture, or whose Exif header cannot be read.
Value readImageMetadataFromFile(const std::string& path, std::string* error = nullptr);
// The same of the picture file open at `fd` (left open) whose header, read from that descriptor,
// is `header`: all of it is of the version opened.
Value readImageMetadataOfFile(int fd, const PictureFile& header, std::string* error = nullptr);
// A copy of JPEG bytes carrying `metadata` (keys absent from it are left as they were; the pixel
// size keys describe the picture and are not written). Empty with `error` on failure.
Data writeImageMetadata(const Data& jpeg, const Value& metadata, std::string* error = nullptr);

}  // namespace platform
