/*
 * Checks URL parsing and escaping, the name and reason an exception carries, and the delivery of
 * key-value changes. The URL tests go both ways: text is parsed or refused, and a file path is
 * escaped and then recovered. The observer tests register callbacks under a key path and trigger
 * them by hand with didChangeValueForKey, so no property setter is involved. Callbacks run inside
 * that call, on the calling thread.
 */
#include "platform/foundation/Exception.h"
#include "platform/foundation/KeyValueObserving.h"
#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

namespace {

TEST(URL, ParsesWhatTheAppOpensAndRefusesUnescapedText) {
  auto u = NSURL::URLWithString("http://user@api.example.com:8080/apprecommend/getapps?x=1&y=%E4%B8%AD#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "http");
  EXPECT_EQ(u->host(), "api.example.com");
  EXPECT_EQ(u->path(), "/apprecommend/getapps");
  // The query keeps its percent escapes, unlike path() of a file URL below, which comes back
  // decoded.
  EXPECT_EQ(u->query(), "x=1&y=%E4%B8%AD");
  EXPECT_FALSE(u->isFileURL());
  auto mail = NSURL::URLWithString("mailto:someone@example.com");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme(), "mailto");
  for (const char* bad : {"", "no scheme here", "http://a b", "中文", "http://x/%zz", "://x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(NSURL::URLWithString(bad));
  }
}

TEST(URL, FileURLsEscapeAndGiveThePathBack) {
  NSURL f = NSURL::fileURLWithPath("/res/sounds/func Btn 中.wav");
  EXPECT_TRUE(f.isFileURL());
  // The third slash is the path's own. A space becomes %20, and 中 becomes its three UTF-8 bytes,
  // E4 B8 AD.
  EXPECT_EQ(f.absoluteString(), "file:///res/sounds/func%20Btn%20%E4%B8%AD.wav");
  EXPECT_EQ(f.path(), "/res/sounds/func Btn 中.wav");
  EXPECT_EQ(f.lastPathComponent(), "func Btn 中.wav");
  EXPECT_EQ(f.pathExtension(), "wav");
  EXPECT_TRUE(NSURL::URLWithString(f.absoluteString()));
}

TEST(Exception, CarriesNameAndReason) {
  try {
    NSException::raise(NSInternalInconsistencyException, "Invalid image orientation");
    FAIL();
  } catch (const NSException& e) {
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    EXPECT_EQ(e.reason(), "Invalid image orientation");
  }
}

TEST(KeyValueObserving, CallsObserversWithContextOnTheChangingThread) {
  KeyValueObservable output;
  // Only the addresses of these two serve, as observer identity and context; their values are not
  // read.
  int manager;
  int contextToken;
  std::vector<bool> seen;
  std::thread::id calledOn;
  output.addObserver(&manager, "capturingStillImage", &contextToken, [&](const KeyValueChange& c) {
    EXPECT_EQ(c.context, &contextToken);
    EXPECT_EQ(c.keyPath, "capturingStillImage");
    seen.push_back(c.newValue.boolValue());
    calledOn = std::this_thread::get_id();
  });
  std::thread camera([&] {
    output.didChangeValueForKey("capturingStillImage", Value(true));
    output.didChangeValueForKey("other", Value(1));
  });
  // The id has to be taken before join(), after which the thread object no longer names a thread.
  // The join also orders the callback's writes before the reads below.
  auto cameraId = camera.get_id();
  camera.join();
  EXPECT_EQ(seen, std::vector<bool>{true});
  EXPECT_EQ(calledOn, cameraId);
}

TEST(KeyValueObserving, ObserverMayRemoveItselfDuringTheCall) {
  KeyValueObservable manager;
  int a, b;
  int calls = 0;
  const std::string path = "videoInput.device.adjustingFocus";
  manager.addObserver(&a, path, nullptr, [&](const KeyValueChange& c) {
    ++calls;
    if (!c.newValue.boolValue()) {
      manager.removeObserver(&a, path);
      manager.removeObserver(&b);  // and another one, not called for this change any more
    }
  });
  manager.addObserver(&b, path, nullptr, [&](const KeyValueChange&) { calls += 100; });
  manager.didChangeValueForKey(path, Value(true));
  EXPECT_EQ(calls, 101);
  manager.didChangeValueForKey(path, Value(false));
  // Only a's callback adds to 101 here: it removes b before b's turn comes in the same change.
  EXPECT_EQ(calls, 102);
  EXPECT_EQ(manager.observerCount(path), 0u);
  manager.didChangeValueForKey(path, Value(true));
  EXPECT_EQ(calls, 102);
}

}  // namespace
