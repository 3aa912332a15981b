// Stand-in console used only while platform/console.cpp is not in the tree:
// plain byte I/O on standard input and output, enough for piped runs.
#include "platform/console.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {
bool g_ended = false;
}  // namespace

void con_init() {}
void con_restore() {}

void con_write(const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(1, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void con_puts(const char* text) { con_write(text, strlen(text)); }

void con_bell() { con_write("\a", 1); }

int con_get_key() {
  if (g_ended) return -1;
  unsigned char c;
  for (;;) {
    ssize_t r = read(0, &c, 1);
    if (r == 1) break;
    if (r < 0 && errno == EINTR) continue;
    g_ended = true;
    return -1;
  }
  if (c == '\n') return 13;
  return c;
}

int con_read_line(char* buf, size_t cap) {
  size_t n = 0;
  for (;;) {
    int k = con_get_key();
    if (k < 0) {
      if (n == 0) return -1;
      break;
    }
    if (k == 13) break;
    if (n + 1 < cap) buf[n++] = static_cast<char>(k);
  }
  if (cap > 0) buf[n] = '\0';
  return static_cast<int>(n);
}

void con_clear_screen() {}
