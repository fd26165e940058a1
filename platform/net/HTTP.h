#pragma once
// HTTP over libcurl: the form request the share service and the device report use (text fields,
// file and data parts, URL-encoded or multipart bodies, synchronous and asynchronous starts,
// time-out, persistent connections, cancel from any thread, upload progress, status and text),
// the URL request and connection the login web flow uses, and the shared cookie store.
//
// What this stand-in leaves out: caching (every request goes to the network), authentication
// challenges, proxies, download progress, streaming request bodies from memory, character sets
// other than UTF-8 and ISO-8859-1 in response text.
#include "platform/data/NSError.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr long NSURLErrorCancelled = -999;
inline constexpr long NSURLErrorTimedOut = -1001;
inline constexpr long NSURLErrorCannotConnectToHost = -1004;
inline constexpr long NSURLErrorNetworkConnectionLost = -1005;
inline constexpr long NSURLErrorBadURL = -1000;
inline constexpr long NSURLErrorHTTPTooManyRedirects = -1007;
inline constexpr long NSURLErrorFileDoesNotExist = -1100;
inline constexpr long NSURLErrorDataLengthExceedsMaximum = -1103;
inline constexpr long NSURLErrorUnknown = -1;

// ---------------------------------------------------------------------------------------------
// Limits on replies. Each request is of one kind, and each kind has a largest body (counted after
// decompression) and a longest time for the whole request; beyond either the request fails
// (NSURLErrorDataLengthExceedsMaximum, NSURLErrorTimedOut) with no body kept. The time-out each
// request sets is the longest wait without progress, within the whole.
//
// A request that carries a body (a photo upload) is not timed as a whole while it sends it: on a
// slow link a photo takes minutes, and it would always fail. It fails instead when the transfer
// stalls: slower than the stall limit's bytes a second for its seconds in a row. Its reply still
// has the kind's longest time, counted from the reply's first byte.
enum class HTTPReplyKind {
  JSON,     // service replies (form requests)
  Page,     // web pages (URL requests)
  Picture,  // remote pictures (the web image cache)
};
struct HTTPReplyLimits {
  size_t maxBodyBytes;
  double totalSeconds;
};
// Defaults: JSON and pages 4 MiB, pictures 8 MiB; 300 s for service requests (they upload
// photos), 120 s for pages, 60 s for pictures.
HTTPReplyLimits replyLimits(HTTPReplyKind kind);
void setReplyLimits(HTTPReplyKind kind, HTTPReplyLimits limits);
struct HTTPStallLimit {
  long bytesPerSecond;
  long seconds;
};
// Default: under 1 KiB a second (8 kbit/s) for 60 s.
HTTPStallLimit stallLimit();
void setStallLimit(HTTPStallLimit limit);

// ---------------------------------------------------------------------------------------------
// Form request
class HTTPFormRequest;

class HTTPRequestDelegate {
 public:
  virtual ~HTTPRequestDelegate() = default;
  virtual void requestFinished(HTTPFormRequest&) {}
  virtual void requestFailed(HTTPFormRequest&) {}
};

class HTTPProgressDelegate {
 public:
  virtual ~HTTPProgressDelegate() = default;
  // Share of the request body sent, 0 to 1.
  virtual void setProgress(float progress) = 0;
};

class HTTPFormRequest : public std::enable_shared_from_this<HTTPFormRequest> {
 public:
  explicit HTTPFormRequest(std::string url);
  ~HTTPFormRequest();
  static std::shared_ptr<HTTPFormRequest> requestWithURL(std::string url) {
    return std::make_shared<HTTPFormRequest>(std::move(url));
  }
  const std::string& url() const { return url_; }

