// Files by handle, the way the programs' DOS heritage uses them.
//
// Every path handed in here is a DOS path text:
//   - "X:..." names drive X. The environment variable KV_DRIVE_X names the host
//     directory that stands for the root of that drive. "A:\DATA\F.DAT" and
//     "A:F.DAT" are both looked up below $KV_DRIVE_A. A letter whose variable is
//     unset or empty is a missing drive on Linux (nothing on it can be opened)
//     and the real drive of that letter on Windows.
//   - any other text is a host path, absolute or relative to the current
//     directory ("/home/me/kestrova\KVUIFIL.DAT" is fine).
//   - "\" separates components exactly like "/".
//   - a component that does not exist under its exact name matches an existing
//     entry whose name differs only in letter case (files copied from diskettes
//     often carry lower-case names). This holds for create too, so creating
//     ZVUIFIL.DAT replaces an existing zvuifil.dat instead of adding a twin.
//     A name that stands under its exact spelling is always the one used:
//     where an operation can fail on a missing name (open, remove, rename's
//     source, a look at what stands there) the host is tried with the name
//     as typed first, and the directory asked only when nothing is there.
//     While this program holds the lock of a directory (dos_lock), its names
//     are read once and then follow what this layer makes, renames and
//     removes there; a name another process makes there in another case after
//     that is not matched (see dos_names.h).
//
// Handles are small non-negative numbers; -1 means failure. All transfers are
// at most 65535 bytes, as on DOS. Nothing here allocates.
//
// The main thread makes every call here but these: while the old account
// file is walked on its reader thread (convert/old_walk.h), or the verifier
// reads a data file on its second thread (isam/verify/verify.cpp), that
// thread calls dos_read_at, dos_read_vec_at, dos_file_size and
// dos_file_stamp on the handles of that file, which main opened before it
// started and closes only after it was joined (dos_handles.h says what that
// reaches).
#pragma once

#include <cstddef>
#include <cstdint>

enum class DosAccess { read, write, read_write };
enum class DosSeek { from_start, from_current, from_end };

// Translates a DOS path into a host path in `out` (capacity `cap`, NUL included).
// Returns false when the drive is not mapped or the result does not fit.
bool dos_host_path(const char* dos_path, char* out, size_t cap);

// Creates the file, or empties an existing one, open for reading and writing.
// Returns the handle, or -1.
int16_t dos_create(const char* path);

// Creates a new file open for reading and writing. Fails (-1) when anything
// stands under that name in any letter case, a link, a directory or a device
// included: nothing is followed and nothing emptied.
int16_t dos_create_new(const char* path);

// Opens an existing file. Returns the handle, or -1.
int16_t dos_open(const char* path, DosAccess access);

// Opens an existing file for reading and writing; where the host refuses
// writing (a read-only file or mount) opens it for reading only, so that
// writes through the handle then fail. Returns the handle, or -1.
int16_t dos_open_update(const char* path);

// Closes the handle. Returns 0, or -1 for a handle that is not open.
int16_t dos_close(int16_t handle);

// Reads up to n bytes at the file position and advances it.
// Returns the number of bytes read (0 at the end of the file), or -1.
int32_t dos_read(int16_t handle, void* buf, uint16_t n);

// Writes n bytes at the file position and advances it.
// Returns the number of bytes written, or -1 on an error (disk full included
// when nothing at all could be written).
int32_t dos_write(int16_t handle, const void* buf, uint16_t n);

// Moves the file position. Returns the new position, or -1 (a position
// before the start of the file is refused and leaves the position as it was).
int32_t dos_seek(int16_t handle, int32_t offset, DosSeek from);

// One positional read: n bytes at `offset`, the file position untouched.
// Returns the number of bytes read, or -1.
int32_t dos_read_at(int16_t handle, void* buf, uint16_t n, uint32_t offset);

// One positional write: n bytes at `offset`, the file position untouched.
// Returns the number of bytes written, or -1.
int32_t dos_write_at(int16_t handle, const void* buf, uint16_t n, uint32_t offset);

// One stretch of memory of a transfer in several (dos_read_vec_at,
// dos_write_vec_at); a write leaves its bytes as they are.
struct DosSpan {
  void* at;
  uint16_t n;
};
constexpr int DOS_SPANS_MOST = 128;  // spans of one such transfer

// As dos_read_at and dos_write_at for one stretch of the file at `offset`
// that fills (or is taken from) the `count` spans (1..DOS_SPANS_MOST, 65,535
// bytes in all at most) one after another, in one host call where the host
// has one, so that nothing is copied through a buffer of its own. A transfer
// cut short fills the spans in order as far as it got; a fault cuts it
// where it would cut one write of the same bytes. Returns the bytes moved,
// or -1.
int32_t dos_read_vec_at(int16_t handle, const DosSpan* spans, int count, uint32_t offset);
int32_t dos_write_vec_at(int16_t handle, const DosSpan* spans, int count, uint32_t offset);

