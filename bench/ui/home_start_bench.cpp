// Cold start of the app to its home screen: the application delegate launches (screen class,
// database stack, the home screen from its interface file with its start-up flow, the launch's
// background work that warms the album's result controllers) and the window host paints the first
// frame. Once on a fresh data folder (a first run) and once on a folder whose album holds 10,000
// records. Peer in the same run: opening the same SQLite file and reading every record with plain
// statements. Goals: 300 ms fresh, 500 ms with 10,000 records.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/album/AlbumViewController.h"
#include "app/foundation/AppDelegate.h"
#include "app/foundation/DatabaseStack.h"
#include "app/foundation/Models/Photo_v1.h"
#include "app/foundation/Settings/SettingsModel.h"
#include "app/home/HomePageViewController.h"
#include "bench_common.h"
#include "platform/data/CoreData.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/host.h"
#include "platform/ui/window.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

int albumRecords() { return vbench::smoke() ? 50 : 10000; }

std::string root() {
  static const std::string r = (fs::temp_directory_path() / ("vorandel_bench_home_" + std::to_string(::getpid()))).string();
  return r;
}

void useHome(const std::string& home) {
  setenv("VORANDEL_HOME", home.c_str(), 1);
  NSUserDefaults::resetStandardUserDefaults();
}

// A data folder whose album holds `n` records over a year (made once, copied for each start).
const std::string& albumTemplate() {
  static const std::string folder = [] {
    const std::string home = root() + "/template";
    fs::remove_all(home);
    fs::create_directories(home);
    useHome(home);
    SettingsModel::getInstance().setFirstUseString("nofirst");
    {
      DatabaseStack stack([](const std::string&, const std::string&) {});
      NSManagedObjectContext ctx(NSConfinementConcurrencyType);
      ctx.setPersistentStoreCoordinator(stack.persistentStoreCoordinator());
      const double start = 400000000.0;
      for (int i = 0; i < albumRecords(); ++i) {
        auto p = std::dynamic_pointer_cast<Photo_v1>(ctx.insertNewObjectForEntityForName("Photo_v1"));
        const double t = start + 3153.6 * i;
        p->setFilename("20260101120000000" + std::to_string(i % 256) + "_" + std::to_string(i) + "_v3");
        p->setCreationdate(Value(Date::dateWithTimeIntervalSinceReferenceDate(t)));
        p->setCreationday(Value("2026-" + std::to_string(1 + (i * 12) / albumRecords()) + "-" + std::to_string(1 + i % 28)));
        p->setSize(Value(static_cast<int64_t>(2400000 + i)));
        p->setPixelwidth(Value(3264.0));
        p->setPixelheight(Value(2448.0));
        p->setCofilecount(Value(i % 50 == 0 ? 2 : 1));
      }
      NSError err;
      ctx.save(&err);
    }
    NSUserDefaults::resetStandardUserDefaults();
    return home;
  }();
  return folder;
}

std::string storePath(const std::string& home) { return home + "/Documents/CoreDataAlbum.CDAStore"; }

// One start: from the launch to the first painted frame of the home screen with the launch's
// background work done. The folder is made before and removed after, outside the timing.
void coldStart(benchmark::State& state, bool withAlbum) {
  AlbumViewController::registerWithApplication();
  HomePageViewController::registerWithApplication();
  RunLoop::main().setVirtualClock(false);
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string home = root() + "/run" + std::to_string(run++);
    fs::remove_all(home);
    if (withAlbum) fs::copy(albumTemplate(), home, fs::copy_options::recursive);
    else fs::create_directories(home);
    useHome(home);
    state.ResumeTiming();

    auto host = std::make_unique<HeadlessHost>(CGSizeMake(320, 568), 1.0, false);
    auto app = std::make_shared<AppDelegate>();
    UIApplication::sharedApplication().setDelegate(app);
    UIApplication::sharedApplication().finishLaunching();
    host->attachWindow(app->window());
    RunLoop::main().runUntil([&] { return app->launchWorkDone() && app->homePageController()->isViewLoaded(); }, 60);
    host->render();

    state.PauseTiming();
    if (!app->launchWorkDone()) state.SkipWithError("the launch did not finish");
    UIApplication::sharedApplication().terminate();
    dispatchWaitIdle();
    host.reset();
    app.reset();
    UIApplication::sharedApplication().reset();
    RunLoop::main().runUntil([] { return false; }, 0.01);
    dispatchWaitIdle();
    DatabaseStack::setCurrent(nullptr);
    fs::remove_all(home);
    state.ResumeTiming();
  }
}

// The peer: the same SQLite file opened and every record read with plain statements.
void plainRead(benchmark::State& state, bool withAlbum) {
  std::string home;
  if (withAlbum) {
    home = albumTemplate();
  } else {
    // The store a first start leaves behind.
    home = root() + "/fresh-peer";
    fs::remove_all(home);
    fs::create_directories(home);
    useHome(home);
    { DatabaseStack stack([](const std::string&, const std::string&) {}); stack.managedObjectContext(); }
  }
  std::string table;
  {
    sqlite3* db = nullptr;
    sqlite3_open_v2(storePath(home).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND upper(name) LIKE '%PHOTO%'", -1, &st,
                       nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW) table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  if (table.empty()) {
    state.SkipWithError("no photo table in the store");
    return;
  }
  const std::string sql = "SELECT * FROM \"" + table + "\"";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(storePath(home).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int64_t rows = 0, bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_INTEGER: bytes += sqlite3_column_int64(st, c) & 1; break;
          case SQLITE_FLOAT: bytes += sqlite3_column_double(st, c) > 0; break;
          case SQLITE_TEXT: bytes += sqlite3_column_bytes(st, c); break;
          case SQLITE_BLOB: bytes += sqlite3_column_bytes(st, c); break;
          default: break;
        }
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    benchmark::DoNotOptimize(bytes);
    state.counters["records"] = static_cast<double>(rows);
  }
}

void BM_ColdStartToHome_Fresh(benchmark::State& state) { coldStart(state, false); }
void BM_PeerPlainRead_Fresh(benchmark::State& state) { plainRead(state, false); }
void BM_ColdStartToHome_Album10k(benchmark::State& state) { coldStart(state, true); }
void BM_PeerPlainRead_Album10k(benchmark::State& state) { plainRead(state, true); }

}  // namespace

BENCHMARK(BM_ColdStartToHome_Fresh)->Unit(benchmark::kMillisecond)->Iterations(vbench::smoke() ? 1 : 10);
BENCHMARK(BM_PeerPlainRead_Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdStartToHome_Album10k)->Unit(benchmark::kMillisecond)->Iterations(vbench::smoke() ? 1 : 10);
BENCHMARK(BM_PeerPlainRead_Album10k)->Unit(benchmark::kMillisecond);
