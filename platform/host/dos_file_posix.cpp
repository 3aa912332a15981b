// The file primitives on a POSIX host: descriptors, pread/pwrite, statvfs.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/host/fd_extras.h"
#include "platform/host/host_file.h"

namespace {

HostFacts facts_of(const struct stat& st) {
  return HostFacts{static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Opens a regular file only: O_NONBLOCK keeps a FIFO or device of the same name
// from stalling the open, and anything but a regular file is refused (DOS opens
// no directory or pipe as a data file). The open's own look at the file tells
// its size and stamp too. The status flags asked for are those given, so
// setting them again without O_NONBLOCK needs no look at what the open made
// of them. Returns the descriptor, or -1 with errno.
int open_regular(const char* host_path, int flags, HostFacts* facts) {
  int fd;
  do {
    fd = open(host_path, flags | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *facts = facts_of(st);
  return fd;
}

int fd_of(HostFile f) { return static_cast<int>(f); }

bool g_last_full = false;
int g_last_errno = 0;

// A write past the file-size limit (SIGXFSZ ignored) is one more kind of full.
bool says_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

}  // namespace

HostFile host_open(const char* path, HostOpen how, bool* writable, HostFacts* facts) {
  int fd = -1;
  HostFacts learned{-1, -1};
  *writable = how != HostOpen::read;
  switch (how) {
    case HostOpen::create:
      do {
        fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      break;
    case HostOpen::create_new:
      do {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      break;
    case HostOpen::append:
      do {
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      break;
    case HostOpen::read:
    case HostOpen::flush: fd = open_regular(path, O_RDONLY, &learned); break;
    case HostOpen::write: fd = open_regular(path, O_WRONLY, &learned); break;
    case HostOpen::read_write: fd = open_regular(path, O_RDWR, &learned); break;
    case HostOpen::update:
      fd = open_regular(path, O_RDWR, &learned);
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        *writable = false;
        fd = open_regular(path, O_RDONLY, &learned);
      }
      break;
  }
  if (fd < 0) g_last_errno = errno;
  if (facts != nullptr) *facts = learned;
  return fd < 0 ? HOST_NO_FILE : static_cast<HostFile>(fd);
}

bool host_close(HostFile f) {
  if (close(fd_of(f)) == 0) return true;
  g_last_full = says_full(errno);
  return false;
}

int64_t host_read(HostFile f, void* buf, size_t n, int64_t offset) {
  for (;;) {
    const ssize_t r = offset < 0 ? read(fd_of(f), buf, n) : pread(fd_of(f), buf, n, static_cast<off_t>(offset));
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

int64_t host_write(HostFile f, const void* buf, size_t n, int64_t offset) {
  for (;;) {
    const ssize_t w = offset < 0 ? write(fd_of(f), buf, n) : pwrite(fd_of(f), buf, n, static_cast<off_t>(offset));
    if (w >= 0) return w;
    if (errno != EINTR) {
      g_last_full = says_full(errno);
      return -1;
    }
  }
}

int64_t host_read_vec(HostFile f, const DosSpan* spans, int count, int64_t offset) {
  for (;;) {
    const int64_t r = fd_read_vec(fd_of(f), spans, count, offset);
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

int64_t host_write_vec(HostFile f, const DosSpan* spans, int count, int64_t offset) {
  for (;;) {
    const int64_t w = fd_write_vec(fd_of(f), spans, count, offset);
    if (w >= 0) return w;
    if (errno != EINTR) {
      g_last_full = says_full(errno);
      return -1;
    }
  }
}

int64_t host_seek(HostFile f, int64_t offset, DosSeek from) {
  const int whence = from == DosSeek::from_start ? SEEK_SET : from == DosSeek::from_current ? SEEK_CUR : SEEK_END;
  const off_t pos = lseek(fd_of(f), static_cast<off_t>(offset), whence);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

bool host_facts(HostFile f, HostFacts* facts) {
  struct stat st;
  if (fstat(fd_of(f), &st) != 0) {
    *facts = HostFacts{-1, -1};
    return false;
  }
  *facts = facts_of(st);
  return true;
}

bool host_sync(HostFile f) { return fsync(fd_of(f)) == 0; }

bool host_sync_dir(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool host_last_full() { return g_last_full; }

void host_start_flush(HostFile f, uint32_t offset, uint32_t n) {
  fd_start_writeback(fd_of(f), offset, n);
}

void host_read_ahead(HostFile f) { fd_advise_read_ahead(fd_of(f)); }

HostReserve host_reserve(HostFile f, uint32_t offset, uint32_t n) {
  const int err = fd_reserve(fd_of(f), offset, n);
  if (err == 0) return HostReserve::reserved;
  if (err == EOPNOTSUPP) return HostReserve::unsupported;
  if (says_full(err)) return HostReserve::full;
  return HostReserve::failed;
}

int64_t host_allocated(HostFile f) {
  struct stat st;
  if (fstat(fd_of(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_blocks) * 512;
}

void host_release_reserve(HostFile f, uint32_t offset, uint32_t n) {
  // Blocks reserved past the end stay allocated after a close, and ext4 does
  // not punch holes past the end. Once the file holds everything up to
  // `offset`, truncating it to the size it has frees them and leaves every
  // byte as it is. Before that, the space between its end and `offset` is
  // still wanted for bytes on their way: only what lies past `offset` goes,
  // where the file system punches there.
  struct stat st;
  if (fstat(fd_of(f), &st) == 0 && st.st_size >= static_cast<off_t>(offset)) {
    int r;
    do {
      r = ftruncate(fd_of(f), st.st_size);
    } while (r != 0 && errno == EINTR);
    return;
  }
  // A hole frees only the blocks it covers whole: one ending inside the
  // reservation's last block would keep that block until the close, on a
  // nearly full disk the very room another file's write needs. Nothing of
  // the file lies past `offset`, so the hole goes on to the next 64 KiB,
  // beyond any block size.
  const off_t end = (static_cast<off_t>(offset) + static_cast<off_t>(n) + 65535) / 65536 * 65536;
  fd_punch(fd_of(f), static_cast<int64_t>(offset), static_cast<int64_t>(end) - static_cast<int64_t>(offset));
}

bool host_file_id(const char* path, int64_t* dev, int64_t* ino) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  *dev = static_cast<int64_t>(st.st_dev);
  *ino = static_cast<int64_t>(st.st_ino);
  return true;
}

// Both run in signal handlers too: errno is put back as it was.
bool host_remove(const char* path) {
  const int saved = errno;
  const bool ok = unlink(path) == 0;
  if (!ok) g_last_errno = errno;
  errno = saved;
  return ok;
}

bool host_rename(const char* from, const char* to) {
  const int saved = errno;
  const bool ok = ::rename(from, to) == 0;
  if (!ok) g_last_errno = errno;
  errno = saved;
  return ok;
}

const char* host_error_text() { return g_last_errno == 0 ? "" : strerror(g_last_errno); }

bool host_error_no_handles() { return g_last_errno == EMFILE || g_last_errno == ENFILE; }

bool host_error_missing() { return g_last_errno == ENOENT; }

HostFile host_lock(const char* path, bool* busy) {
  *busy = false;
  for (int tries = 0; tries < 100; ++tries) {
    int fd;
    do {
      fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      g_last_errno = errno;
      return HOST_NO_FILE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      g_last_errno = EISDIR;
      return HOST_NO_FILE;
    }
    int r;
    do {
      r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      g_last_errno = errno;
      *busy = errno == EWOULDBLOCK;
      close(fd);
      return HOST_NO_FILE;
    }
    // The holder before us removes the name before it lets go: a lock taken
    // on a file no longer under the name guards nothing, and is tried again.
    struct stat now;
    if (lstat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) return static_cast<HostFile>(fd);
    close(fd);
  }
  g_last_errno = EAGAIN;
  *busy = true;
  return HOST_NO_FILE;
}

void host_unlock(HostFile lock, const char* path) {
  unlink(path);
  close(fd_of(lock));
}

void host_guard_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the one just found closed.
    const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) close(got);
  }
}

DosEntry host_entry_kind(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? DosEntry::none : DosEntry::other;
  if (S_ISREG(st.st_mode)) return DosEntry::file;
  if (S_ISLNK(st.st_mode)) return DosEntry::link;
  if (S_ISDIR(st.st_mode)) return DosEntry::directory;
  return DosEntry::other;
}

bool host_copy_mode(const char* from, HostFile to, bool owner_too) {
  struct stat st;
  if (stat(from, &st) != 0) {
    g_last_errno = errno;
    return false;
  }
  // Owner first: a change of owner clears the set-id bits, and the mode then
  // puts back what may stay. A user may give the file only a group of theirs;
  // a refusal keeps what the process gave it. (Both results are looked at:
  // fortified builds refuse a dropped one.) Without the owner the set-id bits
  // are not the copy's to take.
  if (owner_too && fchown(fd_of(to), st.st_uid, st.st_gid) != 0 &&
      fchown(fd_of(to), static_cast<uid_t>(-1), st.st_gid) != 0) {
  }
  if (fchmod(fd_of(to), st.st_mode & (owner_too ? 07777 : 0777)) == 0) return true;
  g_last_errno = errno;
  return false;
}

int64_t host_free_bytes(const char* path) {
  struct statvfs vfs;
  if (statvfs(path, &vfs) != 0) return -1;
  const unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

bool host_exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool host_is_dir(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool host_find_case(const char* dir, char* name, size_t n) {
  DIR* d = opendir(dir[0] == '\0' ? "." : dir);
  if (d == nullptr) return false;
  // An entry's name has at most NAME_MAX bytes: one longer matches none.
  char other[NAME_MAX + 1];
  bool exact = false, any = false;
  while (const dirent* e = readdir(d)) {
    if (strlen(e->d_name) != n || strncasecmp(e->d_name, name, n) != 0) continue;
    if (memcmp(e->d_name, name, n) == 0) {
      exact = true;
      break;
    }
    if (!any) memcpy(other, e->d_name, n);
    any = true;
  }
  closedir(d);
  if (!exact && any) memcpy(name, other, n);
  return exact || any;
}

bool host_list_dir(const char* dir, bool (*take)(void* ctx, const char* name, size_t n), void* ctx) {
  DIR* d = opendir(dir[0] == '\0' ? "." : dir);
  if (d == nullptr) return false;
  bool whole = true;
  errno = 0;
  while (const dirent* e = readdir(d)) {
    const char* s = e->d_name;
    if (s[0] == '.' && (s[1] == '\0' || (s[1] == '.' && s[2] == '\0'))) continue;
    if (!take(ctx, s, strlen(s))) {
      whole = false;
      break;
    }
  }
  if (errno != 0) whole = false;  // readdir's end and its failure look alike but for errno
  closedir(d);
  return whole;
}

// Drives exist here only as KV_DRIVE_X makes them.
bool host_native_drive(char, char*, size_t) { return false; }

namespace {

// The effective user, asked once: the programs never change it. (No
// function-local static: its guard would pull the C++ runtime library into
// programs that do without it.)
bool g_euid_known = false;
uid_t g_euid = 0;

uid_t effective_user() {
  if (!g_euid_known) {
    g_euid = geteuid();
    g_euid_known = true;
  }
  return g_euid;
}

}  // namespace

const char* host_replace_refusal(const char* path, bool* missing) {
  struct stat st;
  const bool there = lstat(path, &st) == 0;
  *missing = !there && errno == ENOENT;
  if (there && !S_ISREG(st.st_mode)) return "not a regular file";
  char dir[HOST_PATH_MAX];
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    strcpy(dir, ".");
  } else {
    const size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (n >= sizeof dir) return "path too long";
    memcpy(dir, path, n);
    dir[n] = '\0';
  }
  // A rename over the name needs write and search permission on the
  // directory for the effective user, as the kernel checks it (access lists
  // and read-only mounts included, which the mode bits do not tell).
  if (faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) != 0) {
    g_last_errno = errno;
    return strerror(errno);
  }
  // The sticky bit refuses only another user's file, and never the
  // superuser: only then is the directory's owner worth asking.
  const uid_t me = effective_user();
  if (!there || me == 0 || st.st_uid == me) return nullptr;
  struct stat d;
  if (stat(dir, &d) != 0) return nullptr;
  if ((d.st_mode & S_ISVTX) != 0 && d.st_uid != me) return "another user's file in a shared (sticky) directory";
  return nullptr;
}

void host_pause_ms(int ms) {
  struct timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void host_ignore_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

void host_kill_self() {
  kill(getpid(), SIGKILL);
  _exit(137);
}
