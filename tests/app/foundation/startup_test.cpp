// The app executable, started headless with a short script, on a fresh data folder and on one
// that already has a store (a sound one and a damaged one).
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation_test_support.h"

#ifdef VORANDEL_APP_EXE
namespace fs = std::filesystem;

namespace {
struct AppRun {
  int status = -1;
  std::string output;
};

AppRun runApp(const std::string& home, const std::string& screenshot, const std::string& environment = "") {
  std::string script = home + "_script.txt";
  {
    std::ofstream s(script);
    s << "wait 2\nscreenshot " << screenshot << "\n";
  }
  std::string cmd = environment + " VORANDEL_HOME='" + home + "' VORANDEL_HOST=headless VORANDEL_SCRIPT='" + script +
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
#ifdef VORANDEL_TEST_RESOURCES
// A resource folder the build did not fill (its interface files but none of its pictures): the app
// ends with one line that names the missing picture, the file that asks for it and the folder it
// looked in, not with an uncaught exception.
TEST(StartUp, AMissingPictureIsToldInOneLineNamingTheFileAndTheFolder) {
  ftest::HomeFolder home;
  std::string resources = home.path() + "/resources";
  fs::create_directories(resources);
  fs::copy(std::string(VORANDEL_TEST_RESOURCES) + "/ui", resources + "/ui", fs::copy_options::recursive);
  AppRun r = runApp(home.path(), home.path() + "/shot.png", "VORANDEL_RESOURCES='" + resources + "'");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_FALSE(fs::exists(home.path() + "/shot.png"));
  EXPECT_EQ(r.output.find("terminate called"), std::string::npos) << r.output;
  std::string line;
  for (std::istringstream lines(r.output); std::getline(lines, line);)
    if (line.find("a resource is missing") != std::string::npos) break;
  EXPECT_NE(line.find(".json"), std::string::npos) << r.output;
  EXPECT_NE(line.find("no picture named"), std::string::npos) << r.output;
  EXPECT_NE(line.find(" in " + resources), std::string::npos) << r.output;
}
#endif
#endif
