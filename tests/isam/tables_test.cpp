// Engine tables, the status stack and free-space accounting.

#include <filesystem>
#include <string>

#include "isam/status.h"
#include "isam/testing.h"
#include "isam_test_util.h"

using namespace isamtest;

namespace {

TEST_F(EngineTest, FreshEngineState) {
  EXPECT_EQ(isam::status_top(*e), 0);
  EXPECT_EQ(isam::status_depth(*e), 0);
  for (int16_t f = 0; f < isam::FILE_COUNT; ++f) {
    EXPECT_EQ(isam::file_is_open(*e, f), 0);
    EXPECT_EQ(isam::testing::slot_limit(*e, f), 65534);
  }
  EXPECT_EQ(isam::testing::find_free_block(*e), 0);
  EXPECT_EQ(isam::testing::auto_reopen(*e), 1);
  for (int i = 0; i < isam::BLOCK_COUNT; ++i)
    for (int j = i + 1; j < isam::BLOCK_COUNT; ++j)
      EXPECT_NE(isam::testing::node_buffer(*e, int16_t(i)), isam::testing::node_buffer(*e, int16_t(j)));
}

TEST_F(EngineTest, StatusStackKeepsSevenCodesAndTheirOrder) {
  for (int16_t c = 1; c <= 7; ++c) isam::testing::status_push(*e, int16_t(-100 - c));
  EXPECT_EQ(isam::status_depth(*e), 7);
  EXPECT_EQ(isam::status_top(*e), -107);
  isam::testing::status_push(*e, 42);  // an eighth: dropped, the seven intact
  EXPECT_EQ(stack_of(*e), (Codes{-101, -102, -103, -104, -105, -106, -107}));
  EXPECT_EQ(isam::testing::status_pop(*e), -107);
  EXPECT_EQ(isam::status_top(*e), -106);
  isam::testing::status_clear(*e);
  EXPECT_EQ(isam::testing::status_pop(*e), 0);
  EXPECT_EQ(isam::status_top(*e), 0);
  EXPECT_EQ(isam::status_depth(*e), 0);
}

// The questions asked of the stack look at every code on it, not the top
// alone: an error beneath a later end code still says the operation failed.
TEST_F(EngineTest, StatusQuestionsLookBeneathTheTop) {
  EXPECT_FALSE(isam::status_holds_error(*e));
  EXPECT_FALSE(isam::status_holds(*e, isam::DUPLICATE_KEY));
  isam::testing::status_push(*e, isam::NODE_READ_FAILED);
  isam::testing::status_push(*e, isam::DUPLICATE_KEY);
  isam::testing::status_push(*e, isam::END_OF_INDEX);
  EXPECT_TRUE(isam::status_holds_error(*e));
  EXPECT_TRUE(isam::status_holds(*e, isam::DUPLICATE_KEY));
  EXPECT_TRUE(isam::status_holds(*e, isam::NODE_READ_FAILED));
  EXPECT_FALSE(isam::status_holds(*e, isam::KEY_NOT_FOUND));
  isam::testing::status_clear(*e);
  isam::testing::status_push(*e, isam::KEY_NOT_FOUND);
  EXPECT_FALSE(isam::status_holds_error(*e));  // an end code is no error
}

TEST(StatusName, CodesByTheirNamesAndOtherNumbersAsNone) {
  struct Case {
    int16_t code;
    const char* name;
  };
  const Case cases[] = {
      {isam::END_OF_INDEX, "END_OF_INDEX"}, {isam::DUPLICATE_KEY, "DUPLICATE_KEY"},
      {isam::FILE_READ_ONLY, "FILE_READ_ONLY"}, {isam::CREATE_FAILED, "CREATE_FAILED"},
      {isam::TREE_TOO_DEEP, "TREE_TOO_DEEP"}, {0, "0"}, {5, "?"}, {-1, "?"}, {-8, "?"}, {-110, "?"},
  };
  for (const Case& c : cases) EXPECT_STREQ(isam::status_name(c.code), c.name) << c.code;
}

TEST(DriveOfPath, EveryLetterGetsItsCountAndAnythingElseTheCurrentDrive) {
  struct Case {
    const char* dir;
    int16_t drive;
  };
  const Case cases[] = {
      {"A:\\DATA\\", 1}, {"a:", 1},   {"c:", 3},      {"C:\\", 3},     {"I:", 9},
      {"J:\\", 10},      {"z:", 26},  {"Z:\\X\\", 26}, {"\\DATA\\", 0}, {"", 0},
      {"@:", 0},         {"[:", 0},   {"1:", 0},      {"\x01:", 0},    {"\xC1:", 0},
      {"A", 0},          {"AB:", 0},  {":", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(isam::testing::drive_of_path(c.dir), c.drive) << c.dir;
}

TEST_F(EngineTest, AddRefusesAtTheReserveAndChargesWhatItAdds) {
  make_open_acct(0);
  const int16_t drive = isam::testing::drive_of_path(dir.c_str());  // 0 for a host path, the letter's for C:\...
  ASSERT_EQ(isam::testing::file_drive(*e, 0), drive);
  const int16_t d = isam::testing::space_entry(*e, 0);
  if (drive == 0) ASSERT_GE(d, isam::DRIVE_COUNT) << "a host path charges its file system's entry";
  else ASSERT_EQ(d, drive) << "a drive letter charges its drive's entry";
  EXPECT_GT(isam::testing::free_count(*e, d), 1024) << "measured at open";

  isam::testing::set_free_count(*e, d, 1024);
  EXPECT_EQ(add(0, acct_record(1, 1)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DISK_FULL});
  EXPECT_EQ(word(slurp(path("ACCT.DAT")), D_NEXT_NEW), 1) << "nothing written";

  isam::testing::set_free_count(*e, d, 1025);
  EXPECT_EQ(add(0, acct_record(1, 1)), 1);
  EXPECT_EQ(isam::testing::free_count(*e, d), 1025 - 138) << "a new slot costs record_len, no node was allocated";

  // The 14th record grows the data file by 2048 bytes but is charged 138 alone.
  isam::testing::set_free_count(*e, d, 1000000);
  for (int i = 2; i <= 13; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 1)), 1);
  int32_t before = isam::testing::free_count(*e, d);
  ASSERT_EQ(add(0, acct_record(14, 1)), 1);
  EXPECT_EQ(slurp(path("ACCT.DAT")).size(), 4096u);
  EXPECT_EQ(isam::testing::free_count(*e, d), before - 138);

  // A split allocates one node at the end of each index: 512 each.
  for (int i = 15; i <= 37; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 1)), 1);
  before = isam::testing::free_count(*e, d);
  ASSERT_EQ(add(0, acct_record(38, 1)), 1);  // the 38th secondary entry splits IX1 (m = 19)
  EXPECT_EQ(isam::testing::free_count(*e, d), before - ACCT_LEN - 2 * PAGE) << "right half and new root";

  // Opening a second file on the drive measures it afresh.
  make_open_acct(1, "OTHER");
  EXPECT_EQ(isam::testing::space_entry(*e, 1), d);
  EXPECT_GT(isam::testing::free_count(*e, d), 1000000);
}

