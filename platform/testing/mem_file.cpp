// The host's file primitives kept in memory: host_file.h and host_helper.h
// for the fuzz targets, so that the DOS file layer above (dos_file.cpp) is
// the same code they explore as the programs run. See mem_file.h.
#include "platform/testing/mem_file.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/host/host_file.h"
#include "platform/host/host_spans.h"
#include "platform/host/host_helper.h"

namespace {

constexpr int MAX_FILES = 64;
constexpr int MAX_HANDLES = 64;
constexpr size_t NAME_CAP = 600;
// The one run's lock: no file stands for it, and nobody else takes it.
constexpr HostFile LOCK_TOKEN = MAX_HANDLES;

struct File {
  bool in_use;
  bool linked;      // reachable by its name; false once removed or replaced while open
  int open_count;
  char path[NAME_CAP];  // normalized: components joined by "/"
  std::vector<uint8_t> data;
  int64_t changes;  // writes so far: the stamp of a file in memory
};

// An open file, as the host's descriptor would be.
struct Handle {
  int file;         // index + 1; 0 = free
  int64_t pos;
  bool writable;
  bool append;      // every write at the position goes to the end
};

File g_files[MAX_FILES];
// For each file reachable by its name, the hash of that name (see name_hash),
// else 0: a lookup scans these few words and compares names only where they match.
uint32_t g_names[MAX_FILES];
Handle g_handles[MAX_HANDLES];

bool g_last_full = false;
const char* g_error = "";
bool g_no_handles = false;

void fail(const char* why) {
  g_error = why;
  g_no_handles = false;
}

constexpr const char* NO_SUCH_FILE = "No such file or directory";

bool is_sep(char c) { return c == '\\' || c == '/'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Joins the components of a DOS path by "/" (a drive letter in upper case,
// "." dropped). False when it does not fit or names no file (ends with a separator).
bool normalize(const char* path, char* out, size_t cap) {
  if (path == nullptr || cap == 0) return false;
  size_t len = 0;
  const char* p = path;
  auto put = [&](char c) {
    if (len + 1 >= cap) return false;
    out[len++] = c;
    return true;
  };
  if (p[0] != '\0' && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    if (!put(upper(p[0])) || !put(':') || !put('/')) return false;
    p += 2;
  } else if (is_sep(p[0])) {
    if (!put('/')) return false;
  }
  bool any = false;
  while (*p != '\0') {
    while (is_sep(*p)) ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && !is_sep(*p)) ++p;
    if (p - start == 1 && start[0] == '.') continue;
    if (any && !put('/')) return false;
    for (const char* c = start; c < p; ++c)
      if (!put(*c)) return false;
    any = true;
  }
  out[len] = '\0';
  return any && !is_sep(path[std::strlen(path) - 1]);
}

// FNV-1a over the name in upper case, so that names differing in case alone
// hash alike; never 0, which marks no file.
uint32_t name_hash(const char* name) {
  uint32_t h = 2166136261u;
  for (; *name != '\0'; ++name) h = (h ^ static_cast<uint8_t>(upper(*name))) * 16777619u;
  return h == 0 ? 1 : h;
}

bool same_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (upper(*a) != upper(*b)) return false;
  return *a == *b;
}

int find(const char* norm) {
  const uint32_t h = name_hash(norm);
  for (int i = 0; i < MAX_FILES; ++i)
    if (g_names[i] == h && same_name(g_files[i].path, norm)) return i;
  return -1;
}

void release_if_unused(int i) {
  File& f = g_files[i];
  if (f.in_use && !f.linked && f.open_count == 0) {
    f.in_use = false;
    f.data.clear();  // the storage stays for the next file: runs of a fuzz target then free what they take
  }
}

// Takes the name away from file i; its data stays while handles hold it.
void unlink_file(int i) {
  g_files[i].linked = false;
  g_names[i] = 0;
  release_if_unused(i);
}

int new_file(const char* norm) {
  for (int i = 0; i < MAX_FILES; ++i) {
    if (g_files[i].in_use) continue;
    File& f = g_files[i];
    f.in_use = true;
    f.linked = true;
    f.open_count = 0;
    g_names[i] = name_hash(norm);
    std::memcpy(f.path, norm, std::strlen(norm) + 1);
    f.data.clear();
    return i;
  }
  return -1;
}

HostFile new_handle(int file, bool writable, bool append) {
  for (int h = 0; h < MAX_HANDLES; ++h) {
    if (g_handles[h].file != 0) continue;
    g_handles[h] = Handle{file + 1, 0, writable, append};
    ++g_files[file].open_count;
    return h;
  }
  release_if_unused(file);
  g_error = "Too many open files";
  g_no_handles = true;
  return HOST_NO_FILE;
}

Handle* handle_of(HostFile f) {
  if (f < 0 || f >= MAX_HANDLES || g_handles[f].file == 0) return nullptr;
  return &g_handles[f];
}

// The normalized name of a directory text: `path` with or without its
// trailing separator, "" for the current directory. False when it does not fit.
bool normalize_dir(const char* path, char* out, size_t cap) {
  char probe[NAME_CAP + 3];
  size_t dl = std::strlen(path);
  if (dl + 3 > sizeof probe) return false;
  std::memcpy(probe, path, dl);
  if (dl == 0 || !is_sep(path[dl - 1])) probe[dl++] = '/';
  probe[dl] = 'x';  // a name in the directory: the directory text normalizes as a file's would
  probe[dl + 1] = '\0';
  if (!normalize(probe, out, cap)) return false;
  size_t len = std::strlen(out) - 1;  // the directory's own text, before the probe's name
  if (len > 0 && out[len - 1] == '/') --len;
  out[len] = '\0';
  return true;
}

int find_path(const char* path) {
  char norm[NAME_CAP];
  return normalize(path, norm, sizeof norm) ? find(norm) : -1;
}

}  // namespace

