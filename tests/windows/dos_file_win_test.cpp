// The file layer and the printer trace on Windows: the same behaviour as on
// Linux where a Windows handle would by itself behave otherwise (a positional
// transfer moving the file pointer, a file that is open being locked against
// other readers, renames and removals), the real drives behind unmapped
// letters, and the refusal of devices.
#include "platform/dos/dos_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/dos/bios_printer.h"
#include "platform/testing/dos_fault.h"

namespace fs = std::filesystem;

namespace {

void set_env(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WinFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kvwin-" + std::to_string(std::random_device{}()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    set_env("KV_DRIVE_A", root_.string() + "\\");
    dos_fault_reset();
  }
  void TearDown() override {
    set_env("KV_PRINTER", "");
    bios_printer_reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  fs::path root_;
};

TEST_F(WinFileTest, PositionalTransfersLeaveTheFilePositionAlone) {
  const int16_t h = dos_create("A:\\F.DAT");
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "hello", 5), 5);
  EXPECT_EQ(dos_write_at(h, "J", 1, 0), 1);
  char buf[16] = {};
  EXPECT_EQ(dos_read_at(h, buf, 3, 1), 3);
  EXPECT_EQ(dos_write(h, " world", 6), 6);  // goes on at 5, not behind the transfers at 0 and 1
  EXPECT_EQ(dos_seek(h, 0, DosSeek::from_current), 11);
  EXPECT_EQ(dos_seek(h, 0, DosSeek::from_start), 0);
  EXPECT_EQ(dos_read_at(h, buf, 5, 6), 5);
  EXPECT_EQ(dos_read(h, buf, 5), 5);  // still from 0
  EXPECT_EQ(std::string(buf, 5), "Jello");
  EXPECT_EQ(dos_seek(h, -3, DosSeek::from_end), 8);
  EXPECT_EQ(dos_seek(h, -20, DosSeek::from_current), -1);
  EXPECT_EQ(dos_seek(h, 0, DosSeek::from_current), 8);
  EXPECT_EQ(dos_read(h, buf, 16), 3);
  EXPECT_EQ(dos_read(h, buf, 16), 0);
  EXPECT_EQ(dos_read_at(h, buf, 16, 100), 0);  // beyond the end: nothing, no error
  EXPECT_EQ(dos_file_size(h), 11);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(dos_close(h), -1);
  EXPECT_EQ(slurp(root_ / "F.DAT"), "Jello world");
}

TEST_F(WinFileTest, OpenFilesLetOthersReadAndCanBeRenamedOrRemoved) {
  const int16_t w = dos_create("A:\\WORK.TMP");
  ASSERT_GE(w, 0);
  ASSERT_EQ(dos_write(w, "new", 3), 3);
  const int16_t r = dos_open("A:\\WORK.TMP", DosAccess::read);
  ASSERT_GE(r, 0);
  char buf[4] = {};
  EXPECT_EQ(dos_read(r, buf, 3), 3);
  EXPECT_STREQ(buf, "new");
  EXPECT_EQ(slurp(root_ / "WORK.TMP"), "new");  // a reader outside the program
  put(root_ / "FINAL.DAT", "former");
  EXPECT_TRUE(dos_rename("A:\\WORK.TMP", "A:\\FINAL.DAT"));  // over an existing file, while open
  EXPECT_EQ(slurp(root_ / "FINAL.DAT"), "new");
  EXPECT_FALSE(fs::exists(root_ / "WORK.TMP"));
  EXPECT_TRUE(dos_remove("A:\\FINAL.DAT"));
  dos_close(w);
  dos_close(r);
  EXPECT_FALSE(fs::exists(root_ / "FINAL.DAT"));
  EXPECT_FALSE(dos_remove("A:\\FINAL.DAT"));
}

