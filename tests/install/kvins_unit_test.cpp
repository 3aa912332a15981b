// The parts of kvins that are tested in the process: the readiness test with
// a fake clock, the acknowledgement words, and the record update under
// failing transfers. The clock, printer and command-line services under them
// are tests/platform's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/ack.h"
#include "install/prtr_redy.h"
#include "install/uifile.h"
#include "platform/dos/bios_printer.h"
#include "platform/dos/dos_clock.h"
#include "platform/dos/dos_file.h"
#include "platform/testing/dos_fault.h"
#include "records/uirec.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

namespace fs = std::filesystem;
using harness::read_file;
using harness::remove_tree;
using harness::write_file;

// A scratch directory that is the current directory for one test.
class InScratchDir : public ::testing::Test {
 protected:
  // The old directory is saved before the change because TearDown has to go back there. The two
  // resets clear state held in the process, so a trace position or an armed fault from an earlier
  // test cannot leak into this one.
  void SetUp() override {
    dir_ = harness::make_temp_dir("kvins-test");
    ASSERT_FALSE(dir_.empty());
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    bios_printer_reset();
    dos_fault_reset();
  }
  // The current directory is restored before the tree is removed, so the process is never left
  // standing in a deleted directory. KV_PRINTER is unset because it may name a file inside that
  // tree.
  void TearDown() override {
    bios_printer_reset();
    dos_fault_reset();
    harness::unset_env("KV_PRINTER");
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
    EXPECT_FALSE(ec) << ec.message();
    remove_tree(dir_);
  }
  // The reset comes last so that the next status read starts at the first byte of the new trace;
  // without it, a second trace in the same test could continue from the old position.
  void use_trace(const std::string& bytes) {
    write_file(dir_ + "/status.trace", bytes);
    harness::set_env("KV_PRINTER", dir_ + "/status.trace");
    bios_printer_reset();
  }
  std::string dir_, old_cwd_;
};

// ---- prtr_redy against status traces, on a clock that moves one tick per read

uint32_t g_tick;
uint32_t g_tick_step;
int g_status_reads;

// Returns the tick from before the advance, so the first reading is exactly the start value: from
// 1000 with step 1 the readings are 1000, 1001, 1002.
uint32_t fake_ticks() {
  uint32_t t = g_tick;
  g_tick = (g_tick + g_tick_step) % BIOS_TICKS_PER_DAY;  // rolls over at midnight
  return t;
}
uint8_t counted_status() {
  ++g_status_reads;
  return bios_printer_status();
}
// Sets the globals behind both fake sources afresh, so g_status_reads afterwards counts this run
// alone. The trace is not rewound here; a caller that needs it from the top calls use_trace first.
int16_t run_test_from(uint32_t start, uint32_t step = 1) {
  g_tick = start;
  g_tick_step = step;
  g_status_reads = 0;
  return prtr_redy_from(ReadySources{counted_status, fake_ticks});
}

using PrtrRedy = InScratchDir;

