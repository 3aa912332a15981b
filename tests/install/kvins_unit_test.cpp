// The parts of kvins that are tested in the process: the readiness test with
// a fake clock, the printer status and clock services, the acknowledgement
// words, the command line, and the record update under failing transfers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/ack.h"
#include "install/prtr_redy.h"
#include "install/uifile.h"
#include "platform/dos/bios_printer.h"
#include "platform/dos/dos_clock.h"
#include "platform/dos/dos_cmdline.h"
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
  void SetUp() override {
    dir_ = harness::make_temp_dir("kvins-test");
    ASSERT_FALSE(dir_.empty());
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    bios_printer_reset();
    dos_fault_reset();
  }
  void TearDown() override {
    bios_printer_reset();
    dos_fault_reset();
    harness::unset_env("KV_PRINTER");
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
    EXPECT_FALSE(ec) << ec.message();
    remove_tree(dir_);
  }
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

uint32_t fake_ticks() {
  uint32_t t = g_tick;
  g_tick = (g_tick + g_tick_step) % BIOS_TICKS_PER_DAY;  // rolls over at midnight
  return t;
}
uint8_t counted_status() {
  ++g_status_reads;
  return bios_printer_status();
}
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
  for (uint32_t before : {1u, 10u, 49u, 50u}) {
    SCOPED_TRACE(before);
    EXPECT_EQ(run_test_from(BIOS_TICKS_PER_DAY - before), 0);
    EXPECT_EQ(g_status_reads, 50);
  }
  // A ready printer found after midnight still counts.
  use_trace(std::string(20, '\x10') + "\x90");
  EXPECT_EQ(run_test_from(BIOS_TICKS_PER_DAY - 5), 1);
  EXPECT_EQ(g_status_reads, 21);
}

TEST_F(PrtrRedy, ClockThatJumpsEndsTheWindowAtItsTime) {
  use_trace("\x10");
  EXPECT_EQ(run_test_from(500, 7), 0);   // 8 reads: 56 ticks have passed
  EXPECT_EQ(g_status_reads, 8);
}

TEST(TicksElapsed, CountsAcrossMidnight) {
  EXPECT_EQ(ticks_elapsed(100, 149), 49u);
  EXPECT_EQ(ticks_elapsed(100, 100), 0u);
  EXPECT_EQ(ticks_elapsed(BIOS_TICKS_PER_DAY - 1, 0), 1u);
  EXPECT_EQ(ticks_elapsed(BIOS_TICKS_PER_DAY - 10, 40), 50u);
  // The clock set back a little counts as a day, so a window never waits for it.
  EXPECT_GE(ticks_elapsed(5000, 4990), READY_WINDOW);
}

// ---- clock services

TEST(Clock, TicksOfTheDay) {
  EXPECT_EQ(bios_ticks_of(0, 0), 0u);
  EXPECT_EQ(bios_ticks_of(0, 999999999), 18u);  // 18.2 ticks a second
  EXPECT_EQ(bios_ticks_of(1, 0), 18u);
  EXPECT_EQ(bios_ticks_of(10, 0), 182u);
  EXPECT_EQ(bios_ticks_of(3600, 0), 65543u);    // 3600 * 1193180 / 65536
  EXPECT_EQ(bios_ticks_of(43200, 0), 786520u);  // noon: half of 1800B0h
  EXPECT_EQ(bios_ticks_of(86399, 999999999), BIOS_TICKS_PER_DAY - 1);
  uint32_t prev = 0;
  for (uint32_t s = 86390; s < 86400; ++s) {
    for (uint32_t ns = 0; ns < 1000000000; ns += 50000000) {
      uint32_t t = bios_ticks_of(s, ns);
      EXPECT_GE(t, prev);
      EXPECT_LT(t, BIOS_TICKS_PER_DAY);
      prev = t;
    }
  }
}

TEST(Clock, LiveReadingsAreInRange) {
  EXPECT_LT(bios_read_ticks(), BIOS_TICKS_PER_DAY);
  EXPECT_LE(dos_time_seconds(), 59);
}

// ---- printer status service

