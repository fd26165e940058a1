// The album's database work: insert photo records and fetch them back in day sections through
// the object store, beside the same work written as plain SQLite statements. The object store
// syncs every commit (synchronous=FULL, so a saved photo record survives a power loss); the plain
// peers run both at NORMAL (the setting the store used before) and at FULL, so the price of the
// durability shows in one run. The album saves one record per photo, so the per-photo rows are
// where the syncs count.
#include "bench_common.h"
#include "platform/data/CoreData.h"
#include "platform/foundation/PropertyList.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Both insert-and-fetch benchmarks take their size from here, so their rows compare like for like.
// A smoke run drops from 10000 records to 200.
int recordCount() { return vbench::smoke() ? 200 : 10000; }

struct Record {
  std::string filename;
  double date;
  std::string day;
  double width, height;
  Value exif;
};

// Everything derives from the index, so each benchmark with the same count gets the same records.
// Dates rise with the index while both fetches sort newest first, so rows come back in the reverse
// of the insert order.
std::vector<Record> makeRecords(int n) {
  std::vector<Record> out;
  NSDateFormatter formatter("yyyy年MM月dd日");
  for (int i = 0; i < n; ++i) {
    // 86400 / 3000 = 28.8 records a day. The 200 records of a smoke run span 199 * 3000 = 597000
    // seconds, just under 7 days; 10000 records span about 347 days, which sets how many sections
    // the fetches build.
    double date = 400000000.0 + i * 3000.0;  // about 29 photos a day
    out.push_back(Record{"IMG_" + std::to_string(i) + ".JPG", date,
                         formatter.stringFromDate(Date::dateWithTimeIntervalSinceReferenceDate(date)), 3264.0, 2448.0,
                         Value(Dictionary{{"FNumber", Value(2.4)}, {"ISOSpeedRatings", Value(Array{Value(100)})}})});
  }
  return out;
}

// A store path in a new temporary folder, made outside the timing.
std::string freshStorePath(benchmark::State& state) {
  state.PauseTiming();
  std::string pattern = (std::filesystem::temp_directory_path() / "vorandel-bench-XXXXXX").string();
  // mkdtemp writes the generated name over the X characters in place, so the pattern has to be a
  // writable string. The store gets a folder of its own because removeStore deletes the whole
  // parent folder.
  std::string path = std::string(mkdtemp(pattern.data())) + "/CoreDataAlbum.CDAStore";
  state.ResumeTiming();
  return path;
}

// The attribute names are a contract with fillPhoto and with the predicate, sort and section keys
// of the fetch. They also mirror the columns of the plain table in openPlainStore, so a field
// added here needs its counterpart there, in insertRecord and in the SELECT.
std::shared_ptr<NSManagedObjectModel> photoModel() {
  using T = NSAttributeType;
  return std::make_shared<NSManagedObjectModel>(std::vector<std::shared_ptr<NSEntityDescription>>{
      std::make_shared<NSEntityDescription>(
          "Photo_v1", "Photo_v1",
          std::vector<NSAttributeDescription>{{"creationdate", T::Date, true, {}},
                                              {"creationday", T::String, true, {}},
                                              {"filename", T::String, true, {}},
                                              {"pixelwidth", T::Double, true, {}},
                                              {"pixelheight", T::Double, true, {}},
                                              {"cofilecount", T::Integer16, true, {}},
                                              {"exif", T::Transformable, true, {}}})});
}

// The store's folder goes, outside the timing.
void removeStore(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  // Removing the parent folder also takes the files SQLite keeps beside the database, such as the
  // write-ahead log. Pass only a path made by freshStorePath: for a file placed directly in a
  // shared folder, this would delete that folder.
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  state.ResumeTiming();
}

std::shared_ptr<NSPersistentStoreCoordinator> openObjectStore(const std::shared_ptr<NSManagedObjectModel>& model,
                                                              const std::string& path) {
  auto coordinator = NSPersistentStoreCoordinator::initWithManagedObjectModel(model);
  coordinator->addPersistentStoreWithType(NSSQLiteStoreType, Value(), path, Value(), nullptr);
  return coordinator;
}

