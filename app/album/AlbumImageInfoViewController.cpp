/*
 * Fills the information panel of one photo, with one layout for single photos and one for HDR
 * photos, both bound from the same nib. refresh picks the layout when the photo has changed and
 * fills it from the record's metadata. Picture dimensions and an unknown file size are measured on
 * a background queue and come back to the main queue, where index and lastIndex decide whether the
 * answer still belongs to the photo shown. Both layouts share the helpers for device, date and
 * map.
 */
#include "app/album/AlbumImageInfoViewController.h"

#include <cmath>
#include <cstdio>

#include "app/foundation/Album/ImagePathHelper.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/CGImage.h"
#include "platform/ui/control.h"
#include "platform/ui/nib.h"

using namespace platform;

namespace {
std::string fmt(const char* f, double a, double b = 0) {
  // snprintf stops at the buffer's end, so a long number is cut short and not written past it. A
  // format with one placeholder ignores b.
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}
const Value* dictValue(const Value& dict, const char* key) {
  const Value* v = dict.get(key);
  return v && !v->isNull() ? v : nullptr;
}
// The panel's map is not one of the interface loader's built-in classes.
void registerMapClass() {
  static const bool done = [] {
    // The initialiser of a function's static runs once, even with several panels or threads, so
    // the class is registered a single time.
    UINib::registerViewClass("MKMapView", [] { return std::make_shared<MKMapView>(); });
    return true;
  }();
  (void)done;
}
}  // namespace

CLLocationCoordinate2D QXAnnotation::coordinate() const {
  return CLLocationCoordinate2DMake(latitude.doubleValue(), longitude.doubleValue());
}

AlbumImageInfoViewController::AlbumImageInfoViewController(std::string nibName) : UIViewController(std::move(nibName)) {
  // Has to come before the nib is loaded, since the loader needs the class to build the two maps.
  registerMapClass();
}

void AlbumImageInfoViewController::bindNib(NibBinder& b) {
  // The names are matched with the nib as text, so renaming an outlet there means changing it here
  // as well; the compiler does not notice a mismatch.
  b.outlet("singlePhotoInfo", singlePhotoInfo);
  b.outlet("imageView", imageView);
  b.outlet("resolutionLabel", resolutionLabel);
  b.outlet("sizeLabel", sizeLabel);
  b.outlet("deviceLabel", deviceLabel);
  b.outlet("dayLabel", dayLabel);
  b.outlet("timeLabel", timeLabel);
  b.outlet("isoLabel", isoLabel);
  b.outlet("apertureLabel", apertureLabel);
  b.outlet("focusLabel", focusLabel);
  b.outlet("shutterSpeedLabel", shutterSpeedLabel);
  b.outlet("awbIndicator", awbIndicator);
  b.outlet("lightIndicator", lightIndicator);
  b.outlet("aMap", aMap);
  b.outlet("noLocationIndicator", noLocationIndicator);
  b.outlet("hdrPhotoInfo", hdrPhotoInfo);
  b.outlet("hdrImageViewLeft", hdrImageViewLeft);
  b.outlet("hdrImageViewRight", hdrImageViewRight);
  b.outlet("hdrResolutionLabel", hdrResolutionLabel);
  b.outlet("hdrDeviceLabel", hdrDeviceLabel);
  b.outlet("hdrDayLabel", hdrDayLabel);
  b.outlet("hdrTimeLabel", hdrTimeLabel);
  b.outlet("hdrMapView", hdrMapView);
  b.outlet("hdrNoLocationIndicator", hdrNoLocationIndicator);
  b.outlet("titleLabel", titleLabel);
  b.action("returnTapper:", [this](NibBinder::Sender s) { returnTapper(s); });
}

void AlbumImageInfoViewController::viewDidLoad() {
  if (aMap) aMap->setDelegate(this);
  if (hdrMapView) hdrMapView->setDelegate(this);
  auto noPlace = UIImage::imageNamed("album_info_no_location.png");
  if (noLocationIndicator) noLocationIndicator->setImage(noPlace);
  if (hdrNoLocationIndicator) hdrNoLocationIndicator->setImage(noPlace);
}

void AlbumImageInfoViewController::viewWillAppear(bool) { refresh(); }

void AlbumImageInfoViewController::returnTapper(UIResponder*) { view()->removeFromSuperview(); }

void AlbumImageInfoViewController::refresh() {
  // Called for its side effect: the nib has to be loaded before the outlets below are filled.
  view();
  // The same record is not filled in twice, so a change within it does not show through refresh
  // alone.
  if (photo == currentShowingPhoto) return;
  if (photo && photo->isHDRPhoto())
    configHDRView();
  else
    configSinglePhotoView();
  currentShowingPhoto = photo;
}

