#pragma once
// The web image cache: an image view loads its picture from an address. Pictures are kept in
// memory and under Caches/WebImageCache, so a second request for the same address costs no
// network. No placeholder is shown; the view's background turns white when the picture arrives,
// and a view that shows its content aspect-filled gets the picture cut to a centred square.
//
// What this stand-in leaves out: expiry on disk (pictures stay until the cache folder is cleared),
// progressive display, animated images.
#include "platform/graphics/UIImage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class UIImageView;

// Starts loading `url` into `view` (main thread). A later call for the same view replaces the
// request; the view is not kept alive by the load. `completed` (optional) runs on the main thread
// with the picture, or nullptr when it could not be loaded.
void setImageWithURL(const std::shared_ptr<UIImageView>& view, const std::string& url,
                     std::function<void(UIImagePtr)> completed = nullptr);
// Cancels the view's pending load.
void cancelCurrentImageLoad(const UIImageView* view);
// The memory part keeps decoded pictures up to a budget in bytes (4 per pixel); the least
// recently used picture goes first, and a picture above the whole budget is not kept in memory.
inline constexpr size_t kDefaultWebImageCacheMemoryLimit = 16u << 20;
// The most pixels a picture may declare (1024 x 1024, the largest icon); a larger one is refused
// before it is decoded. The reply itself is bounded by the picture limits of HTTP.h.
inline constexpr uint64_t kWebImageMaxPixels = 1024 * 1024;
void setWebImageCacheMemoryLimit(size_t bytes);
size_t webImageCacheMemoryBytes();
// Tests: forget the memory cache and remove the cache folder.
void clearWebImageCache();

}  // namespace platform
