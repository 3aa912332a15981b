// Creating, opening and closing indexed files: the bytes of new files, the
// parameters the formats refuse, index-block accounting and the status codes.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "isam/testing.h"
#include "isam_test_util.h"

using namespace isamtest;

namespace {

TEST_F(EngineTest, NewAccountFileHasTheExactBytes) {
  ASSERT_EQ(create_acct(1, "ZVACTFIL"), 1);
  EXPECT_EQ(isam::file_is_open(*e, 1), 0) << "a created file must still be opened";

  Bytes ixp = slurp(path("ZVACTFIL.IXP"));
  ASSERT_EQ(ixp.size(), 1024u);
  Bytes name = {'Z', 'V', 'A', 'C', 'T', 'F', 'I', 'L', 0};
  EXPECT_EQ(Bytes(ixp.begin() + H_NAME, ixp.begin() + H_INDEX_NO), name);
  Bytes words = {0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x0C, 0x00, 0x15, 0x00, 0x00,
                 0x00, 0x8A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00};
  EXPECT_EQ(Bytes(ixp.begin() + H_INDEX_NO, ixp.begin() + H_RESERVED), words);
  for (size_t i = H_RESERVED; i < node_at(2); ++i) ASSERT_EQ(ixp[i], 0) << "byte " << i;  // reserved, padding, node 1

  Bytes ix1 = slurp(path("ZVACTFIL.IX1"));
  ASSERT_EQ(ix1.size(), 1024u);
  // index_no 1, n_secondary 1, key_len 9, entry_len 13, order 19, key_offset 8, the rest alike.
  Bytes words1 = {0x01, 0x00, 0x01, 0x00, 0x09, 0x00, 0x0D, 0x00, 0x13, 0x00, 0x08,
                  0x00, 0x8A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00};
  EXPECT_EQ(Bytes(ix1.begin() + H_INDEX_NO, ix1.begin() + H_RESERVED), words1);

  Bytes dat = slurp(path("ZVACTFIL.DAT"));
  ASSERT_EQ(dat.size(), 2048u);
  Bytes head = {1, 0, 0, 0, 1, 0};
  for (size_t i = 0; i < dat.size(); ++i) {
    bool in_head = i % PAGE < head.size();
    ASSERT_EQ(dat[i], in_head ? head[i % PAGE] : 0) << "byte " << i;
  }
  EXPECT_FALSE(std::filesystem::exists(path("ZVACTFIL.IX2")));
}

// A file made under one name is named for another in every index header, on
// disk at once, while its paths stay; refused for a closed file or a name
// longer than 8.
TEST_F(EngineTest, SetFileNameRewritesEveryIndexHeaderAtOnce) {
  make_open_acct(1, "ACCT~");
  ASSERT_EQ(add(1, acct_record(5, 1)), 1);
  const Bytes ixp_before = slurp(path("ACCT~.IXP"));
  ASSERT_EQ(isam::set_file_name(*e, 1, "ACCT"), 1);
  // The field is zero-filled to all nine bytes, so the '~' at byte 4 of the longer old name must
  // be gone.
  Bytes name = {'A', 'C', 'C', 'T', 0, 0, 0, 0, 0};
  for (const char* f : {"ACCT~.IXP", "ACCT~.IX1"}) {
    // Read while the file is still open, so a rename held back until close would fail here.
    const Bytes b = slurp(path(f));
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 9), name) << f;
  }
  const Bytes ixp = slurp(path("ACCT~.IXP"));
  EXPECT_TRUE(std::equal(ixp.begin() + 9, ixp.end(), ixp_before.begin() + 9)) << "only the name changed";
  Bytes rec(ACCT_LEN);
  EXPECT_EQ(isam::read_by_key(*e, 1, 0, acct_record(5, 1).data(), rec.data()), 1) << "still works on its paths";
  EXPECT_EQ(isam::set_file_name(*e, 1, "NINECHARS"), 0);
  EXPECT_EQ(isam::status_top(*e), isam::CREATE_FAILED);
  // A close that wrote back a header still holding the old name would undo the rename, so the
  // secondary index is read again afterwards.
  isam::close_file(*e, 1);
  const Bytes ix1 = slurp(path("ACCT~.IX1"));
  EXPECT_EQ(Bytes(ix1.begin(), ix1.begin() + 9), name) << "close keeps the name";
  EXPECT_EQ(isam::set_file_name(*e, 1, "ACCT"), 0);
  EXPECT_FALSE(std::filesystem::exists(path("ACCT.IXP")));
}

