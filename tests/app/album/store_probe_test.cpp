// A probe of the album against a disk that refuses: every numbered file call (each read, opening,
// write, flush, rename and removal the file layer and the store's own files make) of a start and
// of each kind of save is refused in turn, once or for good from there on (and, for writes, as a
// full or read-only disk); the start that settles the last run's saves is killed at each of its
// calls; and the oddities a person leaves in the data folder are started on. After each run two
// healthy starts say what the album holds, which is held against what the person was told.
//
// It takes long, so it runs only when VORANDEL_STORE_PROBE is set: to a file name, the table of
// runs is added to that file (any other value: to the test's output only). The knobs:
//   VORANDEL_STORE_PROBE_ONLY    scenarios to run, by name, separated by commas (default all)
//   VORANDEL_STORE_PROBE_STRIDE  try every n-th call only (default 1: every call)
//   VORANDEL_STORE_PROBE_VERBOSE each run on a line of its own, agreeing or not
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "album_test_support.h"
#include "app/foundation/AppUpdater/UpdateImagesManage.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"

extern char** environ;

namespace storeprobe {

using namespace platform;
namespace fs = std::filesystem;

std::string envOf(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "";
}
bool probing() { return !envOf("VORANDEL_STORE_PROBE").empty(); }
bool verbose() { return !envOf("VORANDEL_STORE_PROBE_VERBOSE").empty(); }
bool wanted(const std::string& scenario) {
  const std::string only = envOf("VORANDEL_STORE_PROBE_ONLY");
  if (only.empty()) return true;
  for (const auto& s : componentsSeparatedByString(only, ","))
    if (s == scenario) return true;
  return false;
}
int stride() {
  const std::string s = envOf("VORANDEL_STORE_PROBE_STRIDE");
  return s.empty() ? 1 : std::max(1, std::atoi(s.c_str()));
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What a file holds, in one short word (its size and an FNV-1a sum), read past the file layer so
// that no watch sees it.
std::string digestOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "absent";
  uint64_t h = 1469598103934665603ull;
  size_t n = 0;
  for (char c; in.get(c); ++n) {
    h ^= static_cast<uint8_t>(c);
    h *= 1099511628211ull;
  }
  char out[40];
  std::snprintf(out, sizeof out, "%zu:%016llx", n, static_cast<unsigned long long>(h));
  return out;
}

std::string textOf(const char* key) { return NSBundle::mainBundle().localizedStringForKey(key, ""); }

// Whether `shown` is the text of `key` with its places ("%@", "%d") filled in; the numbers of the
// "%d" places go to *numbers.
bool isTextOf(const std::string& shown, const char* key, std::vector<int>* numbers = nullptr) {
  const std::string format = textOf(key);
  if (format.empty()) return false;
  std::vector<std::string> pieces;
  std::vector<char> places;
  size_t from = 0;
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%' || (format[i + 1] != '@' && format[i + 1] != 'd')) continue;
    pieces.push_back(format.substr(from, i - from));
    places.push_back(format[i + 1]);
    from = i + 2;
    ++i;
  }
  pieces.push_back(format.substr(from));
  if (shown.compare(0, pieces[0].size(), pieces[0]) != 0) return false;
  size_t at = pieces[0].size();
  std::vector<int> found;
  for (size_t p = 1; p < pieces.size(); ++p) {
    size_t next;
    if (p + 1 == pieces.size()) {
      if (!endsWith(shown, pieces[p]) || shown.size() - pieces[p].size() < at) return false;
      next = shown.size() - pieces[p].size();
    } else {
      next = shown.find(pieces[p], at);
      if (next == std::string::npos) return false;
    }
    const std::string field = shown.substr(at, next - at);
    if (places[p - 1] == 'd') {
      if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return false;
      found.push_back(std::atoi(field.c_str()));
    }
    at = next + pieces[p].size();
  }
  if (numbers) *numbers = found;
  return true;
}

// Copies a folder tree as it is now, with each file's time of writing (the start's clean-up judges
// files by it) and permissions; links are copied as links.
void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path target = to / fs::relative(it->path(), from);
    if (it->is_symlink()) {
      fs::copy_symlink(it->path(), target);
    } else if (it->is_directory()) {
      fs::create_directories(target);
    } else if (it->is_regular_file()) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing);
      fs::last_write_time(target, fs::last_write_time(it->path()));
      fs::permissions(target, fs::status(it->path()).permissions());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Numbered file calls

// How the disk refuses from call `at` of a run on: not at all (the calls are only counted), that
// call once (EIO), every call from it on (EIO), every write from it on as a full disk (ENOSPC: a
// removal never fails so) or as a read-only one (EROFS); or the process is killed right before it.
enum class Refusal { None, EioOnce, EioForGood, FullForGood, ReadOnlyForGood, Kill };

const char* nameOf(Refusal r) {
  switch (r) {
    case Refusal::None: return "none";
    case Refusal::EioOnce: return "EIO once";
    case Refusal::EioForGood: return "EIO for good";
    case Refusal::FullForGood: return "ENOSPC for good";
    case Refusal::ReadOnlyForGood: return "EROFS for good";
    case Refusal::Kill: return "SIGKILL";
  }
  return "?";
}

const char* stepName(AtomicWriteStep s) {
  switch (s) {
    case AtomicWriteStep::Create: return "create";
    case AtomicWriteStep::Write: return "write";
    case AtomicWriteStep::SyncFile: return "flush";
    case AtomicWriteStep::Rename: return "rename";
    case AtomicWriteStep::SyncFolder: return "flush folder";
    case AtomicWriteStep::Link: return "link";
    case AtomicWriteStep::Remove: return "remove";
    case AtomicWriteStep::StoreWrite: return "store write";
    case AtomicWriteStep::StoreSync: return "store flush";
    case AtomicWriteStep::StoreTruncate: return "store cut";
    case AtomicWriteStep::StoreOpen: return "store open for writing";
  }
  return "?";
}

struct FileCall {
  std::string what;  // "read", "open", or a write step's name
  std::string path;
  bool write = false;
  std::string describe() const { return what + " " + lastPathComponent(path); }
};

// Whether refusing `call` the way `r` refuses applies: a full disk refuses no removal, and
// neither it nor a read-only disk refuses a read.
bool applies(Refusal r, const FileCall& call) {
  if (r == Refusal::FullForGood) return call.write && call.what != "remove";
  if (r == Refusal::ReadOnlyForGood) return call.write;
  return true;
}

// While it lives, every file call on every thread is numbered and, from call `at` on, refused as
// `how` says.
class NumberedCalls {
 public:
  using OnKill = std::function<void(int at, const FileCall& call)>;
  NumberedCalls(Refusal how, int at, OnKill onKill = nullptr)
      : how_(how),
        at_(at),
        onKill_(std::move(onKill)),
        writes_(
            AtomicWriteWatch::Reach::EveryThread,
            [this](AtomicWriteStep s, const std::string& path) { return pass({stepName(s), path, true}); },
            everyStep(how)),
        reads_(
            FileReadWatch::ByPath{},
            [this](const std::string& path, size_t, long long) {
              return pass({"read", path, false}) ? FileReadWatch::Answer::read() : FileReadWatch::Answer::failed(EIO);
            },
            [this](const std::string& path) { return pass({"open", path, false}) ? 0 : EIO; }) {}

  int count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::vector<FileCall> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int refused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
  }
  // The first call refused ("" when none was).
  std::string firstRefused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
  }

 private:
  static std::vector<AtomicWriteWatch::Refusal> everyStep(Refusal how) {
    const int error = how == Refusal::FullForGood ? ENOSPC : how == Refusal::ReadOnlyForGood ? EROFS : EIO;
    std::vector<AtomicWriteWatch::Refusal> out;
    for (auto s : {AtomicWriteStep::Create, AtomicWriteStep::Write, AtomicWriteStep::SyncFile, AtomicWriteStep::Rename,
                   AtomicWriteStep::SyncFolder, AtomicWriteStep::Link, AtomicWriteStep::Remove, AtomicWriteStep::StoreWrite,
                   AtomicWriteStep::StoreSync, AtomicWriteStep::StoreTruncate, AtomicWriteStep::StoreOpen})
      out.push_back({s, error});
    return out;
  }
  bool pass(FileCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int k = ++count_;
    bool refuse = false;
    switch (how_) {
      case Refusal::None: break;
      case Refusal::EioOnce: refuse = k == at_; break;
      case Refusal::EioForGood:
      case Refusal::FullForGood:
      case Refusal::ReadOnlyForGood: refuse = k >= at_ && applies(how_, call); break;
      case Refusal::Kill:
        if (k == at_) {
          if (onKill_) onKill_(k, call);
          ::kill(::getpid(), SIGKILL);
        }
        break;
    }
    if (refuse && refused_++ == 0) first_ = std::to_string(k) + " " + call.describe();
    calls_.push_back(std::move(call));
    return !refuse;
  }

  Refusal how_;
  int at_;
  OnKill onKill_;
  mutable std::mutex mutex_;
  int count_ = 0, refused_ = 0;
  std::string first_;
  std::vector<FileCall> calls_;
  AtomicWriteWatch writes_;
  FileReadWatch reads_;
};

