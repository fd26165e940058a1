// HTTP transfers with libcurl. One shared handle keeps the cookie jar and (for requests that ask
// for persistent connections) the connection cache; every transfer runs in its own easy handle on
// the thread that performs it.
#include "platform/net/HTTP.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string_view>

namespace platform {

namespace {

// Process-wide libcurl state: a share object holding the cookie jar and the DNS cache, with one
// mutex per kind of shared data. libcurl calls lock and unlock around its own accesses, so handles
// on different threads can use the share at once. It registers its own address as the callbacks'
// user data, so an instance must stay where it was built.
struct Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  Shared() {
    // Global initialisation comes before any other libcurl call. The lock callbacks are then
    // installed before the share is told what to hold, so that no shared data exists without its
    // locks.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  // The access argument (shared or single) is ignored: readers take the mutex exclusively too,
  // which is stricter than libcurl asks but needs one plain mutex per kind.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

Shared& shared() {
  // Initialisation of a function-local static runs once even when several threads arrive together,
  // so the first transfer on any thread sets up libcurl exactly once.
  static Shared* s = new Shared();  // lives for the process: transfers may run during exit
  return *s;
}

// Connections kept for requests that ask for persistent connections. A connection cache shared
// between threads needs libcurl's connection sharing; one cache per thread keeps it simple.
CURLSH* connectionShare() {
  // Built on a thread's first persistent request and released when that thread ends. It needs no
  // lock callbacks because one thread uses it. The easy handles attached to it are gone by then,
  // since each is cleaned up before its transfer returns.
  thread_local struct Holder {
    CURLSH* share = nullptr;
    ~Holder() {
      if (share) curl_share_cleanup(share);
    }
  } holder;
  if (!holder.share) {
    holder.share = curl_share_init();
    curl_share_setopt(holder.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  return holder.share;
}

// Settings that can change at run time, read and written under the mutex. byKind is indexed by the
// numeric value of HTTPReplyKind, so the rows must stay in that enum's order. A row is the largest
// body in bytes, then the total seconds: 4u << 20 is 4194304 bytes, and 300 gives five minutes.
struct LimitTable {
  std::mutex mutex;
  HTTPReplyLimits byKind[3] = {
      {4u << 20, 300},  // JSON
      {4u << 20, 120},  // Page
      {8u << 20, 60},   // Picture
  };
  // A transfer with a body ends when it runs below 1024 bytes per second for 60 seconds in a row.
  HTTPStallLimit stall = {1024, 60};
};

LimitTable& limitTable() {
  static LimitTable t;
  return t;
}

// What one transfer needs, filled in by HTTPFormRequest::run or specFor and read by
// performUnguarded and the callbacks. It must outlive the transfer, because libcurl reads the
// URL's owner, the raw body and the cancel flag through it while running.
struct TransferSpec {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  // Exactly one body kind.
  std::optional<std::string> rawBody;
  // A factory rather than a finished body, since a curl_mime is created for a particular easy
  // handle, and that exists only inside performUnguarded. It returns null and fills in the error
  // when the body cannot be built; otherwise the caller owns the result.
  std::function<curl_mime*(CURL*, NSError*)> mimeBody;
  double timeout = 60;  // without progress
  HTTPReplyLimits limits = replyLimits(HTTPReplyKind::JSON);
  bool persistent = true;
  bool cookies = true;
  // Borrowed and may be null. Another thread can set it at any moment; it is looked at before the
  // transfer starts, during it, and when choosing the error.
  std::atomic<bool>* cancelled = nullptr;
  std::function<void(double)> uploadProgress;
  // Follow 3xx replies as a browser does: 301/302/303 go on with GET, 307/308 repeat the request.
  bool followRedirects = false;
};

// Either error is set and status is 0, or the reply arrived whole and status holds its HTTP code.
// A 404 or 500 counts as a reply, not as an error.
struct TransferResult {
  int status = 0;
  std::string statusMessage;
  Data body;
  std::map<std::string, std::string> headers;
  std::string effectiveURL;
  std::optional<NSError> error;
};

// Scratch data shared by the libcurl callbacks during one transfer. A callback can only tell
// libcurl to stop, so it leaves the reason in these flags, and performUnguarded turns them into an
// error once curl_easy_perform has returned.
struct TransferState {
  TransferSpec* job;
  TransferResult* result;
  std::chrono::steady_clock::time_point lastActivity;
  // The counters start at -1, a value libcurl does not report, so the first progress call counts
  // as activity and restarts the clock. lastProgress does the same for uploads, letting a first
  // value of 0.0 through.
  curl_off_t lastUp = -1, lastDown = -1;
  double lastProgress = -1;
  // A request that carries a body: no total time while it sends, but its reply has one.
  bool carriesBody = false;
  std::optional<std::chrono::steady_clock::time_point> replyStarted{};
  bool replyTooLong = false;
  bool timedOut = false;
  bool tooLarge = false;
  std::string failure{};  // what went wrong inside a callback (an exception, logged)
};

// The callbacks run inside libcurl, which is C: nothing may unwind through it. Whatever a callback
// throws (an allocation that fails, a delegate's own error) ends the transfer instead.
template <typename Fn>
bool guarded(TransferState* st, const char* where, Fn&& fn) {
  // The return value tells the callback whether to go on; each caller translates false into the
  // value that makes libcurl abort. The message is kept in failure and ends up as the reason in
  // the request's error.
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    st->failure = e.what();
  } catch (...) {
    st->failure = "unknown exception";
  }
  logLine(std::string("HTTP: ") + where + " failed (" + st->failure + "); the request is abandoned");
  return false;
}

// Appends a chunk to the result. Returning anything but the chunk's length makes libcurl fail the
// transfer. With a limit of 4194304 bytes and 4194000 already held, 304 more fit: a chunk of 500
// sets tooLarge and is refused whole.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<TransferState*>(user);
  const size_t length = size * n;
  Data& body = st->result->body;
  // The bytes arrive decompressed: counting them here also stops a small compressed reply that
  // inflates without bound. body.size() never passes the limit, so the subtraction cannot wrap.
  if (length > st->job->limits.maxBodyBytes - body.size()) {
    st->tooLarge = true;
    return 0;
  }
  bool ok = guarded(st, "reading the reply", [&] {
    body.insert(body.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + length);
  });
  st->lastActivity = std::chrono::steady_clock::now();
  return ok ? length : 0;
}

// Handles one header line. For "HTTP/1.1 404 Not Found" the text after the second space, "Not
// Found", becomes the status message; a status line without one gives an empty message. When
// redirects are followed, each hop's status line clears the previous headers, so those of the last
// reply remain.
void takeHeaderLine(TransferState* st, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after a 100 Continue): start the header set afresh.
    st->result->headers.clear();
    size_t sp = line.find(' ');
    size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
    st->result->statusMessage = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = trim(line.substr(colon + 1));
    // The name keeps the server's spelling, so lookups elsewhere compare in lower case. When a
    // name repeats with the same spelling, the last value wins.
    st->result->headers[line.substr(0, colon)] = value;
  }
}

// libcurl calls this once per header line, status lines included. Besides storing the line it
// starts the clock that onProgress uses to limit the reply to a request with a body.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<TransferState*>(user);
  bool ok = guarded(st, "reading the reply's headers", [&] { takeHeaderLine(st, std::string(data, size * n)); });
  st->lastActivity = std::chrono::steady_clock::now();
  // The reply's time starts with its status line; an interim one (100 Continue) is no reply yet.
  const std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    const size_t sp = line.find(' ');
    // The character after the first space is the first digit of the status: "HTTP/1.1 100
    // Continue" gives '1' and clears the clock, "HTTP/1.1 200 OK" gives '2' and starts it. A later
    // final status line, as after a redirect, leaves a running clock alone.
    const bool interim = sp != std::string_view::npos && sp + 1 < line.size() && line[sp + 1] == '1';
    if (interim) st->replyStarted.reset();
    else if (!st->replyStarted) st->replyStarted = st->lastActivity;
  }
  return ok ? size * n : 0;
}