// ---- the test side ------------------------------------------------------------

void mem_files_clear() {
  for (Handle& h : g_handles) h = Handle{};
  for (File& f : g_files) {
    f.in_use = false;
    f.open_count = 0;
    f.data.clear();
  }
  for (uint32_t& n : g_names) n = 0;
}

bool mem_file_put(const char* path, const uint8_t* data, size_t n) {
  char norm[NAME_CAP];
  if (!normalize(path, norm, sizeof norm) || n > static_cast<size_t>(MEM_FILE_MAX)) return false;
  int i = find(norm);
  if (i >= 0) unlink_file(i);
  i = new_file(norm);
  if (i < 0) return false;
  g_files[i].data.assign(data, data + n);
  return true;
}

const uint8_t* mem_file_get(const char* path, size_t* n) {
  char norm[NAME_CAP];
  int i = normalize(path, norm, sizeof norm) ? find(norm) : -1;
  if (i < 0) return nullptr;
  *n = g_files[i].data.size();
  static const uint8_t empty = 0;
  return g_files[i].data.empty() ? &empty : g_files[i].data.data();
}

size_t mem_file_list(const char* dir, void (*fn)(void* ctx, const char* name), void* ctx) {
  char norm[NAME_CAP];
  char probe[NAME_CAP + 2];
  size_t dl = std::strlen(dir);
  if (dl + 2 > sizeof probe) return 0;
  std::memcpy(probe, dir, dl);
  probe[dl] = 'x';  // a name in the directory, so that the directory part normalizes as a file's would
  probe[dl + 1] = '\0';
  if (!normalize(probe, norm, sizeof norm)) return 0;
  size_t prefix = std::strlen(norm) - 1;
  size_t count = 0;
  for (const File& f : g_files) {
    if (!f.in_use || !f.linked || std::strlen(f.path) <= prefix) continue;
    bool same_dir = true;
    for (size_t k = 0; k < prefix && same_dir; ++k) same_dir = upper(f.path[k]) == upper(norm[k]);
    if (!same_dir || std::strchr(f.path + prefix, '/') != nullptr) continue;
    ++count;
    if (fn != nullptr) fn(ctx, f.path + prefix);
  }
  return count;
}

// ---- host_file.h ------------------------------------------------------------------

HostFile host_open(const char* path, HostOpen how, bool* writable, HostFacts* facts) {
  *writable = how != HostOpen::read && how != HostOpen::flush;
  if (facts != nullptr) *facts = HostFacts{-1, -1};
  char norm[NAME_CAP];
  if (!normalize(path, norm, sizeof norm)) {
    fail(NO_SUCH_FILE);
    return HOST_NO_FILE;
  }
  int i = find(norm);
  switch (how) {
    case HostOpen::create_new:
      if (i >= 0) {
        fail("File exists");
        return HOST_NO_FILE;
      }
      [[fallthrough]];
    case HostOpen::create:
    case HostOpen::append:
      if (i >= 0 && how == HostOpen::create) {
        g_files[i].data.clear();
        ++g_files[i].changes;
      } else if (i < 0 && (i = new_file(norm)) < 0) {
        fail("No space left on device");
        return HOST_NO_FILE;
      }
      break;
    default:
      if (i < 0) {
        fail(NO_SUCH_FILE);
        return HOST_NO_FILE;
      }
  }
  const HostFile f = new_handle(i, *writable, how == HostOpen::append);
  if (f != HOST_NO_FILE && facts != nullptr) host_facts(f, facts);
  return f;
}

