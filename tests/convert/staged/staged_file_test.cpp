// Staged replacement of files: the former file stays until the new one is
// complete and moved into place.
#include "convert/staged/staged_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "convert/staged/crc32.h"
#include "convert/staged/file_rescue.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_file.h"
#include "platform/testing/dos_fault.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace fs = std::filesystem;

namespace {

class StagedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harness::make_temp_dir("staged");
    ASSERT_FALSE(dir_.empty());
    harness::set_env("KV_DRIVE_B", dir_.string());
    dos_fault_reset();
  }
  void TearDown() override {
    staged_discard_all();
    dos_fault_reset();
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  void put(const char* name, const std::string& text) { harness::write_file(dir_ / name, text); }
  fs::path dir_;
};

TEST(StagedWorkName, BesideTheFinalName) {
  const std::pair<const char*, const char*> cases[] = {
      {"B:\\ZVUIFIL.DAT", "B:\\ZVUIFIL~.DAT"},
      {"B:\\ZVACTFIL.IXP", "B:\\ZVACTFI~.IXP"},
      {"C:\\ZELVA\\\\ZVUIFIL.DAT", "C:\\ZELVA\\\\ZVUIFIL~.DAT"},
      {"B:X", "B:X~"},
      {"/home/me/zv.d/ZVUIFIL.DAT", "/home/me/zv.d/ZVUIFIL~.DAT"},
  };
  for (auto [final_path, work] : cases) {
    char out[STAGED_PATH];
    ASSERT_TRUE(staged_work_name(final_path, out, sizeof out)) << final_path;
    EXPECT_STREQ(out, work);
  }
  char small[12];
  EXPECT_FALSE(staged_work_name("B:\\ZVUIFIL.DAT", small, sizeof small));
  char out[STAGED_PATH];
  EXPECT_FALSE(staged_work_name("B:\\", out, sizeof out));  // no file name
}

// The rescue keeps its paths packed and moves them when it runs short of room:
// after many more pairs set and dropped than its room holds at once, a
// signal still removes the work file of each pair in use, the one set before
// them all too, and nothing else.
TEST_F(StagedFile, RescueRemovesThePairsInUseAfterManySets) {
  auto name = [](int slot, int round) { return "W" + std::to_string(slot) + "_" + std::to_string(round); };
  const int kept = RESCUE_MAX - 1;  // set once, before the others come and go
  ASSERT_TRUE(rescue_set(kept, "B:\\KEPT", "B:\\FINAL"));
  const int rounds = 2000;  // far more path bytes than the rescue's room
  for (int round = 0; round < rounds; ++round)
    for (int slot = 0; slot < kept; ++slot) {
      if ((round + slot) % 7 == 0) {
        rescue_drop(slot);
        continue;
      }
      const std::string work = "B:\\" + name(slot, round);
      ASSERT_TRUE(rescue_set(slot, work.c_str(), "B:\\FINAL")) << round << " " << slot;
    }
  rescue_drop(3);
  for (int slot = 0; slot < kept; ++slot) {
    put(name(slot, rounds - 1).c_str(), "work");
    put(name(slot, rounds - 2).c_str(), "an earlier pair's");
  }
  put("KEPT", "work");
  put("FINAL", "former");
  rescue_set_phase(RescuePhase::hold);
  rescue_run();
  for (int slot = 0; slot < kept; ++slot) EXPECT_TRUE(fs::exists(dir_ / name(slot, rounds - 1))) << slot;
  EXPECT_TRUE(fs::exists(dir_ / "KEPT"));
  rescue_set_phase(RescuePhase::discard);
  rescue_run();
  for (int slot = 0; slot < kept; ++slot) {
    const bool in_use = slot != 3 && (rounds - 1 + slot) % 7 != 0;
    EXPECT_EQ(fs::exists(dir_ / name(slot, rounds - 1)), !in_use) << slot;
    EXPECT_TRUE(fs::exists(dir_ / name(slot, rounds - 2))) << slot;
  }
  EXPECT_FALSE(fs::exists(dir_ / "KEPT"));
  EXPECT_EQ(harness::read_file(dir_ / "FINAL"), "former");
  for (int slot = 0; slot < RESCUE_MAX; ++slot) rescue_drop(slot);
}

TEST_F(StagedFile, FormerFileStaysUntilCommit) {
  put("ZVUIFIL.DAT", "former");
  const int s = staged_create("B:\\ZVUIFIL.DAT");
  ASSERT_GE(s, 0);
  EXPECT_EQ(harness::read_file(dir_ / "ZVUIFIL.DAT"), "former");
  ASSERT_EQ(dos_write_at(staged_handle(s), "new!", 4, 0), 4);
  EXPECT_EQ(harness::read_file(dir_ / "ZVUIFIL.DAT"), "former");
  ASSERT_TRUE(staged_commit(s));
  EXPECT_EQ(harness::read_file(dir_ / "ZVUIFIL.DAT"), "new!");
  EXPECT_FALSE(fs::exists(dir_ / "ZVUIFIL~.DAT"));
}