// Size of the open file in bytes, or -1. Asked with nothing moved through
// this layer (no transfer, reservation, open, close, remove, rename or flush
// on any handle or name) since the layer last looked at the file (its open,
// or the last question of size or stamp), the answer is that look's: the
// moment it tells may be that long ago, and no call here could yet have seen
// a change since.
int32_t dos_file_size(int16_t handle);

// When the open file's contents last changed, by anyone, in the host's own
// ticks (nanoseconds here, 100 ns on Windows): only ever compared with another
// stamp of the same file. -1 when the host cannot tell. As dos_file_size, from
// the last look when nothing moved since: a size and a stamp asked one after
// the other tell the same moment.
int64_t dos_file_stamp(int16_t handle);

// Disk space the host has set aside for the open file (its size rounded up to
// the host's blocks, more while space is reserved ahead), or -1 when the host
// cannot tell.
int64_t dos_allocated_bytes(int16_t handle);

// Removes a file. Returns true on success.
bool dos_remove(const char* path);

// Removes each of the `n` files as dos_remove does, at the same time where
// the host allows (one after another on Windows, in memory and under the
// power-cut model): freeing one file's blocks need not wait for another's.
// One the host refused is asked again alone, so that dos_error_text tells
// why. Returns true when every one went.
bool dos_remove_all(const char* const* paths, int n);

// What stands under the name `path`, a final link not followed: nothing, a
// regular file, a link (dangling or not), a directory, or anything else (a
// pipe, a device, a name that cannot be looked at).
enum class DosEntry { none, file, link, directory, other };
DosEntry dos_entry_kind(const char* path);

// Gives the open file `handle` the permission bits of the file `from_path`
// (links followed; on Windows its read-only attribute), so that a file made
// to stand for another is open to the same people. Returns false, with
// dos_error_text saying why, when `from_path` cannot be looked at or the
// bits cannot be set.
bool dos_copy_mode(const char* from_path, int16_t handle);

// Renames `from` to `to`, replacing an existing `to` in one step.
// Returns true on success.
bool dos_rename(const char* from, const char* to);

// Free bytes of a drive (DOS 36h): drive 1 = A:, 2 = B:, ...; drive 0 = the file
// system that holds `dir` (a DOS directory text, may be empty for the current
// directory). Clamped to INT32_MAX. Returns -1 for a drive that does not exist.
// *fs_id (when not null) gets the device number of the host file system
// measured, 0 when there is none or it cannot be told.
int32_t dos_free_space(int16_t drive, const char* dir, uint64_t* fs_id = nullptr);

// Disk reset (DOS 0Dh): flushes to the disk every open file written through
// this layer since it was last flushed; files only read are left alone.
void dos_disk_reset();

// Starts writing the bytes [offset, offset + n) of the file to the disk
// without waiting for them, so that a later flush has less to wait for: once
// DOS_FLUSH_BEHIND bytes of the file were so given, a helper thread writes
// and flushes the file's data to the disk while the caller goes on
// (host_helper.h); where there is none, the writing of the range starts. None
// of it counts as a flush: no sync for fault injection, nothing kept by a
// power cut in the model.
constexpr uint32_t DOS_FLUSH_BEHIND = 512 * 1024;
void dos_start_flush(int16_t handle, uint32_t offset, uint32_t n);

// The whole open file will be read soon: the host may read it from the disk
// ahead of the reads, in large transfers, while the program goes on. The
// bytes, the size and the file position stay as they are; nothing counts as
// a transfer, and a handle that is not open is ignored.
void dos_read_ahead(int16_t handle);

// The program will not read the closed file `path` again: the host may drop
// the pages it keeps of it, in the helper thread. The file stays as it is.
void dos_drop_cached(const char* path);

// The file `path` holds what it is to hold, or most of it: the helper thread starts
// sending its bytes to the disk while the program goes on, without waiting
// for them, so that a later flush of it has less to wait for. The file stays
// as it is; none of it counts as a flush or an open, and the power-cut model
// keeps nothing for it. Returns at once.
void dos_start_writing(const char* path);

// A flush of `n` files with their directory (dos_flush_handles) is to come:
// the threads that will take it start now, behind the caller, so that the
// flush does not wait for their starts. Nothing is flushed, opened or
// counted. Returns at once.
void dos_prepare_flush(int n);

// Waits for what the helper thread does behind the program (the flushes
// dos_start_flush asked for, the pages dos_drop_cached gave up) and ends the
// thread.
void dos_end_background();
// Waits as dos_end_background does, until nothing works behind the program,
// but keeps the thread, idle, for later work: its end, a wait of its own,
// is left to the program's. Called before files are moved into place.
void dos_quiet_background();

// Reserves disk space for the bytes [offset, offset + n) of the file without
// changing its size, so that later writes there cannot run out of room: the
// growth of a file whose writes are deferred. Counts as a write for fault
// injection. Returns 1 when the space is reserved (or the host cannot
// reserve space at all), 0 when the disk has not that much room, -1 when the
// handle cannot be written or the transfer failed. A failure counts among
// the failed writes of the handle and of the watched run (DosWrites) when it
// is final: -1, or 0 on the `last_try`.
int dos_reserve(int16_t handle, uint32_t offset, uint32_t n, bool last_try);

