// The object store on real SQLite files: save and reopen, predicates, sections, merge of a
// background save, migration, and stores that cannot be opened or are interrupted mid-save.
#include "platform/data/CoreData.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace platform;

namespace {

// mkdtemp rewrites the XXXXXX in place and returns a pointer into that same buffer, so the pattern
// has to be a writable string. The return value is copied into a new string before the pattern
// goes out of scope.
std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorandel-data-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// The third field is true on each attribute, so a photo may be saved with any of them unset; the
// Note model in FailedSaveKeepsChangesAndWritesNothing passes false, and its save is refused. With
// withAssetURL false the model has 13 attributes, otherwise 14.
std::shared_ptr<NSManagedObjectModel> photoModel(bool withAssetURL = true) {
  using T = NSAttributeType;
  std::vector<NSAttributeDescription> attrs = {
      {"creationdate", T::Date, true, {}},   {"creationday", T::String, true, {}},
      {"filename", T::String, true, {}},     {"size", T::Integer64, true, {}},
      {"pixelwidth", T::Double, true, {}},   {"pixelheight", T::Double, true, {}},
      {"orientation", T::Integer16, true, {}}, {"dpiwidth", T::Double, true, {}},
      {"dpiheight", T::Double, true, {}},    {"cofilecount", T::Integer16, true, {}},
      {"gps", T::Transformable, true, {}},   {"exif", T::Transformable, true, {}},
      {"tiff", T::Transformable, true, {}},
  };
  // Appended last, so the two variants differ by this one attribute and nothing else changes
  // place. The migration test writes a store with the short model and opens it with the long one.
  if (withAssetURL) attrs.push_back({"asseturl", T::String, true, {}});
  return std::make_shared<NSManagedObjectModel>(std::vector<std::shared_ptr<NSEntityDescription>>{
      std::make_shared<NSEntityDescription>("Photo_v1", "Photo_v1", attrs)});
}

// Both options together let a store written under an older model be opened under a newer one.
// openCoordinator passes them unless the caller gives others; an empty Value() there is how a test
// asks for no migration.
Value migrateOptions() {
  return Value(Dictionary{{NSMigratePersistentStoresAutomaticallyOption, Value(true)},
                          {NSInferMappingModelAutomaticallyOption, Value(true)}});
}

// Reads the raw bytes, in binary so that nothing is translated. A file that cannot be opened gives
// an empty string, so comparing the result with non-empty content also shows that the file is
// still there.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One running use of the store. Members are destroyed in reverse order, so the context goes before
// the reference to its coordinator. Tests end the enclosing block to play a clean quit, then call
// open() again to play a restart.
struct Store {
  std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
  std::unique_ptr<NSManagedObjectContext> main;
};

// Each test gets a directory of its own, and the openings go through path_ as it stands at that
// moment. Some tests point path_ at a copied store for a single open() and then put it back.
class ObjectStore : public ::testing::Test {
 protected:
  // Only the path is chosen here; no store file exists until a test opens one or writes its own
  // bytes there.
  void SetUp() override {
    dir_ = makeTempDir();
    path_ = dir_ + "/CoreDataAlbum.CDAStore";
  }
  void TearDown() override {
    // The hook is static, shared by all coordinators in the process, so it would outlive a test
    // that left it set.
    NSPersistentStoreCoordinator::setSaveRowHookForTesting(nullptr);
    // The main loop is also shared by the whole process, so it is reset before the next test uses
    // it.
    RunLoop::main().reset();
    std::error_code ec;
    // Entries cannot be removed from a directory its owner may not write or search, so the
    // permissions come back first. The error_code overloads keep a failed clean-up from throwing
    // out of TearDown.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  // Returns null when the store cannot be added, with the reason left in `error`. Tests of refused
  // stores call this directly; open() is for tests that expect the store to open.
  std::shared_ptr<NSPersistentStoreCoordinator> openCoordinator(std::shared_ptr<NSManagedObjectModel> model,
                                                                NSError* error, Value options = migrateOptions()) {
    auto c = NSPersistentStoreCoordinator::initWithManagedObjectModel(std::move(model));
    if (!c->addPersistentStoreWithType(NSSQLiteStoreType, Value(), fileURLWithPath(path_), options, error))
      return nullptr;
    return c;
  }
  Store open() {
    NSError error;
    Store s;
    s.coordinator = openCoordinator(photoModel(), &error);
    // gtest's ASSERT macros return without a value and so cannot be used in a function that
    // returns a Store. A failed opening is recorded here and the test goes on with a null
    // coordinator.
    EXPECT_TRUE(s.coordinator) << error.description();
    s.main = std::make_unique<NSManagedObjectContext>(NSMainQueueConcurrencyType);
    s.main->setPersistentStoreCoordinator(s.coordinator);
    return s;
  }
  // Inserts an unsaved photo; the caller decides when to save. An empty Value() for the width,
  // height or file count leaves that attribute without a value, which the predicate tests use.
  static std::shared_ptr<NSManagedObject> addPhoto(NSManagedObjectContext& ctx, const std::string& name, double seconds,
                                                   Value w, Value h, Value cofiles = Value(1)) {
    auto p = ctx.insertNewObjectForEntityForName("Photo_v1");
    p->setValueForKey(Value(name), "filename");
    p->setValueForKey(Value(Date::dateWithTimeIntervalSinceReferenceDate(seconds)), "creationdate");
    // The day text comes from the same instant as creationdate, so grouping by day and sorting by
    // date agree. Two photos 100 seconds apart within a day share one text and therefore one
    // section.
    p->setValueForKey(Value(NSDateFormatter("yyyy年MM月dd日").stringFromDate(Date::dateWithTimeIntervalSinceReferenceDate(seconds))),
                      "creationday");
    p->setValueForKey(w, "pixelwidth");
    p->setValueForKey(h, "pixelheight");
    p->setValueForKey(cofiles, "cofilecount");
    return p;
  }
  // Keeps the order of the objects, so a comparison with an expected list checks the order of the
  // result as well as its content.
  static std::vector<std::string> names(const std::vector<std::shared_ptr<NSManagedObject>>& objects) {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(o->valueForKey("filename").stringValue());
    return out;
  }
  std::string dir_, path_;
};

// Everything checked after the second open() has passed through the file: the first block destroys
// the context and its objects, so no value can come from memory.
TEST_F(ObjectStore, SavedRecordsComeBackAfterReopenWithDictionariesAndDates) {
  // Mixes an array inside the dictionary, a fraction and an integer, so the equality check after
  // reopening covers nested values as well as flat ones.
  Value exif = Value(Dictionary{{"ISOSpeedRatings", Value(Array{Value(100)})}, {"FNumber", Value(2.4)},
                                {"PixelXDimension", Value(3264)}});
  {
    Store s = open();
    // The half second in 1000.5 would be lost by any storage that rounds dates to whole seconds.
    auto p = addPhoto(*s.main, "A.JPG", 1000.5, Value(3264.0), Value(2448.0));
    p->setValueForKey(exif, "exif");
    // 2 to the power 40 is 1099511627776, which does not fit in 32 bits, so a narrowing anywhere
    // between the setter and the column would show.
    p->setValueForKey(Value(int64_t{1} << 40), "size");
    EXPECT_TRUE(p->isInserted());
    EXPECT_TRUE(s.main->hasChanges());
    NSError error;
    ASSERT_TRUE(s.main->save(&error)) << error.description();
    EXPECT_FALSE(s.main->hasChanges());
    // An inserted object starts with a temporary ID, and a successful save gives it the permanent
    // one. The merge tests depend on this, since they hand IDs of saved objects to another
    // context.
    EXPECT_FALSE(p->objectID().isTemporaryID());
  }
  Store s = open();
  auto all = s.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  // A reference into `all`, which keeps the object alive until the second fetch below; the
  // identity check needs both to exist at once.
  const auto& p = (*all)[0];
  EXPECT_EQ(p->valueForKey("filename"), Value("A.JPG"));
  EXPECT_EQ(p->valueForKey("exif"), exif);
  EXPECT_EQ(p->valueForKey("size").integerValue(), int64_t{1} << 40);
  ASSERT_TRUE(p->valueForKey("creationdate").isDate());
  EXPECT_DOUBLE_EQ(p->valueForKey("creationdate").date()->timeIntervalSinceReferenceDate(), 1000.5);
  // Attributes that were never set come back as null, not as an empty string or an empty
  // dictionary.
  EXPECT_TRUE(p->valueForKey("gps").isNull());
  EXPECT_TRUE(p->valueForKey("asseturl").isNull());
  // Uniquing: the same record is the same object in one context.
  auto again = s.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
  EXPECT_EQ((*again)[0].get(), p.get());
}

TEST_F(ObjectStore, AlbumPredicatesAndMissingValuesCompareFalse) {
  Store s = open();
  // The values sit on the limits 8000 (height) and 4500 (width). "wide" is exactly 4500 and
  // passes, since the comparison is <=; "tall" at 8001 misses by one. "unsized" has no sizes and
  // matches neither format, and "nocount" drops out only where cofilecount is compared.
  addPhoto(*s.main, "wide", 10, Value(4500.0), Value(3000.0));
  addPhoto(*s.main, "tall", 20, Value(100.0), Value(8001.0));
  // The last argument overrides the default file count of 1: with 2 this photo passes the size
  // limits but fails cofilecount <= 1.
  addPhoto(*s.main, "series", 30, Value(1000.0), Value(1000.0), Value(2));
  addPhoto(*s.main, "unsized", 40, Value(), Value());
  addPhoto(*s.main, "nocount", 50, Value(10.0), Value(10.0), Value());
  struct Case {
    const char* format;
    bool saved;
    std::vector<std::string> expected;  // newest first
  };
  const Case cases[] = {
      {"pixelheight <= %f && pixelwidth <= %f", true, {"nocount", "series", "wide"}},
      {"cofilecount <= 1 && pixelheight <= %f && pixelwidth <= %f", true, {"wide"}},
      {"pixelheight <= %f && pixelwidth <= %f", false, {"nocount", "series", "wide"}},
      {"cofilecount <= 1 && pixelheight <= %f && pixelwidth <= %f", false, {"wide"}},
  };
  bool saved = false;
  for (const auto& c : cases) {
    if (c.saved != saved) {
      ASSERT_TRUE(s.main->save(nullptr));
      saved = true;
    }
    NSFetchRequest request("Photo_v1");
    // Arguments are taken in the order of the placeholders, so 8000 goes to pixelheight and 4500
    // to pixelwidth. The literal 1 in the longer format uses up no argument, which is why both
    // formats can share this call.
    request.setPredicate(NSPredicate::predicateWithFormat(c.format, Value(8000.0), Value(4500.0)));
    // Descending by date: the photos at 50, 30 and 10 seconds come out as nocount, series, wide.
    request.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("creationdate", false)});
    auto result = s.main->executeFetchRequest(request, nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(names(*result), c.expected) << c.format << (c.saved ? " (from the store)" : " (unsaved)");
  }
}

// Parses and evaluates predicates against a plain lookup function, with no store opened, so the
// grammar is checked apart from any query.
TEST_F(ObjectStore, PredicateGrammarAndErrors) {
  // Any key but `a` and `s` gives null, so `missing` in the formats stands for an attribute
  // without a value.
  auto lookup = [](std::string_view key) -> Value {
    if (key == "a") return Value(3);
    if (key == "s") return Value("day");
    return Value();
  };
  // A comparison with a missing value is plainly false, and NOT turns that into true, unlike SQL,
  // where NOT of NULL stays NULL. `missing > -1` is false, which shows that null is not read as 0.
  // %K takes a key name from the arguments, while %@ and %d take values.
  struct Case {
    const char* format;
    std::vector<Value> args;
    bool expected;
  } cases[] = {
      {"a == 3", {}, true},
      {"a < 3 || s == 'day'", {}, true},
      {"NOT (a >= %d)", {Value(4)}, true},
      {"!(missing <= 1)", {}, true},
      {"missing == nil", {}, true},
      {"missing != nil", {}, false},
      {"missing > -1", {}, false},
      {"s == %@ AND a != 2", {Value("day")}, true},
      {"%K == 3", {Value("a")}, true},
      {"a <> 3", {}, false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto p = NSPredicate::parse(c.format, c.args, &error);
    ASSERT_TRUE(p) << c.format << ": " << error;
    EXPECT_EQ(p->evaluate(lookup), c.expected) << c.format;
  }
  // In turn: no right-hand operand, nothing after &&, an unclosed parenthesis, an unknown
  // operator, and a placeholder with no argument. Each must give no predicate and a non-empty
  // message.
  for (const char* bad : {"a <=", "a == 3 &&", "(a == 3", "a ~ 3", "a == %f"}) {
    std::string error;
    EXPECT_FALSE(NSPredicate::parse(bad, {}, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// The name holds a quote and SQL words. It is first stored and then used as a predicate argument;
// finding exactly one record shows that both the insert and the query carried the text unchanged
// as a value.
TEST_F(ObjectStore, OutsideTextInPredicatesIsDataNotSql) {
  Store s = open();
  addPhoto(*s.main, "x'); DROP TABLE ZPHOTO_V1; --", 1, Value(1.0), Value(1.0));
  ASSERT_TRUE(s.main->save(nullptr));
  NSFetchRequest request("Photo_v1");
  request.setPredicate(NSPredicate::predicateWithFormat("filename == %@", Value("x'); DROP TABLE ZPHOTO_V1; --")));
  auto result = s.main->executeFetchRequest(request, nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 1u);
  // An unknown key is an error the caller sees, not a crash.
  request.setPredicate(NSPredicate::predicateWithFormat("nosuchkey == 1"));
  NSError error;
  EXPECT_FALSE(s.main->executeFetchRequest(request, &error));
  // The reason names the key that was not found, so a caller can tell which part of the predicate
  // was refused.
  EXPECT_NE(error.localizedFailureReason.find("nosuchkey"), std::string::npos);
}

TEST_F(ObjectStore, DeleteAndChangeReachTheStore) {
  {
    Store s = open();
    auto a = addPhoto(*s.main, "a", 1, Value(1.0), Value(1.0));
    auto b = addPhoto(*s.main, "b", 2, Value(1.0), Value(1.0));
    ASSERT_TRUE(s.main->save(nullptr));
    // The deletion and the change are only marked on the objects here. The file still holds both
    // photos until the save below, yet the fetch in between must already answer as if it had
    // happened.
    s.main->deleteObject(a);
    b->setValueForKey(Value("QX_USED"), "filename");
    EXPECT_TRUE(a->isDeleted());
    EXPECT_TRUE(b->isUpdated());
    EXPECT_TRUE(s.main->hasChanges());
    // Pending changes already show in fetches.
    EXPECT_EQ(names(*s.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr)), std::vector<std::string>{"QX_USED"});
    ASSERT_TRUE(s.main->save(nullptr));
    // Saving the deletion detaches the object from its context. The test's own shared pointer
    // keeps it alive, so it can still be asked.
    EXPECT_EQ(a->managedObjectContext(), nullptr);
  }
  // A new context on the reopened file shows that the deletion and the new name were written, not
  // just remembered.
  Store s = open();
  EXPECT_EQ(names(*s.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr)), std::vector<std::string>{"QX_USED"});
}

// Counts the notifications instead of noting that one came, so a test can tell no call, one call
// and several calls apart.
class Recorder : public NSFetchedResultsControllerDelegate {
 public:
  void controllerDidChangeContent(NSFetchedResultsController&) override { ++changes; }
  int changes = 0;
};

// Sorting by creationdate keeps the photos of one day next to each other, which sections keyed on
// creationday need. The limits are 8000 for height and 4500 for width, so the 1 by 1 photos of the
// tests all pass.
std::shared_ptr<NSFetchRequest> albumRequest() {
  auto request = NSFetchRequest::fetchRequestWithEntityName("Photo_v1");
  request->setPredicate(NSPredicate::predicateWithFormat("pixelheight <= %f && pixelwidth <= %f", Value(8000.0), Value(4500.0)));
  request->setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("creationdate", false)});
  return request;
}

// Newest first, the photos come out as d3, d2, d1b, d1a. Grouped by day that makes three sections
// of 1, 1 and 2 photos.
TEST_F(ObjectStore, ResultControllerSectionsByDayAndIndexPaths) {
  Store s = open();
  const double day = 86400;
  addPhoto(*s.main, "d1a", 10 * day + 100, Value(1.0), Value(1.0));
  addPhoto(*s.main, "d1b", 10 * day + 200, Value(1.0), Value(1.0));
  addPhoto(*s.main, "d3", 12 * day + 100, Value(1.0), Value(1.0));
  // Inserted after d3 although it is a day older, so a result left in insertion order would fail
  // the checks below.
  addPhoto(*s.main, "d2", 11 * day + 100, Value(1.0), Value(1.0));
  ASSERT_TRUE(s.main->save(nullptr));
  NSFetchedResultsController frc(albumRequest(), *s.main, "creationday", "");
  ASSERT_TRUE(frc.performFetch(nullptr));
  ASSERT_EQ(frc.sections().size(), 3u);
  EXPECT_EQ(frc.sections()[0].numberOfObjects(), 1u);
  EXPECT_EQ(frc.sections()[2].numberOfObjects(), 2u);
  // The arguments are row, then section. Section 2 is the oldest day, and its row 0 is the newer
  // of its two photos: d1b at 200 seconds before d1a at 100. indexPathForObject must give the same
  // path back.
  auto obj = frc.objectAtIndexPath(NSIndexPath::indexPathForRow(0, 2));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->valueForKey("filename"), Value("d1b"));
  auto path = frc.indexPathForObject(*obj);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, NSIndexPath::indexPathForRow(0, 2));
  // A row past the end of a section, and a section past the last one (three sections, so index 3),
  // both give an empty result instead of reading out of range.
  EXPECT_FALSE(frc.objectAtIndexPath(NSIndexPath::indexPathForRow(5, 0)));
  EXPECT_FALSE(frc.objectAtIndexPath(NSIndexPath::indexPathForRow(0, 3)));
  EXPECT_EQ(frc.sections()[1].name, frc.sections()[1].objects[0]->valueForKey("creationday").stringValue());

