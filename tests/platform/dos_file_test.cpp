// Files by handle: DOS path mapping onto host directories, transfers, faults.
#include "platform/dos/dos_file.h"
#include "platform/testing/dos_fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>

#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace fs = std::filesystem;

namespace {

class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("dosfile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "a" / "Kestrova");
    fs::create_directories(root_ / "b");
    harness::set_env("KV_DRIVE_A", (root_ / "a").string());
    harness::set_env("KV_DRIVE_B", (root_ / "b/").string());
    harness::unset_env("KV_DRIVE_Q");
    dos_fault_reset();
  }
  void TearDown() override {
    dos_fault_reset();
    fs::remove_all(root_);
  }
  std::string host(const char* dos) {
    char buf[4096];
    if (!dos_host_path(dos, buf, sizeof buf)) return "<unmapped>";
    return buf;
  }
  static void touch(const fs::path& p, const std::string& text = "") { std::ofstream(p) << text; }
  fs::path root_;
};

TEST_F(DosFileTest, MapsDrivesHostPathsAndLetterCase) {
  touch(root_ / "a" / "kvuifil.dat");
  touch(root_ / "a" / "Kestrova" / "KvActFil.Ixp");
  std::string a = (root_ / "a").string();
  std::string b = (root_ / "b").string();
  struct Case {
    const char* dos;
    std::string want;
  } cases[] = {
      {"A:\\KVUIFIL.DAT", a + "/kvuifil.dat"},          // case matched to the existing entry
      {"a:KVUIFIL.DAT", a + "/kvuifil.dat"},            // drive-relative starts at the root
      {"A:\\KESTROVA\\KVACTFIL.IXP", a + "/Kestrova/KvActFil.Ixp"},
      {"A:\\KESTROVA\\KVACTFIL.IX1", a + "/Kestrova/KVACTFIL.IX1"},  // missing: kept as written
      {"A:\\\\ZVUIFIL.DAT", a + "/ZVUIFIL.DAT"},        // doubled separator, as "A:\" + "\" gives
      {"B:\\X", b + "/X"},                              // trailing slash of the variable dropped
      {"A:", a + "/"},
      {"Q:\\X", "<unmapped>"},
      {"1:\\X", "1:/X"},                                // not a drive letter: a relative host path
  };
  for (const auto& c : cases) EXPECT_EQ(host(c.dos), c.want) << c.dos;

  std::string host_dir = (root_ / "a" / "kestrova").string() + "\\kvactfil.ixp";
  EXPECT_EQ(host(host_dir.c_str()), a + "/Kestrova/KvActFil.Ixp");
}

TEST_F(DosFileTest, UnmappedDriveCannotBeOpenedOrCreated) {
  EXPECT_EQ(dos_open("Q:\\X.DAT", DosAccess::read), -1);
  EXPECT_EQ(dos_create("Q:\\X.DAT"), -1);
}

TEST_F(DosFileTest, CreateReplacesFileOfOtherCaseAndTransfersWork) {
  touch(root_ / "b" / "zvuifil.dat", "old contents");
  int16_t h = dos_create("B:\\ZVUIFIL.DAT");
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "hello", 5), 5);
  EXPECT_EQ(dos_write_at(h, "J", 1, 0), 1);
  EXPECT_EQ(dos_seek(h, 0, DosSeek::from_end), 5);
  EXPECT_EQ(dos_seek(h, -10, DosSeek::from_current), -1);
  EXPECT_EQ(dos_seek(h, 0, DosSeek::from_current), 5);
  char buf[8] = {};
  EXPECT_EQ(dos_read_at(h, buf, 8, 0), 5);
  EXPECT_STREQ(buf, "Jello");
  EXPECT_EQ(dos_file_size(h), 5);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(dos_close(h), -1);
  EXPECT_FALSE(fs::exists(root_ / "b" / "ZVUIFIL.DAT"));  // no twin beside the lower-case file
}