TEST(PrinterPort, LinesTranslateToBiosBits) {
  struct Case { int port; uint8_t bios; const char* name; };
  const Case cases[] = {
      {0xD8, 0x90, "idle printer: not busy, no ack, selected, no error"},
      {0xDF, 0x90, "bits 0 to 2 of the port are no status"},
      {0x58, 0x10, "busy"},
      {0x98, 0xD0, "acknowledge pulse (nACK low)"},
      {0xD0, 0x98, "error (nERROR low)"},
      {0xF8, 0xB0, "out of paper"},
      {0xC8, 0x80, "not selected"},
      {0x00, 0x48, "all lines low"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bios_printer_status_of_port(c.port), c.bios);
  }
}

using PrinterStatus = InScratchDir;

TEST_F(PrinterStatus, TraceBytesAreSuccessiveReadsAndTheLastRepeats) {
  use_trace("\x10\x90\x30");
  EXPECT_EQ(bios_printer_status(), 0x10);
  EXPECT_EQ(bios_printer_status(), 0x90);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bios_printer_status(), 0x30);
  bios_printer_reset();
  EXPECT_EQ(bios_printer_status(), 0x10);  // a fresh start reads from the top
}

TEST_F(PrinterStatus, LongTraceIsReadInOrder) {
  std::string t;
  for (int i = 0; i < 1500; ++i) t.push_back(static_cast<char>((i * 7) & 0xFF));
  use_trace(t);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(bios_printer_status(), static_cast<uint8_t>(t[i])) << i;
  EXPECT_EQ(bios_printer_status(), static_cast<uint8_t>(t.back()));
}

TEST_F(PrinterStatus, NoPrinterReportsTimeOut) {
  ASSERT_TRUE(fs::create_directory(dir_ + "/adir"));
  ASSERT_TRUE(harness::make_fifo(dir_ + "/afifo"));
  write_file(dir_ + "/empty", "");
  for (std::string name : {"/missing", "/adir", "/afifo", "/empty"}) {
    SCOPED_TRACE(name);
    harness::set_env("KV_PRINTER", dir_ + name);
    bios_printer_reset();
    EXPECT_EQ(bios_printer_status(), BIOS_PRN_TIMEOUT);
    EXPECT_EQ(bios_printer_status(), BIOS_PRN_TIMEOUT);
  }
  // A character device that is no parallel port refuses the status request.
  harness::set_env("KV_PRINTER", "/dev/null");
  bios_printer_reset();
  EXPECT_EQ(bios_printer_status(), BIOS_PRN_TIMEOUT);
}

// ---- acknowledgement words

TEST(Ack, SameSecondSameWordAndEveryWordReachable) {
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

// ---- command line

TEST(CommandLine, FirstCharacterOfFirstArgument) {
  struct Case { std::vector<const char*> args; int16_t first; };
  const std::vector<Case> cases = {
      {{}, -1},         {{"35"}, '3'},     {{"1", "9"}, '1'}, {{"p"}, 'p'},
      {{" \t3"}, '3'},  {{"", "x"}, 'x'},  {{" "}, -1},       {{"\xe9"}, 0xE9},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"kvins"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(dos_first_arg_char(static_cast<int>(argv.size()), argv.data()), c.first);
  }
}

// ---- the record update when transfers fail

using UiFile = InScratchDir;

std::string patterned(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + 5) & 0xFF);
  return s;
}

TEST_F(UiFile, FailedReadWritesNothing) {
  std::string rec = patterned(uirec::SIZE + 10);
  write_file("KVUIFIL.DAT", rec);
  dos_fault_arm(DosFaultOp::read, 1, DosFault::io_error);
  set_disktype(3);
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
  store_use_prtr_redy_test(0x0201);
  EXPECT_TRUE(write_uirec());
  close_uifile();
  rec[uirec::USE_PRTR_REDY_TEST] = 0x01;
  rec[uirec::USE_PRTR_REDY_TEST + 1] = 0x02;
  EXPECT_EQ(read_file("KVUIFIL.DAT"), rec);
}

}  // namespace
