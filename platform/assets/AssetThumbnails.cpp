// Thumbnails for views on screen, made by two workers on the global queue.
#include "platform/assets/AssetThumbnails.h"

#include "platform/assets/PictureCache.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

// Two: the grid fills about as fast as with more, and a phone-sized machine keeps a core for
// the person scrolling it.
constexpr int kWorkers = 2;

// One view's wish for one picture's thumbnail.
struct Request {
  UIImageView* key;
  std::weak_ptr<UIView> view;
  std::string path;
  bool cancelled = false;  // main thread only
};

// One picture to make, for every request that waits for it.
struct Job {
  std::string path;
  std::vector<std::shared_ptr<Request>> waiting;  // guarded by the service's mutex
};

UIImagePtr plainSquare(uint32_t fill, bool crossed) {
  constexpr int side = PictureCache::kThumbnailSide;
  auto image = CGImage::create(side, side, true);
  auto* img = const_cast<CGImage*>(image.get());
  for (int y = 0; y < side; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img->row(y));
    for (int x = 0; x < side; ++x) {
      const bool onCross = crossed && x > 24 && x < side - 24 && (std::abs(x - y) < 5 || std::abs(x + y - side) < 5);
      row[x] = onCross ? 0xFF8C8C8Cu : fill;
    }
  }
  return UIImage::imageWithCGImage(image);
}

class Service {
 public:
  static Service& shared() {
    // Never destroyed: a worker may still be running when the process ends.
    static Service* s = new Service();
    return *s;
  }

  Service() {
    // A picture found not to decode (by a worker here, a tap that opens it, an import) turns
    // into the unreadable mark in every view that shows it, not only in those made later.
    PictureCache::shared().setUndecodableListener([this](const std::string& path) {
      dispatch_async(dispatch_get_main_queue(), [this, path] { showUnreadable(path); });
    });
  }

  void show(UIImageView* view, const std::string& path) {
    assert(RunLoop::isMainThread());
    drop(view);
    remember(view, path);
    if (path.empty()) {
      view->setImage(nullptr);
      return;
    }
    auto& cache = PictureCache::shared();
    auto facts = cache.facts(path);
    if (!facts || !facts->ok || cache.undecodable(path, *facts)) {
      view->setImage(ALAssetThumbnails::unreadableImage());
      return;
    }
    if (CGImageRef kept = cache.keptThumbnail(path, *facts)) {
      view->setImage(UIImage::imageWithCGImage(kept));
      return;
    }
    view->setImage(ALAssetThumbnails::placeholderImage());
    auto request = std::make_shared<Request>(Request{view, view->sharedFromThis(), path});
    current_[view] = request;
    enqueue(request);
  }

  size_t pending() {
    std::lock_guard<std::mutex> lock(m_);
    size_t n = 0;
    for (const auto& job : queue_) n += job->waiting.size();
    return n + static_cast<size_t>(active_);
  }

 private:
  // Which picture each view shows (or waits for), so that a picture found not to decode can be
  // changed wherever it is on screen. Views that are gone are forgotten as the list grows.
  void remember(UIImageView* view, const std::string& path) {
    if (path.empty()) {
      shown_.erase(view);
      return;
    }
    shown_[view] = Shown{view->sharedFromThis(), path};
    if (shown_.size() > 2 * prunedAt_) {
      std::erase_if(shown_, [](const auto& entry) { return entry.second.view.expired(); });
      prunedAt_ = std::max<size_t>(64, shown_.size());
    }
  }

  void showUnreadable(const std::string& path) {
    std::vector<UIImageView*> views;
    for (auto it = shown_.begin(); it != shown_.end();) {
      if (it->second.view.expired()) {
        it = shown_.erase(it);
        continue;
      }
      if (it->second.path == path) views.push_back(it->first);
      ++it;
    }
    for (UIImageView* key : views) {
      auto view = shown_[key].view.lock();
      drop(key);
      if (view) static_cast<UIImageView*>(view.get())->setImage(ALAssetThumbnails::unreadableImage());
    }
  }

