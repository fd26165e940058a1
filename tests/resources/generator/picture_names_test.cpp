// One picture per name: no file of the picture folder is written by two writers (or twice by one
// effect picture), where the later would silently replace the earlier and one screen would show a
// picture drawn for another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app_resources.h"

// Each file's helpers in a namespace of their own: the program may be compiled as one combined source.
namespace picture_names_test_cases {
namespace {

namespace fs = std::filesystem;

// Every file the build's run of the generator wrote, as it journalled them: the effect pictures, and
// each interface writer's files as they came out of the writer's own folder.
TEST(PictureNames, EveryNameIsWrittenOnce) {
  const auto journal = gen::loadWrittenFiles(VORANDEL_PICTURE_JOURNAL);
  ASSERT_TRUE(journal.has_value()) << "no readable file journal at " << VORANDEL_PICTURE_JOURNAL;
  std::map<std::string, std::vector<std::string>> writers;
  for (const gen::WrittenFile& f : *journal) writers[f.name].push_back(f.writer);
  for (const auto& [name, by] : writers) {
    std::string list;
    for (const std::string& w : by) list += (list.empty() ? "" : ", ") + w;
    EXPECT_EQ(by.size(), 1u) << name << " is written by " << list;
  }
  // Every writer is in the journal: none draws around it.
  std::set<std::string> seen;
  for (const gen::WrittenFile& f : *journal) seen.insert(f.writer);
  EXPECT_TRUE(seen.count("effects"));
  for (const gen::InterfaceWriter& w : gen::interfaceWriters()) EXPECT_TRUE(seen.count(w.name)) << w.name;
}

// The journal knows each file's writer even when a later writer writes the same name over it, and
// the folder ends with the later writer's file, sub-folders included, and nothing of the writers' own
// folders left.
TEST(PictureNames, TheJournalCatchesANameTwoWritersWrite) {
  const fs::path dir = fs::path(testing::TempDir()) / ("vorandel_names_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "frame.txt") << "frame";
  const std::vector<gen::InterfaceWriter> writers = {
      {"first",
       [](const std::string& out, const std::string&) {
         std::ofstream(out + "/same.png") << "first";
         return bool(std::ofstream(out + "/only_first.png") << "1");
       }},
      {"second",
       [](const std::string& out, const std::string& pictures) {
         std::ifstream frame(pictures + "/frame.txt");
         std::string copied;
         std::getline(frame, copied);
         fs::create_directories(out + "/Template/2");
         std::ofstream(out + "/Template/2/data.plist") << copied;
         return bool(std::ofstream(out + "/same.png") << "second");
       }},
  };
  std::vector<gen::WrittenFile> written;
  EXPECT_EQ(gen::writeInterfacePictures(dir.string(), writers, &written), 0);
  std::multimap<std::string, std::string> by;
  for (const gen::WrittenFile& f : written) by.emplace(f.name, f.writer);
  EXPECT_EQ(by.count("same.png"), 2u);
  EXPECT_EQ(by.count("only_first.png"), 1u);
  ASSERT_EQ(by.count("Template/2/data.plist"), 1u);
  EXPECT_EQ(by.find("Template/2/data.plist")->second, "second");
  auto text = [&](const char* name) {
    std::ifstream in(dir / name);
    std::string s;
    std::getline(in, s);
    return s;
  };
  EXPECT_EQ(text("same.png"), "second");
  EXPECT_EQ(text("Template/2/data.plist"), "frame");  // read from the pictures already written
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir)) left.insert(e.path().lexically_relative(dir).generic_string());
  EXPECT_EQ(left, (std::set<std::string>{"frame.txt", "same.png", "only_first.png", "Template", "Template/2",
                                         "Template/2/data.plist"}));
  // The journal reads back as written; a damaged line is refused, not half read.
  const std::string path = (dir / "pictures.tsv").string();
  ASSERT_TRUE(gen::saveWrittenFiles(path, written));
  const auto back = gen::loadWrittenFiles(path);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ((*back)[i].writer, written[i].writer);
    EXPECT_EQ((*back)[i].name, written[i].name);
  }
  for (const char* damaged : {"no tab\n", "\tname\n", "writer\t\n", "writer\tname\textra\n"}) {
    SCOPED_TRACE(damaged);
    std::ofstream(path, std::ios::trunc) << damaged;
    EXPECT_FALSE(gen::loadWrittenFiles(path).has_value());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace picture_names_test_cases