  // A change made in the main context reaches the delegate on the next turn of the loop.
  Recorder recorder;
  frc.setDelegate(&recorder);
  addPhoto(*s.main, "new", 13 * day, Value(1.0), Value(1.0));
  // Still 0 because delivery is put off: the insertion alone must not call the delegate from
  // within the caller's code.
  EXPECT_EQ(recorder.changes, 0);
  RunLoop::main().runPending();
  EXPECT_EQ(recorder.changes, 1);
  // Day 13 has no section yet, so the photo opens a fourth one, and being the newest it becomes
  // the first object.
  EXPECT_EQ(frc.sections().size(), 4u);
  EXPECT_EQ(frc.fetchedObjects()[0]->valueForKey("filename"), Value("new"));
}

// The path followed is: background save, notification on the worker thread, merge queued to the
// main loop, results updated, delegate called. The main context performs no fetch of its own after
// the background save.
TEST_F(ObjectStore, BackgroundSaveMergedIntoMainUpdatesResultController) {
  Store s = open();
  auto kept = addPhoto(*s.main, "kept", 1, Value(1.0), Value(1.0));
  auto gone = addPhoto(*s.main, "gone", 2, Value(1.0), Value(1.0));
  ASSERT_TRUE(s.main->save(nullptr));
  NSFetchedResultsController frc(albumRequest(), *s.main, "creationday", "");
  ASSERT_TRUE(frc.performFetch(nullptr));
  Recorder recorder;
  frc.setDelegate(&recorder);
  // Managed objects belong to their context, so the worker is given only IDs and looks up its own
  // copies. They are read after the save because only then are they permanent.
  auto keptID = kept->objectID();
  auto goneID = gone->objectID();

  // The queued block holds this bare pointer. It stays valid because `s` outlives both the worker
  // and the loop run below.
  NSManagedObjectContext* mainContext = s.main.get();
  std::thread worker([&] {
    NSManagedObjectContext background;
    background.setPersistentStoreCoordinator(s.coordinator);
    // The last argument restricts the observer to saves of `background`; without it, saves of
    // other contexts would be merged as well.
    auto token = NSNotificationCenter::defaultCenter().addObserver(
        &background,
        [mainContext](const NSNotification& note) {
          // The block runs later on another thread, when the reference `note` is no longer valid,
          // so it needs a copy of its own.
          NSNotification copy = note;
          // The main context may be touched only on the main thread, so the merge is queued there.
          // The call must not wait for it: the main thread is blocked in worker.join(), and each
          // would wait for the other.
          performSelectorOnMainThread([mainContext, copy] { mainContext->mergeChangesFromContextDidSaveNotification(copy); },
                                      false);
        },
        NSManagedObjectContextDidSaveNotification, &background);
    (void)token;
    addPhoto(background, "fresh", 3, Value(1.0), Value(1.0));
    // 99 is still within the width limit of 4500, so "kept" stays in the results and only its
    // value changes.
    background.existingObjectWithID(keptID, nullptr)->setValueForKey(Value(99.0), "pixelwidth");
    background.deleteObject(background.existingObjectWithID(goneID, nullptr));
    NSError error;
    EXPECT_TRUE(background.save(&error)) << error.description();
    // The observer is known by the address of `background`, so it has to be removed before that
    // context is destroyed at the end of the lambda.
    NSNotificationCenter::defaultCenter().removeObserver(&background);
  });
  worker.join();
  // By the time join returns, the merge has been queued but not run. Turning the loop on this
  // thread carries it out and then lets the controller report.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.changes > 0; }, 5));
  EXPECT_EQ(names(frc.fetchedObjects()), (std::vector<std::string>{"fresh", "kept"}));
  // `kept` and `gone` are the objects the main context held before the merge; they are brought up
  // to date in place, with no need to fetch them again.
  EXPECT_EQ(kept->valueForKey("pixelwidth"), Value(99.0));
  EXPECT_TRUE(gone->isDeleted());
  // What a merge brings in is already in the store, so it must not count as something left to
  // save.
  EXPECT_FALSE(s.main->hasChanges());
}

