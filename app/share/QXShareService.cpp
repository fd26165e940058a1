/*
 * Keeps one access token per social network, in memory and in a property list, and asks the share
 * servers to log in, list friends or albums and post photos. Queries go through queryURL and
 * sendRquest with their parameters in the address, while uploads and share orders go through
 * sendRequest as form fields. Both senders block the calling thread, list the running request so
 * that cancelAll can reach it, and report to a weakly held delegate. preparePhotoToServer sends
 * the image itself; the share calls refer to an image by file id alone. Separate mutexes guard the
 * instance, the tokens, the request list and the delegate, key and last message.
 */
#include "app/share/QXShareService.h"

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <string_view>

#include "app/foundation/Settings/SettingsModel.h"
#include "app/share/ShareFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"

using platform::Dictionary;
using platform::Value;

namespace {

std::mutex& instanceMutex() {
  static std::mutex m;
  return m;
}
// Holds the shared instance, empty until the first getInstance and again after
// releaseShareService. Read or change it with instanceMutex held.
std::shared_ptr<QXShareService>& instanceSlot() {
  static std::shared_ptr<QXShareService> s;
  return s;
}

// One-shot cancel flag of the upload and the batch post (written on the main thread, read on
// workers).
std::atomic<bool> isCanceled{false};

// Guards randEngine: drawing a number changes the engine's state, and requests may be built on
// several threads at once.
std::mutex& randMutex() {
  static std::mutex m;
  return m;
}
std::mt19937& randEngine() {
  static std::mt19937 e(static_cast<unsigned>(std::time(nullptr)));
  return e;
}

// The steady clock never goes back, so a change of the device's time cannot give a negative
// duration.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The elapsed time as the finish lines write it: through single precision, "%f".
std::string takes(std::chrono::steady_clock::time_point start) {
  return platform::stringWithFormat("%f", static_cast<double>(static_cast<float>(secondsSince(start))));
}

// An address with the values of its AuthKey and AccessToken parameters masked.
std::string maskedAddress(const std::string& url) {
  // For example "p?AuthKey=k1&Page=2" keeps "p?" and "&Page=2", and only "k1" is masked. An
  // address without '?' has no parameters and comes back as it is.
  auto q = url.find('?');
  if (q == std::string::npos) return url;
  std::string out = url.substr(0, q + 1);
  bool first = true;
  for (const std::string& part : platform::componentsSeparatedByString(url.substr(q + 1), "&")) {
    if (!first) out += '&';
    first = false;
    // Without '=' the name is the whole part, and the part is copied unchanged even if it reads
    // "AuthKey".
    auto eq = part.find('=');
    std::string name = part.substr(0, eq);
    if (eq != std::string::npos && (name == "AuthKey" || name == "AccessToken"))
      out += name + "=" + platform::maskSecretForLog(part.substr(eq + 1));
    else
      out += part;
  }
  return out;
}

// The batch text as a log shows it: the value of every "AccessToken" member becomes "****". One
// pass that visits each byte once, so a token of any length (the login servers choose it, up to
// the reply cap) costs time in proportion and no stack. A text cut short inside the value is
// masked to its end.
std::string maskedShareData(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool afterKey = false;   // the string just read is the member name "AccessToken"
  bool valueNext = false;  // ... and its ':' has followed
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Outside strings, only a ':' that directly follows the key arms the masking. White space
    // leaves both flags alone, so "AccessToken" : "ab" is masked too, while any other character,
    // such as a comma after a value that happens to read AccessToken, clears them.
    if (c != '"') {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        valueNext = c == ':' && afterKey;
        afterKey = false;
      }
      out += c;
      ++i;
      continue;
    }
    // A string: it ends at the first quote that no backslash escapes.
    size_t end = i + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    end = std::min(end, text.size());
    const std::string_view body = text.substr(i + 1, end - i - 1);
    if (valueNext) {
      out += "\"****\"";
      valueNext = afterKey = false;
    } else {
      // Copies the string with both quotes. If the closing quote is missing, end is already the
      // size, and the inner min stops the copy there.
      out.append(text.substr(i, std::min(end + 1, text.size()) - i));
      afterKey = body == "AccessToken";
    }
    i = end + 1;
  }
  return out;
}