void AlbumImageInfoViewController::showPanel(const std::shared_ptr<UIView>& show, const std::shared_ptr<UIView>& hide) {
  // The two layouts take turns on the view. The one to show is added only if it is not there yet,
  // so a repeated call adds nothing.
  if (hide) hide->removeFromSuperview();
  if (show && show->superview() != view().get()) view()->addSubview(show);
}

void AlbumImageInfoViewController::measureResolution(const std::shared_ptr<UILabel>& label) {
  label->setText(NSLocalizedString("calculating..."));
  // The value at the time of asking, compared again when the answer arrives: asked at 3 with index
  // now at 4, the answer belongs to an earlier photo and is dropped.
  const long asked = index.load();
  // Weak, so a running measurement does not keep a closed panel alive.
  std::weak_ptr<UIResponder> weak = weak_from_this();
  Photo_v1Ptr record = photo;
  // The record belongs to the main context: its file name is read here, the file over there.
  const std::string path = ImagePathHelper::fileNameValid(record.get())
                               ? ImagePathHelper::fullImagePathOfPhotoNamed(*record->filename())
                               : std::string();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [weak, record, label, asked, path] {
    UIImagePtr full = path.empty() ? nullptr : ImagePathHelper::imageOfFile(path);
    dispatch_async(dispatch_get_main_queue(), [weak, record, label, asked, full] {
      auto self = std::static_pointer_cast<AlbumImageInfoViewController>(weak.lock());
      if (!self || self->lastIndex.load() != self->index.load() || self->index.load() != asked) return;
      if (!full) {
        // An unreadable picture says so and leaves the record's measured size as it was.
        label->setText("0X0");
        return;
      }
      const double w = full->size().width, h = full->size().height;
      record->setPixelwidth(Value(static_cast<int64_t>(w)));
      record->setPixelheight(Value(static_cast<int64_t>(h)));
      label->setText(fmt("%.0fX%.0f", w, h));
    });
  });
}

void AlbumImageInfoViewController::fillDeviceAndDate(const std::shared_ptr<UILabel>& device,
                                                     const std::shared_ptr<UILabel>& day,
                                                     const std::shared_ptr<UILabel>& time, const char* dayFormat) {
  const Value tiff = photo->tiff();
  const Value* model = dictValue(tiff, "HostComputer");
  if (!model) model = dictValue(tiff, "Model");
  device->setText(model ? model->description() : NSLocalizedString("Unknown device"));
  const Value date = photo->creationdate();
  if (const Date* d = date.date()) {
    day->setText(NSDateFormatter(dayFormat).stringFromDate(*d));
    const DateComponents c = NSCalendar::currentCalendar().components(*d);
    time->setText(timeText(c.hour, c.minute));
  } else {
    day->setText(NSLocalizedString("Unknown date"));
    time->setText(NSLocalizedString("Unknown time"));
  }
}

void AlbumImageInfoViewController::configSinglePhotoView() {
  // Set before the measurements are asked for, since their answers are dropped while lastIndex and
  // index differ.
  lastIndex = index.load();
  showPanel(singlePhotoInfo, hdrPhotoInfo);
  if (!photo) return;
  measureResolution(resolutionLabel);

  const Value size = photo->size();
  // A size of 0 counts as unknown. An unreadable file stores 0 below, so it is measured again the
  // next time this layout is filled for the photo.
  if (size.isNumber() && size.integerValue() > 0) {
    sizeLabel->setText(sizeInfoForBytesSize(size.doubleValue()));
  } else {
    sizeLabel->setText(NSLocalizedString("calculating..."));
    const long asked = index.load();
    std::weak_ptr<UIResponder> weak = weak_from_this();
    Photo_v1Ptr record = photo;
    // A record without a usable name (one reaching outside the photo folder) measures no file.
    const std::string path = ImagePathHelper::fileNameValid(photo.get())
                                 ? ImagePathHelper::fullImagePathOfPhotoNamed(*photo->filename())
                                 : std::string();
    auto label = sizeLabel;
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [weak, record, path, label, asked] {
      auto bytes = path.empty() ? std::nullopt : dataWithContentsOfFile(path);
      const double n = bytes ? static_cast<double>(bytes->size()) : 0.0;
      dispatch_async(dispatch_get_main_queue(), [weak, record, label, asked, n] {
        auto self = std::static_pointer_cast<AlbumImageInfoViewController>(weak.lock());
        if (!self || self->lastIndex.load() != self->index.load() || self->index.load() != asked) return;
        record->setSize(Value(n));
        label->setText(sizeInfoForBytesSize(n));
      });
    });
  }

  imageView->setImage(adjustThumbnailImage(ImagePathHelper::thumbImageOfPhto(photo.get())));
  fillDeviceAndDate(deviceLabel, dayLabel, timeLabel, "yyyy年MM月dd日");

  const Value exif = photo->exif();
  const Value* iso = dictValue(exif, "ISOSpeedRatings");
  // The ISO entry is read as a list and its first value is shown. size_t{0} asks by position,
  // where a bare 0 could also be taken for a null key.
  const Value* isoFirst = iso ? iso->get(size_t{0}) : nullptr;
  isoLabel->setText(isoFirst ? isoFirst->description() : "-");
  apertureLabel->setText(firstCharacters(dictValue(exif, "FNumber"), 3));
  focusLabel->setText(firstCharacters(dictValue(exif, "FocalLength"), 3));
  shutterSpeedLabel->setText(shutterSpeedText(dictValue(exif, "ExposureTime")));

  // The map is reused from photo to photo, so the old pin goes first; annotateMapView only adds.
  aMap->removeAnnotations(aMap->annotations());
  annotateMapView(aMap, noLocationIndicator, photo);

  const Value* flash = dictValue(exif, "Flash");
  const std::string f = flash ? flash->stringValue() : "";
  lightIndicator->setImage(
      UIImage::imageNamed(f == "9" || f == "25" ? "album_info_light_default.png" : "album_info_light_disabled.png"));
  const Value* wb = dictValue(exif, "WhiteBalance");
  awbIndicator->setImage(UIImage::imageNamed(wb && wb->stringValue() != "0" ? "album_info_AWB_default.png"
                                                                             : "album_info_AWB_disabled.png"));
}