TEST_F(DosFileTest, OnlyRegularFilesOpen) {
  EXPECT_EQ(dos_open("A:\\KESTROVA", DosAccess::read), -1);
  EXPECT_EQ(dos_open_update("A:\\KESTROVA"), -1);
  // A pipe of the data file's name must neither be opened nor stall the open.
  std::string fifo = (root_ / "a" / "KVUIFIL.DAT").string();
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  EXPECT_EQ(dos_open("A:\\KVUIFIL.DAT", DosAccess::read), -1);
  EXPECT_EQ(dos_open_update("A:\\KVUIFIL.DAT"), -1);
}

TEST_F(DosFileTest, ReadOnlyFileOpensForReadingOnlyAndRefusesWrites) {
  touch(root_ / "a" / "RO.DAT", "abc");
  fs::permissions(root_ / "a" / "RO.DAT", fs::perms::owner_read);
  if (std::ofstream(root_ / "a" / "RO.DAT", std::ios::app)) GTEST_SKIP() << "this user may write any file (root)";
  int16_t h = dos_open_update("A:\\RO.DAT");
  ASSERT_GE(h, 0);
  char c;
  EXPECT_EQ(dos_read(h, &c, 1), 1);
  EXPECT_EQ(dos_write_at(h, "x", 1, 0), -1);
  dos_close(h);
}

TEST_F(DosFileTest, ArmedFaultsHitExactlyTheKthTransfer) {
  int16_t h = dos_create("A:\\F.DAT");
  ASSERT_GE(h, 0);
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::write, 2, DosFault::disk_full);
  dos_fault_arm(DosFaultOp::write, 3, DosFault::short_transfer);
  dos_fault_arm(DosFaultOp::read, 1, DosFault::io_error);
  EXPECT_EQ(dos_write_at(h, "abcd", 4, 0), 4);
  EXPECT_EQ(dos_write_at(h, "abcd", 4, 4), -1);
  EXPECT_EQ(dos_write_at(h, "abcd", 4, 4), 2);
  EXPECT_EQ(dos_write_at(h, "abcd", 4, 8), 4);
  char buf[16];
  EXPECT_EQ(dos_read_at(h, buf, 16, 0), -1);
  EXPECT_EQ(dos_read_at(h, buf, 16, 0), 12);
  EXPECT_EQ(dos_fault_count(DosFaultOp::write), 4u);
  EXPECT_EQ(dos_fault_count(DosFaultOp::read), 2u);
  dos_close(h);
}

TEST_F(DosFileTest, RenameAndRemove) {
  touch(root_ / "b" / "WORK.TMP", "new");
  touch(root_ / "b" / "Final.Dat", "old");
  EXPECT_TRUE(dos_rename("B:\\WORK.TMP", "B:\\FINAL.DAT"));
  std::ifstream in(root_ / "b" / "Final.Dat");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
  EXPECT_TRUE(dos_remove("B:\\FINAL.DAT"));
  EXPECT_FALSE(dos_remove("B:\\FINAL.DAT"));
}

// Files removed at once go as one by one would: under another letter case
// too, more of them than a batch holds, and one that is not there fails
// alone, with its reason told.
TEST_F(DosFileTest, RemoveAllTakesEveryFileAndTellsTheOneMissing) {
  char names[10][16];
  const char* paths[10];
  for (int i = 0; i < 10; ++i) {
    std::snprintf(names[i], sizeof names[i], "B:\\R%d.DAT", i);
    paths[i] = names[i];
    touch(root_ / "b" / (i == 4 ? "r4.dat" : "R" + std::to_string(i) + ".DAT"), "x");
  }
  EXPECT_TRUE(dos_remove_all(paths, 10));
  EXPECT_TRUE(fs::is_empty(root_ / "b"));
  EXPECT_TRUE(dos_remove_all(paths, 0));

  touch(root_ / "b" / "R0.DAT", "x");
  touch(root_ / "b" / "R2.DAT", "x");
  paths[1] = "B:\\MISSING.DAT";
  EXPECT_FALSE(dos_remove_all(paths, 3));
  EXPECT_NE(std::string(dos_error_text()).find("No such file"), std::string::npos) << dos_error_text();
  EXPECT_FALSE(fs::exists(root_ / "b" / "R0.DAT"));
  EXPECT_FALSE(fs::exists(root_ / "b" / "R2.DAT"));
}

