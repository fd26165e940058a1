#pragma once
// Thumbnails of library pictures for views on screen (the pickers' grids, their album lists'
// posters), made off the main thread. A view shows a plain placeholder at once and its
// thumbnail when it arrives; a picture that turns out not to decode shows the unreadable mark
// (a crossed grey square) instead, in every view that shows it, as soon as any decode of it (a
// thumbnail, a picture opened or imported) fails, also where its Exif thumbnail was shown. Only
// what is asked for is made: a table asks for the rows on screen, and a request whose view has
// since been given another picture (a reused cell) is dropped before its picture is decoded. Two
// workers make them, oldest request first, each from the Exif thumbnail when it is large enough,
// else by a reduced decode.
//
// Main thread only.
#include "platform/assets/AssetsLibrary.h"
#include "platform/ui/label.h"

#include <memory>

namespace platform {

class ALAssetThumbnails {
 public:
  // Shows `asset`'s square thumbnail in `view` (kept by its owner: a cell, a row view). A later
  // call for the same view replaces this one; nullptr empties the view.
  static void show(UIImageView* view, const std::shared_ptr<ALAsset>& asset);
  // Shows the group's poster (its newest picture's thumbnail); an empty group empties the view.
  static void showPoster(UIImageView* view, const ALAssetsGroup& group);

  // What a view shows while its thumbnail is being made, and for a picture that does not decode
  // (both 150 x 150 pixels, as a thumbnail).
  static UIImagePtr placeholderImage();
  static UIImagePtr unreadableImage();

  // Requests waiting or being made (tests and benchmarks).
  static size_t pendingCount();
};

}  // namespace platform