// The form fields as a log shows them: key and tokens masked, also inside the batch text.
Dictionary maskedInfo(const Dictionary& info) {
  // Builds a separate copy for the log; sendRequest still posts the values of the original.
  Dictionary out;
  for (size_t i = 0; i < info.size(); ++i) {
    const std::string& key = info.keyAt(i);
    std::string value = info.valueAt(i).stringValue();
    if (key == "AuthKey" || key == "AccessToken") value = platform::maskSecretForLog(value);
    else if (key == "ShareData") value = maskedShareData(value);
    out.set(key, Value(value));
  }
  return out;
}

// Any value other than 0 counts as set, so 2 and -1 both give "1".
std::string flag(int v) { return v != 0 ? "1" : "0"; }

}  // namespace

// No text, text that is not JSON and JSON whose top level is not an object all give nullopt, so
// callers cannot tell them apart. An empty object is a valid reply.
ShareReply parseShareReply(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  platform::PlistResult r = platform::parseJSON(*text);
  if (!r.ok() || !r.value.isDictionary()) return std::nullopt;
  return *r.value.dictionary();
}

// Lets callers ignore whether a server sent a member as text or as a number: "7" and 7 both give
// "7", and 2.50 gives "2.5". A missing member, a list or an object gives "". Reals keep six
// significant digits, so large ids should not arrive as reals.
std::string shareReplyText(const Dictionary& reply, const std::string& key) {
  const Value* v = reply.get(key);
  if (!v) return "";
  if (v->isString()) return *v->string();
  if (v->isInteger() || v->isBool()) return std::to_string(v->integerValue());
  if (v->isReal()) return platform::stringWithFormat("%g", v->doubleValue());
  return "";
}

// ---------------------------------------------------------------------------------------------

void QXShareCancel::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  if (current_) current_->cancel();
}

bool QXShareCancel::isCancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

// The check and the store share one lock with cancel. A cancel comes either before, and the
// request is refused, or after, and it finds the request in current_. With two separate locks it
// could slip in between and be lost.
bool QXShareCancel::attach(const std::shared_ptr<platform::HTTPFormRequest>& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return false;
  current_ = request;
  return true;
}

void QXShareCancel::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  current_.reset();
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<QXShareService> QXShareService::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  if (!instanceSlot()) instanceSlot() = std::make_shared<QXShareService>();
  return instanceSlot();
}

// The key is set on the one shared instance, so everyone who holds the service uses the new key
// from then on.
std::shared_ptr<QXShareService> QXShareService::getInstance(const std::string& key) {
  auto s = getInstance();
  s->setAuthKey(key);
  return s;
}

void QXShareService::releaseShareService() {
  // Declared outside the block so that the service, if this was the last reference, is destroyed
  // after the lock is released. Other holders keep their old instance alive, while the next
  // getInstance makes a new one that reads the token file again.
  std::shared_ptr<QXShareService> old;
  {
    std::lock_guard<std::mutex> lock(instanceMutex());
    old.swap(instanceSlot());
  }
}

QXShareService::QXShareService() : _authKey(SettingsModel::getInstance().shareServiceKey()) {
  loadTokens();
  std::lock_guard<std::mutex> lock(randMutex());
  randEngine().seed(static_cast<unsigned>(std::time(nullptr)));
}

QXShareService::~QXShareService() = default;

int QXShareService::nextRand() {
  std::lock_guard<std::mutex> lock(randMutex());
  // Dropping the top bit keeps the number within 0 to 2147483647, so it fits an int and never
  // prints with a minus sign.
  return static_cast<int>(randEngine()() & 0x7FFFFFFFu);
}

std::string QXShareService::dataFilePath() const {
  return platform::stringByAppendingPathComponent(platform::documentsDirectory(), "token.list");
}

