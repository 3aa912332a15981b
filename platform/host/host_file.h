// The host's own file primitives under the DOS file layer (dos_file.cpp), one
// implementation per host: dos_file_posix.cpp, dos_file_win.cpp. Paths are
// host paths as dos_host_path makes them. Nothing here counts transfers or
// injects faults; that is the layer above.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/dos_file.h"

// A host descriptor or handle, as a number; HOST_NO_FILE for none.
using HostFile = intptr_t;
constexpr HostFile HOST_NO_FILE = -1;

// Room for any host path the layer makes (the terminator included).
constexpr size_t HOST_PATH_MAX = 4096;

enum class HostOpen {
  create,      // makes the file or empties an existing one; read and write
  read,        // an existing regular file, for reading
  write,       // an existing regular file, for writing
  read_write,  // an existing regular file, for both
  update,      // as read_write; where the host refuses writing, for reading only
  flush,       // an existing regular file, only so that host_sync can flush it
  append,      // made when missing; every write at the file position goes to its end
  create_new,  // makes a new file, read and write; refused when anything at all
               // stands under the name (a link is never followed, nothing emptied)
};

// What the host told of an open file at one moment: its size in bytes and
// when its contents last changed (modification time, the host's finest
// ticks); -1 for what it could not tell.
struct HostFacts {
  int64_t size;
  int64_t stamp;
};

// Opens `path` as `how` says. Apart from create and append, anything but a regular file (a directory, a
// pipe, a device) is refused, and opening never waits on one. Every open file
// lets other openers in to read and write it. Sets *writable to whether the
// file was opened for writing and, when `facts` is not null, *facts to what
// the open learned of the file on the way (-1 for what it did not ask).
// Returns the file, or HOST_NO_FILE.
HostFile host_open(const char* path, HostOpen how, bool* writable, HostFacts* facts = nullptr);

// Closes the file. Returns true on success.
bool host_close(HostFile f);

// One transfer of up to n bytes, at `offset` when it is >= 0 (the file
// position then stays), else at the file position (which moves). Retries
// interrupted calls. Returns the bytes moved (0 at the end of the file), or -1.
int64_t host_read(HostFile f, void* buf, size_t n, int64_t offset);
int64_t host_write(HostFile f, const void* buf, size_t n, int64_t offset);

// As host_read and host_write at `offset` (>= 0) for the `count` spans
// (1..DOS_SPANS_MOST) one after another in the file: one call where the host
// has a vectored one, else one host_read or host_write a span until one
// falls short. Returns the bytes moved (0 at the end of the file), or -1.
int64_t host_read_vec(HostFile f, const DosSpan* spans, int count, int64_t offset);
int64_t host_write_vec(HostFile f, const DosSpan* spans, int count, int64_t offset);

// Moves the file position. Returns the new position, or -1 (a position
// before the start is refused and leaves the position as it was).
int64_t host_seek(HostFile f, int64_t offset, DosSeek from);

// The open file's size and stamp, both from one look at it. Returns false
// (and -1 in both) when the host cannot tell.
bool host_facts(HostFile f, HostFacts* facts);

// Disk space the host has set aside for the open file's bytes, or -1 when it
// cannot tell.
int64_t host_allocated(HostFile f);

// Writes what the host holds of the file to the disk. Returns true on success.
bool host_sync(HostFile f);

// Starts writing the bytes [offset, offset + n) to the disk without waiting
// (where the host can; elsewhere nothing happens).
void host_start_flush(HostFile f, uint32_t offset, uint32_t n);

// Asks the host to read the whole file from the disk ahead of the reads that
// will follow (where the host can; elsewhere nothing happens). The bytes,
// the size and the file position stay as they are.
void host_read_ahead(HostFile f);

enum class HostReserve { reserved, unsupported, full, failed };

// Reserves disk space for the bytes [offset, offset + n) without changing the
// file's size: reserved; unsupported where the file system cannot; full when
// the disk (or quota, or the largest file) has not that room; failed otherwise.
HostReserve host_reserve(HostFile f, uint32_t offset, uint32_t n);