  // POST unless changed.
  void setRequestMethod(std::string method) { method_ = std::move(method); }
  const std::string& requestMethod() const { return method_; }
  // A text field: set replaces fields of that name, add appends one more.
  void setPostValue(const Value& value, const std::string& key);
  void addPostValue(const Value& value, const std::string& key);
  // A file part: file name = the path's last component, content type from its extension.
  void addFile(const std::string& path, const std::string& key);
  void addFile(const std::string& path, const std::string& fileName, const std::string& contentType,
               const std::string& key);
  void setFile(const std::string& path, const std::string& key);
  void addData(Data data, const std::string& fileName, const std::string& contentType, const std::string& key);
  void addRequestHeader(const std::string& name, const std::string& value);

  // Seconds without any progress before the request fails (default 10).
  void setTimeOutSeconds(double seconds) { timeout_ = seconds; }
  double timeOutSeconds() const { return timeout_; }
  // Which limits the reply gets (default JSON).
  void setReplyKind(HTTPReplyKind kind) { kind_ = kind; }
  HTTPReplyKind replyKind() const { return kind_; }
  void setShouldAttemptPersistentConnection(bool on) { persistent_ = on; }
  bool shouldAttemptPersistentConnection() const { return persistent_; }
  // The character set of the reply text when the reply names none.
  void setDefaultResponseEncoding(std::string encoding) { defaultEncoding_ = std::move(encoding); }
  void setUseCookiePersistence(bool on) { cookies_ = on; }

  // Not owned: the delegate must outlive the request or be cleared (clearDelegatesAndCancel).
  void setDelegate(HTTPRequestDelegate* delegate);
  void setUploadProgressDelegate(HTTPProgressDelegate* delegate);
  void setCompletionBlock(std::function<void()> block);
  void setFailedBlock(std::function<void()> block);

  // Runs on the calling thread; the delegate hears the result on this thread before it returns.
  void startSynchronous();
  // Runs on a background queue; delegate, blocks and progress are called on the main thread.
  void startAsynchronous();
  // From any thread: the transfer stops, the request fails with NSURLErrorCancelled and status 0.
  void cancel();
  void clearDelegatesAndCancel();

  bool isFinished() const { return finished_; }
  bool isCancelled() const { return cancelled_; }
  // 0 when no reply arrived.
  int responseStatusCode() const;
  std::string responseStatusMessage() const;
  const Data& responseData() const { return responseData_; }
  // nullopt when no reply arrived.
  std::optional<std::string> responseString() const;
  std::map<std::string, std::string> responseHeaders() const;
  // Set when the request failed (no reply, time-out, cancel, missing file).
  const std::optional<NSError>& error() const { return error_; }
  // Tests and logs: the body that was (or would be) sent, for URL-encoded requests.
  std::string urlEncodedBody() const;

 private:
  struct Part {
    std::string key;
    Value value;            // text field
    std::string path;       // file part
    Data data;              // data part
    std::string fileName;
    std::string contentType;
    enum Kind { Text, File, Bytes } kind = Text;
  };
  void run(bool async);
  void report(bool async);
  std::string url_;
  std::string method_ = "POST";
  std::vector<Part> parts_;
  std::vector<std::pair<std::string, std::string>> headers_;
  double timeout_ = 10;
  HTTPReplyKind kind_ = HTTPReplyKind::JSON;
  bool persistent_ = true;
  bool cookies_ = true;
  std::string defaultEncoding_ = "UTF-8";
  mutable std::mutex mutex_;
  HTTPRequestDelegate* delegate_ = nullptr;
  HTTPProgressDelegate* progress_ = nullptr;
  std::function<void()> completion_, failed_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  int status_ = 0;
  std::string statusMessage_;
  std::string contentType_;
  Data responseData_;
  std::map<std::string, std::string> responseHeaders_;
  std::optional<NSError> error_;
};

// ---------------------------------------------------------------------------------------------
// URL requests and connections
enum NSURLRequestCachePolicy {
  NSURLRequestUseProtocolCachePolicy = 0,
  NSURLRequestReloadIgnoringLocalCacheData = 1,
  NSURLRequestReloadIgnoringLocalAndRemoteCacheData = 4,
};