// Gives back space reserved for [offset, offset + n) that the file's bytes did
// not come to use (offset at or past the end of the file).
void dos_release_reserve(int16_t handle, uint32_t offset, uint32_t n);
// As dos_release_reserve, for a file whose bytes are all written and that
// nothing writes or reserves again before dos_release_held: the handle may
// close meanwhile. dos_release_held gives back every one held, at the same
// time where the host allows (on Windows and in memory each goes at once),
// and returns when all are given back.
void dos_release_reserve_later(int16_t handle, uint32_t offset, uint32_t n);
void dos_release_held();

// The failed writes of one handle or of one piece of work: transfers
// (positional or not) and final reservations that moved fewer bytes than
// asked, and among those and the closes, the ones that failed because the
// host said the disk or the user's quota is full. Lets a caller know that
// nothing it wrote was lost, also where the writer did not look at each result.
struct DosWrites {
  uint32_t failed;
  uint32_t full;
};

// What failed through the open handle since it was opened; nothing for a
// handle that is not open.
DosWrites dos_handle_writes(int16_t handle);

// Makes *run, emptied here, the record of the piece of work that starts now:
// every later failed write, reservation or close through any handle is added
// to it, until another record is watched (nullptr for none). It must outlive
// the watch. Returns the record watched before, for the caller to put back.
DosWrites* dos_watch_writes(DosWrites* run);

// Whether a fault plan is in effect (the tests' fault injection counts the
// calls here and fails the Nth one, or reports the counts that later runs
// arm from): work that could overlap on a second thread then stays on one,
// so that the Nth call is the same call each run.
bool dos_calls_counted();

// The host's reason for the last open, create, rename or remove here that
// failed ("Permission denied"); "" when none is known. A drive that is not
// mapped or a path that does not fit says so too.
const char* dos_error_text();
// Whether that failure was the program running out of file handles, which says
// nothing about the file.
bool dos_error_no_handles();

// The lock one run holds on a directory another run may use: taken on the file
// `path` (made when missing, never through a link) without waiting, and given
// back by dos_unlock or by the host when the program ends in any way. One lock
// per program; taking it again while held is refused.
// While it is held, the names of the lock file's directory are read once
// (see the path rules above).
enum class DosLock { locked, busy, failed };
DosLock dos_lock(const char* path);
// Removes the lock file and gives the lock back; nothing when none is held.
// Safe inside a signal handler.
void dos_unlock();

// Opens the null device on each closed standard descriptor (input, output,
// error), so that a program started with one closed never writes its data
// files' bytes to the screen's descriptor or the other way round. Called
// first thing in main.
void dos_guard_std_streams();

// Whether the move into place may rename a new file over `path`: true when
// nothing stands there or a regular file that this user may replace in its
// directory; false, with the reason in dos_error_text, for anything else (a
// directory, a link, a device; a directory closed to this user; another
// user's file in a sticky directory).
bool dos_replaceable(const char* path);

// Gives the open file the permission bits of the file `from` and, where the
// host lets this process, its owner and group: a new file that replaces
// another keeps who may read it. Nothing when `from` is not there (a new file
// keeps what the user's file-creation mask gave it).
void dos_copy_owner_mode(const char* from, int16_t handle);

// A write past the file-size limit set on the program (ulimit -f) fails as
// on a full disk, instead of ending the program. Called once in main.
void dos_ignore_size_signal();

// Whether drive `letter` (A..Z, either case) stands for a directory of this
// host.
bool dos_drive_mapped(char letter);

// Flushes the contents of the closed or open file `path` to the disk.
// Returns false when it cannot be opened or flushed.
bool dos_flush_file(const char* path);

// Flushes the contents of each of the `n` closed or open files `paths` to the
// disk, the files' flushes made at the same time where the host can, so that
// they wait for the disk once rather than one after another. Returns n when
// every one was flushed, else the index of the first that could not be
// opened or flushed.
int dos_flush_files(const char* const* paths, int n);

// As dos_flush_files, for `n` open handles: no file is opened again. Returns
// n when every one was flushed, else the index of the first that was not.
// With `dir` (a DOS directory text, as dos_sync_dir takes) the names of that
// directory are flushed in the same batch, beside the files and not after
// them; *dir_flushed then says whether they were. Nothing is owed between
// the batch's flushes: what a power cut amid it keeps is any of them.
int dos_flush_handles(const int16_t* handles, int n, const char* dir = nullptr, bool* dir_flushed = nullptr);

// Flushes the names in the directory of the DOS directory text `dir` (one
// that ends with its separator, or a drive "B:") to the disk: files made,
// renamed or removed there survive a power cut from here on. Returns false
// when the directory cannot be opened or flushed.
bool dos_sync_dir(const char* dir);

