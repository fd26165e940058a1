// The tile-less map: a drawn background with a scale and the centre's coordinates, and pins placed
// by a plain equirectangular projection of the region.
#include "platform/system/MapKit.h"

#include "platform/ui/nib.h"

#include "platform/graphics/Context.h"
#include "platform/graphics/UIFont.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {
// Interface files may declare map views (the photo-information panel does).
const bool kMapViewInNibs = [] {
  // The constant exists only so that its initialiser runs with the file's other static
  // initialisation, registering the factory without anyone calling into this file.
  UINib::registerViewClass("MKMapView", [] { return std::make_shared<MKMapView>(); });
  return true;
}();
}  // namespace

// Turns ground distances into degree spans. A degree of longitude shrinks with the cosine of the
// latitude, so at 60° (cosine 0.5) the same metres take twice as many degrees east to west as
// north to south.
MKCoordinateRegion MKCoordinateRegionMakeWithDistance(CLLocationCoordinate2D center, double latitudinalMeters,
                                                      double longitudinalMeters) {
  const double metersPerDegree = MKMapView::kMetersPerDegree;
  double cosLat = std::cos(center.latitude * M_PI / 180.0);
  MKCoordinateRegion r;
  r.center = center;
  r.span.latitudeDelta = latitudinalMeters / metersPerDegree;
  // At a pole the cosine is zero or a rounding residue, and dividing by it would give an enormous
  // span; the whole circle is used instead.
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

// With the initial 16 by 32 bounds the stem runs from y 12.8 to 32 and the head is a circle of
// radius 6.4 centred at y 6.4, so the two just meet. The foot is the middle of the bottom edge,
// which layoutSubviews relies on.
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

// Null and an annotation already on the map are ignored. views_ is keyed by the raw pointer, and
// annotations_ holds the owning reference that keeps that key valid, so the two must change
// together.
void MKMapView::addAnnotation(std::shared_ptr<MKAnnotation> annotation) {
  if (!annotation || views_.count(annotation.get())) return;
  std::shared_ptr<MKAnnotationView> view;
  if (delegate_) view = delegate_->mapViewViewForAnnotation(*this, annotation);
  // The empty identifier keeps a default pin out of the reuse pool when it is removed.
  if (!view) view = std::make_shared<MKPinAnnotationView>(annotation, "");
  // A view the delegate took from the reuse pool may still carry the annotation it last showed.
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
  // This copy keeps the view alive once its map entry is erased, as it has yet to leave its
  // superview and perhaps enter the pool.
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

// The lookup is by object identity: an equal coordinate in another annotation object finds
// nothing.
std::shared_ptr<MKAnnotationView> MKMapView::viewForAnnotation(const std::shared_ptr<MKAnnotation>& annotation) const {
  auto it = views_.find(annotation.get());
  return it == views_.end() ? nullptr : it->second;
}

// Hands out the view pooled last and takes it off the pool, so that one view can't serve two
// annotations. Null tells the caller to make a new one.
std::shared_ptr<MKAnnotationView> MKMapView::dequeueReusableAnnotationViewWithIdentifier(const std::string& identifier) {
  auto it = reusable_.find(identifier);
  if (it == reusable_.end() || it->second.empty()) return nullptr;
  auto view = it->second.back();
  it->second.pop_back();
  return view;
}

// The span is kept as it is. Layout moves the pins, and the redraw refreshes the coordinates and
// the scale, which both depend on the centre.
void MKMapView::setCenterCoordinate(CLLocationCoordinate2D c, bool /*animated*/) {
  region_.center = c;
  setNeedsLayout();
  setNeedsDisplay();
}

// Widens one span, so that the region takes the view's shape and still holds what was asked for.
// In a 320 by 160 view (aspect 2), a 1° by 1° region at the equator becomes 2° of longitude by 1°
// of latitude; at 60° the longitude span becomes 4°.
MKCoordinateRegion MKMapView::regionThatFits(const MKCoordinateRegion& r) const {
  CGRect b = bounds();
  double cosLat = std::cos(r.center.latitude * M_PI / 180.0);
  // Without a size there is no aspect to fit, and the other cases would divide by zero or by a
  // meaningless span, so the region comes back untouched.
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
  // regionThatFits passes spans of zero or less through, and convertCoordinateToPoint divides by
  // both, so they are raised to a tiny positive value here.
  if (region_.span.latitudeDelta <= 0) region_.span.latitudeDelta = 1e-6;
  if (region_.span.longitudeDelta <= 0) region_.span.longitudeDelta = 1e-6;
  setNeedsLayout();
  setNeedsDisplay();
}

// The region's centre lands in the middle of the view. With a 2° span over 320 points, a place
// 0.5° east is at 0.5 / 2 * 320 + 160 = 240. The latitude difference is reversed because y grows
// downwards.
CGPoint MKMapView::convertCoordinateToPoint(CLLocationCoordinate2D c) const {
  CGRect b = bounds();
  double x = (c.longitude - region_.center.longitude) / region_.span.longitudeDelta * b.size.width + b.size.width / 2;
  double y = (region_.center.latitude - c.latitude) / region_.span.latitudeDelta * b.size.height + b.size.height / 2;
  return CGPointMake(x, y);
}

void MKMapView::layoutSubviews() {
  // Coordinates are read afresh on each layout, so an annotation that moves is followed at the
  // next one.
  for (auto& [annotation, view] : views_) {
    CGPoint p = convertCoordinateToPoint(annotation->coordinate());
    CGSize s = view->bounds().size;
    // The pin's foot stands on the point.
    view->setCenter(CGPointMake(p.x, p.y - s.height / 2));
  }
}

namespace {
// The captions are small and dark on a light strip, as a map's own lettering.
UIFont mapCaptionFont() { return UIFont::systemFontOfSize(11); }
constexpr double kCaptionInset = 6;

// The largest distance of 1, 2 or 5 times a power of ten that is not above `meters`.
double roundDistanceBelow(double meters) {
  // Written as a negation so that NaN is turned away too, along with zero and negatives, before
  // the logarithm.
  if (!(meters > 0) || !std::isfinite(meters)) return 0;
  meters *= 1 + 1e-9;  // a third of 150 m computed as 49.999... is still 50 m
  const double decade = std::pow(10.0, std::floor(std::log10(meters)));
  // Steps are tried from the largest down: 70 has decade 10, and 50 is the first that fits; 130
  // has decade 100, and only 100 does.
  for (double step : {5.0, 2.0, 1.0})
    if (step * decade <= meters) return step * decade;
  return decade;
}
}  // namespace

// For example, 3200 m across 320 points is 10 m a point; a third of the width is about 1067 m,
// which rounds down to 1000 m and a bar of 100 points.
MKMapView::Scale MKMapView::scale() const {
  const CGRect b = bounds();
  const double cosLat = std::cos(region_.center.latitude * M_PI / 180.0);
  // Ground metres across the view along the centre's parallel.
  const double across = region_.span.longitudeDelta * kMetersPerDegree * std::max(0.0, cosLat);
  if (b.size.width <= 0 || !(across > 0)) return {};
  const double perPoint = across / b.size.width;
  Scale s;
  s.meters = roundDistanceBelow(perPoint * b.size.width / 3);  // at most a third of the width
  s.points = s.meters / perPoint;
  return s;
}

// The sign becomes a letter, so -33.8568 latitude reads "33.85680° S". Zero counts as north and
// east.
std::string MKMapView::coordinateCaption() const {
  const CLLocationCoordinate2D c = region_.center;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.5f\u00B0 %s, %.5f\u00B0 %s", std::fabs(c.latitude), c.latitude < 0 ? "S" : "N",
                std::fabs(c.longitude), c.longitude < 0 ? "W" : "E");
  return buf;
}

CGRect MKMapView::coordinateCaptionFrame() const {
  const CGRect b = bounds();
  return CGRectMake(0, 0, b.size.width, std::ceil(mapCaptionFont().lineHeight()) + 6);
}

// An empty result means there is no scale to show, and drawRect then leaves out the bar. %g drops
// trailing zeros, giving "5 km" rather than "5.000 km".
std::string MKMapView::scaleCaption() const {
  const Scale s = scale();
  if (s.meters <= 0) return {};
  char buf[32];
  if (s.meters >= 1000) std::snprintf(buf, sizeof buf, "%g km", s.meters / 1000);
  else std::snprintf(buf, sizeof buf, "%g m", s.meters);
  return buf;
}

CGRect MKMapView::scaleBarFrame() const {
  const Scale s = scale();
  const CGRect b = bounds();
  return CGRectMake(kCaptionInset, b.size.height - kCaptionInset - 4, s.points, 4);
}

void MKMapView::drawRect(const CGRect& /*rect*/) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  CGRect b = bounds();
  CGContextSetRGBFillColor(ctx, 0.93, 0.91, 0.86, 1);
  CGContextFillRect(ctx, b);
  CGContextSetRGBFillColor(ctx, 0.82, 0.80, 0.74, 1);
  // The remainder shifts the grid so that one line starts at the view's centre: a width of 300
  // gives 30, 70, 110, 150. The grid belongs to the view, not the ground, and stays put when the
  // region moves.
  for (double x = std::fmod(b.size.width / 2, 40.0); x < b.size.width; x += 40) CGContextFillRect(ctx, CGRectMake(x, 0, 1, b.size.height));
  for (double y = std::fmod(b.size.height / 2, 40.0); y < b.size.height; y += 40) CGContextFillRect(ctx, CGRectMake(0, y, b.size.width, 1));

  const UIFont font = mapCaptionFont();
  // The centre's coordinates on a light strip along the top.
  const CGRect strip = coordinateCaptionFrame();
  CGContextSetRGBFillColor(ctx, 1, 1, 1, 0.8);
  CGContextFillRect(ctx, strip);
  CGContextSetRGBFillColor(ctx, 0.15, 0.15, 0.15, 1);
  drawInRect(coordinateCaption(), CGRectMake(kCaptionInset, (strip.size.height - font.lineHeight()) / 2,
                                             strip.size.width - 2 * kCaptionInset, font.lineHeight()),
             font, NSLineBreakByTruncatingTail, NSTextAlignmentCenter);

  // The scale: a dark bar with end ticks, its distance written above it.
  const std::string distance = scaleCaption();
  // The scale is drawn last, so returning here loses nothing else.
  if (distance.empty()) return;
  const CGRect bar = scaleBarFrame();
  CGContextSetRGBFillColor(ctx, 0.15, 0.15, 0.15, 1);
  CGContextFillRect(ctx, bar);
  // The ticks start 4 points above the bar and are 8 high, which ends them level with the bottom
  // of the 4-point bar.
  CGContextFillRect(ctx, CGRectMake(bar.origin.x, bar.origin.y - 4, 1.5, 8));
  CGContextFillRect(ctx, CGRectMake(CGRectGetMaxX(bar) - 1.5, bar.origin.y - 4, 1.5, 8));
  // The label gets at least 60 points of width, as a short bar would otherwise clip its own
  // distance.
  drawInRect(distance, CGRectMake(bar.origin.x + 3, bar.origin.y - 4 - font.lineHeight(), std::max(60.0, bar.size.width), font.lineHeight()),
             font, NSLineBreakByClipping, NSTextAlignmentLeft);
}

}  // namespace platform
