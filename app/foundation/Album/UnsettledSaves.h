#pragma once
// Saves whose outcome the album could not learn: the store could not be opened again after a
// commit that failed, so only the next start can read whether the commit is in it. They are kept
// in a small note beside the photo folder ("PhotoLibrary.unsettled"), so that
//  - no clean-up removes a file of them meanwhile (the new photo's files, and the original a
//    replace would have replaced: either record may be the one that stands), and
//  - the next start that opens the store reads which records stand and tells the person what it
//    found; only once that has been shown does the note go (a start ended before tells it again),
//    and the clean-up after it then judges their files by the records alone.
// A replace is noted before its commit, since the start must know of it even when the app ends
// right there; the other saves are noted when their outcome turns out unknown.
// A note that cannot be read now (its open or a read refused) keeps every file and settles
// nothing; a folder or anything else in the note's place is none of the album's and is left alone.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace unsettled_saves {

enum class Kind { Shot, Copy, Replace, Import, Delete };

struct Entry {
  Kind kind = Kind::Shot;
  // The photos the save stores (or, for a delete, removes).
  std::vector<std::string> names;
  // A replace: the photo whose record the new one takes over.
  std::string replaced;
};

// Adds `entry` to the note, on the disk before it returns; false (errno in *error) when it could
// not be written: nobody will then tell the person what became of the save.
bool add(const Entry& entry, int* error = nullptr);
// The save of `name` is settled after all (stored, or known not to be): its entry goes.
void settled(const std::string& name);
// Every photo name of the note, new and replaced: their files stay until a start settled them and
// told the person. Empty optional when the note cannot be read now: then every file stays.
std::optional<std::set<std::string>> keptNames();
// The note's entries (names that are no plain file names are skipped); empty optional when the
// note cannot be read now.
std::optional<std::vector<Entry>> entries();

// What a start found of the note's saves: the words to show, and the entries they answer.
struct Findings {
  std::string text;
  std::vector<Entry> settled;
};
// At a start whose store is open: what each entry came to, read from `recorded` (whether a record
// carries the name), in plain words one line each. The note stays, keeping every file of it, until
// told() says the findings were shown. Empty when there is nothing to tell: no note, a note with
// nothing usable in it (removed then), or one that cannot be read now (kept).
Findings settleAtStart(const std::function<bool(const std::string& name)>& recorded);
// The findings of settleAtStart were shown: their entries leave the note (the note goes when no
// other is left, or, when the disk keeps it, an empty one takes its place). False when that could
// not be done: the next start tells them again.
bool told(const std::vector<Entry>& settled);
// The note goes unread: the store that held the answers is being replaced, so nothing can be
// settled against the new one (the files are kept by the clean-up's own mark). False when the
// disk kept it.
bool forget();

}  // namespace unsettled_saves
