// The install utility's console operations: text output with CR LF line
// breaks, pages, the bell and single keys.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes a NUL-terminated text to standard output, every line feed as CR LF.
void out_text(const char* text);

// Writes n bytes of text to standard output, every line feed as CR LF.
void out_chars(const char* text, size_t n);

// A text page: line texts ended by an empty entry (the empty entry is no line).
using Page = const char* const*;

// For each line of the page: a line break, then the line. The cursor rests at
// the end of the last line.
void print_page(Page page);

// Sounds the bell through direct console output.
void beep();

// One key from direct console input, without echo: 0..255; an extended key
// arrives as 0 and then its scan code. Returns -1 once the input has ended.
int16_t get_key();

// Folds a to z to upper case; every other value is returned unchanged.
int16_t fold_upper(int16_t key);
