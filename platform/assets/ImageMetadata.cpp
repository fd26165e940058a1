// exiv2 between JPEG bytes and the app's metadata dictionaries.
#include "platform/assets/ImageMetadata.h"

#include "platform/foundation/FileManager.h"

#include <exiv2/exiv2.hpp>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform {

namespace {

void quietExiv2() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

enum class Kind { Int, Real, Text, IntArray };

struct KeyMap {
  const char* name;  // the app's key inside its group
  const char* exif;  // exiv2 key
  Kind kind;
};

const KeyMap exifKeys[] = {
    {"PixelXDimension", "Exif.Photo.PixelXDimension", Kind::Int},
    {"PixelYDimension", "Exif.Photo.PixelYDimension", Kind::Int},
    {"ISOSpeedRatings", "Exif.Photo.ISOSpeedRatings", Kind::IntArray},
    {"FNumber", "Exif.Photo.FNumber", Kind::Real},
    {"FocalLength", "Exif.Photo.FocalLength", Kind::Real},
    {"ExposureTime", "Exif.Photo.ExposureTime", Kind::Real},
    {"ExposureBiasValue", "Exif.Photo.ExposureBiasValue", Kind::Real},
    {"Flash", "Exif.Photo.Flash", Kind::Int},
    {"WhiteBalance", "Exif.Photo.WhiteBalance", Kind::Int},
    {"ExposureMode", "Exif.Photo.ExposureMode", Kind::Int},
    {"DateTimeOriginal", "Exif.Photo.DateTimeOriginal", Kind::Text},
    {"DateTimeDigitized", "Exif.Photo.DateTimeDigitized", Kind::Text},
};

const KeyMap tiffKeys[] = {
    {"Make", "Exif.Image.Make", Kind::Text},
    {"Model", "Exif.Image.Model", Kind::Text},
    {"Software", "Exif.Image.Software", Kind::Text},
    {"HostComputer", "Exif.Image.HostComputer", Kind::Text},
    {"DateTime", "Exif.Image.DateTime", Kind::Text},
    {"Orientation", "Exif.Image.Orientation", Kind::Int},
};

std::string rational(double v, bool isSigned) {
  if (!std::isfinite(v)) v = 0;
  if (!isSigned && v < 0) v = 0;
  // Short exposure times read best as 1/n.
  if (v > 0 && v < 1) {
    double inv = 1.0 / v;
    if (std::fabs(inv - std::round(inv)) < 1e-6) return "1/" + std::to_string(static_cast<long>(std::round(inv)));
  }
  long den = 10000;
  long num = static_cast<long>(std::llround(v * den));
  return std::to_string(num) + "/" + std::to_string(den);
}

Value readDatum(const Exiv2::Exifdatum& d, Kind kind) {
  switch (kind) {
    case Kind::Int: return Value(static_cast<int64_t>(d.toLong(0)));
    case Kind::Real: return Value(static_cast<double>(d.toFloat(0)));
    case Kind::Text: {
      std::string s = d.toString();
      while (!s.empty() && s.back() == '\0') s.pop_back();
      return Value(s);
    }
    case Kind::IntArray: {
      Array a;
      for (long i = 0; i < d.count(); ++i) a.push_back(Value(static_cast<int64_t>(d.toLong(i))));
      return Value(a);
    }
  }
  return Value();
}

void writeDatum(Exiv2::ExifData& exif, const char* key, Kind kind, const Value& v) {
  Exiv2::Exifdatum& d = exif[key];
  switch (kind) {
    case Kind::Int: d.setValue(std::to_string(v.integerValue())); return;
    case Kind::Real: {
      bool isSigned = std::string(key) == "Exif.Photo.ExposureBiasValue";
      d.setValue(rational(v.doubleValue(), isSigned));
      return;
    }
    case Kind::Text: d.setValue(v.stringValue()); return;
    case Kind::IntArray: {
      std::string s;
      if (const Array* a = v.array())
        for (const auto& e : *a) s += (s.empty() ? "" : " ") + std::to_string(e.integerValue());
      else s = std::to_string(v.integerValue());
      d.setValue(s);
      return;
    }
  }
}

double degrees(const Exiv2::Exifdatum& d) {
  double deg = d.count() > 0 ? d.toFloat(0) : 0;
  double min = d.count() > 1 ? d.toFloat(1) : 0;
  double sec = d.count() > 2 ? d.toFloat(2) : 0;
  return deg + min / 60.0 + sec / 3600.0;
}

std::string dms(double v) {
  v = std::fabs(v);
  long deg = static_cast<long>(v);
  double rest = (v - deg) * 60.0;
  long min = static_cast<long>(rest);
  long sec = static_cast<long>(std::llround((rest - min) * 60.0 * 10000));
  return std::to_string(deg) + "/1 " + std::to_string(min) + "/1 " + std::to_string(sec) + "/10000";
}

// What the app keeps of an Exif header, added to `top`: Orientation when it is there, the
// resolution (72 where it is not), {Exif}, {TIFF} and {GPS} when they have anything.
void addExif(const Exiv2::ExifData& exif, Dictionary& top) {
  auto find = [&](const char* key) -> const Exiv2::Exifdatum* {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? nullptr : &*it;
  };
  if (auto* o = find("Exif.Image.Orientation")) top.set(kCGImagePropertyOrientation, Value(static_cast<int64_t>(o->toLong())));
  auto dpi = [&](const char* key) {
    auto* d = find(key);
    return d ? Value(static_cast<double>(d->toFloat())) : Value(72.0);
  };
  top.set(kCGImagePropertyDPIWidth, dpi("Exif.Image.XResolution"));
  top.set(kCGImagePropertyDPIHeight, dpi("Exif.Image.YResolution"));
  Dictionary ex, tiff, gps;
  for (const auto& k : exifKeys)
    if (auto* d = find(k.exif)) ex.set(k.name, readDatum(*d, k.kind));
  for (const auto& k : tiffKeys)
    if (auto* d = find(k.exif)) tiff.set(k.name, readDatum(*d, k.kind));
  auto* lat = find("Exif.GPSInfo.GPSLatitude");
  auto* lon = find("Exif.GPSInfo.GPSLongitude");
  if (lat && lon) {
    gps.set("Latitude", Value(degrees(*lat)));
    auto* latRef = find("Exif.GPSInfo.GPSLatitudeRef");
    gps.set("LatitudeRef", Value(latRef ? readDatum(*latRef, Kind::Text).stringValue() : std::string("N")));
    gps.set("Longitude", Value(degrees(*lon)));
    auto* lonRef = find("Exif.GPSInfo.GPSLongitudeRef");
    gps.set("LongitudeRef", Value(lonRef ? readDatum(*lonRef, Kind::Text).stringValue() : std::string("E")));
  }
  if (auto* alt = find("Exif.GPSInfo.GPSAltitude")) gps.set("Altitude", Value(static_cast<double>(alt->toFloat())));
  if (!ex.empty()) top.set(kCGImagePropertyExifDictionary, Value(ex));
  if (!tiff.empty()) top.set(kCGImagePropertyTIFFDictionary, Value(tiff));
  if (!gps.empty()) top.set(kCGImagePropertyGPSDictionary, Value(gps));
}

Value fromImage(Exiv2::Image& image) {
  image.readMetadata();
  Dictionary top;
  top.set(kCGImagePropertyPixelWidth, Value(static_cast<int64_t>(image.pixelWidth())));
  top.set(kCGImagePropertyPixelHeight, Value(static_cast<int64_t>(image.pixelHeight())));
  addExif(image.exifData(), top);
  return Value(top);
}

}  // namespace