TEST_F(DosFileTest, FreeSpaceOfMappedAndCurrentDrives) {
  EXPECT_GT(dos_free_space(1, ""), 0);
  EXPECT_GT(dos_free_space(0, "A:\\"), 0);
  EXPECT_GT(dos_free_space(0, ""), 0);
  EXPECT_EQ(dos_free_space(17, ""), -1);  // Q: is not mapped
  EXPECT_EQ(dos_free_space(27, ""), -1);
}

}  // namespace

namespace {

// A flush reaches only files written since their last flush; directories
// flush by their DOS text; a full disk is told apart from other failures.
TEST_F(DosFileTest, FlushesOnlyWrittenFilesAndCountsFullDisks) {
  touch(root_ / "b" / "READ.DAT", "kept");
  const int16_t read_only_use = dos_open("B:\\READ.DAT", DosAccess::read_write);
  const int16_t written = dos_create("B:\\NEW.DAT");
  ASSERT_GE(read_only_use, 0);
  ASSERT_GE(written, 0);
  char buf[4];
  ASSERT_EQ(dos_read_at(read_only_use, buf, 4, 0), 4);
  ASSERT_EQ(dos_write_at(written, "new!", 4, 0), 4);
  dos_disk_reset();
  EXPECT_EQ(dos_fault_count(DosFaultOp::sync), 1u) << "the file only read is not flushed";
  dos_disk_reset();
  EXPECT_EQ(dos_fault_count(DosFaultOp::sync), 1u) << "nothing written since";
  ASSERT_EQ(dos_write_at(read_only_use, "more", 4, 4), 4);
  dos_disk_reset();
  EXPECT_EQ(dos_fault_count(DosFaultOp::sync), 2u);
  EXPECT_TRUE(dos_flush_file("B:\\NEW.DAT"));
  EXPECT_FALSE(dos_flush_file("B:\\MISSING.DAT"));

  // Files flushed at once, more of them than are flushed side by side: each
  // is one flush for fault injection, and the answer is the first that
  // could not be flushed, whether refused or missing.
  char names[10][16];
  const char* paths[10];
  for (int i = 0; i < 10; ++i) {
    std::snprintf(names[i], sizeof names[i], "B:\\F%d.DAT", i);
    paths[i] = names[i];
    const int16_t h = dos_create(names[i]);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_write_at(h, "some", 4, 0), 4);
    ASSERT_EQ(dos_close(h), 0);
  }
  uint32_t syncs = dos_fault_count(DosFaultOp::sync);
  EXPECT_EQ(dos_flush_files(paths, 10), 10);
  EXPECT_EQ(dos_fault_count(DosFaultOp::sync), syncs + 10);
  dos_fault_arm(DosFaultOp::sync, syncs + 10 + 9, DosFault::io_error);
  EXPECT_EQ(dos_flush_files(paths, 10), 8) << "the second batch's first";
  paths[3] = "B:\\MISSING.DAT";
  dos_fault_arm(DosFaultOp::sync, syncs + 20 + 6, DosFault::io_error);
  EXPECT_EQ(dos_flush_files(paths, 10), 3);
  EXPECT_EQ(dos_fault_count(DosFaultOp::sync), syncs + 30);
  EXPECT_EQ(dos_flush_files(paths, 0), 0);

