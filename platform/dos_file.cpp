// Files by handle on a POSIX host. See dos_file.h for the path rules.
#include "platform/dos_file.h"

#include "platform/fault_hooks.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

// DOS gave a program 20 handles; the engine alone may hold 6 files of 4 parts.
constexpr int MAX_HANDLES = 64;

struct HandleSlot {
  int fd;         // host descriptor + 1; 0 = slot free (static storage starts zeroed)
  bool writable;  // false when the host refused writing and the file fell back to read-only
  bool written;   // written since it was last flushed
};
// A handle is an index into this table. new_handle fills a slot, fd_of checks and reads it, and
// dos_close frees it by zeroing fd alone; the other fields are set afresh when the slot is next
// taken.
HandleSlot g_handles[MAX_HANDLES];

// Host paths have no limit of their own beyond the host's.
constexpr size_t HOST_PATH_MAX = PATH_MAX;
// Scratch space shared by the calls that take a path, so no two of them may run at once.
// dos_rename needs both buffers, as it holds two names at the same time.
char g_path_a[HOST_PATH_MAX];
char g_path_b[HOST_PATH_MAX];

// Running totals, not reset here. The second is no subset of the first: a close that fails on a
// full disk raises g_full_errors alone.
uint32_t g_write_errors = 0;
uint32_t g_full_errors = 0;

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Checks the room for text and NUL before it writes, so a refusal leaves out as it was, still
// terminated.
bool append(char* out, size_t cap, size_t* len, const char* text, size_t n) {
  if (*len + n + 1 > cap) return false;
  memcpy(out + *len, text, n);
  *len += n;
  out[*len] = '\0';
  return true;
}

// Replaces the last component of out (starting at `start`) by an entry of the
// directory out[0..start) whose name differs only in letter case, when the
// exact name does not exist.
void match_case(char* out, size_t cap, size_t dir_len, size_t* len) {
  struct stat st;
  // lstat and not stat: a link whose target is missing still exists under this name and keeps its
  // spelling.
  if (lstat(out, &st) == 0) return;
  const char* name = out + dir_len;
  char saved = out[dir_len];
  // Cuts the text after the directory part for opendir only. The byte goes back at once, because
  // name points into the same buffer and is compared below.
  out[dir_len] = '\0';
  DIR* dir = opendir(dir_len == 0 ? "." : out);
  out[dir_len] = saved;
  if (dir == nullptr) return;
  size_t name_len = *len - dir_len;
  while (const dirent* e = readdir(dir)) {
    // The length test is needed because strncasecmp looks at name_len characters only: FOO would
    // otherwise match foobar. When both Foo and foo stand there for FOO, the first that readdir
    // returns wins.
    if (strlen(e->d_name) == name_len && strncasecmp(e->d_name, name, name_len) == 0) {
      if (dir_len + name_len + 1 <= cap) memcpy(out + dir_len, e->d_name, name_len);
      break;
    }
  }
  closedir(dir);
}