// libcurl calls this regularly, also while nothing moves, which makes it the place to notice
// cancellation and silence. A nonzero return aborts the transfer.
int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  (void)dltotal;
  auto* st = static_cast<TransferState*>(user);
  if (st->job->cancelled && st->job->cancelled->load()) return 1;
  auto now = std::chrono::steady_clock::now();
  // Any change in either byte count restarts the inactivity clock. With a timeout of 60, a slow
  // transfer may go on for minutes, but more than 60 seconds without a byte or a header ends it.
  if (ulnow != st->lastUp || dlnow != st->lastDown) {
    st->lastUp = ulnow;
    st->lastDown = dlnow;
    st->lastActivity = now;
  } else if (std::chrono::duration<double>(now - st->lastActivity).count() > st->job->timeout) {
    st->timedOut = true;
    return 1;
  }
  if (st->carriesBody && st->replyStarted &&
      std::chrono::duration<double>(now - *st->replyStarted).count() > st->job->limits.totalSeconds) {
    st->replyTooLong = true;
    return 1;
  }
  // ultotal is 0 when there is nothing to upload or the size is unknown, and dividing by it must
  // be avoided. 512 of 2048 bytes reports 0.25; a fraction equal to the last one is not reported
  // again.
  if (st->job->uploadProgress && ultotal > 0) {
    double p = std::min(1.0, static_cast<double>(ulnow) / static_cast<double>(ultotal));
    if (p != st->lastProgress) {
      st->lastProgress = p;
      if (!guarded(st, "reporting upload progress", [&] { st->job->uploadProgress(p); })) return 1;
    }
  }
  return 0;
}

NSError urlError(long code, std::string description, std::string reason = {}) {
  return NSError(NSURLErrorDomain, code, std::move(description), std::move(reason));
}