bool host_close(HostFile f) {
  Handle* h = handle_of(f);
  if (h == nullptr) return false;
  const int i = h->file - 1;
  *h = Handle{};
  --g_files[i].open_count;
  release_if_unused(i);
  return true;
}

int64_t host_read(HostFile f, void* buf, size_t n, int64_t offset) {
  Handle* h = handle_of(f);
  if (h == nullptr) return -1;
  const std::vector<uint8_t>& d = g_files[h->file - 1].data;
  const int64_t at = offset >= 0 ? offset : h->pos;
  size_t got = 0;
  if (static_cast<uint64_t>(at) < d.size()) {
    got = d.size() - static_cast<size_t>(at) < n ? d.size() - static_cast<size_t>(at) : n;
    std::memcpy(buf, d.data() + at, got);
  }
  if (offset < 0) h->pos += static_cast<int64_t>(got);
  return static_cast<int64_t>(got);
}

// Writes past MEM_FILE_MAX are the memory layer's full disk; a file opened
// for reading refuses writes as a descriptor would.
int64_t host_write(HostFile f, const void* buf, size_t n, int64_t offset) {
  g_last_full = false;
  Handle* h = handle_of(f);
  if (h == nullptr) return -1;
  File& file = g_files[h->file - 1];
  std::vector<uint8_t>& d = file.data;
  const int64_t at = offset >= 0 ? offset : h->append ? static_cast<int64_t>(d.size()) : h->pos;
  if (!h->writable) return -1;
  if (at + static_cast<int64_t>(n) > static_cast<int64_t>(MEM_FILE_MAX)) {
    g_last_full = true;
    return -1;
  }
  // A gap before the write reads as zeros; bytes past the end are appended,
  // not zero-filled first and then copied over.
  ++file.changes;
  const size_t pos = static_cast<size_t>(at);
  if (pos > d.size()) d.resize(pos, 0);
  const uint8_t* src = static_cast<const uint8_t*>(buf);
  const size_t over = d.size() - pos < n ? d.size() - pos : n;
  if (over != 0) std::memcpy(d.data() + pos, src, over);
  d.insert(d.end(), src + over, src + n);
  if (offset < 0) h->pos = at + static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

// A span at a time, as the memory copies gain nothing from one call. A write
// that would pass MEM_FILE_MAX fails whole, as one host_write of its bytes.
int64_t host_read_vec(HostFile f, const DosSpan* spans, int count, int64_t offset) {
  return host_span_by_span(spans, count, offset,
                           [f](void* at, uint16_t n, int64_t off) { return host_read(f, at, n, off); });
}

int64_t host_write_vec(HostFile f, const DosSpan* spans, int count, int64_t offset) {
  const Handle* h = handle_of(f);
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += spans[i].n;
  if (h != nullptr && h->writable && offset + total > static_cast<int64_t>(MEM_FILE_MAX)) {
    g_last_full = true;
    return -1;
  }
  return host_span_by_span(spans, count, offset,
                           [f](void* at, uint16_t n, int64_t off) { return host_write(f, at, n, off); });
}

int64_t host_seek(HostFile f, int64_t offset, DosSeek from) {
  Handle* h = handle_of(f);
  if (h == nullptr) return -1;
  const int64_t base = from == DosSeek::from_start     ? 0
                       : from == DosSeek::from_current ? h->pos
                                                       : static_cast<int64_t>(g_files[h->file - 1].data.size());
  const int64_t pos = base + offset;
  if (pos < 0) return -1;
  h->pos = pos;
  return pos;
}

bool host_facts(HostFile f, HostFacts* facts) {
  Handle* h = handle_of(f);
  if (h == nullptr) {
    *facts = HostFacts{-1, -1};
    return false;
  }
  const File& file = g_files[h->file - 1];
  *facts = HostFacts{static_cast<int64_t>(file.data.size()), file.changes};
  return true;
}

int64_t host_allocated(HostFile) { return -1; }  // memory files set nothing aside

// Memory is as durable as these files get.
bool host_sync(HostFile f) { return handle_of(f) != nullptr; }

bool host_sync_dir(const char*) { return true; }

void host_start_flush(HostFile, uint32_t, uint32_t) {}

// Every byte is in memory already.
void host_read_ahead(HostFile) {}

// Room is reserved when the bytes would fit within MEM_FILE_MAX; the file's
// size does not change.
HostReserve host_reserve(HostFile f, uint32_t offset, uint32_t n) {
  if (handle_of(f) == nullptr) return HostReserve::failed;
  return static_cast<uint64_t>(offset) + n <= static_cast<uint64_t>(MEM_FILE_MAX) ? HostReserve::reserved
                                                                                  : HostReserve::full;
}

void host_release_reserve(HostFile, uint32_t, uint32_t) {}

bool host_last_full() { return g_last_full; }

// One file system for every drive: device 1; a directory is inode 0.
bool host_file_id(const char* path, int64_t* dev, int64_t* ino) {
  const int i = find_path(path);
  if (i < 0 && !host_is_dir(path)) return false;
  *dev = 1;
  *ino = i + 1;
  return true;
}

bool host_remove(const char* path) {
  const int i = find_path(path);
  if (i < 0) {
    fail(NO_SUCH_FILE);
    return false;
  }
  unlink_file(i);
  return true;
}

bool host_rename(const char* from, const char* to) {
  char a[NAME_CAP], b[NAME_CAP];
  const int i = normalize(from, a, sizeof a) ? find(a) : -1;
  if (i < 0 || !normalize(to, b, sizeof b)) {
    fail(NO_SUCH_FILE);
    return false;
  }
  const int j = find(b);
  if (j == i) return true;
  if (j >= 0) unlink_file(j);
  g_names[i] = name_hash(b);
  std::memcpy(g_files[i].path, b, std::strlen(b) + 1);
  return true;
}

DosEntry host_entry_kind(const char* path) { return find_path(path) >= 0 ? DosEntry::file : DosEntry::none; }

// Memory files keep no permission bits.
bool host_copy_mode(const char* from, HostFile to, bool) {
  if (handle_of(to) == nullptr) return false;
  if (find_path(from) >= 0) return true;
  fail(NO_SUCH_FILE);
  return false;
}

// Every drive is one file system with room to spare.
int64_t host_free_bytes(const char*) { return INT32_MAX; }

// A name that no file holds is a directory: something always stands there
// (and the layer's spelling lookups, which ask this first, cost nothing).
bool host_exists(const char*) { return true; }

// Every directory exists (a file can be made under any directory text), but
// a name that a file holds is that file, not a directory.
bool host_is_dir(const char* path) {
  char norm[NAME_CAP];
  if (path[0] == '\0' || (path[0] == '.' && path[1] == '\0')) return true;
  if (!normalize_dir(path, norm, sizeof norm)) return false;
  return norm[0] == '\0' || find(norm) < 0;
}

// Names match in any letter case already: the spelling stays as typed, and
// no listing is kept to respell them.
bool host_find_case(const char*, char*, size_t) { return false; }

bool host_list_dir(const char*, bool (*)(void*, const char*, size_t), void*) { return false; }

// Every drive letter is a drive, rooted at "X:".
bool host_native_drive(char letter, char* out, size_t cap) {
  if (cap < 3) return false;
  out[0] = letter;
  out[1] = ':';
  out[2] = '\0';
  return true;
}

const char* host_error_text() { return g_error; }

bool host_error_no_handles() { return g_no_handles; }

bool host_error_missing() { return g_error == NO_SUCH_FILE; }

// One program at a time works on memory files: the lock is always free.
HostFile host_lock(const char*, bool* busy) {
  *busy = false;
  return LOCK_TOKEN;
}

void host_unlock(HostFile, const char*) {}

void host_guard_std_streams() {}

// Every name here is a plain file this program may replace.
const char* host_replace_refusal(const char* path, bool* missing) {
  *missing = find_path(path) < 0;
  return nullptr;
}

void host_ignore_size_signal() {}

void host_pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// As a process killed by SIGKILL ends: at once, no exit handlers.
void host_kill_self() { std::_Exit(128 + 9); }

// ---- host_helper.h ---------------------------------------------------------------

// Nothing is deferred in memory: a write is where it will stay.
bool host_flush_behind(HostFile) { return true; }

void host_drop_cached(const char*) {}

void host_start_writing(const char*) {}

void host_prepare_batch(int) {}

void host_helper_wait_idle() {}

void host_helper_end() {}

void host_sync_all(const HostFile* files, int n, const char* dir, bool* ok) {
  for (int i = 0; i < n; ++i) ok[i] = files[i] != HOST_NO_FILE && host_sync(files[i]);
  if (dir != nullptr) ok[n] = host_sync_dir(dir);
}

bool host_release_later(HostFile, uint32_t, uint32_t) { return false; }

void host_release_held() {}

void host_remove_all(const char* const* paths, int n, bool* ok) {
  for (int i = 0; i < n; ++i) ok[i] = paths[i] != nullptr && host_remove(paths[i]);
}
