// The console as the programs' DOS heritage uses it: character output, the
// bell, direct key input without echo, and line input with echo and editing.
//
// Keys and lines come from one standard-input stream, in order, whether it is
// a terminal or a pipe. On a terminal, keys are read in raw mode and lines in
// canonical mode; the terminal's escape sequences for function and cursor keys
// (with Shift, Ctrl or Alt too) and for Alt with a letter or digit arrive as
// the two-code DOS keys (0, then the scan code). When standard output
// is not a terminal, no terminal control sequence is ever written; a program
// that never uses the console writes nothing to the terminal at all.
//
// The terminal's signal keys work in both modes: Ctrl-C (and a break, which is
// what terminals send for Ctrl-Break) and Ctrl-\ end the program as the signals
// below do; Ctrl-Z stops it with the terminal given back, and the terminal is
// taken again when it goes on. After a stop or a change of the window's size,
// the waits for keys and lines call the redraw hook.
//
// On Windows the console takes the terminal's place: keys come from its input
// events, lines from its line input, the page is its buffer made 80x25, and a
// control handler (Ctrl-C, Ctrl-Break, closing the window) stands for the
// signals below; there is no stop, and the buffer keeps its size, so there is
// nothing to redraw.
#pragma once

#include <cstddef>

// Takes the console: remembers the terminal's settings and makes sure they are
// restored, and held output written, on every way out (normal exit, error,
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE when the reader of the output has
// gone) and while the program is stopped (SIGTSTP); from here on typed keys
// are not echoed until a line is read. Call once at program start, or leave it
// to the first call that reads or writes.
void con_init();

// Gives the terminal back as it was. Safe to call more than once.
void con_restore();

// Sets a function that a SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE calls
// after the terminal is restored and before the signal ends the program; it
// must do only what is safe inside a signal handler. Setting it catches those signals also
// when neither standard input nor output is a terminal. nullptr removes it.
void con_set_signal_hook(void (*hook)());

// While held, SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and closing the
// window on Windows) wait instead of ending the program: a step that must
// not be cut short runs to its end. Holding writes out held output first.
// Releasing the hold lets one that came meanwhile end the program as it would
// have then (hook included).
void con_hold_signals(bool hold);

// Sets the function that draws the screen again after the window changed size
// (SIGWINCH) or the program went on after a stop (SIGCONT). It is called
// outside any signal handler: from the waits of con_get_key and con_read_line,
// and from con_check_redraw. During a line read, what was typed of the line so
// far is kept: it is shown again after the redrawn prompt and is the start of
// the line that Enter ends (Backspace then edits only what is typed after the
// redraw). nullptr removes it.
void con_set_redraw_hook(void (*redraw)());

// Calls the redraw hook if a signal asked for a redraw since the last one.
// Returns true if it did.
bool con_check_redraw();

// Writes n bytes exactly as given (no line-break translation). When standard
// output is not a terminal they are held back as con_write_soon holds them.
void con_write(const char* text, size_t n);

// Writes n bytes as con_write does, but may hold them back to write them
// together with later ones: held bytes go out once 50 ms have passed since the
// console last wrote (at the next call), when 4096 are held, before any output
// that is not held, before a wait for input, at con_flush, at con_restore and
// at exit, and when a signal ends the program. The bytes and their order are
// the same as with con_write.
void con_write_soon(const char* text, size_t n);

// Writes out at once whatever is held back: before a long step that the
// screen announces, so that the announcement shows while the step runs.
void con_flush();

// Writes a NUL-terminated text exactly as given.
void con_puts(const char* text);

// Sounds the bell (code 7); nothing shows on the screen.
void con_bell();

// Reads one key without echo and without waiting for a line (direct console
// input; Ctrl-C is a signal, not a key, on a terminal). Returns the code 0..255; an extended key yields 0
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
