// Remote pictures for image views, cached in memory and on disk.
#include "platform/net/WebImageCache.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIColor.h"
#include "platform/net/HTTP.h"
#include "platform/ui/label.h"

#include <functional>
#include <map>
#include <mutex>

namespace platform {

namespace {

struct Cache {
  std::mutex mutex;
  std::map<std::string, UIImagePtr> memory;
  std::map<const UIImageView*, uint64_t> pending;  // the load each view waits for
  uint64_t next = 1;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::string folder() { return stringByAppendingPathComponent(cachesDirectory(), "WebImageCache"); }

// A file name from the address: hex of a 64-bit FNV-1a hash and the length (no part of the
// address reaches the path itself).
std::string fileNameFor(const std::string& url) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : url) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx-%zu", static_cast<unsigned long long>(h), url.size());
  return buf;
}

UIImagePtr centredSquare(const UIImagePtr& image) {
  if (!image || !image->CGImage()) return image;
  CGImageRef cg = image->CGImage();
  int w = static_cast<int>(cg->width()), h = static_cast<int>(cg->height());
  if (w == h) return image;
  int side = std::min(w, h);
  CGImageRef cut = CGImageCreateWithImageInRect(cg, CGRectMake((w - side) / 2, (h - side) / 2, side, side));
  return cut ? UIImage::imageWithCGImage(cut, image->scale(), image->imageOrientation()) : image;
}

}  // namespace

void setImageWithURL(const std::shared_ptr<UIImageView>& view, const std::string& url, std::function<void(UIImagePtr)> completed) {
  if (!view) return;
  auto& c = cache();
  uint64_t serial;
  UIImagePtr hit;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    serial = c.next++;
    c.pending[view.get()] = serial;
    auto it = c.memory.find(url);
    if (it != c.memory.end()) hit = it->second;
  }
  std::weak_ptr<UIImageView> weak = view;
  auto deliver = [weak, serial, completed](UIImagePtr image) {
    auto v = weak.lock();
    if (!v) return;
    {
      std::lock_guard<std::mutex> lock(cache().mutex);
      auto it = cache().pending.find(v.get());
      if (it == cache().pending.end() || it->second != serial) return;  // replaced or cancelled
      cache().pending.erase(it);
    }
    if (image) {
      v->setImage(v->contentMode() == UIViewContentModeScaleAspectFill ? centredSquare(image) : image);
      v->setBackgroundColor(UIColor::whiteColor());
    }
    if (completed) completed(image);
  };
  if (hit) {
    RunLoop::main().post([deliver, hit] { deliver(hit); });
    return;
  }
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [url, deliver] {
    std::string path = stringByAppendingPathComponent(folder(), fileNameFor(url));
    UIImagePtr image;
    if (auto data = dataWithContentsOfFile(path)) image = UIImage::imageWithData(*data);
    if (!image) {
      NSURLResponse response;
      auto data = NSURLConnection::sendSynchronousRequest(NSURLRequest::requestWithURL(url), &response, nullptr);
      if (data && response.statusCode >= 200 && response.statusCode < 300) {
        image = UIImage::imageWithData(*data);
        if (image && NSFileManager::defaultManager().createDirectoryAtPath(folder(), true)) writeDataToFile(*data, path, true);
      }
    }
    if (image) {
      std::lock_guard<std::mutex> lock(cache().mutex);
      cache().memory[url] = image;
    }
    RunLoop::main().post([deliver, image] { deliver(image); });
  });
}

void cancelCurrentImageLoad(const UIImageView* view) {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().pending.erase(view);
}

void clearWebImageCache() {
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().memory.clear();
  }
  NSFileManager::defaultManager().removeItemAtPath(folder());
}

}  // namespace platform