  // Forgets the view's earlier request: its job no longer makes a picture for it.
  void drop(UIImageView* view) {
    auto it = current_.find(view);
    if (it == current_.end()) return;
    it->second->cancelled = true;
    std::lock_guard<std::mutex> lock(m_);
    if (auto job = jobs_.find(it->second->path); job != jobs_.end()) {
      auto& w = job->second->waiting;
      w.erase(std::remove(w.begin(), w.end(), it->second), w.end());
    }
    current_.erase(it);
  }

  void enqueue(const std::shared_ptr<Request>& request) {
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(m_);
      auto& job = jobs_[request->path];
      if (!job) {
        job = std::make_shared<Job>(Job{request->path, {}});
        queue_.push_back(job);
      }
      job->waiting.push_back(request);
      if (active_ < kWorkers) {
        ++active_;
        start = true;
      }
    }
    if (start) dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [this] { work(); });
  }

  void work() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::lock_guard<std::mutex> lock(m_);
        // Jobs nobody waits for any more (their cells went on to other pictures) are skipped.
        while (!queue_.empty() && queue_.front()->waiting.empty()) {
          jobs_.erase(queue_.front()->path);
          queue_.pop_front();
        }
        if (queue_.empty()) {
          --active_;
          return;
        }
        job = queue_.front();
        queue_.pop_front();
      }
      CGImageRef thumbnail;
      try {
        thumbnail = PictureCache::shared().squareThumbnail(job->path);
      } catch (const std::exception&) {
        thumbnail = nullptr;  // out of memory on a huge picture: shown as unreadable
      }
      std::vector<std::shared_ptr<Request>> waiting;
      {
        std::lock_guard<std::mutex> lock(m_);
        waiting.swap(job->waiting);
        jobs_.erase(job->path);
      }
      if (waiting.empty()) continue;
      dispatch_async(dispatch_get_main_queue(), [this, waiting = std::move(waiting), thumbnail] { deliver(waiting, thumbnail); });
    }
  }

  void deliver(const std::vector<std::shared_ptr<Request>>& waiting, const CGImageRef& thumbnail) {
    UIImagePtr shown = thumbnail ? UIImage::imageWithCGImage(thumbnail) : ALAssetThumbnails::unreadableImage();
    for (const auto& request : waiting) {
      if (request->cancelled) continue;
      auto it = current_.find(request->key);
      if (it == current_.end() || it->second != request) continue;
      current_.erase(it);
      if (auto view = request->view.lock()) static_cast<UIImageView*>(view.get())->setImage(shown);
    }
  }

  struct Shown {
    std::weak_ptr<UIView> view;
    std::string path;
  };
  std::unordered_map<UIImageView*, Shown> shown_;                     // main thread
  size_t prunedAt_ = 64;                                              // main thread
  std::unordered_map<UIImageView*, std::shared_ptr<Request>> current_;  // main thread
  std::mutex m_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;  // by path: one job a picture
  int active_ = 0;
};

}  // namespace

void ALAssetThumbnails::show(UIImageView* view, const std::shared_ptr<ALAsset>& asset) {
  if (!view) return;
  Service::shared().show(view, asset ? asset->path() : std::string());
}

void ALAssetThumbnails::showPoster(UIImageView* view, const ALAssetsGroup& group) {
  if (!view) return;
  auto paths = group.assetPaths();
  Service::shared().show(view, paths.empty() ? std::string() : paths.front());
}

UIImagePtr ALAssetThumbnails::placeholderImage() {
  static const UIImagePtr image = plainSquare(0xFFD6D6D6u, false);
  return image;
}

UIImagePtr ALAssetThumbnails::unreadableImage() {
  static const UIImagePtr image = plainSquare(0xFFC4C4C4u, true);
  return image;
}

size_t ALAssetThumbnails::pendingCount() { return Service::shared().pending(); }

}  // namespace platform
