// Files that replace others only once the run has got far enough: each is
// written under a work name beside its final name and moved over the final
// name with the others as one change. Until then the former file stays as it
// was, whatever ends the run. kv2zv stages ZVUIFIL.DAT, ZVACTFIL and KV2ZV.LOG.
//
// The move into place (staged_commit_all), in the directory of the files:
//   1. every work file gets the former file's mode and owner, its size and
//      CRC-32 are taken (from the bytes noted of it, the rest read back);
//   2. the marker is made new and written; the work files, the marker and
//      the directory (all their names) are flushed, all at once: from here
//      on the move is decided and the next run finishes it;
//   3. every former file is renamed to its backup name;
//   4. every work file is renamed to its final name; directory flushed;
//   5. the marker and the backups are removed, all at once, the directory
//      not flushed again: the files are in place on the disk, a marker that
//      outlives a power cut is finished by the next run, and backups that
//      outlive the marker are leftovers it removes.
// No flush of the directory between 3 and 4: whatever of their renames a
// power cut keeps, every new file stands whole under its work name or its
// final name, and the next run finishes the move. A rename that fails in 3
// or 4 undoes the move: the directory is flushed (the backups' names on the
// disk before any goes back), the backups go back, the work files are
// removed, the marker last.
//
// The marker (KV2ZV~.MOV) is plain text, lines ended by CR LF:
//   KV2ZV move 1
//   F <final> <work> <backup or -> <size> <crc>     one line per file
//   end <number of F lines>
// Names are those in the marker's directory; "-" says no former file was
// there; size is decimal bytes, crc eight hexadecimal digits of the CRC-32
// of the work file's bytes. A marker without its end line is no marker.
//
// What the next run does with what a run left (staged_recover): with a
// marker, when every file listed is either its work file (size and CRC as
// listed) or already at its final name with them, it rolls forward (the
// files flushed first: the marker stands from before their flush); else it
// rolls back: each backup goes back to its final name, a new file that had
// no former one is removed, then the work files. Without a marker, work
// files and backups are leftovers: the work files are removed, a backup
// whose final name is empty goes back to it, any other is removed.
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

// The backup name the former file bears during the move: as the work name,
// with "-" for "~": ZVUIFIL.DAT -> ZVUIFIL-.DAT. False if it does not fit.
bool staged_backup_name(const char* final_path, char* backup, size_t cap);

// Whether the move into place could replace `final_path`: true when no file
// of that name is there or the one there is a regular file this user can
// write and replace in its directory. False, with the reason in
// dos_error_text, otherwise. A path found replaceable is not asked again
// until the move, staged_discard_all or staged_recover (the run holds the
// directory's lock).
bool staged_replaceable(const char* final_path);

// Prepares the replacement of `final_path`: fails if the file there could not
// be replaced, otherwise removes a work file left from an earlier run and
// creates the work file new, open for reading and writing. Returns the stage
// number, or -1.
int staged_create(const char* final_path);

// Takes on a work file that someone else makes under staged_work_name (new,
// and closed by the move), so that it is committed or discarded like the
// others; a leftover of that name is removed first. Returns the stage
// number, or -1 when the table is full or the name does not fit.
int staged_adopt(const char* final_path);

// The open handle of a stage made by staged_create (-1 otherwise) and its
// work path.
int16_t staged_handle(int stage);
const char* staged_work_path(int stage);

// Flushes and closes the work file and moves it over the final name on its
// own. Returns true on success; on failure the work file is removed and the
// former file is left as it was.
bool staged_commit(int stage);

// Closes and removes every work file not committed. The former files stay.
void staged_discard_all();

// The bytes [offset, offset + n) of the work file at `work_path` as they now
// stand, so that the move need not read them again for the file's CRC-32:
// bytes read that reach on from those already noted from the file's start
// are counted; others are ignored. Bytes written count where they go on
// exactly from those noted; written anywhere else, they undo what was noted
// of the file, which the move then reads whole. Nothing for a path that is no
// work file.
void staged_note_read(const char* work_path, uint32_t offset, const void* bytes, uint32_t n);
void staged_note_written(int stage, uint32_t offset, const void* bytes, uint32_t n);

// Lets the host drop, while the run goes on, the pages it keeps of each file
// a work file is to replace: they are never read again, and the move then
// has less to free. The files themselves stay as they are.
void staged_drop_former();

// `n` work files are to be put in place (staged_commit_all): the threads
// that will flush them and the marker start now, behind the run, rather than
// in the move's path. Changes no file. Returns at once.
void staged_expect_commit(int n);

// The work files hold what they are to hold, or most of it: their bytes
// start for the disk behind the run, so that the move's flushes find them
// there or on their way. Changes no file. Returns at once.
void staged_start_writing();

// Puts every work file in place as one change, as described above, with the
// marker `marker_path` in the files' directory. From the marker's making
// SIGINT, SIGTERM and SIGHUP are held (con_hold_signals); the caller releases
// them after telling the outcome. Returns true when all are in place. On
// false, staged_problem tells what failed, and staged_decided whether the
// marker stood (a move the next run finishes or undoes when this one could
// not undo it) or not (every work file removed, the former files as they
// were).
bool staged_commit_all(const char* marker_path);
bool staged_decided();

// Clears what an interrupted run left beside the `n` final paths (all in the
// marker's directory), as described above. Returns false when neither way
// could be gone to its end; the marker then stays, and staged_problem names
// the file that blocks it.
bool staged_recover(const char* marker_path, const char* const* final_paths, int n);

// The file and the reason of the last failure of the move or of the
// recovery ("B:\ZVACTFIL.IX1: Permission denied"); "" when none.
const char* staged_problem();