void QXShareService::loadTokens() {
  const std::string path = dataFilePath();
  std::vector<std::string> tokens(kShareTokenCount);
  // Cleared only by a readable array of the right length. A missing file, one that cannot be read
  // or one of another shape is written anew, so after a successful write the file has one entry
  // per id.
  bool rewrite = true;
  if (platform::NSFileManager::defaultManager().fileExistsAtPath(path)) {
    platform::PlistResult r = readSecretPropertyList(path);
    if (r.ok() && r.value.isArray()) {
      // A list of another length keeps what it has for ids 0 to 7; entries that are not text
      // count as logged out.
      const platform::Array& a = *r.value.array();
      // With five stored entries, ids 0 to 4 are filled, the rest stay empty and the list is
      // written back at full length.
      for (size_t i = 0; i < tokens.size() && i < a.size(); ++i)
        if (a[i].isString()) tokens[i] = *a[i].string();
      rewrite = a.size() != tokens.size();
    }
  }
  std::lock_guard<std::mutex> lock(tokensMutex_);
  _tokens = tokens;
  if (rewrite) writeTokens(_tokens);
}

// Takes no lock itself, since tokensMutex_ is not recursive: both callers already hold it. That
// also keeps two writes from crossing and leaving the older list in the file.
platform::PlistWrite QXShareService::writeTokens(const std::vector<std::string>& tokens) const {
  platform::Array a;
  for (const auto& t : tokens) a.emplace_back(t);
  return writeSecretPropertyListWhole(Value(std::move(a)), dataFilePath());
}

// An id out of range gives "", the same as a network that is logged out. The result is a copy, so
// it stays valid when the token changes.
std::string QXShareService::getTokenBySID(SharePlatformID sid) const {
  std::lock_guard<std::mutex> lock(tokensMutex_);
  if (sid < 0 || sid >= static_cast<int>(_tokens.size())) return "";
  return _tokens[static_cast<size_t>(sid)];
}

bool QXShareService::logout(SharePlatformID sid) {
  setTokenBySID(sid, "");
  return true;
}

platform::PlistWrite QXShareService::setTokenBySID(SharePlatformID sid, const std::string& token) {
  // Held through the file write, so no reader sees a new token that is then rolled back. An id out
  // of range writes nothing and returns a default result.
  std::lock_guard<std::mutex> lock(tokensMutex_);
  if (sid < 0 || sid >= static_cast<int>(_tokens.size())) return {};
  std::string& slot = _tokens[static_cast<size_t>(sid)];
  const std::string before = slot;
  slot = token;
  const platform::PlistWrite w = writeTokens(_tokens);
  // A log-out the file did not take leaves the account logged in on this device, and a login it
  // did not take is gone at the next start: the list in memory stays as the file has it.
  if (!w.inPlace()) slot = before;
  return w;
}

// The name is both the last path part of the request addresses and the "Platform" member of the
// batch text. The limit of 8 must follow the length of the table.
std::string QXShareService::getPlatformNameFromID(SharePlatformID sid) {
  static const char* names[] = {"sina", "qq", "qzone", "renren", "flickr", "facebook", "twitter", "flickr"};
  if (sid < 0 || sid >= 8) return "";
  return names[sid];
}

std::string QXShareService::getApiURL(SharePlatformID sid) const {
  SettingsModel& s = SettingsModel::getInstance();
  // Ids 0 to 4 use the first address and the others the second. The unsigned cast turns a negative
  // id into a large number, so -1 also takes the second.
  return static_cast<unsigned>(sid) < 5u ? s.shareApiAddress() : s.shareOtherApiAddress();
}

std::string QXShareService::getNewApiUrl() const { return SettingsModel::getInstance().shareNewApiAddress(); }

std::string QXShareService::shareServerHost() const { return platform::hostOfURL(getApiURL(0)); }

// ---------------------------------------------------------------------------------------------
// Requests

void QXShareService::addLog(const std::string& line) const {
  std::shared_ptr<QXShareProgressDelegate> d;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    d = _delegate.lock();
  }
  if (d) d->addLog(line);
}

void QXShareService::track(const std::shared_ptr<platform::HTTPFormRequest>& r) {
  std::lock_guard<std::recursive_mutex> lock(_requestsLock);
  _requests.push_back(r);
}

void QXShareService::untrack(const std::shared_ptr<platform::HTTPFormRequest>& r) {
  std::lock_guard<std::recursive_mutex> lock(_requestsLock);
  std::erase(_requests, r);
}

// Reaches the requests running now and leaves them in the list, as each sender takes its own out
// when its blocking call returns. Requests made later are not affected.
void QXShareService::cancelAll() {
  std::lock_guard<std::recursive_mutex> lock(_requestsLock);
  for (auto& r : _requests) r->cancel();
}

