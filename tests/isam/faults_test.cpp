// Failed transfers (armed through the platform's fault injection), full data
// files, and the faults mended in the engine.
#include "isam/testing.h"
#include "isam_test_util.h"
#include "platform/testing/dos_fault.h"

using namespace isamtest;

namespace {

// A file without secondary index, so that one add makes exactly these reads:
// the data file header, the search of the insertion, the search that finds
// the new entry again.
class FaultTest : public EngineTest {
 protected:
  void make_plain(int16_t f) {
    int16_t none[1] = {0};
    ASSERT_EQ(isam::create_file(*e, f, dir.c_str(), "PLAIN", 8, 0, ACCT_LEN, 4, 0, none, none), 1);
    ASSERT_EQ(isam::open_file(*e, f, dir.c_str(), "PLAIN"), 1);
  }
  Bytes ixp() { return slurp(path("PLAIN.IXP")); }
  Bytes dat() { return slurp(path("PLAIN.DAT")); }
};

TEST_F(FaultTest, AddThatCannotFindItsNewEntryWritesNoSlotNumber) {
  make_plain(0);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i * 2), 0)), 1);
  Bytes before = ixp();
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::read, 3, DosFault::io_error);  // the search of step 7
  EXPECT_EQ(add(0, acct_record(5, 0)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::NODE_READ_FAILED});
  // Node 1 holds the new key with its placeholder; no other entry changed.
  Bytes after = ixp();
  ASSERT_EQ(word(after, count_at(1)), 6);
  for (size_t i = 0, j = 0; i < 6; ++i) {
    size_t at = entry_at(1, i, ACCT_ENTRY);
    if (i == 2) {
      EXPECT_EQ(word(after, recno_at(1, i, ACCT_ENTRY)), 0xFFFF);
      continue;
    }
    size_t was = entry_at(1, j++, ACCT_ENTRY);
    EXPECT_EQ(Bytes(after.begin() + long(at), after.begin() + long(at + ACCT_ENTRY)),
              Bytes(before.begin() + long(was), before.begin() + long(was + ACCT_ENTRY)));
  }
}

TEST_F(FaultTest, FailedPrimaryNodeWriteStoresNothing) {
  make_plain(0);
  ASSERT_EQ(add(0, acct_record(1, 0)), 1);
  Bytes d = dat(), x = ixp();
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::write, 1, DosFault::disk_full);
  EXPECT_EQ(add(0, acct_record(2, 0)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::NODE_WRITE_FAILED});
  EXPECT_EQ(dat(), d);
  EXPECT_EQ(ixp(), x);
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::write, 1, DosFault::short_transfer);
  EXPECT_EQ(add(0, acct_record(2, 0)), 0) << "a short node write is a failed write";
  EXPECT_EQ(stack_of(*e), Codes{isam::NODE_WRITE_FAILED});
}

TEST_F(EngineTest, SecondaryErrorsAfterThePrimaryWentInAreReportedWithSuccess) {
  make_open_acct(0);
  ASSERT_EQ(add(0, acct_record(1, 1)), 1);
  // Writes of an add: primary leaf, record, data header, primary leaf again
  // (the slot number), secondary leaf.
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::write, 5, DosFault::io_error);
  EXPECT_EQ(add(0, acct_record(2, 2)), 1);
  EXPECT_EQ(stack_of(*e), Codes{isam::NODE_WRITE_FAILED});
  Bytes rec(ACCT_LEN);
  EXPECT_EQ(isam::read_by_key(*e, 0, 0, key8(2).data(), rec.data()), 1);
  EXPECT_EQ(rec, acct_record(2, 2));
  EXPECT_EQ(isam::read_by_key(*e, 0, 1, key9(2).data(), rec.data()), 0);

  dos_fault_reset();
  dos_fault_arm(DosFaultOp::write, 2, DosFault::io_error);  // the record itself
  EXPECT_EQ(add(0, acct_record(3, 3)), 1);
  EXPECT_EQ(stack_of(*e), Codes{isam::RECORD_WRITE_FAILED});
}

TEST_F(FaultTest, FailedReadsStopWalksInsteadOfLooping) {
  make_plain(0);
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 0)), 1);  // two levels
  Bytes rec(ACCT_LEN);
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, key8(0).data()), 1);
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(isam::next_record(*e, 0, 0, rec.data()), 1);
  // The next step climbs to the root (one node read), and fails there.
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::read, 1, DosFault::io_error);
  Bytes untouched(ACCT_LEN, 0xEE);
  EXPECT_EQ(isam::next_record(*e, 0, 0, untouched.data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::NODE_READ_FAILED});
  EXPECT_EQ(untouched, Bytes(ACCT_LEN, 0xEE));
  // The cursor starts afresh: the next step delivers the first record.
  ASSERT_EQ(isam::next_record(*e, 0, 0, rec.data()), 1);
  EXPECT_EQ(rec, acct_record(1, 0));

  // A failed read in each kind of walk: every one fails and returns.
  for (uint32_t k = 1; k <= 3; ++k) {
    dos_fault_reset();
    dos_fault_arm(DosFaultOp::read, k, DosFault::short_transfer);
    isam::position_cursor(*e, 0, 0, isam::POS_LT, key8(50).data());
    dos_fault_reset();
    dos_fault_arm(DosFaultOp::read, k, DosFault::io_error);
    isam::read_by_key(*e, 0, 0, key8(41).data(), rec.data());
    dos_fault_reset();
    dos_fault_arm(DosFaultOp::read, k, DosFault::io_error);
    isam::prev_record(*e, 0, 0, rec.data());
  }
}