// Owns the easy handle and what hangs on it, so that every return, and an exception too, releases
// them. libcurl does not copy the header list, so the list has to stay alive until the transfer is
// over.
struct CurlHandle {
  CURL* h = curl_easy_init();
  struct curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  ~CurlHandle() {
    if (mime) curl_mime_free(mime);
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// Sets up an easy handle from the job, runs it on the calling thread and fills in the result. It
// may throw; perform wraps it. The order is: options, body, time limits, method, cookies in,
// transfer, cookies out, then the outcome.
void performUnguarded(TransferSpec& job, TransferResult& result, TransferState& st) {
  // Called for its side effect: global initialisation must be done before the first
  // curl_easy_init.
  shared();
  if (job.cancelled && job.cancelled->load()) {
    result.error = urlError(NSURLErrorCancelled, "The request was cancelled.");
    return;
  }
  CurlHandle handle;
  CURL* h = handle.h;
  if (!h) {
    result.error = urlError(NSURLErrorUnknown, "The request could not be started.");
    return;
  }
  curl_easy_setopt(h, CURLOPT_URL, job.url.c_str());
  // Transfers run on several threads, and libcurl's signal-based timeouts do not work with
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &st);
  // Progress reporting is off by default. Without this line onProgress would not run, and
  // cancelling, the inactivity timeout and the reply's time limit would all stop working.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &st);
  // libcurl reads 0 as "use the default", so the value is kept at 1 ms or more. A timeout of 60
  // becomes 60000.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1.0, job.timeout * 1000)));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, job.followRedirects ? 1L : 0L);
  if (job.followRedirects) {
    // Going past this count ends the transfer with CURLE_TOO_MANY_REDIRECTS, which has its own
    // error below.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // A handle takes one share: with persistent connections it is this thread's connection cache
  // and the cookies are copied in and out of the jar around the transfer (below).
  if (job.persistent) {
    curl_easy_setopt(h, CURLOPT_SHARE, connectionShare());
  } else {
    if (job.cookies) curl_easy_setopt(h, CURLOPT_SHARE, shared().share);
    // The two options work at opposite ends: this one closes the connection afterwards, the next
    // one refuses to pick up an existing one at the start.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  }
  if (job.cookies) curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  // A name with nothing after the colon makes libcurl leave that header out. It would otherwise
  // add Expect to larger uploads and wait for a 100 Continue before sending the body.
  handle.headers = curl_slist_append(handle.headers, "Expect:");
  for (const auto& [k, v] : job.headers) {
    // On failure curl_slist_append returns null and leaves the old list untouched. Assigning that
    // null would lose the list and leak it.
    if (auto* more = curl_slist_append(handle.headers, (k + ": " + v).c_str())) handle.headers = more;
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, handle.headers);

  if (job.mimeBody) {
    NSError err;
    // On success the handle takes ownership at once, so later exits free the mime. On failure the
    // factory has already freed its partial work and err says why.
    handle.mime = job.mimeBody(h, &err);
    if (!handle.mime) {
      result.error = err;
      return;
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, handle.mime);
  } else if (job.rawBody) {
    // The size is given explicitly, so a body may contain zero bytes. libcurl keeps the pointer
    // without copying, which works because job outlives the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.rawBody->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, job.rawBody->data());
  }
  // hasBody and carriesBody differ for an empty raw body, such as a POST without fields. It counts
  // as a body when the method is chosen, but there is nothing to send, so the request gets the
  // total time limit instead of the stall limit.
  const bool hasBody = job.rawBody || handle.mime;
  // A body is sent as fast as the link takes it, however long that is; a transfer that stalls
  // ends. Without one, the whole request has its kind's time.
  st.carriesBody = handle.mime || (job.rawBody && !job.rawBody->empty());
  const HTTPStallLimit stall = stallLimit();
  if (st.carriesBody) {
    // Both values are kept at 1 or more because 0 would switch the check off. It stays in force
    // after the upload, while the reply is awaited.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, stall.bytesPerSecond));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, stall.seconds));
  } else {
    // Clamped to 1 ms at the bottom, since 0 means no limit, and to 1e9 ms at the top, so the
    // conversion to long cannot overflow. 300 seconds becomes 300000.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1.0, std::min(job.limits.totalSeconds * 1000, 1e9))));
  }
  // A POST with a body needs nothing here, because setting the body already selected POST. Other
  // methods with a body, such as PUT, keep that body and replace just the method's name.
  if (job.method == "GET" && !hasBody) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  else if (job.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  else if (job.method != "POST" || !hasBody) {
    if (!hasBody && job.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, job.method.c_str());
    }
  }

  // Cookies: the persistent-connection share cannot also hold the jar, so the jar's cookies are
  // handed to the handle before the transfer and taken back after it.
  auto jarHandle = [] {
    CURL* j = curl_easy_init();
    curl_easy_setopt(j, CURLOPT_SHARE, shared().share);
    curl_easy_setopt(j, CURLOPT_COOKIEFILE, "");
    return j;
  };
  if (job.cookies && job.persistent) {
    CURL* j = jarHandle();
    struct curl_slist* list = nullptr;
    // The list is a copy in cookie-file lines, to be freed here. All the jar's cookies are handed
    // over; libcurl itself picks those that match the request's host and path.
    curl_easy_getinfo(j, CURLINFO_COOKIELIST, &list);
    for (auto* p = list; p; p = p->next) curl_easy_setopt(h, CURLOPT_COOKIELIST, p->data);
    curl_slist_free_all(list);
    curl_easy_cleanup(j);
  }

  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) result.effectiveURL = effective;

  // This comes before the result code is examined, so cookies received by a transfer that later
  // failed reach the jar as well.
  if (job.cookies && job.persistent) {
    struct curl_slist* list = nullptr;
    curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list);
    CURL* j = jarHandle();
    for (auto* p = list; p; p = p->next) curl_easy_setopt(j, CURLOPT_COOKIELIST, p->data);
    curl_slist_free_all(list);
    curl_easy_cleanup(j);
  }