TEST_F(WinFileTest, LetterCaseAndDrives) {
  put(root_ / "kvuifil.dat", "old");
  const int16_t h = dos_open("a:\\KVUIFIL.DAT", DosAccess::read);
  EXPECT_GE(h, 0);
  dos_close(h);
  const int16_t c = dos_create("A:KVUIFIL.DAT");
  ASSERT_GE(c, 0);
  dos_close(c);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(root_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // replaced, no twin of other case
  EXPECT_EQ(fs::file_size(root_ / "kvuifil.dat"), 0u);

  // A letter no KV_DRIVE_X maps is the real drive of that letter.
  set_env("KV_DRIVE_Q", "");
  char host[512];
  ASSERT_TRUE(dos_host_path("Q:\\DATA\\X.DAT", host, sizeof host));
  EXPECT_STREQ(host, "Q:/DATA/X.DAT");
  const std::string real = (root_ / "REAL.DAT").string();  // C:\users\...: unmapped drive C:
  ASSERT_EQ(real[1], ':');
  const int16_t f = dos_create(real.c_str());
  ASSERT_GE(f, 0);
  EXPECT_EQ(dos_write(f, "x", 1), 1);
  dos_close(f);
  EXPECT_EQ(slurp(real), "x");
}

TEST_F(WinFileTest, FreeSpaceOfMappedRealAndCurrentDrives) {
  EXPECT_GT(dos_free_space(1, ""), 0);
  const int16_t real_drive = static_cast<int16_t>(std::toupper(root_.string()[0]) - 'A' + 1);
  EXPECT_GT(dos_free_space(real_drive, ""), 0);
  EXPECT_GT(dos_free_space(0, "A:\\"), 0);
  EXPECT_GT(dos_free_space(0, ""), 0);
  EXPECT_EQ(dos_free_space(27, ""), -1);
}

TEST_F(WinFileTest, FlushesAndMappedDrives) {
  put(root_ / "F.DAT", "abc");
  EXPECT_TRUE(dos_flush_file("A:\\F.DAT"));
  EXPECT_EQ(slurp(root_ / "F.DAT"), "abc");  // flushed, not emptied
  EXPECT_FALSE(dos_flush_file("A:\\MISSING.DAT"));
  EXPECT_TRUE(dos_sync_dir("A:\\"));
  EXPECT_FALSE(dos_sync_dir("A:\\MISSING\\"));
  EXPECT_TRUE(dos_drive_mapped('a'));
  EXPECT_TRUE(dos_drive_mapped(root_.string()[0]));  // a real drive, mapped by nobody
  EXPECT_FALSE(dos_drive_mapped('1'));
}

TEST_F(WinFileTest, OnlyRegularFilesOpen) {
  fs::create_directories(root_ / "SUB");
  EXPECT_EQ(dos_open("A:\\SUB", DosAccess::read), -1);
  EXPECT_EQ(dos_open_update("A:\\SUB"), -1);
  EXPECT_EQ(dos_open("NUL", DosAccess::read), -1);
  EXPECT_EQ(dos_open_update("NUL"), -1);
  EXPECT_EQ(dos_open("A:\\MISSING.DAT", DosAccess::read), -1);
}

TEST_F(WinFileTest, ReadOnlyFileOpensForReadingOnly) {
  put(root_ / "RO.DAT", "abc");
  fs::permissions(root_ / "RO.DAT", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (std::ofstream(root_ / "RO.DAT", std::ios::app)) {
    fs::permissions(root_ / "RO.DAT", fs::perms::owner_write, fs::perm_options::add);
    GTEST_SKIP() << "this user may write any file (root under wine)";
  }
  const int16_t h = dos_open_update("A:\\RO.DAT");
  ASSERT_GE(h, 0);
  char c;
  EXPECT_EQ(dos_read(h, &c, 1), 1);
  EXPECT_EQ(dos_write_at(h, "x", 1, 0), -1);
  dos_close(h);
  EXPECT_EQ(dos_create("A:\\RO.DAT"), -1);
  fs::permissions(root_ / "RO.DAT", fs::perms::owner_write, fs::perm_options::add);
}

// What stands under a name is told without opening it; a copy takes the
// read-only attribute of the file it stands for, and loses it again.
TEST_F(WinFileTest, EntryKindsAndTheReadOnlyAttribute) {
  put(root_ / "F.DAT", "abc");
  fs::create_directories(root_ / "SUB");
  EXPECT_EQ(dos_entry_kind("A:\\F.DAT"), DosEntry::file);
  EXPECT_EQ(dos_entry_kind("A:\\f.dat"), DosEntry::file);
  EXPECT_EQ(dos_entry_kind("A:\\SUB"), DosEntry::directory);
  EXPECT_EQ(dos_entry_kind("A:\\MISSING.DAT"), DosEntry::none);
  EXPECT_EQ(dos_entry_kind("A:\\NOSUB\\X.DAT"), DosEntry::none);
  EXPECT_EQ(dos_entry_kind("NUL"), DosEntry::other);

  const int16_t h = dos_create_new("A:\\COPY.DAT");
  ASSERT_GE(h, 0);
  fs::permissions(root_ / "F.DAT", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(dos_copy_mode("A:\\F.DAT", h));
  EXPECT_EQ(dos_write_at(h, "x", 1, 0), 1) << "the open handle still writes";
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(fs::status(root_ / "COPY.DAT").permissions() & fs::perms::owner_write, fs::perms::none);
  fs::permissions(root_ / "F.DAT", fs::perms::owner_write, fs::perm_options::add);
  const int16_t again = dos_open("A:\\COPY.DAT", DosAccess::read);
  ASSERT_GE(again, 0);
  EXPECT_TRUE(dos_copy_mode("A:\\F.DAT", again));
  dos_close(again);
  EXPECT_NE(fs::status(root_ / "COPY.DAT").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_FALSE(dos_copy_mode("A:\\MISSING.DAT", h)) << "a closed handle";
}

TEST_F(WinFileTest, PrinterStatusComesFromATrace) {
  struct Case {
    const char* trace;  // nullptr: KV_PRINTER names nothing that exists
    std::string want;   // statuses of successive reads
  } cases[] = {
      {"\x10\x10\x90", "\x10\x10\x90\x90"},
      {"\x80", "\x80\x80"},
      {"", "\x01\x01"},
      {nullptr, "\x01\x01"},
  };
  for (const auto& c : cases) {
    const fs::path p = root_ / "status.trace";
    bios_printer_reset();  // the trace is open until then
    fs::remove(p);
    if (c.trace != nullptr) put(p, c.trace);
    set_env("KV_PRINTER", p.string());
    bios_printer_reset();
    std::string got;
    for (size_t i = 0; i < c.want.size(); ++i) got += static_cast<char>(bios_printer_status());
    EXPECT_EQ(got, c.want) << (c.trace ? c.trace : "(none)");
  }
  set_env("KV_PRINTER", root_.string());  // a directory is no printer
  bios_printer_reset();
  EXPECT_EQ(bios_printer_status(), BIOS_PRN_TIMEOUT);
}

}  // namespace