TEST_F(FaultTest, FailedSplitLeavesAFileThatWalksEnd) {
  // The 42nd key splits node 1. Writes: left half (1), right half (2) and the
  // header (3), new root (4) and the header (5, 6).
  for (uint32_t k : {1u, 2u, 4u}) {
    SCOPED_TRACE(k);
    isam::close_file(*e, 0);
    make_plain(0);
    for (int i = 1; i <= 41; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 0)), 1);
    dos_fault_reset();
    dos_fault_arm(DosFaultOp::write, k, DosFault::io_error);
    EXPECT_EQ(add(0, acct_record(42, 0)), 0);
    EXPECT_NE(isam::status_top(*e), 0);
    dos_fault_reset();
    // Whatever the failure left, walks end and later adds do not loop.
    Bytes rec(ACCT_LEN);
    isam::position_cursor(*e, 0, 0, isam::POS_GE, key8(0).data());
    int steps = 0;
    while (isam::next_record(*e, 0, 0, rec.data()) == 1) ASSERT_LT(++steps, 1000);
    while (isam::prev_record(*e, 0, 0, rec.data()) == 1) ASSERT_LT(++steps, 2000);
    for (int i = 43; i <= 120; ++i) add(0, acct_record(uint64_t(i), 0));
    isam::position_cursor(*e, 0, 0, isam::POS_GE, key8(0).data());
    steps = 0;
    while (isam::next_record(*e, 0, 0, rec.data()) == 1) ASSERT_LT(++steps, 1000);
  }
}

TEST_F(FaultTest, FailedNewNodeOrRootLeavesTheHeaderAsItWas) {
  make_plain(0);
  for (int i = 1; i <= 41; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 0)), 1);
  Bytes header_before(isam::testing::index_header(*e, 0), isam::testing::index_header(*e, 0) + 40);
  // Writes: left half (1), right half (2), header (3), new root (4).
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::write, 4, DosFault::io_error);
  EXPECT_EQ(add(0, acct_record(42, 0)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::NEW_NODE_FAILED});
  Bytes h(isam::testing::index_header(*e, 0), isam::testing::index_header(*e, 0) + HEADER_LEN);
  EXPECT_EQ(word(h, H_ROOT), 1) << "root_node not moved to a node that was never written";
  EXPECT_EQ(word(h, H_LAST), 2) << "the right half was stored";
  Bytes on_disk = ixp();
  EXPECT_EQ(Bytes(on_disk.begin(), on_disk.begin() + HEADER_LEN), h);
  EXPECT_NE(h, header_before);
}

TEST_F(FaultTest, HeaderReadFailureAtOpenGivesTheBlockBack) {
  make_plain(0);
  isam::close_file(*e, 0);
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::read, 1, DosFault::short_transfer);
  EXPECT_EQ(isam::open_file(*e, 0, dir.c_str(), "PLAIN"), 0);
  EXPECT_EQ(stack_of(*e), (Codes{isam::INDEX_FILE_ERROR, isam::OPEN_INDEX_FAILED}));
  EXPECT_EQ(isam::testing::find_free_block(*e), 0);
}

TEST_F(EngineTest, CreateWhoseIndexPagesCannotBeWritten) {
  int16_t off[1] = {8}, len[1] = {9};
  for (uint32_t k : {1u, 2u}) {  // header page, empty root
    dos_fault_reset();
    dos_fault_arm(DosFaultOp::write, k, DosFault::disk_full);
    EXPECT_EQ(isam::create_file(*e, 0, dir.c_str(), "F", 8, 0, 138, 4, 1, off, len), 0);
    EXPECT_EQ(stack_of(*e), (Codes{isam::DISK_FULL, isam::CREATE_FAILED}));
    EXPECT_EQ(isam::file_is_open(*e, 0), 0);
  }
  // The secondary index: writes 1-3 make the primary and its closing header,
  // 4-7 the data file, 8 the secondary's header page.
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::write, 8, DosFault::io_error);
  EXPECT_EQ(isam::create_file(*e, 0, dir.c_str(), "F", 8, 0, 138, 4, 1, off, len), 0);
  EXPECT_EQ(stack_of(*e), (Codes{isam::DISK_FULL, isam::CREATE_FAILED}));
  EXPECT_TRUE(std::filesystem::exists(path("F.DAT"))) << "files made so far stay";
}