// Sets the same seven values that insertRecord binds, including the constant 1 for cofilecount.
// The exif goes in as a Value here, while the plain peer turns it into a property list itself.
void fillPhoto(NSManagedObject& p, const Record& r) {
  p.setValueForKey(Value(r.filename), "filename");
  p.setValueForKey(Value(Date::dateWithTimeIntervalSinceReferenceDate(r.date)), "creationdate");
  p.setValueForKey(Value(r.day), "creationday");
  p.setValueForKey(Value(r.width), "pixelwidth");
  p.setValueForKey(Value(r.height), "pixelheight");
  p.setValueForKey(Value(1), "cofilecount");
  p.setValueForKey(r.exif, "exif");
}

// The plain peer's store: the photo table in a new database in WAL mode, syncing at FULL or NORMAL.
sqlite3* openPlainStore(const std::string& path, bool full) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The synchronous setting belongs to the connection, not to the database file, so it has to be
  // set on each open. In WAL mode FULL syncs the log at every commit, while NORMAL leaves the
  // syncing to checkpoints; that is the difference the two variants measure.
  sqlite3_exec(db, full ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;" : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE photo (pk INTEGER PRIMARY KEY AUTOINCREMENT, creationdate REAL, creationday TEXT, "
               "filename TEXT, pixelwidth REAL, pixelheight REAL, cofilecount INTEGER, exif BLOB)",
               nullptr, nullptr, nullptr);
  return db;
}

// The caller owns the statement and must finalize it before sqlite3_close, which refuses to close
// a connection that still has statements. The pk column is left out of the list so that SQLite
// assigns it.
sqlite3_stmt* prepareInsert(sqlite3* db) {
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO photo (creationdate, creationday, filename, pixelwidth, pixelheight, cofilecount, exif) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)",
                     -1, &ins, nullptr);
  return ins;
}

