// The app executable, started headless with a short script, on a fresh data folder and on one
// that already has a store (a sound one and a damaged one).
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation_test_support.h"

#ifdef VORANDEL_APP_EXE
namespace fs = std::filesystem;

namespace {
struct AppRun {
  int status = -1;
  std::string output;
};

AppRun runApp(const std::string& home, const std::string& screenshot) {
  std::string script = home + "_script.txt";
  {
    std::ofstream s(script);
    s << "wait 2\nscreenshot " << screenshot << "\n";
  }
  std::string cmd = "VORANDEL_HOME='" + home + "' VORANDEL_HOST=headless VORANDEL_SCRIPT='" + script +
                    "' ASAN_OPTIONS=detect_leaks=0 '" VORANDEL_APP_EXE "' 2>&1";
  AppRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) r.output += buf;
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}
}  // namespace

TEST(StartUp, FreshDataFolderThenExistingStore) {
  ftest::HomeFolder home;
  std::string shot = home.path() + "/first.png";
  AppRun first = runApp(home.path(), shot);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 1000u);
  std::string store = home.documents() + "/CoreDataAlbum.CDAStore";
  EXPECT_TRUE(fs::exists(store));
  EXPECT_TRUE(fs::exists(home.path() + "/Library/Preferences/com.vorandel.app.plist"));

  std::string shot2 = home.path() + "/second.png";
  AppRun second = runApp(home.path(), shot2);
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(fs::exists(shot2));
  EXPECT_EQ(second.output.find("store cannot be opened"), std::string::npos) << second.output;
}

TEST(StartUp, StoreThatCannotBeOpenedEndingTheProgram) {
  ftest::HomeFolder home;
  fs::create_directories(home.documents());
  std::string store = home.documents() + "/CoreDataAlbum.CDAStore";
  { std::ofstream(store) << "not a database"; }
  AppRun r = runApp(home.path(), home.path() + "/shot.png");
  ASSERT_EQ(r.status, 0) << r.output;  // the app went on
  EXPECT_TRUE(fs::exists(home.path() + "/shot.png"));
  bool setAside = false;
  for (const auto& e : fs::directory_iterator(home.documents()))
    if (e.path().filename().string().rfind("CoreDataAlbum.CDAStore.damaged-", 0) == 0) {
      std::ifstream in(e.path());
      std::string kept((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(kept, "not a database");
      setAside = true;
    }
  EXPECT_TRUE(setAside);
}
#endif
