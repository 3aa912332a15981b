/*
 * Builds a host path from left to right in the caller's buffer: the drive root or a leading slash
 * first, then one component at a time. A component is respelt before the next is appended, so that
 * a lower name is looked up under a directory already spelt as the host has it. Each addition
 * passes one bounds check, and a failure can leave a partial path in out, which the caller must
 * not use.
 */
#include "platform/dos/dos_path.h"

#include <cstring>

namespace {

bool append(char* out, size_t cap, size_t* len, const char* text, size_t n) {
  // The 1 keeps room for the NUL: with cap 16 and *len 10, five more bytes fit and six do not.
  if (*len + n + 1 > cap) return false;
  std::memcpy(out + *len, text, n);
  *len += n;
  out[*len] = '\0';
  return true;
}

// Appends the root of drive `letter` (upper case).
bool append_drive_root(const DosPathHost& host, char letter, char* out, size_t cap, size_t* len) {
  char buf[16];
  const char* root = host.drive_root(letter, buf, sizeof buf);
  if (root == nullptr) return false;
  size_t root_len = std::strlen(root);
  while (root_len > 1 && dos_is_sep(root[root_len - 1])) --root_len;
  if (!append(out, cap, len, root, root_len)) return false;
  if (*len == 1 && dos_is_sep(out[0])) *len = 0;  // a drive mapped to "/" itself
  out[*len] = '\0';
  return true;
}

}  // namespace

bool dos_map_path(const char* dos_path, const DosPathHost& host, char* out, size_t cap, size_t* last) {
  if (last != nullptr) *last = DOS_NO_LAST;
  if (dos_path == nullptr || out == nullptr || cap == 0) return false;
  size_t len = 0;
  out[0] = '\0';
  const char* p = dos_path;

  unsigned char first = static_cast<unsigned char>(p[0]);
  bool has_drive = p[0] != '\0' && p[1] == ':' &&
                   ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'));
  if (has_drive) {
    const char letter = static_cast<char>(first >= 'a' ? first - 'a' + 'A' : first);
    if (!append_drive_root(host, letter, out, cap, &len)) return false;
    p += 2;
    // Both "A:\X" and "A:X" start at the root: a drive's current directory is its root here.
    if (!append(out, cap, &len, "/", 1)) return false;
  } else if (dos_is_sep(p[0])) {
    if (!append(out, cap, &len, "/", 1)) return false;
  }

  while (*p != '\0') {
    while (dos_is_sep(*p)) ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && !dos_is_sep(*p)) ++p;
    size_t dir_len = len;
    if (!append(out, cap, &len, start, static_cast<size_t>(p - start))) return false;
    // "." and ".." have no other spelling, so they are neither respelt nor reported through last.
    if (!(p - start == 1 && start[0] == '.') && !(p - start == 2 && start[0] == '.' && start[1] == '.')) {
      if (last != nullptr && *p == '\0') *last = dir_len;
      else host.match_case(out, dir_len, len);
    }
    if (dos_is_sep(*p)) {
      if (!append(out, cap, &len, "/", 1)) return false;
    }
  }
  if (len == 0) return append(out, cap, &len, ".", 1);
  return true;
}