TEST_F(EngineTest, FullDataFileRefusesTheAddAndLeavesNothingBehind) {
  make_open_acct(0);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 1)), 1);
  isam::close_file(*e, 0);
  patch(path("ACCT.DAT"), D_NEXT_NEW, le16(65534));  // every slot up to 65533 handed out
  ASSERT_EQ(open_acct(0), 1);
  Bytes dat = slurp(path("ACCT.DAT")), ixp = slurp(path("ACCT.IXP")), ix1 = slurp(path("ACCT.IX1"));
  EXPECT_EQ(add(0, acct_record(9, 1)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DATA_FILE_FULL});
  EXPECT_EQ(add(0, acct_record(2, 1)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DUPLICATE_KEY}) << "a present key still reports itself";
  EXPECT_EQ(slurp(path("ACCT.DAT")), dat);
  EXPECT_EQ(slurp(path("ACCT.IXP")), ixp);
  EXPECT_EQ(slurp(path("ACCT.IX1")), ix1);
  isam::close_file(*e, 0);

  // One slot below the limit: slot 65533 is the last one handed out.
  patch(path("ACCT.DAT"), D_NEXT_NEW, le16(65533));
  ASSERT_EQ(open_acct(0), 1);
  ASSERT_EQ(add(0, acct_record(9, 1)), 1);
  EXPECT_EQ(word(slurp(path("ACCT.DAT")), D_NEXT_NEW), 65534);
  Bytes rec(ACCT_LEN);
  ASSERT_EQ(isam::read_by_key(*e, 0, 0, key8(9).data(), rec.data()), 1);
  EXPECT_EQ(rec, acct_record(9, 1));
  EXPECT_EQ(add(0, acct_record(10, 1)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DATA_FILE_FULL});

  // The limit of a file number can be lowered.
  make_open_acct(1, "SMALL");
  isam::testing::set_slot_limit(*e, 1, 3);
  EXPECT_EQ(add(1, acct_record(1, 1)), 1);
  EXPECT_EQ(add(1, acct_record(2, 1)), 1);
  EXPECT_EQ(add(1, acct_record(3, 1)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DATA_FILE_FULL});
}

TEST_F(EngineTest, TheDataFileGrowsAtThe14thRecord) {
  make_open_acct(0);
  struct Step {
    int records;
    size_t size;
    int grow_count;
  };
  const Step steps[] = {{1, 2048, 1}, {13, 2048, 1}, {14, 4096, 2}, {28, 4096, 2},
                        {29, 6144, 3}, {44, 8192, 4}, {59, 10240, 5}};
  int added = 0;
  for (const Step& s : steps) {
    while (added < s.records) {
      ++added;
      ASSERT_EQ(add(0, acct_record(uint64_t(added), 1)), 1);
      if (added == 13) {
        EXPECT_EQ(isam::testing::file_grown(*e, 0), 0);
      }
    }
    Bytes dat = slurp(path("ACCT.DAT"));
    EXPECT_EQ(dat.size(), s.size) << s.records;
    EXPECT_EQ(word(dat, D_NEXT_NEW), s.records + 1) << "next_new";
    EXPECT_EQ(word(dat, D_GROW_COUNT), s.grow_count) << "grow_count";
  }
  EXPECT_EQ(isam::testing::file_grown(*e, 0), 1);
  Bytes dat = slurp(path("ACCT.DAT"));
  EXPECT_EQ(Bytes(dat.begin() + long(slot_at(1, ACCT_LEN)), dat.begin() + long(slot_at(2, ACCT_LEN))), acct_record(1, 1))
      << "slot 1 at byte 138";
  EXPECT_EQ(Bytes(dat.begin() + long(slot_at(14, ACCT_LEN)), dat.begin() + long(slot_at(15, ACCT_LEN))),
            acct_record(14, 1));
  EXPECT_EQ(dat[slot_at(15, ACCT_LEN)], 0) << "grown blocks are zeros";
  EXPECT_EQ(dat.back(), 0);
}

TEST_F(EngineTest, AShortRecordReadIsReportedWithTheStep) {
  make_open_acct(0);
  for (int i = 1; i <= 14; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 1)), 1);
  isam::close_file(*e, 0);
  Bytes dat = slurp(path("ACCT.DAT"));
  spit(path("ACCT.DAT"), Bytes(dat.begin(), dat.begin() + long(slot_at(14, ACCT_LEN)) + 20));  // slot 14 cut short
  ASSERT_EQ(open_acct(0), 1);
  Bytes rec(ACCT_LEN);
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_EQ, key8(14).data()), 1);
  EXPECT_EQ(isam::next_record(*e, 0, 0, rec.data()), 1);
  EXPECT_EQ(stack_of(*e), Codes{isam::RECORD_READ_FAILED});
  Bytes want = acct_record(14, 1);
  EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 20), Bytes(want.begin(), want.begin() + 20));
}

}  // namespace
