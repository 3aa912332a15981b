// What happens to a conversion run on a terminal besides its keys: Ctrl-C at
// any page, prompt or mark; a stop and the going on after it; a change of the
// window's size; and the progress marks, on a terminal and through a pipe.
// Drive A: holds the Kestrova files, drive B: a Zelvanter installation.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "convert/pages.h"
#include "records/uirec.h"
#include "tests/convert/account_files.h"
#include "tests/harness/files.h"
#include "tests/harness/terminal.h"

namespace fs = std::filesystem;
using acctest::Record;
using harness::Key;
using harness::Terminal;

namespace {

const char INTRO_FIRST[] = "CONVERSION PROGRAM \"KV2ZV - 1.1\"";
const char READY_FIRST[] = "This program is now ready to convert your Kestrova data into the Zelvanter data";
const char SPOILT[] = "\x1b[2J\x1b[Hspoilt";

// What the screen shows of a page written from row `top`.
std::vector<std::string> page_rows(Page page) {
  std::vector<std::string> rows;
  for (size_t i = 0; page[i][0] != '\0'; ++i) {
    std::string r = page[i];
    while (!r.empty() && r.back() == ' ') r.pop_back();
    rows.push_back(r);
  }
  return rows;
}

// What a page writes through a pipe.
std::string page_bytes(Page page) {
  std::string s;
  for (size_t i = 0; page[i][0] != '\0'; ++i) s += std::string("\r\n") + page[i];
  return s + "\r\n";
}

class TerminalEvents : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = harness::make_temp_dir("kt");
    ASSERT_FALSE(root_.empty());
    acctest::make_run_dirs(root_, &kv_, &zv_);
    std::vector<Record> former;
    for (uint32_t n = 1; n <= 10; ++n) former.push_back(Record(138, static_cast<uint8_t>(n)));
    acctest::make_kvactfil(zv_, former, 138, 8, "ZVACTFIL");
    options_.env = {{"KV_DRIVE_A", kv_.string()}, {"KV_DRIVE_B", zv_.string()}};
    options_.cwd = root_.string();
  }
  void TearDown() override { fs::remove_all(root_); }

  void old_accounts(uint32_t n) {
    old_.clear();
    for (uint32_t i = 1; i <= n; ++i) old_.push_back(acctest::old_record(i));
    acctest::make_kvactfil(kv_, old_);
  }
  void freeze() {
    acctest::age_files(kv_);
    acctest::age_files(zv_);
    before_ = acctest::snapshot({kv_, zv_});
  }
  bool work_files_left() const {
    for (const auto& e : fs::directory_iterator(zv_))
      if (e.path().filename().string().find('~') != std::string::npos) return true;
    return false;
  }
  void expect_ended_by(int sig) {
    ASSERT_TRUE(t_->wait_exit()) << t_->dump();
    EXPECT_EQ(t_->term_signal(), sig) << t_->dump();
    EXPECT_TRUE(t_->settings_as_started());
    EXPECT_FALSE(work_files_left());
    EXPECT_TRUE(acctest::snapshot({kv_, zv_}) == before_) << "files changed";
  }

  // Each step waits until the page it leads to stands and takes input.
  void start() {
    ASSERT_TRUE(t_->start(KV2ZV, options_));
    ASSERT_TRUE(t_->wait_for_row(0, INTRO_FIRST)) << t_->dump();
  }
  void to_kv_prompt() {
    start();
    intro_to_kv_prompt();
  }
  // From the introduction on the screen to the first prompt taking its answer.
  void intro_to_kv_prompt() {
    t_->send(Key::enter);
    ASSERT_TRUE(t_->wait_for_row(1, remove_disk_page[0])) << t_->dump();
    t_->send(Key::enter);
    ASSERT_TRUE(t_->wait_for_row(1, kv_dir_page[0])) << t_->dump();
    ASSERT_TRUE(t_->wait_until([&] { return t_->line_mode(); })) << t_->dump();
  }
  void to_ready() {
    to_kv_prompt();
    t_->send("A: B:\r");
    ASSERT_TRUE(t_->wait_for_row(1, READY_FIRST)) << t_->dump();
    ASSERT_TRUE(t_->wait_until([&] { return !t_->line_mode(); })) << t_->dump();
  }
  // The marks on the screen: every '.' from row `from` down.
  size_t marks_on_screen(int from) const {
    size_t n = 0;
    const std::vector<std::string> rows = t_->rows();
    for (size_t r = static_cast<size_t>(from); r < rows.size(); ++r) n += static_cast<size_t>(std::count(rows[r].begin(), rows[r].end(), '.'));
    return n;
  }
  void expect_page(Page page, int top = 1) {
    const std::vector<std::string> rows = page_rows(page);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (page == intro_page && i == 1) continue;  // our own notice
      EXPECT_EQ(t_->row(top + static_cast<int>(i)), rows[i]) << t_->dump();
    }
    if (top == 1) {
      EXPECT_EQ(t_->row(0), "") << t_->dump();
    }
  }
  // Waits until the page stands again from row `top` over a spoilt screen,
  // its last line break written.
  bool wait_redrawn(Page page, int top = 1) {
    const std::vector<std::string> rows = page_rows(page);
    return t_->wait_until([&] {
      for (const std::string& r : t_->rows())
        if (r.find("spoilt") != std::string::npos) return false;
      for (size_t i = 0; i < rows.size(); ++i)
        if (!(page == intro_page && i == 1) && t_->row(top + static_cast<int>(i)) != rows[i]) return false;
      return t_->cursor().row >= std::min(top + static_cast<int>(rows.size()), 24);
    });
  }

  fs::path root_, kv_, zv_;
  std::vector<Record> old_;
  std::string before_;
  harness::RunOptions options_;
  std::unique_ptr<Terminal> t_ = std::make_unique<Terminal>();
};

