// The power-cut model behind the crash fault: what the disk would hold if
// the power went now. A file's contents count as on the disk once flushed
// (fsync), a directory's names once the directory is flushed; until then the
// disk holds what was there before, together with any of the name changes
// made since, in any order (a disk without a journal, or one that writes its
// blocks as it likes): KV_FAULT_PERSIST is a string of 0 and 1, one for each
// change not yet flushed in the order made, and those marked 1 are kept (all
// others, and all when it is unset, are lost). KV_FAULT_PENDING=PATH makes the
// crash write the number of such changes to PATH, so that a test can walk
// every choice. A batch of flushes made at the same time (files, and a
// directory's names with them) reaches the disk in any order: a cut amid one
// keeps the members KV_FAULT_BATCH marks 1 (one character a file in the
// batch's order, then one for the directory), as if each had ended, and
// loses the others; KV_FAULT_PENDING writes the batch's size after the
// changes' count ("7 6"; 0 when no batch is under way). Copies of the flushed contents are kept
// as files in the directory KV_FAULT_SHADOW names. Only directories in which
// a name was made, replaced or removed are put back by a crash; a file
// written in place in a directory of fixed names is not modelled (the
// programs write only files they made).
//
// The model's own bookkeeping is here; the host's calls under it are behind
// platform/host/crash_host.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/crash_host.h"
#include "platform/host/host_file.h"
#include "platform/testing/fault_hooks.h"

