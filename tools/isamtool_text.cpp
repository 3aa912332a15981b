#include "tools/isamtool_text.h"

#include <cstring>

bool isamtool_dir_text(const char* arg, char* out, size_t cap) {
  if (std::strcmp(arg, "-") == 0) arg = "";
  size_t n = std::strlen(arg);
  if (n + 2 > cap) return false;
  std::memcpy(out, arg, n + 1);
  if (n == 0 || arg[n - 1] == '\\' || arg[n - 1] == '/') return true;
  bool drive = n >= 2 && arg[1] == ':' && ((arg[0] >= 'A' && arg[0] <= 'Z') || (arg[0] >= 'a' && arg[0] <= 'z'));
  out[n] = drive || std::strchr(arg, '\\') != nullptr ? '\\' : '/';
  out[n + 1] = '\0';
  return true;
}

namespace {

// Every byte that is not printable ASCII, but the terminator: 0x01..0x1f, 0x7f..0xff.
struct Unprintable {
  char bytes[31 + 129 + 1];
  Unprintable() : bytes() {
    int k = 0;
    for (int c = 1; c < 0x20; ++c) bytes[k++] = static_cast<char>(c);
    for (int c = 0x7f; c < 0x100; ++c) bytes[k++] = static_cast<char>(c);
  }
};
const Unprintable g_unprintable;

}  // namespace

void isamtool_put_text(FILE* out, const char* text, size_t n) {
  static const char digits[] = "0123456789abcdef";
  size_t i = 0;
  while (i < n) {
    // A run of printable text goes as it is (a zero byte ends the run too).
    size_t j = i + std::strcspn(text + i, g_unprintable.bytes);
    if (j > n) j = n;
    if (j > i) std::fwrite(text + i, 1, j - i, out);
    if (j == n) break;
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