// The commit's flush refused, and every opening of the store after it: whether a save is in the
// store is left to the next start.
class UnreadableOutcome {
 public:
  UnreadableOutcome()
      : watch_(
            AtomicWriteWatch::Reach::EveryThread,
            [](AtomicWriteStep s, const std::string& path) {
              return !(s == AtomicWriteStep::StoreSync || (s == AtomicWriteStep::StoreWrite && endsWith(path, "-shm")));
            },
            {{AtomicWriteStep::StoreSync, EIO}, {AtomicWriteStep::StoreWrite, EIO}}) {}

 private:
  AtomicWriteWatch watch_;
};

// ---------------------------------------------------------------------------------------------
// The app on a data folder

// Pictures of each kind of save have a width of their own, so that a record tells which save
// made it.
constexpr int kFixtureWidth = 160, kShotWidth = 176, kCopyWidth = 144, kReplaceWidth = 152, kImportWidth = 200,
              kLaterWidth = 96, kLegacyWidth = 240;

ExtImagePtr shotOf(int w, uint8_t blue) {
  auto img = ftest::gradientImage(w, w * 3 / 4, blue);
  return std::make_shared<ExtImage>(
      std::vector<ExposedImagePtr>{std::make_shared<ExposedImage>(img, atest::jpegOf(img), nullptr, ExposurePlain)},
      Dictionary{{"PixelWidth", Value(w)}, {"PixelHeight", Value(w * 3 / 4)}});
}

ExtImagePtr editOf(int w, const std::string& replacing) {
  Dictionary meta;
  if (!replacing.empty()) meta.set(kExtImageMetadataFileName, Value(replacing));
  return std::make_shared<ExtImage>(ftest::gradientImage(w, w * 3 / 4, 220), nullptr, meta);
}

// The old album in the documents folder: one photo, then one HDR pair, each with its thumbnail
// and screen picture.
void writeLegacyAlbum(const std::string& docs) {
  const struct {
    const char* folder;
    const char* name;
    uint8_t grey;
  } files[] = {{"images", "photo.jpg", 30},     {"smallImages", "photo.jpg", 30},      {"middleImages", "photo.jpg", 30},
               {"images", "pair.jpg", 120},     {"smallImages", "pair.jpg", 120},      {"middleImages", "pair.jpg", 120},
               {"pairimages", "pair.jpg", 220}, {"smallPairImages", "pair.jpg", 220}, {"middlePairImages", "pair.jpg", 220}};
  for (const auto& f : files) {
    fs::create_directories(docs + "/" + f.folder);
    writeDataToFile(atest::jpegOf(ftest::flatImage(kLegacyWidth, 180, f.grey)), docs + "/" + f.folder + "/" + f.name, false);
  }
  Dictionary index{{"count", Value(2)},
                   {"fileName0", Value("photo.jpg")}, {"fileType0", Value(0)}, {"date0", Value(400000000.0)},
                   {"fileName1", Value("pair.jpg")},  {"fileType1", Value(1)}, {"date1", Value(400086400.0)}};
  writePropertyListFile(Value(index), docs + "/album.plist", true);
}

// One entry of the note of saves whose outcome was unknown, read past the file layer.
struct NoteEntry {
  std::string kind;
  std::vector<std::string> names;
  std::string replaced;
};
std::vector<NoteEntry> noteEntriesAt(const std::string& note) {
  std::vector<NoteEntry> out;
  std::ifstream in(note);
  for (std::string line; std::getline(in, line);) {
    auto parts = componentsSeparatedByString(line, "\t");
    if (parts.size() != 3) continue;
    NoteEntry e{parts[0], componentsSeparatedByString(parts[1], "/"), parts[2]};
    out.push_back(e);
  }
  return out;
}

// What a start found: what it told, the records, what the album lists, and the files.
struct Found {
  std::vector<std::string> told;             // the start's alerts, "key: detail"
  std::map<std::string, int> records;        // name -> width of its picture
  std::map<std::string, int> exposures;      // name -> exposures
  std::set<std::string> listed;              // what the album shows
  std::map<std::string, std::string> files;  // the photo folder: file -> digest
  std::vector<std::string> missing;          // records some of whose files are not there
  std::vector<std::string> unnamed;          // files of the photo folder no record names
  std::vector<std::string> leftovers;        // temporary files of killed writes
  std::vector<std::string> damaged;          // stores set aside
  bool note = false;
  std::vector<NoteEntry> noteEntries;
  std::optional<std::string> udid, aid;
  bool legacyAlbum = false;
  std::vector<std::string> legacyFiles;
};

class App {
 public:
  explicit App(std::string home) : home_(std::move(home)) {
    setenv("VORANDEL_HOME", home_.c_str(), 1);
    setenv("VORANDEL_PHOTO_LIBRARY", (home_ + "/SystemLibrary").c_str(), 1);
    NSUserDefaults::resetStandardUserDefaults();
    // Notices come and go by themselves: each is noted as it appears.
    observer_ = RunLoop::main().addObserver([this](double) { scanNotices(); });
  }
  ~App() {
    end(false);
    RunLoop::main().removeObserver(observer_);
  }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& home() const { return home_; }
  std::string docs() const { return home_ + "/Documents"; }
  std::string store() const { return docs() + "/CoreDataAlbum.CDAStore"; }
  std::string note() const { return docs() + "/PhotoLibrary.unsettled"; }
  std::string prefs() const { return home_ + "/Library/Preferences/com.vorandel.app.plist"; }

