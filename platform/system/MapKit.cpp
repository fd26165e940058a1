// The tile-less map: a drawn background and pins placed by a plain equirectangular projection of
// the region.
#include "platform/system/MapKit.h"

#include "platform/ui/nib.h"

#include "platform/graphics/Context.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// Interface files may declare map views (the photo-information panel does).
const bool kMapViewInNibs = [] {
  UINib::registerViewClass("MKMapView", [] { return std::make_shared<MKMapView>(); });
  return true;
}();
}  // namespace

MKCoordinateRegion MKCoordinateRegionMakeWithDistance(CLLocationCoordinate2D center, double latitudinalMeters,
                                                      double longitudinalMeters) {
  const double metersPerDegree = 111320.0;
  double cosLat = std::cos(center.latitude * M_PI / 180.0);
  MKCoordinateRegion r;
  r.center = center;
  r.span.latitudeDelta = latitudinalMeters / metersPerDegree;
  r.span.longitudeDelta = cosLat > 1e-9 ? longitudinalMeters / (metersPerDegree * cosLat) : 360.0;
  return r;
}

MKAnnotationView::MKAnnotationView(std::shared_ptr<MKAnnotation> annotation, std::string reuseIdentifier)
    : UIView(CGRectMake(0, 0, 16, 32)), annotation_(std::move(annotation)), reuseIdentifier_(std::move(reuseIdentifier)) {}

MKPinAnnotationView::MKPinAnnotationView(std::shared_ptr<MKAnnotation> annotation, std::string reuseIdentifier)
    : MKAnnotationView(std::move(annotation), std::move(reuseIdentifier)) {}

void MKPinAnnotationView::setPinColor(MKPinAnnotationColor c) {
  if (pinColor_ == c) return;
  pinColor_ = c;
  setNeedsDisplay();
}

void MKPinAnnotationView::drawRect(const CGRect& /*rect*/) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  CGRect b = bounds();
  double cx = b.size.width / 2;
  // The stem, then the head.
  CGContextSetRGBFillColor(ctx, 0.35, 0.35, 0.35, 1);
  CGContextFillRect(ctx, CGRectMake(cx - 1, b.size.height * 0.4, 2, b.size.height * 0.6));
  switch (pinColor_) {
    case MKPinAnnotationColorRed: CGContextSetRGBFillColor(ctx, 0.85, 0.1, 0.1, 1); break;
    case MKPinAnnotationColorGreen: CGContextSetRGBFillColor(ctx, 0.1, 0.7, 0.2, 1); break;
    case MKPinAnnotationColorPurple: CGContextSetRGBFillColor(ctx, 0.5, 0.2, 0.7, 1); break;
  }
  double r = std::min(b.size.width, b.size.height * 0.4) / 2;
  CGContextFillEllipseInRect(ctx, CGRectMake(cx - r, b.size.height * 0.2 - r, 2 * r, 2 * r));
}

MKMapView::MKMapView() = default;
MKMapView::MKMapView(const CGRect& frame) : UIView(frame) {}

void MKMapView::addAnnotation(std::shared_ptr<MKAnnotation> annotation) {
  if (!annotation || views_.count(annotation.get())) return;
  std::shared_ptr<MKAnnotationView> view;
  if (delegate_) view = delegate_->mapViewViewForAnnotation(*this, annotation);
  if (!view) view = std::make_shared<MKPinAnnotationView>(annotation, "");
  view->setAnnotation(annotation);
  annotations_.push_back(annotation);
  views_[annotation.get()] = view;
  addSubview(view);
  setNeedsLayout();
}

void MKMapView::addAnnotations(const std::vector<std::shared_ptr<MKAnnotation>>& annotations) {
  for (const auto& a : annotations) addAnnotation(a);
}

void MKMapView::removeAnnotation(const std::shared_ptr<MKAnnotation>& annotation) {
  auto it = views_.find(annotation.get());
  if (it == views_.end()) return;
  auto view = it->second;
  views_.erase(it);
  annotations_.erase(std::remove(annotations_.begin(), annotations_.end(), annotation), annotations_.end());
  view->removeFromSuperview();
  if (!view->reuseIdentifier().empty()) reusable_[view->reuseIdentifier()].push_back(view);
}

