/*
 * Texts and pages go through out_chars, which adds the carriage returns; bell and keys pass
 * straight to the console layer.
 */
#include "install/console_ops.h"

#include "platform/dos/console.h"

void out_chars(const char* text, size_t n) {
  // Translated through a small buffer so that a page line leaves in one write.
  char buf[256];
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    // A line feed takes two bytes, so flushing from 255 used keeps its CR and LF in one write.
    if (used + 2 > sizeof buf) {
      con_write(buf, used);
      used = 0;
    }
    if (text[i] == '\n') buf[used++] = '\r';
    buf[used++] = text[i];
  }
  if (used > 0) con_write(buf, used);
}

void out_text(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  out_chars(text, n);
}

void print_page(Page page) {
  for (size_t i = 0; page[i][0] != '\0'; ++i) {
    out_text("\n");
    out_text(page[i]);
  }
}

void beep() { con_bell(); }

int16_t get_key() {
  int k = con_get_key();
  // ask_printer tests for exactly -1, so every negative result becomes that.
  return static_cast<int16_t>(k < 0 ? -1 : k);
}

int16_t fold_upper(int16_t key) {
  return static_cast<int16_t>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
}