namespace {

// The dictionary of an opened image; null with `error` for no image or one without a pixel size.
Value metadataOf(Exiv2::Image::AutoPtr image, std::string* error) {
  if (!image.get()) throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
  Value v = fromImage(*image);
  if (v.get(kCGImagePropertyPixelWidth)->integerValue() <= 0 || v.get(kCGImagePropertyPixelHeight)->integerValue() <= 0) {
    if (error) *error = "the image has no pixel size";
    return Value();
  }
  return v;
}

}  // namespace

Value readImageMetadata(const Data& bytes, std::string* error) {
  quietExiv2();
  try {
    return metadataOf(Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size())), error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return Value();
  }
}

Value readImageMetadataFromFile(const std::string& path, std::string* error) {
  std::string reason;
  const int fd = openRegularFile(path, &reason);
  if (fd < 0) {
    if (error) *error = "the file " + reason;
    return Value();
  }
  Value out;
  if (const auto header = readPictureFile(fd, &reason)) out = readImageMetadataOfFile(fd, *header, error);
  else if (error) *error = "the file " + reason;
  ::close(fd);
  return out;
}

Value readImageMetadataOfFile(int fd, const PictureFile& header, std::string* error) {
  Dictionary top;
  top.set(kCGImagePropertyPixelWidth, Value(static_cast<int64_t>(header.width)));
  top.set(kCGImagePropertyPixelHeight, Value(static_cast<int64_t>(header.height)));
  Exiv2::ExifData exif;
  // The Exif header the header reader chose, and no other: exiv2's own choice would take the first
  // segment tagged Exif, a writer's empty stub included, and find nothing in it.
  if (header.exifLength > 0 && header.exifLength <= 65535) {
    std::vector<uint8_t> tiff(static_cast<size_t>(header.exifLength));
    int readError = 0;
    if (readFileAt(fd, tiff.data(), tiff.size(), header.exifOffset, &readError) != tiff.size()) {
      if (error) *error = "the file " + cannotBeRead(readError ? readError : kReadEndedEarly);
      return Value();
    }
    quietExiv2();
    try {
      if (Exiv2::ExifParser::decode(exif, tiff.data(), static_cast<uint32_t>(tiff.size())) == Exiv2::invalidByteOrder)
        exif.clear();
    } catch (const std::exception&) {
      exif.clear();  // a header exiv2 refuses whole: the picture is still whole, without its Exif
    }
  }
  addExif(exif, top);
  // The orientation is the header reader's, as everywhere else in the app: exiv2 may read a value
  // that reader leaves as stored (a type or count writers do not use, a value outside 1..8).
  if (top.get(kCGImagePropertyOrientation) || header.exifOrientation != 1)
    top.set(kCGImagePropertyOrientation, Value(static_cast<int64_t>(header.exifOrientation)));
  return Value(top);
}