namespace {

constexpr int MAX_INODES = 128;
constexpr int MAX_DIRS = 4;
constexpr int MAX_NAMES = 48;
constexpr size_t NAME_LEN = 256;

struct Inode {
  bool used;
  bool gone;  // no name of the running system leads to it any more
  int64_t dev;
  int64_t ino;
};
struct Dir {
  bool used;
  char path[HOST_PATH_MAX];
  int n;                     // durable names
  char names[MAX_NAMES][NAME_LEN];
  int16_t inode[MAX_NAMES];  // their files, by Inode index
};

// A change of a name not yet flushed with its directory.
constexpr int MAX_OPS = 64;
struct NameOp {
  int16_t dir;    // by Dir index
  char kind;      // 'c' made, 'r' renamed, 'd' removed
  int16_t inode;  // the file the name leads to after a 'c' or 'r'
  char a[NAME_LEN];
  char b[NAME_LEN];
};

// The batch of flushes under way, from crash_batch_begin to crash_batch_end.
constexpr int MAX_BATCH = 16;
struct Batch {
  bool on;
  int n;             // files
  int fd[MAX_BATCH];
  bool has_dir;
  char dir[HOST_PATH_MAX];
};

Inode g_inodes[MAX_INODES];
Batch g_batch;
Dir g_dirs[MAX_DIRS];
NameOp g_ops[MAX_OPS];
int g_n_ops = 0;
char g_shadow[HOST_PATH_MAX];
bool g_on = false;
char g_tmp[HOST_PATH_MAX + 32];

bool read_shadow_environment() {
  if (!crash_host_available()) return false;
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

int find_inode(int64_t dev, int64_t ino) {
  for (int i = MAX_INODES - 1; i >= 0; --i)
    if (g_inodes[i].used && !g_inodes[i].gone && g_inodes[i].dev == dev && g_inodes[i].ino == ino) return i;
  return -1;
}

int free_inode() {
  for (int i = 0; i < MAX_INODES; ++i)
    if (!g_inodes[i].used) return i;
  return -1;
}

// A new entry whose flushed contents are those of src_fd now, or empty.
int add_inode(int64_t dev, int64_t ino, int src_fd) {
  const int i = free_inode();
  if (i < 0) return -1;
  g_inodes[i] = Inode{true, false, dev, ino};
  crash_host_copy_fd(src_fd, shadow_of(i));
  return i;
}

// The entry of the file at `path`, made from its contents now if new.
int inode_of_path(const char* path) {
  int64_t dev = 0, ino = 0;
  if (!crash_host_path_id(path, &dev, &ino)) return -1;
  const int known = find_inode(dev, ino);
  if (known >= 0) return known;
  const int i = free_inode();
  if (i < 0 || !crash_host_copy_path(path, shadow_of(i))) return -1;
  g_inodes[i] = Inode{true, false, dev, ino};
  return i;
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
  if (n >= HOST_PATH_MAX) n = HOST_PATH_MAX - 1;
  std::memcpy(out, dir, n);
  out[n] = '\0';
  if (n == 0) std::strcpy(out, ".");
}

// One name of the directory being listed, kept when it leads to a regular file.
void keep_name(void* ctx, const char* name) {
  Dir& d = *static_cast<Dir*>(ctx);
  if (d.n >= MAX_NAMES || std::strlen(name) >= NAME_LEN) return;
  char full[HOST_PATH_MAX + NAME_LEN + 2];
  std::snprintf(full, sizeof full, "%s/%s", d.path, name);
  const int idx = inode_of_path(full);
  if (idx < 0) return;
  std::memcpy(d.names[d.n], name, std::strlen(name) + 1);
  d.inode[d.n] = static_cast<int16_t>(idx);
  ++d.n;
}

// Takes the directory's names now as its flushed names.
void list_names(Dir& d) {
  d.n = 0;
  crash_host_list(d.path, keep_name, &d);
}

Dir* find_dir(const char* dir) {
  for (Dir& d : g_dirs)
    if (d.used && std::strcmp(d.path, dir) == 0) return &d;
  return nullptr;
}

void track_dir_of(const char* host_path) {
  char dir[HOST_PATH_MAX];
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
  int64_t dev = 0, ino = 0;
  if (!crash_host_fd_id(fd, &dev, &ino) || find_inode(dev, ino) >= 0) return;
  add_inode(dev, ino, -1);
}

void crash_before_write(int fd, const char*) {
  if (!g_on) return;
  int64_t dev = 0, ino = 0;
  if (!crash_host_fd_id(fd, &dev, &ino) || find_inode(dev, ino) >= 0) return;
  add_inode(dev, ino, fd);
}

void crash_synced(int fd) {
  if (!g_on) return;
  int64_t dev = 0, ino = 0;
  if (!crash_host_fd_id(fd, &dev, &ino)) return;
  int idx = find_inode(dev, ino);
  if (idx < 0) idx = add_inode(dev, ino, -1);
  if (idx >= 0) crash_host_copy_fd(fd, shadow_of(idx));
}

void crash_dir_synced(const char* host_dir) {
  if (!g_on) return;
  char dir[HOST_PATH_MAX];
  normalise_dir(host_dir, dir);
  Dir* d = find_dir(dir);
  if (d == nullptr) return;
  list_names(*d);
  // Its changes are on the disk now: no longer a choice.
  const int16_t di = static_cast<int16_t>(d - g_dirs);
  int kept = 0;
  for (int i = 0; i < g_n_ops; ++i)
    if (g_ops[i].dir != di) g_ops[kept++] = g_ops[i];
  g_n_ops = kept;
}

void crash_batch_begin(const int* fds, int n, const char* host_dir) {
  if (!g_on) return;
  g_batch.on = true;
  g_batch.n = n < MAX_BATCH ? n : MAX_BATCH;
  for (int i = 0; i < g_batch.n; ++i) g_batch.fd[i] = fds[i];
  g_batch.has_dir = host_dir != nullptr && std::strlen(host_dir) < HOST_PATH_MAX;
  if (g_batch.has_dir) normalise_dir(host_dir, g_batch.dir);
}

void crash_batch_end() { g_batch.on = false; }

void crash_name_op(char kind, const char* a, const char* b) {
  if (!g_on || g_n_ops >= MAX_OPS) return;
  char dir[HOST_PATH_MAX];
  dir_of(a, dir);
  const Dir* d = find_dir(dir);
  if (d == nullptr) return;
  const char* base_a = std::strrchr(a, '/');
  base_a = base_a == nullptr ? a : base_a + 1;
  const char* base_b = "";
  if (b != nullptr) {
    base_b = std::strrchr(b, '/');
    base_b = base_b == nullptr ? b : base_b + 1;
  }
  if (std::strlen(base_a) >= NAME_LEN || std::strlen(base_b) >= NAME_LEN) return;
  NameOp& op = g_ops[g_n_ops++];
  op.dir = static_cast<int16_t>(d - g_dirs);
  op.kind = kind;
  op.inode = static_cast<int16_t>(kind == 'c' ? inode_of_path(a) : kind == 'r' ? inode_of_path(b) : -1);
  std::memcpy(op.a, base_a, std::strlen(base_a) + 1);
  std::memcpy(op.b, base_b, std::strlen(base_b) + 1);
}

void crash_name_gone(int64_t dev, int64_t ino) {
  if (!g_on) return;
  const int idx = find_inode(dev, ino);
  if (idx >= 0) g_inodes[idx].gone = true;
}

namespace {

int name_at(const Dir& d, const char* name) {
  for (int i = 0; i < d.n; ++i)
    if (std::strcmp(d.names[i], name) == 0) return i;
  return -1;
}

void drop_name(Dir& d, const char* name) {
  const int at = name_at(d, name);
  if (at < 0) return;
  --d.n;
  std::memcpy(d.names[at], d.names[d.n], NAME_LEN);
  d.inode[at] = d.inode[d.n];
}

void set_name(Dir& d, const char* name, int16_t inode) {
  if (inode < 0) return;
  int at = name_at(d, name);
  if (at < 0) {
    if (d.n >= MAX_NAMES) return;
    at = d.n++;
    std::memcpy(d.names[at], name, std::strlen(name) + 1);
  }
  d.inode[at] = inode;
}

// The members of the batch under way that KV_FAULT_BATCH keeps: their
// contents taken as flushed; the directory's index when its names are
// (-1 otherwise), whose changes are then all on the disk.
int apply_kept_batch() {
  if (!g_batch.on) return -1;
  const char* keep = std::getenv("KV_FAULT_BATCH");
  const size_t n_keep = keep == nullptr ? 0 : std::strlen(keep);
  for (int i = 0; i < g_batch.n; ++i)
    if (static_cast<size_t>(i) < n_keep && keep[i] == '1' && g_batch.fd[i] >= 0) crash_synced(g_batch.fd[i]);
  if (!g_batch.has_dir || static_cast<size_t>(g_batch.n) >= n_keep || keep[g_batch.n] != '1') return -1;
  const Dir* d = find_dir(g_batch.dir);
  return d == nullptr ? -1 : static_cast<int>(d - g_dirs);
}

// The durable names with the changes KV_FAULT_PERSIST keeps laid over them,
// and all of those of directory `flushed` (-1: none).
void apply_kept_changes(int flushed) {
  const char* keep = std::getenv("KV_FAULT_PERSIST");
  if (const char* report = std::getenv("KV_FAULT_PENDING")) {
    if (FILE* f = std::fopen(report, "w")) {
      const int batch = g_batch.on ? g_batch.n + (g_batch.has_dir ? 1 : 0) : 0;
      std::fprintf(f, "%d %d\n", g_n_ops, batch);
      std::fclose(f);
    }
  }
  const size_t n_keep = keep == nullptr ? 0 : std::strlen(keep);
  for (int i = 0; i < g_n_ops; ++i) {
    const NameOp& op = g_ops[i];
    const bool kept = op.dir == flushed || (static_cast<size_t>(i) < n_keep && keep[i] == '1');
    if (!kept) continue;
    Dir& d = g_dirs[op.dir];
    if (op.kind == 'c') {
      set_name(d, op.a, op.inode);
    } else if (op.kind == 'r') {
      drop_name(d, op.a);
      set_name(d, op.b, op.inode);
    } else {
      drop_name(d, op.a);
    }
  }
}

}  // namespace

void crash_now() {
  if (!g_on) return;
  apply_kept_changes(apply_kept_batch());
  for (Dir& d : g_dirs) {
    if (!d.used) continue;
    crash_host_remove_files(d.path);
    char full[HOST_PATH_MAX + NAME_LEN + 2];
    for (int i = 0; i < d.n; ++i) {
      std::snprintf(full, sizeof full, "%s/%s", d.path, d.names[i]);
      crash_host_copy_path(shadow_of(d.inode[i]), full);
    }
  }
}