TEST_F(EngineTest, KeysOnlyFileHasOnlyItsPrimaryIndex) {
  int16_t off[1] = {8}, len[1] = {9};
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "KEYS", 12, 0, 0, 4, 1, off, len), 1);
  EXPECT_TRUE(std::filesystem::exists(path("KEYS.IXP")));
  EXPECT_FALSE(std::filesystem::exists(path("KEYS.DAT")));
  EXPECT_FALSE(std::filesystem::exists(path("KEYS.IX1")));
  EXPECT_EQ(word(slurp(path("KEYS.IXP")), H_N_SEC), 1) << "n_secondary still recorded";
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "KEYS"), 1);
  EXPECT_EQ(isam::index_count(*e, 0), 1);
  EXPECT_EQ(isam::testing::find_free_block(*e), 1) << "only the primary index takes a block";
}

TEST_F(EngineTest, CreateRefusesParametersTheFormatsCannotHold) {
  struct Case {
    const char* what;
    int16_t key_len, key_off, rec_len, grow, nsec, soff0, slen0;
  };
  // Several rows sit just past a limit. An 8-byte key plus the 2-byte free link needs 10 bytes,
  // not 9; a key at 131 ends at 139, past 138, as does a 9-byte secondary key at 130; 5-byte
  // records would put slot 1 at byte 5, inside the 6-byte data header.
  const Case cases[] = {
      {"key length 0", 0, 0, 138, 4, 0, 0, 0},
      {"key length 31", 31, 0, 138, 4, 0, 0, 0},
      {"three secondary indexes", 8, 0, 138, 4, 3, 8, 9},
      {"negative secondary count", 8, 0, 138, 4, -1, 8, 9},
      {"record above 512", 8, 0, 513, 4, 0, 0, 0},
      {"no room for the free link", 8, 0, 9, 4, 0, 0, 0},
      {"primary key past the record", 8, 131, 138, 4, 0, 0, 0},
      {"negative key offset", 8, -1, 138, 4, 0, 0, 0},
      {"secondary key past the record", 8, 0, 138, 4, 1, 130, 9},
      {"secondary key length 0", 8, 0, 138, 4, 1, 8, 0},
      {"secondary key length 31", 8, 0, 138, 4, 1, 8, 31},
      {"no growth blocks", 8, 0, 138, 0, 0, 0, 0},
      {"slot 1 over the data file header", 1, 0, 5, 4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Three elements, so that the row asking for three secondary indexes still passes arrays as
    // long as its count.
    int16_t off[3] = {c.soff0, c.soff0, c.soff0}, len[3] = {c.slen0, c.slen0, c.slen0};
    EXPECT_EQ(isam::create_file(*e, 0, dir.c_str(), "BAD", c.key_len, c.key_off, c.rec_len, c.grow,
                                c.nsec, off, len),
              0)
        << c.what;
    EXPECT_EQ(stack_of(*e), Codes{isam::CREATE_FAILED}) << c.what;
    EXPECT_FALSE(std::filesystem::exists(path("BAD.IXP"))) << c.what;
  }
  // The limits themselves are fine: 30-byte key, link ending at byte 512.
  int16_t off[2] = {0, 482}, len[2] = {30, 30};
  // The key ends at 480 + 30 = 510 and the link at 512. The second secondary key covers bytes 482
  // to 511, so sharing bytes with the link is accepted.
  EXPECT_EQ(isam::create_file(*e, 0, dir.c_str(), "EDGE", 30, 480, 512, 1, 2, off, len), 1);
  EXPECT_EQ(isam::open_file(*e, 0, dir.c_str(), "EDGE"), 1);
}

TEST_F(EngineTest, LongDirectoryTextsAreHeldWhole) {
  // 32 typed characters and the appended separator, as the conversion driver
  // passes them, on drive Q: (drive number 17).
  std::string sub(29, 'D');
  std::filesystem::create_directory(dir + sub);
  // Maps drive Q: to the test directory, so the path below reaches the subdirectory just made. It
  // must be set before the create call resolves the path.
  setenv("KV_DRIVE_Q", dir.c_str(), 1);
  std::string deep = "Q:\\" + sub + "\\";
  ASSERT_EQ(deep.size(), 33u);
  int16_t off[1] = {8}, len[1] = {9};
  ASSERT_EQ(isam::create_file(*e, 2, deep.c_str(), "ZVACTFIL", 8, 0, 138, 4, 1, off, len), 1);
  ASSERT_EQ(isam::open_file(*e, 2, deep.c_str(), "ZVACTFIL"), 1);
  EXPECT_EQ(isam::testing::file_drive(*e, 2), 17);
  EXPECT_STREQ(isam::testing::file_dir(*e, 2), deep.c_str());
  EXPECT_GT(isam::testing::free_count(*e, 17), 0) << "drive Q: measured in its own entry";
  ASSERT_EQ(add(2, acct_record(5, 6)), 1);
  isam::close_file(*e, 2);
  // Still the initial size: slot 1 ends at byte 276, far inside the four blocks.
  EXPECT_EQ(slurp(dir + sub + "/ZVACTFIL.DAT").size(), 2048u);
  // The environment belongs to the whole process, so a leftover mapping would reach later tests.
  unsetenv("KV_DRIVE_Q");

  // Longer than the engine's fields: refused, never cut short.
  std::string huge = dir + std::string(80, 'x') + "/";
  EXPECT_EQ(isam::create_file(*e, 2, huge.c_str(), "F", 8, 0, 138, 4, 0, off, len), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::CREATE_FAILED});
  EXPECT_EQ(isam::open_file(*e, 2, huge.c_str(), "F"), 0);
  EXPECT_EQ(stack_of(*e), (Codes{isam::INDEX_FILE_ERROR, isam::OPEN_INDEX_FAILED}));
  EXPECT_EQ(isam::create_file(*e, 2, dir.c_str(), "NINECHARS", 8, 0, 138, 4, 0, off, len), 0);
}