  // CURLE_OK means that a reply arrived whole, whatever its status. The final 1.0 is sent when the
  // last progress call came before the upload was complete.
  if (rc == CURLE_OK) {
    result.status = static_cast<int>(code);
    if (job.uploadProgress && hasBody && st.lastProgress < 1.0) job.uploadProgress(1.0);
    return;
  }
  // A reply that did not arrive whole is no reply.
  result.status = 0;
  result.body.clear();
  result.body.shrink_to_fit();
  // The order matters. Cancelling, the inactivity timeout and the reply's time limit all surface
  // as the same libcurl abort code, and an oversized body looks like a write error. The flags are
  // therefore consulted before rc, and cancellation wins over the rest.
  if (job.cancelled && job.cancelled->load()) result.error = urlError(NSURLErrorCancelled, "The request was cancelled.");
  else if (st.tooLarge)
    result.error = urlError(NSURLErrorDataLengthExceedsMaximum,
                            stringWithFormat("The reply is larger than %.1f MB.", static_cast<double>(job.limits.maxBodyBytes) / (1 << 20)));
  else if (!st.failure.empty())
    result.error = urlError(NSURLErrorUnknown, "The request failed.", st.failure);
  else if (st.replyTooLong)
    result.error = urlError(NSURLErrorTimedOut, "The request timed out.",
                            stringWithFormat("the reply was not done within %g s", job.limits.totalSeconds));
  else if (st.timedOut || rc == CURLE_OPERATION_TIMEDOUT) {
    // No progress for the request's time-out (connecting included), the whole took too long, or
    // (with a body) the transfer stalled once connected.
    double took = 0;
    curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &took);
    curl_off_t connectedAfter = 0;  // microseconds; 0 when no connection was made
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectedAfter);
    // Stays empty when onProgress saw the inactivity, or when connecting took too long. The 0.99
    // below allows for timer rounding: with a limit of 60 seconds, 59.4 or more counts as having
    // used up the whole time.
    std::string reason;
    if (!st.timedOut && st.carriesBody && connectedAfter > 0)
      reason = stringWithFormat("the transfer stalled: under %ld bytes/s for %ld s", std::max(1L, stall.bytesPerSecond),
                                std::max(1L, stall.seconds));
    else if (!st.timedOut && !st.carriesBody && took >= job.limits.totalSeconds * 0.99)
      reason = stringWithFormat("not done within %g s", job.limits.totalSeconds);
    result.error = urlError(NSURLErrorTimedOut, "The request timed out.", reason);
  }
  else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST)
    result.error = urlError(NSURLErrorCannotConnectToHost, "A connection failure occurred.", curl_easy_strerror(rc));
  else if (rc == CURLE_TOO_MANY_REDIRECTS)
    result.error = urlError(NSURLErrorHTTPTooManyRedirects, "too many HTTP redirects", curl_easy_strerror(rc));
  else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
    result.error = urlError(NSURLErrorBadURL, "Unable to create request (bad url?)", curl_easy_strerror(rc));
  else
    result.error = urlError(NSURLErrorNetworkConnectionLost, "The network connection was lost.", curl_easy_strerror(rc));
}

// One transfer; never throws. Whatever goes wrong, out of memory included, fails this request only.
void perform(TransferSpec& job, TransferResult& result) {
  // The state lives outside the try block so that the pointers given to libcurl stay valid until
  // the easy handle has been destroyed. After an exception the result is replaced as a whole, so
  // no half-filled reply remains beside the error.
  TransferState st{&job, &result, std::chrono::steady_clock::now()};
  try {
    performUnguarded(job, result, st);
  } catch (const std::exception& e) {
    logLine(std::string("HTTP: the request failed: ") + e.what());
    result = TransferResult();
    result.error = urlError(NSURLErrorUnknown, "The request failed.", e.what());
  } catch (...) {
    logLine("HTTP: the request failed: unknown exception");
    result = TransferResult();
    result.error = urlError(NSURLErrorUnknown, "The request failed.");
  }
}

// Finds the charset in the Content-Type header, whatever the case of its name. "text/html;
// charset=UTF-8; x=1" gives "utf-8": the text after the 8 characters of "charset=", cut at the
// next semicolon. Empty when there is no such header or parameter.
std::string charsetOf(const std::map<std::string, std::string>& headers) {
  for (const auto& [k, v] : headers) {
    if (lowercaseString(k) != "content-type") continue;
    std::string lv = lowercaseString(v);
    auto pos = lv.find("charset=");
    if (pos == std::string::npos) return {};
    std::string cs = lv.substr(pos + 8);
    cs = cs.substr(0, cs.find(';'));
    return trim(cs, " \t\"'");
  }
  return {};
}