// The flag is used up by the next preparePhotoToServer or uploadPhotoToServerOneToMany that gets
// as far as sending. Passing false withdraws a cancel that has not been used yet. A request
// already running is a matter for cancelAll.
void QXShareService::cancelUploadPhotoBeforeRequest(bool cancel) { isCanceled = cancel; }

// Posts without form fields, since the parameters are already in the address. A cancelled call and
// one without a reply both return nullopt.
std::optional<std::string> QXShareService::sendRquest(const std::string& url, QXShareCancel* cancel) {
  addLog("\n==>>>sendRquest:\n" + maskedAddress(url));
  auto request = platform::HTTPFormRequest::requestWithURL(url);
  request->setRequestMethod("POST");
  // Comes before track, so a refused request was never listed and this return has nothing to undo.
  if (cancel && !cancel->attach(request)) {
    addLog("\n<<<==recvResponse:\n(cancelled)");
    return std::nullopt;
  }
  track(request);
  request->setTimeOutSeconds(60);
  request->setDefaultResponseEncoding("UTF-8");
  request->setShouldAttemptPersistentConnection(true);
  request->setDelegate(this);
  request->startSynchronous();
  std::optional<std::string> text = request->responseString();
  untrack(request);
  // Without this the cancel object would keep the finished request alive, and a later cancel would
  // still be passed to it.
  if (cancel) cancel->detach();
  addLog("\n<<<==recvResponse:\n" + text.value_or("(null)"));
  return text;
}

// In files, each key is the form field and each value the path of the file to send. In data, the
// values are the bytes themselves. Either may be null.
std::optional<std::string> QXShareService::sendRequest(const Dictionary& info, const Dictionary* files,
                                                       const Dictionary* data, const std::string& url) {
  addLog("\n==>>>sendRquest:\n" + maskedAddress(url));
  auto request = platform::HTTPFormRequest::requestWithURL(url);
  track(request);
  request->setDefaultResponseEncoding("UTF-8");
  request->setTimeOutSeconds(60);
  request->setShouldAttemptPersistentConnection(true);
  request->setUploadProgressDelegate(this);
  addLog("\nInfo=\n" + Value(maskedInfo(info)).description());
  for (size_t i = 0; i < info.size(); ++i) request->addPostValue(Value(info.valueAt(i).stringValue()), info.keyAt(i));
  if (files) {
    addLog("\nFiles=\n" + Value(*files).description());
    for (size_t i = 0; i < files->size(); ++i) request->addFile(files->valueAt(i).stringValue(), files->keyAt(i));
  }
  if (data) {
    addLog("\nData=\n" + Value(*data).description());
    for (size_t i = 0; i < data->size(); ++i) {
      const platform::Data* bytes = data->valueAt(i).data();
      // An entry that holds no bytes is still sent, as an empty part under its key.
      request->addData(bytes ? *bytes : platform::Data(), data->keyAt(i), "application/octet-stream", data->keyAt(i));
    }
  }
  request->setDelegate(this);
  request->startSynchronous();
  untrack(request);
  // Status 0 means that no HTTP answer came at all. With any other status, error codes included,
  // the body is returned and the caller judges it.
  if (request->responseStatusCode() == 0) {
    addLog("\n<<<== sendRequest Error with no response!");
    return std::nullopt;
  }
  // JSON may write a slash as "\/"; turning it into a plain one keeps addresses in the log
  // readable.
  std::string text = platform::replaceOccurrences(request->responseString().value_or(""), "\\/", "/");
  addLog("\n<<<==recvResponse:\n" + text);
  return text;
}

// Called back by the request, because sendRequest registers this object for upload progress. A
// value of 1 means the bytes have been sent, not that the server has replied.
void QXShareService::setProgress(float progress) {
  std::string line = platform::stringWithFormat("\nupload progress: %f", static_cast<double>(progress));
  if (progress >= 1.0f) line += ", upload finished! waiting respond from server...";
  addLog(line);
  std::shared_ptr<QXShareProgressDelegate> d;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    d = _delegate.lock();
  }
  if (d) d->setProgress(progress);
}