TEST_F(StagedFile, DiscardLeavesFormerFileAndNoWorkFile) {
  put("ZVUIFIL.DAT", "former");
  put("ZVUIFIL~.DAT", "left from a killed run");
  const int s = staged_create("B:\\ZVUIFIL.DAT");
  ASSERT_GE(s, 0);
  EXPECT_EQ(harness::read_file(dir_ / "ZVUIFIL~.DAT"), "");  // emptied
  dos_write_at(staged_handle(s), "new!", 4, 0);
  staged_discard_all();
  EXPECT_EQ(harness::read_file(dir_ / "ZVUIFIL.DAT"), "former");
  EXPECT_FALSE(fs::exists(dir_ / "ZVUIFIL~.DAT"));
  EXPECT_FALSE(staged_commit(s));
}

TEST_F(StagedFile, ReplacesTheLowerCaseNameWithoutATwin) {
  put("zvuifil.dat", "former");
  const int s = staged_create("B:\\ZVUIFIL.DAT");
  ASSERT_GE(s, 0);
  dos_write_at(staged_handle(s), "new!", 4, 0);
  ASSERT_TRUE(staged_commit(s));
  EXPECT_EQ(harness::read_file(dir_ / "zvuifil.dat"), "new!");
  EXPECT_FALSE(fs::exists(dir_ / "ZVUIFIL.DAT"));
}

TEST_F(StagedFile, RefusesWhatCouldNotBeCreatedThere) {
  put("ZVUIFIL.DAT", "former");
  fs::permissions(dir_ / "ZVUIFIL.DAT", fs::perms::owner_read);
  if (harness::opens_for_writing((dir_ / "ZVUIFIL.DAT").string()))
    GTEST_SKIP() << "root writes read-only files and directories";
  EXPECT_LT(staged_create("B:\\ZVUIFIL.DAT"), 0);
  fs::permissions(dir_ / "ZVUIFIL.DAT", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_LT(staged_create("B:\\ZVUIFIL.DAT"), 0);
  EXPECT_EQ(harness::read_file(dir_ / "ZVUIFIL.DAT"), "former");
}

TEST_F(StagedFile, UnmappedDriveAndAdoptedFiles) {
  harness::unset_env("KV_DRIVE_Q");
  EXPECT_LT(staged_create("Q:\\ZVUIFIL.DAT"), 0);
  put("ZVACTFIL.DAT", "former");
  put("ZVACTFI~.DAT", "left by an earlier run");
  const int d = staged_adopt("B:\\ZVACTFIL.DAT");
  const int x = staged_adopt("B:\\ZVACTFIL.IXP");
  ASSERT_GE(d, 0);
  ASSERT_GE(x, 0);
  EXPECT_FALSE(fs::exists(dir_ / "ZVACTFI~.DAT")) << "a leftover of the work name is not what gets moved";
  put("ZVACTFI~.DAT", "made by someone else");
  put("ZVACTFI~.IXP", "made by someone else");
  EXPECT_EQ(staged_handle(d), -1);
  EXPECT_STREQ(staged_work_path(d), "B:\\ZVACTFI~.DAT");
  ASSERT_TRUE(staged_commit(d));
  EXPECT_EQ(harness::read_file(dir_ / "ZVACTFIL.DAT"), "made by someone else");
  staged_discard_all();
  EXPECT_FALSE(fs::exists(dir_ / "ZVACTFI~.IXP"));
  EXPECT_FALSE(fs::exists(dir_ / "ZVACTFIL.IXP"));
}

// The sizes and CRCs the marker lists come from the bytes noted of each work
// file and from reading the rest: whatever was noted (all of a file, a
// beginning with a gap after it, bytes written over after they were noted),
// they are those of the file as it stands, so that the next run finishes a
// move stopped after the renames instead of undoing it from the backups.
TEST_F(StagedFile, TheMarkerListsWhatTheFilesHoldWhateverWasNotedOfThem) {
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) put(name, "former");
  const int a = staged_create("B:\\A.DAT");
  const int b = staged_create("B:\\B.DAT");
  const int c = staged_adopt("B:\\C.DAT");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  // A: noted, then partly written over.
  ASSERT_EQ(dos_write_at(staged_handle(a), "0123456789", 10, 0), 10);
  staged_note_written(a, 0, "0123456789", 10);
  ASSERT_EQ(dos_write_at(staged_handle(a), "XY", 2, 3), 2);
  staged_note_written(a, 3, "XY", 2);
  // B: noted whole, in two writes.
  std::string b_text(300, 'b');
  for (size_t i = 0; i < b_text.size(); ++i) b_text[i] = static_cast<char>(i * 7);
  ASSERT_EQ(dos_write_at(staged_handle(b), b_text.data(), 120, 0), 120);
  staged_note_written(b, 0, b_text.data(), 120);
  ASSERT_EQ(dos_write_at(staged_handle(b), b_text.data() + 120, 180, 120), 180);
  staged_note_written(b, 120, b_text.data() + 120, 180);
  // C: made by someone else; read in overlapping pieces, then one past a gap.
  std::string c_text(5000, 'c');
  for (size_t i = 0; i < c_text.size(); ++i) c_text[i] = static_cast<char>(i * 13 + i / 256);
  put("C~.DAT", c_text);
  const auto* cb = reinterpret_cast<const uint8_t*>(c_text.data());
  staged_note_read("B:\\C~.DAT", 0, cb, 1000);
  staged_note_read("B:\\C~.DAT", 500, cb + 500, 1500);
  staged_note_read("B:\\C~.DAT", 3000, cb + 3000, 1000);

  // The flushes of the three files and the marker, of the directory, and
  // of the directory after the renames, which fails, and so does its second
  // try: the marker stays for the next run.
  dos_fault_arm(DosFaultOp::sync, 6, DosFault::io_error);
  dos_fault_arm(DosFaultOp::sync, 7, DosFault::io_error);
  EXPECT_FALSE(staged_commit_all("B:\\KV2ZV~.MOV"));
  con_hold_signals(false);
  ASSERT_TRUE(staged_decided()) << staged_problem();
  const std::string marker = harness::read_file(dir_ / "KV2ZV~.MOV");
  const auto line = [](const char* final_name, const std::string& text) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s %zu %08lx\r\n", final_name, text.size(),
                  static_cast<unsigned long>(crc32_update(0, text.data(), text.size())));
    return std::string(buf);
  };
  EXPECT_NE(marker.find(line("A-.DAT", "012XY56789")), std::string::npos) << marker;
  EXPECT_NE(marker.find(line("B-.DAT", b_text)), std::string::npos) << marker;
  EXPECT_NE(marker.find(line("C-.DAT", c_text)), std::string::npos) << marker;

  const char* const finals[] = {"B:\\A.DAT", "B:\\B.DAT", "B:\\C.DAT"};
  ASSERT_TRUE(staged_recover("B:\\KV2ZV~.MOV", finals, 3)) << staged_problem();
  EXPECT_EQ(harness::read_file(dir_ / "A.DAT"), "012XY56789");
  EXPECT_EQ(harness::read_file(dir_ / "B.DAT"), b_text);
  EXPECT_EQ(harness::read_file(dir_ / "C.DAT"), c_text);
  EXPECT_FALSE(fs::exists(dir_ / "KV2ZV~.MOV"));
  EXPECT_FALSE(fs::exists(dir_ / "A-.DAT"));
}

}  // namespace