// Converts a Latin-1 style body to UTF-8 and passes other charsets through byte for byte. A byte
// from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string decodeText(const Data& data, std::string charset) {
  charset = lowercaseString(charset);
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252") {
    std::string out;
    for (uint8_t b : data) {
      if (b < 0x80) out += static_cast<char>(b);
      else {
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return out;
  }
  return std::string(data.begin(), data.end());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

HTTPReplyLimits replyLimits(HTTPReplyKind kind) {
  // Returns a copy made under the lock. A transfer takes its limits when its spec is built, so a
  // later setReplyLimits affects new requests and leaves running ones alone.
  auto& t = limitTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.byKind[static_cast<int>(kind)];
}

void setReplyLimits(HTTPReplyKind kind, HTTPReplyLimits limits) {
  auto& t = limitTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.byKind[static_cast<int>(kind)] = limits;
}

HTTPStallLimit stallLimit() {
  auto& t = limitTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.stall;
}

void setStallLimit(HTTPStallLimit limit) {
  auto& t = limitTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.stall = limit;
}

std::string mimeTypeForExtension(const std::string& extension) {
  static const std::map<std::string, std::string> types = {
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},  {"gif", "image/gif"},
      {"txt", "text/plain"}, {"html", "text/html"},  {"htm", "text/html"},  {"json", "application/json"},
      {"xml", "text/xml"},   {"plist", "application/xml"}, {"wav", "audio/wav"}, {"aif", "audio/aiff"},
      {"mov", "video/quicktime"}, {"mp4", "video/mp4"}, {"zip", "application/zip"}, {"pdf", "application/pdf"}};
  // The lookup is in lower case, so "JPG" and "jpg" agree; an unknown extension gets the generic
  // binary type.
  auto it = types.find(lowercaseString(extension));
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string stringByAddingPercentEscapes(const std::string& text) { return percentEscape(text); }

std::string hostOfURL(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  std::string rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

// ---------------------------------------------------------------------------------------------
// Form request

HTTPFormRequest::HTTPFormRequest(std::string url) : url_(std::move(url)) {}
HTTPFormRequest::~HTTPFormRequest() = default;

// Replaces the text parts of this key and leaves file or data parts of the same key alone. The new
// value goes to the end: a=1, b=2 and then a set to 3 are sent as b=2&a=3.
void HTTPFormRequest::setPostValue(const Value& value, const std::string& key) {
  parts_.erase(std::remove_if(parts_.begin(), parts_.end(), [&](const Part& p) { return p.kind == Part::Text && p.key == key; }),
               parts_.end());
  addPostValue(value, key);
}

void HTTPFormRequest::addPostValue(const Value& value, const std::string& key) {
  Part p;
  p.key = key;
  p.value = value;
  parts_.push_back(std::move(p));
}

// Nothing is opened here. The path is checked and the file read when the request runs, so it must
// still exist then.
void HTTPFormRequest::addFile(const std::string& path, const std::string& key) {
  addFile(path, lastPathComponent(path), mimeTypeForExtension(pathExtension(path)), key);
}

void HTTPFormRequest::addFile(const std::string& path, const std::string& fileName, const std::string& contentType,
                              const std::string& key) {
  Part p;
  p.kind = Part::File;
  p.key = key;
  p.path = path;
  p.fileName = fileName;
  p.contentType = contentType;
  parts_.push_back(std::move(p));
}

// The counterpart of setPostValue: it drops file and in-memory data parts with this key, and text
// parts stay.
void HTTPFormRequest::setFile(const std::string& path, const std::string& key) {
  parts_.erase(std::remove_if(parts_.begin(), parts_.end(), [&](const Part& p) { return p.kind != Part::Text && p.key == key; }),
               parts_.end());
  addFile(path, key);
}

void HTTPFormRequest::addData(Data data, const std::string& fileName, const std::string& contentType, const std::string& key) {
  Part p;
  p.kind = Part::Bytes;
  p.key = key;
  p.data = std::move(data);
  p.fileName = fileName;
  p.contentType = contentType;
  parts_.push_back(std::move(p));
}

void HTTPFormRequest::addRequestHeader(const std::string& name, const std::string& value) {
  headers_.emplace_back(name, value);
}

void HTTPFormRequest::setDelegate(HTTPRequestDelegate* delegate) {
  // The delegates and blocks are set under the mutex because a running request picks them up on
  // another thread.
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = delegate;
}
void HTTPFormRequest::setUploadProgressDelegate(HTTPProgressDelegate* delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_ = delegate;
}
void HTTPFormRequest::setCompletionBlock(std::function<void()> block) {
  std::lock_guard<std::mutex> lock(mutex_);
  completion_ = std::move(block);
}
void HTTPFormRequest::setFailedBlock(std::function<void()> block) {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = std::move(block);
}

// Joins the text parts in the order they were added, repeated keys included. Keys and values are
// escaped separately, so an '&' or '=' inside them cannot be taken for a separator.
std::string HTTPFormRequest::urlEncodedBody() const {
  std::string body;
  for (const auto& p : parts_) {
    if (p.kind != Part::Text) continue;
    if (!body.empty()) body += '&';
    body += percentEscapeComponent(p.key) + "=" + percentEscapeComponent(p.value.stringValue());
  }
  return body;
}

// Sets a flag and returns without waiting. The transfer notices it at its next progress call and
// fails with NSURLErrorCancelled, which is then reported like other failures.
void HTTPFormRequest::cancel() { cancelled_ = true; }

// The receivers are cleared before the cancel, so the failure that the cancel causes finds nobody
// to tell.
void HTTPFormRequest::clearDelegatesAndCancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = nullptr;
    progress_ = nullptr;
    completion_ = nullptr;
    failed_ = nullptr;
  }
  cancel();
}

int HTTPFormRequest::responseStatusCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::string HTTPFormRequest::responseStatusMessage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusMessage_;
}

