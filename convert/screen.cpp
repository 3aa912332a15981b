#include "convert/screen.h"

#include <cstring>

#include "platform/console.h"

namespace {

constexpr int KEY_ENTER = 13;
constexpr int KEY_ESC = 27;

AnswerLine typed_line;  // words typed ahead at a directory prompt

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void show_page(Page page) {
  con_clear_screen();
  for (size_t i = 0; page[i][0] != '\0'; ++i) {
    con_write("\r\n", 2);
    con_puts(page[i]);
  }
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

void put_mark() { con_write(".", 1); }
