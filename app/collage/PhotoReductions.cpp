/*
 * Gives each request the picture to draw: the photo itself, a kept reduction, or a new one.
 * resolve looks up the kept ones first, reduces the misses in parallel, then stores them at the
 * front of a list ordered by last use. The mutex guards only that list and is not held during
 * pixel work.
 */
#include "app/collage/PhotoReductions.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace platform;

namespace {

// Reduction is worth it only when the picture is drawn at less than half its pixels each way.
bool needsReduction(const PhotoReductions::Request& r) {
  if (!r.photo || !r.photo->CGImage() || r.width <= 0 || r.height <= 0) return false;
  const CGImage& cg = *r.photo->CGImage();
  const bool turned = isTurnedOrientation(r.photo->imageOrientation());
  const int uw = turned ? cg.height() : cg.width(), uh = turned ? cg.width() : cg.height();
  // Both comparisons are strict: 1000 pixels drawn at 500 stay as they are, at 499 they qualify if
  // the other side does too.
  return r.width * 2 < uw && r.height * 2 < uh;
}

// The photo's pixels averaged down (area filter) to the drawn size, keeping the orientation.
UIImagePtr reduce(const PhotoReductions::Request& r) {
  const CGImage& cg = *r.photo->CGImage();
  const bool turned = isTurnedOrientation(r.photo->imageOrientation());
  // Requests are upright but the stored pixels may lie sideways: a turned photo drawn 300 x 400
  // needs a 400 x 300 buffer.
  const int w = turned ? r.height : r.width, h = turned ? r.width : r.height;
  const cv::Mat src(cg.height(), cg.width(), CV_8UC4, const_cast<uint8_t*>(cg.data()), cg.bytesPerRow());
  auto out = CGImage::createUninitialized(w, h, cg.isOpaque());
  cv::Mat dst(h, w, CV_8UC4, out->data(), out->bytesPerRow());
  // dst already has the target size and type, so resize writes straight into out's memory.
  cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
  return UIImage::imageWithCGImage(out, 1.0, r.photo->imageOrientation());
}

}  // namespace

UIImagePtr PhotoReductions::find(const Request& r) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->source.lock() == r.photo->CGImage() && it->orientation == r.photo->imageOrientation() &&
        it->width == r.width && it->height == r.height) {
      // A hit moves to the front, which keeps it furthest from eviction at the back.
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().reduced;
    }
  }
  return nullptr;
}

void PhotoReductions::resolve(std::vector<Request>& requests) {
  std::vector<size_t> missing;
  for (size_t i = 0; i < requests.size(); ++i) {
    Request& r = requests[i];
    r.result = r.photo;
    if (!needsReduction(r)) continue;
    if (UIImagePtr hit = find(r)) r.result = hit;
    else missing.push_back(i);
  }
  if (missing.empty()) return;
  cv::parallel_for_(cv::Range(0, static_cast<int>(missing.size())), [&](const cv::Range& range) {
    for (int k = range.start; k < range.end; ++k) {
      // Each index belongs to one request, so the workers write without a lock.
      Request& r = requests[missing[static_cast<size_t>(k)]];
      r.result = reduce(r);
    }
  });
  std::lock_guard lock(mutex_);
  // Entries whose source pixels are gone can never match again.
  entries_.remove_if([](const Entry& e) { return e.source.expired(); });
  for (size_t i : missing) {
    const Request& r = requests[i];
    entries_.push_front({r.photo->CGImage(), r.photo->imageOrientation(), r.width, r.height, r.result});
  }
  while (entries_.size() > kEntries) entries_.pop_back();
}

std::size_t PhotoReductions::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}
