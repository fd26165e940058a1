#pragma once
// Saves whose outcome the album could not learn: the store could not be opened again after a
// commit that failed, so only the next start can read whether the commit is in it. They are kept
// in a small note beside the photo folder ("PhotoLibrary.unsettled"), so that
//  - no clean-up removes a file of them meanwhile (the new photo's files, and the original a
//    replace would have replaced: either record may be the one that stands), and
//  - the next start that opens the store reads which records stand, tells the person once what it
//    found, and forgets them (the clean-up after it then judges their files by the records alone).
// A replace is noted before its commit, since the start must know of it even when the app ends
// right there; the other saves are noted when their outcome turns out unknown.
#include <functional>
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
// not be written.
bool add(const Entry& entry, int* error = nullptr);
// The save of `name` is settled after all (stored, or known not to be): its entry goes.
void settled(const std::string& name);
// Every photo name of the note, new and replaced: their files stay until a start settled them.
std::set<std::string> keptNames();
// The note's entries (names that are no plain file names are skipped).
std::vector<Entry> entries();

// At a start whose store is open: what each entry came to, read from `recorded` (whether a record
// carries the name), in plain words one line each; the note is then removed. Empty without a note,
// and when the note could be neither removed nor emptied (a later start tells it then).
std::string settleAtStart(const std::function<bool(const std::string& name)>& recorded);
// The note goes unread: the store that held the answers was set aside (its files are kept by the
// clean-up's own mark), so nothing can be settled against the new one.
void forget();

}  // namespace unsettled_saves
