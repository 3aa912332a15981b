/*
 * Prepares text for problem reports: one finding per line, and key bytes as hex digits.
 */
#include "isam/report_line.h"

#include <cstdio>

#include "isam/layout.h"

namespace isam::format {

void send_line(line_fn fn, void* ctx, char* line, size_t cap, const char* fmt, va_list ap) {
  if (fn == nullptr) return;
  vsnprintf(line, cap, fmt, ap);
  // Runs over the finished text, so line breaks brought in by the arguments are replaced too.
  for (char* p = line; *p != '\0'; ++p)
    if (*p == '\n' || *p == '\r') *p = ' ';
  fn(ctx, line);
}

const char* hex_bytes(const uint8_t* p, int32_t n, char* out) {
  static const char digits[] = "0123456789abcdef";
  if (n > MAX_KEY) n = MAX_KEY;
  if (n < 0) n = 0;
  for (int32_t i = 0; i < n; ++i) {
    // High half first: 0x3A becomes "3a".
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  out[2 * n] = '\0';
  return out;
}

}  // namespace isam::format