// Files named without a drive letter are counted by the file system they are
// on: a file opened on another one neither replaces nor shares the count.
TEST_F(EngineTest, HostPathsOnTwoFileSystemsKeepTwoCounts) {
  namespace fs = std::filesystem;
  if (isam::testing::drive_of_path(dir.c_str()) != 0) GTEST_SKIP() << "the test directory has a drive letter: one count per drive";
  std::error_code ec;
  const fs::path other = fs::path("/dev/shm") / ("kvspace-" + std::to_string(::getpid()));
  if (!fs::create_directory(other, ec)) GTEST_SKIP() << "no /dev/shm to open a second file system on";
  struct stat a{}, b{};
  if (::stat(dir.c_str(), &a) != 0 || ::stat(other.string().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    fs::remove_all(other, ec);
    GTEST_SKIP() << "/dev/shm is on the test directory's file system";
  }
  make_open_acct(0);
  const int16_t here = isam::testing::space_entry(*e, 0);
  isam::testing::set_free_count(*e, here, 5000);
  const std::string there = other.string() + "/";
  int16_t off[1] = {8}, len[1] = {9};
  ASSERT_EQ(isam::create_file(*e, 1, there.c_str(), "ELSE", 8, 0, 138, 4, 1, off, len), 1);
  ASSERT_EQ(isam::open_file(*e, 1, there.c_str(), "ELSE"), 1);
  const int16_t away = isam::testing::space_entry(*e, 1);
  EXPECT_EQ(isam::testing::file_drive(*e, 1), 0);
  EXPECT_NE(away, here);
  EXPECT_GE(away, isam::DRIVE_COUNT);
  EXPECT_EQ(isam::testing::free_count(*e, here), 5000) << "the other file system's open left this count alone";
  EXPECT_EQ(add(1, acct_record(1, 1)), 1);
  EXPECT_EQ(isam::testing::free_count(*e, here), 5000);
  EXPECT_EQ(add(0, acct_record(1, 1)), 1);
  EXPECT_EQ(isam::testing::free_count(*e, here), 5000 - 138);
  // A file system with no free room refuses its own adds only.
  isam::testing::set_free_count(*e, away, 0);
  EXPECT_EQ(add(1, acct_record(2, 1)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DISK_FULL});
  EXPECT_EQ(add(0, acct_record(2, 1)), 1);
  // Closed and opened again, a file finds its file system's entry again.
  isam::close_file(*e, 1);
  ASSERT_EQ(isam::open_file(*e, 1, there.c_str(), "ELSE"), 1);
  EXPECT_EQ(isam::testing::space_entry(*e, 1), away);
  isam::close_file(*e, 1);
  fs::remove_all(other, ec);
}

}  // namespace