std::optional<std::string> QXShareService::queryURL(
    SharePlatformID sid, const std::string& endpoint,
    const std::vector<std::pair<std::string, std::string>>& extra) const {
  const std::string base = getApiURL(sid);
  if (base.empty()) return std::nullopt;  // no server set: nothing is sent
  // Every value is escaped as a URL component, so a key, token or keyword holding "&", "=" or "#"
  // cannot add or cut parameters.
  std::string url = base + endpoint + getPlatformNameFromID(sid) + "?AuthKey=" +
                    platform::percentEscapeComponent(authKey()) + "&Rand=" + std::to_string(nextRand());
  for (const auto& [name, value] : extra) url += "&" + name + "=" + platform::percentEscapeComponent(value);
  return url;
}

// Returns the reply text as it came, without parsing it as JSON. The result is nullopt if no
// server is set or no reply arrives.
std::optional<std::string> QXShareService::getLoginURL(SharePlatformID sid) {
  auto start = std::chrono::steady_clock::now();
  addLog("\nStart getting loginURL from server...");
  auto url = queryURL(sid, "getlogin/", {});
  std::optional<std::string> text = url ? sendRquest(*url) : std::nullopt;
  addLog("\nFinish getting loginURL from server. takes " + takes(start) + "s.");
  return text;
}

// The shared path of the plain queries. The argument what appears only in the log lines, and
// withToken adds the network's stored token, which is sent empty when logged out.
ShareReply QXShareService::queryAndParse(SharePlatformID sid, const std::string& endpoint, bool withToken,
                                         const char* what) {
  auto start = std::chrono::steady_clock::now();
  addLog(std::string("\nStart ") + what + " from server...");
  std::vector<std::pair<std::string, std::string>> extra;
  if (withToken) extra.emplace_back("AccessToken", getTokenBySID(sid));
  auto url = queryURL(sid, endpoint, extra);
  ShareReply reply = url ? parseShareReply(sendRquest(*url)) : std::nullopt;
  addLog(std::string("\nFinish ") + what + " from server. takes " + takes(start) + "s.");
  return reply;
}

ShareReply QXShareService::getAlbums(SharePlatformID sid) { return queryAndParse(sid, "getalbums/", true, "getting albums"); }

// A missing or unreadable reply returns early and leaves the message of the previous check in
// place. A reply that was read replaces it, even when the check fails, so that lastMsg can give
// the reason.
bool QXShareService::checkUser(SharePlatformID sid) {
  ShareReply reply = queryAndParse(sid, "getuser/", true, "checking user");
  if (!reply) return false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    const Value* msg = reply->get("msg");
    _lastMsg = msg && msg->isString() ? *msg->string() : std::string();
  }
  const Value* result = reply->get("result");
  // Only the text "1" passes; any other type or value counts as not logged in.
  return result && result->isString() && *result->string() == "1";
}

// An empty keyword lists the friends page by page. With a keyword it searches instead, and page is
// not sent.
ShareReply QXShareService::getFriends(SharePlatformID sid, int page, const std::string& keyword,
                                      QXShareCancel* cancel) {
  auto start = std::chrono::steady_clock::now();
  addLog("\nStart getting friends from server...");
  std::optional<std::string> url;
  if (keyword.empty())
    url = queryURL(sid, "friends/", {{"AccessToken", getTokenBySID(sid)}, {"Page", std::to_string(page)}});
  else
    url = queryURL(sid, "search/", {{"AccessToken", getTokenBySID(sid)}, {"KeyWord", keyword}});
  ShareReply reply = url ? parseShareReply(sendRquest(*url, cancel)) : std::nullopt;
  addLog("\nFinish getting friends from server. takes " + takes(start) + "s.");
  return reply;
}

ShareReply QXShareService::followed(SharePlatformID sid) {
  return queryAndParse(sid, "followed/", true, "getting followed");
}

// Examples: 1572864 gives "1.50MB", 2048 gives "2KB" and 1024 gives "1024B", because a kilobyte
// count must be above 1 while a megabyte count may equal 1.
std::string QXShareService::sizeInfoForBytesSize(double size) {
  double m = size / 1048576.0;
  if (m >= 1) return platform::stringWithFormat("%.2fMB", m);
  double k = m * 1024.0;
  if (k > 1) return platform::stringWithFormat("%.0fKB", k);
  return platform::stringWithFormat("%.0fB", size);
}