// Expects a photo to be set, which refresh checks before it comes here.
void AlbumImageInfoViewController::configHDRView() {
  lastIndex = index.load();
  showPanel(hdrPhotoInfo, singlePhotoInfo);
  measureResolution(hdrResolutionLabel);
  fillDeviceAndDate(hdrDeviceLabel, hdrDayLabel, hdrTimeLabel, "yyyy.MM.dd");
  auto thumbs = ImagePathHelper::thumbnailImagesOfPhoto(photo.get());
  // Missing thumbnails are dropped first, so a photo with just one left shows it on both sides.
  std::erase(thumbs, nullptr);
  if (!thumbs.empty()) {
    hdrImageViewLeft->setImage(adjustThumbnailImage(thumbs[0]));
    hdrImageViewRight->setImage(adjustThumbnailImage(thumbs.size() > 1 ? thumbs[1] : thumbs[0]));
  }
  hdrMapView->removeAnnotations(hdrMapView->annotations());
  annotateMapView(hdrMapView, hdrNoLocationIndicator, photo);
}

// Picks the largest unit that fits: 2621440 bytes give "2.50MB", 51200 give "50KB" and 512 give
// "512B". The edges differ: exactly 1048576 bytes are already "1.00MB", while exactly 1024 are
// still "1024B".
std::string AlbumImageInfoViewController::sizeInfoForBytesSize(double bytes) {
  const float m = static_cast<float>(bytes / 1048576.0);
  if (m >= 1) return fmt("%.2fMB", m);
  const float k = m * 1024;
  if (k > 1) return fmt("%.0fKB", k);
  return fmt("%.0fB", k * 1024);
}

// Cuts the middle square out of a picture whose long side is more than twice the short one; others
// come back unchanged. A picture of 300 by 100 is cut at x = 100 to 100 by 100, while one of 200
// by 100 stays whole.
UIImagePtr AlbumImageInfoViewController::adjustThumbnailImage(const UIImagePtr& image) {
  if (!image || !image->CGImage()) return image;
  const CGImageRef& cg = image->CGImage();
  const double w = static_cast<double>(CGImageGetWidth(cg)), h = static_cast<double>(CGImageGetHeight(cg));
  CGRect cut;
  if (w > h && w > 2 * h)
    cut = CGRectMake(std::floor((w - h) / 2), 0, h, h);
  else if (w <= h && h > 2 * w)
    cut = CGRectMake(0, std::floor((h - w) / 2), w, w);
  else
    return image;
  CGImageRef part = CGImageCreateWithImageInRect(cg, cut);
  return part ? UIImage::imageWithCGImage(part) : image;
}

// Cuts without rounding: with n = 3, "4.12" becomes "4.1" and "35" stays as it is. A missing value
// shows a dash.
std::string AlbumImageInfoViewController::firstCharacters(const Value* v, size_t n) {
  if (!v) return "-";
  std::string s = v->stringValue();
  return s.size() > n ? s.substr(0, n) : s;
}

