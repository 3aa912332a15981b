// The questions as a user sees them: kvins in an 80x25 pseudo-terminal, the
// screen read through a terminal emulator, keys typed as the terminal sends
// them.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "records/uirec.h"
#include "tests/harness/terminal.h"
#include "tests/harness/files.h"

namespace {

using harness::read_file;
using harness::remove_tree;
using harness::write_file;

using harness::Key;
using harness::Terminal;

const char* const ACK_WORDS[] = {"Good", "Fine", "Thank you", "Okay", "Alright"};

bool is_ack_word(const std::string& row) {
  for (const char* w : ACK_WORDS)
    if (row == w) return true;
  return false;
}

std::string fixture_record() {
  std::string r(uirec::SIZE, '\0');
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return r;
}

// How long a key that must change nothing is given to show an effect.
constexpr harness::milliseconds NO_EFFECT_WAIT{400};

class KvinsTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harness::make_temp_dir("kvins-test");
    ASSERT_FALSE(dir_.empty());
    write_file(dir_ + "/KVUIFIL.DAT", fixture_record());
    write_file(dir_ + "/ready.trace", "\x90");
  }
  void TearDown() override { remove_tree(dir_); }

  void start(Terminal& t, const char* arg) {
    harness::RunOptions o;
    o.args = {arg};
    o.cwd = dir_;
    o.env = {{"KV_PRINTER", dir_ + "/ready.trace"}};
    ASSERT_TRUE(t.start(KVINS_PATH, o));
  }
  std::string record() const { return read_file(dir_ + "/KVUIFIL.DAT"); }
  std::string record_with(size_t off, uint8_t v) const {
    std::string r = fixture_record();
    r[off] = static_cast<char>(v);
    return r;
  }

  std::string dir_;
};

const char* const MONITOR_Q = "What kind of monitor do you have ?";

TEST_F(KvinsTerminal, MonitorQuestionEchoesOnItsLineThenBlankLineThenWord) {
  Terminal t;
  start(t, "4");
  ASSERT_TRUE(t.wait_for_row(3, MONITOR_Q)) << t.dump();
  EXPECT_EQ(t.row(0), "");
  EXPECT_EQ(t.row(1), "(M = Monochrome   C = CGA color   E = EGA color   V = VGA color)");
  EXPECT_EQ(t.row(2), "");
  EXPECT_EQ(t.row_raw(3).substr(0, 36), "What kind of monitor do you have ?  ");
  EXPECT_EQ(t.cursor().row, 3);
  EXPECT_EQ(t.cursor().col, 35);  // behind the question's trailing blank

  t.send("x");
  ASSERT_TRUE(t.wait_for_bells(1)) << t.dump();
  t.send("1");
  ASSERT_TRUE(t.wait_for_bells(2)) << t.dump();
  EXPECT_EQ(t.row(3), MONITOR_Q);  // a refused key is not echoed
  t.send("e");
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_EQ(t.row(3), std::string(MONITOR_Q) + " E");
  EXPECT_EQ(t.row(4), "");
  EXPECT_TRUE(is_ack_word(t.row(5))) << t.dump();
  EXPECT_EQ(t.bells(), 2);
  EXPECT_EQ(record(), record_with(uirec::SCREENCOLOR, uirec::SCREEN_EGA));
}

TEST_F(KvinsTerminal, RightArrowAtMonitorQuestionIsRefusedOnceThenTakenAsM) {
  Terminal t;
  start(t, "4");
  ASSERT_TRUE(t.wait_for_row(3, MONITOR_Q)) << t.dump();
  t.send(Key::right);  // 0, then scan code 77: the code of M
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_EQ(t.bells(), 1);
  EXPECT_EQ(t.row(3), std::string(MONITOR_Q) + " M");
  EXPECT_TRUE(is_ack_word(t.row(5))) << t.dump();
  EXPECT_EQ(record(), record_with(uirec::SCREENCOLOR, uirec::SCREEN_MONO));
}