// Encodes the image, writes it to a temporary file and uploads that file. localFailure is filled
// only when the file cannot be written, so a caller can tell a full disk from a server failure;
// every other nullopt leaves it untouched.
ShareReply QXShareService::preparePhotoToServer(SharePlatformID sid, const platform::UIImagePtr& image,
                                                bool isNewInterface, std::string* localFailure) {
  auto start = std::chrono::steady_clock::now();
  addLog("\nStart uploading photo to server...");
  double w = image ? image->size().width : 0, h = image ? image->size().height : 0;
  addLog(platform::stringWithFormat("\nShared image size is %fx%f", w, h));
  auto jpeg = image ? platform::UIImageJPEGRepresentation(image, 0.8) : std::nullopt;
  if (!jpeg) return std::nullopt;  // nothing to upload
  const std::string path = platform::NSTemporaryDirectory() + "prepareShareTmp.jpg";
  {
    platform::AtomicFile file(path);
    // Cleared first so that an old error is not reported as the reason. If the write fails without
    // setting errno, EIO stands in.
    errno = 0;
    if (!file.write(jpeg->data(), jpeg->size()) || !file.commit()) {
      const int why = errno ? errno : EIO;
      addLog("\nThe shared image could not be written: " + std::string(std::strerror(why)));
      if (localFailure) *localFailure = std::strerror(why);
      return std::nullopt;
    }
  }
  addLog("\nShared image data size is " + sizeInfoForBytesSize(static_cast<double>(jpeg->size())));
  // The new interface has one address for all networks, so sid matters only for the old one.
  const std::string base = isNewInterface ? getNewApiUrl() : getApiURL(sid);
  if (base.empty()) return std::nullopt;
  const std::string url = base + "upload/index/";
  Dictionary info{{"AuthKey", Value(authKey())}};
  Dictionary files{{"Pic", Value(path)}};
  // Reads and clears the flag in one step, so one cancel stops one upload. It sits after the slow
  // encoding and writing, to catch a cancel made during them.
  if (isCanceled.exchange(false)) return std::nullopt;
  ShareReply reply = parseShareReply(sendRequest(info, &files, nullptr, url));
  addLog("\nFinish uploading photo to server. takes " + takes(start) + "s.");
  return reply;
}

// Orders a post to one network; imageID goes along as FileId and no image bytes are sent. The
// values are form fields, not parts of the address, so they are not percent-escaped here.
ShareReply QXShareService::uploadPhotoToServer(SharePlatformID sid, const std::string& imageID,
                                               const std::string& miniType, const std::string& title,
                                               const std::string& label, const std::string& des,
                                               const std::string& albumID, const std::string& albumName,
                                               const std::string& longitude, const std::string& latitude,
                                               int isPublic, int isFamily, int isFriend) {
  auto start = std::chrono::steady_clock::now();
  addLog("\nStart ordering server to share photo...");
  const std::string base = getApiURL(sid);
  if (base.empty()) return std::nullopt;
  const std::string url = base + "share/" + getPlatformNameFromID(sid);
  Dictionary info{{"AuthKey", Value(authKey())},
                  {"Rand", Value(platform::stringWithFormat("%d", nextRand()))},
                  {"FileId", Value(imageID)},
                  {"MiniType", Value(miniType)},
                  {"AccessToken", Value(getTokenBySID(sid))},
                  {"Title", Value(title)},
                  {"Tags", Value(label)},
                  {"Description", Value(des)},
                  {"AlbumID", Value(albumID)},
                  {"AlbumName", Value(albumName)},
                  {"IsPublic", Value(flag(isPublic))},
                  {"IsFamily", Value(flag(isFamily))},
                  {"IsFriend", Value(flag(isFriend))},
                  {"Long", Value(longitude)},
                  {"Lat", Value(latitude)}};
  ShareReply reply = parseShareReply(sendRequest(info, nullptr, nullptr, url));
  addLog("\nFinish ordering server to share photo. takes " + takes(start) + "s.");
  return reply;
}

