// The power-cut model's host calls on a POSIX host.
#include "platform/host/crash_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace {

// Tells files apart by device and inode number, copies them whole and walks directories, all with
// direct POSIX calls. A copy by path opens its source and hands the descriptor to the copy by
// descriptor, which moves the bytes through this one static buffer, so two copies must not run at
// once.
char g_buf[65536];

// Returns true so that it can follow && in the callers: the outputs are written only after the
// stat has succeeded.
bool id_of(const struct stat& st, int64_t* dev, int64_t* ino) {
  *dev = static_cast<int64_t>(st.st_dev);
  *ino = static_cast<int64_t>(st.st_ino);
  return true;
}

}  // namespace

bool crash_host_available() { return true; }

bool crash_host_fd_id(int fd, int64_t* dev, int64_t* ino) {
  struct stat st;
  return fstat(fd, &st) == 0 && id_of(st, dev, ino);
}

bool crash_host_path_id(const char* path, int64_t* dev, int64_t* ino) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && id_of(st, dev, ino);
}

void crash_host_copy_fd(int src_fd, const char* dst) {
  const int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return;
  off_t at = 0;
  while (src_fd >= 0) {
    // pread leaves the descriptor's own file position alone, so its owner can go on using it.
    // 150000 bytes come as 65536, 65536 and 18928, then 0 ends the loop.
    const ssize_t n = pread(src_fd, g_buf, sizeof g_buf, at);
    if (n <= 0) break;
    if (write(out, g_buf, static_cast<size_t>(n)) != n) break;
    at += n;
  }
  close(out);
}

bool crash_host_copy_path(const char* src, const char* dst) {
  const int fd = open(src, O_RDONLY | O_CLOEXEC);
  // Checked before dst is opened, since that open would empty it.
  if (fd < 0) return false;
  crash_host_copy_fd(fd, dst);
  close(fd);
  return true;
}

bool crash_host_list(const char* dir, void (*each)(void* ctx, const char* name), void* ctx) {
  DIR* h = opendir(dir);
  if (h == nullptr) return false;
  while (const dirent* e = readdir(h)) each(ctx, e->d_name);
  closedir(h);
  return true;
}

void crash_host_remove_files(const char* dir) {
  DIR* h = opendir(dir);
  if (h == nullptr) return;
  char full[PATH_MAX + 258];
  while (const dirent* e = readdir(h)) {
    std::snprintf(full, sizeof full, "%s/%s", dir, e->d_name);
    struct stat st;
    // With stat, a link to a regular file would pass this test and be removed.
    if (lstat(full, &st) == 0 && S_ISREG(st.st_mode)) unlink(full);
  }
  closedir(h);
}
