/*
 * Encodes one picture as three JPEG files, full size, screen size and thumbnail, under one shared
 * name, and answers with that name. The name is settled first, then the directory is made, then
 * the files are written one after another. The first write that fails ends the work without a
 * name.
 */
#include "app/editor/ImageEdit/EditorPhotoSaving.h"

#include <fstream>

#include "app/foundation/Album/ImagePathHelper.h"

using namespace platform;

namespace {

// An encoder that gave no data is refused before the stream opens, since opening with trunc would
// already have emptied a file of that name.
bool writeFile(const std::string& path, const std::optional<Data>& data) {
  if (!data) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
  return static_cast<bool>(out);
}

}  // namespace

std::optional<std::string> saveEditedImage(const ExtImagePtr& record) {
  if (!record) return std::nullopt;
  UIImagePtr picture = record->fullImage();
  if (!picture) return std::nullopt;
  std::string name;
  const Value* kept = record->metaData().get(kExtImageMetadataFileName);
  // Only a name the store itself made may be written to: a name is never a path.
  if (kept && kept->isString() && kept->stringValue().find_first_of("/\\") == std::string::npos &&
      !kept->stringValue().empty() && kept->stringValue() != "." && kept->stringValue() != "..")
    name = kept->stringValue();
  else
    name = ImagePathHelper::generateImageName();
  ImagePathHelper::createPhotoLibaryDirectoryIfNotExsited();
  // The full picture is encoded at 0.95, the two reduced ones at 0.9.
  if (!writeFile(ImagePathHelper::fullImagePathOfPhotoNamed(name), UIImageJPEGRepresentation(picture, 0.95))) return std::nullopt;
  if (!writeFile(ImagePathHelper::fullScreenImagePathOfPhotoNamed(name),
                 UIImageJPEGRepresentation(ImagePathHelper::fullScreenImageForImage(picture), 0.9)))
    return std::nullopt;
  if (!writeFile(ImagePathHelper::thumbnailImagePathOfPhtotoNamed(name),
                 UIImageJPEGRepresentation(ImagePathHelper::thumbnailImageForImage(picture), 0.9)))
    return std::nullopt;
  return name;
}