// The merge works attribute by attribute. Both contexts change the filename, where the unsaved
// local value wins; only the background changes dpiwidth, and that value is taken over.
TEST_F(ObjectStore, MergeKeepsTheMainContextsUnsavedChanges) {
  Store s = open();
  auto p = addPhoto(*s.main, "p", 1, Value(1.0), Value(1.0));
  ASSERT_TRUE(s.main->save(nullptr));
  p->setValueForKey(Value("local"), "filename");
  NSManagedObjectContext background;
  background.setPersistentStoreCoordinator(s.coordinator);
  NSNotification saved;
  // The notification is only kept here, so the merge can be done as a separate step after the save
  // has returned.
  NSNotificationCenter::defaultCenter().addObserver(&background, [&](const NSNotification& n) { saved = n; },
                                                    NSManagedObjectContextDidSaveNotification, &background);
  // This is the background context's own object for the same record. It is read from the store, so
  // the unsaved name "local" is not in it.
  auto other = background.existingObjectWithID(p->objectID(), nullptr);
  other->setValueForKey(Value("remote"), "filename");
  other->setValueForKey(Value(7.0), "dpiwidth");
  ASSERT_TRUE(background.save(nullptr));
  NSNotificationCenter::defaultCenter().removeObserver(&background);
  s.main->mergeChangesFromContextDidSaveNotification(saved);
  EXPECT_EQ(p->valueForKey("filename"), Value("local"));
  EXPECT_EQ(p->valueForKey("dpiwidth"), Value(7.0));
  // The filename that survived the merge is still unsaved and has to remain pending.
  EXPECT_TRUE(s.main->hasChanges());
}