  // The same through open handles: the files flushed count as flushed for
  // the disk reset that follows, and a handle not open fails where it stands.
  int16_t handles[10];
  for (int i = 0; i < 10; ++i) {
    handles[i] = dos_open(names[i], DosAccess::read_write);
    ASSERT_GE(handles[i], 0);
    ASSERT_EQ(dos_write_at(handles[i], "more", 4, 4), 4);
  }
  syncs = dos_fault_count(DosFaultOp::sync);
  dos_fault_arm(DosFaultOp::sync, syncs + 10, DosFault::io_error);
  EXPECT_EQ(dos_flush_handles(handles, 10), 9);
  dos_disk_reset();
  EXPECT_EQ(dos_fault_count(DosFaultOp::sync), syncs + 11) << "only the one whose flush failed is flushed again";
  ASSERT_EQ(dos_close(handles[2]), 0);
  EXPECT_EQ(dos_flush_handles(handles, 10), 2);
  for (int i = 0; i < 10; ++i) {
    if (i != 2) {
      EXPECT_EQ(dos_close(handles[i]), 0);
    }
  }
  EXPECT_EQ(harness::read_file(root_ / "b" / "F9.DAT"), "somemore");

  // A directory flushed in the batch counts as one flush after the files':
  // refused, or missing, it says so and leaves the files' answer alone.
  for (int i = 0; i < 3; ++i) {
    handles[i] = dos_open(names[i], DosAccess::read_write);
    ASSERT_GE(handles[i], 0);
  }
  struct DirCase {
    const char* dir;
    bool refused;  // the directory's flush suffers an injected error
    int16_t count; // handles in the batch
    bool flushed;
  };
  for (const DirCase& c : {DirCase{"B:\\", false, 3, true}, DirCase{"B:\\", true, 3, false},
                           DirCase{"B:\\NOWHERE\\", false, 3, false}, DirCase{"B:\\", false, 0, true},
                           DirCase{"Q:\\", false, 3, false}}) {
    SCOPED_TRACE(std::string(c.dir) + (c.refused ? " refused" : "") + " with " + std::to_string(c.count));
    syncs = dos_fault_count(DosFaultOp::sync);
    if (c.refused) dos_fault_arm(DosFaultOp::sync, syncs + uint32_t(c.count) + 1, DosFault::io_error);
    bool flushed = !c.flushed;
    EXPECT_EQ(dos_flush_handles(handles, c.count, c.dir, &flushed), c.count);
    EXPECT_EQ(flushed, c.flushed);
    EXPECT_EQ(dos_fault_count(DosFaultOp::sync), syncs + uint32_t(c.count) + 1);
  }
  // With more handles than a batch holds, the directory goes with the last.
  for (int i = 3; i < 10; ++i) {
    handles[i] = dos_open(names[i], DosAccess::read_write);
    ASSERT_GE(handles[i], 0);
  }
  syncs = dos_fault_count(DosFaultOp::sync);
  dos_fault_arm(DosFaultOp::sync, syncs + 10, DosFault::io_error);
  bool flushed = false;
  EXPECT_EQ(dos_flush_handles(handles, 10, "B:\\", &flushed), 9);
  EXPECT_TRUE(flushed);
  EXPECT_EQ(dos_fault_count(DosFaultOp::sync), syncs + 11);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(dos_close(handles[i]), 0);

  EXPECT_TRUE(dos_sync_dir("B:\\"));
  EXPECT_TRUE(dos_sync_dir("A:\\KESTROVA\\"));
  EXPECT_FALSE(dos_sync_dir("B:\\NOWHERE\\"));
  EXPECT_FALSE(dos_sync_dir("Q:\\"));

