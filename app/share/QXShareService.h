#pragma once
// The one client of the share servers. Every screen that talks to them goes through the shared
// instance: the web login asks it for a network's login page address and for the follow request,
// the friend picker for friend lists and searches, the share screen for the photo upload and the
// batch post. It also holds the token list (one access token per platform, "token.list" in the
// documents folder) and puts the token of the platform concerned into each request.
//
// Threads: every request runs synchronously on the caller's thread (a 60-second time-out) and
// returns only when the reply is in, the request failed or it was cancelled; call the requests
// from background threads and go back to the main thread yourself. Token reads and writes are
// serialized, so workers may read tokens while the main thread changes them.
//
// Addresses and key come from the settings (SettingsModel): the per-platform API base for ids 0
// to 4, the base for the other ids, the new base (upload and batch post) and the service key. An
// address that is not set means "no server": the requests send nothing and answer as a request
// without reply does (nullopt, NO).
//
// Replies: query and form requests answer the reply text, nullopt when no reply arrived (no
// network, time-out, cancel). The parsing operations answer the reply as a dictionary, nullopt
// when there was no reply, the text is not JSON or the JSON is not an object.
//
// Logs go to the delegate's addLog(); keys and tokens are masked in them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/UIImage.h"
#include "platform/net/HTTP.h"

// The platform ids used throughout sharing (index of the token list).
using SharePlatformID = int;
inline constexpr SharePlatformID kShareSina = 0;
inline constexpr SharePlatformID kShareQQ = 1;
inline constexpr SharePlatformID kShareQQZone = 2;
inline constexpr SharePlatformID kShareRenRen = 3;
inline constexpr SharePlatformID kShareFlickr = 4;
inline constexpr SharePlatformID kShareFacebook = 5;
inline constexpr SharePlatformID kShareTwitter = 6;
inline constexpr SharePlatformID kShareFlickr2 = 7;
// Entries of the token list.
inline constexpr int kShareTokenCount = 8;

// A parsed reply: the JSON object, or nullopt (no reply, not JSON, or JSON that is no object).
using ShareReply = std::optional<platform::Dictionary>;

// The service's delegate; both operations are optional and are called on the request's thread.
class QXShareProgressDelegate {
 public:
  virtual ~QXShareProgressDelegate() = default;
  // Share of a form post's body sent so far, 0 to 1.
  virtual void setProgress(float) {}
  // One log line of the service.
  virtual void addLog(const std::string&) {}
};

// A caller's own cancel for the requests it makes with it (a friend list's pages): cancel() ends
// the request in flight at once, from any thread, and a request made with it afterwards fails at
// once without being sent. Other callers' requests go on.
class QXShareCancel {
 public:
  void cancel();
  bool isCancelled() const;

 private:
  friend class QXShareService;
  // Makes `request` the one in flight; false (nothing is kept) once cancelled.
  bool attach(const std::shared_ptr<platform::HTTPFormRequest>& request);
  void detach();
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::shared_ptr<platform::HTTPFormRequest> current_;
};

class QXShareService : public platform::HTTPRequestDelegate, public platform::HTTPProgressDelegate {
 public:
  // The shared instance, made on first use (two threads never make two). Callers keep the
  // returned pointer while their request runs, so releasing the instance never pulls it away
  // from under a worker.
  static std::shared_ptr<QXShareService> getInstance();
  // As getInstance(), then replaces its key. Nothing in the app calls it.
  static std::shared_ptr<QXShareService> getInstance(const std::string& key);
  // Forgets the shared instance; the next getInstance() makes a new one, which reads the token
  // list from its file again. The share screen calls it when it is destroyed.
  static void releaseShareService();

  // init: lastMsg "", the key from the settings, the token list loaded (or created as 8 empty
  // entries and written), the random generator seeded from the time.
  QXShareService();
  ~QXShareService() override;

  // Path of "token.list" in the documents folder.
  std::string dataFilePath() const;

  // Cancels every running request; each ends on its own thread without a reply.
  void cancelAll();
  // The one-shot cancel flag (process-wide): while set, the next photo upload or batch post
  // clears it and returns nullopt without sending.
  void cancelUploadPhotoBeforeRequest(bool cancel);

  // Query request: POST to `url` with an empty body. The reply text, nullopt without a reply.
  // `cancel` (optional) can end it from another thread.
  std::optional<std::string> sendRquest(const std::string& url, QXShareCancel* cancel = nullptr);
  // Form post: `info` as text fields, `files` as file parts (name -> path), `data` as data parts
  // (name -> bytes; nobody passes any). URL-encoded without parts, multipart with. Nullopt when no
  // reply arrived (status 0); otherwise the body, whatever the status, with every "\/" made "/".
  std::optional<std::string> sendRequest(const platform::Dictionary& info, const platform::Dictionary* files,
                                         const platform::Dictionary* data, const std::string& url);

  // The token list. Ids 0 to 7; other ids read "" and change nothing.
  std::string getTokenBySID(SharePlatformID sid) const;
  // Always true; nothing calls it (the screens log out with setTokenBySID(id, "")).
  bool logout(SharePlatformID sid);
  // Replaces the token and writes the whole list ("" logs the platform out), and says how the write
  // went: a token the file did not take is not kept, so getTokenBySID goes on giving the one that
  // is stored, which is what the next start reads.
  platform::PlistWrite setTokenBySID(SharePlatformID sid, const std::string& token);

