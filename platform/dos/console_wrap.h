// The output column of the 80-column screen, shared by every host's console.
#pragma once

#include <cstddef>

// Passes text on to `put` (ctx handed back), keeping *col as the column the
// text leaves the cursor at: a carriage return goes back to 0, a backspace one
// back, every shown character (not the continuation bytes of UTF-8) one on.
// With `wrap` (a window wider than the screen) a line break goes out before a
// character that would stand beyond column 79, as the screen wraps there.
void console_wrap(const char* text, size_t n, bool wrap, int* col,
                  void (*put)(const char* p, size_t n, void* ctx), void* ctx);