// ---- Ctrl-C -------------------------------------------------------------------

// At every page that waits for a key and at both prompts, Ctrl-C ends the run
// as SIGINT does: the terminal as it was, no work file left, nothing changed.
TEST_F(TerminalEvents, CtrlCEndsTheRunAtEveryPageAndPrompt) {
  struct Case {
    const char* where;
    void (*reach)(TerminalEvents&);
  };
  const Case cases[] = {
      {"intro page", [](TerminalEvents& f) { f.start(); }},
      {"remove-disk page",
       [](TerminalEvents& f) {
         f.start();
         f.t_->send(Key::enter);
         ASSERT_TRUE(f.t_->wait_for_row(1, remove_disk_page[0])) << f.t_->dump();
       }},
      {"Kestrova prompt, half an answer typed",
       [](TerminalEvents& f) {
         f.to_kv_prompt();
         f.t_->send("A:\\KES");
         ASSERT_TRUE(f.t_->wait_for_text("A:\\KES")) << f.t_->dump();
       }},
      {"not-found page",
       [](TerminalEvents& f) {
         f.to_kv_prompt();
         f.t_->send("C:\r");
         ASSERT_TRUE(f.t_->wait_for_row(1, not_found_page[0])) << f.t_->dump();
         ASSERT_TRUE(f.t_->wait_until([&] { return !f.t_->line_mode(); })) << f.t_->dump();
       }},
      {"Zelvanter prompt",
       [](TerminalEvents& f) {
         f.to_kv_prompt();
         f.t_->send("A:\r");
         ASSERT_TRUE(f.t_->wait_for_row(1, zv_dir_page[0])) << f.t_->dump();
         ASSERT_TRUE(f.t_->wait_until([&] { return f.t_->line_mode(); })) << f.t_->dump();
       }},
      {"ready page, the work files made",
       [](TerminalEvents& f) {
         f.to_ready();
         ASSERT_TRUE(f.work_files_left());
       }},
  };
  old_accounts(3);
  freeze();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    t_ = std::make_unique<Terminal>();
    c.reach(*this);
    if (HasFatalFailure()) return;
    t_->send("\x03");
    expect_ended_by(SIGINT);
  }
}

// Ctrl-C while the marks are written: the conversion stops there and the
// former files stay, the work files go. The old file has more records than a
// terminal holds unread output: once the test stops reading, at the first
// mark, the run cannot reach its end before the key arrives.
TEST_F(TerminalEvents, CtrlCDuringTheMarksKeepsTheFormerFiles) {
  old_accounts(40000);
  freeze();
  to_ready();
  t_->send(Key::enter);
  ASSERT_TRUE(t_->wait_until([&] { return t_->row(3).find('.') != std::string::npos; })) << t_->dump();
  EXPECT_TRUE(t_->signal_keys_on());  // a break would interrupt too
  t_->send("\x03");
  expect_ended_by(SIGINT);
  const std::string out = t_->output();
  const size_t at = out.rfind(wait_page[0]);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::count(out.begin() + static_cast<long>(at) + 12, out.end(), '.'), static_cast<long>(old_.size()));
}