std::map<std::string, std::string> HTTPFormRequest::responseHeaders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return responseHeaders_;
}

std::optional<std::string> HTTPFormRequest::responseString() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Status 0 means no reply has been stored, which is different from a reply with an empty body:
  // that one gives an empty string.
  if (status_ == 0) return std::nullopt;
  std::string cs = charsetOf(responseHeaders_);
  return decodeText(responseData_, cs.empty() ? defaultEncoding_ : cs);
}

// Performs the request on the calling thread and stores the outcome; report tells the receivers
// afterwards. url_, headers_ and parts_ are read without the lock, so they must not change once
// the request has started.
void HTTPFormRequest::run(bool async) {
  TransferResult result;
  try {
    TransferSpec job;
    job.url = url_;
    job.method = method_;
    job.headers = headers_;
    job.timeout = timeout_ > 0 ? timeout_ : 60;
    job.limits = replyLimits(kind_);
    job.persistent = persistent_;
    job.cookies = cookies_;
    job.cancelled = &cancelled_;
    // One file or data part turns the whole form into multipart, text parts included. Otherwise
    // the text parts go as a URL-encoded body.
    bool multipart = std::any_of(parts_.begin(), parts_.end(), [](const Part& p) { return p.kind != Part::Text; });
    if (multipart) {
      // Capturing this is enough here, because the factory is called inside perform, before run
      // returns.
      job.mimeBody = [this](CURL* h, NSError* error) -> curl_mime* {
        curl_mime* mime = curl_mime_init(h);
        for (const auto& p : parts_) {
          curl_mimepart* part = curl_mime_addpart(mime);
          curl_mime_name(part, p.key.c_str());
          if (p.kind == Part::Text) {
            std::string text = p.value.stringValue();
            // curl_mime_data copies the bytes, so the local string may go at the end of this
            // block.
            curl_mime_data(part, text.data(), text.size());
          } else if (p.kind == Part::File) {
            if (!NSFileManager::defaultManager().fileExistsAtPath(p.path)) {
              *error = urlError(NSURLErrorFileDoesNotExist, "No file exists at the path " + p.path);
              // The handle has not received this mime yet, so it has to be freed here before null
              // is returned.
              curl_mime_free(mime);
              return nullptr;
            }
            curl_mime_filedata(part, p.path.c_str());
            // Must follow curl_mime_filedata, which sets the part's file name to the last
            // component of the path; this call replaces it with the chosen name.
            curl_mime_filename(part, p.fileName.c_str());
            curl_mime_type(part, p.contentType.c_str());
          } else {
            curl_mime_data(part, reinterpret_cast<const char*>(p.data.data()), p.data.size());
            curl_mime_filename(part, p.fileName.c_str());
            curl_mime_type(part, p.contentType.c_str());
          }
        }
        return mime;
      };
    } else if (method_ == "POST" || method_ == "PUT") {
      // Set even when there are no parts, so an empty POST or PUT still goes out as one with
      // length zero. The content type is added only when there is something to describe.
      job.rawBody = urlEncodedBody();
      if (!job.rawBody->empty())
        job.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    }
    std::weak_ptr<HTTPFormRequest> weak = weak_from_this();
    // Runs inside onProgress, on the transfer's thread. A synchronous request calls its delegate
    // right there; an asynchronous one posts to the main loop. The delegate is read under the lock
    // but called after its release, since it may call back into methods that take the same mutex.
    job.uploadProgress = [this, async, weak](double p) {
      if (!async) {
        HTTPProgressDelegate* d;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          d = progress_;
        }
        if (d) d->setProgress(static_cast<float>(p));
        return;
      }
      // The posted block holds a weak pointer, so progress still waiting in the queue does not
      // keep a finished request alive. The delegate is looked up when the block runs, so clearing
      // it in the meantime takes effect.
      RunLoop::main().post([weak, p] {
        auto self = weak.lock();
        if (!self) return;
        HTTPProgressDelegate* d;
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          d = self->progress_;
        }
        if (d) d->setProgress(static_cast<float>(p));
      });
    };
    perform(job, result);
  } catch (const std::exception& e) {
    logLine(std::string("HTTP: the request failed: ") + e.what());
    result = TransferResult();
    result.error = urlError(NSURLErrorUnknown, "The request failed.", e.what());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = result.status;
    statusMessage_ = result.statusMessage;
    responseData_ = std::move(result.body);
    responseHeaders_ = std::move(result.headers);
    error_ = result.error;
  }
  // Set after the results are stored, so that whoever sees the flag finds them in place.
  finished_ = true;
}

// Tells the delegate first, then the matching block. Both are copied under the lock and called
// without it: a receiver will typically ask for responseString or the status, which lock the same
// mutex and would deadlock.
void HTTPFormRequest::report(bool /*async*/) {
  HTTPRequestDelegate* d;
  std::function<void()> block;
  bool ok = !error_.has_value();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    d = delegate_;
    block = ok ? completion_ : failed_;
  }
  if (d) {
    if (ok) d->requestFinished(*this);
    else d->requestFailed(*this);
  }
  if (block) block();
}

void HTTPFormRequest::startSynchronous() {
  // Keeps the request alive even if a callback drops the last outside reference. The request must
  // already be owned by a shared_ptr, or shared_from_this throws.
  auto keep = shared_from_this();
  run(false);
  report(false);
}