  struct Start {
    // The old album is taken over, as the home screen does at each start.
    bool takeOver = true;
    // The person reads each alert of the start and taps its OK.
    bool seeAlerts = true;
    // Told as each alert is told, and as the person taps its OK (before what that settles runs).
    std::function<void(const std::string&)> onTold;
    std::function<void()> onSeen;
  };
  static Start withoutTakeOver() {
    Start s;
    s.takeOver = false;
    return s;
  }
  void start() { start(Start()); }
  void start(const Start& how) {
    startTold_.clear();
    onTold_ = how.onTold;
    unseen_.clear();
    NSUserDefaults::resetStandardUserDefaults();
    stack_ = std::make_unique<DatabaseStack>(
        [this](const std::string& key, const std::string& detail, std::function<void()> shown) {
          std::lock_guard<std::mutex> lock(toldMutex_);
          startTold_.push_back(key + ": " + detail);
          if (onTold_) onTold_(key + ": " + detail);
          if (shown) unseen_.push_back(std::move(shown));
        });
    DatabaseStack::setCurrent(stack_.get());
    // What the launch reads of the settings.
    (void)SettingsModel::getInstance().bMusic();
    auto* context = stack_->managedObjectContext();
    window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 568));
    window_->makeKeyAndVisible();
    album_ = std::make_shared<AlbumViewController>("AlbumViewController", context);
    window_->addSubview(album_->view());
    settle();
    if (how.seeAlerts) {
      std::vector<std::function<void()>> seen;
      {
        std::lock_guard<std::mutex> lock(toldMutex_);
        seen.swap(unseen_);
      }
      for (auto& s : seen) {
        if (how.onSeen) how.onSeen();
        onBackground(s);
      }
    }
    if (how.takeOver) takeOver();
    settle();
  }

  // The app ends: killed (the store's files as they are now, not as closing leaves them) or
  // closed.
  void end(bool killed = true) {
    if (!stack_) return;
    settle();
    album_.reset();
    window_.reset();
    const std::string aside = home_ + "/killed.CDAStore";
    std::error_code ec;
    std::vector<std::string> copied;
    if (killed)
      for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(aside + suffix, ec);
        if (fs::is_regular_file(fs::symlink_status(store() + suffix))) {
          fs::copy_file(store() + suffix, aside + suffix, ec);
          if (!ec) copied.push_back(suffix);
        }
      }
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
    stack_.reset();
    for (const auto& suffix : copied) {
      fs::remove(store() + suffix, ec);
      fs::rename(aside + suffix, store() + suffix, ec);
    }
  }
  void restart() {
    end(true);
    start();
  }

  // Lets the main loop and the album's queues run out.
  void settle() {
    if (!album_) {
      RunLoop::main().runUntil([] { return false; }, 0.02);
      return;
    }
    for (int round = 0; round < 2; ++round) {
      for (auto q : {album_->saveOperationQueue(), album_->deleteQueue(), ImagePathHelper::loadQueue()}) {
        std::atomic<bool> drained{false};
        dispatch_async(q, [&] { drained = true; });
        RunLoop::main().runUntil([&] { return drained.load(); }, 60);
      }
      RunLoop::main().runUntil([] { return false; }, 0.05);
    }
    scanNotices();
  }

  void onBackground(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    RunLoop::main().runUntil([&] { return done.load(); }, 120);
    t.join();
    scanNotices();
  }

  AlbumViewController& album() { return *album_; }
  DatabaseStack& stack() { return *stack_; }
  std::vector<std::string> startTold() const {
    std::lock_guard<std::mutex> lock(toldMutex_);
    return startTold_;
  }
  // Every notice shown since the app was made, in order.
  const std::vector<std::string>& notices() {
    scanNotices();
    return noticeTexts_;
  }
  void addTold(const std::string& text) { noticeTexts_.push_back(text); }

  // A camera shot of a picture `w` wide; its outcome.
  AlbumSaveOutcome shoot(int w, uint8_t blue = 90) {
    AlbumSaveOutcome o;
    onBackground([&] { album_->saveImage(shotOf(w, blue), true, false, [&](const AlbumSaveOutcome& x) { o = x; }); });
    settle();
    return o;
  }
  AlbumSaveOutcome saveEdit(int w, const std::string& replacing) {
    AlbumSaveOutcome o;
    onBackground(
        [&] { album_->syncSaveImage(editOf(w, replacing), !replacing.empty(), false, [&](const AlbumSaveOutcome& x) { o = x; }); });
    settle();
    // The editor closes: a replaced original goes now.
    if (!replacing.empty()) album_->removeExpiredPhotos();
    settle();
    return o;
  }
  // Deletes the photo `name`; whether the album still shows it.
  bool deletePhoto(const std::string& name) {
    std::set<Photo_v1Ptr> chosen;
    for (const auto& p : album_->photos())
      if (p->filename() == name) chosen.insert(p);
    if (chosen.empty()) return false;
    const size_t before = notices().size();
    album_->deletePhotos(chosen);
    RunLoop::main().runUntil([&] { return !listedNow().count(name) || notices().size() > before; }, 30);
    settle();
    return listedNow().count(name) > 0;
  }
  void import(const std::vector<std::string>& files) {
    std::vector<AlbumViewController::ImportItem> items;
    for (const auto& f : files)
      items.emplace_back(ALAssetsLibrary::assetURLForPath(home_ + "/SystemLibrary/Camera Roll/" + f));
    onBackground([&] { album_->importSelectedImages(items); });
    settle();
  }
  // The old album's take-over, as the home screen runs it at a start: each entry in turn, and a
  // notice of what stayed behind. Whether each entry is in the album, as the album answered.
  std::vector<bool> takeOver() {
    std::vector<bool> moved;
    UpdateImagesManage manage;
    if (!manage.loadImageDatas() || !manage.updateImageDatas()) return moved;
    const auto entries = *manage.updateImageDatas();
    std::string deferred, left;
    onBackground([&] {
      for (const auto& e : entries) {
        std::string reason, leftReason;
        bool ok = true;
        if (e->type() != 0) {
          ok = album_->updateHDRImageAtPaths(e->imagePaths(), e->smallPaths(), e->thumbPaths(), e->imageDate(),
                                             e->metadata(), &reason, &leftReason);
        } else if (!e->imagePaths().empty()) {
          std::optional<std::string> thumb, screen;
          if (!e->thumbPaths().empty()) thumb = e->thumbPaths().front();
          if (!e->smallPaths().empty()) screen = e->smallPaths().front();
          ok = album_->updateImageAtPath(e->imagePaths().front(), thumb, e->imageDate(), e->metadata(), &reason,
                                         &leftReason, screen);
        }
        moved.push_back(ok);
        if (left.empty()) left = leftReason;
        if (!ok && deferred.empty()) deferred = reason.empty() ? textOf("Save Failed") : reason;
      }
    });
    album_->prepareFectedResult();
    std::string text;
    if (!deferred.empty()) text = stringWithFormat(textOf("LegacyMigrationDeferred"), deferred);
    if (!left.empty()) text += (text.empty() ? "" : " ") + stringWithFormat(textOf("LegacyFilesLeft"), left);
    if (!text.empty()) noticeTexts_.push_back(text);
    settle();
    return moved;
  }

  Found found() {
    settle();
    Found f;
    f.told = startTold();
    const std::string folder = ImagePathHelper::photoLibraryPath();
    for (const auto& p : atest::storedPhotos(stack_->persistentStoreCoordinator())) {
      const std::string name = p->filename().value_or("");
      f.records[name] = static_cast<int>(p->pixelwidth().integerValue());
      f.exposures[name] = std::max(1, static_cast<int>(p->cofilecount().integerValue()));
      if (!atest::filesOfRecordExist(*p)) f.missing.push_back(name);
    }
    f.listed = listedNow();
    std::error_code ec;
    if (fs::is_directory(folder))
      for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!e.is_regular_file()) continue;
        const std::string file = e.path().filename().string();
        f.files[file] = digestOf(e.path().string());
        bool owned = false;
        for (const auto& [n, w] : f.records) owned = owned || file == n || endsWith(file, "_" + n);
        if (file.find(".tmp.") != std::string::npos) f.leftovers.push_back(file);
        else if (!owned) f.unnamed.push_back(file);
      }
    for (const std::string& dir : {docs(), home_ + "/Library/Preferences"})
      if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir, ec)) {
          const std::string file = e.path().filename().string();
          if (file.find(".tmp.") != std::string::npos) f.leftovers.push_back(file);
          if (file.find(".damaged-") != std::string::npos) f.damaged.push_back(file);
        }
    f.note = fs::is_regular_file(fs::symlink_status(note()));
    if (f.note) f.noteEntries = noteEntriesAt(note());
    {
      std::ifstream in(prefs());
      std::stringstream text;
      text << in.rdbuf();
      const PlistResult r = parsePropertyList(text.str());
      if (r.ok() && r.value.isDictionary()) {
        if (const Value* v = r.value.dictionary()->get("UDID")) f.udid = v->stringValue();
        if (const Value* v = r.value.dictionary()->get("CAMERA_AID_TYPE")) f.aid = v->stringValue();
      }
    }
    f.legacyAlbum = fs::exists(docs() + "/album.plist");
    for (const char* dir : {"images", "pairimages", "smallImages", "smallPairImages", "middleImages", "middlePairImages"})
      for (const char* n : {"photo.jpg", "pair.jpg"})
        if (fs::exists(docs() + "/" + dir + "/" + n)) f.legacyFiles.push_back(std::string(dir) + "/" + n);
    return f;
  }

 private:
  std::set<std::string> listedNow() {
    std::set<std::string> out;
    for (const auto& p : album_->photos()) out.insert(p->filename().value_or(""));
    return out;
  }
  // A notice sits on a cover on the window.
  void scanNotices() {
    if (!window_) return;
    for (const auto& cover : window_->subviews())
      for (const auto& v : cover->subviews())
        if (auto n = std::dynamic_pointer_cast<QXAlertView>(v); n && seenNotices_.insert(n).second)
          noticeTexts_.push_back(n->shownText());
  }

  std::string home_;
  std::unique_ptr<DatabaseStack> stack_;
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<AlbumViewController> album_;
  mutable std::mutex toldMutex_;
  std::vector<std::string> startTold_;
  std::function<void(const std::string&)> onTold_;
  std::vector<std::function<void()>> unseen_;
  std::set<std::shared_ptr<QXAlertView>> seenNotices_;
  std::vector<std::string> noticeTexts_;
  RunLoop::TimerId observer_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The data folders runs start from