// ---- Stops and window changes --------------------------------------------------

// A changed window size draws the page again: the intro page in a taller
// window keeps its 25 rows; at a prompt, the half-typed answer comes back
// after the prompt and what is typed next completes it.
TEST_F(TerminalEvents, ResizeDrawsThePageAgain) {
  old_accounts(3);
  start();
  t_->spoil_screen(SPOILT);
  t_->resize(40, 100);
  ASSERT_TRUE(wait_redrawn(intro_page, 0)) << t_->dump();
  expect_page(intro_page, 0);
  EXPECT_EQ(t_->cursor().row, 24);
  for (int r = 24; r < 40; ++r) EXPECT_EQ(t_->row(r), "") << r;

  intro_to_kv_prompt();
  if (HasFatalFailure()) return;
  t_->send("A");
  ASSERT_TRUE(t_->wait_for_row(13, "A")) << t_->dump();
  t_->spoil_screen(SPOILT);
  t_->resize(25, 80);
  ASSERT_TRUE(wait_redrawn(kv_dir_page)) << t_->dump();
  ASSERT_TRUE(t_->wait_for_row(13, "A")) << t_->dump();
  expect_page(kv_dir_page);
  EXPECT_EQ(t_->cursor().col, 1);
  EXPECT_TRUE(t_->line_mode());
  // Twice more, the second with nothing typed since the first.
  t_->send(":");
  ASSERT_TRUE(t_->wait_for_row(13, "A:")) << t_->dump();
  t_->spoil_screen(SPOILT);
  t_->resize(30, 90);
  ASSERT_TRUE(wait_redrawn(kv_dir_page)) << t_->dump();
  t_->spoil_screen(SPOILT);
  t_->resize(25, 80);
  ASSERT_TRUE(wait_redrawn(kv_dir_page)) << t_->dump();
  ASSERT_TRUE(t_->wait_for_row(13, "A:")) << t_->dump();
  t_->send("\r");
  ASSERT_TRUE(t_->wait_for_row(1, zv_dir_page[0])) << t_->dump();  // "A:" was the whole answer
  EXPECT_EQ(t_->bells(), 0);
  t_->send("\r");
  ASSERT_TRUE(t_->wait_exit()) << t_->dump();
  EXPECT_EQ(t_->exit_status(), 0);
  EXPECT_TRUE(t_->settings_as_started());
}

// The line that says why an answer was refused stands under the not-found
// page again after a redraw.
TEST_F(TerminalEvents, ResizeKeepsTheReasonUnderTheNotFoundPage) {
  old_accounts(3);
  options_.unset_env = {"KV_DRIVE_C"};
  to_kv_prompt();
  t_->send("C:\r");
  const std::string reason = "drive C: is not mapped to a directory (KV_DRIVE_C)";
  ASSERT_TRUE(t_->wait_for_row(4, reason)) << t_->dump();
  ASSERT_TRUE(t_->wait_until([&] { return !t_->line_mode(); })) << t_->dump();
  t_->spoil_screen(SPOILT);
  t_->resize(30, 90);
  ASSERT_TRUE(wait_redrawn(not_found_page)) << t_->dump();
  ASSERT_TRUE(t_->wait_for_row(4, reason)) << t_->dump();
  EXPECT_EQ(t_->cursor().row, 5);
  t_->send(Key::esc);
  ASSERT_TRUE(t_->wait_exit()) << t_->dump();
  EXPECT_EQ(t_->exit_status(), 0);
}

// Stopped and continued (SIGSTOP, SIGCONT): the page is drawn again and its
// keys work as before.
TEST_F(TerminalEvents, ContinuedAfterAStopDrawsThePageAgain) {
  old_accounts(3);
  freeze();
  to_ready();
  t_->send_signal(SIGSTOP);
  ASSERT_TRUE(t_->wait_stopped()) << t_->dump();
  t_->spoil_screen(SPOILT);
  t_->send_signal(SIGCONT);
  ASSERT_TRUE(wait_redrawn(ready_page)) << t_->dump();
  expect_page(ready_page);
  t_->send(Key::esc);
  ASSERT_TRUE(t_->wait_exit()) << t_->dump();
  EXPECT_EQ(t_->exit_status(), 0);
  EXPECT_TRUE(t_->settings_as_started());
  EXPECT_TRUE(acctest::snapshot({kv_, zv_}) == before_);
}

