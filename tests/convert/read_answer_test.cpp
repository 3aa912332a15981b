// The word rules of read_answer: one word per answer, at most 32 characters,
// the rest of a line kept for the next prompt.
#include "convert/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines;  // what the user types, line by line
size_t next_line = 0;
int lines_read = 0;

int scripted_line(char* buf, size_t cap) {
  ++lines_read;
  if (next_line == lines.size()) return -1;
  const std::string& l = lines[next_line++];
  const size_t n = l.size() < cap - 1 ? l.size() : cap - 1;
  std::memcpy(buf, l.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

struct Case {
  const char* name;
  std::vector<std::string> typed;
  std::vector<std::string> answers;  // one per read_answer call
  int lines_read;                    // lines taken for them
};

TEST(ReadAnswer, WordRules) {
  const std::string w40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789wxyz";
  const std::string w32 = w40.substr(0, 32);
  const Case cases[] = {
      {"empty line", {""}, {""}, 1},
      {"blanks only", {"    "}, {""}, 1},
      {"tabs and blanks around", {"\t  C:\\KESTROVA \t "}, {"C:\\KESTROVA"}, 1},
      {"lower case kept", {"a:\\data"}, {"a:\\data"}, 1},
      {"two words answer two prompts", {"A: B:", "never read"}, {"A:", "B:"}, 1},
      {"tab between two words", {"A:\tB:"}, {"A:", "B:"}, 1},
      {"then a new line", {"A: B:", "C:"}, {"A:", "B:", "C:"}, 2},
      {"40 characters", {w40}, {w32, w40.substr(32)}, 1},
      {"32 exactly", {w32, "next"}, {w32, "next"}, 2},
      {"33 characters", {w32 + "!"}, {w32, "!"}, 1},
      {"answers already given are not kept", {"A:", ""}, {"A:", ""}, 2},
      {"end of input", {}, {"", ""}, 2},
      {"carriage return and line feed are blanks", {"A:\r\n"}, {"A:"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines = c.typed;
    next_line = 0;
    lines_read = 0;
    AnswerLine state{};
    for (const std::string& want : c.answers) {
      char dir[DIR_TEXT + 4];
      std::memset(dir, 'Z', sizeof dir);
      const bool got = read_answer_from(state, scripted_line, dir);
      EXPECT_EQ(std::string(dir), want);
      EXPECT_EQ(got, !want.empty());
      // nothing beyond the directory text is touched
      for (size_t i = DIR_TEXT; i < sizeof dir; ++i) EXPECT_EQ(dir[i], 'Z');
    }
    EXPECT_EQ(lines_read, c.lines_read);
  }
}

}  // namespace