  // Failed writes are the handle's and the watched run's, no one else's.
  DosWrites run{9, 9};
  DosWrites* const outer = dos_watch_writes(&run);
  EXPECT_EQ(run.failed, 0u) << "watching starts from nothing";
  dos_fault_arm(DosFaultOp::write, dos_fault_count(DosFaultOp::write) + 1, DosFault::io_error);
  dos_fault_arm(DosFaultOp::write, dos_fault_count(DosFaultOp::write) + 2, DosFault::disk_full);
  EXPECT_EQ(dos_write_at(written, "x", 1, 0), -1);
  EXPECT_EQ(run.full, 0u);
  EXPECT_EQ(dos_write_at(written, "x", 1, 0), -1);
  EXPECT_EQ(run.full, 1u);
  EXPECT_EQ(run.failed, 2u);
  EXPECT_EQ(dos_handle_writes(written).failed, 2u);
  EXPECT_EQ(dos_handle_writes(written).full, 1u);
  EXPECT_EQ(dos_handle_writes(read_only_use).failed, 0u);
  DosWrites later{0, 0};
  EXPECT_EQ(dos_watch_writes(&later), &run);
  const int16_t reader = dos_open("B:\\READ.DAT", DosAccess::read);
  EXPECT_GE(reader, 0);
  EXPECT_EQ(dos_write(reader, "x", 1), -1) << "opened for reading";
  EXPECT_EQ(later.failed, 1u);
  EXPECT_EQ(later.full, 0u);
  EXPECT_EQ(dos_handle_writes(reader).failed, 1u);
  dos_close(reader);
  EXPECT_EQ(dos_handle_writes(reader).failed, 0u) << "the handle's record ends with it";
  EXPECT_EQ(run.failed, 2u) << "a record no longer watched stays as it was";
  dos_watch_writes(outer);
  dos_close(read_only_use);
  dos_close(written);

  EXPECT_TRUE(dos_drive_mapped('a'));
  EXPECT_TRUE(dos_drive_mapped('B'));
  EXPECT_FALSE(dos_drive_mapped('Q'));
  EXPECT_FALSE(dos_drive_mapped('1'));
}


// Threads of this process, where the host lists them (Linux); -1 elsewhere.
int threads_now() {
  std::error_code ec;
  int n = 0;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec || n == 0 ? -1 : n;
}

// Space reserved ahead of a file's end goes back when released, unless bytes
// still on their way (past the end the host holds) want it; the bytes and the
// size stay as they were either way.
TEST_F(DosFileTest, ReleasedReserveLeavesTheFileItsOwnSpace) {
  constexpr uint32_t AHEAD = 1 << 20;
  const int16_t h = dos_create("B:\\GROW.DAT");
  ASSERT_GE(h, 0);
  ASSERT_EQ(dos_write_at(h, "hello", 5, 0), 5);
  ASSERT_EQ(dos_reserve(h, 5, AHEAD, false), 1);
  const int64_t reserved = dos_allocated_bytes(h);
  if (reserved < int64_t(AHEAD)) GTEST_SKIP() << "this host reserves no space ahead (" << reserved << " bytes)";

  // Bytes up to 100,000 are still on their way: what they need stays.
  dos_release_reserve(h, 100000, AHEAD + 5 - 100000);
  EXPECT_GE(dos_allocated_bytes(h), 100000 - 4096);
  // Everything is on the host: the file keeps what its 5 bytes use.
  dos_release_reserve(h, 5, AHEAD);
  EXPECT_LE(dos_allocated_bytes(h), 65536);
  EXPECT_EQ(dos_file_size(h), 5);
  char back[6] = {};
  EXPECT_EQ(dos_read_at(h, back, 5, 0), 5);
  EXPECT_STREQ(back, "hello");
  EXPECT_EQ(dos_close(h), 0);
}

