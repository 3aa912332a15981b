/*
 * Completes directory arguments with a separator, and prints text in runs broken wherever a byte
 * needs escaping.
 */
#include "tools/isamtool_text.h"

#include <cstring>

bool isamtool_dir_text(const char* arg, char* out, size_t cap) {
  if (std::strcmp(arg, "-") == 0) arg = "";
  size_t n = std::strlen(arg);
  // Counts a separator and terminator even if no separator gets added; on false, out is untouched.
  if (n + 2 > cap) return false;
  std::memcpy(out, arg, n + 1);
  // Testing n first keeps arg[n - 1] inside the text.
  if (n == 0 || arg[n - 1] == '\\' || arg[n - 1] == '/') return true;
  bool drive = n >= 2 && arg[1] == ':' && ((arg[0] >= 'A' && arg[0] <= 'Z') || (arg[0] >= 'a' && arg[0] <= 'z'));
  out[n] = drive || std::strchr(arg, '\\') != nullptr ? '\\' : '/';
  out[n + 1] = '\0';
  return true;
}

void isamtool_put_text(FILE* out, const char* text, size_t n) {
  static const char digits[] = "0123456789abcdef";
  size_t i = 0;
  while (i < n) {
    // A run of printable text goes in one write.
    size_t j = i;
    while (j < n && text[j] >= 0x20 && text[j] < 0x7f) ++j;
    if (j > i) std::fwrite(text + i, 1, j - i, out);
    if (j == n) break;
    // Where char is signed, 0xe9 is negative; unsigned, it indexes digits at 14 and 9, giving
    // \xe9.
    unsigned char c = static_cast<unsigned char>(text[j]);
    const char esc[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
    std::fwrite(esc, 1, sizeof esc, out);
    i = j + 1;
  }
}

void isamtool_put_line(FILE* out, const char* line) {
  isamtool_put_text(out, line, std::strlen(line));
  std::fputc('\n', out);
}
