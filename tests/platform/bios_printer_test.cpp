// The printer status service: the port's lines as BIOS status bits, and the
// status read from a trace file (KV_PRINTER), or a time-out without a printer.
#include "platform/dos/bios_printer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

namespace fs = std::filesystem;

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

// A scratch directory for the traces, and KV_PRINTER unset afterwards.
class PrinterStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harness::make_temp_dir("printer-test");
    ASSERT_FALSE(dir_.empty());
    bios_printer_reset();
  }
  void TearDown() override {
    harness::unset_env("KV_PRINTER");
    bios_printer_reset();
    harness::remove_tree(dir_);
  }
  void use_trace(const std::string& bytes) {
    harness::write_file(dir_ + "/status.trace", bytes);
    harness::set_env("KV_PRINTER", dir_ + "/status.trace");
    bios_printer_reset();
  }
  std::string dir_;
};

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
  harness::write_file(dir_ + "/empty", "");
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

}  // namespace