TEST_F(EngineTest, OpenAndCreateStatusCodes) {
  EXPECT_EQ(isam::open_file(*e, 0, dir.c_str(), "NONE"), 0);
  // Codes are listed from the bottom of the stack up: the underlying index error first, then the
  // code of the open call on top.
  EXPECT_EQ(stack_of(*e), (Codes{isam::INDEX_FILE_ERROR, isam::OPEN_INDEX_FAILED}));
  EXPECT_EQ(isam::testing::find_free_block(*e), 0) << "a missing index leaves its block free";

  // Holds blocks 0 and 1 for the rest of the test, which is why the failed opens below must leave
  // block 2 as the lowest free one.
  make_open_acct(1);
  EXPECT_EQ(stack_of(*e), Codes{}) << "success after a failure leaves an empty stack";
  EXPECT_EQ(create_acct(1), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::FILE_IN_USE});
  EXPECT_EQ(open_acct(1), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::FILE_IN_USE});

  // Missing data file: -102, and the index blocks come back.
  ASSERT_EQ(create_acct(2, "NODAT"), 1);
  std::filesystem::remove(path("NODAT.DAT"));
  EXPECT_EQ(open_acct(2, "NODAT"), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::OPEN_DATA_FAILED});
  EXPECT_EQ(isam::file_is_open(*e, 2), 0);
  EXPECT_EQ(isam::testing::find_free_block(*e), 2);

  // Missing secondary index: -4 below -101, blocks back too.
  ASSERT_EQ(create_acct(2, "NOIX1"), 1);
  std::filesystem::remove(path("NOIX1.IX1"));
  EXPECT_EQ(open_acct(2, "NOIX1"), 0);
  EXPECT_EQ(stack_of(*e), (Codes{isam::INDEX_FILE_ERROR, isam::OPEN_INDEX_FAILED}));
  EXPECT_EQ(isam::testing::find_free_block(*e), 2);

  // An index that cannot be written while creating: -5 below -100.
  std::filesystem::create_directory(path("BLOCKED.IXP"));
  // A directory already has the index's name, so the file cannot be opened for writing. The
  // failure is reported with the disk-full code although space is not the cause.
  EXPECT_EQ(create_acct(3, "BLOCKED"), 0);
  EXPECT_EQ(stack_of(*e), (Codes{isam::DISK_FULL, isam::CREATE_FAILED}));
  EXPECT_EQ(isam::file_is_open(*e, 3), 0);

  // Closing a number that was never opened is no error, and the two codes of the failed create are
  // gone afterwards.
  isam::close_file(*e, 4);
  EXPECT_EQ(stack_of(*e), Codes{});
}