TEST_F(ObjectStore, AddedAttributeMigratesAutomaticallyAndIsRefusedWithoutTheOption) {
  {
    NSError error;
    // Writes the store with the 13-attribute model. The block then lets go of the context and the
    // coordinator, so the file is no longer in use when its bytes are read below.
    auto c = openCoordinator(photoModel(false), &error);
    ASSERT_TRUE(c) << error.description();
    NSManagedObjectContext ctx;
    ctx.setPersistentStoreCoordinator(c);
    addPhoto(ctx, "old", 1, Value(1.0), Value(1.0));
    ASSERT_TRUE(ctx.save(nullptr));
  }
  std::string before = readFile(path_);
  NSError error;
  // An empty Value() replaces the default migration options. The refusal must carry the code for a
  // model mismatch and leave the file as it was, byte for byte.
  EXPECT_FALSE(openCoordinator(photoModel(true), &error, Value()));
  EXPECT_EQ(error.code, NSPersistentStoreIncompatibleVersionHashError);
  EXPECT_EQ(readFile(path_), before);

  // The same file and model, now with the default options. The old record must survive, with the
  // new attribute null.
  auto c = openCoordinator(photoModel(true), &error);
  ASSERT_TRUE(c) << error.description();
  NSManagedObjectContext ctx;
  ctx.setPersistentStoreCoordinator(c);
  auto all = ctx.executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0]->valueForKey("filename"), Value("old"));
  EXPECT_TRUE((*all)[0]->valueForKey("asseturl").isNull());
  (*all)[0]->setValueForKey(Value("assets-library://x"), "asseturl");
  // Saving a value in the added attribute shows that the migrated store can take it as well as
  // read it.
  EXPECT_TRUE(ctx.save(nullptr));
}

// Goes through several unusable stores at the same path, each removed or repaired before the next.
// Contents that are damaged and a file that merely cannot be opened for writing must give
// different error codes.
TEST_F(ObjectStore, CorruptOrReadOnlyStoreIsAnErrorAndTheFileIsUntouched) {
  const std::string garbage(8192, '\x5a');
  {
    std::ofstream(path_, std::ios::binary) << garbage;
  }
  NSError error;
  EXPECT_FALSE(openCoordinator(photoModel(), &error));
  // SQLite's verdict on the contents is told apart from every other failure to open.
  EXPECT_EQ(error.code, NSFileReadCorruptFileError);
  EXPECT_EQ(readFile(path_), garbage);
  // The failed opening must not leave a journal of its own beside the file.
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));
  // A journal beside such a file is left as it is (it may hold the last saves of the store).
  { std::ofstream(path_ + "-wal", std::ios::binary) << "journal"; }
  EXPECT_FALSE(openCoordinator(photoModel(), &error));
  EXPECT_EQ(error.code, NSFileReadCorruptFileError);
  EXPECT_EQ(readFile(path_ + "-wal"), "journal");
  std::filesystem::remove(path_ + "-wal");

  // A real store whose first page is damaged past its header: SQLite calls it corrupt.
  std::filesystem::remove(path_);
  {
    Store s = open();
    addPhoto(*s.main, "damaged", 1, Value(1.0), Value(1.0));
    ASSERT_TRUE(s.main->save(nullptr));
  }
  {
    // Opened for both reading and writing, so the existing bytes stay; a plain output stream would
    // empty the file. The store was closed before this, so its pages lie in the file and not in a
    // journal that could supply the first page instead.
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    // An SQLite file begins with a 100-byte header. Writing 900 bytes from there covers offsets
    // 100 to 999, so the file is still recognised as a database but the page content after the
    // header makes no sense.
    f.seekp(100);
    const std::string junk(900, '\xff');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  std::string damaged = readFile(path_);
  // `error` still holds the corrupt-file code from the earlier openings. Without this reset the
  // check below could pass on that old value.
  error = NSError();
  EXPECT_FALSE(openCoordinator(photoModel(), &error));
  EXPECT_EQ(error.code, NSFileReadCorruptFileError) << error.localizedDescription;
  EXPECT_EQ(readFile(path_), damaged);

  // A good store marked read-only.
  std::filesystem::remove(path_);
  {
    Store s = open();
    addPhoto(*s.main, "keep", 1, Value(1.0), Value(1.0));
    ASSERT_TRUE(s.main->save(nullptr));
  }
  ::chmod(path_.c_str(), 0444);
  // Cleared again, so the code checked next can only come from this opening.
  error = NSError();
  EXPECT_FALSE(openCoordinator(photoModel(), &error));
  EXPECT_EQ(error.code, NSPersistentStoreOpenError);
  ::chmod(path_.c_str(), 0644);
  // Once the file may be written again it opens and still holds its record, so the refused attempt
  // cost nothing.
  Store s = open();
  EXPECT_EQ(names(*s.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr)), std::vector<std::string>{"keep"});

  // A store whose folder is a file.
  auto c = NSPersistentStoreCoordinator::initWithManagedObjectModel(photoModel());
  // path_ is a regular file here, so it cannot serve as the folder of another one.
  EXPECT_FALSE(c->addPersistentStoreWithType(NSSQLiteStoreType, Value(), path_ + "/inside.CDAStore", migrateOptions(), &error));
}

