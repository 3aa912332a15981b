// read_answer's word rules over arbitrary typed input. The input is the text
// typed: lines end at line feeds, each line stored as the console stores it
// (at most 511 characters). Answers are taken, as the driver takes them, until
// the input has ended and nothing is left, each followed by the backslash the
// driver appends.
//
// Checked: the directory text is never written past its 34 bytes (guard bytes
// around it), every answer is one word of at most 32 characters, the calls end,
// and the answers are exactly the words of the lines cut into pieces of 32.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/screen.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

const uint8_t* g_data;
size_t g_size, g_pos;

int read_line(char* buf, size_t cap) {
  if (g_pos >= g_size) return -1;
  size_t n = 0;
  while (g_pos < g_size && g_data[g_pos] != '\n') {
    if (n + 1 < cap) buf[n++] = char(g_data[g_pos]);
    ++g_pos;
  }
  if (g_pos < g_size) ++g_pos;  // the line feed
  buf[n] = '\0';
  return int(n);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The answers the rules give: per line, its words cut into pieces of 32, or one
// empty answer for a line without a word.
std::vector<std::string> expected(const uint8_t* data, size_t size) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < size) {
    std::string line;
    while (pos < size && data[pos] != '\n') {
      if (line.size() < sizeof(AnswerLine::text) - 1) line.push_back(char(data[pos]));
      ++pos;
    }
    if (pos < size) ++pos;
    line = line.substr(0, std::strlen(line.c_str()));  // the text ends at a zero byte
    size_t before = out.size();
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && blank(line[i])) ++i;
      std::string word;
      while (i < line.size() && !blank(line[i])) word.push_back(line[i++]);
      for (size_t k = 0; k < word.size(); k += ANSWER_MAX) out.push_back(word.substr(k, ANSWER_MAX));
    }
    if (out.size() == before) out.emplace_back();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
  g_pos = 0;
  const std::vector<std::string> want = expected(data, size);

  AnswerLine line{};
  constexpr size_t GUARD = 32;
  char area[GUARD + DIR_TEXT + GUARD];
  std::memset(area, 0x5a, sizeof area);
  char* dir = area + GUARD;

  std::vector<std::string> got;
  const size_t bound = want.size() + 2;
  for (;;) {
    const bool word = read_answer_from(line, read_line, dir);
    for (size_t i = 0; i < GUARD; ++i)
      if (area[i] != 0x5a || area[GUARD + DIR_TEXT + i] != 0x5a) finding("the directory text was written past");
    const void* end = std::memchr(dir, '\0', ANSWER_MAX + 1);
    if (end == nullptr) finding("an answer longer than 32 characters or unterminated");
    const size_t len = size_t(static_cast<const char*>(end) - dir);
    if (word != (len > 0)) finding("the result does not say whether the word is empty");
    for (size_t i = 0; i < len; ++i)
      if (blank(dir[i])) finding("an answer holds white space");
    if (line.pos >= sizeof line.text || (line.rest && line.text[line.pos] == '\0'))
      finding("the kept rest of the line is out of place");
    // The driver appends its backslash; the text must hold it.
    std::memcpy(dir + len, "\\", 2);
    for (size_t i = 0; i < GUARD; ++i)
      if (area[GUARD + DIR_TEXT + i] != 0x5a) finding("the backslash does not fit the directory text");
    if (g_pos >= g_size && !line.rest && !word) {
      // The input has ended and nothing is left: every further answer is empty.
      if (read_answer_from(line, read_line, dir) || dir[0] != '\0') finding("an answer after the end");
      break;
    }
    got.emplace_back(dir, len);
    if (got.size() > bound) finding("answers do not end");
  }
  // The last answer taken may have been the empty answer of a blank last line.
  if (!(got == want || (got.size() + 1 == want.size() && want.back().empty() &&
                        std::equal(got.begin(), got.end(), want.begin()))))
    finding("the answers are not the words of the lines");
  return 0;
}