// Made new, a file refuses anything that stands under any of its names, the
// data file's too: a link there is not followed and its target is not
// touched, and create_file says it failed instead of leaving the link for the
// open to follow. Without the switch a former file under the name is emptied.
TEST_F(EngineTest, CreateNewRefusesWhatStandsUnderEachName) {
  const std::string outside = path("OUTSIDE.TXT");
  for (const char* ext : {".IXP", ".IX1", ".DAT"}) {
    SCOPED_TRACE(ext);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    { std::ofstream(outside, std::ios::binary) << "not ours"; }
    std::error_code made;
    std::filesystem::create_symlink(outside, path((std::string("NEWF") + ext).c_str()), made);
    if (made) GTEST_SKIP() << "this host makes no links: " << made.message();
    isam::set_create_new(*e, 1);
    EXPECT_EQ(create_acct(1, "NEWF"), 0);
    EXPECT_EQ(isam::status_top(*e), isam::CREATE_FAILED);
    isam::set_create_new(*e, 0);
    EXPECT_EQ(slurp(outside), (Bytes{'n', 'o', 't', ' ', 'o', 'u', 'r', 's'})) << "the link's target is untouched";
    EXPECT_TRUE(std::filesystem::is_symlink(path((std::string("NEWF") + ext).c_str()))) << "the link stays";
    EXPECT_EQ(isam::file_is_open(*e, 1), 0);
  }
  // Where nothing stands, the switch makes the same file as without it.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  isam::set_create_new(*e, 1);
  ASSERT_EQ(create_acct(1, "NEWF"), 1);
  isam::set_create_new(*e, 0);
  ASSERT_EQ(create_acct(2, "OLDF"), 1);
  for (const char* ext : {".IXP", ".IX1", ".DAT"}) {
    Bytes made = slurp(path((std::string("NEWF") + ext).c_str()));
    Bytes plain = slurp(path((std::string("OLDF") + ext).c_str()));
    if (ext[1] == 'I') std::fill(made.begin(), made.begin() + 9, 0), std::fill(plain.begin(), plain.begin() + 9, 0);
    EXPECT_EQ(made, plain) << ext << ": the same bytes but for the name";
  }
}

