// How the conversion program talks to the user: whole-screen pages, Enter or
// Esc to go on or end, one typed word per directory prompt, error lines and
// progress marks.
#pragma once

#include <cstddef>

#include "convert/pages.h"

// Room for a directory text: 32 typed characters, the backslash the driver
// appends, and the terminating zero.
constexpr size_t ANSWER_MAX = 32;
constexpr size_t DIR_TEXT = ANSWER_MAX + 2;

// Clears the screen and writes the page from row 1 down, each line after a
// line break, and one line break after the last. The page, and the marks
// written under it, are drawn again when the window changes size or the
// program goes on after a stop.
void show_page(Page page);

// Waits for Enter (returns true) or Esc (returns false); any other key beeps
// and is waited past. The end of the input counts as Esc.
bool ask_continue();

// Sounds the bell.
void beep();

// Stores the next typed word (at most ANSWER_MAX characters) in `dir`, which
// has room for DIR_TEXT. A word left over from the line an earlier call read
// is taken first, without reading. Returns true if the word is not empty; the
// end of the input gives an empty word.
bool read_answer(char* dir);
// Whether the word the last read_answer stored was cut at ANSWER_MAX
// characters (its rest is the next answer).
bool last_answer_cut();

// Writes a line of text and a line break under the page just shown; the page
// keeps the last such note for its redraw.
void show_note(const char* text);

// Writes one error line, "ERROR: " and the message, under what is shown.
void show_error(const char* message);

// Writes one progress mark, ".". Marks are written in batches: on a terminal
// the marks so far show at least every 50 ms while more follow, and the bytes
// are those of one write per mark.
void put_mark();

// ---- The word rules of read_answer, apart from the console -----------------
// A line source: reads one line into buf (NUL-terminated, at most cap - 1
// characters), returns its length or -1 at the end of the input.
using LineReader = int (*)(char* buf, size_t cap);

// The line read last and how far its words have been taken.
struct AnswerLine {
  char text[512];
  size_t pos;
  bool rest;  // words are left in `text` from `pos` on
  bool cut;   // the last word taken was longer than ANSWER_MAX
};

// read_answer on a given line source and state.
bool read_answer_from(AnswerLine& line, LineReader read_line, char* dir);
