// The terminal's own control and key sequences, from its terminfo entry
// (ncurses' libtinfo). Kept apart so that term.h's macros stay in one file.
#pragma once

#include <cstddef>

// Loads the entry named by $TERM for the terminal on `fd`. Returns false when
// there is none; every lookup then finds nothing.
bool ti_load(int fd);

// Copies a string capability of the loaded entry ("clear", "kf1", ...) into
// out[0..cap), padding marks ($<..>) left out. Returns the length, 0 when the
// entry lacks it or it does not fit.
size_t ti_get(const char* name, char* out, size_t cap);

// Expands `format` (a capability text with two numeric parameters, such as a
// cursor address or a scroll region) into out[0..cap). Returns the length, 0
// if it failed or did not fit.
size_t ti_expand2(const char* format, int a, int b, char* out, size_t cap);
