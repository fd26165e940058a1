/*
 * Answers requests for a photo's pictures and data, making missing forms on demand. ExposedImage
 * derives its picture or JPEG data from the other, and ExtImage works over the list of exposures,
 * with element 0 standing for the whole photo. fullscreenImage tries a direct pixel reduction,
 * falls back on ImagePathHelper's drawing, and stores the result in exposure 0. These getters
 * write to the exposures without a lock, so calls on one record from several threads need ordering
 * outside.
 */
#include "app/foundation/Album/ExtImage.h"

#include "app/foundation/Album/ImagePathHelper.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/graphics/CGImage.h"
#include "platform/graphics/Geometry.h"

using platform::UIImagePtr;

namespace {
// The full-screen copy of an upright scale-1 photo, of the size the album's helper gives it,
// reduced by area averaging straight from its pixels on all cores: drawing a 12-megapixel photo
// through a canvas runs on one core and is most of the time it takes to open a photo. Null when
// the picture is of another kind (the caller draws it then).
UIImagePtr areaReducedFullscreen(const UIImagePtr& image) {
  if (!image || image->imageOrientation() != platform::UIImageOrientationUp || image->scale() != 1.0) return nullptr;
  const platform::CGImageRef& src = image->CGImage();
  if (!src || src->width() <= 0 || src->height() <= 0) return nullptr;
  const double w = src->width(), h = src->height();
  // The tighter side decides: 4032 x 3024 gives min(0.149, 0.248), so the copy is 600 x 450.
  const double k = std::min(600.0 / w, 750.0 / h);
  // A picture that already fits the box is left to the caller's drawing, which enlarges it: 300 x
  // 300 becomes 600 x 600 there.
  if (k >= 1.0) return nullptr;
  // A product a hair above a whole number, such as 450.0000000001, would be rounded up to 451 by
  // CGRectIntegral. The drawing helper snaps the same way, so both routes give the same size.
  auto snap = [](double v) { return std::round(v * 1e6) / 1e6; };
  const platform::CGRect r = platform::CGRectIntegral(platform::CGRectMake(0, 0, snap(w * k), snap(h * k)));
  const int dw = static_cast<int>(r.size.width), dh = static_cast<int>(r.size.height);
  if (dw <= 0 || dh <= 0 || dw > src->width() || dh > src->height()) return nullptr;
  // OpenCV reports failures by throwing; turning them into null lets the caller draw the picture
  // instead of losing it.
  try {
    auto out = platform::CGImage::createUninitialized(dw, dh, src->isOpaque());
    if (!out) return nullptr;
    const cv::Mat from(src->height(), src->width(), CV_8UC4, const_cast<uint8_t*>(src->data()), src->bytesPerRow());
    cv::Mat to(dh, dw, CV_8UC4, out->data(), out->bytesPerRow());
    cv::resize(from, to, to.size(), 0, 0, cv::INTER_AREA);
    return platform::UIImage::imageWithCGImage(out, 1.0, platform::UIImageOrientationUp);
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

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
  // The data stay held after decoding. If decoding gives null, nothing is kept and the next call
  // tries again.
  if (!image_ && jpeg_) image_ = platform::UIImage::imageWithData(*jpeg_);
  return image_;
}

const std::optional<platform::Data>& ExposedImage::jpegRepresentation() {
  // The setters do not clear the other form, so whoever replaces the picture must also reset the
  // JPEG data, or the old bytes are returned here.
  if (!jpeg_ && image_) jpeg_ = platform::UIImageJPEGRepresentation(image_, 1.0);
  return jpeg_;
}

ExtImage::ExtImage(std::vector<ExposedImagePtr> images, platform::Dictionary metaData)
    : images_(std::move(images)), metaData_(std::move(metaData)) {}

ExtImage::ExtImage(UIImagePtr image, UIImagePtr fullscreenImage, platform::Dictionary metaData)
    : metaData_(std::move(metaData)) {
  // Tagged plain, so brightImage and darkImage find nothing in a record made this way.
  images_.push_back(std::make_shared<ExposedImage>(std::move(image), std::nullopt, std::move(fullscreenImage),
                                                   ExposurePlain));
}

bool ExtImage::isValid() const {
  if (images_.empty()) return false;
  for (const auto& e : images_)
    if (!e) return false;
  return true;
}

// Decided by the number of exposures, not their tags; one null element makes it false.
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
  // Null entries are kept so that position i still belongs to exposure i.
  for (auto& e : images_) out.push_back(e ? e->image() : nullptr);
  return out;
}

std::optional<platform::Data> ExtImage::jpegRepresentationOfFullImage() {
  if (!isValid()) return std::nullopt;
  // Held data go out byte for byte, which spares a photo loaded from JPEG a second lossy encoding.
  if (const auto& d = images_[0]->jpegRepresentation()) return d;
  return platform::UIImageJPEGRepresentation(fullImage(), 1.0);
}

UIImagePtr ExtImage::fullscreenImage() {
  if (images_.empty() || !images_[0]) return nullptr;
  if (auto f = images_[0]->fullscreenImage()) return f;
  UIImagePtr full = fullImage();
  UIImagePtr made = areaReducedFullscreen(full);
  // full may be null here: both makers return null for it.
  if (!made) made = ImagePathHelper::fullScreenImageForImage(full);
  // A failure is not stored, so a later call tries again. A stored copy stays even if setImage
  // later changes the picture.
  if (made) images_[0]->setFullscreenImage(made);
  return made;
}

UIImagePtr ExtImage::brightImage() {
  // The first match in list order wins. ImagePathHelper::extImageOfPhoto tags a series by index,
  // so there this is element 1 and the dark one is element 0.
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
  // Tags are not tested: bright and dark exposures are listed too.
  for (auto& e : images_) out.push_back(e ? e->image() : nullptr);
  return out;
}

bool ExtImage::isValidSizeForEdit() {
  UIImagePtr img = fullImage();
  // Without a picture there is no size to refuse, so true does not mean that a picture exists.
  if (!img) return true;
  // The limits are inclusive and depend on direction: 3000 x 5000 passes, 5000 x 3000 does not.
  return !(img->size().width > 4500 || img->size().height > 8000);
}

bool ExtImage::isValidSizeForCollage() {
  UIImagePtr img = fullImage();
  if (!img) return true;
  // Both sides share one limit here, so 3000 x 5000 passes for editing but not for a collage.
  return !(img->size().width > 4500 || img->size().height > 4500);
}
