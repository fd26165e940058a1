// exiv2 between picture files and the app's metadata dictionaries.
#include "platform/assets/ImageMetadata.h"

#include "platform/assets/HeifPictures.h"

#include "platform/foundation/FileManager.h"

#include <exiv2/exiv2.hpp>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

namespace {

void quietExiv2() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// exiv2 keeps process-wide state for XMP (its toolkit, set up on first use; the namespaces it
// registers and drops as it reads a packet, walked as it writes one), which two threads at once
// corrupt: photos carrying XMP written at the same time (the library writes on a concurrent queue)
// crashed in it. Reading and writing a whole picture through exiv2, the one use of XMP here, takes
// this lock; reading an Exif block alone does not need it.
std::mutex& wholePictureLock() {
  static std::mutex m;
  return m;
}

enum class Kind { Int, Real, Text, IntArray };
// Which numbers mean what their key says: the Exif types of all but the exposure bias are
// unsigned, so a negative value (a signed type, a rational of another sign) says nothing.
enum class Range { Any, NotNegative };

struct KeyMap {
  const char* name;  // the app's key inside its group
  const char* exif;  // exiv2 key
  Kind kind;
  Range range = Range::NotNegative;
};

const KeyMap exifKeys[] = {
    {"PixelXDimension", "Exif.Photo.PixelXDimension", Kind::Int},
    {"PixelYDimension", "Exif.Photo.PixelYDimension", Kind::Int},
    {"ISOSpeedRatings", "Exif.Photo.ISOSpeedRatings", Kind::IntArray},
    {"FNumber", "Exif.Photo.FNumber", Kind::Real},
    {"FocalLength", "Exif.Photo.FocalLength", Kind::Real},
    {"ExposureTime", "Exif.Photo.ExposureTime", Kind::Real},
    {"ExposureBiasValue", "Exif.Photo.ExposureBiasValue", Kind::Real, Range::Any},
    {"Flash", "Exif.Photo.Flash", Kind::Int},
    {"WhiteBalance", "Exif.Photo.WhiteBalance", Kind::Int},
    {"ExposureMode", "Exif.Photo.ExposureMode", Kind::Int},
    {"DateTimeOriginal", "Exif.Photo.DateTimeOriginal", Kind::Text},
    {"DateTimeDigitized", "Exif.Photo.DateTimeDigitized", Kind::Text},
};

// {TIFF} "Orientation" is not among them: it is the header reader's, read and written apart.
const KeyMap tiffKeys[] = {
    {"Make", "Exif.Image.Make", Kind::Text},
    {"Model", "Exif.Image.Model", Kind::Text},
    {"Software", "Exif.Image.Software", Kind::Text},
    {"HostComputer", "Exif.Image.HostComputer", Kind::Text},
    {"DateTime", "Exif.Image.DateTime", Kind::Text},
};

constexpr const char* kOrientationKey = "Exif.Image.Orientation";

// ---- reading: every value exiv2 holds goes through one guarded look ----------------------------
//
// exiv2 keeps a datum whose value it could not read (a count of 0, data past the block, a type
// that does not fit) with no value at all, and its conversions throw on a position past the values
// they have. Each look checks the type and count first, takes exiv2's own word on whether the
// conversion worked, and leaves out what it did not read: the rest of the header is kept.

bool isNumeric(Exiv2::TypeId type) {
  switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: return true;
    default: return false;
  }
}

