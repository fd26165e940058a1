#pragma once
// The information panel of one album record: sizes, camera values, day and time, and a map with a
// pin where the photo was taken (an HDR set shows its two exposures instead of the camera values).
// Each full-screen pager page owns one panel and reuses it for whatever record it shows; the
// costly values (pixel size, file size) are measured in the background and written back into the
// record, and a result that arrives after the page moved on is dropped.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/Models/Photo_v1.h"
#include "platform/graphics/UIImage.h"
#include "platform/system/MapKit.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

// The map pin of the panel.
class QXAnnotation : public platform::MKAnnotation {
 public:
  platform::CLLocationCoordinate2D coordinate() const override;
  std::string title() const override { return {}; }
  std::string subtitle() const override { return {}; }
  platform::UIImagePtr image;
  platform::Value latitude;
  platform::Value longitude;
};

class AlbumImageInfoViewController : public platform::UIViewController,
                                     public platform::MKMapViewDelegate {
 public:
  // nibName: "AlbumImageInfoViewController" or "AlbumImageInfoViewController-legacy".
  explicit AlbumImageInfoViewController(std::string nibName = "AlbumImageInfoViewController");

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void bindNib(platform::NibBinder& binder) override;
  void returnTapper(platform::UIResponder* sender);

  void refresh();
  void configHDRView();
  void configSinglePhotoView();
  static std::string sizeInfoForBytesSize(double bytes);
  static platform::UIImagePtr adjustThumbnailImage(const platform::UIImagePtr& image);
  void annotateMapView(const std::shared_ptr<platform::MKMapView>& mapView,
                       const std::shared_ptr<platform::UIImageView>& noLoactionIndicator, const Photo_v1Ptr& photo);
  std::shared_ptr<platform::MKAnnotationView> mapViewViewForAnnotation(
      platform::MKMapView& mapView, const std::shared_ptr<platform::MKAnnotation>& annotation) override;

  // Texts the panel shows, from the record's values.
  static std::string shutterSpeedText(const platform::Value* exposureTime);
  static std::string timeText(int hour, int minute);
  static std::string firstCharacters(const platform::Value* v, size_t n);
  // The record's position in signed degrees: a separate hemisphere letter ("S", "W") turns an
  // unsigned value negative; out-of-range or non-numeric positions give nothing.
  static std::optional<platform::CLLocationCoordinate2D> positionOfPhoto(const Photo_v1& photo);

  Photo_v1Ptr photo;
  std::atomic<long> index{0};
  std::atomic<long> lastIndex{-1};
  Photo_v1Ptr currentShowingPhoto;

  std::shared_ptr<platform::UIView> singlePhotoInfo;
  std::shared_ptr<platform::UIImageView> imageView;
  std::shared_ptr<platform::UILabel> resolutionLabel, sizeLabel, deviceLabel, dayLabel, timeLabel, isoLabel,
      apertureLabel, focusLabel, shutterSpeedLabel;
  std::shared_ptr<platform::UIImageView> awbIndicator, lightIndicator;
  std::shared_ptr<platform::MKMapView> aMap;
  std::shared_ptr<platform::UIImageView> noLocationIndicator;
  std::shared_ptr<platform::UIView> hdrPhotoInfo;
  std::shared_ptr<platform::UIImageView> hdrImageViewLeft, hdrImageViewRight;
  std::shared_ptr<platform::UILabel> hdrResolutionLabel, hdrDeviceLabel, hdrDayLabel, hdrTimeLabel;
  std::shared_ptr<platform::MKMapView> hdrMapView;
  std::shared_ptr<platform::UIImageView> hdrNoLocationIndicator;
  std::shared_ptr<platform::UILabel> titleLabel;

 private:
  void showPanel(const std::shared_ptr<platform::UIView>& show, const std::shared_ptr<platform::UIView>& hide);
  void measureResolution(const std::shared_ptr<platform::UILabel>& label);
  void fillDeviceAndDate(const std::shared_ptr<platform::UILabel>& device, const std::shared_ptr<platform::UILabel>& day,
                         const std::shared_ptr<platform::UILabel>& time, const char* dayFormat);
};
