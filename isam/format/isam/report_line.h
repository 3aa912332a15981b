// One problem, one line: the readers' reports hand each finding to their
// caller as a single line of text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace isam::format {

using line_fn = void (*)(void* ctx, const char* line);

// Formats fmt with ap into line (cap bytes, cut to fit), turns line breaks
// into spaces and hands the line to fn; nothing when fn is null.
void send_line(line_fn fn, void* ctx, char* line, size_t cap, const char* fmt, va_list ap);

// Lower-case hex of n bytes (0 <= n <= MAX_KEY, clamped) into out, which
// holds 2 * MAX_KEY + 1. Returns out.
const char* hex_bytes(const uint8_t* p, int32_t n, char* out);

}  // namespace isam::format
