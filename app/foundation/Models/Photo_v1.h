#pragma once
// One photo or HDR series of the app's album: the record of entity "Photo_v1" in the local
// database. Its files are named from `filename` (see ImagePathHelper).
#include <memory>
#include <optional>
#include <string>

#include "platform/data/CoreData.h"

class Photo_v1 : public platform::NSManagedObject {
 public:
  // The entity with its 14 attributes (the compiled model of the album store).
  static std::shared_ptr<platform::NSEntityDescription> entityDescription();
  static std::shared_ptr<platform::NSManagedObjectModel> managedObjectModel();
  // Makes the store create Photo_v1 objects for the entity (done by managedObjectModel()).
  static void registerClass();

  // Attribute access; values are null when unset.
  platform::Value creationdate() const { return valueForKey("creationdate"); }
  void setCreationdate(platform::Value v) { setValueForKey(std::move(v), "creationdate"); }
  platform::Value creationday() const { return valueForKey("creationday"); }
  void setCreationday(platform::Value v) { setValueForKey(std::move(v), "creationday"); }
  // The file name when it is a string, else empty optional.
  std::optional<std::string> filename() const;
  void setFilename(const std::string& v) { setValueForKey(platform::Value(v), "filename"); }
  platform::Value asseturl() const { return valueForKey("asseturl"); }
  platform::Value size() const { return valueForKey("size"); }
  void setSize(platform::Value v) { setValueForKey(std::move(v), "size"); }
  platform::Value pixelwidth() const { return valueForKey("pixelwidth"); }
  void setPixelwidth(platform::Value v) { setValueForKey(std::move(v), "pixelwidth"); }
  platform::Value pixelheight() const { return valueForKey("pixelheight"); }
  void setPixelheight(platform::Value v) { setValueForKey(std::move(v), "pixelheight"); }
  platform::Value orientation() const { return valueForKey("orientation"); }
  void setOrientation(platform::Value v) { setValueForKey(std::move(v), "orientation"); }
  platform::Value dpiwidth() const { return valueForKey("dpiwidth"); }
  void setDpiwidth(platform::Value v) { setValueForKey(std::move(v), "dpiwidth"); }
  platform::Value dpiheight() const { return valueForKey("dpiheight"); }
  void setDpiheight(platform::Value v) { setValueForKey(std::move(v), "dpiheight"); }
  platform::Value cofilecount() const { return valueForKey("cofilecount"); }
  void setCofilecount(platform::Value v) { setValueForKey(std::move(v), "cofilecount"); }
  platform::Value gps() const { return valueForKey("gps"); }
  void setGps(platform::Value v) { setValueForKey(std::move(v), "gps"); }
  platform::Value exif() const { return valueForKey("exif"); }
  void setExif(platform::Value v) { setValueForKey(std::move(v), "exif"); }
  platform::Value tiff() const { return valueForKey("tiff"); }
  void setTiff(platform::Value v) { setValueForKey(std::move(v), "tiff"); }

  bool isHDRPhoto() const;
  bool isValidSizeForEdit();
  bool isValidSizeForCollage();
  // Both coordinates present; only the exact position (0, 0) counts as "no position" (a
  // coordinate within one degree of the equator or the prime meridian is a real place).
  bool isValidGPS() const;
  bool isValidTiff() const;
  bool isValidExif() const;
  // The record described for an ExtImage.
  platform::Dictionary metadata() const;
  // The record described for the system photo library: Exif without the pixel dimensions, TIFF
  // without the orientation. The stored record is left as it is.
  platform::Dictionary metadataForExport() const;
};
using Photo_v1Ptr = std::shared_ptr<Photo_v1>;