TEST_F(ObjectStore, FailedSaveKeepsChangesAndWritesNothing) {
  // A model with a single attribute that must have a value, unlike the photo model, where each one
  // may be missing.
  auto model = std::make_shared<NSManagedObjectModel>(std::vector<std::shared_ptr<NSEntityDescription>>{
      std::make_shared<NSEntityDescription>("Note", "", std::vector<NSAttributeDescription>{
                                                            {"text", NSAttributeType::String, false, {}}})});
  NSError error;
  auto c = openCoordinator(model, &error);
  ASSERT_TRUE(c);
  NSManagedObjectContext ctx;
  ctx.setPersistentStoreCoordinator(c);
  ctx.insertNewObjectForEntityForName("Note")->setValueForKey(Value("fine"), "text");
  ctx.insertNewObjectForEntityForName("Note");  // the required text is missing
  EXPECT_FALSE(ctx.save(&error));
  EXPECT_EQ(error.code, NSValidationMissingMandatoryPropertyError);
  EXPECT_TRUE(ctx.hasChanges());
  // A second context on the same coordinator has none of the first one's pending objects, so it
  // sees only what was written. A count of 0 shows that the valid note was held back together with
  // the invalid one.
  NSManagedObjectContext reader;
  reader.setPersistentStoreCoordinator(c);
  EXPECT_EQ(*reader.countForFetchRequest(NSFetchRequest("Note"), nullptr), 0u);
}

TEST_F(ObjectStore, ProcessKilledInTheMiddleOfASaveLeavesThePreviousState) {
  {
    Store s = open();
    for (int i = 0; i < 5; ++i) addPhoto(*s.main, "before" + std::to_string(i), i, Value(1.0), Value(1.0));
    ASSERT_TRUE(s.main->save(nullptr));
  }
  // The first Store is gone by now, which matters because an SQLite connection must not be carried
  // across a fork. Parent and child each open the file for themselves.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child must never return into gtest, so every way out is _exit, which also skips
  // destructors. A failed check here could not reach the parent; the exit code speaks instead: 7
  // for death inside the save, 1 for a store that did not open, 0 for a save that ran to its end.
  if (child == 0) {
    // The child writes half of a large save, then dies without any clean-up.
    NSPersistentStoreCoordinator::setSaveRowHookForTesting([](size_t row) {
      if (row == 100) ::_exit(7);
    });
    auto c = NSPersistentStoreCoordinator::initWithManagedObjectModel(photoModel());
    if (!c->addPersistentStoreWithType(NSSQLiteStoreType, Value(), path_, migrateOptions(), nullptr)) ::_exit(1);
    NSManagedObjectContext ctx;
    ctx.setPersistentStoreCoordinator(c);
    for (int i = 0; i < 200; ++i) addPhoto(ctx, "during" + std::to_string(i), 100 + i, Value(1.0), Value(1.0));
    ctx.save(nullptr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Only 7 proves that the process died between rows. Any other code would mean the state examined
  // below is not that of an interrupted save.
  ASSERT_EQ(WEXITSTATUS(status), 7);
  Store s = open();
  NSFetchRequest request("Photo_v1");
  // Sorted by name, so the expected list does not depend on the order in which the store returns
  // its rows.
  request.setSortDescriptors({NSSortDescriptor::sortDescriptorWithKey("filename", true)});
  EXPECT_EQ(names(*s.main->executeFetchRequest(request, nullptr)),
            (std::vector<std::string>{"before0", "before1", "before2", "before3", "before4"}));
  // The store still takes saves.
  addPhoto(*s.main, "after", 1000, Value(1.0), Value(1.0));
  EXPECT_TRUE(s.main->save(nullptr));
}

TEST_F(ObjectStore, ModelFileDescribesEntities) {
  // The model is a directory with a model.json inside, and it is the directory that is handed to
  // the loader.
  std::string model = dir_ + "/CoreDataAlbum.momd";
  std::filesystem::create_directories(model);
  std::ofstream(model + "/model.json") << R"({"entities": [{"name": "Photo_v1", "attributes": [
      {"name": "filename", "type": "string"}, {"name": "pixelwidth", "type": "double", "default": 0},
      {"name": "gps", "type": "transformable"}]}]})";
  std::string error;
  auto m = NSManagedObjectModel::initWithContentsOfURL(fileURLWithPath(model), &error);
  ASSERT_TRUE(m) << error;
  auto e = m->entityNamed("Photo_v1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->attributes().size(), 3u);
  // The attributes keep the order of the file, so index 1 is pixelwidth, and its default is the 0
  // given there.
  EXPECT_EQ(e->attributes()[1].defaultValue, Value(0));
  // Writes over the first description; the temporary stream is closed at the end of the statement,
  // so the loader finds a complete file. An entity with this name and no attributes must give no
  // model.
  std::ofstream(model + "/model.json") << R"({"entities": [{"name": "x; DROP", "attributes": []}]})";
  EXPECT_FALSE(NSManagedObjectModel::initWithContentsOfURL(model, &error));
}

}  // namespace

// What a kill leaves of the store as it is now: its file and journal, copied to `to`.
void copyStoreAsAKillLeavesIt(const std::string& from, const std::string& to) {
  // copy_file does not create directories, so the target's folder has to exist first.
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::error_code ec;
  // The -shm index is left out because SQLite rebuilds it from the journal. The copy shows the
  // state of a kill only while the store is still open, since a clean close may move the journal's
  // content into the store file.
  for (const char* suffix : {"", "-wal"})
    if (std::filesystem::exists(from + suffix))
      std::filesystem::copy_file(from + suffix, to + suffix, std::filesystem::copy_options::overwrite_existing, ec);
}

