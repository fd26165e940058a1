/*
 * Turns layout property lists into slots for the collage. Both createPhotoPage functions read the
 * file, pick the image graphics and take their bounds; the grid keeps the texts and parses them in
 * rectAt, while the free layout parses at once and adds the turn.
 */
#include "app/collage/Template.h"

#include "platform/foundation/PropertyList.h"

using namespace platform;

namespace {

// The graphics list of a layout file; null when the file is missing, unreadable or has none.
const Array* graphicsList(const PlistResult& plist) {
  // The returned pointer points into plist, so callers keep plist in a local for the whole loop.
  if (!plist.ok()) return nullptr;
  const Value* list = plist.value.get("GraphicsList");
  return list ? list->array() : nullptr;
}

bool isImageGraphic(const Value& graphic) {
  const Value* cls = graphic.get("Class");
  return cls && cls->string() && *cls->string() == "Image";
}

std::string boundsText(const Value& graphic) {
  const Value* bounds = graphic.get("Bounds");
  // A graphic without bounds text still takes a slot, so the others keep their indices.
  return bounds && bounds->string() ? *bounds->string() : std::string();
}

}  // namespace

std::shared_ptr<Template> Template::createPhotoPage(const std::string& path) {
  auto model = std::make_shared<Template>();
  const PlistResult plist = readPropertyListFile(path);
  if (const Array* list = graphicsList(plist)) {
    for (const Value& graphic : *list)
      if (isImageGraphic(graphic)) model->photos_.push_back(boundsText(graphic));
  }
  return model;
}

CGRect Template::rectAt(size_t i) const { return i < photos_.size() ? CGRectFromString(photos_[i]) : CGRectZero; }

std::shared_ptr<FreeTemplate> FreeTemplate::createPhotoPage(const std::string& path) {
  auto model = std::make_shared<FreeTemplate>();
  const PlistResult plist = readPropertyListFile(path);
  if (const Array* list = graphicsList(plist)) {
    for (const Value& graphic : *list) {
      if (!isImageGraphic(graphic)) continue;
      auto slot = std::make_shared<FreePhoto>();
      slot->setRect(CGRectFromString(boundsText(graphic)));
      // A value of 90 becomes 90 / 360 * 6.2831852, about 1.5708; without a number the slot keeps
      // 0.
      const Value* rotation = graphic.get("Rotation");
      // Degrees in the file; the turn is kept as a 32-bit float of radians.
      if (rotation && rotation->isNumber())
        slot->setRoration(static_cast<float>((rotation->floatValue() / 360.0f) * 6.2831852));
      // Inserting at the front reverses the order: A, B, C in the file become C, B, A.
      model->photos_.insert(model->photos_.begin(), slot);
    }
  }
  return model;
}