TEST_F(EngineTest, IndexBlocksAreTakenLowestFirstAndFailedOpensGiveThemBack) {
  // One file number serves for all four, since creating does not leave it open.
  for (const char* n : {"A", "B", "C", "D"}) ASSERT_EQ(create_acct(0, n), 1);
  ASSERT_EQ(open_acct(0, "A"), 1);  // blocks 0, 1
  ASSERT_EQ(open_acct(1, "B"), 1);  // blocks 2, 3
  ASSERT_EQ(open_acct(2, "C"), 1);  // blocks 4, 5
  // The fourth gets block 6 for its primary index, then finds none for its
  // secondary one; the failed open must not keep block 6.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Repeated so that a block lost by one failure would show in the next attempt.
    EXPECT_EQ(open_acct(3, "D"), 0);
    EXPECT_EQ(stack_of(*e), Codes{isam::NO_FREE_BLOCK});
    EXPECT_EQ(isam::testing::find_free_block(*e), 6);
  }
  int16_t off[1] = {8}, len[1] = {9};
  ASSERT_EQ(isam::create_file(*e, 4, dir.c_str(), "K", 8, 0, 0, 4, 0, off, len), 1);
  ASSERT_EQ(isam::open_file(*e, 4, dir.c_str(), "K"), 1);  // block 6
  EXPECT_EQ(isam::testing::find_free_block(*e), -1);
  // Creating needs an index block too, if only for the duration of the call, so it fails when all
  // seven are taken.
  EXPECT_EQ(create_acct(5, "E"), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::NO_FREE_BLOCK});
  EXPECT_EQ(open_acct(5, "D"), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::NO_FREE_BLOCK});

  isam::close_file(*e, 0);  // frees blocks 0 and 1
  // K2 does not exist yet. This failed open must give its block back, or K2 could not get block 0
  // below.
  ASSERT_EQ(isam::open_file(*e, 5, dir.c_str(), "K2") , 0);
  ASSERT_EQ(isam::create_file(*e, 5, dir.c_str(), "K2", 8, 0, 0, 4, 0, off, len), 1);
  ASSERT_EQ(isam::open_file(*e, 5, dir.c_str(), "K2"), 1);
  EXPECT_EQ(isam::testing::find_free_block(*e), 1) << "K2 took block 0, the lowest free one";
}

TEST_F(EngineTest, CloseWritesTheHeaderBackAsRead) {
  ASSERT_EQ(create_acct(0), 1);
  patch(path("ACCT.IXP"), H_RESERVED, Bytes{0xA1, 0xB2, 0xC3, 0, 0, 0, 0, 0, 0x7E});  // reserved bytes
  patch(path("ACCT.IXP"), 100, Bytes{0x55});                                     // header padding
  Bytes before = slurp(path("ACCT.IXP"));
  ASSERT_EQ(open_acct(0), 1);
  isam::close_file(*e, 0);
  EXPECT_EQ(slurp(path("ACCT.IXP")), before);
}

TEST_F(EngineTest, ReopenGrownReopensOnlyGrownFiles) {
  make_open_acct(0, "GROW");
  make_open_acct(1, "STILL");
  // Growth comes when 2048 - 138 = 1910 is less than the slot's offset: slot 13 starts at 1794 and
  // fits, slot 14 starts at 1932 and grows the file.
  for (int i = 1; i <= 14; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 1)), 1);  // the 14th grows
  ASSERT_EQ(isam::testing::file_grown(*e, 0), 1);
  ASSERT_EQ(isam::testing::file_grown(*e, 1), 0);
  int16_t block_still = isam::testing::index_block_of(*e, 1, 0);

  isam::set_auto_reopen(*e, 0);
  isam::reopen_grown(*e);
  // The flag has to survive the skipped call, because the next call relies on it to find the file.
  EXPECT_EQ(isam::testing::file_grown(*e, 0), 1) << "auto_reopen 0: nothing happens";

  isam::set_auto_reopen(*e, 1);
  isam::reopen_grown(*e);
  EXPECT_EQ(isam::file_is_open(*e, 0), 1);
  EXPECT_EQ(isam::testing::file_grown(*e, 0), 0);
  EXPECT_EQ(isam::testing::index_block_of(*e, 1, 0), block_still);
  Bytes zero(8, 0), rec(ACCT_LEN);
  // Positioning does not consume a record: the first next_record call below returns record 1.
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data()), 1);
  int n = 0;
  while (isam::next_record(*e, 0, 0, rec.data()) == 1) ASSERT_EQ(rec, acct_record(uint64_t(++n), 1));
  // The loop alone would pass if reading stopped early, so the count proves that all records
  // survived the reopen.
  EXPECT_EQ(n, 14);
}

}  // namespace