// The index in platforms is the network id, and an entry matters only by being empty or not. With
// {"", "x", "y"} the text holds two items, for ids 1 and 2, with des[1] and des[2] as their
// descriptions.
std::string QXShareService::batchShareData(const std::vector<std::string>& platforms,
                                           const std::vector<std::string>& des, const std::string& imageID,
                                           const std::string& miniType, const std::string& title,
                                           const std::string& label, const std::string& albumID,
                                           const std::string& albumName, const std::string& longitude,
                                           const std::string& latitude, int isPublic, int isFamily,
                                           int isFriend) const {
  // The text grows as needed: a long description or many networks are sent whole, never cut at a
  // fixed buffer's end.
  auto member = [](std::string& out, const char* name, const std::string& value, bool last = false) {
    out += '"';
    out += name;
    out += "\":\"";
    out += platform::jsonEscape(value);
    out += last ? "\"" : "\",";
  };
  std::string text = "{\"ShareData\":[";
  bool firstItem = true;
  for (size_t i = 0; i < platforms.size(); ++i) {
    if (platforms[i].empty()) continue;
    const SharePlatformID sid = static_cast<SharePlatformID>(i);
    // Tests firstItem rather than the index, because skipped networks may come before the first
    // item.
    if (!firstItem) text += ',';
    firstItem = false;
    text += '{';
    member(text, "Platform", getPlatformNameFromID(sid));
    // maskedShareData looks for exactly this member name. If it is renamed here alone, the tokens
    // appear in the log.
    member(text, "AccessToken", getTokenBySID(sid));
    member(text, "FileId", imageID);
    member(text, "MiniType", miniType);
    // The description list may be shorter than the network list; the networks beyond its end get
    // an empty text.
    member(text, "Description", i < des.size() ? des[i] : std::string());
    member(text, "AlbumID", albumID);
    member(text, "AlbumName", albumName);
    member(text, "Title", title);
    member(text, "Tags", label);
    member(text, "IsPublic", flag(isPublic));
    member(text, "IsFamily", flag(isFamily));
    member(text, "IsFriend", flag(isFriend));
    member(text, "Long", longitude);
    member(text, "Lat", latitude, true);
    text += '}';
  }
  text += "]}";
  return text;
}

// Posts to several networks with one request. The whole JSON text travels as the single form field
// ShareData, with the tokens inside it, and the new interface address is used whatever the
// networks are.
ShareReply QXShareService::uploadPhotoToServerOneToMany(
    const std::vector<std::string>& platforms, const std::string& imageID, const std::string& miniType,
    const std::string& title, const std::string& label, const std::vector<std::string>& des,
    const std::string& albumID, const std::string& albumName, const std::string& longitude,
    const std::string& latitude, int isPublic, int isFamily, int isFriend) {
  auto start = std::chrono::steady_clock::now();
  const std::string base = getNewApiUrl();
  if (base.empty()) return std::nullopt;
  const std::string url = base + "share/index";
  const std::string text = batchShareData(platforms, des, imageID, miniType, title, label, albumID, albumName,
                                          longitude, latitude, isPublic, isFamily, isFriend);
  Dictionary info{{"AuthKey", Value(authKey())},
                  {"Rand", Value(platform::stringWithFormat("%d", nextRand()))},
                  {"ShareData", Value(text)}};
  // Uses the same one-shot flag as the photo upload, so a cancel made between the two steps stops
  // the post here.
  if (isCanceled.exchange(false)) return std::nullopt;
  ShareReply reply = parseShareReply(sendRequest(info, nullptr, nullptr, url));
  addLog("\nFinish ordering server to share photo. takes " + takes(start) + "s.");
  return reply;
}

std::weak_ptr<QXShareProgressDelegate> QXShareService::delegate() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return _delegate;
}
// The weak pointer means the service does not keep the delegate alive. A log or progress call that
// has already locked the old delegate may still reach it after this returns.
void QXShareService::setDelegate(std::weak_ptr<QXShareProgressDelegate> delegate) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  _delegate = std::move(delegate);
}
// Written only by checkUser, and empty until a check has had a readable reply.
std::string QXShareService::lastMsg() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return _lastMsg;
}
// Returns a copy taken under the lock, because getInstance with a key may change it while another
// thread builds a request.
std::string QXShareService::authKey() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return _authKey;
}
void QXShareService::setAuthKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  _authKey = key;
}
