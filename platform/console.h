// The console as the programs' DOS heritage uses it: character output, the
// bell, direct key input without echo, and line input with echo and editing.
//
// Keys and lines come from one standard-input stream, in order, whether it is
// a terminal or a pipe. On a terminal, keys are read in raw mode and lines in
// canonical mode; the terminal's escape sequences for function and cursor keys
// arrive as the two-code DOS keys (0, then the scan code). When standard output
// is not a terminal, no terminal control sequence is ever written.
//
// On Windows the console takes the terminal's place: keys come from its input
// events, lines from its line input, the page is its buffer made 80x25, and a
// control handler (Ctrl-C, Ctrl-Break, closing the window) stands for the
// signals below.
#pragma once

#include <cstddef>

// Takes the console: remembers the terminal's settings and makes sure they are
// restored on every way out (normal exit, error, SIGINT, SIGTERM, SIGHUP,
// SIGQUIT); from here on typed keys are not echoed until a line is read.
// Call once at program start; the other calls make it on first use.
void con_init();

// Gives the terminal back as it was. Safe to call more than once.
void con_restore();

// Sets a function that a SIGINT, SIGTERM, SIGHUP or SIGQUIT calls after the
// terminal is restored and before the signal ends the program; it must do only
// what is safe inside a signal handler. Setting it catches those signals also
// when neither standard input nor output is a terminal. nullptr removes it.
void con_set_signal_hook(void (*hook)());

// Writes n bytes exactly as given (no line-break translation).
void con_write(const char* text, size_t n);

// Writes a NUL-terminated text exactly as given.
void con_puts(const char* text);

// Sounds the bell (code 7); nothing shows on the screen.
void con_bell();

// Reads one key without echo and without waiting for a line (direct console
// input, no Ctrl-C handling). Returns the code 0..255; an extended key yields 0
// and, at the next call, its scan code; Backspace reads as 8. Returns -1 once
// the input has ended, and at every call after that.
int con_get_key();

// Reads one line with echo and editing into buf (at most cap - 1 characters
// kept, NUL-terminated, carriage returns dropped, the line feed not stored).
// The rest of a longer line is read and dropped. On a terminal Enter ends the
// line; on a pipe the line feed does. Returns the number of characters stored,
// or -1 when the input had ended before any character of a line arrived.
int con_read_line(char* buf, size_t cap);

// Clears the 80x25 screen to blanks of attribute 7 and homes the cursor.
// Does nothing when standard output is not a terminal.
void con_clear_screen();
