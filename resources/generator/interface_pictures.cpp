// Every interface picture and sound of the application, writer after writer. Each writer draws into
// an empty folder of its own, whose files are then moved into the picture folder: so every file is
// known by the writer that made it, and a name two writers both write (the later one silently
// replacing the earlier) shows in the journal the generator's test reads.
#include "app_resources.h"
#include "caption.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

namespace gen {

namespace {

namespace fs = std::filesystem;

// Moves every file under `from` to the same place under `to`, replacing what is there, and lists
// each one (relative to `from`, with '/' between folders) under `writer`. False when one could not
// be moved.
bool moveFiles(const fs::path& from, const fs::path& to, const std::string& writer, std::vector<WrittenFile>* written) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) return false;
  std::sort(files.begin(), files.end());  // the journal in the same order on every run
  bool ok = true;
  for (const fs::path& f : files) {
    const fs::path rel = f.lexically_relative(from);
    fs::create_directories((to / rel).parent_path(), ec);
    fs::rename(f, to / rel, ec);
    if (ec) {
      std::fprintf(stderr, "could not move %s into %s: %s\n", rel.c_str(), to.c_str(), ec.message().c_str());
      ok = false;
      continue;
    }
    if (written) written->push_back({writer, rel.generic_string()});
  }
  return ok;
}

}  // namespace

const std::vector<InterfaceWriter>& interfaceWriters() {
  static const std::vector<InterfaceWriter> writers = {
      {"app", [](const std::string& d, const std::string&) { return writeAppPictures(d); }},
      {"album", [](const std::string& d, const std::string&) { return writeAlbumPictures(d); }},
      {"camera", [](const std::string& d, const std::string&) { return writeCameraPictures(d); }},
      {"album screen", [](const std::string& d, const std::string&) { return writeAlbumScreenPictures(d); }},
      {"album pager", [](const std::string& d, const std::string&) { return writeAlbumPagerPictures(d); }},
      {"album day", [](const std::string& d, const std::string&) { return writeAlbumDayPictures(d); }},
      {"sounds", [](const std::string& d, const std::string&) { return writeAppSounds(d); }},
      {"collage", [](const std::string& d, const std::string&) { return writeCollagePictures(d); }},
      {"share", [](const std::string& d, const std::string&) { return writeSharePictures(d); }},
      {"share friends", [](const std::string& d, const std::string&) { return writeShareFriendsPictures(d); }},
      {"hdr", [](const std::string& d, const std::string&) { return writeHDRPictures(d); }},
      {"home settings", [](const std::string& d, const std::string&) { return writeHomeSettingsPictures(d); }},
      {"editor crop", [](const std::string& d, const std::string&) { return writeEditorCropPictures(d); }},
      {"editor adjust", [](const std::string& d, const std::string&) { return writeEditorAdjustPictures(d); }},
      {"editor words", [](const std::string& d, const std::string&) { return writeEditorWordsPictures(d); }},
      {"editor", [](const std::string& d, const std::string& pictures) { return writeEditorPictures(d, pictures); }},
      {"home", [](const std::string& d, const std::string&) { return writeHomePictures(d); }},
  };
  return writers;
}

int writeInterfacePictures(const std::string& dir, const std::vector<InterfaceWriter>& writers,
                           std::vector<WrittenFile>* written) {
  CaptionJournal& journal = captionJournal();
  const fs::path own = fs::path(dir) / ".one-writer";
  int failures = 0;
  for (const InterfaceWriter& w : writers) {
    std::error_code ec;
    fs::remove_all(own, ec);
    fs::create_directories(own, ec);
    if (ec) {
      std::fprintf(stderr, "could not make %s: %s\n", own.c_str(), ec.message().c_str());
      ++failures;
      continue;
    }
    const size_t before = [&] {
      const std::lock_guard<std::mutex> hold(journal.lock);
      return journal.drawn.size();
    }();
    const bool drawn = w.write(own.string(), dir);
    const bool moved = moveFiles(own, dir, w.name, written);
    if (!drawn || !moved) {
      std::fprintf(stderr, "the %s pictures were not all written\n", w.name);
      ++failures;
    }
    const std::lock_guard<std::mutex> hold(journal.lock);
    for (size_t i = before; i < journal.drawn.size(); ++i) journal.drawn[i].writer = w.name;
  }
  std::error_code ec;
  fs::remove_all(own, ec);
  return failures;
}

// A line: the writer, a tab, the file's name.
bool saveWrittenFiles(const std::string& path, const std::vector<WrittenFile>& files) {
  std::ofstream out(path, std::ios::trunc);
  for (const WrittenFile& f : files) out << f.writer << '\t' << f.name << '\n';
  return bool(out.flush());
}

std::optional<std::vector<WrittenFile>> loadWrittenFiles(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<WrittenFile> files;
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size() || line.find('\t', tab + 1) != std::string::npos)
      return std::nullopt;
    files.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return files;
}

}  // namespace gen
