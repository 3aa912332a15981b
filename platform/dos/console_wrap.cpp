/*
 * Walks the text once, counting the column, and passes it on in unbroken runs cut only where a
 * line break goes in.
 */
#include "platform/dos/console_wrap.h"

#include <cstdint>

namespace {

constexpr int SCREEN_COLS = 80;

bool shown(uint8_t c) { return c >= 0x20 && c != 0x7f && (c & 0xc0) != 0x80; }

}  // namespace

void console_wrap(const char* text, size_t n, bool wrap, int* col,
                  void (*put)(const char* p, size_t n, void* ctx), void* ctx) {
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '\r') {
      *col = 0;
    } else if (c == '\b') {
      if (wrap && *col > 0) --*col;
    } else if (shown(c)) {
      // The break waits for the next shown character, so 80 characters followed by a carriage
      // return get none.
      if (wrap && *col >= SCREEN_COLS) {
        put(text + from, i - from, ctx);
        from = i;
        put("\r\n", 2, ctx);
        *col = 0;
      }
      ++*col;
    }
  }
  put(text + from, n - from, ctx);
}
