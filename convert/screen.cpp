/*
 * Keeps what the screen shows (the page, its last note, the count of marks) so that redraw can
 * write it again, and takes typed words from the console. show_page starts this state afresh;
 * show_note and put_mark add to it, while error lines are written but not kept. read_answer works
 * through one line held between calls.
 */
#include "convert/screen.h"

#include <cstdint>
#include <cstring>

#include "platform/dos/console.h"

namespace {

constexpr int KEY_ENTER = 13;
constexpr int KEY_ESC = 27;

AnswerLine typed_line;  // words typed ahead at a directory prompt

// What the screen shows, to draw it again after a resize or a stop: the page,
// the note and the marks written under it since.
Page shown_page = nullptr;
char shown_note[160];
uint32_t marks_shown = 0;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void draw_page(Page page) {
  con_clear_screen();
  for (size_t i = 0; page[i][0] != '\0'; ++i) {
    con_write("\r\n", 2);
    con_puts(page[i]);
  }
  con_write("\r\n", 2);
}

void redraw() {
  if (shown_page == nullptr) return;
  draw_page(shown_page);
  if (shown_note[0] != '\0') {
    con_puts(shown_note);
    con_write("\r\n", 2);
  }
  static const char dots[] =
      "................................................................................";
  for (uint32_t left = marks_shown; left > 0;) {
    const uint32_t n = left < sizeof dots - 1 ? left : static_cast<uint32_t>(sizeof dots - 1);
    con_write_soon(dots, n);
    left -= n;
  }
}

}  // namespace

void show_page(Page page) {
  // shown_page is null only before the first page, so the hook is set once.
  if (shown_page == nullptr) con_set_redraw_hook(redraw);
  shown_page = page;
  shown_note[0] = '\0';
  marks_shown = 0;
  draw_page(page);
}

void show_note(const char* text) {
  const size_t n = std::strlen(text);
  // The kept copy is cut to 159 characters, though the screen gets the whole text.
  const size_t kept = n < sizeof shown_note ? n : sizeof shown_note - 1;
  std::memcpy(shown_note, text, kept);
  shown_note[kept] = '\0';
  con_write(text, n);
  con_write("\r\n", 2);
}

bool ask_continue() {
  for (;;) {
    const int key = con_get_key();
    if (key == KEY_ESC || key < 0) return false;
    if (key == KEY_ENTER) return true;
    beep();
  }
}

void beep() { con_bell(); }

bool read_answer_from(AnswerLine& line, LineReader read_line, char* dir) {
  if (!line.rest) {
    const int n = read_line(line.text, sizeof line.text);
    if (n < 0) line.text[0] = '\0';
    line.pos = 0;
  }
  const char* t = line.text;
  size_t p = line.pos;
  while (t[p] != '\0' && is_blank(t[p])) ++p;
  // With a line of one 40-character word, the first call stores 32 characters and sets cut and
  // rest; the next stores the other 8 without reading.
  size_t len = 0;
  while (t[p] != '\0' && !is_blank(t[p]) && len < ANSWER_MAX) dir[len++] = t[p++];
  dir[len] = '\0';
  line.cut = t[p] != '\0' && !is_blank(t[p]);
  while (t[p] != '\0' && is_blank(t[p])) ++p;
  line.pos = p;
  line.rest = t[p] != '\0';
  return len > 0;
}

bool read_answer(char* dir) { return read_answer_from(typed_line, con_read_line, dir); }

bool last_answer_cut() { return typed_line.cut; }

void show_error(const char* message) {
  con_write("\r\n", 2);
  con_puts("ERROR: ");
  con_puts(message);
  con_write("\r\n", 2);
}

void put_mark() {
  // Counted before the check, because a redraw writes marks_shown dots and must include this one.
  ++marks_shown;
  if (con_check_redraw()) return;  // the redraw wrote this mark with the others
  con_write_soon(".", 1);
}
