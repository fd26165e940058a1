#include "app/foundation/Album/UnsettledSaves.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/DatabaseStack.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"

using namespace platform;

namespace unsettled_saves {

namespace {

std::mutex gMutex;

std::string notePath() {
  return stringByAppendingPathComponent(applicationDocumentsPath().value_or(documentsDirectory()),
                                        "PhotoLibrary.unsettled");
}

constexpr const char* kKindWords[] = {"shot", "copy", "replace", "import", "delete"};

// Whether a name can stand in a line of the note (the names the album makes always can).
bool fits(const std::string& name) { return name.find_first_of("\t\n\r/") == std::string::npos; }

// One line an entry: its kind, its names joined by "/", the replaced name (may be empty), tabs
// between.
std::string lineOf(const Entry& e) {
  std::string line = kKindWords[static_cast<int>(e.kind)];
  line += "\t";
  bool first = true;
  for (const auto& n : e.names) {
    if (!fits(n)) continue;
    line += (first ? "" : "/") + n;
    first = false;
  }
  return line + "\t" + (fits(e.replaced) ? e.replaced : std::string()) + "\n";
}

// The note's entries; empty optional when it cannot be read now (a refused open or read says
// nothing of what it holds). No note, or a folder or anything else but a file in its place (none of
// the album's), notes nothing.
std::optional<std::vector<Entry>> readLocked() {
  std::vector<Entry> out;
  int error = 0;
  auto text = textOfFile(notePath(), &error);
  if (!text) {
    if (error == ENOENT || error == EISDIR || error == EINVAL) return out;
    NSLog("the note of unsettled saves %@: its saves stay unsettled and keep their files", cannotBeRead(error));
    return std::nullopt;
  }
  for (const auto& line : componentsSeparatedByString(*text, "\n")) {
    auto parts = componentsSeparatedByString(line, "\t");
    if (parts.size() != 3) continue;
    Entry e;
    int kind = -1;
    for (int k = 0; k < 5; ++k)
      if (parts[0] == kKindWords[k]) kind = k;
    if (kind < 0) continue;
    e.kind = static_cast<Kind>(kind);
    // The names come from a file: only plain names of the photo folder count.
    for (const auto& n : componentsSeparatedByString(parts[1], "/"))
      if (ImagePathHelper::isPlainFileName(n)) e.names.push_back(n);
    if (ImagePathHelper::isPlainFileName(parts[2])) e.replaced = parts[2];
    if (!e.names.empty()) out.push_back(std::move(e));
  }
  return out;
}

// The note removed: a file of its name only, never a folder (or anything else) someone keeps
// there.
bool removeLocked() {
  struct stat info {};
  if (::lstat(notePath().c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return true;
  std::string why;
  if (NSFileManager::defaultManager().removeFileAtPath(notePath(), &why)) return true;
  // An empty note settles nothing and keeps no file: written in its place, the next start removes
  // it without a word.
  AtomicFile empty(notePath(), Durability::Unflushed);
  if (empty.commit()) {
    NSLog("the note of unsettled saves could not be removed (%@): emptied instead", why);
    return true;
  }
  NSLog("the note of unsettled saves could not be removed: %@", why);
  return false;
}

bool writeLocked(const std::vector<Entry>& entries, int* error) {
  if (entries.empty()) {
    if (removeLocked()) return true;
    if (error) *error = EIO;
    return false;
  }
  std::string text;
  for (const auto& e : entries) text += lineOf(e);
  AtomicFile file(notePath(), Durability::Flushed);
  if (file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()) && file.commit()) return true;
  if (error) *error = file.error() ? file.error() : EIO;
  return false;
}

}  // namespace

bool add(const Entry& entry, int* error) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto all = readLocked();
  // A note that cannot be read now is not written over: its saves would be forgotten.
  if (!all) {
    if (error) *error = EIO;
    return false;
  }
  all->push_back(entry);
  return writeLocked(*all, error);
}

void settled(const std::string& name) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto all = readLocked();
  if (!all) return;
  const size_t before = all->size();
  std::erase_if(*all, [&](const Entry& e) { return e.names.size() == 1 && e.names.front() == name; });
  // A note that could not be rewritten only keeps the files one start longer.
  if (all->size() != before) writeLocked(*all, nullptr);
}

std::optional<std::set<std::string>> keptNames() {
  std::lock_guard<std::mutex> lock(gMutex);
  auto all = readLocked();
  if (!all) return std::nullopt;
  std::set<std::string> out;
  for (const auto& e : *all) {
    out.insert(e.names.begin(), e.names.end());
    if (!e.replaced.empty()) out.insert(e.replaced);
  }
  return out;
}

std::optional<std::vector<Entry>> entries() {
  std::lock_guard<std::mutex> lock(gMutex);
  return readLocked();
}

Findings settleAtStart(const std::function<bool(const std::string&)>& recorded) {
  std::lock_guard<std::mutex> lock(gMutex);
  const auto all = readLocked();
  if (!all) return {};
  if (all->empty()) {
    // A note with nothing usable in it has nothing to settle.
    writeLocked({}, nullptr);
    return {};
  }
  auto text = [](const char* key) { return NSLocalizedString(key); };
  std::vector<std::string> lines;
  int imported = 0, importedFound = 0;
  for (const auto& e : *all) {
    size_t found = 0;
    for (const auto& n : e.names) found += recorded(n) ? 1 : 0;
    switch (e.kind) {
      case Kind::Shot: lines.push_back(text(found ? "SettledShotSaved" : "SettledShotNotSaved")); break;
      case Kind::Copy: lines.push_back(text(found ? "SettledCopySaved" : "SettledCopyNotSaved")); break;
      case Kind::Replace:
        if (found) lines.push_back(text("SettledReplaceSaved"));
        else if (!e.replaced.empty() && recorded(e.replaced)) lines.push_back(text("SettledReplaceNotSaved"));
        else lines.push_back(text("SettledCopyNotSaved"));
        break;
      case Kind::Import:
        imported += static_cast<int>(e.names.size());
        importedFound += static_cast<int>(found);
        break;
      case Kind::Delete:
        lines.push_back(found == 0 ? text("SettledDeleteDone")
                                   : stringWithFormat(text("SettledDeleteNotDone"), static_cast<int>(found)));
        break;
    }
  }
  if (imported > 0) lines.push_back(stringWithFormat(text("SettledImport"), importedFound, imported));
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  // The note stays, and so does every file it keeps, until the person has been shown this: a start
  // that ends before tells it again, which is better than never.
  return {out, *all};
}

bool told(const std::vector<Entry>& settled) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto all = readLocked();
  if (!all) return false;
  // Saves noted since the start read the note stay for the next one.
  auto same = [](const Entry& a, const Entry& b) {
    return a.kind == b.kind && a.names == b.names && a.replaced == b.replaced;
  };
  for (const auto& e : settled) {
    auto it = std::find_if(all->begin(), all->end(), [&](const Entry& x) { return same(x, e); });
    if (it != all->end()) all->erase(it);
  }
  if (writeLocked(*all, nullptr)) return true;
  NSLog("the settled saves' note stays: they are told again at the next start");
  return false;
}

bool forget() {
  std::lock_guard<std::mutex> lock(gMutex);
  return writeLocked({}, nullptr);
}

}  // namespace unsettled_saves