// Turns a short exposure time into a fraction of a second. For "0.05", t times 100000 gives 5000,
// and 100000 / 5000 gives 20, so the label reads "1/20s".
std::string AlbumImageInfoViewController::shutterSpeedText(const Value* exposureTime) {
  if (!exposureTime) return "-";
  std::string s = exposureTime->stringValue();
  if (s.size() > 5) s.resize(5);
  const float t = Value(s).floatValue();
  // In double: a long exposure times 100000 does not fit an int.
  const double n = std::trunc(static_cast<double>(t) * 100000.0);
  // The next step divides by n, so zero has to leave here. What remains is a whole number other
  // than 0, which keeps q within 100000 either way.
  if (!std::isfinite(n) || n == 0) return "-";
  const double q = std::trunc(100000.0 / n);
  char buf[48];
  std::snprintf(buf, sizeof buf, "1/%llds", static_cast<long long>(q));
  return buf;
}

// Hour 15 and minute 5 give the localized "pm" followed by " 3:05"; the zero before a minute under
// 10 is added by hand.
std::string AlbumImageInfoViewController::timeText(int hour, int minute) {
  const bool am = hour <= 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %d:%s%d", am ? hour : hour - 12, minute < 10 ? "0" : "", minute);
  return NSLocalizedString(am ? "am" : "pm") + buf;
}

std::optional<CLLocationCoordinate2D> AlbumImageInfoViewController::positionOfPhoto(const Photo_v1& photo) {
  if (!photo.isValidGPS()) return std::nullopt;
  const Value g = photo.gps();
  const Value* lat = dictValue(g, "Latitude");
  const Value* lon = dictValue(g, "Longitude");
  if (!lat || !lon || !lat->isNumber() || !lon->isNumber()) return std::nullopt;
  double la = lat->doubleValue(), lo = lon->doubleValue();
  // The reference letter carries the sign: 33.9 with "S" becomes -33.9. A value already negative
  // is left alone, so it is not turned back to the north.
  if (const Value* r = dictValue(g, "LatitudeRef"); r && r->stringValue() == "S" && la > 0) la = -la;
  if (const Value* r = dictValue(g, "LongitudeRef"); r && r->stringValue() == "W" && lo > 0) lo = -lo;
  // The isfinite tests are needed because NaN compares false with every limit and would pass the
  // range checks. The limits 90 and 180 themselves are accepted.
  if (!std::isfinite(la) || !std::isfinite(lo) || std::fabs(la) > 90 || std::fabs(lo) > 180) return std::nullopt;
  return CLLocationCoordinate2DMake(la, lo);
}

// Shows either the map or the no-location picture, and sets both flags each time because the views
// still carry the state of the photo shown before.
void AlbumImageInfoViewController::annotateMapView(const std::shared_ptr<MKMapView>& mapView,
                                                   const std::shared_ptr<UIImageView>& noLoactionIndicator,
                                                   const Photo_v1Ptr& record) {
  const auto pos = record ? positionOfPhoto(*record) : std::nullopt;
  if (!pos) {
    mapView->setHidden(true);
    noLoactionIndicator->setHidden(false);
    return;
  }
  mapView->setHidden(false);
  noLoactionIndicator->setHidden(true);
  auto pin = std::make_shared<QXAnnotation>();
  pin->latitude = Value(pos->latitude);
  pin->longitude = Value(pos->longitude);
  mapView->addAnnotation(pin);
  mapView->setCenterCoordinate(pin->coordinate(), false);
  // The region is 2000 by 2000 metres with the pin at its centre.
  mapView->setRegion(MKCoordinateRegionMakeWithDistance(pin->coordinate(), 2000, 2000), false);
}

std::shared_ptr<MKAnnotationView> AlbumImageInfoViewController::mapViewViewForAnnotation(
    MKMapView& mapView, const std::shared_ptr<MKAnnotation>& annotation) {
  // nullptr leaves an annotation of another kind to the map's default view.
  if (!std::dynamic_pointer_cast<QXAnnotation>(annotation)) return nullptr;
  static const std::string kId = "AnnotationIdentifier";
  if (auto reused = mapView.dequeueReusableAnnotationViewWithIdentifier(kId)) {
    // A reused view still carries its former annotation and would otherwise stand for the wrong
    // place.
    reused->setAnnotation(annotation);
    return reused;
  }
  auto pin = std::make_shared<MKPinAnnotationView>(annotation, kId);
  pin->setPinColor(MKPinAnnotationColorRed);
  pin->setAnimatesDrop(true);
  pin->setCanShowCallout(true);
  pin->setRightCalloutAccessoryView(UIButton::buttonWithType(UIButtonType::DetailDisclosure));
  return pin;
}