Data writeImageMetadata(const Data& jpeg, const Value& metadata, std::string* error) {
  quietExiv2();
  try {
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    if (!image.get()) throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    if (const Value* o = metadata.get(kCGImagePropertyOrientation); o && o->isNumber()) {
      long v = static_cast<long>(o->integerValue());
      if (v >= 1 && v <= 8) exif["Exif.Image.Orientation"].setValue(std::to_string(v));
    }
    if (const Value* d = metadata.get(kCGImagePropertyDPIWidth); d && d->isNumber())
      exif["Exif.Image.XResolution"].setValue(rational(d->doubleValue(), false));
    if (const Value* d = metadata.get(kCGImagePropertyDPIHeight); d && d->isNumber())
      exif["Exif.Image.YResolution"].setValue(rational(d->doubleValue(), false));
    if (const Value* ex = metadata.get(kCGImagePropertyExifDictionary); ex && ex->isDictionary())
      for (const auto& k : exifKeys)
        if (const Value* v = ex->get(k.name); v && !v->isNull()) writeDatum(exif, k.exif, k.kind, *v);
    if (const Value* tiff = metadata.get(kCGImagePropertyTIFFDictionary); tiff && tiff->isDictionary())
      for (const auto& k : tiffKeys)
        if (const Value* v = tiff->get(k.name); v && !v->isNull()) writeDatum(exif, k.exif, k.kind, *v);
    if (const Value* gps = metadata.get(kCGImagePropertyGPSDictionary); gps && gps->isDictionary()) {
      const Value* lat = gps->get("Latitude");
      const Value* lon = gps->get("Longitude");
      if (lat && lon && lat->isNumber() && lon->isNumber() && std::isfinite(lat->doubleValue()) &&
          std::isfinite(lon->doubleValue()) && std::fabs(lat->doubleValue()) <= 90 && std::fabs(lon->doubleValue()) <= 180) {
        auto ref = [&](const char* key, double v, const char* pos, const char* neg) {
          const Value* r = gps->get(key);
          if (r && r->isString() && !r->string()->empty()) return *r->string();
          return std::string(v < 0 ? neg : pos);
        };
        exif["Exif.GPSInfo.GPSVersionID"].setValue("2 2 0 0");
        exif["Exif.GPSInfo.GPSLatitudeRef"].setValue(ref("LatitudeRef", lat->doubleValue(), "N", "S"));
        exif["Exif.GPSInfo.GPSLatitude"].setValue(dms(lat->doubleValue()));
        exif["Exif.GPSInfo.GPSLongitudeRef"].setValue(ref("LongitudeRef", lon->doubleValue(), "E", "W"));
        exif["Exif.GPSInfo.GPSLongitude"].setValue(dms(lon->doubleValue()));
      }
    }
    image->setExifData(exif);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Data out(static_cast<size_t>(io.size()));
    if (io.read(out.data(), static_cast<long>(out.size())) != static_cast<long>(out.size())) {
      if (error) *error = "could not read the written image back";
      return {};
    }
    return out;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return {};
  }
}

}  // namespace platform
