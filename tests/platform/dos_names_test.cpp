// How the file layer spells names in their letter case: the name as typed is
// tried on the host first, and in the directory a run holds the lock of, the
// names are read once and then follow what the layer itself makes, renames
// and removes there. Also what an open's own look tells of a file's size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/dos/dos_file.h"
#include "tests/harness/process.h"

namespace fs = std::filesystem;

namespace {

class DosNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("dosnames-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    harness::set_env("KV_DRIVE_B", root_.string());
  }
  void TearDown() override {
    dos_unlock();
    fs::remove_all(root_);
  }
  // Made by another process's hand, as far as the layer can tell.
  void by_hand(const char* name, const std::string& text = "x") { std::ofstream(root_ / name) << text; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.insert(e.path().filename().string());
    return out;
  }
  // Whether the layer opens the DOS name, and closes it again.
  static bool opens(const char* dos) {
    const int16_t h = dos_open(dos, DosAccess::read);
    if (h >= 0) dos_close(h);
    return h >= 0;
  }
  fs::path root_;
};

// Every way of spelling a name must agree with what the directory holds,
// whether the lock's listing or the host answers: the layer's own changes
// are followed, names of another case are matched, twins never made.
TEST_F(DosNamesTest, NamesFollowTheLayersOwnChangesWithAndWithoutTheLock) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "not locked");
    fs::remove_all(root_);
    fs::create_directories(root_);
    by_hand("old.dat", "old");
    fs::create_directory(root_ / "dir.dat");
    if (locked) {
      ASSERT_EQ(dos_lock("B:RUN.LCK"), DosLock::locked);
    }
    EXPECT_TRUE(opens("B:OLD.DAT"));
    EXPECT_EQ(dos_entry_kind("B:Old.Dat"), DosEntry::file);
    EXPECT_TRUE(dos_replaceable("B:OLD.DAT"));
    EXPECT_FALSE(dos_replaceable("B:DIR.DAT"));  // the directory of that name in another case
    EXPECT_EQ(dos_entry_kind("B:DIR.DAT"), DosEntry::directory);
    fs::remove(root_ / "dir.dat");

    EXPECT_TRUE(dos_flush_file("B:OLD.DAT"));

    // Made by the layer in one case, then asked for in another.
    int16_t h = dos_create("B:new.dat");
    ASSERT_GE(h, 0);
    EXPECT_TRUE(dos_copy_mode("B:OLD.DAT", h));
    dos_close(h);
    h = dos_create("B:NEW.DAT");  // empties new.dat, makes no twin
    ASSERT_GE(h, 0);
    dos_close(h);
    EXPECT_EQ(dos_create_new("B:New.Dat"), -1);
    ASSERT_TRUE(dos_rename("B:NEW.DAT", "B:moved.dat"));
    EXPECT_TRUE(opens("B:MOVED.DAT"));
    EXPECT_FALSE(opens("B:NEW.DAT"));
    h = dos_create_new("B:NEW.DAT");  // the old spelling is gone from the listing too
    ASSERT_GE(h, 0);
    dos_close(h);
    ASSERT_TRUE(dos_remove("B:Moved.DAT"));
    EXPECT_EQ(dos_entry_kind("B:MOVED.DAT"), DosEntry::none);
    ASSERT_TRUE(dos_rename("B:OLD.DAT", "B:NEW.DAT"));  // over NEW.DAT
    std::set<std::string> want{"NEW.DAT"};
    if (locked) want.insert("RUN.LCK");
    EXPECT_EQ(names(), want);
    dos_unlock();
  }
}

// The exact spelling wins over another case, and a link under it is not
// passed over for a file of another case: the host's answer for the name as
// typed stands.
TEST_F(DosNamesTest, TheNameAsTypedWinsOverOtherCases) {
  by_hand("SAME.DAT", "upper");
  by_hand("same.dat", "lower");
  fs::create_symlink(root_ / "nowhere", root_ / "LINK.DAT");
  // Some of them come before the link in the directory's own order.
  const char* others[] = {"link.dat", "Link.dat", "lInk.dat", "liNk.dat", "linK.dat", "link.Dat"};
  for (const char* other : others) by_hand(other, "file");
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "not locked");
    if (locked) {
      ASSERT_EQ(dos_lock("B:RUN.LCK"), DosLock::locked);
    }
    const int16_t h = dos_open("B:SAME.DAT", DosAccess::read);
    ASSERT_GE(h, 0);
    char buf[8] = {};
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "upper");
    dos_close(h);
    EXPECT_FALSE(opens("B:LINK.DAT"));
    EXPECT_EQ(dos_entry_kind("B:LINK.DAT"), DosEntry::link);
    EXPECT_FALSE(dos_replaceable("B:LINK.DAT"));
    dos_unlock();
  }
  ASSERT_TRUE(dos_remove("B:LINK.DAT"));  // the link itself
  std::set<std::string> left{"SAME.DAT", "same.dat"};
  left.insert(std::begin(others), std::end(others));
  EXPECT_EQ(names(), left);
}

// What the listing promises and no more: while the lock is held, a name
// someone else makes in another case after the listing was read is not
// found by its other spelling; one made under the spelling asked for is.
// Without the lock every lookup reads the directory, as does one in a
// directory too large to keep.
TEST_F(DosNamesTest, NamesMadeByAnotherHandWhileLockedAreSeenOnlyAsTyped) {
  ASSERT_EQ(dos_lock("B:RUN.LCK"), DosLock::locked);
  EXPECT_FALSE(opens("B:FIRST.DAT"));  // reads the listing
  by_hand("late.dat");
  by_hand("EXACT.DAT");
  EXPECT_FALSE(opens("B:LATE.DAT"));
  EXPECT_TRUE(opens("B:EXACT.DAT"));
  dos_unlock();
  EXPECT_TRUE(opens("B:LATE.DAT"));

  for (int i = 0; i < 300; ++i) by_hand(("f" + std::to_string(i) + ".dat").c_str());
  ASSERT_EQ(dos_lock("B:RUN.LCK"), DosLock::locked);
  EXPECT_TRUE(opens("B:F7.DAT"));
  by_hand("later.dat");
  EXPECT_TRUE(opens("B:LATER.DAT"));
  const int16_t h = dos_create("B:F299.DAT");
  ASSERT_GE(h, 0);
  dos_close(h);
  EXPECT_EQ(names().count("F299.DAT"), 0u);
}

// A size or stamp asked right after a look at the file (its open) comes from
// that look; once anything moved bytes through the layer, the host is asked
// again and tells another process's change.
TEST_F(DosNamesTest, SizeComesFromTheLastLookUntilAnythingMoves) {
  by_hand("GROWS.DAT", "1234");
  const int16_t h = dos_open("B:GROWS.DAT", DosAccess::read);
  ASSERT_GE(h, 0);
  const int64_t stamp = dos_file_stamp(h);
  std::ofstream(root_ / "GROWS.DAT", std::ios::app) << "5678";
  EXPECT_EQ(dos_file_size(h), 4);
  EXPECT_EQ(dos_file_stamp(h), stamp);
  char c;
  ASSERT_EQ(dos_read(h, &c, 1), 1);
  EXPECT_EQ(dos_file_size(h), 8);

  const int16_t w = dos_open("B:GROWS.DAT", DosAccess::read_write);
  ASSERT_GE(w, 0);
  EXPECT_EQ(dos_file_size(h), 8);
  ASSERT_EQ(dos_write_at(w, "9", 1, 8), 1);  // through another handle
  EXPECT_EQ(dos_file_size(h), 9);
  dos_close(w);
  dos_close(h);
}

}  // namespace