namespace {

// Another program's engine, on the same files (too large for a stack).
struct OtherWriter {
  explicit OtherWriter(const std::string& dir) : dir_(dir), e(std::make_unique<isam::Engine>()) {
    isam::engine_init(*e);
    ok = isam::open_file(*e, 0, dir_.c_str(), "ACCT") == 1;
  }
  ~OtherWriter() { isam::close_file(*e, 0); }
  void add(uint64_t n) { EXPECT_EQ(isam::add_record(*e, 0, acct_record(n, n).data()), 1); }
  std::string dir_;
  std::unique_ptr<isam::Engine> e;
  bool ok = false;
};

std::vector<Bytes> all_parts(const std::string& dir) {
  return {slurp(dir + "ACCT.IXP"), slurp(dir + "ACCT.IX1"), slurp(dir + "ACCT.DAT")};
}

}  // namespace

// A file opened to be read only: every change refused with its own code and
// nothing written; reading works as ever.
TEST_F(EngineTest, ReadOnlyOpenRefusesEveryChange) {
  make_open_acct(0);
  for (uint64_t n = 1; n <= 20; ++n) ASSERT_EQ(add(0, acct_record(n, n)), 1);
  isam::close_file(*e, 0);
  const std::vector<Bytes> before = all_parts(dir);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "ACCT", isam::OPEN_READ_ONLY), 1);
  EXPECT_EQ(add(0, acct_record(99, 99)), 0);
  EXPECT_EQ(stack_of(*e), std::vector<int16_t>{isam::FILE_READ_ONLY});
  EXPECT_EQ(isam::delete_record(*e, 0, acct_record(3, 3).data()), 0);
  EXPECT_EQ(stack_of(*e), std::vector<int16_t>{isam::FILE_READ_ONLY});
  EXPECT_EQ(isam::update_record(*e, 0, acct_record(4, 4).data(), acct_record(4, 5).data()), 0);
  EXPECT_EQ(stack_of(*e), std::vector<int16_t>{isam::FILE_READ_ONLY});
  EXPECT_EQ(isam::set_file_name(*e, 0, "OTHER"), 0);
  EXPECT_EQ(stack_of(*e), std::vector<int16_t>{isam::FILE_READ_ONLY});
  Bytes buf(ACCT_LEN);
  EXPECT_EQ(isam::read_by_key(*e, 0, 0, key8(7).data(), buf.data()), 1);
  EXPECT_EQ(buf, acct_record(7, 7));
  EXPECT_EQ(isam::file_changed(*e, 0), 0);
  EXPECT_EQ(isam::close_file(*e, 0), 1);
  EXPECT_EQ(all_parts(dir), before);
}

// Another program adds records while this one holds the file open and only
// reads it: the close writes nothing over what the other wrote (in either
// open mode, with the cache or without), and file_changed tells it was
// changed.
TEST_F(EngineTest, CloseOfAFileOnlyReadKeepsWhatAnotherWriterWrote) {
  for (const int32_t pages : {0, isam::CACHE_PAGES})
  for (const int16_t mode : {isam::OPEN_READ_ONLY, isam::OPEN_UPDATE}) {
    SCOPED_TRACE("mode " + std::to_string(mode) + ", cache pages " + std::to_string(pages));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    make_open_acct(0);
    for (uint64_t n = 1; n <= 50; ++n) ASSERT_EQ(add(0, acct_record(n, n)), 1);
    isam::close_file(*e, 0);
    ASSERT_EQ(isam::set_cache_pages(*e, pages), 1);
    ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "ACCT", mode), 1);
    Bytes buf(ACCT_LEN);
    Bytes zero(8, 0);
    isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data());
    for (int i = 0; i < 50; ++i) ASSERT_EQ(isam::next_record(*e, 0, 0, buf.data()), 1);
    EXPECT_EQ(isam::file_changed(*e, 0), 0);
    {
      OtherWriter other(dir);
      ASSERT_TRUE(other.ok);
      for (uint64_t n = 51; n <= 600; ++n) other.add(n);  // new nodes: the headers change
    }
    const std::vector<Bytes> written = all_parts(dir);
    EXPECT_EQ(isam::file_changed(*e, 0), 1);
    EXPECT_EQ(isam::close_file(*e, 0), 1);
    EXPECT_EQ(all_parts(dir), written) << "the close wrote over the other program's changes";
    ASSERT_EQ(isam::set_cache_pages(*e, 0), 1);
  }
}

