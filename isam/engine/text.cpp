/*
 * Measures, joins and copies C strings within fixed bounds, so an overlong path part is refused
 * while copy_text cuts its text to fit.
 */
#include "isam/text.h"

#include <cstring>

#include "isam/tables.h"

namespace isam {

int bounded_len(const char* s, int max) {
  // Looks at max + 1 bytes: with max 8, eight characters give 8 and nine give -1.
  for (int i = 0; i <= max; ++i)
    if (s[i] == '\0') return i;
  return -1;
}

bool join_path(char* out, const char* dir, const char* name, const char* ext) {
  out[0] = '\0';
  int dl = bounded_len(dir, DIR_MAX_LEN);
  int nl = bounded_len(name, NAME_MAX_LEN);
  int el = bounded_len(ext, 4);
  if (dl < 0 || nl < 0 || el < 0) return false;
  // No separator is added, so dir brings its own; out needs up to 64 + 8 + 4 + 1 = 77 bytes.
  std::memcpy(out, dir, size_t(dl));
  std::memcpy(out + dl, name, size_t(nl));
  std::memcpy(out + dl + nl, ext, size_t(el));
  out[dl + nl + el] = '\0';
  return true;
}

void copy_text(char* out, size_t cap, const char* s) {
  size_t i = 0;
  for (; i + 1 < cap && s[i] != '\0'; ++i) out[i] = s[i];
  out[i] = '\0';
}

}  // namespace isam
