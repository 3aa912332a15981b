/*
 * Fetches terminal sequences through terminfo: ti_get finds nothing until ti_load has succeeded,
 * and its results, like those of ti_expand2, pass through copy_unpadded into the caller's buffer.
 */
#include "platform/host/terminfo.h"

#include <curses.h>
#include <term.h>

namespace {

bool loaded = false;

// Padding ($<5>, $<2*/>) is a delay for slow terminals, not output.
size_t copy_unpadded(const char* s, char* out, size_t cap) {
  size_t n = 0;
  for (size_t i = 0; s[i] != '\0'; ++i) {
    if (s[i] == '$' && s[i + 1] == '<') {
      size_t j = i + 2;
      while (s[j] != '\0' && s[j] != '>') ++j;
      // An unclosed mark is copied as ordinary text; "a$<5>b" gives "ab".
      if (s[j] == '>') {
        i = j;
        continue;
      }
    }
    // One byte stays free for the terminator: cap 4 takes three characters, and a fourth returns
    // 0.
    if (n + 1 >= cap) return 0;
    out[n++] = s[i];
  }
  if (cap == 0) return 0;
  out[n] = '\0';
  return n;
}

}  // namespace

bool ti_load(int fd) {
  if (loaded) return true;
  int err = 0;
  // With a null error pointer, setupterm would end the program on failure.
  loaded = setupterm(nullptr, fd, &err) == OK;
  return loaded;
}

size_t ti_get(const char* name, char* out, size_t cap) {
  if (!loaded) return 0;
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return 0;
  return copy_unpadded(s, out, cap);
}

size_t ti_expand2(const char* format, int a, int b, char* out, size_t cap) {
  if (format == nullptr || format[0] == '\0') return 0;
  const char* s = tiparm(format, a, b);
  if (s == nullptr) return 0;
  return copy_unpadded(s, out, cap);
}