void HTTPFormRequest::startAsynchronous() {
  // The captured pointer carries the request through the transfer on a global queue and then to
  // the main loop, where the callbacks run. The caller need not hold on to it.
  auto self = shared_from_this();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [self] {
    self->run(true);
    RunLoop::main().post([self] { self->report(true); });
  });
}

// ---------------------------------------------------------------------------------------------
// URL requests and connections

void NSURLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field) {
  // Field names are compared without regard to case. The first match gets the new value and keeps
  // its old spelling; without a match the field is added.
  for (auto& [k, v] : headers)
    if (lowercaseString(k) == lowercaseString(field)) {
      v = value;
      return;
    }
  headers.emplace_back(field, value);
}

std::optional<std::string> NSURLRequest::valueForHTTPHeaderField(const std::string& field) const {
  for (const auto& [k, v] : headers)
    if (lowercaseString(k) == lowercaseString(field)) return v;
  return std::nullopt;
}

namespace {

// Translates a request into a transfer. Cancellation and redirects are left at their defaults for
// the caller to set. A POST or PUT without data gets an empty body rather than none.
TransferSpec specFor(const NSURLRequest& request) {
  TransferSpec job;
  job.url = request.URL;
  job.method = request.HTTPMethod.empty() ? "GET" : request.HTTPMethod;
  job.headers = request.headers;
  job.timeout = request.timeoutInterval > 0 ? request.timeoutInterval : 60;
  job.limits = replyLimits(request.replyKind);
  job.cookies = request.HTTPShouldHandleCookies;
  if (!request.HTTPBody.empty() || job.method == "POST" || job.method == "PUT")
    job.rawBody = std::string(request.HTTPBody.begin(), request.HTTPBody.end());
  return job;
}

// The URL is where the transfer ended after redirects, or the requested one if libcurl gave none.
// expectedContentLength is the number of bytes actually held, after decompression, not the
// server's Content-Length. "Text/HTML; charset=utf-8" gives the MIME type "text/html".
NSURLResponse responseFrom(const TransferResult& r, const std::string& url) {
  NSURLResponse resp;
  resp.URL = r.effectiveURL.empty() ? url : r.effectiveURL;
  resp.statusCode = r.status;
  resp.allHeaderFields = r.headers;
  resp.expectedContentLength = static_cast<int64_t>(r.body.size());
  for (const auto& [k, v] : r.headers) {
    if (lowercaseString(k) != "content-type") continue;
    resp.MIMEType = lowercaseString(trim(v.substr(0, v.find(';'))));
  }
  resp.textEncodingName = charsetOf(r.headers);
  return resp;
}

}  // namespace

NSURLConnection::NSURLConnection(NSURLRequest request, NSURLConnectionDelegate* delegate)
    : request_(std::move(request)), delegate_(delegate), cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

std::shared_ptr<NSURLConnection> NSURLConnection::connectionWithRequest(NSURLRequest request, NSURLConnectionDelegate* delegate,
                                                                        bool startImmediately) {
  // start calls shared_from_this, which needs an owning shared_ptr, so the constructor cannot
  // start the transfer itself.
  auto c = std::make_shared<NSURLConnection>(std::move(request), delegate);
  if (startImmediately) c->start();
  return c;
}

// Works once; later calls return at once. The transfer runs on a global queue and the delegate is
// called on the main loop. The captured self keeps the connection, and with it the cancel flag
// that the job borrows, alive until then.
void NSURLConnection::start() {
  if (started_) return;
  started_ = true;
  auto self = shared_from_this();
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [self] {
    TransferSpec job = specFor(self->request_);
    job.cancelled = self->cancelled_.get();
    job.followRedirects = true;
    auto result = std::make_shared<TransferResult>();
    perform(job, *result);
    RunLoop::main().post([self, result] {
      // A cancelled connection stays silent: not even the failure is delivered. The flag is
      // checked again between the calls because the delegate may cancel from inside one of them.
      // The body comes in one piece, and an empty body brings no data call.
      if (*self->cancelled_ || !self->delegate_) return;
      if (result->error) {
        self->delegate_->connectionDidFailWithError(*self, *result->error);
        return;
      }
      self->delegate_->connectionDidReceiveResponse(*self, responseFrom(*result, self->request_.URL));
      if (*self->cancelled_) return;
      if (!result->body.empty()) self->delegate_->connectionDidReceiveData(*self, result->body);
      if (*self->cancelled_) return;
      self->delegate_->connectionDidFinishLoading(*self);
    });
  });
}

void NSURLConnection::cancel() { *cancelled_ = true; }

// Blocks the calling thread until the transfer is over. nullopt means that no whole reply arrived;
// a 404 returns its body, with the code in response. On failure response is left as it was. Both
// output pointers may be null.
std::optional<Data> NSURLConnection::sendSynchronousRequest(const NSURLRequest& request, NSURLResponse* response,
                                                            NSError* error, bool followRedirects) {
  TransferSpec job = specFor(request);
  job.followRedirects = followRedirects;
  TransferResult result;
  perform(job, result);
  if (result.error) {
    if (error) *error = *result.error;
    return std::nullopt;
  }
  // Must come before the move below, since responseFrom takes the length from the body.
  if (response) *response = responseFrom(result, request.URL);
  return std::move(result.body);
}