// A refusal of one of the store's own file steps, on its journal, as the disk answers it.
struct JournalRefusal {
  AtomicWriteStep step;
  // An errno value. The watch makes the refused step fail with it, and `words` is the system's
  // text for it, which the save's failure reason has to match.
  int error;
  const char* words;
};

// A save whose commit the disk refuses, in the journal's write or its flush, while the journal
// holds earlier saves: the save says why in the system's words, and neither the store as it is
// after a clean quit nor the store as a kill leaves it holds it, now or after a later save.
TEST_F(ObjectStore, ACommitTheJournalRefusesIsNotInTheStoreAfterAnyRestart) {
  for (const JournalRefusal& c : {JournalRefusal{AtomicWriteStep::StoreSync, EIO, "Input/output error"},
                                  JournalRefusal{AtomicWriteStep::StoreSync, ENOSPC, "No space left on device"},
                                  JournalRefusal{AtomicWriteStep::StoreWrite, ENOSPC, "No space left on device"},
                                  JournalRefusal{AtomicWriteStep::StoreWrite, EROFS, "Read-only file system"},
                                  JournalRefusal{AtomicWriteStep::StoreSync, EDQUOT, "Disk quota exceeded"}}) {
    SCOPED_TRACE(c.words);
    // The copy keeps the store's file name but lies in a folder of its own, away from the files
    // still in use.
    std::string killed = dir_ + "/killed/CoreDataAlbum.CDAStore";
    {
      Store s = open();
      addPhoto(*s.main, "kept.jpg", 100, Value(10), Value(10));
      ASSERT_TRUE(s.main->save(nullptr));
      // The first save must still be in the journal, otherwise the refusal would not meet a
      // journal that holds earlier saves.
      ASSERT_GT(NSFileManager::defaultManager().fileSizeAtPath(path_ + "-wal").value_or(0), 0u);
      NSError error;
      {
        int refused = 0;
        // The callback is asked before each step: true lets it happen, false makes it fail with
        // the error listed for that step. The inner block ends the watch right after the save, so
        // the checks below run undisturbed.
        AtomicWriteWatch watch(
            [&](AtomicWriteStep step, const std::string& path) {
              // Only the first matching step on the -wal file is refused, so whatever the store
              // does afterwards to settle the outcome succeeds. The length test comes first
              // because size() - 4 would wrap around on a shorter path.
              if (step != c.step || path.size() < 4 || path.compare(path.size() - 4, 4, "-wal") != 0 || refused) return true;
              ++refused;
              return false;
            },
            {{c.step, c.error}});
        addPhoto(*s.main, "refused.jpg", 200, Value(10), Value(10));
        EXPECT_FALSE(s.main->save(&error));
        EXPECT_EQ(refused, 1);
      }
      EXPECT_EQ(error.localizedFailureReason, c.words);
      // The store could be examined after the failure, so the save is known to have failed and is
      // not left in doubt.
      EXPECT_FALSE(saveOutcomeUnknown(error));
      // Taken while the store is still open, before the clean quit at the end of the block, so
      // that both kinds of restart can be compared.
      copyStoreAsAKillLeavesIt(path_, killed);
      // Without this, refused.jpg would remain a pending insertion and show up in the fetch.
      s.main->rollback();
      auto shown = s.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
      ASSERT_TRUE(shown);
      EXPECT_EQ(names(*shown), std::vector<std::string>{"kept.jpg"});
    }
    for (const std::string& where : {path_, killed}) {
      SCOPED_TRACE(where);
      std::string saved = path_;
      // open() uses path_, so it is pointed at the file in question for this one call and then
      // restored.
      path_ = where;
      Store again = open();
      path_ = saved;
      auto found = again.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
      ASSERT_TRUE(found);
      EXPECT_EQ(names(*found), std::vector<std::string>{"kept.jpg"});
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_ + "/killed", ec);
    // The next refusal starts with no store at all, so the journal and the index have to go along
    // with the file.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix, ec);
  }
}

// A commit whose flush failed but which the store holds when it is opened again (the disk also
// refused the checkpoint that would have ended the journal) is a save that succeeded: the caller
// hears so, and every restart finds it.
TEST_F(ObjectStore, ACommitTheStoreHoldsAfterAllIsASaveThatSucceeded) {
  std::string killed = dir_ + "/killed/CoreDataAlbum.CDAStore";
  {
    Store s = open();
    addPhoto(*s.main, "kept.jpg", 100, Value(10), Value(10));
    ASSERT_TRUE(s.main->save(nullptr));
    int refused = 0;
    // The comma expression counts each refused flush and then yields false. Unlike the watch in
    // the test above, it refuses every flush, not just the first, so the checkpoint at the close
    // fails too and the journal survives with the commit in it.
    AtomicWriteWatch watch(
        [&](AtomicWriteStep step, const std::string&) { return step != AtomicWriteStep::StoreSync || (++refused, false); },
        {{AtomicWriteStep::StoreSync, EIO}});
    addPhoto(*s.main, "landed.jpg", 200, Value(10), Value(10));
    NSError error;
    EXPECT_TRUE(s.main->save(&error)) << error.localizedFailureReason;
    EXPECT_GE(refused, 2);  // the commit's flush and the checkpoint's
    // Copied while flushes are still being refused and the store is open, so the copy shows what a
    // kill right after the reported success would leave.
    copyStoreAsAKillLeavesIt(path_, killed);
  }
  for (const std::string& where : {path_, killed}) {
    SCOPED_TRACE(where);
    std::string saved = path_;
    path_ = where;
    Store again = open();
    path_ = saved;
    auto found = again.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(names(*found), (std::vector<std::string>{"kept.jpg", "landed.jpg"}));
  }
}

