/*
 * Defines the database entity of a photo record and answers questions from its attributes: whether
 * it is a series, whether its size and metadata are usable, and which dictionary describes it.
 * Attributes are read through valueForKey on each call, with null meaning unset. The answers come
 * from the record alone, except that the size checks may load the picture.
 */
#include "app/foundation/Models/Photo_v1.h"

#include <mutex>

#include "app/foundation/Album/ExtImage.h"
#include "app/foundation/Album/ImagePathHelper.h"

using platform::Dictionary;
using platform::NSAttributeDescription;
using platform::NSAttributeType;
using platform::Value;

std::shared_ptr<platform::NSEntityDescription> Photo_v1::entityDescription() {
  // These names are the keys the accessors pass to valueForKey and setValueForKey, so a name
  // changed here must change there too.
  std::vector<NSAttributeDescription> attrs = {
      {"creationdate", NSAttributeType::Date, true, Value()},
      {"creationday", NSAttributeType::String, true, Value()},
      {"filename", NSAttributeType::String, true, Value()},
      {"asseturl", NSAttributeType::String, true, Value()},
      {"size", NSAttributeType::Integer64, true, Value()},
      {"pixelwidth", NSAttributeType::Double, true, Value()},
      {"pixelheight", NSAttributeType::Double, true, Value()},
      {"orientation", NSAttributeType::Integer32, true, Value()},
      {"dpiwidth", NSAttributeType::Double, true, Value()},
      {"dpiheight", NSAttributeType::Double, true, Value()},
      {"cofilecount", NSAttributeType::Integer32, true, Value()},
      {"gps", NSAttributeType::Transformable, true, Value()},
      {"exif", NSAttributeType::Transformable, true, Value()},
      {"tiff", NSAttributeType::Transformable, true, Value()},
  };
  return std::make_shared<platform::NSEntityDescription>("Photo_v1", "Photo_v1", std::move(attrs));
}

void Photo_v1::registerClass() {
  static std::once_flag once;
  std::call_once(once, [] { platform::NSManagedObject::registerClass<Photo_v1>("Photo_v1"); });
}

std::shared_ptr<platform::NSManagedObjectModel> Photo_v1::managedObjectModel() {
  registerClass();
  return std::make_shared<platform::NSManagedObjectModel>(
      std::vector<std::shared_ptr<platform::NSEntityDescription>>{entityDescription()});
}

std::optional<std::string> Photo_v1::filename() const {
  Value v = valueForKey("filename");
  if (const std::string* s = v.string()) return *s;
  return std::nullopt;
}

bool Photo_v1::isHDRPhoto() const {
  Value c = cofilecount();
  // An unset count and a count of 1 both mean a single picture; 2 or more make a series.
  return !c.isNull() && c.integerValue() > 1;
}

namespace {
bool validSize(Photo_v1& p, double maxW, double maxH) {
  double pw = p.pixelwidth().isNull() ? 0 : p.pixelwidth().doubleValue();
  double ph = p.pixelheight().isNull() ? 0 : p.pixelheight().doubleValue();
  // Stored dimensions settle only the clear case, both known and below the limits, without loading
  // anything. Otherwise the full picture decides, and there a side equal to the limit passes: a
  // stored width of 4500 against 4500 loads the picture, and 4500 > 4500 is false.
  if (pw > 0 && pw < maxW && ph > 0 && ph < maxH) return true;
  auto img = ImagePathHelper::fullImageOfPhto(&p);
  if (!img) return true;
  if (img->size().width > maxW) return false;
  if (img->size().height > maxH) return false;
  return true;
}

bool nonEmptyDictionary(const Value& v) {
  const Dictionary* d = v.dictionary();
  return d && !d->empty();
}
}  // namespace

bool Photo_v1::isValidSizeForEdit() { return validSize(*this, 4500, 8000); }
// A record of 4000 by 6000 passes for editing on its stored size. Here 6000 exceeds 4500, so the
// picture is loaded, and refused if it is that high too.
bool Photo_v1::isValidSizeForCollage() { return validSize(*this, 4500, 4500); }

bool Photo_v1::isValidGPS() const {
  // This local keeps alive the Value that the dictionary pointer comes from.
  const Value gpsValue = gps();
  const Dictionary* g = gpsValue.dictionary();
  if (!g) return false;
  const Value* lat = g->get("Latitude");
  const Value* lon = g->get("Longitude");
  if (!lat || !lon || lat->isNull() || lon->isNull()) return false;
  return !(lat->doubleValue() == 0.0 && lon->doubleValue() == 0.0);
}

bool Photo_v1::isValidTiff() const { return nonEmptyDictionary(tiff()); }
bool Photo_v1::isValidExif() const { return nonEmptyDictionary(exif()); }

Dictionary Photo_v1::metadata() const {
  Dictionary d;
  // An unset attribute leaves its key out, so readers must test for presence.
  auto put = [&](const char* key, const Value& v) {
    if (!v.isNull()) d.set(key, v);
  };
  put(kExtImageMetadataFileName, valueForKey("filename"));
  put("{GPS}", gps());
  put("{TIFF}", tiff());
  put("{Exif}", exif());
  put("DPIWidth", dpiwidth());
  put("DPIHeight", dpiheight());
  put("Orientation", orientation());
  put("PixelWidth", pixelwidth());
  put("PixelHeight", pixelheight());
  return d;
}

Dictionary Photo_v1::metadataForExport() const {
  Dictionary d;
  if (Value f = valueForKey("filename"); !f.isNull()) d.set(kExtImageMetadataFileName, f);
  if (Value g = gps(); !g.isNull()) d.set("{GPS}", g);
  // The removals work on a copy. A record without Exif still gets the key, with an empty
  // dictionary, unlike in metadata(); TIFF is handled the same way.
  Dictionary exifCopy;
  const Value exifValue = exif();
  if (const Dictionary* e = exifValue.dictionary()) exifCopy = *e;
  exifCopy.remove("PixelXDimension");
  exifCopy.remove("PixelYDimension");
  d.set("{Exif}", Value(exifCopy));
  Dictionary tiffCopy;
  const Value tiffValue = tiff();
  if (const Dictionary* t = tiffValue.dictionary()) tiffCopy = *t;
  tiffCopy.remove("Orientation");
  d.set("{TIFF}", Value(tiffCopy));
  d.remove("Orientation");
  return d;
}