void MKMapView::removeAnnotations(const std::vector<std::shared_ptr<MKAnnotation>>& annotations) {
  auto copy = annotations;  // the caller may pass annotations() itself
  for (const auto& a : copy) removeAnnotation(a);
}

std::shared_ptr<MKAnnotationView> MKMapView::viewForAnnotation(const std::shared_ptr<MKAnnotation>& annotation) const {
  auto it = views_.find(annotation.get());
  return it == views_.end() ? nullptr : it->second;
}

std::shared_ptr<MKAnnotationView> MKMapView::dequeueReusableAnnotationViewWithIdentifier(const std::string& identifier) {
  auto it = reusable_.find(identifier);
  if (it == reusable_.end() || it->second.empty()) return nullptr;
  auto view = it->second.back();
  it->second.pop_back();
  return view;
}

void MKMapView::setCenterCoordinate(CLLocationCoordinate2D c, bool /*animated*/) {
  region_.center = c;
  setNeedsLayout();
  setNeedsDisplay();
}

MKCoordinateRegion MKMapView::regionThatFits(const MKCoordinateRegion& r) const {
  CGRect b = bounds();
  double cosLat = std::cos(r.center.latitude * M_PI / 180.0);
  if (b.size.width <= 0 || b.size.height <= 0 || r.span.latitudeDelta <= 0 || r.span.longitudeDelta <= 0 || cosLat < 1e-9)
    return r;
  // Ground extent in degrees of latitude (a degree of longitude shrinks with cos(latitude)).
  double wide = r.span.longitudeDelta * cosLat, high = r.span.latitudeDelta;
  double aspect = b.size.width / b.size.height;
  MKCoordinateRegion out = r;
  if (wide / high < aspect) out.span.longitudeDelta = std::min(360.0, high * aspect / cosLat);
  else out.span.latitudeDelta = std::min(180.0, wide / aspect);
  return out;
}

void MKMapView::setRegion(const MKCoordinateRegion& r, bool /*animated*/) {
  region_ = regionThatFits(r);
  if (region_.span.latitudeDelta <= 0) region_.span.latitudeDelta = 1e-6;
  if (region_.span.longitudeDelta <= 0) region_.span.longitudeDelta = 1e-6;
  setNeedsLayout();
  setNeedsDisplay();
}

CGPoint MKMapView::convertCoordinateToPoint(CLLocationCoordinate2D c) const {
  CGRect b = bounds();
  double x = (c.longitude - region_.center.longitude) / region_.span.longitudeDelta * b.size.width + b.size.width / 2;
  double y = (region_.center.latitude - c.latitude) / region_.span.latitudeDelta * b.size.height + b.size.height / 2;
  return CGPointMake(x, y);
}

void MKMapView::layoutSubviews() {
  for (auto& [annotation, view] : views_) {
    CGPoint p = convertCoordinateToPoint(annotation->coordinate());
    CGSize s = view->bounds().size;
    // The pin's foot stands on the point.
    view->setCenter(CGPointMake(p.x, p.y - s.height / 2));
  }
}

void MKMapView::drawRect(const CGRect& /*rect*/) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  CGRect b = bounds();
  CGContextSetRGBFillColor(ctx, 0.93, 0.91, 0.86, 1);
  CGContextFillRect(ctx, b);
  CGContextSetRGBFillColor(ctx, 0.82, 0.80, 0.74, 1);
  for (double x = std::fmod(b.size.width / 2, 40.0); x < b.size.width; x += 40) CGContextFillRect(ctx, CGRectMake(x, 0, 1, b.size.height));
  for (double y = std::fmod(b.size.height / 2, 40.0); y < b.size.height; y += 40) CGContextFillRect(ctx, CGRectMake(0, y, b.size.width, 1));
}

}  // namespace platform