// When the store cannot even be opened again after a failed commit, the save says its outcome is
// unknown (so no file it names is removed). While the store still cannot be opened, every fetch
// and save says so (unavailable, with the disk's words), never that there is no store; the first
// use once the disk serves again opens it, without a restart, and the save goes in.
TEST_F(ObjectStore, AStoreThatCouldNotBeOpenedAgainIsOpenedAtTheNextUseOnceTheDiskServes) {
  for (int refusedOpenings : {1, 3}) {
    SCOPED_TRACE(refusedOpenings);
    {
      Store s = open();
      addPhoto(*s.main, "kept.jpg", 100, Value(10), Value(10));
      ASSERT_TRUE(s.main->save(nullptr));
      // Every write refused: the commit, the checkpoint at the close, and each opening after it
      // (SQLite writes its index when it opens the journal), until `refusedOpenings` uses are over.
      std::atomic<bool> refusing{true};
      // The watch stays in place to the end of the block, and the flag alone decides whether
      // writes fail. The flag is atomic because this watch applies to every thread, so the
      // callback may run on a thread other than the test's.
      AtomicWriteWatch watch(
          AtomicWriteWatch::Reach::EveryThread,
          [&](AtomicWriteStep step, const std::string&) { return step != AtomicWriteStep::StoreWrite || !refusing; },
          {{AtomicWriteStep::StoreWrite, EIO}});
      addPhoto(*s.main, "refused.jpg", 200, Value(10), Value(10));
      NSError error;
      EXPECT_FALSE(s.main->save(&error));
      // Here nothing could be read back after the failed commit, so neither success nor failure
      // may be claimed.
      EXPECT_TRUE(saveOutcomeUnknown(error));
      EXPECT_EQ(error.localizedFailureReason, "Input/output error");
      s.main->rollback();
      // Each use is a fetch followed by a save. Both have to report the store as unavailable,
      // however often they are repeated.
      for (int use = 0; use < refusedOpenings; ++use) {
        SCOPED_TRACE(use);
        NSError fetchError;
        EXPECT_FALSE(s.main->executeFetchRequest(NSFetchRequest("Photo_v1"), &fetchError));
        EXPECT_TRUE(storeUnavailable(fetchError));
        EXPECT_EQ(fetchError.localizedFailureReason, "Input/output error");
        EXPECT_EQ(fetchError.localizedDescription.find("no store"), std::string::npos) << fetchError.localizedDescription;
        addPhoto(*s.main, "while-refused.jpg", 300, Value(10), Value(10));
        NSError saveError;
        EXPECT_FALSE(s.main->save(&saveError));
        EXPECT_TRUE(storeUnavailable(saveError));
        EXPECT_FALSE(saveOutcomeUnknown(saveError)) << "nothing was written: this save is settled";
        EXPECT_EQ(saveError.localizedFailureReason, "Input/output error");
        // Drops while-refused.jpg from the context; otherwise the save that succeeds later would
        // write it as well.
        s.main->rollback();
      }
      // From here on writes succeed. The same coordinator and context are kept, so the next save
      // has to reopen the store by itself.
      refusing = false;
      addPhoto(*s.main, "later.jpg", 400, Value(10), Value(10));
      NSError laterError;
      EXPECT_TRUE(s.main->save(&laterError)) << laterError.localizedDescription << " " << laterError.localizedFailureReason;
      auto found = s.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
      ASSERT_TRUE(found);
      // refused.jpg and while-refused.jpg were rolled back, so only the first and the last photo
      // may be there.
      EXPECT_EQ(names(*found), (std::vector<std::string>{"kept.jpg", "later.jpg"}));
    }
    Store again = open();
    auto found = again.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(names(*found), (std::vector<std::string>{"kept.jpg", "later.jpg"}));
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix, ec);
  }
}

// A store of four records whose journal still holds its last saves, as a kill leaves it, opened
// while the disk refuses one of its files (the store, its -wal journal, its -shm index): the
// opening refused, each read refused once or for good, a read cut short. The open fails as a
// refusal of the moment with the system's words, never as a damaged file, and leaves every byte
// as it was; the next opening, the disk serving again, finds all four records.
TEST_F(ObjectStore, AStoreWhoseFilesTheDiskRefusesToOpenOrReadIsNeverTakenForDamaged) {
  // The master copy of the store and its journal. Each case starts from it, so nothing one case
  // does to its files can reach the next.
  const std::string kept = dir_ + "/kept/CoreDataAlbum.CDAStore";
  {
    Store s = open();
    // A char plus a std::string gives a string, so the names are p0.jpg to p3.jpg.
    for (int i = 0; i < 4; ++i) addPhoto(*s.main, 'p' + std::to_string(i) + ".jpg", 100 + i, Value(10), Value(10));
    ASSERT_TRUE(s.main->save(nullptr));
    copyStoreAsAKillLeavesIt(path_, kept);
  }
  ASSERT_GT(std::filesystem::file_size(kept + "-wal"), 0u) << "the journal must hold the saves";
  // How the target file misbehaves: refused at its opening, refused at the first read only,
  // refused at each read, or answered with fewer bytes than asked for at the first read.
  enum class How { OpenRefused, ReadRefusedOnce, ReadRefused, ReadCut };
  struct Case {
    const char* name;
    const char* file;
    How how;
    int error;
    const char* words;
  };
  const Case cases[] = {
      {"store's opening refused, failing disk", "", How::OpenRefused, EIO, "Input/output error"},
      {"store's opening refused, disk full", "", How::OpenRefused, ENOSPC, "No space left on device"},
      {"store's first read refused once", "", How::ReadRefusedOnce, EIO, "Input/output error"},
      {"store's reads refused", "", How::ReadRefused, EIO, "Input/output error"},
      {"store's first read cut short", "", How::ReadCut, EIO, "Input/output error"},
      {"journal's opening refused", "-wal", How::OpenRefused, EIO, "Input/output error"},
      {"journal's first read refused once", "-wal", How::ReadRefusedOnce, EIO, "Input/output error"},
      {"journal's first read cut short", "-wal", How::ReadCut, EIO, "Input/output error"},
      {"index's opening refused", "-shm", How::OpenRefused, EMFILE, "Too many open files"},
      {"index's mapping refused", "-shm", How::ReadRefused, EIO, "Input/output error"},
  };
  // The bytes each case must still find after its refused opening.
  const std::string storeBytes = readFile(kept), journalBytes = readFile(kept + "-wal");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix, ec);
    copyStoreAsAKillLeavesIt(kept, path_);
    const std::string target = path_ + c.file;
    // Counts only reads of the target file, since the callback returns early for every other path.
    int reads = 0;
    NSError error;
    {
      // The first callback answers reads, the second openings, where 0 lets the file open and any
      // other value is the errno to fail with. The block ends the watch before the files are
      // compared and opened again.
      FileReadWatch refusing(
          FileReadWatch::ByPath{},
          [&](const std::string& path, size_t, long long) {
            if (path != target || c.how == How::OpenRefused) return FileReadWatch::Answer::read();
            // The cut answer carries no errno of its own, yet these cases still expect EIO: a read
            // that ends too early must be reported as a failing disk, not as damaged content.
            if (c.how == How::ReadCut) return reads++ == 0 ? FileReadWatch::Answer::shortened(1) : FileReadWatch::Answer::read();
            // The first read falls through to the failure below; from the second on the bytes
            // arrive, so a single refusal must be enough to fail the opening.
            if (c.how == How::ReadRefusedOnce && reads++ > 0) return FileReadWatch::Answer::read();
            return FileReadWatch::Answer::failed(c.error);
          },
          [&](const std::string& path) { return c.how == How::OpenRefused && path == target ? c.error : 0; });
      EXPECT_FALSE(openCoordinator(photoModel(), &error));
    }
    EXPECT_EQ(error.code, NSPersistentStoreOpenError) << error.localizedDescription;
    EXPECT_EQ(error.localizedFailureReason, c.words) << error.localizedDescription;
    // The plain errno travels in userInfo beside its text, so a caller can act on the cause
    // without comparing words.
    const Value* sys = error.userInfo.get(NSStoreErrnoKey);
    EXPECT_TRUE(sys && sys->integerValue() == c.error);
    EXPECT_EQ(readFile(path_), storeBytes) << "the store changed";
    // Closing a connection normally ends the journal. After a refused opening that must not
    // happen, as the journal holds the saves.
    EXPECT_EQ(readFile(path_ + "-wal"), journalBytes) << "the journal changed";
    Store again = open();
    auto found = again.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(names(*found), (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"}));
  }
}