struct NSURLRequest {
  std::string URL;
  std::string HTTPMethod = "GET";
  Data HTTPBody;
  std::vector<std::pair<std::string, std::string>> headers;
  NSURLRequestCachePolicy cachePolicy = NSURLRequestUseProtocolCachePolicy;
  double timeoutInterval = 60;
  bool HTTPShouldHandleCookies = true;
  HTTPReplyKind replyKind = HTTPReplyKind::Page;

  static NSURLRequest requestWithURL(std::string url) {
    NSURLRequest r;
    r.URL = std::move(url);
    return r;
  }
  void setValueForHTTPHeaderField(const std::string& value, const std::string& field);
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
};

struct NSURLResponse {
  std::string URL;
  std::string MIMEType;
  std::string textEncodingName;  // empty when the reply names none
  int statusCode = 0;
  std::map<std::string, std::string> allHeaderFields;
  int64_t expectedContentLength = -1;
};

class NSURLConnection;

class NSURLConnectionDelegate {
 public:
  virtual ~NSURLConnectionDelegate() = default;
  virtual void connectionDidReceiveResponse(NSURLConnection&, const NSURLResponse&) {}
  virtual void connectionDidReceiveData(NSURLConnection&, const Data&) {}
  virtual void connectionDidFailWithError(NSURLConnection&, const NSError&) {}
  virtual void connectionDidFinishLoading(NSURLConnection&) {}
};

// Replays the request (method, body, headers) on a background thread; the delegate is called on
// the main thread. The connection keeps itself alive until it has finished or was cancelled.
// Redirects are followed as the phone's connection follows them (web logins go through them): a
// 301, 302 or 303 goes on with a GET without the body, a 307 or 308 repeats the method and body;
// cookies set on the way are kept (unless the request handles none); at most 16 hops, then
// NSURLErrorHTTPTooManyRedirects. The delegate hears the last reply only, with its URL
// (NSURLResponse::URL). A reply without a body gives didReceiveResponse and then
// connectionDidFinishLoading, with no didReceiveData.
class NSURLConnection : public std::enable_shared_from_this<NSURLConnection> {
 public:
  NSURLConnection(NSURLRequest request, NSURLConnectionDelegate* delegate);
  static std::shared_ptr<NSURLConnection> connectionWithRequest(NSURLRequest request, NSURLConnectionDelegate* delegate,
                                                                bool startImmediately = true);
  void start();
  // Stops the transfer; the delegate hears nothing more.
  void cancel();
  const NSURLRequest& originalRequest() const { return request_; }
  // sendSynchronousRequest:returningResponse:error: on the calling thread; nullopt on failure.
  // Follows redirects as above; the web view passes false and asks its delegate about each hop.
  static std::optional<Data> sendSynchronousRequest(const NSURLRequest& request, NSURLResponse* response, NSError* error,
                                                    bool followRedirects = true);

 private:
  NSURLRequest request_;
  NSURLConnectionDelegate* delegate_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  bool started_ = false;
};

// ---------------------------------------------------------------------------------------------
// Cookies
struct NSHTTPCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  double expiresDate = 0;  // seconds since 1970; 0 for a session cookie
  bool isSecure = false;
  bool isHTTPOnly = false;
};

class NSHTTPCookieStorage {
 public:
  static NSHTTPCookieStorage& sharedHTTPCookieStorage();
  std::vector<NSHTTPCookie> cookies();
  // Cookies that would be sent to `url`.
  std::vector<NSHTTPCookie> cookiesForURL(const std::string& url);
  void setCookie(const NSHTTPCookie& cookie);
  void deleteCookie(const NSHTTPCookie& cookie);
  void deleteAllCookies();
};

// percent-escapes "characters not allowed in a URL" as UTF-8 (stringByAddingPercentEscapesUsingEncoding:).
std::string stringByAddingPercentEscapes(const std::string& text);
// The MIME type for a file extension ("jpg" -> "image/jpeg"); "application/octet-stream" otherwise.
std::string mimeTypeForExtension(const std::string& extension);
// The host name of a URL ("" when it has none).
std::string hostOfURL(const std::string& url);

}  // namespace platform