// Ctrl-Z under a shell with job control: while stopped the terminal is as it
// was (the shell reads a line with it), and fg draws the page again.
TEST_F(TerminalEvents, CtrlZGivesTheTerminalBackUntilFg) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash for job control";
  old_accounts(3);
  harness::RunOptions o = options_;
  o.args = {"-m", "-c", std::string("'") + KV2ZV + "'; echo \"stopped $?\"; read -r go; fg; echo \"done $?\""};
  ASSERT_TRUE(t_->start("/bin/bash", o));
  ASSERT_TRUE(t_->wait_for_row(0, INTRO_FIRST)) << t_->dump();
  ASSERT_TRUE(t_->wait_until([&] { return !t_->line_mode(); })) << t_->dump();
  t_->send("\x1a");
  ASSERT_TRUE(t_->wait_for_text("stopped 148")) << t_->dump();
  ASSERT_TRUE(t_->wait_until([&] { return t_->line_mode(); })) << t_->dump();
  t_->send("go\r");
  ASSERT_TRUE(t_->wait_until([&] { return !t_->line_mode(); })) << t_->dump();
  ASSERT_TRUE(t_->wait_for_row(0, INTRO_FIRST)) << t_->dump();
  expect_page(intro_page, 0);
  t_->send(Key::esc);
  ASSERT_TRUE(t_->wait_for_text("done 0")) << t_->dump();
  ASSERT_TRUE(t_->wait_exit()) << t_->dump();
}

// Ctrl-Z with an answer half typed: the shell does not get it while the run is
// stopped, and after fg it stands after the prompt again; what is typed next
// completes it.
TEST_F(TerminalEvents, CtrlZAndFgKeepTheHalfTypedAnswer) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash for job control";
  old_accounts(3);
  harness::RunOptions o = options_;
  o.args = {"-m", "-c", std::string("'") + KV2ZV + "'; echo \"stopped $?\"; read -r go; echo \"read [$go]\"; fg; echo \"done $?\""};
  ASSERT_TRUE(t_->start("/bin/bash", o));
  ASSERT_TRUE(t_->wait_for_row(0, INTRO_FIRST)) << t_->dump();
  intro_to_kv_prompt();
  if (HasFatalFailure()) return;
  t_->send("A");
  ASSERT_TRUE(t_->wait_for_row(13, "A")) << t_->dump();
  t_->send("\x1a");
  ASSERT_TRUE(t_->wait_for_text("stopped 148")) << t_->dump();
  t_->send("go\r");
  // In what was written, not on the screen: fg follows at once and the redraw
  // may clear the line before a look at the screen sees it.
  ASSERT_TRUE(t_->wait_until([&] { return t_->output().find("read [go]") != std::string::npos; })) << t_->dump();
  ASSERT_TRUE(wait_redrawn(kv_dir_page)) << t_->dump();
  ASSERT_TRUE(t_->wait_for_row(13, "A")) << t_->dump();
  ASSERT_TRUE(t_->wait_until([&] { return t_->line_mode(); })) << t_->dump();
  t_->send(":\r");
  ASSERT_TRUE(t_->wait_for_row(1, zv_dir_page[0])) << t_->dump();
  t_->send("\r");
  ASSERT_TRUE(t_->wait_for_text("done 0")) << t_->dump();
  ASSERT_TRUE(t_->wait_exit()) << t_->dump();
}

// Ctrl-C with an answer half typed ends the run and drops the answer: the
// shell that reads next does not get it.
TEST_F(TerminalEvents, CtrlCDropsTheHalfTypedAnswer) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  old_accounts(3);
  harness::RunOptions o = options_;
  // The shell outlives the Ctrl-C that ends the run (a trap, which the run
  // does not inherit), as an interactive one does.
  o.args = {"-c", std::string("trap : INT; '") + KV2ZV + "'; echo \"ended $?\"; read -r next; echo \"read [$next]\""};
  ASSERT_TRUE(t_->start("/bin/bash", o));
  ASSERT_TRUE(t_->wait_for_row(0, INTRO_FIRST)) << t_->dump();
  intro_to_kv_prompt();
  if (HasFatalFailure()) return;
  t_->send("A:");
  ASSERT_TRUE(t_->wait_for_row(13, "A:")) << t_->dump();
  t_->send("\x03");
  ASSERT_TRUE(t_->wait_until([&] { return t_->output().find("ended 130") != std::string::npos; })) << t_->dump();
  t_->send("z\r");
  ASSERT_TRUE(t_->wait_until([&] { return t_->output().find("read [") != std::string::npos; })) << t_->dump();
  ASSERT_TRUE(t_->wait_exit()) << t_->dump();
  EXPECT_NE(t_->output().find("read [z]"), std::string::npos) << t_->output();
}

