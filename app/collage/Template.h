#pragma once
// The collage's layouts, read from property lists in the bundle: a grid layout is a list of slot
// rectangles (as rectangle texts) and a free layout a list of slots with a turn. Only graphics of
// class "Image" are slots; everything is in points of the 248 x 308 canvas.
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"

// A grid layout: the "Bounds" text of every "Image" graphic, in document order.
class Template {
 public:
  Template() { photos_.reserve(9); }
  // createPhotoPage: — never fails: a missing or unreadable file gives no slots.
  static std::shared_ptr<Template> createPhotoPage(const std::string& path);

  const std::vector<std::string>& photos() const { return photos_; }
  void setPhotos(std::vector<std::string> p) { photos_ = std::move(p); }
  // Slot i as a rectangle (the zero rectangle for text that does not parse).
  platform::CGRect rectAt(size_t i) const;

 private:
  std::vector<std::string> photos_;
};

// One slot of a free layout: its rectangle and its turn in radians (clockwise on screen).
class FreePhoto {
 public:
  platform::CGRect rect() const { return rect_; }
  void setRect(platform::CGRect r) { rect_ = r; }
  float roration() const { return roration_; }
  void setRoration(float r) { roration_ = r; }

 private:
  platform::CGRect rect_{};
  float roration_ = 0;
};
using FreePhotoPtr = std::shared_ptr<FreePhoto>;

// A free layout: slots from the last "Image" graphic of the file to the first, so photo 0 takes
// the last one drawn.
class FreeTemplate {
 public:
  FreeTemplate() { photos_.reserve(6); }
  static std::shared_ptr<FreeTemplate> createPhotoPage(const std::string& path);

  const std::vector<FreePhotoPtr>& photos() const { return photos_; }
  void setPhotos(std::vector<FreePhotoPtr> p) { photos_ = std::move(p); }

 private:
  std::vector<FreePhotoPtr> photos_;
};
