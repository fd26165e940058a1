#pragma once
// Photos drawn into the saved collage much smaller than their pixels are reduced once per drawn
// size and the reductions kept, so a render after the first only places pictures; the missing
// reductions of one render are made side by side. Safe to use from any thread.
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/graphics/UIImage.h"

class PhotoReductions {
 public:
  struct Request {
    platform::UIImagePtr photo;
    int width = 0, height = 0;  // upright pixels the photo is drawn at
    platform::UIImagePtr result;  // the photo itself when it is not drawn much smaller
  };
  // Fills every request's result, reducing the photos that need it (in parallel).
  void resolve(std::vector<Request>& requests);
  std::size_t size() const;

 private:
  struct Entry {
    std::weak_ptr<const platform::CGImage> source;
    int orientation, width, height;
    platform::UIImagePtr reduced;
  };
  platform::UIImagePtr find(const Request& r);
  static constexpr std::size_t kEntries = 24;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;
};