// Opens a regular file only: O_NONBLOCK keeps a FIFO or device of the same name
// from stalling the open, and anything but a regular file is refused (DOS opens
// no directory or pipe as a data file). Returns the descriptor, or -1 with errno.
int open_regular(const char* host_path, int flags) {
  int fd;
  do {
    fd = open(host_path, flags | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  // Asked of the open descriptor and not of the path, so the answer concerns the very file that
  // was opened.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // Set after close, which may change errno. EISDIR is also none of the errors on which
    // dos_open_update tries again read-only.
    errno = EISDIR;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Takes over fd: when the table is full it is closed here, so callers just pass on the -1. The
// search starts at 0, so the lowest free number is given out.
int16_t new_handle(int fd, bool writable, const char* host_path) {
  for (int i = 0; i < MAX_HANDLES; ++i) {
    if (g_handles[i].fd == 0) {
      g_handles[i].fd = fd + 1;
      g_handles[i].writable = writable;
      g_handles[i].written = false;
      fault_opened(static_cast<int16_t>(i), fd, host_path);
      return static_cast<int16_t>(i);
    }
  }
  close(fd);
  return -1;
}

bool host_says_full(int err) { return err == ENOSPC || err == EDQUOT; }

// Turns a caller's handle into a descriptor, with -1 for a number out of range or a free slot. The
// table may be indexed by a handle only after this check has passed.
int fd_of(int16_t handle) {
  if (handle < 0 || handle >= MAX_HANDLES || g_handles[handle].fd == 0) return -1;
  return g_handles[handle].fd - 1;
}

// One read of up to n bytes; at_offset < 0 reads at the file position.
int32_t do_read(int16_t handle, void* buf, uint16_t n, int64_t at_offset) {
  int fd = fd_of(handle);
  if (fd < 0) return -1;
  DosFault fault = fault_next(DosFaultOp::read);
  if (fault == DosFault::io_error || fault == DosFault::disk_full) return -1;
  size_t want = n;
  // A short transfer is acted out by asking for half: a read of 513 bytes becomes one of 256 and
  // returns that count as an ordinary short read.
  if (fault == DosFault::short_transfer && want > 0) want = want / 2;
  size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < want) {
    // pread leaves the file position alone, so positioned and sequential reads can be mixed on one
    // handle. The host may deliver less than asked, so the loop continues from done until want is
    // reached or the file ends.
    ssize_t r = at_offset < 0 ? read(fd, p + done, want - done)
                              : pread(fd, p + done, want - done, static_cast<off_t>(at_offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      // Bytes already delivered outrank the error: a failure after 300 bytes returns 300, and -1
      // means that nothing was read.
      return done > 0 ? static_cast<int32_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int32_t>(done);
}

int32_t do_write_once(int16_t handle, const void* buf, uint16_t n, int64_t at_offset);

int32_t do_write(int16_t handle, const void* buf, uint16_t n, int64_t at_offset) {
  // do_write_once can fail without a host call, as for a handle that is not open; an ENOSPC left
  // from earlier would then be counted as a full disk.
  errno = 0;
  const int32_t done = do_write_once(handle, buf, n, at_offset);
  // Short counts are errors too. If 4096 of 8192 bytes go out and the next host write fails with
  // ENOSPC, the caller gets 4096 and both totals rise by one.
  if (done != static_cast<int32_t>(n)) {
    ++g_write_errors;
    if (host_says_full(errno)) ++g_full_errors;
  }
  return done;
}

int32_t do_write_once(int16_t handle, const void* buf, uint16_t n, int64_t at_offset) {
  int fd = fd_of(handle);
  if (fd < 0) return -1;
  DosFault fault = fault_next(DosFaultOp::write);
  // Marked before the attempt, so that a write that fails partway is still synced by
  // dos_disk_reset.
  g_handles[handle].written = true;
  // Has to come before the transfer, while the file still holds its old bytes.
  if (crash_model_on()) crash_before_write(fd, fault_handle_path(handle));
  if (fault == DosFault::io_error || fault == DosFault::disk_full) {
    // Gives an injected failure the errno of a real one, so that do_write sorts both the same way.
    errno = fault == DosFault::disk_full ? ENOSPC : EIO;
    return -1;
  }
  size_t want = n;
  if (fault == DosFault::short_transfer && want > 0) want = want / 2;
  size_t done = 0;
  const char* p = static_cast<const char*>(buf);
  errno = 0;
  while (done < want) {
    ssize_t w = at_offset < 0 ? write(fd, p + done, want - done)
                              : pwrite(fd, p + done, want - done, static_cast<off_t>(at_offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int32_t>(done) : -1;  // errno says why
    }
    // Going on after a zero count could loop without end; the short result makes do_write count an
    // error.
    if (w == 0) break;
    done += static_cast<size_t>(w);
  }
  return static_cast<int32_t>(done);
}

}  // namespace

bool dos_host_path(const char* dos_path, char* out, size_t cap) {
  if (dos_path == nullptr || out == nullptr || cap == 0) return false;
  size_t len = 0;
  out[0] = '\0';
  const char* p = dos_path;

  unsigned char first = static_cast<unsigned char>(p[0]);
  bool has_drive = p[0] != '\0' && p[1] == ':' &&
                   ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'));
  if (has_drive) {
    char var[] = "KV_DRIVE_?";
    var[9] = static_cast<char>(first >= 'a' ? first - 'a' + 'A' : first);
    // Index 9 is the question mark, so both c: and C: look up KV_DRIVE_C. An unset or empty
    // variable means that there is no such drive.
    const char* root = getenv(var);
    if (root == nullptr || root[0] == '\0') return false;
    size_t root_len = strlen(root);
    while (root_len > 1 && root[root_len - 1] == '/') --root_len;
    if (!append(out, cap, &len, root, root_len)) return false;
    if (len == 1 && out[0] == '/') len = 0;  // a drive mapped to "/" itself
    out[len] = '\0';
    p += 2;
    // Both "A:\X" and "A:X" start at the root: a drive's current directory is its root here.
    if (!append(out, cap, &len, "/", 1)) return false;
  } else if (is_sep(p[0])) {
    if (!append(out, cap, &len, "/", 1)) return false;
  }

  while (*p != '\0') {
    while (is_sep(*p)) ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && !is_sep(*p)) ++p;
    size_t dir_len = len;
    if (!append(out, cap, &len, start, static_cast<size_t>(p - start))) return false;
    // The component is respelt now, before the next is added, so that each deeper search opens its
    // parent under the name the host has.
    if (!(p - start == 1 && start[0] == '.') && !(p - start == 2 && start[0] == '.' && start[1] == '.')) {
      match_case(out, cap, dir_len, &len);
    }
    if (is_sep(*p)) {
      // Writes one slash for a whole run of separators, as the loop skips the rest: A//B gives
      // A/B. A separator at the end is kept as a slash.
      if (!append(out, cap, &len, "/", 1)) return false;
    }
  }
  if (len == 0) return append(out, cap, &len, ".", 1);
  return true;
}

int16_t dos_create(const char* path) {
  if (!dos_host_path(path, g_path_a, sizeof g_path_a)) return -1;
  // Must precede the open, whose O_TRUNC empties a file already there.
  crash_before_create(g_path_a);
  int fd;
  do {
    fd = open(g_path_a, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  crash_created(fd, g_path_a);
  fault_trace("create", g_path_a, nullptr);
  return new_handle(fd, true, g_path_a);
}

int16_t dos_open(const char* path, DosAccess access) {
  if (!dos_host_path(path, g_path_a, sizeof g_path_a)) return -1;
  int flags = access == DosAccess::read ? O_RDONLY : access == DosAccess::write ? O_WRONLY : O_RDWR;
  int fd = open_regular(g_path_a, flags);
  if (fd < 0) return -1;
  return new_handle(fd, access != DosAccess::read, g_path_a);
}

int16_t dos_open_update(const char* path) {
  if (!dos_host_path(path, g_path_a, sizeof g_path_a)) return -1;
  bool writable = true;
  int fd = open_regular(g_path_a, O_RDWR);
  // Only a refusal of write access leads to the second try; a missing file fails at once. The slot
  // then has writable false, which makes dos_reserve refuse the handle.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    writable = false;
    fd = open_regular(g_path_a, O_RDONLY);
  }
  if (fd < 0) return -1;
  return new_handle(fd, writable, g_path_a);
}

int16_t dos_close(int16_t handle) {
  int fd = fd_of(handle);
  if (fd < 0) return -1;
  // The slot is freed before the close is tried, so the handle is gone whatever the result. The
  // close is not repeated on EINTR: Linux has released the descriptor by then, and the number may
  // already belong to another file.
  g_handles[handle].fd = 0;
  fault_closed(handle);
  if (close(fd) == 0) return 0;
  // Some file systems report a full disk or quota only at the close, after the writes seemed to
  // succeed.
  if (host_says_full(errno)) ++g_full_errors;
  return -1;
}

int32_t dos_read(int16_t handle, void* buf, uint16_t n) { return do_read(handle, buf, n, -1); }

int32_t dos_write(int16_t handle, const void* buf, uint16_t n) { return do_write(handle, buf, n, -1); }

int32_t dos_read_at(int16_t handle, void* buf, uint16_t n, uint32_t offset) {
  // Widening the unsigned offset keeps it at 0 or above, up to 4294967295, so it cannot be
  // mistaken for the -1 by which dos_read asks for the file position.
  return do_read(handle, buf, n, static_cast<int64_t>(offset));
}

int32_t dos_write_at(int16_t handle, const void* buf, uint16_t n, uint32_t offset) {
  return do_write(handle, buf, n, static_cast<int64_t>(offset));
}

int32_t dos_seek(int16_t handle, int32_t offset, DosSeek from) {
  int fd = fd_of(handle);
  if (fd < 0) return -1;
  int whence = from == DosSeek::from_start ? SEEK_SET : from == DosSeek::from_current ? SEEK_CUR : SEEK_END;
  off_t pos = lseek(fd, static_cast<off_t>(offset), whence);
  if (pos < 0) return -1;
  if (pos > INT32_MAX) return -1;
  return static_cast<int32_t>(pos);
}

int32_t dos_file_size(int16_t handle) {
  int fd = fd_of(handle);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return static_cast<int32_t>(st.st_size);
}

bool dos_remove(const char* path) {
  if (!dos_host_path(path, g_path_a, sizeof g_path_a)) return false;
  struct stat st;
  // Device and inode must be read while the name still exists. lstat fits unlink, which removes a
  // link itself and not its target.
  const bool was = lstat(g_path_a, &st) == 0;
  crash_before_name_change(g_path_a);
  if (unlink(g_path_a) != 0) return false;
  if (was) crash_name_gone(static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino));
  fault_trace("remove", g_path_a, nullptr);
  return true;
}

bool dos_rename(const char* from, const char* to) {
  if (fault_next(DosFaultOp::rename) != DosFault::none) return false;
  if (!dos_host_path(from, g_path_a, sizeof g_path_a)) return false;
  if (!dos_host_path(to, g_path_b, sizeof g_path_b)) return false;
  struct stat st;
  // rename replaces an existing target without a word, so the identity of the file about to lose
  // this name is noted first.
  const bool replaces = lstat(g_path_b, &st) == 0;
  crash_before_name_change(g_path_a);
  crash_before_name_change(g_path_b);
  if (rename(g_path_a, g_path_b) != 0) return false;
  if (replaces) crash_name_gone(static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino));
  fault_trace("rename", g_path_a, g_path_b);
  return true;
}

int32_t dos_free_space(int16_t drive, const char* dir, uint64_t* fs_id) {
  if (fs_id != nullptr) *fs_id = 0;
  const char* where = nullptr;
  if (drive >= 1 && drive <= 26) {
    char var[] = "KV_DRIVE_?";
    // Drive 1 is A and drive 3 is C; 0 is handled below and measures the file system of dir
    // instead.
    var[9] = static_cast<char>('A' + drive - 1);
    where = getenv(var);
    if (where == nullptr || where[0] == '\0') return -1;
  } else if (drive == 0) {
    if (dir == nullptr || dir[0] == '\0') {
      where = ".";
    } else {
      if (!dos_host_path(dir, g_path_a, sizeof g_path_a)) return -1;
      where = g_path_a;
    }
  } else {
    return -1;
  }
  struct statvfs vfs;
  if (statvfs(where, &vfs) != 0) return -1;
  struct stat st;
  // A failed stat leaves *fs_id at 0 but does not spoil the result, as the space is already known.
  if (fs_id != nullptr && stat(where, &st) == 0) *fs_id = static_cast<uint64_t>(st.st_dev);
  unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  // Caps the answer at 2147483647, so a larger free space reads as just that.
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

void dos_disk_reset() {
  for (int i = 0; i < MAX_HANDLES; ++i) {
    HandleSlot& h = g_handles[i];
    if (h.fd == 0 || !h.written) continue;
    if (fault_next(DosFaultOp::sync) != DosFault::none) continue;
    // A failed sync leaves written set, so the next reset tries this file again; the caller is
    // told nothing.
    if (fsync(h.fd - 1) != 0) continue;
    h.written = false;
    crash_synced(h.fd - 1);
    fault_trace("sync", fault_handle_path(static_cast<int16_t>(i)), nullptr);
  }
}

bool dos_flush_file(const char* path) {
  if (fault_next(DosFaultOp::sync) != DosFault::none) return false;
  if (!dos_host_path(path, g_path_a, sizeof g_path_a)) return false;
  // A read-only descriptor is enough, since fsync flushes the file's data whichever descriptor
  // wrote it. The written marks of handles open on the same file stay set.
  const int fd = open_regular(g_path_a, O_RDONLY);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  if (ok) crash_synced(fd);
  close(fd);
  if (ok) fault_trace("sync", g_path_a, nullptr);
  return ok;
}

bool dos_sync_dir(const char* dir) {
  if (fault_next(DosFaultOp::sync) != DosFault::none) return false;
  if (!dos_host_path(dir, g_path_a, sizeof g_path_a)) return false;
  int fd;
  do {
    fd = open(g_path_a, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Syncing a file does not promise that its name survives a crash; created, renamed and removed
  // entries need this sync of their directory.
  const bool ok = fsync(fd) == 0;
  close(fd);
  if (!ok) return false;
  crash_dir_synced(g_path_a);
  fault_trace("syncdir", g_path_a, nullptr);
  return true;
}

bool dos_drive_mapped(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return false;
  char var[] = "KV_DRIVE_?";
  var[9] = letter;
  const char* root = getenv(var);
  // The same test as in dos_host_path: true says that the drive has a root text, not that the
  // directory exists.
  return root != nullptr && root[0] != '\0';
}

void dos_start_flush(int16_t handle, uint32_t offset, uint32_t n) {
  const int fd = fd_of(handle);
  // Only starts write-back and does not wait, so the data is not yet durable and written stays set
  // for dos_disk_reset. An n of 0 means up to the end of the file.
  if (fd >= 0) (void)sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}

// Returns 1 when the caller may go on, 0 when the host has no room, and -1 for other failures, a
// refused handle and injected faults.
int dos_reserve(int16_t handle, uint32_t offset, uint32_t n, bool last_try) {
  const int fd = fd_of(handle);
  const DosFault fault = fd < 0 ? DosFault::io_error : fault_next(DosFaultOp::write);
  if (fd < 0 || !g_handles[handle].writable || fault != DosFault::none) {
    ++g_write_errors;
    if (fault == DosFault::disk_full) ++g_full_errors;
    return -1;
  }
  // fallocate rejects a length of 0, so an empty reservation is granted here.
  if (n == 0) return 1;
  int r;
  do {
    // KEEP_SIZE allocates blocks without moving the end of the file, so dos_file_size does not see
    // the reservation.
    r = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(n));
  } while (r != 0 && errno == EINTR);
  // A file system that cannot reserve leaves the full disk to show at the write.
  if (r == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return 1;
  const bool full = host_says_full(errno) || errno == EFBIG;
  // A full disk before the last try is left uncounted, because the caller may still ask again; the
  // return value is 0 either way.
  if (!full || last_try) {
    ++g_write_errors;
    if (full) ++g_full_errors;
  }
  return full ? 0 : -1;
}

// The range must hold no bytes that are still wanted: punching a hole makes written data in it
// read as zero.
void dos_release_reserve(int16_t handle, uint32_t offset, uint32_t n) {
  const int fd = fd_of(handle);
  // Blocks reserved past the end stay allocated after a close on some file
  // systems; punching them out keeps the file to the size of its bytes.
  if (fd >= 0 && n > 0)
    (void)fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(n));
}

uint32_t dos_write_errors() { return g_write_errors; }

uint32_t dos_full_errors() { return g_full_errors; }
