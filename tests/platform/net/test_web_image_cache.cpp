// The web image cache's memory part: bounded, least recently used out, the disk part still there.
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HTTP.h"
#include "platform/net/WebImageCache.h"
#include "platform/ui/label.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

using namespace platform;

namespace {

class WebImageCacheMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (std::filesystem::temp_directory_path() / ("vorandel-wic-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home_);
    setenv("VORANDEL_HOME", home_.c_str(), 1);
    clearWebImageCache();
    // 100 x 100 pictures: 40,000 bytes each in memory.
    Data jpeg = encodeJPEG(*CGImage::create(100, 100, true), 0.9);
    body_.assign(jpeg.begin(), jpeg.end());
    server_.Get(R"(/(\w+)\.jpg)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++hits_[req.matches[1]];
      auto special = bodies_.find(req.matches[1]);
      res.set_content(special == bodies_.end() ? body_ : special->second, "image/jpeg");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    setWebImageCacheMemoryLimit(kDefaultWebImageCacheMemoryLimit);
    setReplyLimits(HTTPReplyKind::Picture, savedPictureLimits_);
    clearWebImageCache();
    RunLoop::main().reset();
    unsetenv("VORANDEL_HOME");
    std::filesystem::remove_all(home_);
  }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name + ".jpg";
  }
  // Loads the picture into a new view and waits for it.
  bool load(const std::string& name) {
    auto view = std::make_shared<UIImageView>(CGRectMake(0, 0, 50, 50));
    bool done = false;
    UIImagePtr got;
    setImageWithURL(view, url(name), [&](UIImagePtr i) {
      got = i;
      done = true;
    });
    return RunLoop::main().runUntil([&] { return done; }, 10) && got;
  }
  int hits(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[name];
  }
  // Without the disk part, only the memory part can spare the network.
  void dropDiskPart() { std::filesystem::remove_all(stringByAppendingPathComponent(cachesDirectory(), "WebImageCache")); }

  std::string home_;
  std::string body_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> bodies_;  // by name; others get body_
  HTTPReplyLimits savedPictureLimits_ = replyLimits(HTTPReplyKind::Picture);
};

TEST_F(WebImageCacheMemory, LeastRecentlyUsedPictureLeavesMemoryFirst) {
  setWebImageCacheMemoryLimit(3 * 40000);
  for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(load(n)) << n;
  EXPECT_EQ(webImageCacheMemoryBytes(), 3u * 40000);
  ASSERT_TRUE(load("a"));  // from memory; "a" is now the most recently used
  ASSERT_TRUE(load("d"));  // over the budget: "b" goes
  EXPECT_EQ(webImageCacheMemoryBytes(), 3u * 40000);
  dropDiskPart();
  for (const char* n : {"a", "c", "d"}) ASSERT_TRUE(load(n)) << n;
  EXPECT_EQ(hits("a"), 1);
  EXPECT_EQ(hits("c"), 1);
  EXPECT_EQ(hits("d"), 1);
  ASSERT_TRUE(load("b"));
  EXPECT_EQ(hits("b"), 2);  // it had left memory

  // A lower budget trims at once; a picture above the whole budget is never kept in memory.
  setWebImageCacheMemoryLimit(40000);
  EXPECT_LE(webImageCacheMemoryBytes(), 40000u);
  setWebImageCacheMemoryLimit(1000);
  EXPECT_EQ(webImageCacheMemoryBytes(), 0u);
  ASSERT_TRUE(load("e"));
  EXPECT_EQ(webImageCacheMemoryBytes(), 0u);
}

std::string withJpegSize(std::string jpeg, unsigned w, unsigned h) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (static_cast<uint8_t>(jpeg[i]) == 0xFF && static_cast<uint8_t>(jpeg[i + 1]) == 0xC0) {
      jpeg[i + 5] = static_cast<char>(h >> 8);
      jpeg[i + 6] = static_cast<char>(h);
      jpeg[i + 7] = static_cast<char>(w >> 8);
      jpeg[i + 8] = static_cast<char>(w);
      break;
    }
  return jpeg;
}

// An icon needs few pixels: a picture that declares more is refused from its header, before any
// pixel is allocated, and nothing of it is kept on disk; a reply past the picture limit is never
// decoded at all.
TEST_F(WebImageCacheMemory, PicturesLargerThanAnIconAreRefused) {
  Data bigPng = encodePNG(*CGImage::create(1100, 1000, true));
  struct Case {
    const char* name;
    std::string body;
    size_t replyLimit;
    bool loads;
  } cases[] = {
      {"icon", body_, 1 << 20, true},
      {"png of 1100 x 1000", std::string(bigPng.begin(), bigPng.end()), 1 << 20, false},
      {"jpeg declaring 20000 x 20000", withJpegSize(body_, 20000, 20000), 1 << 20, false},
      {"reply one byte past the limit", body_, body_.size() - 1, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = 'p' + std::to_string(n++);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies_[name] = c.body;
    }
    setReplyLimits(HTTPReplyKind::Picture, {c.replyLimit, 60});
    EXPECT_EQ(load(name), c.loads);
    EXPECT_EQ(hits(name), 1);
  }
  // Only the icon reached the disk part.
  auto kept = NSFileManager::defaultManager().contentsOfDirectoryAtPath(stringByAppendingPathComponent(cachesDirectory(), "WebImageCache"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1u);
}

}  // namespace