// Keys held with Alt or Ctrl are the PC's two-code keys: the 0 is refused
// with a beep and the scan code judged as a character. Alt-M is 0 and 50 ("2"),
// so no M; Ctrl-F5 is 0 and 98 ("b"), so drive B; Alt-Y is 0 and 21, no Y.
TEST_F(KvinsTerminal, KeysHeldWithAltOrCtrlAreJudgedByTheirDosCodes) {
  struct Case {
    const char* arg;
    const char* question;  // the row the answer is echoed on
    int question_row;
    const char* held;      // the key held with a modifier, as xterm sends it
    int bells;             // after it
    const char* then;      // an ordinary key after it, or nullptr
    int code;
    std::string echo;      // what the question row ends in
    std::string record;
  };
  const std::string untouched = fixture_record();
  const Case cases[] = {
      {"4", MONITOR_Q, 3, "\x1bm", 2, "c", 0, " C", record_with(uirec::SCREENCOLOR, uirec::SCREEN_CGA)},
      {"5", "(If uncertain, enter \"C\")", 3, "\x1b[15;5~", 1, nullptr, 2, " B", untouched},
      {"P", "Do you have a printer ?", 1, "\x1by", 2, "n", 0, " N", untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    write_file(dir_ + "/KVUIFIL.DAT", fixture_record());
    Terminal t;
    start(t, c.arg);
    ASSERT_TRUE(t.wait_for_row(c.question_row, c.question)) << t.dump();
    t.send(c.held);
    if (c.then != nullptr) {
      ASSERT_TRUE(t.wait_for_bells(c.bells)) << t.dump();
      EXPECT_FALSE(t.exited()) << t.dump();
      EXPECT_EQ(t.row(c.question_row), c.question) << "a refused key is not echoed";
      t.send(c.then);
    }
    ASSERT_TRUE(t.wait_exit()) << t.dump();
    EXPECT_EQ(t.exit_status(), c.code);
    EXPECT_EQ(t.bells(), c.bells);
    EXPECT_EQ(t.row(c.question_row), std::string(c.question) + c.echo);
    EXPECT_EQ(record(), c.record);
  }
}

const char* const DRIVE_Q = "(If uncertain, enter \"C\")";

TEST_F(KvinsTerminal, DriveQuestionRefusesOtherLettersAndAnswersInTheExitCode) {
  Terminal t;
  start(t, "5");
  ASSERT_TRUE(t.wait_for_row(3, DRIVE_Q)) << t.dump();
  EXPECT_EQ(t.row(1), "What is the letter designation of the hard disk on which to install Kestrova ?");
  int bells = 0;
  for (const char* k : {"a", "A", "g", "Z"}) {
    t.send(k);
    ASSERT_TRUE(t.wait_for_bells(++bells)) << k << "\n" << t.dump();
  }
  t.send("b");
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.exit_status(), 2);
  EXPECT_EQ(t.bells(), 4);
  EXPECT_EQ(t.row(3), std::string(DRIVE_Q) + " B");
  EXPECT_EQ(t.row(4), "");
  EXPECT_TRUE(is_ack_word(t.row(5))) << t.dump();
  EXPECT_EQ(record(), fixture_record());
}

TEST_F(KvinsTerminal, FunctionKeysEightToTenAtDriveQuestionAreBToD) {
  struct Case { Key key; char letter; int code; };
  for (const Case& c : {Case{Key::f8, 'B', 2}, Case{Key::f9, 'C', 3}, Case{Key::f10, 'D', 4}}) {
    SCOPED_TRACE(c.letter);
    Terminal t;
    start(t, "5");
    ASSERT_TRUE(t.wait_for_row(3, DRIVE_Q)) << t.dump();
    t.send(c.key);  // 0 (refused), then the scan code 66, 67 or 68
    ASSERT_TRUE(t.wait_exit()) << t.dump();
    EXPECT_EQ(t.exit_status(), c.code);
    EXPECT_EQ(t.bells(), 1);
    EXPECT_EQ(t.row(3), std::string(DRIVE_Q) + " " + c.letter);
  }
}

TEST_F(KvinsTerminal, PrinterQuestionAnsweredNo) {
  Terminal t;
  start(t, "P");
  ASSERT_TRUE(t.wait_for_row(1, "Do you have a printer ?")) << t.dump();
  t.send("q");
  ASSERT_TRUE(t.wait_for_bells(1)) << t.dump();
  t.send("n");
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_EQ(t.row(1), "Do you have a printer ? N");
  EXPECT_EQ(t.row(2), "");
  EXPECT_EQ(t.row(3), "Okay");
  EXPECT_EQ(record(), fixture_record());
}