TEST_F(PrtrRedy, StatusTraces) {
  struct Case {
    const char* name;
    std::string trace;
    int16_t result;
    int reads;   // 1: answered at the first read; 50: polled for the whole window
  };
  // Three outcomes are told apart: ready ends the polling with 1, not busy but unselected ends it
  // with 0, and everything else is polled again until 50 ticks are over. With one tick per clock
  // reading, that makes 50 status reads, so a 90h in 50th place still counts and one in 51st place
  // is never seen.
  const std::vector<Case> cases = {
      {"90h ready", "\x90", 1, 1},
      {"80h not selected", "\x80", 0, 1},
      {"98h I/O error is not tested", "\x98", 1, 1},
      {"D0h acknowledge throughout", "\xD0", 0, 50},
      {"10h busy throughout", "\x10", 0, 50},
      {"01h time-out throughout", "\x01", 0, 50},
      {"30h out of paper throughout", "\x30", 0, 50},
      {"B0h not busy but out of paper", "\xB0", 0, 50},
      {"92h bit 1 is trouble", "\x92", 0, 50},
      {"10h then 90h at the 50th read", std::string(49, '\x10') + "\x90", 1, 50},
      {"10h then 90h too late", std::string(50, '\x10') + "\x90", 0, 50},
      {"10h then 80h stops unselected", std::string(3, '\x10') + "\x80", 0, 4},
      {"no printer (empty trace)", "", 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_trace(c.trace);
    EXPECT_EQ(run_test_from(1000), c.result);
    EXPECT_EQ(g_status_reads, c.reads);
  }
}

TEST_F(PrtrRedy, WindowThatSpansMidnightStillEnds) {
  use_trace("\x10");
  // Starting one tick before midnight wraps the clock almost at once, while starting 50 before
  // puts the wrap at the very end of the window. The count must stay 50 in both.
  for (uint32_t before : {1u, 10u, 49u, 50u}) {
    SCOPED_TRACE(before);
    EXPECT_EQ(run_test_from(BIOS_TICKS_PER_DAY - before), 0);
    EXPECT_EQ(g_status_reads, 50);
  }
  // A ready printer found after midnight still counts.
  use_trace(std::string(20, '\x10') + "\x90");
  // The ready byte is the 21st; twenty ticks after five before midnight is tick 15 of the new day.
  EXPECT_EQ(run_test_from(BIOS_TICKS_PER_DAY - 5), 1);
  EXPECT_EQ(g_status_reads, 21);
}

TEST_F(PrtrRedy, ClockThatJumpsEndsTheWindowAtItsTime) {
  use_trace("\x10");
  // After seven reads 49 ticks have passed, one short of the window, so an eighth read is still
  // due.
  EXPECT_EQ(run_test_from(500, 7), 0);   // 8 reads: 56 ticks have passed
  EXPECT_EQ(g_status_reads, 8);
}

TEST(TicksElapsed, CountsAcrossMidnight) {
  EXPECT_EQ(ticks_elapsed(100, 149), 49u);
  EXPECT_EQ(ticks_elapsed(100, 100), 0u);
  EXPECT_EQ(ticks_elapsed(BIOS_TICKS_PER_DAY - 1, 0), 1u);
  // Ten ticks up to midnight plus 40 after it give 50.
  EXPECT_EQ(ticks_elapsed(BIOS_TICKS_PER_DAY - 10, 40), 50u);
  // The clock set back a little counts as a day, so a window never waits for it.
  EXPECT_GE(ticks_elapsed(5000, 4990), READY_WINDOW);
}

// ---- acknowledgement words

TEST(Ack, SameSecondSameWordAndEveryWordReachable) {
  // All 60 values a clock second can take are tried, so a word left unseen could never be shown.
  bool seen[ACK_WORD_COUNT] = {};
  for (uint8_t s = 0; s < 60; ++s) {
    int i = ack_word_index(s);
    ASSERT_GE(i, 0);
    ASSERT_LT(i, ACK_WORD_COUNT);
    kv_rand();  // a draw in between must not change the next choice
    EXPECT_EQ(ack_word_index(s), i);
    seen[i] = true;
  }
  for (int i = 0; i < ACK_WORD_COUNT; ++i) EXPECT_TRUE(seen[i]) << ack_words[i];
  EXPECT_STREQ(ack_words[0], "Good");
  EXPECT_STREQ(ack_words[2], "Thank you");
  EXPECT_STREQ(ack_words[4], "Alright");
}

// ---- the record update when transfers fail

using UiFile = InScratchDir;

// The factor 13 is odd, so any 256 bytes in a row are all different and a shifted or misplaced
// byte is noticed.
std::string patterned(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + 5) & 0xFF);
  return s;
}

TEST_F(UiFile, FailedReadWritesNothing) {
  // The ten bytes beyond the record show whether an update disturbs what follows it in the file.
  std::string rec = patterned(uirec::SIZE + 10);
  write_file("KVUIFIL.DAT", rec);
  dos_fault_arm(DosFaultOp::read, 1, DosFault::io_error);
  set_disktype(3);
  // The write count is checked as well as the contents, since writing the same bytes back would
  // leave the file looking untouched.
  EXPECT_EQ(dos_fault_count(DosFaultOp::write), 0u);
  EXPECT_EQ(read_file("KVUIFIL.DAT"), rec);

  // A read that fails after part of the record came in writes nothing either.
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::read, 1, DosFault::short_transfer);
  dos_fault_arm(DosFaultOp::read, 2, DosFault::io_error);
  set_installed(1);
  EXPECT_EQ(dos_fault_count(DosFaultOp::write), 0u);
  EXPECT_EQ(read_file("KVUIFIL.DAT"), rec);
}

TEST_F(UiFile, ShortTransfersStillMoveTheWholeRecord) {
  std::string rec = patterned(uirec::SIZE + 10);
  write_file("KVUIFIL.DAT", rec);
  dos_fault_arm(DosFaultOp::read, 1, DosFault::short_transfer);
  dos_fault_arm(DosFaultOp::write, 1, DosFault::short_transfer);
  set_screencolor(2);
  // Just this byte may differ; the rest of the record and the ten bytes behind it must survive
  // both split transfers.
  rec[uirec::SCREENCOLOR] = 2;
  EXPECT_EQ(read_file("KVUIFIL.DAT"), rec);
}

TEST_F(UiFile, FlagIsStoredLittleEndianOnlyAfterARead) {
  std::string rec = patterned(uirec::SIZE);
  write_file("KVUIFIL.DAT", rec);
  ASSERT_TRUE(open_uifile());
  store_use_prtr_redy_test(1);  // not read yet: nothing to store into
  EXPECT_FALSE(write_uirec());
  ASSERT_TRUE(read_uirec());
  // The two bytes of the value differ, so a swapped order would show: 01h goes first, then 02h.
  store_use_prtr_redy_test(0x0201);
  EXPECT_TRUE(write_uirec());
  close_uifile();
  rec[uirec::USE_PRTR_REDY_TEST] = 0x01;
  rec[uirec::USE_PRTR_REDY_TEST + 1] = 0x02;
  EXPECT_EQ(read_file("KVUIFIL.DAT"), rec);
}

}  // namespace
