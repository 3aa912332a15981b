// The harness itself, against the shell: screen rows, cursor, bell, waits,
// exit status, piped runs.
#include "tests/harness/terminal.h"

#include <gtest/gtest.h>

namespace {

using harness::RunOptions;
using harness::Terminal;

// Sets only the arguments; the other options keep their defaults until a test changes them.
RunOptions shell(const std::string& script) {
  RunOptions o;
  o.args = {"-c", script};
  return o;
}

TEST(Harness, ReadsRowsCursorBellAndExitStatus) {
  Terminal t;
  // X is printed last, so seeing it means both rows and bells were sent; `read` then keeps the
  // shell alive while the screen is checked.
  ASSERT_TRUE(t.start("/bin/sh", shell("printf 'one\\r\\n  two\\a\\aX'; read x; printf \"[$x]\"; exit 3")));
  ASSERT_TRUE(t.wait_for_text("X")) << t.dump();
  EXPECT_EQ(t.row(0), "one");
  EXPECT_EQ(t.row(1), "  twoX");
  EXPECT_EQ(t.row_raw(1).size(), 80u);
  EXPECT_EQ(t.cursor().row, 1);
  // Two blanks, `two` and X fill columns 0 to 5, and the bells do not move the cursor.
  EXPECT_EQ(t.cursor().col, 6);
  EXPECT_TRUE(t.wait_for_bells(2));
  EXPECT_EQ(t.bells(), 2);
  t.send("hi\r");
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.exit_status(), 3);
  EXPECT_NE(t.row(2).find("[hi]"), std::string::npos) << t.dump();
}

TEST(Harness, WindowSizeAndEnvironmentReachTheProgram) {
  Terminal t;
  // The shell reports what it sees itself: tput for the size, its variables for the rest.
  RunOptions o = shell("printf \"%s %s $TERM $KV_X\" \"$(tput lines)\" \"$(tput cols)\"");
  o.rows = 30;
  o.cols = 100;
  o.term = "vt100";
  o.env = {{"KV_X", "set"}};
  ASSERT_TRUE(t.start("/bin/sh", o));
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.row(0), "30 100 vt100 set");
}

TEST(Harness, WaitsGiveUpAndMissingProgramsExit127) {
  Terminal t;
  // Starting succeeds even for a missing path; the failure shows only as the exit status.
  ASSERT_TRUE(t.start("/nonexistent/program"));
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 127);
  EXPECT_FALSE(t.wait_for_text("never", harness::milliseconds(50)));
}

TEST(Harness, PipedRunFeedsInputAndSeparatesStreams) {
  // Standard input is a pipe here, so `-t 0` fails and the shell exits with 4.
  auto r = harness::run_piped("/bin/sh", "abc\n", shell("read x; echo \"out:$x\"; echo err >&2; [ -t 0 ] || exit 4"));
  EXPECT_TRUE(r.finished());
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "out:abc\n");
  EXPECT_EQ(r.err, "err\n");
}

}  // namespace