  // "sina", "qq", "qzone", "renren", "flickr", "facebook", "twitter", "flickr" for 0..7; "" else.
  static std::string getPlatformNameFromID(SharePlatformID sid);
  // The base for ids 0 to 4 (the id read as unsigned, so -1 is not among them), else the other.
  std::string getApiURL(SharePlatformID sid) const;
  std::string getNewApiUrl() const;
  // Host of the per-platform API base for ids 0 to 4: the host the screens watch for
  // reachability; "" when no server is set.
  std::string shareServerHost() const;

  // The login page address of a platform (plain text reply), nullopt without reply.
  std::optional<std::string> getLoginURL(SharePlatformID sid);
  ShareReply getAlbums(SharePlatformID sid);
  // YES when the reply's "result" is the string "1"; its "msg" becomes lastMsg().
  bool checkUser(SharePlatformID sid);
  // "friends/" with Page for an empty keyword, "search/" with KeyWord (no Page) otherwise. Replies
  // hold "friend_list", an array of items of "friend_name", "pinyin", "friend_nick", "friend_id".
  // `cancel` (optional) can end the request from another thread (no reply then).
  ShareReply getFriends(SharePlatformID sid, int page, const std::string& keyword, QXShareCancel* cancel = nullptr);
  // Uploads `image` (at most 1,000,000 pixels; callers scale it) as JPEG of quality 0.8 from the
  // temporary file "prepareShareTmp.jpg". Reply: "result" ("1" or 1 on success), "fileid",
  // "minitype". `isNewInterface` picks the new base, else the base for the id.
  // *localFailure (when given) gets the system's reason when the picture could not be put in its
  // temporary file: a failure of this device, not of the network.
  ShareReply preparePhotoToServer(SharePlatformID sid, const platform::UIImagePtr& image, bool isNewInterface,
                                  std::string* localFailure = nullptr);
  // "%.2fMB", "%.0fKB" or "%.0fB".
  static std::string sizeInfoForBytesSize(double size);
  // One platform's share by form post. Nothing in the app calls it.
  ShareReply uploadPhotoToServer(SharePlatformID sid, const std::string& imageID, const std::string& miniType,
                                 const std::string& title, const std::string& label, const std::string& des,
                                 const std::string& albumID, const std::string& albumName,
                                 const std::string& longitude, const std::string& latitude, int isPublic,
                                 int isFamily, int isFriend);
  // The batch post. `platforms[i]` not "" chooses platform id i; `des[i]` is its description.
  // Reply: "result" ("1", "0" or "-1") and "response", one object per network with "result",
  // "platform" (path name) and "msg".
  ShareReply uploadPhotoToServerOneToMany(const std::vector<std::string>& platforms, const std::string& imageID,
                                          const std::string& miniType, const std::string& title,
                                          const std::string& label, const std::vector<std::string>& des,
                                          const std::string& albumID, const std::string& albumName,
                                          const std::string& longitude, const std::string& latitude,
                                          int isPublic, int isFamily, int isFriend);
  // The batch text (ShareData) of a batch post: {"ShareData":[item,...]} without white space.
  std::string batchShareData(const std::vector<std::string>& platforms, const std::vector<std::string>& des,
                             const std::string& imageID, const std::string& miniType, const std::string& title,
                             const std::string& label, const std::string& albumID, const std::string& albumName,
                             const std::string& longitude, const std::string& latitude, int isPublic, int isFamily,
                             int isFriend) const;
  // Makes the user's account follow the maker's account on that network; callers ignore the reply.
  ShareReply followed(SharePlatformID sid);

  // HTTP client callbacks (the requests are synchronous; nothing to do) and upload progress.
  void requestFinished(platform::HTTPFormRequest&) override {}
  void requestFailed(platform::HTTPFormRequest&) override {}
  void setProgress(float progress) override;

  std::weak_ptr<QXShareProgressDelegate> delegate() const;
  void setDelegate(std::weak_ptr<QXShareProgressDelegate> delegate);
  std::string lastMsg() const;
  std::string authKey() const;
  void setAuthKey(const std::string& key);

  // The next value of the process-wide generator (non-negative).
  static int nextRand();

  QXShareService(const QXShareService&) = delete;
  QXShareService& operator=(const QXShareService&) = delete;

 private:
  void addLog(const std::string& line) const;
  // base + endpoint + platform name + "?AuthKey=..&Rand=.." + the extra parameters (each value
  // escaped as a URL component); nullopt when no server is set.
  std::optional<std::string> queryURL(SharePlatformID sid, const std::string& endpoint,
                                      const std::vector<std::pair<std::string, std::string>>& extra) const;
  ShareReply queryAndParse(SharePlatformID sid, const std::string& endpoint, bool withToken, const char* what);
  void loadTokens();
  platform::PlistWrite writeTokens(const std::vector<std::string>& tokens) const;
  void track(const std::shared_ptr<platform::HTTPFormRequest>& r);
  void untrack(const std::shared_ptr<platform::HTTPFormRequest>& r);

  mutable std::mutex tokensMutex_;
  std::vector<std::string> _tokens;
  std::recursive_mutex _requestsLock;
  std::vector<std::shared_ptr<platform::HTTPFormRequest>> _requests;
  mutable std::mutex stateMutex_;
  std::weak_ptr<QXShareProgressDelegate> _delegate;
  std::string _lastMsg;
  std::string _authKey;
};

// The JSON reader as the service uses it: the object, or nullopt for no text, text that is not
// JSON and JSON that is not an object.
ShareReply parseShareReply(const std::optional<std::string>& text);
// A reply member read as text: strings as they are, integers in decimal, "" when missing.
std::string shareReplyText(const platform::Dictionary& reply, const std::string& key);
