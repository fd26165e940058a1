#pragma once
// A map view without tiles: a plain drawn ground with a scale bar and the coordinates of the
// region's centre written on it, the region's centre and span, and pin views placed where their
// coordinates fall in the region. Interface files may declare "MKMapView".
//
// What this stand-in leaves out: map tiles, user location, scrolling and zooming by touch,
// overlays, callout bubbles (the pin keeps its callout settings and accessory view).
#include "platform/system/Services.h"
#include "platform/ui/view.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct MKCoordinateSpan {
  double latitudeDelta = 0;
  double longitudeDelta = 0;
};
struct MKCoordinateRegion {
  CLLocationCoordinate2D center;
  MKCoordinateSpan span;
};
// A region of the given north-south and east-west extent in metres around `center`.
MKCoordinateRegion MKCoordinateRegionMakeWithDistance(CLLocationCoordinate2D center, double latitudinalMeters,
                                                      double longitudinalMeters);

class MKAnnotation {
 public:
  virtual ~MKAnnotation() = default;
  virtual CLLocationCoordinate2D coordinate() const = 0;
  virtual std::string title() const { return {}; }
  virtual std::string subtitle() const { return {}; }
};

// A ready annotation with settable fields.
class MKPointAnnotation : public MKAnnotation {
 public:
  CLLocationCoordinate2D coordinate() const override { return coordinate_; }
  void setCoordinate(CLLocationCoordinate2D c) { coordinate_ = c; }
  std::string title() const override { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  std::string subtitle() const override { return subtitle_; }
  void setSubtitle(std::string s) { subtitle_ = std::move(s); }

 private:
  CLLocationCoordinate2D coordinate_;
  std::string title_, subtitle_;
};

class MKAnnotationView : public UIView {
 public:
  MKAnnotationView(std::shared_ptr<MKAnnotation> annotation, std::string reuseIdentifier);
  const std::shared_ptr<MKAnnotation>& annotation() const { return annotation_; }
  void setAnnotation(std::shared_ptr<MKAnnotation> a) { annotation_ = std::move(a); }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  bool canShowCallout() const { return canShowCallout_; }
  void setCanShowCallout(bool b) { canShowCallout_ = b; }
  const std::shared_ptr<UIView>& rightCalloutAccessoryView() const { return rightAccessory_; }
  void setRightCalloutAccessoryView(std::shared_ptr<UIView> v) { rightAccessory_ = std::move(v); }
  const char* className() const override { return "MKAnnotationView"; }

 private:
  std::shared_ptr<MKAnnotation> annotation_;
  std::string reuseIdentifier_;
  bool canShowCallout_ = false;
  std::shared_ptr<UIView> rightAccessory_;
};

enum MKPinAnnotationColor { MKPinAnnotationColorRed = 0, MKPinAnnotationColorGreen = 1, MKPinAnnotationColorPurple = 2 };

class MKPinAnnotationView : public MKAnnotationView {
 public:
  MKPinAnnotationView(std::shared_ptr<MKAnnotation> annotation, std::string reuseIdentifier);
  MKPinAnnotationColor pinColor() const { return pinColor_; }
  void setPinColor(MKPinAnnotationColor c);
  bool animatesDrop() const { return animatesDrop_; }
  void setAnimatesDrop(bool b) { animatesDrop_ = b; }
  void drawRect(const CGRect& rect) override;
  const char* className() const override { return "MKPinAnnotationView"; }

 private:
  MKPinAnnotationColor pinColor_ = MKPinAnnotationColorRed;
  bool animatesDrop_ = false;
};

class MKMapView;
class MKMapViewDelegate {
 public:
  virtual ~MKMapViewDelegate() = default;
  // nullptr: the map uses a red pin.
  virtual std::shared_ptr<MKAnnotationView> mapViewViewForAnnotation(MKMapView&, const std::shared_ptr<MKAnnotation>&) {
    return nullptr;
  }
};

class MKMapView : public UIView {
 public:
  // A degree of latitude on the ground, metres (the span arithmetic of the regions).
  static constexpr double kMetersPerDegree = 111320.0;

  MKMapView();
  explicit MKMapView(const CGRect& frame);

  MKMapViewDelegate* delegate() const { return delegate_; }
  void setDelegate(MKMapViewDelegate* d) { delegate_ = d; }

  const std::vector<std::shared_ptr<MKAnnotation>>& annotations() const { return annotations_; }
  void addAnnotation(std::shared_ptr<MKAnnotation> annotation);
  void addAnnotations(const std::vector<std::shared_ptr<MKAnnotation>>& annotations);
  void removeAnnotation(const std::shared_ptr<MKAnnotation>& annotation);
  void removeAnnotations(const std::vector<std::shared_ptr<MKAnnotation>>& annotations);
  // The view shown for an annotation (nullptr when it is not on the map).
  std::shared_ptr<MKAnnotationView> viewForAnnotation(const std::shared_ptr<MKAnnotation>& annotation) const;
  std::shared_ptr<MKAnnotationView> dequeueReusableAnnotationViewWithIdentifier(const std::string& identifier);

  CLLocationCoordinate2D centerCoordinate() const { return region_.center; }
  void setCenterCoordinate(CLLocationCoordinate2D c, bool animated = false);
  const MKCoordinateRegion& region() const { return region_; }
  // Shows `r` as regionThatFits(r): region() is the region actually shown.
  void setRegion(const MKCoordinateRegion& r, bool animated = false);
  // The region with the same centre that the view can show undistorted: the span grows along
  // one axis until its ground width and height (metres) have the view's aspect ratio. Unchanged
  // when the view has no size or the region no span.
  MKCoordinateRegion regionThatFits(const MKCoordinateRegion& r) const;
  // Where a coordinate falls in this view (points; north up).
  CGPoint convertCoordinateToPoint(CLLocationCoordinate2D c) const;

  // What the ground shows in place of tiles: the centre's coordinates ("48.13700° N, 11.57500° E")
  // in a strip along the top edge, and at the lower left a scale bar whose length is a round
  // distance ("500 m", "2 km"), with the bar's length in points.
  std::string coordinateCaption() const;
  CGRect coordinateCaptionFrame() const;
  std::string scaleCaption() const;
  CGRect scaleBarFrame() const;

  void drawRect(const CGRect& rect) override;
  void layoutSubviews() override;
  const char* className() const override { return "MKMapView"; }

 private:
  MKMapViewDelegate* delegate_ = nullptr;
  std::vector<std::shared_ptr<MKAnnotation>> annotations_;
  std::map<const MKAnnotation*, std::shared_ptr<MKAnnotationView>> views_;
  std::map<std::string, std::vector<std::shared_ptr<MKAnnotationView>>> reusable_;
  struct Scale {
    double meters = 0, points = 0;
  };
  Scale scale() const;
  MKCoordinateRegion region_{{0, 0}, {180, 360}};
};

}  // namespace platform