// While the cache follows a data file the engine holds its header apart
// from the pages: the adds and deletes that change it must still leave it on
// the host at set_cache_pages, which writes everything back, and at close.
TEST_F(EngineTest, TheDataFileHeaderReachesTheHostAtEachWriteBack) {
  ASSERT_EQ(isam::set_cache_pages(*e, isam::CACHE_PAGES), 1);
  make_open_acct(0);
  for (uint64_t n = 1; n <= 20; ++n) ASSERT_EQ(add(0, acct_record(n, n)), 1);
  ASSERT_EQ(isam::set_cache_pages(*e, isam::CACHE_PAGES), 1);
  Bytes dat = slurp(path("ACCT.DAT"));
  EXPECT_EQ(word(dat, 0), 21) << "next_new";
  EXPECT_EQ(word(dat, 2), 0) << "free_head";
  EXPECT_EQ(word(dat, 4), 2) << "grow_count: the 14th record grew the file";

  const Bytes gone = acct_record(5, 5);
  ASSERT_EQ(isam::delete_record(*e, 0, gone.data()), 1);
  ASSERT_EQ(isam::set_cache_pages(*e, isam::CACHE_PAGES), 1);
  dat = slurp(path("ACCT.DAT"));
  EXPECT_EQ(word(dat, 2), 5) << "the released slot heads the free chain";

  ASSERT_EQ(add(0, acct_record(99, 99)), 1);  // takes slot 5 again
  ASSERT_EQ(isam::close_file(*e, 0), 1);
  dat = slurp(path("ACCT.DAT"));
  EXPECT_EQ(word(dat, 0), 21);
  EXPECT_EQ(word(dat, 2), 0);
  EXPECT_EQ(Bytes(dat.begin() + 5 * 138, dat.begin() + 6 * 138), acct_record(99, 99));
}

// file_changed notices each kind of change on each part: a rewrite that
// keeps size and header (the stamp alone shows it), a longer file, another
// header.
TEST_F(EngineTest, FileChangedNoticesEachPart) {
  make_open_acct(0);
  for (uint64_t n = 1; n <= 5; ++n) ASSERT_EQ(add(0, acct_record(n, n)), 1);
  isam::close_file(*e, 0);
  struct Case {
    const char* part;
    size_t at;  // the byte changed; past the end: one byte appended
  };
  const Case cases[] = {{"ACCT.IXP", 600}, {"ACCT.IX1", 600}, {"ACCT.DAT", 140},
                        {"ACCT.IXP", 20},  {"ACCT.DAT", 0},   {"ACCT.IX1", 1u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " at " + std::to_string(c.at));
    ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "ACCT", isam::OPEN_READ_ONLY), 1);
    EXPECT_EQ(isam::file_changed(*e, 0), 0);
    const Bytes kept = slurp(path(c.part));
    Bytes b = kept;
    if (c.at < b.size())
      b[c.at] = static_cast<uint8_t>(b[c.at] ^ 1);
    else
      b.push_back(0);
    const auto stamp = std::filesystem::last_write_time(path(c.part));
    spit(path(c.part), b);
    // The host's clock may not have moved since the open: the stamp a
    // rewrite leaves, made to differ for certain.
    std::filesystem::last_write_time(path(c.part), stamp + std::chrono::seconds(1));
    EXPECT_EQ(isam::file_changed(*e, 0), 1);
    isam::close_file(*e, 0);
    spit(path(c.part), kept);
  }
}
