// Remote pictures for image views, cached in memory and on disk.
#include "platform/net/WebImageCache.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIColor.h"
#include "platform/net/HTTP.h"
#include "platform/ui/label.h"

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <unordered_map>
#include <mutex>

namespace platform {

namespace {

// The memory part holds decoded pictures up to a byte budget; the least recently used go first
// (the disk part still has them).
struct Cache {
  struct Entry {
    UIImagePtr image;
    size_t bytes;
    std::list<std::string>::iterator use;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> memory;
  std::list<std::string> recency;  // most recently used first
  size_t bytes = 0;
  size_t limit = kDefaultWebImageCacheMemoryLimit;
  std::map<const UIImageView*, uint64_t> pending;  // the load each view waits for
  uint64_t next = 1;

  // Under the mutex.
  UIImagePtr find(const std::string& url) {
    auto it = memory.find(url);
    if (it == memory.end()) return nullptr;
    recency.splice(recency.begin(), recency, it->second.use);
    return it->second.image;
  }
  void forget(std::unordered_map<std::string, Entry>::iterator it) {
    bytes -= it->second.bytes;
    recency.erase(it->second.use);
    memory.erase(it);
  }
  void trim() {
    while (bytes > limit && !recency.empty()) forget(memory.find(recency.back()));
  }
  void keep(const std::string& url, const UIImagePtr& image) {
    if (auto it = memory.find(url); it != memory.end()) forget(it);
    size_t size = imageBytes(image);
    if (size > limit) return;  // would push out everything else and still not fit
    recency.push_front(url);
    memory.emplace(url, Entry{image, size, recency.begin()});
    bytes += size;
    trim();
  }
  static size_t imageBytes(const UIImagePtr& image) {
    if (!image || !image->CGImage()) return 1;
    return std::max<size_t>(1, static_cast<size_t>(image->CGImage()->width()) * image->CGImage()->height() * 4);
  }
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

// Pictures are decoded only when their header asks for no more pixels than an icon can need, so
// a server cannot make the app allocate a photo-sized buffer per cell.
UIImagePtr decodeIcon(const Data& data) {
  DecodedImage d = decodeImageData(data.data(), data.size(), kWebImageMaxPixels);
  if (!d.image) return nullptr;
  return UIImage::imageWithCGImage(d.image, 1.0, static_cast<UIImageOrientation>(d.orientation));
}

// The picture at `url`, from the disk part or the network; nullptr when it cannot be had.
UIImagePtr fetch(const std::string& url) {
  std::string path = stringByAppendingPathComponent(folder(), fileNameFor(url));
  if (auto data = dataWithContentsOfFile(path))
    if (UIImagePtr image = decodeIcon(*data)) return image;
  NSURLRequest request = NSURLRequest::requestWithURL(url);
  request.replyKind = HTTPReplyKind::Picture;
  NSURLResponse response;
  NSError error;
  auto data = NSURLConnection::sendSynchronousRequest(request, &response, &error);
  if (!data) {
    logLine("web image cache: " + error.localizedDescription);
    return nullptr;
  }
  if (response.statusCode < 200 || response.statusCode >= 300) return nullptr;
  UIImagePtr image = decodeIcon(*data);
  if (image && NSFileManager::defaultManager().createDirectoryAtPath(folder(), true)) writeDataToFile(*data, path, true);
  return image;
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
    hit = c.find(url);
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
    UIImagePtr image;
    try {
      image = fetch(url);
    } catch (const std::exception& e) {
      // Out of memory while decoding, say: this picture fails, the view still hears of it.
      logLine(std::string("web image cache: ") + e.what());
    }
    if (image) {
      std::lock_guard<std::mutex> lock(cache().mutex);
      cache().keep(url, image);
    }
    RunLoop::main().post([deliver, image] { deliver(image); });
  });
}

void cancelCurrentImageLoad(const UIImageView* view) {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().pending.erase(view);
}

void setWebImageCacheMemoryLimit(size_t bytes) {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().limit = bytes;
  cache().trim();
}

size_t webImageCacheMemoryBytes() {
  std::lock_guard<std::mutex> lock(cache().mutex);
  return cache().bytes;
}

void clearWebImageCache() {
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().memory.clear();
    cache().recency.clear();
    cache().bytes = 0;
  }
  NSFileManager::defaultManager().removeItemAtPath(folder());
}

}  // namespace platform