// Reservations left to be given back together outlive their handles' close
// and then all go, every byte and size as it was; more of them than the host
// holds are given back at once.
TEST_F(DosFileTest, ReservationsGivenBackTogetherAfterTheClose) {
  constexpr uint32_t AHEAD = 1 << 20;
  constexpr int FILES = 10;
  char names[FILES][16];
  for (int i = 0; i < FILES; ++i) {
    std::snprintf(names[i], sizeof names[i], "B:\\G%d.DAT", i);
    const int16_t h = dos_create(names[i]);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_write_at(h, names[i], 6, 0), 6);
    ASSERT_EQ(dos_reserve(h, 6, AHEAD, false), 1);
    if (dos_allocated_bytes(h) < int64_t(AHEAD)) GTEST_SKIP() << "this host reserves no space ahead";
    dos_release_reserve_later(h, 6, AHEAD);
    ASSERT_EQ(dos_close(h), 0);
  }
  auto allocated = [&](int i) {
    const int16_t h = dos_open(names[i], DosAccess::read);
    const int64_t bytes = h >= 0 ? dos_allocated_bytes(h) : -1;
    if (h >= 0) dos_close(h);
    return bytes;
  };
  // Those past what the host holds went at once; where it holds any (a
  // POSIX host does), the first still has its room.
  EXPECT_LE(allocated(FILES - 1), 65536);
#ifdef __linux__
  EXPECT_GE(allocated(0), int64_t(AHEAD));
#endif
  dos_release_held();
  for (int i = 0; i < FILES; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_LE(allocated(i), 65536);
    EXPECT_EQ(harness::read_file(root_ / "b" / (std::string(names[i] + 3))), std::string(names[i], 6));
  }
  dos_release_held();  // nothing held: nothing done
}

// Where the host punches holes past a file's end (tmpfs; ext4 frees such
// blocks only by truncation), a release before the bytes reach the host
// frees every block past them: the block the reservation ended in too, which
// a nearly full disk would otherwise miss until the close.
TEST(DosFileReserve, ReleaseOnAPunchingHostFreesTheReservationsLastBlock) {
  const fs::path dir = fs::path("/dev/shm") / ("kv-reserve-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::error_code ec;
  if (!fs::create_directory(dir, ec)) GTEST_SKIP() << "no /dev/shm here";
  const std::string path = (dir / "GROW.DAT").string();
  const int16_t h = dos_create(path.c_str());
  ASSERT_GE(h, 0);
  ASSERT_EQ(dos_write_at(h, "hello", 5, 0), 5);
  constexpr uint32_t AHEAD = (1 << 20) + 100;  // ends inside a block
  ASSERT_EQ(dos_reserve(h, 5, AHEAD, false), 1);
  const int64_t reserved = dos_allocated_bytes(h);
  dos_release_reserve(h, 100000, AHEAD + 5 - 100000);
  const int64_t kept = dos_allocated_bytes(h);
  dos_close(h);
  fs::remove_all(dir, ec);
  if (reserved < int64_t{AHEAD} || kept == reserved) GTEST_SKIP() << "this host neither reserves nor punches";
  EXPECT_GE(kept, 100000 - 4096);
  EXPECT_LE(kept, (100000 + 4095) / 4096 * 4096);
}

// The flushes behind the program and the pages dropped change no byte of
// any file and count as no flush (fault injection walks the program's own);
// a file may close while its flush is under way, and the end of the
// background leaves no thread behind.
TEST_F(DosFileTest, WorkBehindTheProgramChangesNoFileAndEnds) {
  const int threads_before = threads_now();
  touch(root_ / "b" / "FORMER.DAT", "the former file");
  const int16_t h = dos_create("B:\\NEW.DAT");
  ASSERT_GE(h, 0);
  std::string written;
  char block[32768];
  int most_threads = threads_before;
  for (int i = 0; i < 48; ++i) {  // 1.5 MiB: three times the bytes that start a flush behind
    std::memset(block, 'a' + i % 26, sizeof block);
    const uint32_t at = uint32_t(i) * sizeof block;
    ASSERT_EQ(dos_write_at(h, block, sizeof block, at), int32_t(sizeof block));
    dos_start_flush(h, at, sizeof block);
    written.append(block, sizeof block);
    most_threads = std::max(most_threads, threads_now());
  }
  dos_drop_cached("B:\\FORMER.DAT");
  dos_drop_cached("B:\\MISSING.DAT");
  // A forked copy of the program, the helper running in the original, has a
  // helper of its own when it needs one and ends it.
  harness::ProcessOptions quick;
  quick.timeout = std::chrono::seconds(20);
  const harness::ProcessResult child = harness::run_in_child(
      [&] {
        const int16_t c = dos_create("B:\\CHILD.DAT");
        for (int i = 0; i < 40 && c >= 0; ++i) {
          dos_write_at(c, block, sizeof block, uint32_t(i) * sizeof block);
          dos_start_flush(c, uint32_t(i) * sizeof block, sizeof block);
        }
        dos_close(c);
        dos_end_background();
        return c >= 0 ? 0 : 1;
      },
      quick);
  EXPECT_TRUE(child.finished());
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(dos_close(h), 0);
  // Quieted, the helper waits, idle, for more work.
  dos_quiet_background();
  if (threads_before > 0) {
    EXPECT_EQ(threads_now(), threads_before + 1);
  }
  dos_quiet_background();  // idle already
  dos_end_background();
  EXPECT_EQ(dos_fault_count(DosFaultOp::sync), 0u);
  std::ifstream in(root_ / "b" / "NEW.DAT", std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == written) << "NEW.DAT holds " << got.size() << " bytes";
  std::ifstream former(root_ / "b" / "FORMER.DAT");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(former)), std::istreambuf_iterator<char>()),
            "the former file");
  if (threads_before > 0) {
    EXPECT_EQ(most_threads, threads_before + 1) << "one helper thread did the work";
    EXPECT_EQ(threads_now(), threads_before);
  }
  dos_end_background();  // again: nothing to end
}

}  // namespace