namespace {

// The check value every CRC-32 (IEEE) implementation gives, and the same
// CRC whatever the pieces it is carried over (the eight-byte steps and the
// bytes left over meet at every split).
TEST(Crc32, StandardCheckValueAndAnySplit) {
  EXPECT_EQ(crc32_update(0, "", 0), 0u);
  EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>(i * 37 + 11);
  const uint32_t whole = crc32_update(0, text.data(), text.size());
  for (size_t split = 0; split <= text.size(); ++split) {
    SCOPED_TRACE(split);
    const uint32_t first = crc32_update(0, text.data(), split);
    EXPECT_EQ(crc32_update(first, text.data() + split, text.size() - split), whole);
  }
}

// The definition, a bit at a time.
uint32_t crc32_bitwise(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// Long runs take another way than the tables (64-byte folds where the
// processor multiplies without carries): every length about the steps of
// that way, from every alignment, gives the definition's CRC, and so does a
// run of a megabyte carried over in pieces the size of the verifier's reads.
TEST(Crc32, LongRunsAgreeWithTheDefinitionAtEveryLengthAndAlignment) {
  std::vector<uint8_t> bytes(1 << 20);
  uint32_t x = 2463534242u;
  for (uint8_t& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  for (size_t at = 0; at < 16; ++at)
    for (size_t n = 0; n <= 400; ++n) {
      SCOPED_TRACE(testing::Message() << "at " << at << ", " << n << " bytes");
      ASSERT_EQ(crc32_update(0, bytes.data() + at, n), crc32_bitwise(bytes.data() + at, n));
    }
  const uint32_t whole = crc32_bitwise(bytes.data(), bytes.size());
  EXPECT_EQ(crc32_update(0, bytes.data(), bytes.size()), whole);
  uint32_t pieces = 0;
  for (size_t at = 0; at < bytes.size(); at += 65024)
    pieces = crc32_update(pieces, bytes.data() + at, std::min<size_t>(65024, bytes.size() - at));
  EXPECT_EQ(pieces, whole);
}

}  // namespace
