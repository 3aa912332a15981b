// What isamtool's commands share: the directory argument made into a directory
// text, and text from the files written so that no byte of theirs can act on
// a terminal.
#pragma once

#include <cstddef>
#include <cstdio>

// Room for a directory text made from an argument, its terminator included.
constexpr size_t ISAMTOOL_DIR_CAP = 512;

// Makes the directory text for a DIR argument as kv2zv makes one from a typed
// answer: "-" is none (the current directory); a text that ends with "\" or
// "/" stays as it is; any other gets its separator ("\" after a drive letter
// or a text that already uses "\", else "/"): "A:" is "A:\", "C:\KESTROVA" is
// "C:\KESTROVA\", "/tmp/x" is "/tmp/x/". False when it does not fit in `cap`.
bool isamtool_dir_text(const char* arg, char* out, size_t cap);

// Writes n bytes of text: printable ASCII as it is, every other byte (control
// codes such as ESC or BEL, bytes 0x7f and above) as \xHH.
void isamtool_put_text(FILE* out, const char* text, size_t n);

// The whole line, escaped the same way, and a line feed.
void isamtool_put_line(FILE* out, const char* line);