// Bytes read whole that SQLite calls no store are a damaged store, and the journal beside them is
// left as it was (SQLite would end it when its connection closes); a store file of no bytes beside
// a journal holding saves is one too (SQLite would delete that journal on opening it). A store
// whose first page is only in its journal is a store.
TEST_F(ObjectStore, OnlyBytesReadWholeThatSQLiteRefusesAreADamagedStore) {
  // Supplies a journal with one save in it, whose bytes are then laid beside different store
  // files.
  const std::string kept = dir_ + "/kept/CoreDataAlbum.CDAStore";
  {
    Store s = open();
    addPhoto(*s.main, "p.jpg", 100, Value(10), Value(10));
    ASSERT_TRUE(s.main->save(nullptr));
    copyStoreAsAKillLeavesIt(path_, kept);
  }
  const std::string saves = readFile(kept + "-wal");
  struct Case {
    const char* name;
    std::string store, journal;  // the files' bytes
    bool damaged;
  };
  // The third case has the same kind of meaningless bytes in the store file as the first, but its
  // journal holds the store's pages, the first one included. SQLite reads those from the journal,
  // so the store opens and p.jpg is found.
  const Case cases[] = {
      {"bytes of no store beside a journal of none", std::string(8192, '\x5a'), "journal of another program", true},
      {"no bytes beside a journal holding saves", "", saves, true},
      {"a header damaged, the first page in the journal", std::string(4096, '\x5a'), saves, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix, ec);
    { std::ofstream(path_, std::ios::binary) << c.store; }
    { std::ofstream(path_ + "-wal", std::ios::binary) << c.journal; }
    const std::string& journal = c.journal;
    NSError error;
    auto coordinator = openCoordinator(photoModel(), &error);
    // The store that is not damaged is judged by its content; the checks after this block are for
    // stores that must be refused with their bytes unchanged.
    if (!c.damaged) {
      ASSERT_TRUE(coordinator) << error.localizedDescription;
      NSManagedObjectContext context(NSConfinementConcurrencyType);
      context.setPersistentStoreCoordinator(coordinator);
      EXPECT_EQ(names(*context.executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr)), std::vector<std::string>{"p.jpg"});
      continue;
    }
    EXPECT_FALSE(coordinator);
    EXPECT_EQ(error.code, NSFileReadCorruptFileError) << error.localizedDescription;
    EXPECT_EQ(readFile(path_), c.store);
    EXPECT_EQ(readFile(path_ + "-wal"), journal) << "the journal beside a damaged store was ended";
  }
}

// After a failed commit, the store opened again read-only (the opening for writing refused once:
// a failing disk, a disk that turned read-only) still tells whether the save is in it, and is not
// kept as the store: the next save opens it for writing again and is stored. While the opening
// stays refused, each save says the store cannot be opened now, with the disk's words, never
// SQLite's "readonly database".
TEST_F(ObjectStore, AStoreThatCameBackReadOnlyIsOpenedForWritingAtTheNextUse) {
  for (int error : {EIO, EROFS}) {
    SCOPED_TRACE(std::strerror(error));
    for (int refusedOpenings : {1, 3}) {
      SCOPED_TRACE(refusedOpenings);
      {
        Store s = open();
        addPhoto(*s.main, "kept.jpg", 100, Value(10), Value(10));
        ASSERT_TRUE(s.main->save(nullptr));
        // Counts the attempts to open the store file for writing, the refused ones and the one
        // that succeeds.
        std::atomic<int> openings{0};
        std::atomic<bool> flushRefused{false};
        // Two steps are refused: the commit's flush once, with EIO, and then the first openings
        // for writing, with the error of the outer loop. That makes the save fail and leaves the
        // store readable only.
        AtomicWriteWatch watch(
            AtomicWriteWatch::Reach::EveryThread,
            [&](AtomicWriteStep step, const std::string& path) {
              // The commit's flush once; then the store's openings for writing.
              if (step == AtomicWriteStep::StoreSync && !flushRefused) return !(flushRefused = true);
              // With refusedOpenings 3, attempts 1, 2 and 3 are refused and the fourth goes
              // through.
              if (step == AtomicWriteStep::StoreOpen && path == path_) return ++openings > refusedOpenings;
              return true;
            },
            {{AtomicWriteStep::StoreSync, EIO}, {AtomicWriteStep::StoreOpen, error}});
        addPhoto(*s.main, "refused.jpg", 200, Value(10), Value(10));
        NSError saveError;
        EXPECT_FALSE(s.main->save(&saveError));
        EXPECT_FALSE(saveOutcomeUnknown(saveError)) << "the store read read-only still tells";
        s.main->rollback();
        // Starts at 1 because the failed save has already used up the first refused opening. With
        // refusedOpenings 1 the body does not run at all; with 3 it runs twice.
        for (int use = 1; use < refusedOpenings; ++use) {
          SCOPED_TRACE(use);
          // It still shows what it holds.
          auto shown = s.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
          ASSERT_TRUE(shown);
          EXPECT_EQ(names(*shown), std::vector<std::string>{"kept.jpg"});
          addPhoto(*s.main, "while-refused.jpg", 300, Value(10), Value(10));
          NSError again;
          EXPECT_FALSE(s.main->save(&again));
          EXPECT_TRUE(storeUnavailable(again));
          // The reason has to be that of the refused opening, not the EIO of the earlier flush.
          EXPECT_EQ(again.localizedFailureReason, std::strerror(error));
          EXPECT_EQ(again.localizedDescription.find("readonly"), std::string::npos) << again.localizedDescription;
          s.main->rollback();
        }
        addPhoto(*s.main, "later.jpg", 400, Value(10), Value(10));
        NSError laterError;
        EXPECT_TRUE(s.main->save(&laterError)) << laterError.localizedDescription << " " << laterError.localizedFailureReason;
        // One attempt per save and none for the fetches: with 3 refusals, the failed save makes
        // one, the two saves in the loop one each, and this save the fourth.
        EXPECT_EQ(openings.load(), refusedOpenings + 1);
      }
      Store again = open();
      auto found = again.main->executeFetchRequest(NSFetchRequest("Photo_v1"), nullptr);
      ASSERT_TRUE(found);
      // Read from a fresh opening: later.jpg went into the file itself, and none of the refused
      // photos did.
      EXPECT_EQ(names(*found), (std::vector<std::string>{"kept.jpg", "later.jpg"}));
      std::error_code ec;
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix, ec);
    }
  }
}
