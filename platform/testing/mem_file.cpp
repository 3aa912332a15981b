// Files by handle, kept in memory. See mem_file.h and dos_file.h.
#include "platform/testing/mem_file.h"

#include <climits>
#include <cstring>
#include <vector>

#include "platform/dos/dos_dir.h"
#include "platform/dos/dos_file.h"

namespace {

constexpr int MAX_FILES = 64;
constexpr int MAX_HANDLES = 64;
constexpr size_t NAME_CAP = 600;

struct File {
  bool in_use;
  bool linked;      // reachable by its name; false once removed or replaced while open
  int open_count;
  char path[NAME_CAP];  // normalized: components joined by "/"
  std::vector<uint8_t> data;
  int64_t changes;  // writes so far: the stamp of a file in memory
};

struct Handle {
  int file;         // index + 1; 0 = free
  uint32_t pos;
  bool writable;
  DosWrites writes;  // what failed through it since it was opened
};

File g_files[MAX_FILES];
// For each file reachable by its name, the hash of that name (see name_hash),
// else 0: a lookup scans these few words and compares names only where they match.
uint32_t g_names[MAX_FILES];
Handle g_handles[MAX_HANDLES];
DosWrites* g_run = nullptr;  // the caller's record of the work under way

void note_failed_write(Handle& h, bool full) {
  ++h.writes.failed;
  if (full) ++h.writes.full;
  if (g_run != nullptr) {
    ++g_run->failed;
    if (full) ++g_run->full;
  }
}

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

int16_t new_handle(int file, bool writable) {
  for (int h = 0; h < MAX_HANDLES; ++h) {
    if (g_handles[h].file != 0) continue;
    g_handles[h] = Handle{file + 1, 0, writable, DosWrites{0, 0}};
    ++g_files[file].open_count;
    return static_cast<int16_t>(h);
  }
  release_if_unused(file);
  return -1;
}

Handle* handle_of(int16_t h) {
  if (h < 0 || h >= MAX_HANDLES || g_handles[h].file == 0) return nullptr;
  return &g_handles[h];
}

int32_t read_at(Handle& h, void* buf, uint16_t n, uint32_t offset) {
  const std::vector<uint8_t>& d = g_files[h.file - 1].data;
  if (offset >= d.size()) return 0;
  size_t got = d.size() - offset < n ? d.size() - offset : n;
  std::memcpy(buf, d.data() + offset, got);
  return static_cast<int32_t>(got);
}

int32_t write_at(Handle& h, const void* buf, uint16_t n, uint32_t offset) {
  std::vector<uint8_t>& d = g_files[h.file - 1].data;
  if (!h.writable || static_cast<uint64_t>(offset) + n > static_cast<uint64_t>(MEM_FILE_MAX)) {
    note_failed_write(h, h.writable);
    return -1;
  }
  // A gap before the write reads as zeros; bytes past the end are appended,
  // not zero-filled first and then copied over.
  ++g_files[h.file - 1].changes;
  if (offset > d.size()) d.resize(offset, 0);
  const uint8_t* src = static_cast<const uint8_t*>(buf);
  const size_t over = d.size() - offset < n ? d.size() - offset : n;
  if (over != 0) std::memcpy(d.data() + offset, src, over);
  d.insert(d.end(), src + over, src + n);
  return n;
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
  g_run = nullptr;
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

// ---- dos_file.h ------------------------------------------------------------------

bool dos_host_path(const char* dos_path, char* out, size_t cap) { return normalize(dos_path, out, cap); }

int16_t dos_create(const char* path) {
  char norm[NAME_CAP];
  if (!normalize(path, norm, sizeof norm)) return -1;
  int i = find(norm);
  if (i >= 0) {
    g_files[i].data.clear();
  } else if ((i = new_file(norm)) < 0) {
    return -1;
  }
  return new_handle(i, true);
}

int16_t dos_create_new(const char* path) {
  char norm[NAME_CAP];
  if (!normalize(path, norm, sizeof norm) || find(norm) >= 0) return -1;
  const int i = new_file(norm);
  return i < 0 ? -1 : new_handle(i, true);
}

const char* dos_error_text() { return ""; }

bool dos_error_no_handles() { return false; }

// One program at a time works on memory files: the lock is always free.
DosLock dos_lock(const char*) { return DosLock::locked; }

void dos_unlock() {}

void dos_guard_std_streams() {}

// Every name here is a plain file this program may replace.
bool dos_replaceable(const char*) { return true; }
void dos_copy_owner_mode(const char*, int16_t) {}
void dos_ignore_size_signal() {}

int16_t dos_open(const char* path, DosAccess access) {
  char norm[NAME_CAP];
  int i = normalize(path, norm, sizeof norm) ? find(norm) : -1;
  if (i < 0) return -1;
  return new_handle(i, access != DosAccess::read);
}

int16_t dos_open_update(const char* path) { return dos_open(path, DosAccess::read_write); }

int16_t dos_close(int16_t handle) {
  Handle* h = handle_of(handle);
  if (h == nullptr) return -1;
  int i = h->file - 1;
  *h = Handle{};
  --g_files[i].open_count;
  release_if_unused(i);
  return 0;
}

int32_t dos_read(int16_t handle, void* buf, uint16_t n) {
  Handle* h = handle_of(handle);
  if (h == nullptr) return -1;
  int32_t got = read_at(*h, buf, n, h->pos);
  if (got > 0) h->pos += static_cast<uint32_t>(got);
  return got;
}

int32_t dos_write(int16_t handle, const void* buf, uint16_t n) {
  Handle* h = handle_of(handle);
  if (h == nullptr) return -1;
  int32_t put = write_at(*h, buf, n, h->pos);
  if (put > 0) h->pos += static_cast<uint32_t>(put);
  return put;
}

int32_t dos_read_at(int16_t handle, void* buf, uint16_t n, uint32_t offset) {
  Handle* h = handle_of(handle);
  return h == nullptr ? -1 : read_at(*h, buf, n, offset);
}

int32_t dos_write_at(int16_t handle, const void* buf, uint16_t n, uint32_t offset) {
  Handle* h = handle_of(handle);
  return h == nullptr ? -1 : write_at(*h, buf, n, offset);
}

int32_t dos_seek(int16_t handle, int32_t offset, DosSeek from) {
  Handle* h = handle_of(handle);
  if (h == nullptr) return -1;
  int64_t base = from == DosSeek::from_start     ? 0
                 : from == DosSeek::from_current ? static_cast<int64_t>(h->pos)
                                                 : static_cast<int64_t>(g_files[h->file - 1].data.size());
  int64_t pos = base + offset;
  if (pos < 0 || pos > INT32_MAX) return -1;
  h->pos = static_cast<uint32_t>(pos);
  return static_cast<int32_t>(pos);
}

int32_t dos_file_size(int16_t handle) {
  Handle* h = handle_of(handle);
  return h == nullptr ? -1 : static_cast<int32_t>(g_files[h->file - 1].data.size());
}

int64_t dos_file_stamp(int16_t handle) {
  Handle* h = handle_of(handle);
  return h == nullptr ? -1 : g_files[h->file - 1].changes;
}

bool dos_remove(const char* path) {
  char norm[NAME_CAP];
  int i = normalize(path, norm, sizeof norm) ? find(norm) : -1;
  if (i < 0) return false;
  unlink_file(i);
  return true;
}

DosEntry dos_entry_kind(const char* path) {
  char norm[NAME_CAP];
  return normalize(path, norm, sizeof norm) && find(norm) >= 0 ? DosEntry::file : DosEntry::none;
}

// Memory files keep no permission bits.
bool dos_copy_mode(const char* from_path, int16_t handle) {
  char norm[NAME_CAP];
  return handle_of(handle) != nullptr && normalize(from_path, norm, sizeof norm) && find(norm) >= 0;
}

bool dos_rename(const char* from, const char* to) {
  char a[NAME_CAP], b[NAME_CAP];
  if (!normalize(from, a, sizeof a) || !normalize(to, b, sizeof b)) return false;
  int i = find(a);
  if (i < 0) return false;
  int j = find(b);
  if (j == i) return true;
  if (j >= 0) unlink_file(j);
  g_names[i] = name_hash(b);
  std::memcpy(g_files[i].path, b, std::strlen(b) + 1);
  return true;
}

// Every drive is one file system with room to spare.
int32_t dos_free_space(int16_t drive, const char*, uint64_t* fs_id) {
  if (drive < 0 || drive > 26) return -1;
  if (fs_id != nullptr) *fs_id = 1;
  return INT32_MAX;
}

void dos_disk_reset() {}

DosWrites dos_handle_writes(int16_t handle) {
  const Handle* h = handle_of(handle);
  return h == nullptr ? DosWrites{0, 0} : h->writes;
}

DosWrites* dos_watch_writes(DosWrites* run) {
  DosWrites* before = g_run;
  if (run != nullptr) *run = DosWrites{0, 0};
  g_run = run;
  return before;
}

bool dos_drive_mapped(char letter) { return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'); }

// Memory is as durable as these files get: flushing a file that exists, or
// the names of any directory, always succeeds.
bool dos_flush_file(const char* path) {
  char norm[NAME_CAP];
  return normalize(path, norm, sizeof norm) && find(norm) >= 0;
}

bool dos_sync_dir(const char*) { return true; }


// Nothing is deferred in memory: a write is where it will stay.
void dos_start_flush(int16_t, uint32_t, uint32_t) {}

void dos_drop_cached(const char*) {}

void dos_end_background() {}

// Room is reserved when the bytes would fit within MEM_FILE_MAX; the file's
// size does not change.
int dos_reserve(int16_t handle, uint32_t offset, uint32_t n, bool last_try) {
  Handle* h = handle_of(handle);
  if (h == nullptr || !h->writable) {
    if (h != nullptr) note_failed_write(*h, false);
    else if (g_run != nullptr) ++g_run->failed;
    return -1;
  }
  // Writes beyond MEM_FILE_MAX are the memory layer's full disk.
  if (static_cast<uint64_t>(offset) + n <= static_cast<uint64_t>(MEM_FILE_MAX)) return 1;
  if (last_try) note_failed_write(*h, true);
  return 0;
}

void dos_release_reserve(int16_t, uint32_t, uint32_t) {}

int64_t dos_allocated_bytes(int16_t) { return -1; }  // memory files set nothing aside

// ---- dos_dir.h -------------------------------------------------------------------

// Every directory exists (a file can be made under any directory text), but a
// name that a file holds is that file, not a directory.
bool dos_is_directory(const char* dir_text) {
  if (dir_text == nullptr) return false;
  if (dir_text[0] == '\0') return true;
  char norm[NAME_CAP];
  char probe[NAME_CAP + 3];
  size_t dl = std::strlen(dir_text);
  if (dl + 3 > sizeof probe) return false;
  std::memcpy(probe, dir_text, dl);
  if (!is_sep(dir_text[dl - 1])) probe[dl++] = '\\';
  probe[dl] = 'x';  // a name in the directory: the directory text normalizes as a file's would
  probe[dl + 1] = '\0';
  if (!normalize(probe, norm, sizeof norm)) return false;
  size_t len = std::strlen(norm) - 1;  // the directory's own text, before the probe's name
  if (len > 0 && norm[len - 1] == '/') --len;
  norm[len] = '\0';
  return len == 0 || find(norm) < 0;
}