TEST_F(KvinsTerminal, OnlyF1OrSemicolonEndsTheWaitForThePrinter) {
  for (bool use_f1 : {true, false}) {
    SCOPED_TRACE(use_f1 ? "F1" : "semicolon");
    write_file(dir_ + "/KVUIFIL.DAT", fixture_record());
    Terminal t;
    start(t, "p");
    ASSERT_TRUE(t.wait_for_row(1, "Do you have a printer ?")) << t.dump();
    t.send("y");
    ASSERT_TRUE(t.wait_for_row(9, "ready to print.)")) << t.dump();
    EXPECT_EQ(t.row(1), "Do you have a printer ? Y");
    EXPECT_EQ(t.row(2), "");
    EXPECT_TRUE(is_ack_word(t.row(3))) << t.dump();
    EXPECT_EQ(t.row(4), "");
    EXPECT_EQ(t.row(5), "Please turn your printer on and set it ready to print.");
    EXPECT_EQ(t.row(6), "Press F1 when ready.");
    EXPECT_EQ(t.row(7), "");
    EXPECT_EQ(t.row(8), "(NOTE: Nothing will actually be printed, but the printer should be");

    t.send(Key::enter);
    t.send("Y");
    t.send(Key::esc);
    EXPECT_FALSE(t.wait_until([&] { return t.exited(); }, NO_EFFECT_WAIT)) << t.dump();
    EXPECT_EQ(t.row(9), "ready to print.)");
    EXPECT_EQ(t.row(10), "");
    if (use_f1) {
      t.send(Key::f1);
    } else {
      t.send(";");
    }
    ASSERT_TRUE(t.wait_exit()) << t.dump();
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(t.bells(), 0);
    EXPECT_EQ(t.row(9), "ready to print.).");
    EXPECT_EQ(t.row(10), "");
    EXPECT_TRUE(is_ack_word(t.row(11))) << t.dump();
    std::string want = fixture_record();
    want[uirec::USE_PRTR_REDY_TEST] = 1;
    want[uirec::USE_PRTR_REDY_TEST + 1] = 0;
    EXPECT_EQ(record(), want);
  }
}

// Actions that show nothing leave the terminal alone: not one byte, so that
// neither the keypad mode nor the user's colours change.
TEST_F(KvinsTerminal, ActionsThatShowNothingWriteNothingToTheTerminal) {
  for (const char* arg : {"1", "2", "3", "9", "0", "W", "w", "X"}) {
    SCOPED_TRACE(arg);
    Terminal t;
    start(t, arg);
    ASSERT_TRUE(t.wait_exit()) << t.dump();
    EXPECT_EQ(t.term_signal(), 0);
    EXPECT_EQ(t.output(), "");
    EXPECT_TRUE(t.settings_as_started());
  }
  EXPECT_EQ(record()[uirec::INSTALLED], static_cast<char>(uirec::FALSE)) << "the last of 9 and 0 stands";
}

// A question resets no attributes: it sets none.
TEST_F(KvinsTerminal, QuestionLeavesTheColoursAlone) {
  Terminal t;
  start(t, "4");
  ASSERT_TRUE(t.wait_for_row(3, MONITOR_Q)) << t.dump();
  t.send("c");
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.exit_status(), 0);
  for (const char* sgr : {"\x1b[m", "\x1b[0m"}) EXPECT_EQ(t.output().find(sgr), std::string::npos) << t.dump();
  EXPECT_TRUE(t.settings_as_started());
}

// Ctrl-C at a question ends the run as SIGINT does: the record untouched, the
// terminal as it was.
TEST_F(KvinsTerminal, CtrlCAtAQuestionEndsTheRunAndTouchesNothing) {
  for (const char* arg : {"4", "P"}) {
    SCOPED_TRACE(arg);
    Terminal t;
    start(t, arg);
    ASSERT_TRUE(t.wait_for_text("?")) << t.dump();
    t.send("\x03");
    ASSERT_TRUE(t.wait_exit()) << t.dump();
    EXPECT_EQ(t.term_signal(), SIGINT);
    EXPECT_TRUE(t.settings_as_started());
    EXPECT_EQ(record(), fixture_record());
  }
}

}  // namespace

// Standard output into a pipe whose reader has gone, the keys from the
// terminal: the first write ends the run by SIGPIPE, and the terminal must
// still be given back as it was (not left raw, without echo). The shell opens
// a named pipe for writing while it holds it open for reading as well, then
// lets go of the reading end, so kvins starts with a pipe no one reads.
TEST_F(KvinsTerminal, OutputPipeWithoutReaderStillGivesTheTerminalBack) {
  ASSERT_TRUE(harness::make_fifo(dir_ + "/out.fifo"));
  for (const char* arg : {"4", "5", "P"}) {
    SCOPED_TRACE(arg);
    Terminal t;
    harness::RunOptions o;
    o.args = {"-c",
              "exec 3<>out.fifo 4>out.fifo 3<&-; \"$0\" \"$1\" >&4 4>&-; echo \"kvins ended: $?\"",
              KVINS_PATH, arg};
    o.cwd = dir_;
    ASSERT_TRUE(t.start("/bin/sh", o));
    ASSERT_TRUE(t.wait_exit()) << t.dump();
    EXPECT_EQ(t.row(0), "kvins ended: " + std::to_string(128 + SIGPIPE)) << t.dump();
    EXPECT_TRUE(t.settings_as_started()) << "kvins left the terminal as it set it for keys";
    EXPECT_EQ(record(), fixture_record());
  }
}
