// The power-cut model behind the crash fault: what the disk would hold if
// the power went now. A file's contents count as on the disk once flushed
// (fsync), a directory's names once the directory is flushed; until then the
// disk holds what was there before. Copies of the flushed contents are kept
// as files in the directory KV_FAULT_SHADOW names. Only directories in which
// a name was made, replaced or removed are put back by a crash; a file
// written in place in a directory of fixed names is not modelled (the
// programs write only files they made).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault_hooks.h"

namespace {

constexpr int MAX_INODES = 128;
constexpr int MAX_DIRS = 4;
constexpr int MAX_NAMES = 48;
constexpr size_t NAME_LEN = 256;

struct Inode {
  bool used;
  bool gone;  // no name of the running system leads to it any more
  dev_t dev;
  ino_t ino;
};
struct Dir {
  bool used;
  char path[PATH_MAX];
  int n;                     // durable names
  char names[MAX_NAMES][NAME_LEN];
  int16_t inode[MAX_NAMES];  // their files, by Inode index
};

Inode g_inodes[MAX_INODES];
Dir g_dirs[MAX_DIRS];
char g_shadow[PATH_MAX];
bool g_on = false;
char g_buf[65536];
char g_tmp[PATH_MAX + 32];

bool read_shadow_environment() {
  const char* v = std::getenv("KV_FAULT_SHADOW");
  if (v == nullptr || v[0] == '\0' || std::strlen(v) + 16 >= sizeof g_shadow) return false;
  std::memcpy(g_shadow, v, std::strlen(v) + 1);
  g_on = true;
  return true;
}
const bool g_shadow_read = read_shadow_environment();

const char* shadow_of(int idx) {
  std::snprintf(g_tmp, sizeof g_tmp, "%s/i%d", g_shadow, idx);
  return g_tmp;
}

// Copies all of src_fd into the file `dst`, replacing it.
void copy_into(int src_fd, const char* dst) {
  const int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return;
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(src_fd, g_buf, sizeof g_buf, at);
    if (n <= 0) break;
    if (write(out, g_buf, static_cast<size_t>(n)) != n) break;
    at += n;
  }
  close(out);
}

int find_inode(dev_t dev, ino_t ino) {
  for (int i = MAX_INODES - 1; i >= 0; --i)
    if (g_inodes[i].used && !g_inodes[i].gone && g_inodes[i].dev == dev && g_inodes[i].ino == ino) return i;
  return -1;
}

// A new entry whose flushed contents are those of src_fd now, or empty.
int add_inode(dev_t dev, ino_t ino, int src_fd) {
  for (int i = 0; i < MAX_INODES; ++i) {
    if (g_inodes[i].used) continue;
    g_inodes[i] = Inode{true, false, dev, ino};
    if (src_fd >= 0) {
      copy_into(src_fd, shadow_of(i));
    } else {
      const int fd = open(shadow_of(i), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd >= 0) close(fd);
    }
    return i;
  }
  return -1;
}

// The entry of the file at `path`, made from its contents now if new.
int inode_of_path(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int known = find_inode(st.st_dev, st.st_ino);
  if (known >= 0) return known;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int idx = add_inode(st.st_dev, st.st_ino, fd);
  close(fd);
  return idx;
}

void dir_of(const char* path, char* out) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(out, ".");
    return;
  }
  size_t n = static_cast<size_t>(slash - path);
  if (n == 0) n = 1;  // the root
  std::memcpy(out, path, n);
  out[n] = '\0';
}

void normalise_dir(const char* dir, char* out) {
  size_t n = std::strlen(dir);
  while (n > 1 && dir[n - 1] == '/') --n;
  if (n >= PATH_MAX) n = PATH_MAX - 1;
  std::memcpy(out, dir, n);
  out[n] = '\0';
  if (n == 0) std::strcpy(out, ".");
}

// Takes the directory's names now as its flushed names.
void list_names(Dir& d) {
  d.n = 0;
  DIR* h = opendir(d.path);
  if (h == nullptr) return;
  while (const dirent* e = readdir(h)) {
    if (d.n >= MAX_NAMES || std::strlen(e->d_name) >= NAME_LEN) continue;
    char full[PATH_MAX + NAME_LEN + 2];
    std::snprintf(full, sizeof full, "%s/%s", d.path, e->d_name);
    const int idx = inode_of_path(full);
    if (idx < 0) continue;
    std::memcpy(d.names[d.n], e->d_name, std::strlen(e->d_name) + 1);
    d.inode[d.n] = static_cast<int16_t>(idx);
    ++d.n;
  }
  closedir(h);
}

Dir* find_dir(const char* dir) {
  for (Dir& d : g_dirs)
    if (d.used && std::strcmp(d.path, dir) == 0) return &d;
  return nullptr;
}

void track_dir_of(const char* host_path) {
  char dir[PATH_MAX];
  dir_of(host_path, dir);
  if (find_dir(dir) != nullptr) return;
  for (Dir& d : g_dirs) {
    if (d.used) continue;
    d.used = true;
    std::memcpy(d.path, dir, std::strlen(dir) + 1);
    list_names(d);
    return;
  }
}

}  // namespace

bool crash_model_on() { return g_on; }

void crash_before_name_change(const char* host_path) {
  if (g_on) track_dir_of(host_path);
}

void crash_before_create(const char* host_path) {
  if (!g_on) return;
  track_dir_of(host_path);
  inode_of_path(host_path);
}

void crash_created(int fd, const char*) {
  if (!g_on) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || find_inode(st.st_dev, st.st_ino) >= 0) return;
  add_inode(st.st_dev, st.st_ino, -1);
}

void crash_before_write(int fd, const char*) {
  if (!g_on) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || find_inode(st.st_dev, st.st_ino) >= 0) return;
  add_inode(st.st_dev, st.st_ino, fd);
}

void crash_synced(int fd) {
  if (!g_on) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  int idx = find_inode(st.st_dev, st.st_ino);
  if (idx < 0) idx = add_inode(st.st_dev, st.st_ino, -1);
  if (idx >= 0) copy_into(fd, shadow_of(idx));
}

void crash_dir_synced(const char* host_dir) {
  if (!g_on) return;
  char dir[PATH_MAX];
  normalise_dir(host_dir, dir);
  if (Dir* d = find_dir(dir)) list_names(*d);
}

void crash_name_gone(int64_t dev, int64_t ino) {
  if (!g_on) return;
  const int idx = find_inode(static_cast<dev_t>(dev), static_cast<ino_t>(ino));
  if (idx >= 0) g_inodes[idx].gone = true;
}

void crash_now() {
  if (!g_on) return;
  for (Dir& d : g_dirs) {
    if (!d.used) continue;
    char full[PATH_MAX + NAME_LEN + 2];
    if (DIR* h = opendir(d.path)) {
      while (const dirent* e = readdir(h)) {
        std::snprintf(full, sizeof full, "%s/%s", d.path, e->d_name);
        struct stat st;
        if (lstat(full, &st) == 0 && S_ISREG(st.st_mode)) unlink(full);
      }
      closedir(h);
    }
    for (int i = 0; i < d.n; ++i) {
      std::snprintf(full, sizeof full, "%s/%s", d.path, d.names[i]);
      const int src = open(shadow_of(d.inode[i]), O_RDONLY | O_CLOEXEC);
      if (src >= 0) {
        copy_into(src, full);
        close(src);
      }
    }
  }
}
