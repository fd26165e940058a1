#pragma once
// The record a photo travels in between screens: one exposure for an ordinary photo, several for
// an HDR series, plus the photo's metadata. An exposure holds a decoded picture, JPEG data or
// both; each is made from the other on first use and kept.
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/graphics/UIImage.h"

enum ExposureTag : int { ExposureDark = 0, ExposureBright = 1, ExposurePlain = 2 };

// Keys the app adds to the platform's image-property dictionary.
inline constexpr const char* kExtImageMetadataFileName = "ExtImageMetadataFileName";
inline constexpr const char* kExtImageMetadataCreationDate = "ExtImageMetadataCreationDate";

class ExposedImage {
 public:
  using UIImagePtr = platform::UIImagePtr;
  ExposedImage(UIImagePtr image, std::optional<platform::Data> jpegRepresentation, int pexposure);
  ExposedImage(UIImagePtr image, std::optional<platform::Data> jpegRepresentation, UIImagePtr fullscreenImage,
               int pexposure);
  ExposedImage(UIImagePtr image, std::optional<platform::Data> jpegRepresentation, UIImagePtr fullscreenImage,
               UIImagePtr thumbnailImage, int pexposure);

  // Decoded from the JPEG data on first use when no picture is held.
  UIImagePtr image();
  UIImagePtr fullImage() { return image(); }
  void setImage(UIImagePtr image) { image_ = std::move(image); }
  // Encoded at quality 1.0 on first use when no data are held.
  const std::optional<platform::Data>& jpegRepresentation();
  void setJpegRepresentation(std::optional<platform::Data> data) { jpeg_ = std::move(data); }
  UIImagePtr fullscreenImage() const { return fullscreen_; }
  void setFullscreenImage(UIImagePtr image) { fullscreen_ = std::move(image); }
  UIImagePtr thumbnailImage() const { return thumbnail_; }
  void setThumbnailImage(UIImagePtr image) { thumbnail_ = std::move(image); }
  int exposure() const { return exposure_; }

 private:
  UIImagePtr image_;
  std::optional<platform::Data> jpeg_;
  UIImagePtr fullscreen_, thumbnail_;
  int exposure_ = ExposurePlain;
};
using ExposedImagePtr = std::shared_ptr<ExposedImage>;

class ExtImage {
 public:
  using UIImagePtr = platform::UIImagePtr;
  // initWithImages:metaData:
  ExtImage(std::vector<ExposedImagePtr> images, platform::Dictionary metaData);
  // initWithImage:fullscreenImage:metaData: — one plain exposure without JPEG data.
  ExtImage(UIImagePtr image, UIImagePtr fullscreenImage, platform::Dictionary metaData);

  // At least one exposure and no empty element.
  bool isValid() const;
  bool isHDR() const;
  UIImagePtr fullImage();
  // Empty optional when there are no exposures; entries may be null.
  std::optional<std::vector<UIImagePtr>> fullImages();
  std::optional<platform::Data> jpegRepresentationOfFullImage();
  // The first exposure's, or the full-screen copy of the full picture kept in it.
  UIImagePtr fullscreenImage();
  UIImagePtr brightImage();
  UIImagePtr darkImage();
  std::vector<UIImagePtr> plainImages();
  bool isValidSizeForEdit();
  bool isValidSizeForCollage();

  const std::vector<ExposedImagePtr>& images() const { return images_; }
  const platform::Dictionary& metaData() const { return metaData_; }
  platform::Dictionary& metaData() { return metaData_; }
  void setMetaData(platform::Dictionary d) { metaData_ = std::move(d); }
  bool isFromSystemAlbum() const { return isFromSystemAlbum_; }
  void setIsFromSystemAlbum(bool v) { isFromSystemAlbum_ = v; }

 private:
  std::vector<ExposedImagePtr> images_;
  platform::Dictionary metaData_;
  bool isFromSystemAlbum_ = false;
};
using ExtImagePtr = std::shared_ptr<ExtImage>;
