#include "app/foundation/Album/ExtImage.h"

#include "app/foundation/Album/ImagePathHelper.h"

using platform::UIImagePtr;

ExposedImage::ExposedImage(UIImagePtr image, std::optional<platform::Data> jpeg, int pexposure)
    : image_(std::move(image)), jpeg_(std::move(jpeg)), exposure_(pexposure) {}
ExposedImage::ExposedImage(UIImagePtr image, std::optional<platform::Data> jpeg, UIImagePtr fullscreen, int pexposure)
    : image_(std::move(image)), jpeg_(std::move(jpeg)), fullscreen_(std::move(fullscreen)), exposure_(pexposure) {}
ExposedImage::ExposedImage(UIImagePtr image, std::optional<platform::Data> jpeg, UIImagePtr fullscreen,
                           UIImagePtr thumbnail, int pexposure)
    : image_(std::move(image)),
      jpeg_(std::move(jpeg)),
      fullscreen_(std::move(fullscreen)),
      thumbnail_(std::move(thumbnail)),
      exposure_(pexposure) {}

UIImagePtr ExposedImage::image() {
  if (!image_ && jpeg_) image_ = platform::UIImage::imageWithData(*jpeg_);
  return image_;
}

const std::optional<platform::Data>& ExposedImage::jpegRepresentation() {
  if (!jpeg_ && image_) jpeg_ = platform::UIImageJPEGRepresentation(image_, 1.0);
  return jpeg_;
}

ExtImage::ExtImage(std::vector<ExposedImagePtr> images, platform::Dictionary metaData)
    : images_(std::move(images)), metaData_(std::move(metaData)) {}

ExtImage::ExtImage(UIImagePtr image, UIImagePtr fullscreenImage, platform::Dictionary metaData)
    : metaData_(std::move(metaData)) {
  images_.push_back(std::make_shared<ExposedImage>(std::move(image), std::nullopt, std::move(fullscreenImage),
                                                   ExposurePlain));
}

bool ExtImage::isValid() const {
  if (images_.empty()) return false;
  for (const auto& e : images_)
    if (!e) return false;
  return true;
}

bool ExtImage::isHDR() const { return isValid() && images_.size() > 1; }

UIImagePtr ExtImage::fullImage() {
  if (images_.empty() || !images_[0]) return nullptr;
  return images_[0]->image();
}

std::optional<std::vector<UIImagePtr>> ExtImage::fullImages() {
  if (images_.empty()) return std::nullopt;
  std::vector<UIImagePtr> out;
  if (images_.size() == 1) {
    out.push_back(fullImage());
    return out;
  }
  for (auto& e : images_) out.push_back(e ? e->image() : nullptr);
  return out;
}

std::optional<platform::Data> ExtImage::jpegRepresentationOfFullImage() {
  if (!isValid()) return std::nullopt;
  if (const auto& d = images_[0]->jpegRepresentation()) return d;
  return platform::UIImageJPEGRepresentation(fullImage(), 1.0);
}

UIImagePtr ExtImage::fullscreenImage() {
  if (images_.empty() || !images_[0]) return nullptr;
  if (auto f = images_[0]->fullscreenImage()) return f;
  UIImagePtr made = ImagePathHelper::fullScreenImageForImage(fullImage());
  if (made) images_[0]->setFullscreenImage(made);
  return made;
}

UIImagePtr ExtImage::brightImage() {
  for (auto& e : images_)
    if (e && e->exposure() == ExposureBright) return e->image();
  return nullptr;
}

UIImagePtr ExtImage::darkImage() {
  for (auto& e : images_)
    if (e && e->exposure() == ExposureDark) return e->image();
  return nullptr;
}

std::vector<UIImagePtr> ExtImage::plainImages() {
  std::vector<UIImagePtr> out;
  for (auto& e : images_) out.push_back(e ? e->image() : nullptr);
  return out;
}

bool ExtImage::isValidSizeForEdit() {
  UIImagePtr img = fullImage();
  if (!img) return true;
  return !(img->size().width > 4500 || img->size().height > 8000);
}

bool ExtImage::isValidSizeForCollage() {
  UIImagePtr img = fullImage();
  if (!img) return true;
  return !(img->size().width > 4500 || img->size().height > 4500);
}