// Asking the host to read a file ahead is no transfer: the file position,
// the bytes and the counts of fault injection stay as they were, and a
// handle that is not open is ignored.
TEST_F(DosFileTest, ReadAheadMovesNothing) {
  touch(root_ / "b" / "OLD.DAT", "0123456789");
  const int16_t h = dos_open("B:\\OLD.DAT", DosAccess::read);
  ASSERT_GE(h, 0);
  ASSERT_EQ(dos_seek(h, 4, DosSeek::from_start), 4);
  dos_fault_reset();
  dos_read_ahead(h);
  dos_read_ahead(-1);
  dos_read_ahead(int16_t(h + 1));
  EXPECT_EQ(dos_fault_count(DosFaultOp::read), 0u);
  char got[8] = {};
  EXPECT_EQ(dos_read(h, got, sizeof got), 6);
  EXPECT_STREQ(got, "456789");
  EXPECT_EQ(dos_close(h), 0);
}

// What stands under a name the program creates is never followed, emptied or
// replaced by a new file; the lock admits one holder and vanishes with it.
TEST_F(DosFileTest, CreateNewRefusesWhateverStandsThere) {
  touch(root_ / "outside.txt", "keep me");
  fs::create_symlink(root_ / "outside.txt", root_ / "a" / "LINK.DAT");
  fs::create_symlink(root_ / "nowhere.txt", root_ / "a" / "DANGLING.DAT");
  fs::create_directory(root_ / "a" / "DIR.DAT");
  touch(root_ / "a" / "old.dat", "former");
  for (const char* name : {"A:\\LINK.DAT", "A:\\DANGLING.DAT", "A:\\DIR.DAT", "A:\\OLD.DAT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dos_create_new(name), -1);
    EXPECT_STRNE(dos_error_text(), "");
  }
  EXPECT_FALSE(fs::exists(root_ / "nowhere.txt"));
  EXPECT_EQ(harness::read_file(root_ / "outside.txt"), "keep me");
  EXPECT_EQ(harness::read_file(root_ / "a" / "old.dat"), "former");

  const int16_t h = dos_create_new("A:\\NEW.DAT");
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write_at(h, "x", 1, 0), 1);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(harness::read_file(root_ / "a" / "NEW.DAT"), "x");
}