// The `n`th value of a numeric datum as exiv2 converts it; nullopt where it holds none there, or
// cannot convert it (a denominator of 0, a number out of range), or it is not finite.
std::optional<double> realAt(const Exiv2::Exifdatum& d, long n) {
  try {
    if (n < 0 || n >= d.count() || !isNumeric(d.typeId())) return std::nullopt;
    const Exiv2::Value& v = d.value();
    // A rational is divided in double precision: exiv2's toFloat divides in single precision,
    // which makes a camera's f/1.8 into 1.7999999523 (shown as "1.7") and moves a position by
    // metres.
    auto divided = [](const auto& r) -> std::optional<double> {
      if (r.second == 0) return std::nullopt;
      return static_cast<double>(r.first) / static_cast<double>(r.second);
    };
    if (const auto* u = dynamic_cast<const Exiv2::URationalValue*>(&v)) return divided(u->value_.at(static_cast<size_t>(n)));
    if (const auto* s = dynamic_cast<const Exiv2::RationalValue*>(&v)) return divided(s->value_.at(static_cast<size_t>(n)));
    const double x = v.toFloat(n);
    if (!v.ok() || !std::isfinite(x)) return std::nullopt;
    return x;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<int64_t> integerAt(const Exiv2::Exifdatum& d, long n) {
  try {
    if (n < 0 || n >= d.count() || !isNumeric(d.typeId())) return std::nullopt;
    const Exiv2::Value& v = d.value();
    const long x = v.toLong(n);
    if (!v.ok()) return std::nullopt;
    return static_cast<int64_t>(x);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An ASCII datum's text up to its first NUL; nullopt for another type or an empty text.
std::optional<std::string> textOf(const Exiv2::Exifdatum& d) {
  try {
    if (d.typeId() != Exiv2::asciiString || d.count() == 0) return std::nullopt;
    std::string s = d.value().toString();
    if (const size_t nul = s.find('\0'); nul != std::string::npos) s.erase(nul);
    if (s.empty()) return std::nullopt;
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool inRange(double v, Range range) { return range == Range::Any || v >= 0; }

// The value of a datum for its key; null when it is left out. A key of one value (all but the ISO
// ratings) takes a datum of exactly one, as the header reader takes the orientation.
Value readDatum(const Exiv2::Exifdatum& d, const KeyMap& k) {
  switch (k.kind) {
    case Kind::Int: {
      const auto v = d.count() == 1 ? integerAt(d, 0) : std::nullopt;
      return v && inRange(static_cast<double>(*v), k.range) ? Value(*v) : Value();
    }
    case Kind::Real: {
      const auto v = d.count() == 1 ? realAt(d, 0) : std::nullopt;
      return v && inRange(*v, k.range) ? Value(*v) : Value();
    }
    case Kind::Text: {
      const auto s = textOf(d);
      return s ? Value(*s) : Value();
    }
    case Kind::IntArray: {
      Array a;
      for (long i = 0; i < d.count(); ++i) {
        const auto v = integerAt(d, i);
        if (!v || !inRange(static_cast<double>(*v), k.range)) return Value();
        a.push_back(Value(*v));
      }
      return a.empty() ? Value() : Value(a);
    }
  }
  return Value();
}

// Degrees, minutes and seconds (one to three values, none negative) as degrees; nullopt when a
// value is unreadable or the angle passes `limit`.
std::optional<double> angleOf(const Exiv2::Exifdatum& d, double limit) {
  const long n = d.count();
  if (n < 1 || n > 3) return std::nullopt;
  double angle = 0, unit = 1;
  for (long i = 0; i < n; ++i, unit *= 60) {
    const auto v = realAt(d, i);
    if (!v || *v < 0) return std::nullopt;
    angle += *v / unit;
  }
  if (!std::isfinite(angle) || angle > limit) return std::nullopt;
  return angle;
}

// What the app keeps of an Exif header, added to `top` for the picture whose header the app read
// as `header`: the orientation, the resolution (72 where it is not given or says nothing), {Exif},
// {TIFF} and {GPS} when they have anything.
void addExif(const Exiv2::ExifData& exif, const PictureFile& header, Dictionary& top) {
  auto find = [&](const char* key) -> const Exiv2::Exifdatum* {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? nullptr : &*it;
  };
  // The orientation the app shows the picture by: the header reader's, kept wherever the header
  // has the tag, whatever exiv2 reads of it (a type or count writers do not use, a value outside
  // 1..8, a PNG's, which is shown as stored).
  const bool oriented = find(kOrientationKey) || header.exifOrientation != 1;
  const Value orientation(static_cast<int64_t>(header.exifOrientation));
  if (oriented) top.set(kCGImagePropertyOrientation, orientation);
  auto dpi = [&](const char* key) {
    const auto* d = find(key);
    const auto v = d && d->count() == 1 ? realAt(*d, 0) : std::nullopt;
    return Value(v && *v > 0 ? *v : 72.0);
  };
  top.set(kCGImagePropertyDPIWidth, dpi("Exif.Image.XResolution"));
  top.set(kCGImagePropertyDPIHeight, dpi("Exif.Image.YResolution"));
  Dictionary ex, tiff, gps;
  auto keep = [&](const KeyMap& k, Dictionary& into) {
    if (const auto* d = find(k.exif))
      if (Value v = readDatum(*d, k); !v.isNull()) into.set(k.name, v);
  };
  for (const auto& k : exifKeys) keep(k, ex);
  for (const auto& k : tiffKeys) keep(k, tiff);
  if (oriented) tiff.set("Orientation", orientation);
  // A position is kept whole or not at all: both angles within their range, each reference one
  // of its two letters (north and east where a writer left it out).
  auto angle = [&](const char* key, const char* refKey, double limit, const char* pos, const char* neg,
                   std::string* ref) -> std::optional<double> {
    const auto* d = find(key);
    const auto v = d ? angleOf(*d, limit) : std::nullopt;
    if (!v) return std::nullopt;
    *ref = pos;
    if (const auto* r = find(refKey)) {
      const auto s = textOf(*r);
      if (!s || (*s != pos && *s != neg)) return std::nullopt;
      *ref = *s;
    }
    return v;
  };
  std::string latRef, lonRef;
  const auto lat = angle("Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 90, "N", "S", &latRef);
  const auto lon = angle("Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 180, "E", "W", &lonRef);
  if (lat && lon) {
    gps.set("Latitude", Value(*lat));
    gps.set("LatitudeRef", Value(latRef));
    gps.set("Longitude", Value(*lon));
    gps.set("LongitudeRef", Value(lonRef));
  }
  if (const auto* alt = find("Exif.GPSInfo.GPSAltitude")) {
    const auto v = alt->count() == 1 ? realAt(*alt, 0) : std::nullopt;
    if (v && *v >= 0) gps.set("Altitude", Value(*v));
  }
  if (!ex.empty()) top.set(kCGImagePropertyExifDictionary, Value(ex));
  if (!tiff.empty()) top.set(kCGImagePropertyTIFFDictionary, Value(tiff));
  if (!gps.empty()) top.set(kCGImagePropertyGPSDictionary, Value(gps));
}

// exiv2's reading of a TIFF block; empty when there is none or exiv2 refuses it whole (the
// picture is still whole, without its Exif).
Exiv2::ExifData decodeBlock(const std::vector<uint8_t>& block) {
  Exiv2::ExifData exif;
  if (block.empty()) return exif;
  try {
    quietExiv2();
    if (Exiv2::ExifParser::decode(exif, block.data(), static_cast<uint32_t>(block.size())) == Exiv2::invalidByteOrder)
      exif.clear();
  } catch (const std::exception&) {
    exif.clear();
  }
  return exif;
}

// The dictionary of a picture read as `header`, whose Exif block (the one that header names) is
// `block`.
Value metadataOf(const PictureFile& header, const std::vector<uint8_t>& block) {
  Dictionary top;
  top.set(kCGImagePropertyPixelWidth, Value(static_cast<int64_t>(header.width)));
  top.set(kCGImagePropertyPixelHeight, Value(static_cast<int64_t>(header.height)));
  addExif(decodeBlock(block), header, top);
  return Value(top);
}

// What a HEIF's Exif item holds, as the metadata readers take it: the block, or nullopt with
// `error` when the picture has an Exif item that cannot be read (its metadata cannot be read, as a
// JPEG's whose Exif block cannot be read).
std::optional<std::vector<uint8_t>> heifBlock(const HeifExif& exif, std::string* error) {
  if (exif.readError) {
    if (error) *error = "the file " + cannotBeRead(exif.readError);
    return std::nullopt;
  }
  if (exif.unreadable) {
    if (error) *error = "the file has an Exif item that cannot be read";
    return std::nullopt;
  }
  return exif.block;
}

// The Exif block a header names, taken out of the picture's bytes in memory; nullopt with `error`
// as heifBlock says.
std::optional<std::vector<uint8_t>> exifBlockIn(const Data& bytes, const PictureFile& header, std::string* error = nullptr) {
  if (header.kind == PictureFile::Kind::HEIF) {
    return heifBlock(heifExif(
                         [&](long long at, size_t n, uint8_t* out) {
                           if (at < 0 || at > static_cast<long long>(bytes.size()) || n > bytes.size() - static_cast<size_t>(at))
                             return false;
                           std::memcpy(out, bytes.data() + at, n);
                           return true;
                         },
                         static_cast<long long>(bytes.size())),
                     error);
  }
  if (header.exifLength <= 0 || header.exifOffset < 0 || header.exifOffset > static_cast<long long>(bytes.size()) ||
      header.exifLength > static_cast<long long>(bytes.size()) - header.exifOffset)
    return std::vector<uint8_t>();
  return exifBlockOf(header.exifEncoding, bytes.data() + header.exifOffset, static_cast<size_t>(header.exifLength));
}

// A descriptor closed however its reader returns.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// `v` as an Exif rational: the nearest one both of whose terms fit 32 bits (signed for a signed
// key), as "n/d"; nullopt for a number none can hold (not finite, negative for an unsigned key, or
// past 2^32 - 1 over 1). Short exposure times read best as 1/n.
std::optional<std::string> rational(double v, bool isSigned) {
  const double largest = isSigned ? 2147483647.0 : 4294967295.0;
  if (!std::isfinite(v) || (!isSigned && v < 0)) return std::nullopt;
  if (v > 0 && v < 1) {
    const double inv = std::round(1.0 / v);
    if (inv <= largest && std::fabs(1.0 / v - inv) < 1e-6) return "1/" + std::to_string(static_cast<int64_t>(inv));
  }
  for (int64_t den = 10000; den >= 1; den /= 10) {
    const double num = std::round(v * static_cast<double>(den));
    if (std::fabs(num) <= largest) return std::to_string(static_cast<int64_t>(num)) + "/" + std::to_string(den);
  }
  return std::nullopt;
}

std::string dms(double v) {
  v = std::fabs(v);
  long deg = static_cast<long>(v);
  double rest = (v - deg) * 60.0;
  long min = static_cast<long>(rest);
  long sec = static_cast<long>(std::llround((rest - min) * 60.0 * 10000));
  return std::to_string(deg) + "/1 " + std::to_string(min) + "/1 " + std::to_string(sec) + "/10000";
}

// The datum of `key` set anew from its text form, in the type exiv2 gives the key: every datum the
// header held under it goes (one of another type or count would stay as it was, or be written
// twice). Text the key's type cannot hold (a number past its range, no number) leaves the key as
// it was: exiv2 would keep the datum with no value and write an entry of none.
void replaceDatum(Exiv2::ExifData& exif, const std::string& key, const std::optional<std::string>& text) {
  if (!text) return;
  const Exiv2::ExifKey k(key);
  Exiv2::Value::AutoPtr value = Exiv2::Value::create(k.defaultTypeId());
  if (value->read(*text) != 0 || value->count() == 0) return;
  for (auto it = exif.findKey(k); it != exif.end(); it = exif.findKey(k)) exif.erase(it);
  exif.add(k, value.get());
}

void writeDatum(Exiv2::ExifData& exif, const KeyMap& k, const Value& v) {
  switch (k.kind) {
    case Kind::Int: return replaceDatum(exif, k.exif, std::to_string(v.integerValue()));
    case Kind::Real: return replaceDatum(exif, k.exif, rational(v.doubleValue(), k.range == Range::Any));
    case Kind::Text: return replaceDatum(exif, k.exif, v.stringValue());
    case Kind::IntArray: {
      std::string s;
      if (const Array* a = v.array())
        for (const auto& e : *a) {
          if (!s.empty()) s += ' ';
          s += std::to_string(e.integerValue());
        }
      else s = std::to_string(v.integerValue());
      return replaceDatum(exif, k.exif, s);
    }
  }
}

// JPEG bytes without any segment tagged Exif, so that the one exiv2 writes is the picture's only
// Exif header, written anew from what it is given. The picture as it stands would not do: exiv2
// takes the first segment tagged Exif (a writer's stub included, which it refuses whole), drops
// only that one, and puts its own after the JFIF segment, behind any other Exif segment, which
// every reader would then take; and where the block allows, it writes values in place, at the
// offsets the block gives, inside the block's own directories when they point there. The bytes
// are a picture the header reader took: each segment's length fits.
Data withoutExifSegments(const Data& jpeg) {
  Data out(jpeg.begin(), jpeg.begin() + 2);
  size_t pos = 2;
  while (pos + 1 < jpeg.size() && jpeg[pos] == 0xFF) {
    size_t at = pos + 1;
    while (at < jpeg.size() && jpeg[at] == 0xFF) ++at;  // fill bytes
    if (at + 2 >= jpeg.size()) break;
    const unsigned marker = jpeg[at];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      out.insert(out.end(), jpeg.begin() + static_cast<long>(pos), jpeg.begin() + static_cast<long>(at) + 1);
      pos = at + 1;
      continue;
    }
    if (marker == 0xDA) break;
    const size_t length = (static_cast<size_t>(jpeg[at + 1]) << 8) | jpeg[at + 2];
    const size_t end = at + 1 + length;
    if (length < 2 || end > jpeg.size()) break;
    const bool exif = marker == 0xE1 && length >= 8 && std::memcmp(jpeg.data() + at + 3, "Exif\0\0", 6) == 0;
    if (!exif) out.insert(out.end(), jpeg.begin() + static_cast<long>(pos), jpeg.begin() + static_cast<long>(end));
    pos = end;
  }
  out.insert(out.end(), jpeg.begin() + static_cast<long>(pos), jpeg.end());
  return out;
}

// Whether an Exif header has a thumbnail directory (IFD1).
bool hasThumbnail(const Exiv2::ExifData& exif) {
  for (const auto& d : exif)
    if (d.groupName() == "Thumbnail") return true;
  return false;
}

// The bytes of `image` (opened on a picture in memory) written with `exif`; empty with `error`
// when they cannot be read back.
Data written(Exiv2::Image& image, const Exiv2::ExifData& exif, std::string* error) {
  image.setExifData(exif);
  image.writeMetadata();
  Exiv2::BasicIo& io = image.io();
  io.seek(0, Exiv2::BasicIo::beg);
  Data out(static_cast<size_t>(io.size()));
  if (io.read(out.data(), static_cast<long>(out.size())) != static_cast<long>(out.size())) {
    if (error) *error = "could not read the written image back";
    return {};
  }
  return out;
}

// An orientation of a metadata dictionary, when it is one (1..8).
std::optional<int> orientationIn(const Value* v) {
  if (!v || !v->isNumber()) return std::nullopt;
  const int64_t o = v->integerValue();
  return o >= 1 && o <= 8 ? std::optional<int>(static_cast<int>(o)) : std::nullopt;
}

}  // namespace

Value readImageMetadata(const Data& bytes, std::string* error) {
  try {
    std::string reason;
    const auto header = readPictureBytes(bytes.data(), bytes.size(), &reason);
    if (!header) {
      if (error) *error = "the image " + reason;
      return Value();
    }
    const auto block = exifBlockIn(bytes, *header, error);
    if (!block) return Value();
    return metadataOf(*header, *block);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return Value();
  }
}

Value readImageMetadataFromFile(const std::string& path, std::string* error) {
  try {
    std::string reason;
    const OpenFile file(openRegularFile(path, &reason));
    if (file.fd() < 0) {
      if (error) *error = "the file " + reason;
      return Value();
    }
    const auto header = readPictureFile(file.fd(), &reason);
    if (!header) {
      if (error) *error = "the file " + reason;
      return Value();
    }
    return readImageMetadataOfFile(file.fd(), *header, error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return Value();
  }
}

Value readImageMetadataOfFile(int fd, const PictureFile& header, std::string* error) {
  try {
    std::vector<uint8_t> block;
    // The Exif block the header reader chose, and no other: exiv2's own choice would take the
    // first segment tagged Exif, a writer's empty stub included, and find nothing in it.
    if (header.kind == PictureFile::Kind::HEIF) {
      auto heif = heifBlock(heifExifOfFile(fd), error);
      if (!heif) return Value();
      block = std::move(*heif);
    } else if (header.exifLength > 0 && header.exifLength <= static_cast<long long>(kMaxExifBytes)) {
      std::vector<uint8_t> stored(static_cast<size_t>(header.exifLength));
      int readError = 0;
      if (readFileAt(fd, stored.data(), stored.size(), header.exifOffset, &readError) != stored.size()) {
        if (error) *error = "the file " + cannotBeRead(readError ? readError : kReadEndedEarly);
        return Value();
      }
      block = exifBlockOf(header.exifEncoding, stored.data(), stored.size());
    }
    return metadataOf(header, block);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return Value();
  }
}

Data writeImageMetadata(const Data& jpeg, const Value& metadata, std::string* error) {
  try {
    quietExiv2();
    std::string reason;
    const auto header = readPictureBytes(jpeg.data(), jpeg.size(), &reason);
    if (!header) {
      if (error) *error = "the image " + reason;
      return {};
    }
    // A PNG is shown as stored: an orientation written into it would not be taken.
    if (header->kind != PictureFile::Kind::JPEG) {
      if (error) *error = "metadata is written into JPEG images only";
      return {};
    }
    // The Exif block every reader of the picture takes, written back as the picture's only one.
    Exiv2::ExifData exif = decodeBlock(exifBlockIn(jpeg, *header).value_or(std::vector<uint8_t>()));
    const Data withoutExif = withoutExifSegments(jpeg);
    const std::lock_guard<std::mutex> whole(wholePictureLock());
    auto image = Exiv2::ImageFactory::open(withoutExif.data(), static_cast<long>(withoutExif.size()));
    if (!image.get()) throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
    image->readMetadata();  // the XMP, IPTC and comment it carries are written back as they are
    // The XMP packet as it was read, byte for byte: exiv2 would write its own serialisation of it,
    // which may come out larger than the one a segment of 64 KB held (a 61,862-byte packet grew
    // past it, and the copy was lost), and is not the writer's own besides.
    image->writeXmpFromPacket(true);
    // The orientation written is one the app shows by: the one given, else the one the app reads
    // of the picture wherever it carries the tag (a value of another type or count, or outside
    // 1..8, is not written back as it stands). {TIFF}'s never overrides the one given.
    std::optional<int> orientation = orientationIn(metadata.get(kCGImagePropertyOrientation));
    const Value* tiffGiven = metadata.get(kCGImagePropertyTIFFDictionary);
    if (!orientation && tiffGiven && tiffGiven->isDictionary()) orientation = orientationIn(tiffGiven->get("Orientation"));
    if (!orientation && (exif.findKey(Exiv2::ExifKey(kOrientationKey)) != exif.end() || header->exifOrientation != 1))
      orientation = header->exifOrientation;
    if (orientation) replaceDatum(exif, kOrientationKey, std::to_string(*orientation));
    if (const Value* d = metadata.get(kCGImagePropertyDPIWidth); d && d->isNumber())
      replaceDatum(exif, "Exif.Image.XResolution", rational(d->doubleValue(), false));
    if (const Value* d = metadata.get(kCGImagePropertyDPIHeight); d && d->isNumber())
      replaceDatum(exif, "Exif.Image.YResolution", rational(d->doubleValue(), false));
    if (const Value* ex = metadata.get(kCGImagePropertyExifDictionary); ex && ex->isDictionary())
      for (const auto& k : exifKeys)
        if (const Value* v = ex->get(k.name); v && !v->isNull()) writeDatum(exif, k, *v);
    if (tiffGiven && tiffGiven->isDictionary())
      for (const auto& k : tiffKeys)
        if (const Value* v = tiffGiven->get(k.name); v && !v->isNull()) writeDatum(exif, k, *v);
    if (const Value* gps = metadata.get(kCGImagePropertyGPSDictionary); gps && gps->isDictionary()) {
      const Value* lat = gps->get("Latitude");
      const Value* lon = gps->get("Longitude");
      if (lat && lon && lat->isNumber() && lon->isNumber() && std::isfinite(lat->doubleValue()) &&
          std::isfinite(lon->doubleValue()) && std::fabs(lat->doubleValue()) <= 90 && std::fabs(lon->doubleValue()) <= 180) {
        // A reference given is written when it is one of its two letters; else the sign says.
        auto ref = [&](const char* key, double v, const char* pos, const char* neg) {
          const Value* r = gps->get(key);
          if (r && r->isString() && (*r->string() == pos || *r->string() == neg)) return *r->string();
          return std::string(v < 0 ? neg : pos);
        };
        replaceDatum(exif, "Exif.GPSInfo.GPSVersionID", "2 2 0 0");
        replaceDatum(exif, "Exif.GPSInfo.GPSLatitudeRef", ref("LatitudeRef", lat->doubleValue(), "N", "S"));
        replaceDatum(exif, "Exif.GPSInfo.GPSLatitude", dms(lat->doubleValue()));
        replaceDatum(exif, "Exif.GPSInfo.GPSLongitudeRef", ref("LongitudeRef", lon->doubleValue(), "E", "W"));
        replaceDatum(exif, "Exif.GPSInfo.GPSLongitude", dms(lon->doubleValue()));
      }
    }
    try {
      return written(*image, exif, error);
    } catch (const Exiv2::AnyError&) {
      // exiv2 refuses to write a thumbnail whose offset is of a type an offset never has, which
      // no reader takes: the copy goes without it rather than not at all.
      if (!hasThumbnail(exif)) throw;
      Exiv2::ExifThumb(exif).erase();
      image = Exiv2::ImageFactory::open(withoutExif.data(), static_cast<long>(withoutExif.size()));
      image->readMetadata();
      image->writeXmpFromPacket(true);
      return written(*image, exif, error);
    }
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return {};
  }
}

}  // namespace platform