// Gives back what was reserved for [offset, offset + n) past the file's end:
// the space set aside follows the end of the file again. The bytes and the
// size stay as they are.
void host_release_reserve(HostFile f, uint32_t offset, uint32_t n);

// Writes the names in directory `path` to the disk. Returns true on success.
bool host_sync_dir(const char* path);

// Whether the last host_write or host_close that failed did so because the
// disk or the user's quota was full.
bool host_last_full();

// The numbers that tell the file at `path` apart from every other (a final
// link not followed). Returns false when nothing is there.
bool host_file_id(const char* path, int64_t* dev, int64_t* ino);

// Removes a file; renames one, replacing an existing `to` in one step. Both
// are safe inside a POSIX signal handler and work on files still open here.
// Return true on success.
bool host_remove(const char* path);
bool host_rename(const char* from, const char* to);

// What stands under exactly this name, a final link not followed.
DosEntry host_entry_kind(const char* path);

// Sets the permission bits of open file `to` to those of the file at `from`
// (links followed; on Windows its read-only attribute) and, with `owner_too`,
// its owner and group as far as this process may set them (a refused change
// of owner is left as it was) with the set-id bits. Returns true on success;
// host_error_text says why not.
bool host_copy_mode(const char* from, HostFile to, bool owner_too);

// Free bytes for an unprivileged writer on the file system that holds
// `path` (a directory), or -1 when it cannot be asked.
int64_t host_free_bytes(const char* path);

// Whether anything stands under exactly this name (a final link not followed).
bool host_exists(const char* path);

// Whether `path` names an existing directory (links followed).
bool host_is_dir(const char* path);

// Looks in directory `dir` ("" for the current one) for an entry whose name
// is name[0..n) but for letter case, and copies its spelling over name[0..n);
// an entry of exactly that spelling (a dangling link too) wins over the
// others. Returns true when one was found.
bool host_find_case(const char* dir, char* name, size_t n);

// Hands each name in directory `dir` ("" for the current one) to `take`, in
// the host's order, "." and ".." left out, until `take` returns false.
// Returns false when the directory cannot be read whole (or `take` stopped
// it), and on hosts that find a name in any letter case by themselves, where
// a listing would only respell what they find anyway.
bool host_list_dir(const char* dir, bool (*take)(void* ctx, const char* name, size_t n), void* ctx);

// The host path of the root of drive `letter` (A..Z) when no KV_DRIVE_X maps
// it, into out[0..cap). Returns false when the host has no such drive.
bool host_native_drive(char letter, char* out, size_t cap);

// The host's words for why the last host_open, host_rename, host_remove or
// host_lock here failed ("No such file or directory"); "" when none is known.
const char* host_error_text();
// Whether that failure was the process running out of descriptors or handles.
bool host_error_no_handles();
// Whether it was that nothing stands under the name (or under a directory on
// its way): the one failure that another spelling of the name may cure.
bool host_error_missing();

// Opens `path` as the lock of one run (made when missing, a link never
// followed) and takes it for this process alone without waiting; the host
// lets it go when the process ends, however it ends. Sets *busy when another
// process holds it. Returns the lock's file, or HOST_NO_FILE.
HostFile host_lock(const char* path, bool* busy);
// Removes the lock file at `path` while it is still held (so that nobody takes
// a lock on a name about to vanish), then lets the lock go.
void host_unlock(HostFile lock, const char* path);

// Opens the null device on each of the standard descriptors 0, 1 and 2 that
// is closed, so that no file the program opens later can become one of them.
void host_guard_std_streams();

// Why another file could not be renamed over `path` by this process, or
// nullptr when it could (nothing standing there counts as replaceable): a
// name that is not a regular file (a final link not followed), a directory
// that refuses new names to this user, or another user's file in a directory
// with the sticky bit that is not this user's either. Sets *missing to
// whether nothing stands under the name.
const char* host_replace_refusal(const char* path, bool* missing);


// Makes a write past the process's file-size limit fail as a full disk does,
// instead of ending the process.
void host_ignore_size_signal();

// Waits `ms` milliseconds (for the fault hook's delays).
void host_pause_ms(int ms);

// Ends the process at once, as SIGKILL does: no exit handlers run.
[[noreturn]] void host_kill_self();