// ---- The marks -------------------------------------------------------------------

// On a terminal every mark arrives, under the wait page.
TEST_F(TerminalEvents, EveryMarkArrivesOnATerminal) {
  old_accounts(1000);
  to_ready();
  t_->send(Key::enter);
  ASSERT_TRUE(t_->wait_exit()) << t_->dump();
  EXPECT_EQ(t_->exit_status(), 0);
  const std::string out = t_->output();
  const size_t at = out.rfind(wait_page[0]);
  ASSERT_NE(at, std::string::npos);
  std::string after = out.substr(at + std::string(wait_page[0]).size());
  after = after.substr(0, after.find("Done:"));  // the marks end where the summary starts
  const size_t first = after.find('.');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(after.substr(first, old_.size()), std::string(old_.size(), '.'));
  EXPECT_EQ(std::count(after.begin(), after.end(), '.'), static_cast<long>(old_.size()));
}

// Through a pipe the run writes exactly the bytes of its pages, one "." per
// old record, then its summary.
TEST_F(TerminalEvents, PipedRunWritesThePagesAndOneMarkPerRecord) {
  old_accounts(3000);
  size_t left_out = 1;
  acctest::expected_new(old_, &left_out);
  ASSERT_EQ(left_out, 0u);
  const auto r = harness::run_piped(KV2ZV, "\r\rA:\nB:\n\r", options_);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.exit_code, 0);
  std::string want;
  for (Page p : {intro_page, remove_disk_page, kv_dir_page, zv_dir_page, ready_page, wait_page}) want += page_bytes(p);
  want += std::string(old_.size(), '.') + "\r\nDone: ";
  EXPECT_TRUE(r.out.compare(0, want.size(), want) == 0) << r.out.substr(0, 200) << "...";
  EXPECT_EQ(std::count(r.out.begin() + static_cast<long>(want.size()), r.out.end(), '\r'), 1) << "one line after the marks";
  EXPECT_TRUE(acctest::read_records(zv_, "ZVACTFIL") == acctest::expected_new(old_));
}

// ---- The screen's redraw, through a probe on the screen calls ----------------

// A change of size noticed by the mark writer: the page and every mark so
// far, then the marks that follow.
TEST(ScreenRedraw, MarkWriterDrawsThePageAndTheMarksSoFar) {
  Terminal t;
  harness::RunOptions o;
  o.args = {"page:wait", "marks:100", "key", "winch", "marks:10", "key"};
  ASSERT_TRUE(t.start(SCREEN_PROBE, o));
  ASSERT_TRUE(t.wait_for_row(4, std::string(20, '.'))) << t.dump();
  EXPECT_EQ(t.row(3), std::string(80, '.'));
  t.spoil_screen(SPOILT);
  t.send("x");
  ASSERT_TRUE(t.wait_for_row(4, std::string(30, '.'))) << t.dump();
  EXPECT_EQ(t.row(0), "");
  EXPECT_EQ(t.row(1), "PLEASE WAIT.");
  EXPECT_EQ(t.row(3), std::string(80, '.'));
  t.send("x");
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.exit_status(), 0);
}

// A change of size while a key is awaited: in a wider window the marks still
// wrap after column 79.
TEST(ScreenRedraw, KeyWaitDrawsThePageAndTheMarksSoFar) {
  Terminal t;
  harness::RunOptions o;
  o.args = {"page:wait", "marks:90", "key"};
  ASSERT_TRUE(t.start(SCREEN_PROBE, o));
  ASSERT_TRUE(t.wait_for_row(4, std::string(10, '.'))) << t.dump();
  t.spoil_screen(SPOILT);
  t.resize(30, 120);
  ASSERT_TRUE(t.wait_until([&] { return t.row(1) == "PLEASE WAIT." && t.row(4) == std::string(10, '.'); })) << t.dump();
  EXPECT_EQ(t.row(0), "");
  EXPECT_EQ(t.row(3), std::string(80, '.'));
  t.send("x");
  ASSERT_TRUE(t.wait_exit()) << t.dump();
}

}  // namespace