TEST_F(DosFileTest, ErrorTextNamesTheReason) {
  EXPECT_EQ(dos_open("A:\\MISSING.DAT", DosAccess::read), -1);
  EXPECT_STREQ(dos_error_text(), "No such file or directory");
  EXPECT_FALSE(dos_error_no_handles());
  EXPECT_EQ(dos_open("Q:\\X.DAT", DosAccess::read), -1);
  EXPECT_STREQ(dos_error_text(), "drive not mapped");
}

TEST_F(DosFileTest, LockIsHeldByOneProgramAndGoesWithIt) {
  const fs::path lock = root_ / "b" / "RUN.LCK";
  ASSERT_EQ(dos_lock("B:\\RUN.LCK"), DosLock::locked);
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(dos_lock("B:\\RUN.LCK"), DosLock::failed);  // one lock per program
  // Another process finds it taken, and waits for nothing.
  const std::string probe = "flock -n '" + lock.string() + "' true";
  EXPECT_NE(std::system(probe.c_str()), 0);
  dos_unlock();
  EXPECT_FALSE(fs::exists(lock));
  ASSERT_EQ(dos_lock("B:\\RUN.LCK"), DosLock::locked);
  dos_unlock();

  fs::create_symlink(root_ / "elsewhere", lock);
  EXPECT_EQ(dos_lock("B:\\RUN.LCK"), DosLock::failed);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

// What stands under a name, a final link not followed; the permission bits a
// file takes from another, whatever the process's umask gave it.
TEST_F(DosFileTest, EntryKindsAndCopiedPermissionBits) {
  touch(root_ / "a" / "file.dat", "x");
  fs::create_symlink(root_ / "a" / "file.dat", root_ / "a" / "LINK.DAT");
  fs::create_symlink(root_ / "nowhere", root_ / "a" / "DANGLING.DAT");
  ASSERT_TRUE(harness::make_fifo((root_ / "a" / "PIPE.DAT").string()));
  const struct {
    const char* path;
    DosEntry kind;
  } cases[] = {
      {"A:\\FILE.DAT", DosEntry::file},      {"A:\\LINK.DAT", DosEntry::link},
      {"A:\\DANGLING.DAT", DosEntry::link},  {"A:\\KESTROVA", DosEntry::directory},
      {"A:\\PIPE.DAT", DosEntry::other},     {"A:\\MISSING.DAT", DosEntry::none},
      {"A:\\FILE.DAT\\X", DosEntry::none},   {"Q:\\X.DAT", DosEntry::none},
  };
  for (const auto& c : cases) EXPECT_EQ(dos_entry_kind(c.path), c.kind) << c.path;

  for (const fs::perms mode : {fs::perms::owner_read, fs::perms(0640), fs::perms(0604), fs::perms(0666)}) {
    fs::permissions(root_ / "a" / "file.dat", mode);
    fs::remove(root_ / "b" / "COPY.DAT");
    const int16_t h = dos_create_new("B:\\COPY.DAT");
    ASSERT_GE(h, 0);
    EXPECT_TRUE(dos_copy_mode("A:\\LINK.DAT", h));  // the file the link names
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(fs::status(root_ / "b" / "COPY.DAT").permissions(), mode);
  }
  const int16_t h = dos_create_new("B:\\OTHER.DAT");
  ASSERT_GE(h, 0);
  EXPECT_FALSE(dos_copy_mode("A:\\DANGLING.DAT", h));
  EXPECT_STREQ(dos_error_text(), "No such file or directory");
  dos_close(h);
  EXPECT_FALSE(dos_copy_mode("A:\\FILE.DAT", h));  // closed
}