// ---------------------------------------------------------------------------------------------
// Cookies (the jar lives in the shared handle; lines in the Netscape cookie-file form)

namespace {

// An easy handle on the shared jar, for reading or changing cookies without a transfer. The caller
// cleans it up; the jar itself outlives it.
CURL* jar() {
  CURL* j = curl_easy_init();
  curl_easy_setopt(j, CURLOPT_SHARE, shared().share);
  curl_easy_setopt(j, CURLOPT_COOKIEFILE, "");
  return j;
}

std::vector<std::string> jarLines() {
  CURL* j = jar();
  struct curl_slist* list = nullptr;
  curl_easy_getinfo(j, CURLINFO_COOKIELIST, &list);
  std::vector<std::string> lines;
  for (auto* p = list; p; p = p->next) lines.emplace_back(p->data);
  curl_slist_free_all(list);
  curl_easy_cleanup(j);
  return lines;
}

// Reads the seven tab-separated fields: domain, subdomain flag, path, secure flag, expiry in
// seconds, name, value. Shorter lines are rejected. The "#HttpOnly_" mark is 10 characters long
// and is cut from the domain. The second field is not kept, as lineFor works it out again from the
// domain's leading dot.
std::optional<NSHTTPCookie> parseLine(const std::string& line) {
  auto fields = componentsSeparatedByString(line, "\t");
  if (fields.size() < 7) return std::nullopt;
  NSHTTPCookie c;
  c.domain = fields[0];
  if (hasPrefix(c.domain, "#HttpOnly_")) {
    c.isHTTPOnly = true;
    c.domain = c.domain.substr(10);
  }
  c.path = fields[2];
  c.isSecure = fields[3] == "TRUE";
  c.expiresDate = std::strtod(fields[4].c_str(), nullptr);
  c.name = fields[5];
  c.value = fields[6];
  return c;
}

// The reverse of parseLine. A cookie sid=7 for ".a.test" with no path or expiry becomes ".a.test",
// TRUE, "/", FALSE, 0, "sid", "7", joined by tabs. The expiry loses its fraction because the
// format holds whole seconds; 0 marks a session cookie.
std::string lineFor(const NSHTTPCookie& c) {
  std::string domain = (c.isHTTPOnly ? "#HttpOnly_" : "") + c.domain;
  bool tail = !c.domain.empty() && c.domain[0] == '.';
  std::ostringstream os;
  os << domain << '\t' << (tail ? "TRUE" : "FALSE") << '\t' << (c.path.empty() ? "/" : c.path) << '\t'
     << (c.isSecure ? "TRUE" : "FALSE") << '\t' << static_cast<long long>(c.expiresDate) << '\t' << c.name << '\t' << c.value;
  return os.str();
}

}  // namespace

NSHTTPCookieStorage& NSHTTPCookieStorage::sharedHTTPCookieStorage() {
  static NSHTTPCookieStorage storage;
  return storage;
}

std::vector<NSHTTPCookie> NSHTTPCookieStorage::cookies() {
  std::vector<NSHTTPCookie> out;
  for (const auto& line : jarLines())
    if (auto c = parseLine(line)) out.push_back(*c);
  return out;
}

// A cookie's domain fits the host itself and its subdomains. For "b.test", the host "a.b.test"
// ends in it with a dot just before, so it matches; "ab.test" ends in it too, but with an 'a'
// before it, and does not.
std::vector<NSHTTPCookie> NSHTTPCookieStorage::cookiesForURL(const std::string& url) {
  std::string host = lowercaseString(hostOfURL(url));
  std::vector<NSHTTPCookie> out;
  for (auto& c : cookies()) {
    std::string d = lowercaseString(c.domain);
    if (!d.empty() && d[0] == '.') d = d.substr(1);
    if (host == d || (host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
                      host[host.size() - d.size() - 1] == '.'))
      out.push_back(c);
  }
  return out;
}

void NSHTTPCookieStorage::setCookie(const NSHTTPCookie& cookie) {
  CURL* j = jar();
  // libcurl parses and copies the line during the call, so the temporary string is enough. A
  // cookie with the same name, domain and path is replaced.
  curl_easy_setopt(j, CURLOPT_COOKIELIST, lineFor(cookie).c_str());
  curl_easy_cleanup(j);
}

// Removes one cookie by emptying the jar and putting the others back, so the list has to be read
// before the clear. Name, domain and path must match exactly, including a leading dot in the
// domain, so pass a cookie as cookies() returned it.
void NSHTTPCookieStorage::deleteCookie(const NSHTTPCookie& cookie) {
  auto all = cookies();
  CURL* j = jar();
  curl_easy_setopt(j, CURLOPT_COOKIELIST, "ALL");
  for (const auto& c : all) {
    if (c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path) continue;
    curl_easy_setopt(j, CURLOPT_COOKIELIST, lineFor(c).c_str());
  }
  curl_easy_cleanup(j);
}

void NSHTTPCookieStorage::deleteAllCookies() {
  CURL* j = jar();
  // "ALL" is a libcurl command word here, not a cookie line: it erases every cookie the handle
  // sees, which through the share means the whole jar.
  curl_easy_setopt(j, CURLOPT_COOKIELIST, "ALL");
  curl_easy_cleanup(j);
}

}  // namespace platform
