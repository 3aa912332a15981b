// Files that replace others only once the run has got far enough: each is
// written under a work name beside its final name and moved over the final
// name by staged_commit, in one step. Until then the former file stays as it
// was, whatever ends the run. Used for ZVUIFIL.DAT, and meant for every file
// the conversion replaces.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int STAGED_MAX = 8;
constexpr size_t STAGED_PATH = 80;  // room for a directory text and a file name

// The work name for a final DOS path: the same directory and extension, the
// base name's 8th character (or the character after a shorter one) made "~":
// ZVUIFIL.DAT -> ZVUIFIL~.DAT, ZVACTFIL.IXP -> ZVACTFI~.IXP.
// Returns false if it does not fit in `cap`.
bool staged_work_name(const char* final_path, char* work, size_t cap);

// Whether the move into place could replace `final_path`: true when no file
// of that name is there or the one there can be written.
bool staged_replaceable(const char* final_path);

// Prepares the replacement of `final_path`: fails if an existing file of that
// name could not be written, otherwise creates the work file (emptied if one is
// left from an earlier run) open for reading and writing. Returns the stage
// number, or -1.
int staged_create(const char* final_path);

// Takes on a work file that someone else made under staged_work_name, already
// closed, so that it is committed or discarded like the others. Returns the
// stage number, or -1 when the table is full or the name does not fit.
int staged_adopt(const char* final_path);

// The open handle of a stage made by staged_create (-1 otherwise) and its
// work path.
int16_t staged_handle(int stage);
const char* staged_work_path(int stage);

// Flushes and closes the work file and moves it over the final name. Returns
// true on success; on failure the work file is removed and the former file is
// left as it was.
bool staged_commit(int stage);

// Closes and removes every work file not committed. The former files stay.
void staged_discard_all();

// Lets the host drop, while the run goes on, the pages it keeps of each file
// a work file is to replace: they are never read again, and the move then
// has less to free. The files themselves stay as they are.
void staged_drop_former();

// Puts every work file in place as one change, safe against the program being
// ended at any moment and against a power cut: closes and flushes the work
// files, writes and flushes the marker file `marker_path` (the sign that all
// of them are complete), flushes the directory, renames each over its final
// name in the order they were staged, flushes the directory again, then
// removes the marker. Returns true when all are in place. On a failure before
// the marker stands, or a rename refused while no final name is replaced yet,
// every work file and the marker are removed and the former files stay; on a
// later failed rename the marker and the remaining work files stay for
// staged_recover to finish.
bool staged_commit_all(const char* marker_path);

// Clears what an interrupted run left beside the `n` final paths: with a
// complete marker, moves each work file still there over its final name (roll
// forward, then flushes the directory); without one, removes the work files
// (roll back). Removes the marker at the end. Returns false when a roll forward could not be finished; the
// marker then stays.
bool staged_recover(const char* marker_path, const char* const* final_paths, int n);