void insertRecord(sqlite3_stmt* ins, const Record& r) {
  // The reset comes first because SQLite rejects new bindings on a statement that has been stepped
  // and not reset. On the first record it has nothing to undo.
  sqlite3_reset(ins);
  sqlite3_bind_double(ins, 1, r.date);
  sqlite3_bind_text(ins, 2, r.day.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(ins, 3, r.filename.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_double(ins, 4, r.width);
  sqlite3_bind_double(ins, 5, r.height);
  sqlite3_bind_int(ins, 6, 1);
  // The encoding happens inside the timed loop, so the plain rows carry the cost of serializing
  // the exif too.
  std::string xml = serializePropertyList(r.exif);
  // SQLITE_TRANSIENT makes SQLite copy the bytes. The statement keeps its bindings after this
  // function returns, when xml is already gone.
  sqlite3_bind_blob(ins, 7, xml.data(), static_cast<int>(xml.size()), SQLITE_TRANSIENT);
  sqlite3_step(ins);
}

void BM_ObjectStoreInsertAndFetchSections(benchmark::State& state) {
  auto records = makeRecords(recordCount());
  auto model = photoModel();
  for (auto _ : state) {
    std::string path = freshStorePath(state);
    // These totals sit outside the inner block so that they outlive it. The block's end drops the
    // local contexts and coordinator before removeStore deletes the folder under them.
    size_t sections = 0, objects = 0;
    {
      auto coordinator = openObjectStore(model, path);
      NSManagedObjectContext writer;
      writer.setPersistentStoreCoordinator(coordinator);
      for (const auto& r : records) fillPhoto(*writer.insertNewObjectForEntityForName("Photo_v1"), r);
      // One save covers all the records, matching the single transaction of the plain peer.
      writer.save(nullptr);

      // The fetch runs in a second context on the same coordinator, not in the one that made the
      // inserts.
      NSManagedObjectContext reader;
      reader.setPersistentStoreCoordinator(coordinator);
      auto request = NSFetchRequest::fetchRequestWithEntityName("Photo_v1");
      // Each record is 3264 wide and 2448 high, within 4500 and 8000, so the filter is evaluated
      // but keeps every row.
      request->setPredicate(NSPredicate::predicateWithFormat("pixelheight <= %f && pixelwidth <= %f", Value(8000.0), Value(4500.0)));
      // Newest first, as in the plain query. Sorting by date also keeps the photos of one day
      // adjacent, which grouping by creationday relies on.
      request->setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("creationdate", false)});
      NSFetchedResultsController frc(request, reader, "creationday", "");
      frc.performFetch(nullptr);
      sections = frc.sections().size();
      for (const auto& s : frc.sections()) objects += s.numberOfObjects();
      benchmark::DoNotOptimize(frc.objectAtIndexPath(NSIndexPath::indexPathForRow(0, 0))->valueForKey("filename"));
    }
    removeStore(state, path);
    benchmark::DoNotOptimize(sections + objects);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

// Holds its own strings because the pointers SQLite returns for a column last only until the next
// step or finalize.
struct PlainPhoto {
  int64_t pk;
  double date;
  std::string day, filename;
  double width, height;
  int cofiles;
  std::string exif;
};

void BM_PlainSQLiteInsertAndFetchSections(benchmark::State& state) {
  // The argument is 1 for NORMAL and 2 for FULL, as registered at the end of the file.
  const bool full = state.range(0) == 2;
  state.SetLabel(full ? "synchronous=FULL" : "synchronous=NORMAL");
  auto records = makeRecords(recordCount());
  for (auto _ : state) {
    std::string path = freshStorePath(state);
    sqlite3* db = openPlainStore(path, full);
    sqlite3_stmt* ins = prepareInsert(db);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const auto& r : records) insertRecord(ins, r);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);

    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT pk, creationdate, creationday, filename, pixelwidth, pixelheight, cofilecount, exif "
                       "FROM photo WHERE pixelheight <= ? AND pixelwidth <= ? ORDER BY creationdate DESC",
                       -1, &sel, nullptr);
    sqlite3_bind_double(sel, 1, 8000.0);
    sqlite3_bind_double(sel, 2, 4500.0);
    std::vector<std::pair<std::string, std::vector<PlainPhoto>>> sections;
    while (sqlite3_step(sel) == SQLITE_ROW) {
      PlainPhoto p;
      p.pk = sqlite3_column_int64(sel, 0);
      p.date = sqlite3_column_double(sel, 1);
      p.day = reinterpret_cast<const char*>(sqlite3_column_text(sel, 2));
      p.filename = reinterpret_cast<const char*>(sqlite3_column_text(sel, 3));
      p.width = sqlite3_column_double(sel, 4);
      p.height = sqlite3_column_double(sel, 5);
      p.cofiles = sqlite3_column_int(sel, 6);
      p.exif.assign(static_cast<const char*>(sqlite3_column_blob(sel, 7)), static_cast<size_t>(sqlite3_column_bytes(sel, 7)));
      // Only the last section is compared, which is enough because the query's order keeps equal
      // days together. Rows of days B, B, A give section B with two photos and section A with one;
      // without the ORDER BY a day could open several sections.
      if (sections.empty() || sections.back().first != p.day) sections.emplace_back(p.day, std::vector<PlainPhoto>{});
      sections.back().second.push_back(std::move(p));
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
    benchmark::DoNotOptimize(sections.size());
    removeStore(state, path);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

// One save per photo, as the album's saves and imports do.
int perPhotoCount() { return vbench::smoke() ? 10 : 100; }

void BM_ObjectStoreSaveEachPhoto(benchmark::State& state) {
  state.SetLabel("synchronous=FULL");
  auto records = makeRecords(perPhotoCount());
  auto model = photoModel();
  for (auto _ : state) {
    std::string path = freshStorePath(state);
    {
      auto coordinator = openObjectStore(model, path);
      NSManagedObjectContext writer;
      writer.setPersistentStoreCoordinator(coordinator);
      for (const auto& r : records) {
        fillPhoto(*writer.insertNewObjectForEntityForName("Photo_v1"), r);
        // Saving inside the loop gives each photo its own commit; the same context and store stay
        // open for the whole iteration.
        writer.save(nullptr);
      }
    }
    removeStore(state, path);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

void BM_PlainSQLiteCommitEachPhoto(benchmark::State& state) {
  const bool full = state.range(0) == 2;
  state.SetLabel(full ? "synchronous=FULL" : "synchronous=NORMAL");
  auto records = makeRecords(perPhotoCount());
  for (auto _ : state) {
    std::string path = freshStorePath(state);
    sqlite3* db = openPlainStore(path, full);
    // Prepared once per iteration and reused, so the loop measures inserts and commits rather than
    // SQL parsing.
    sqlite3_stmt* ins = prepareInsert(db);
    for (const auto& r : records) {
      // The explicit transaction around a single insert makes one commit per photo, the
      // counterpart of one save per photo.
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      insertRecord(ins, r);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(ins);
    sqlite3_close(db);
    removeStore(state, path);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

BENCHMARK(BM_ObjectStoreInsertAndFetchSections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSQLiteInsertAndFetchSections)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectStoreSaveEachPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSQLiteCommitEachPhoto)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
