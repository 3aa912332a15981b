// The listing of the locked directory: names packed into one static pool,
// found by a walk over at most DOS_NAMES_MOST entries (a walk costs far less
// than the host's directory read it stands for).
#include "platform/dos/dos_names.h"

#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/host/host_file.h"

namespace {

enum State : int { NONE, PENDING, READY, TOO_LARGE };

struct Entry {
  uint16_t at;   // offset in the pool
  uint16_t len;  // bytes of the name
};

volatile sig_atomic_t g_state = NONE;
char g_dir[HOST_PATH_MAX];
size_t g_dir_len = 0;
Entry g_entry[DOS_NAMES_MOST];
int g_count = 0;
char g_pool[DOS_NAMES_BYTES];
size_t g_used = 0;  // pool bytes taken, names removed since included

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_but_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Packs the names still listed to the start of the pool.
void compact() {
  static char moved[DOS_NAMES_BYTES];
  size_t at = 0;
  for (int i = 0; i < g_count; ++i) {
    std::memcpy(moved + at, g_pool + g_entry[i].at, g_entry[i].len);
    g_entry[i].at = static_cast<uint16_t>(at);
    at += g_entry[i].len;
  }
  std::memcpy(g_pool, moved, at);
  g_used = at;
}

// Adds a name; false when the listing has no room for it.
bool add(const char* name, size_t n) {
  if (g_count == DOS_NAMES_MOST || n > DOS_NAMES_BYTES) return false;
  if (g_used + n > DOS_NAMES_BYTES) compact();
  if (g_used + n > DOS_NAMES_BYTES) return false;
  std::memcpy(g_pool + g_used, name, n);
  g_entry[g_count++] = Entry{static_cast<uint16_t>(g_used), static_cast<uint16_t>(n)};
  g_used += n;
  return true;
}

bool take(void*, const char* name, size_t n) { return add(name, n); }

// The entry of exactly this spelling, else -1.
int exact(const char* name, size_t n) {
  for (int i = 0; i < g_count; ++i)
    if (g_entry[i].len == n && std::memcmp(g_pool + g_entry[i].at, name, n) == 0) return i;
  return -1;
}

// Reads the directory once, on the first lookup there.
bool ready() {
  if (g_state == PENDING) {
    g_count = 0;
    g_used = 0;
    g_dir[g_dir_len] = '\0';
    g_state = host_list_dir(g_dir, take, nullptr) ? READY : TOO_LARGE;
  }
  return g_state == READY;
}

// The name of `path` when it lies in the held directory (and its listing is
// kept), else nullptr.
const char* name_in_held(const char* path) {
  if (g_state != READY && g_state != PENDING) return nullptr;
  if (std::strncmp(path, g_dir, g_dir_len) != 0) return nullptr;
  const char* name = path + g_dir_len;
  if (name[0] == '\0' || std::strchr(name, '/') != nullptr) return nullptr;
  return ready() ? name : nullptr;
}

}  // namespace

void names_hold(const char* dir, size_t n) {
  if (n >= sizeof g_dir) return;
  std::memcpy(g_dir, dir, n);
  g_dir[n] = '\0';
  g_dir_len = n;
  g_state = PENDING;
}

void names_drop() { g_state = NONE; }

bool names_spell(char* path, size_t dir_len, size_t len) {
  if (g_state == NONE || dir_len != g_dir_len || std::memcmp(path, g_dir, dir_len) != 0 || !ready()) return false;
  const size_t n = len - dir_len;
  char* name = path + dir_len;
  if (exact(name, n) >= 0) return true;
  for (int i = 0; i < g_count; ++i) {
    if (g_entry[i].len == n && same_but_case(g_pool + g_entry[i].at, name, n)) {
      std::memcpy(name, g_pool + g_entry[i].at, n);
      return true;
    }
  }
  return true;
}

void names_made(const char* path) {
  const char* name = name_in_held(path);
  if (name == nullptr) return;
  const size_t n = std::strlen(name);
  // Past the room kept, the listing would miss this name: reading the
  // directory at each lookup again is what stays true.
  if (exact(name, n) < 0 && !add(name, n)) g_state = TOO_LARGE;
}

void names_gone(const char* path) {
  const char* name = name_in_held(path);
  if (name == nullptr) return;
  const int i = exact(name, std::strlen(name));
  if (i >= 0) g_entry[i] = g_entry[--g_count];
}