struct Fixture {
  std::string dir;                                // the folder as a kill left it
  std::map<std::string, int> records;             // what a healthy start finds
  std::map<std::string, std::string> digests;     // each record's full file
  std::string original, doomed, kept;             // the saves' photos
  std::vector<std::string> picked;                // the import's pictures in the system library
  std::vector<NoteEntry> note;                    // saves whose outcome the start settles
  std::optional<std::string> udid, aid;
  ~Fixture() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

std::string freshFolder(const std::string& tag) {
  static std::atomic<int> n{0};
  const std::string dir = (fs::temp_directory_path() / ("vorandel_probe_" + std::to_string(::getpid()) + "_" + tag + "_" +
                                                        std::to_string(n++)))
                              .string();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

std::string storeOne(App& app, uint8_t blue) {
  std::set<std::string> before;
  for (const auto& p : atest::storedPhotos(app.stack().persistentStoreCoordinator())) before.insert(*p->filename());
  const AlbumSaveOutcome o = app.shoot(kFixtureWidth, blue);
  EXPECT_TRUE(o.saved) << o.reason;
  for (const auto& p : atest::storedPhotos(app.stack().persistentStoreCoordinator()))
    if (!before.count(*p->filename())) return *p->filename();
  return {};
}

// Four photos whose last saves are still in the store's journal, three pictures in the system
// library to import, settings the person chose; with `unsettled`, saves of each kind whose outcome
// the store could not tell (a camera shot, a new copy, a replace of the first photo, an import and
// a delete of the second), noted for the next start. Taken as a kill leaves the folder.
void buildFixture(Fixture& fx, bool unsettled) {
  const std::string work = freshFolder("build");
  {
    App app(work);
    fs::create_directories(work + "/SystemLibrary/Camera Roll");
    app.start();
    EXPECT_TRUE(SettingsModel::getInstance().setAidType(2).inPlace());
    fx.original = storeOne(app, 40);
    fx.doomed = storeOne(app, 80);
    fx.kept = storeOne(app, 120);
    storeOne(app, 160);
    for (int i = 0; i < 3; ++i) {
      fx.picked.push_back("picked" + std::to_string(i) + ".jpg");
      EXPECT_TRUE(writeDataToFile(atest::jpegOf(ftest::gradientImage(kImportWidth, 150, static_cast<uint8_t>(30 + 60 * i))),
                                  work + "/SystemLibrary/Camera Roll/" + fx.picked.back(), false));
    }
    if (unsettled) {
      // Between two such saves the disk serves again, and a read opens the store again.
      auto servesAgain = [&] { EXPECT_FALSE(atest::storedPhotos(app.stack().persistentStoreCoordinator()).empty()); };
      {
        UnreadableOutcome unreadable;
        EXPECT_TRUE(app.shoot(kShotWidth, 200).outcomeUnknown);
      }
      servesAgain();
      {
        UnreadableOutcome unreadable;
        EXPECT_TRUE(app.saveEdit(kCopyWidth, "").outcomeUnknown);
      }
      servesAgain();
      {
        UnreadableOutcome unreadable;
        EXPECT_TRUE(app.saveEdit(kReplaceWidth, fx.original).outcomeUnknown);
      }
      servesAgain();
      {
        UnreadableOutcome unreadable;
        app.import({fx.picked[0]});
      }
      servesAgain();
      {
        UnreadableOutcome unreadable;
        app.deletePhoto(fx.doomed);
      }
      fx.note = noteEntriesAt(app.note());
      EXPECT_EQ(fx.note.size(), 5u) << "not every kind of save was left unsettled";
    }
    app.settle();
    fx.dir = freshFolder("fixture");
    fs::remove_all(fx.dir);
    copyTree(work, fx.dir);
    EXPECT_GT(fs::file_size(fx.dir + "/Documents/CoreDataAlbum.CDAStore-wal"), 0u) << "the journal holds no save";
    app.end(false);
  }
  // What a healthy start finds in it.
  const std::string trial = freshFolder("trial");
  fs::remove_all(trial);
  copyTree(fx.dir, trial);
  {
    App app(trial);
    app.start(App::withoutTakeOver());
    const Found f = app.found();
    fx.records = f.records;
    for (const auto& [name, w] : f.records) fx.digests[name] = f.files.count(name) ? f.files.at(name) : "absent";
    fx.udid = f.udid;
    fx.aid = f.aid;
    EXPECT_TRUE(fx.udid.has_value());
    EXPECT_EQ(fx.aid, std::optional<std::string>("2"));
    if (unsettled) {
      EXPECT_EQ(f.told.size(), 1u);
    }
  }
  fs::remove_all(work);
  fs::remove_all(trial);
}

// ---------------------------------------------------------------------------------------------
// What was told against what was found

// What the person was told of a save.
enum class Claim { Done, NotDone, Promised, Unknown, Silent };
const char* nameOf(Claim c) {
  switch (c) {
    case Claim::Done: return "done";
    case Claim::NotDone: return "not done";
    case Claim::Promised: return "checked at next start";
    case Claim::Unknown: return "unknown, no promise";
    case Claim::Silent: return "nothing";
  }
  return "?";
}

struct ProbeRun {
  std::string scenario;
  Refusal refusal = Refusal::None;
  int at = 0;
  std::string refused;                 // the first call refused (or the call killed at)
  std::vector<std::string> toldNow;    // notices and the start's alerts of the run
  Claim claim = Claim::Silent;
  int importDone = 0, importUnknown = 0, importUnnoted = 0;  // an import of three
  std::vector<bool> takenOver;         // the take-over's entries
  bool killed = false, seen = false;   // the settling start killed; its alert's OK tapped before
  std::optional<AlbumSaveOutcome> later;  // a camera shot once the disk serves again
  Found atEnd;                         // the folder as the run left it (before the healthy starts)
  Found first, second;                 // the two healthy starts
  std::vector<std::string> problems;
  std::vector<std::string> notes;      // agreeing, but worth a look (told again)
};

// The findings of the settling start, one per line of its alert.
std::vector<std::string> settledLines(const std::vector<std::string>& told) {
  for (const auto& t : told)
    if (t.rfind("SavesChecked: ", 0) == 0) return componentsSeparatedByString(t.substr(14), "\n");
  return {};
}
bool toldSavesChecked(const std::vector<std::string>& told) {
  for (const auto& t : told)
    if (t.rfind("SavesChecked: ", 0) == 0) return true;
  return false;
}

// Each line of a settling start's alert against what the album holds: false (with why) when it
// says what is not so, or answers no save of the note.
void checkSettledLines(const std::vector<std::string>& lines, const std::vector<NoteEntry>& note,
                       const std::map<std::string, int>& records, const std::string& when, std::vector<std::string>& problems) {
  auto in = [&](const std::string& n) { return records.count(n) > 0; };
  std::set<std::string> kinds;
  for (const auto& line : lines) {
    std::vector<int> numbers;
    bool known = false;
    for (const auto& e : note) {
      const bool anyIn = std::any_of(e.names.begin(), e.names.end(), in);
      int count = 0;
      for (const auto& n : e.names) count += in(n) ? 1 : 0;
      std::optional<bool> truth;
      if (e.kind == "shot" && isTextOf(line, "SettledShotSaved")) truth = anyIn;
      else if (e.kind == "shot" && isTextOf(line, "SettledShotNotSaved")) truth = !anyIn;
      else if (e.kind == "copy" && isTextOf(line, "SettledCopySaved")) truth = anyIn;
      else if (e.kind == "copy" && isTextOf(line, "SettledCopyNotSaved")) truth = !anyIn;
      else if (e.kind == "replace" && isTextOf(line, "SettledReplaceSaved")) truth = anyIn && !in(e.replaced);
      else if (e.kind == "replace" && isTextOf(line, "SettledReplaceNotSaved")) truth = !anyIn && in(e.replaced);
      else if (e.kind == "replace" && isTextOf(line, "SettledCopyNotSaved")) truth = !anyIn && !in(e.replaced);
      else if (e.kind == "delete" && isTextOf(line, "SettledDeleteDone")) truth = !anyIn;
      else if (e.kind == "delete" && isTextOf(line, "SettledDeleteNotDone", &numbers)) truth = numbers == std::vector<int>{count};
      else if (e.kind == "import" && isTextOf(line, "SettledImport", &numbers)) {
        int all = 0, stored = 0;
        for (const auto& x : note)
          if (x.kind == "import")
            for (const auto& n : x.names) all += 1, stored += in(n) ? 1 : 0;
        truth = numbers == std::vector<int>{stored, all};
      }
      if (!truth) continue;
      known = true;
      kinds.insert(e.kind);
      if (!*truth) problems.push_back(when + " told \"" + line + "\", which is not so");
      break;
    }
    if (!known) problems.push_back(when + " told \"" + line + "\" of no save of the note");
  }
  for (const auto& e : note)
    if (!kinds.count(e.kind)) problems.push_back(when + " told nothing of the " + e.kind + " of the note");
}

// The records a save of width `w` made.
std::set<std::string> madeBy(const Found& f, int w) {
  std::set<std::string> out;
  for (const auto& [n, width] : f.records)
    if (width == w) out.insert(n);
  return out;
}

// The records but the later shot's.
std::map<std::string, int> withoutLater(const Found& f) {
  std::map<std::string, int> out;
  for (const auto& [n, w] : f.records)
    if (w != kLaterWidth) out[n] = w;
  return out;
}

// What every run must leave after its two healthy starts, whatever it was told.
void checkCommon(ProbeRun& r, const Fixture& fx, bool settingsKept = true) {
  auto& p = r.problems;
  for (const auto* f : {&r.first, &r.second}) {
    const std::string when = f == &r.first ? "start 1" : "start 2";
    for (const auto& n : f->missing) p.push_back(when + ": the record " + n + " lost its files");
    std::set<std::string> names;
    for (const auto& [n, w] : f->records) names.insert(n);
    if (f->listed != names) p.push_back(when + ": the album shows " + std::to_string(f->listed.size()) + " photos of " +
                                        std::to_string(names.size()) + " records");
    for (const auto& d : f->damaged) p.push_back(when + ": the store was set aside: " + d);
    for (const auto& t : f->told)
      if (t.rfind("StoreOpen", 0) == 0) p.push_back(when + " told " + t);
  }
  for (const auto& t : r.toldNow)
    if (t.rfind("StoreOpenFailed", 0) == 0) p.push_back("the run told the store was damaged");
  if (toldSavesChecked(r.second.told)) p.push_back("start 2 told the saves checked again");
  for (const auto& n : r.second.unnamed) p.push_back("after two starts no record names " + n);
  for (const auto& n : r.second.leftovers) p.push_back("after two starts a temporary file stays: " + n);
  if (r.second.note) p.push_back("after two starts the note of unsettled saves stays");
  if (r.first.records != r.second.records) p.push_back("the second start found other records than the first");
  if (settingsKept) {
    if (r.second.udid != fx.udid) p.push_back("the device id changed");
    if (r.second.aid != fx.aid) p.push_back("a setting changed");
  }
  // A shot once the disk serves again is stored, or told not to be.
  if (r.later) {
    const bool there = !madeBy(r.second, kLaterWidth).empty();
    if (r.later->saved != there)
      p.push_back(std::string("the later shot was told ") + (r.later->saved ? "saved" : "not saved") + " and is " +
                  (there ? "there" : "not there"));
  }
}

// Every earlier photo is in the album, its file as it was, but for those the save may take away.
void checkEarlierPhotos(ProbeRun& r, const Fixture& fx, const std::set<std::string>& inPlay) {
  for (const auto* f : {&r.first, &r.second})
    for (const auto& [name, digest] : fx.digests) {
      if (inPlay.count(name)) continue;
      if (!f->records.count(name)) r.problems.push_back("an earlier photo vanished: " + name);
      else if (!f->files.count(name) || f->files.at(name) != digest) r.problems.push_back("an earlier photo changed: " + name);
    }
}

// A promise to check at the next start is kept there once, in words that say what is so; a save
// told otherwise is found as told.
void checkTelling(ProbeRun& r, const std::vector<NoteEntry>& note) {
  const bool told1 = toldSavesChecked(r.first.told);
  if (r.claim == Claim::Promised) {
    if (!told1) r.problems.push_back("promised a check at the next start, and start 1 told nothing");
    if (note.empty()) r.problems.push_back("promised a check at the next start, and nothing was noted for it");
  } else if (told1 && r.claim != Claim::Unknown) {
    r.notes.push_back(std::string("start 1 told the saves checked of a save told ") + nameOf(r.claim));
  }
  if (told1) checkSettledLines(settledLines(r.first.told), note, r.second.records, "start 1", r.problems);
}

// What the notices of the run said of an edit's save (a copy or a replace).
Claim claimOfEdit(const std::vector<std::string>& notices) {
  for (const auto& n : notices) {
    if (isTextOf(n, "Save Success") || isTextOf(n, "SavedWithoutSystemCopy")) return Claim::Done;
    if (isTextOf(n, "SaveOutcomeUnknown")) return Claim::Promised;
    if (isTextOf(n, "SaveOutcomeUnknownUnnoted")) return Claim::Unknown;
    for (const char* k : {"SaveFailedReason", "SaveFailedNoSpace", "SaveFailedReadOnly", "SaveFailedNotAllowed", "SaveStoreUnavailable"})
      if (isTextOf(n, k)) return Claim::NotDone;
  }
  return Claim::Silent;
}

// The camera's words for a shot's outcome.
Claim claimOfShot(const AlbumSaveOutcome& o, std::string* text) {
  if (o.saved) return Claim::Done;
  if (o.outcomeUnknown) {
    *text = stringWithFormat(textOf(o.toldAtNextStart ? "CameraShotOutcomeUnknown" : "CameraShotOutcomeUnknownUnnoted"), o.reason);
    return o.toldAtNextStart ? Claim::Promised : Claim::Unknown;
  }
  *text = o.storeUnavailable ? stringWithFormat(textOf("CameraShotStoreUnavailable"), o.reason.empty() ? "" : " (" + o.reason + ")")
                             : stringWithFormat(textOf("CameraShotNotSaved"), o.reason);
  return Claim::NotDone;
}

// ---------------------------------------------------------------------------------------------
// The scenarios

enum class Kind { Start, Shot, Copy, Replace, Delete, Import, TakeOver };
struct Scenario {
  const char* name;
  Kind kind;
};
const Scenario kScenarios[] = {{"start", Kind::Start},          {"camera shot", Kind::Shot}, {"delete", Kind::Delete},
                               {"replace the original", Kind::Replace}, {"new copy", Kind::Copy},
                               {"import of three", Kind::Import}, {"take-over", Kind::TakeOver}};

// The part of a run the refusal covers: the start itself, or the save after a healthy start.
void refusedPart(App& app, const Scenario& s, const Fixture& fx, ProbeRun& r, const App::Start& how) {
  if (s.kind == Kind::Start) {
    app.start(how);
    return;
  }
  switch (s.kind) {
    case Kind::Start: break;
    case Kind::Shot: {
      std::string text;
      r.claim = claimOfShot(app.shoot(kShotWidth, 200), &text);
      if (!text.empty()) app.addTold(text);
      break;
    }
    case Kind::Copy:
    case Kind::Replace:
      app.saveEdit(s.kind == Kind::Copy ? kCopyWidth : kReplaceWidth, s.kind == Kind::Replace ? fx.original : "");
      r.claim = claimOfEdit(app.notices());
      break;
    case Kind::Delete: {
      const bool stays = app.deletePhoto(fx.doomed);
      r.claim = stays ? Claim::Silent : Claim::Done;
      for (const auto& n : app.notices()) {
        if (isTextOf(n, "DeleteOutcomeUnknown")) r.claim = Claim::Promised;
        else if (isTextOf(n, "DeleteOutcomeUnknownUnnoted")) r.claim = Claim::Unknown;
        else if (isTextOf(n, "DeleteFailedReason") || isTextOf(n, "DeleteStoreUnavailable")) r.claim = Claim::NotDone;
      }
      if (stays && r.claim == Claim::Done) r.claim = Claim::Silent;
      break;
    }
    case Kind::Import: {
      app.import(fx.picked);
      int failed = 0;
      for (const auto& n : app.notices())
        for (const auto& line : componentsSeparatedByString(n, "\n")) {
          std::vector<int> k;
          if (isTextOf(line, "ImportFailedOne")) failed += 1;
          else if (isTextOf(line, "ImportFailedCount", &k)) failed += k[0];
          else if (isTextOf(line, "ImportOutcomeUnknownOne")) r.importUnknown += 1;
          else if (isTextOf(line, "ImportOutcomeUnknown", &k)) r.importUnknown += k[0];
          else if (isTextOf(line, "ImportOutcomeUnknownUnnotedOne")) r.importUnnoted += 1;
          else if (isTextOf(line, "ImportOutcomeUnknownUnnoted", &k)) r.importUnnoted += k[0];
        }
      r.importDone = 3 - failed - r.importUnknown - r.importUnnoted;
      r.claim = r.importUnknown ? Claim::Promised : r.importUnnoted ? Claim::Unknown : failed ? Claim::NotDone : Claim::Done;
      break;
    }
    case Kind::TakeOver:
      r.takenOver = app.takeOver();
      break;
  }
}

void judge(ProbeRun& r, const Scenario& s, const Fixture& fx) {
  checkCommon(r, fx);
  auto& p = r.problems;
  // Once the disk serves again, a shot is saved, unless the start told the store could not be
  // opened (then it is only tried again at the next start).
  bool storeNotOpened = false;
  for (const auto& t : r.toldNow) storeNotOpened = storeNotOpened || t.rfind("StoreOpen", 0) == 0;
  if (r.later && !r.later->saved && !storeNotOpened)
    p.push_back("a shot once the disk served again was not saved (" + r.later->reason + ")");
  const Found& f = r.second;
  if (s.kind == Kind::Start) {
    checkEarlierPhotos(r, fx, {});
    if (withoutLater(f) != fx.records) p.push_back("the records are not those the store held");
    const bool told0 = toldSavesChecked(r.toldNow), told1 = toldSavesChecked(r.first.told);
    if (!told0 && !told1) p.push_back("the saves of the note were never told");
    if (told0) checkSettledLines(settledLines(r.toldNow), fx.note, f.records, "the start", p);
    if (told1) checkSettledLines(settledLines(r.first.told), fx.note, f.records, "start 1", p);
    if (told0 && told1) {
      if (!r.seen && r.killed) r.notes.push_back("told again after a kill before it was seen");
      else r.notes.push_back("told again");
    }
    // Told nothing yet, or not yet seen: nothing it tells of may have gone.
    if (!(told0 && r.seen)) {
      if (!r.atEnd.note) p.push_back("the note went before its findings were seen");
      for (const auto& e : fx.note)
        if (e.kind == "replace" && !r.atEnd.files.count(e.replaced))
          p.push_back("the replaced original went before the person saw why");
    }
    for (const auto& t : r.toldNow)
      if (t.rfind("StoreOpen", 0) == 0 && t.rfind("StoreOpenFailed", 0) != 0) {
        // "Nothing was changed or removed."
        for (const auto& [file, digest] : fx.digests)
          if (!r.atEnd.files.count(file) || r.atEnd.files.at(file) != digest)
            p.push_back("told nothing was changed, and " + file + " was");
        if (!r.atEnd.note) p.push_back("told nothing was changed, and the note went");
      }
    return;
  }
  // A save: the note it left, if any, is what start 1 answers.
  checkTelling(r, r.atEnd.noteEntries);
  const int w = s.kind == Kind::Shot ? kShotWidth : s.kind == Kind::Copy ? kCopyWidth : s.kind == Kind::Replace ? kReplaceWidth
              : s.kind == Kind::Import ? kImportWidth : kLegacyWidth;
  // A replace takes over the original's record under a new name, and with it the original's size.
  std::set<std::string> added = madeBy(f, w);
  if (s.kind == Kind::Replace)
    for (const auto& [n, width] : f.records)
      if (!fx.records.count(n) && width == kFixtureWidth) added.insert(n);
  std::set<std::string> gone;
  for (const auto& [n, width] : fx.records)
    if (!f.records.count(n)) gone.insert(n);
  auto expectCount = [&](size_t n, const char* what) {
    if (added.size() != n) p.push_back(std::string("told ") + what + ", and " + std::to_string(added.size()) + " records are there");
  };
  for (const auto& [n, width] : f.records)
    if (!fx.records.count(n) && !added.count(n) && width != kLaterWidth) p.push_back("a record no save made: " + n);
  switch (s.kind) {
    case Kind::Start: break;
    case Kind::Shot:
    case Kind::Copy:
      checkEarlierPhotos(r, fx, {});
      if (!gone.empty()) p.push_back("an earlier record went");
      if (r.claim == Claim::Done) expectCount(1, "saved");
      else if (r.claim == Claim::NotDone) expectCount(0, "not saved");
      else if (added.size() > 1) p.push_back("saved twice");
      if (r.claim == Claim::Silent) p.push_back("the person was told nothing");
      break;
    case Kind::Replace: {
      checkEarlierPhotos(r, fx, {fx.original});
      const bool original = f.records.count(fx.original) > 0;
      if (added.size() + (original ? 1 : 0) != 1) p.push_back("the original and its edit: " + std::to_string(added.size() + (original ? 1 : 0)) + " in the album");
      if (!(gone.empty() || gone == std::set<std::string>{fx.original})) p.push_back("an earlier record went");
      if (r.claim == Claim::Done && !(added.size() == 1 && !original)) p.push_back("told saved, and the edit is not in the original's place");
      if (r.claim == Claim::NotDone) {
        if (!added.empty() || !original) p.push_back("told not saved, and the original is not in the album as it was");
        else if (f.files.count(fx.original) == 0 || f.files.at(fx.original) != fx.digests.at(fx.original))
          p.push_back("told not saved, and the original's file changed");
      }
      if (r.claim == Claim::Silent) p.push_back("the person was told nothing");
      break;
    }
    case Kind::Delete:
      checkEarlierPhotos(r, fx, {fx.doomed});
      if (!(gone.empty() || gone == std::set<std::string>{fx.doomed})) p.push_back("another record went");
      if (r.claim == Claim::Done && !gone.count(fx.doomed)) p.push_back("told deleted, and the photo is there");
      if (r.claim == Claim::NotDone && gone.count(fx.doomed)) p.push_back("told not deleted, and the photo is gone");
      if (r.claim == Claim::Silent) p.push_back("the photo stayed and the person was told nothing");
      break;
    case Kind::Import:
      checkEarlierPhotos(r, fx, {});
      if (!gone.empty()) p.push_back("an earlier record went");
      if (static_cast<int>(added.size()) < r.importDone)
        p.push_back("told " + std::to_string(r.importDone) + " imported, and " + std::to_string(added.size()) + " are there");
      if (static_cast<int>(added.size()) > r.importDone + r.importUnknown + r.importUnnoted)
        p.push_back("told " + std::to_string(r.importDone) + " imported, and " + std::to_string(added.size()) + " are there");
      break;
    case Kind::TakeOver: {
      checkEarlierPhotos(r, fx, {});
      if (!gone.empty()) p.push_back("an earlier record went");
      int exposures = 0;
      for (const auto& n : added) exposures += f.exposures.at(n);
      if (added.size() != 2 || exposures != 3)
        p.push_back("after two starts the old album's photos are in the album " + std::to_string(added.size()) + " times, " +
                    std::to_string(exposures) + " exposures");
      if (f.legacyAlbum || !f.legacyFiles.empty()) p.push_back("after two starts the old album's files stay");
      // Each photo of the old album is somewhere at every start.
      const auto firstAdded = madeBy(r.first, kLegacyWidth);
      if (firstAdded.size() < 2 && r.first.legacyFiles.empty()) p.push_back("an old album's photo is nowhere at start 1");
      // A photo told taken over is in the album (a photo of one exposure, a pair of two).
      for (size_t i = 0; i < r.takenOver.size(); ++i) {
        if (!r.takenOver[i]) continue;
        bool there = false;
        for (const auto& n : madeBy(r.atEnd, kLegacyWidth)) there = there || r.atEnd.exposures.at(n) == static_cast<int>(i + 1);
        if (!there) p.push_back("the old album's " + std::string(i ? "pair" : "photo") + " was taken over, and is not in the album");
      }
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Running

struct Table {
  struct Row {
    int runs = 0, agree = 0, toldAgain = 0;
    std::set<std::string> faults;
  };
  std::map<std::pair<std::string, std::string>, Row> rows;
  std::vector<std::string> lines;

  void add(const ProbeRun& r, bool listed = false) {
    Row& row = rows[{r.scenario, nameOf(r.refusal)}];
    ++row.runs;
    if (r.problems.empty()) ++row.agree;
    if (!r.notes.empty()) ++row.toldAgain;
    for (const auto& p : r.problems) row.faults.insert(p);
    if (r.problems.empty() && !verbose() && !listed) return;
    std::ostringstream line;
    line << r.scenario << " | " << nameOf(r.refusal) << " at " << r.at << " (" << r.refused << ") | told";
    for (const auto& t : r.toldNow) line << " [" << t.substr(0, 90) << "]";
    line << " | " << nameOf(r.claim);
    if (r.later) line << " | later shot " << (r.later->saved ? "saved" : "not saved");
    for (const auto& p : r.problems) line << " | " << p;
    for (const auto& n : r.notes) line << " | note: " << n;
    lines.push_back(line.str());
    std::fprintf(stderr, "%s\n", line.str().c_str());
  }
  void write(const char* title) {
    std::ostringstream out;
    out << "\n== " << title << "\n";
    out << "scenario | refusal | runs | told and found agree | told again | faults\n";
    int total = 0;
    for (const auto& [key, row] : rows) {
      total += row.runs;
      out << key.first << " | " << key.second << " | " << row.runs << " | " << row.agree << " | " << row.toldAgain << " | "
          << row.faults.size() << "\n";
    }
    out << "runs: " << total << "\n";
    std::set<std::string> faults;
    for (const auto& [key, row] : rows) faults.insert(row.faults.begin(), row.faults.end());
    for (const auto& f : faults) out << "  fault: " << f << "\n";
    for (const auto& l : lines) out << "  " << l << "\n";
    std::fprintf(stderr, "%s", out.str().c_str());
    const std::string file = envOf("VORANDEL_STORE_PROBE");
    if (file.find('/') != std::string::npos) {
      std::ofstream f(file, std::ios::app);
      f << out.str();
    }
  }
};

// One run on a copy of the fixture: the refused part under `refusal` from call `at`, then a
// camera shot with the disk serving again, then two healthy starts.
ProbeRun runOnce(const Scenario& s, const Fixture& fx, Refusal refusal, int at, std::vector<FileCall>* calls = nullptr,
            const std::function<void(App&)>& prepare = nullptr) {
  ProbeRun r;
  r.scenario = s.name;
  r.refusal = refusal;
  r.at = at;
  const std::string home = freshFolder("run");
  fs::remove_all(home);
  copyTree(fx.dir, home);
  if (s.kind == Kind::TakeOver) writeLegacyAlbum(home + "/Documents");
  {
    App app(home);
    if (prepare) prepare(app);
    if (s.kind != Kind::Start) app.start(App::withoutTakeOver());
    {
      App::Start how;
      how.onSeen = [&] { r.seen = true; };
      NumberedCalls numbered(refusal, at);
      refusedPart(app, s, fx, r, how);
      app.settle();
      r.refused = numbered.firstRefused();
      if (calls) *calls = numbered.calls();
    }
    if (s.kind == Kind::Start) r.toldNow = app.startTold();
    for (const auto& n : app.notices()) r.toldNow.push_back(n);
    r.later = app.shoot(kLaterWidth, 10);
    r.atEnd = app.found();
    app.restart();
    r.first = app.found();
    app.restart();
    r.second = app.found();
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  judge(r, s, fx);
  // The later shot is told plainly when the store could not be opened at the start.
  return r;
}

class StoreProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probing()) GTEST_SKIP() << "set VORANDEL_STORE_PROBE to run the probe";
    RunLoop::main().setVirtualClock(false);
  }
};

// Every numbered file call of a start and of each save, refused in turn.
TEST_F(StoreProbe, EveryCallRefused) {
  Fixture start, saves;
  buildFixture(start, true);
  buildFixture(saves, false);
  Table table;
  for (const Scenario& s : kScenarios) {
    if (!wanted(s.name)) continue;
    const Fixture& fx = s.kind == Kind::Start ? start : saves;
    // Once to warm what a process reads the first time, once to count.
    runOnce(s, fx, Refusal::None, 0);
    std::vector<FileCall> calls;
    ProbeRun clean = runOnce(s, fx, Refusal::None, 0, &calls);
    EXPECT_TRUE(clean.problems.empty()) << s.name << ": " << (clean.problems.empty() ? "" : clean.problems.front());
    table.add(clean);
    std::fprintf(stderr, "%s: %zu file calls\n", s.name, calls.size());
    for (int k = 1; k <= static_cast<int>(calls.size()); k += stride())
      for (Refusal refusal : {Refusal::EioOnce, Refusal::EioForGood, Refusal::FullForGood, Refusal::ReadOnlyForGood}) {
        if (!applies(refusal, calls[static_cast<size_t>(k - 1)])) continue;
        ProbeRun r = runOnce(s, fx, refusal, k);
        if (r.refused.empty()) r.refused = "nothing refused; call " + std::to_string(k) + " was " + calls[static_cast<size_t>(k - 1)].describe();
        table.add(r);
      }
  }
  table.write("every call refused");
  for (const auto& [key, row] : table.rows) EXPECT_EQ(row.agree, row.runs) << key.first << ", " << key.second;
}

// ---------------------------------------------------------------------------------------------
// The settling start killed at each of its calls

TEST(StoreProbeChild, SettlingStart) {
  const std::string asked = envOf("VORANDEL_STORE_PROBE_CHILD");
  if (asked.empty()) GTEST_SKIP() << "started by StoreProbe.SettlingStartKilledAtEachCall only";
  // "<fixture>\n<home>\n<at>\n<out>"
  const auto parts = componentsSeparatedByString(asked, "\n");
  ASSERT_EQ(parts.size(), 4u);
  RunLoop::main().setVirtualClock(false);
  fs::remove_all(parts[1]);
  copyTree(parts[0], parts[1]);
  std::ofstream out(parts[3]);
  App app(parts[1]);
  App::Start how;
  how.onTold = [&](const std::string& t) {
    std::string oneLine = t;
    std::replace(oneLine.begin(), oneLine.end(), '\n', '\t');
    out << "told " << oneLine << "\n" << std::flush;
  };
  how.onSeen = [&] { out << "seen\n" << std::flush; };
  const int at = std::atoi(parts[2].c_str());
  NumberedCalls numbered(at ? Refusal::Kill : Refusal::None, at, [&](int k, const FileCall& c) {
    out << "killed " << k << " " << c.describe() << "\n" << std::flush;
  });
  app.start(how);
  app.settle();
  out << "calls " << numbered.count() << "\n" << std::flush;
}

TEST_F(StoreProbe, SettlingStartKilledAtEachCall) {
  if (!wanted("settling start killed")) GTEST_SKIP();
  Fixture fx;
  buildFixture(fx, true);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto child = [&](int at, const std::string& home) {
    const std::string out = home + ".out";
    std::error_code ec;
    fs::remove(out, ec);
    setenv("VORANDEL_STORE_PROBE_CHILD", (fx.dir + "\n" + home + "\n" + std::to_string(at) + "\n" + out).c_str(), 1);
    std::string filter = "--gtest_filter=StoreProbeChild.SettlingStart";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
    unsetenv("VORANDEL_STORE_PROBE_CHILD");
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(out, ec);
    return std::make_pair(status, lines);
  };
  int total = 0;
  {
    const std::string home = freshFolder("count");
    const auto [status, lines] = child(0, home);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back().rfind("calls ", 0), 0u);
    total = std::atoi(lines.back().substr(6).c_str());
    fs::remove_all(home);
  }
  std::fprintf(stderr, "settling start: %d file calls\n", total);
  const Scenario s{"settling start killed", Kind::Start};
  Table table;
  for (int k = 1; k <= total; k += stride()) {
    const std::string home = freshFolder("killed");
    const auto [status, lines] = child(k, home);
    ProbeRun r;
    r.scenario = s.name;
    r.refusal = Refusal::Kill;
    r.at = k;
    r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    for (const auto& line : lines) {
      if (line.rfind("told ", 0) == 0) {
        std::string t = line.substr(5);
        std::replace(t.begin(), t.end(), '\t', '\n');
        r.toldNow.push_back(t);
      } else if (line == "seen") {
        r.seen = true;
      } else if (line.rfind("killed ", 0) == 0) {
        r.refused = line.substr(7);
      }
    }
    if (!r.killed) r.refused = "not killed (" + std::to_string(status) + ")";
    {
      App app(home);
      // The folder as the kill left it, read before any start.
      {
        r.atEnd.note = fs::is_regular_file(app.note());
        const std::string folder = home + "/Documents/PhotoLibrary";
        for (const auto& e : fs::directory_iterator(folder))
          if (e.is_regular_file()) r.atEnd.files[e.path().filename().string()] = digestOf(e.path().string());
      }
      app.start();
      r.first = app.found();
      app.restart();
      r.second = app.found();
    }
    fs::remove_all(home);
    judge(r, s, fx);
    table.add(r);
  }
  table.write("the settling start killed at each call");
  for (const auto& [key, row] : table.rows) EXPECT_EQ(row.agree, row.runs) << key.first << ", " << key.second;
}

// ---------------------------------------------------------------------------------------------
// A person's typos and oddities in the data folder

// While it lives, `path` is a file this user may not open (as a file without permissions is to
// anyone but the superuser, who runs the tests): its openings for reading and for writing are
// refused with EACCES. The folder is the person's: the file can still be replaced or removed.
class NoPermissions {
 public:
  explicit NoPermissions(std::string path)
      : writes_(
            AtomicWriteWatch::Reach::EveryThread,
            [path](AtomicWriteStep s, const std::string& p) { return !(p == path && s == AtomicWriteStep::StoreOpen); },
            {{AtomicWriteStep::StoreOpen, EACCES}}),
        reads_([](int, size_t, long long) { return FileReadWatch::Answer::read(); },
               [path](const std::string& p) { return p == path ? EACCES : 0; }) {}

 private:
  AtomicWriteWatch writes_;
  FileReadWatch reads_;
};

TEST_F(StoreProbe, TyposAndOddities) {
  Fixture start, saves;
  buildFixture(start, true);
  buildFixture(saves, false);
  Table table;
  struct Oddity {
    // `make` makes the oddity before the run's start, in the run's folder; `undo` puts it right
    // before the healthy starts (the person moved it away), when given; `during` lives while the
    // refused part runs.
    Oddity(const char* n, Scenario s, std::function<void(App&)> m = nullptr, std::function<void(App&)> u = nullptr,
           std::function<std::shared_ptr<void>(App&)> d = nullptr, bool kept = true)
        : name(n), scenario(s), make(std::move(m)), undo(std::move(u)), during(std::move(d)), settingsKept(kept) {}
    const char* name;
    Scenario scenario;
    std::function<void(App&)> make, undo;
    std::function<std::shared_ptr<void>(App&)> during;
    bool settingsKept;
  };
  auto folderAt = [](const std::string& path) {
    std::error_code ec;
    fs::create_directories(path + "/mine");
    std::ofstream(path + "/mine/file.txt") << "somebody's";
  };
  auto folderKept = [](const std::string& path) { return fs::exists(path + "/mine/file.txt"); };
  auto noPermission = [](std::function<std::string(App&)> path) {
    return [path](App& app) -> std::shared_ptr<void> { return std::make_shared<NoPermissions>(path(app)); };
  };
  const Scenario startSc{"start", Kind::Start}, copySc{"new copy", Kind::Copy}, shotSc{"camera shot", Kind::Shot};
  std::vector<Oddity> oddities = {
      {"a folder in the note's place, a copy whose outcome is unknown", copySc,
       [&](App& app) { folderAt(app.note()); }, nullptr,
       [](App&) -> std::shared_ptr<void> { return std::make_shared<UnreadableOutcome>(); }},
      {"a folder in the settings file's place", shotSc, [&](App& app) { fs::remove(app.prefs()), folderAt(app.prefs()); },
       nullptr, nullptr, false},
      {"a folder in the journal's place", startSc,
       [&](App& app) {
         fs::rename(app.store() + "-wal", app.home() + "/wal.aside");
         folderAt(app.store() + "-wal");
       },
       [&](App& app) {
         fs::remove_all(app.store() + "-wal");
         fs::rename(app.home() + "/wal.aside", app.store() + "-wal");
       }},
      {"no permissions: the store", startSc, nullptr, nullptr, noPermission([](App& a) { return a.store(); })},
      {"no permissions: the journal", startSc, nullptr, nullptr, noPermission([](App& a) { return a.store() + "-wal"; })},
      {"no permissions: the index", startSc, nullptr, nullptr, noPermission([](App& a) { return a.store() + "-shm"; })},
      {"no permissions: the note", startSc, nullptr, nullptr, noPermission([](App& a) { return a.note(); })},
      {"no permissions: the settings file", startSc, nullptr, nullptr, noPermission([](App& a) { return a.prefs(); })},
      {"the store a link to its folder elsewhere", startSc,
       [&](App& app) {
         fs::create_directories(app.home() + "/elsewhere");
         for (const char* suffix : {"", "-wal", "-shm"})
           if (fs::exists(app.store() + suffix)) fs::rename(app.store() + suffix, app.home() + "/elsewhere/CoreDataAlbum.CDAStore" + suffix);
         fs::create_symlink("../elsewhere/CoreDataAlbum.CDAStore", app.store());
       }},
      {"the store a link to a disk not mounted", startSc,
       [&](App& app) {
         for (const char* suffix : {"", "-wal", "-shm"})
           if (fs::exists(app.store() + suffix)) fs::rename(app.store() + suffix, app.home() + "/unmounted" + suffix);
         fs::create_symlink("../elsewhere/CoreDataAlbum.CDAStore", app.store());
       },
       [&](App& app) {
         fs::create_directories(app.home() + "/elsewhere");
         for (const char* suffix : {"", "-wal", "-shm"})
           if (fs::exists(app.home() + "/unmounted" + suffix))
             fs::rename(app.home() + "/unmounted" + suffix, app.home() + "/elsewhere/CoreDataAlbum.CDAStore" + suffix);
       }},
      {"the store a link to a file not there in a folder that is", startSc,
       [&](App& app) {
         fs::create_directories(app.home() + "/elsewhere");
         for (const char* suffix : {"", "-wal", "-shm"})
           if (fs::exists(app.store() + suffix)) fs::rename(app.store() + suffix, app.home() + "/unmounted" + suffix);
         fs::create_symlink("../elsewhere/CoreDataAlbum.CDAStore", app.store());
       },
       [&](App& app) {
         for (const char* suffix : {"", "-wal", "-shm"}) {
           std::error_code ec;
           fs::remove(app.home() + "/elsewhere/CoreDataAlbum.CDAStore" + suffix, ec);
           if (fs::exists(app.home() + "/unmounted" + suffix))
             fs::rename(app.home() + "/unmounted" + suffix, app.home() + "/elsewhere/CoreDataAlbum.CDAStore" + suffix);
         }
       }},
      {"a folder in the store's place", startSc,
       [&](App& app) {
         fs::rename(app.store(), app.home() + "/store.aside");
         folderAt(app.store());
       },
       [&](App& app) {
         fs::remove_all(app.store());
         fs::rename(app.home() + "/store.aside", app.store());
       }},
      {"the journal a link to a file not there", startSc,
       [&](App& app) {
         fs::rename(app.store() + "-wal", app.home() + "/wal.aside");
         fs::create_symlink("../nowhere/CoreDataAlbum.CDAStore-wal", app.store() + "-wal");
       },
       [&](App& app) {
         fs::remove(app.store() + "-wal");
         fs::rename(app.home() + "/wal.aside", app.store() + "-wal");
       }},
      {"the journal a link to a file not there in a folder that is", startSc,
       [&](App& app) {
         fs::create_directories(app.home() + "/elsewhere");
         fs::rename(app.store() + "-wal", app.home() + "/wal.aside");
         fs::create_symlink("../elsewhere/CoreDataAlbum.CDAStore-wal", app.store() + "-wal");
       },
       [&](App& app) {
         fs::remove(app.store() + "-wal");
         fs::remove(app.home() + "/elsewhere/CoreDataAlbum.CDAStore-wal");
         fs::rename(app.home() + "/wal.aside", app.store() + "-wal");
       }},
      {"an empty journal beside a store that holds every save", shotSc,
       [&](App& app) {
         // Closed, the store takes its journal in.
         app.start(App::withoutTakeOver());
         app.end(false);
         std::ofstream(app.store() + "-wal", std::ios::trunc);
       }},
      {"an index of garbage", startSc,
       [&](App& app) {
         std::ofstream shm(app.store() + "-shm", std::ios::binary | std::ios::trunc);
         for (int i = 0; i < 32768; ++i) shm.put(static_cast<char>((i * 7919) & 0xFF));
       }},
  };
  for (const Oddity& o : oddities) {
    if (!wanted(o.name)) continue;
    const Fixture& fx = o.scenario.kind == Kind::Start ? start : saves;
    ProbeRun r;
    r.scenario = o.name;
    const std::string home = freshFolder("odd");
    fs::remove_all(home);
    copyTree(fx.dir, home);
    bool folderStays = true;
    {
      App app(home);
      if (o.make) o.make(app);
      if (o.scenario.kind != Kind::Start) app.start(App::withoutTakeOver());
      {
        std::shared_ptr<void> during = o.during ? o.during(app) : nullptr;
        App::Start how;
        how.onSeen = [&] { r.seen = true; };
        refusedPart(app, o.scenario, fx, r, how);
        app.settle();
      }
      if (o.scenario.kind == Kind::Start) r.toldNow = app.startTold();
      for (const auto& n : app.notices()) r.toldNow.push_back(n);
      r.later = app.shoot(kLaterWidth, 10);
      r.atEnd = app.found();
      app.end(true);
      if (o.undo) o.undo(app);
      app.start();
      r.first = app.found();
      app.restart();
      r.second = app.found();
      for (const std::string& p : {app.note(), app.prefs()})
        if (fs::is_directory(p)) folderStays = folderStays && folderKept(p);
    }
    fs::remove_all(home);
    judge(r, o.scenario, fx);
    if (!o.settingsKept) std::erase_if(r.problems, [](const std::string& p) { return p == "the device id changed" || p == "a setting changed"; });
    if (!folderStays) r.problems.push_back("a folder in a file's place lost what it held");
    table.add(r, /*listed=*/true);
  }
  table.write("typos and oddities");
  for (const auto& [key, row] : table.rows) EXPECT_EQ(row.agree, row.runs) << key.first << ", " << key.second;
}

}  // namespace storeprobe
