// Bounded text helpers for names and paths (no allocation).
#pragma once

#include <cstddef>

namespace isam {

// Length of s when it is at most max characters, else -1.
int bounded_len(const char* s, int max);
// dir + name + ext into out (PATH_CAP bytes). False, out empty, when the
// directory or the name is longer than its field.
bool join_path(char* out, const char* dir, const char* name, const char* ext);
// Copies s (at most cap - 1 characters, checked by the caller) with its NUL.
void copy_text(char* out, size_t cap, const char* s);

}  // namespace isam
