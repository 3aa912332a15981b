// Record operations: the five position modes on both kinds of index at both
// ends, stepping, reading by key, duplicates, and files without a data file.
#include <set>

#include "isam_test_util.h"

using namespace isamtest;

namespace {

// Checks cursor positioning, stepping and keyed reads against answers computed from a plain set of
// the stored keys. ModeModel turns a mode and a key into an Expect, and PositionTest::check
// positions the cursor, compares result and status codes, then takes one step and compares the
// record delivered. The model needs a predicate saying where a search stops in front of a leaf,
// because that changes what a backward step delivers. Records are recognised by the big-endian
// number in their first 8 bytes. The remaining tests cover ends of the index, duplicates, key
// order and a keys-only file.
uint64_t primary_of(const Bytes& rec) {
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | rec[size_t(i)];
  return n;
}

// Usable as a marker because the smallest key stored by PositionTest is 10.
constexpr uint64_t NONE = 0;  // END_OF_INDEX for next, START_OF_INDEX for prev

// What position_cursor followed by one step delivers, worked out from the
// stored keys: the cursor either rests on an entry or stands in a gap in front
// of an entry (where a search that found nothing stopped in front of a leaf).
struct Expect {
  int16_t result;
  Codes codes;
  // Each is the outcome of a single step straight after positioning, not of two steps in a row.
  uint64_t next, prev;
};

// A search for an absent key normally rests on the entry before it: for 25 that is 20, so next
// gives 30 and prev gives 10. If the search stops in front of a leaf it rests on no entry: for 215
// next gives 220 and prev gives 210, not 200. The predicate gap_ tells the two apart. The key set
// must not be empty, since the largest key is read from it.
class ModeModel {
 public:
  ModeModel(std::set<uint64_t> keys, bool (*gap)(uint64_t)) : keys_(std::move(keys)), gap_(gap) {}

  uint64_t succ(uint64_t k) const {
    auto it = keys_.upper_bound(k);
    return it == keys_.end() ? NONE : *it;
  }
  uint64_t pred(uint64_t k) const {
    auto it = keys_.lower_bound(k);
    return it == keys_.begin() ? NONE : *std::prev(it);
  }
  uint64_t pred_or_none(uint64_t k) const { return k == NONE ? NONE : pred(k); }
  // The test for NONE is needed because succ(0) would start over at the smallest key.
  uint64_t succ_or_none(uint64_t k) const { return k == NONE ? NONE : succ(k); }

  // Cursor on entry x (NONE standing before the first entry).
  static Expect on(int16_t r, Codes c, uint64_t next, uint64_t prev) { return {r, std::move(c), next, prev}; }

  // With the key present, POS_EQ and POS_GE stand one entry before it, so that next delivers the
  // key itself; POS_GT and POS_LT rest on it; POS_LE rests on its successor, so that prev delivers
  // the key. For 30 that gives next 30, 40, 50 and prev 10, 20, 30 for GE, GT and LE.
  Expect primary(int16_t mode, uint64_t k) const {
    bool present = keys_.count(k) != 0;
    uint64_t last = *keys_.rbegin();
    // Where a search for an absent key left the cursor.
    auto after_search = [&](int16_t r) {
      return gap_(k) ? on(r, {}, succ(k), pred(k)) : on(r, {}, succ(k), pred_or_none(pred(k)));
    };
    auto on_succ_of_search = [&]() {  // modes 4, 5 when the key is absent
      uint64_t s = succ(k);
      // No greater entry exists, so the call fails with the cursor behind the last entry, from
      // where prev still delivers that entry.
      if (s == NONE) return on(0, {isam::END_OF_INDEX}, NONE, last);
      return on(1, {}, succ(s), pred(s));
    };
    switch (mode) {
      case isam::POS_EQ:
        // The two zeros are never compared, because check returns before stepping when POS_EQ
        // fails.
        if (!present) return {0, {isam::KEY_NOT_FOUND}, 0, 0};
        return on(1, {}, k, pred_or_none(pred(k)));
      case isam::POS_GE:
        if (!present) return after_search(1);
        return on(1, {}, k, pred_or_none(pred(k)));
      case isam::POS_GT:
        if (!present) return after_search(1);
        if (k == last) return on(0, {isam::END_OF_INDEX}, NONE, last);
        return on(1, {}, succ(k), pred(k));
      case isam::POS_LE:
        if (!present) return on_succ_of_search();
        if (k == last) return on(0, {isam::END_OF_INDEX}, NONE, last);
        return on(1, {}, succ_or_none(succ(k)), k);
      case isam::POS_LT:
        if (!present) return on_succ_of_search();
        return on(1, {}, succ(k), pred(k));
    }
    return {};
  }

  // A secondary search (record number 0) never matches: the cursor stands in
  // front of the first entry with an equal or greater key.
  Expect secondary(int16_t mode, uint64_t k) const {
    uint64_t first = keys_.count(k) ? k : succ(k);
    uint64_t before = pred(k);
    uint64_t last = *keys_.rbegin();
    // For a present key, k - 1 lies between its predecessor and itself, so the predicate tells
    // whether k opens a leaf: 199 is in the gap, 189 is not.
    bool in_gap = keys_.count(k) ? gap_(k - 1) || pred(k) == NONE : gap_(k);
    switch (mode) {
      case isam::POS_EQ:
        return {0, {isam::KEY_NOT_FOUND}, 0, 0};
      case isam::POS_GT:
      case isam::POS_GE:
        return on(1, {}, first, in_gap ? before : pred_or_none(before));
      default:  // POS_LE, POS_LT: onto the first equal or greater entry
        if (first == NONE) return on(0, {isam::END_OF_INDEX}, NONE, last);
        return on(1, {}, succ(first), before);
    }
  }

 private:
  std::set<uint64_t> keys_;
  bool (*gap_)(uint64_t);
};

class PositionTest : public EngineTest {
 protected:
  // Keys 10, 20, ..., 420: the primary index (m = 21) splits once, leaving
  // node 1 with 10..200, the root with 210, node 2 with 220..420; the
  // secondary (m = 19) leaves 10..180, the root 190, 200..420.
  void SetUp() override {
    EngineTest::SetUp();
    make_open_acct(0);
    // The secondary entry has 13 bytes, so m is (508 / 13) >> 1 = 19 and the split comes with the
    // 38th key, 380; the primary index splits with the last key, 420. Using one number for both
    // keys lets a single key set describe both indexes.
    for (uint64_t k = 10; k <= 420; k += 10) {
      keys.insert(k);
      ASSERT_EQ(add(0, acct_record(k, k)), 1);
    }
  }

  void check(int16_t keyno, int16_t mode, uint64_t k, const Expect& x) {
    SCOPED_TRACE("key number " + std::to_string(keyno) + ", mode " + std::to_string(mode) +
                 ", key " + std::to_string(k));
    Bytes key = keyno == 0 ? key8(k) : key9(k);
    Bytes rec(ACCT_LEN, 0);
    // The cursor is positioned anew for each direction, since the step forward has already moved
    // it.
    for (int step = 0; step < 2; ++step) {
      ASSERT_EQ(isam::position_cursor(*e, 0, keyno, mode, key.data()), x.result);
      ASSERT_EQ(stack_of(*e), x.codes);
      // After a failed POS_EQ no step is tried; after END_OF_INDEX the steps are still checked.
      if (mode == isam::POS_EQ && x.result == 0) return;
      uint64_t want = step == 0 ? x.next : x.prev;
      int16_t r = step == 0 ? isam::next_record(*e, 0, keyno, rec.data())
                            : isam::prev_record(*e, 0, keyno, rec.data());
      if (want == NONE) {
        EXPECT_EQ(r, 0) << (step == 0 ? "next" : "prev");
        EXPECT_EQ(stack_of(*e), Codes{step == 0 ? isam::END_OF_INDEX : isam::START_OF_INDEX});
      } else {
        ASSERT_EQ(r, 1) << (step == 0 ? "next" : "prev");
        EXPECT_EQ(primary_of(rec), want) << (step == 0 ? "next" : "prev");
      }
    }
  }

  std::set<uint64_t> keys;
  // Chosen around both ends and around the root entries, 190 in the secondary and 210 in the
  // primary, with present and absent keys on either side.
  const std::vector<uint64_t> probes = {5,   10,  15,  20,  185, 190, 195, 200,
                                        205, 210, 215, 220, 410, 415, 420, 425};
};

TEST_F(PositionTest, FiveModesOnThePrimaryIndex) {
  // Only keys below 10 or between 210 and 220 end in front of a leaf. A search for 205 goes into
  // node 1 and rests on 200.
  ModeModel model(keys, [](uint64_t k) { return k < 10 || (k > 210 && k < 220); });
  for (int16_t mode = isam::POS_EQ; mode <= isam::POS_LT; ++mode)
    for (uint64_t k : probes) check(0, mode, k, model.primary(mode, k));
}

TEST_F(PositionTest, FiveModesOnTheSecondaryIndex) {
  ModeModel model(keys, [](uint64_t k) { return k < 10 || (k > 190 && k < 200); });
  for (int16_t mode = isam::POS_EQ; mode <= isam::POS_LT; ++mode)
    for (uint64_t k : probes) check(1, mode, k, model.secondary(mode, k));
}

// The key 20 is stored, yet the call returns 0 and leaves the status stack empty, so the return
// value alone reports the failure.
TEST_F(PositionTest, UnknownModeSearchesAndFails) {
  EXPECT_EQ(isam::position_cursor(*e, 0, 0, 9, key8(20).data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{});
}

// A miss returns 0 but still fills the buffer with the next smaller record, with one
// KEY_NOT_FOUND. When nothing smaller exists there are two codes and the buffer stays as it was,
// so callers cannot take a result of 0 to mean an unchanged buffer.
TEST_F(PositionTest, ReadByKeyDeliversTheKeyOrTheNextSmaller) {
  struct Case {
    uint64_t key;
    int16_t result;
    Codes codes;
    uint64_t delivered;  // NONE: buffer untouched
  };
  const Case cases[] = {
      {210, 1, {}, 210},  // found in the root
      {10, 1, {}, 10},
      {420, 1, {}, 420},
      {5, 0, {isam::KEY_NOT_FOUND, isam::KEY_NOT_FOUND}, NONE},
      {15, 0, {isam::KEY_NOT_FOUND}, 10},
      {205, 0, {isam::KEY_NOT_FOUND}, 200},
      {215, 0, {isam::KEY_NOT_FOUND}, 210},  // in front of node 2: the root's entry
      {425, 0, {isam::KEY_NOT_FOUND}, 420},
  };
  // The same table serves the secondary index: unlike POS_EQ, read_by_key does find a key there.
  for (int16_t keyno : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("key number " + std::to_string(keyno) + ", key " + std::to_string(c.key));
      Bytes rec(ACCT_LEN, 0xEE);
      Bytes key = keyno == 0 ? key8(c.key) : key9(c.key);
      EXPECT_EQ(isam::read_by_key(*e, 0, keyno, key.data(), rec.data()), c.result);
      EXPECT_EQ(stack_of(*e), c.codes);
      if (c.delivered == NONE)
        EXPECT_EQ(rec, Bytes(ACCT_LEN, 0xEE));
      else
        EXPECT_EQ(rec, acct_record(c.delivered, c.delivered));
    }
  }
}

TEST_F(PositionTest, StepsPastAnEndReportTheEndAgain) {
  Bytes rec(ACCT_LEN);
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, key8(0).data()), 1);
  uint64_t n = 0;
  while (isam::next_record(*e, 0, 0, rec.data()) == 1) ASSERT_EQ(primary_of(rec), n += 10);
  EXPECT_EQ(n, 420u);
  for (int i = 0; i < 3; ++i) {
    Bytes untouched(ACCT_LEN, 0xEE);
    EXPECT_EQ(isam::next_record(*e, 0, 0, untouched.data()), 0);
    EXPECT_EQ(stack_of(*e), Codes{isam::END_OF_INDEX});
    EXPECT_EQ(untouched, Bytes(ACCT_LEN, 0xEE));
  }
  // The cursor stands behind the last entry after the failed steps, so the first step back
  // delivers 420 again, which n still holds.
  while (isam::prev_record(*e, 0, 0, rec.data()) == 1) {
    ASSERT_EQ(primary_of(rec), n);
    n -= 10;
  }
  EXPECT_EQ(n, 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(isam::prev_record(*e, 0, 0, rec.data()), 0);
    EXPECT_EQ(stack_of(*e), Codes{isam::START_OF_INDEX});
  }
  ASSERT_EQ(isam::next_record(*e, 0, 0, rec.data()), 1);
  EXPECT_EQ(primary_of(rec), 10u);
  // Same on the secondary index, with next_key giving the record numbers.
  ASSERT_EQ(isam::position_cursor(*e, 0, 1, isam::POS_GE, key9(0).data()), 1);
  Bytes key(9);
  // Keys were added in ascending order to a new file, so the n-th entry carries record number n.
  for (uint16_t slot = 1; slot <= 42; ++slot) ASSERT_EQ(isam::next_key(*e, 0, 1, key.data()), slot);
  EXPECT_EQ(isam::next_key(*e, 0, 1, key.data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::END_OF_INDEX});
  EXPECT_EQ(isam::next_key(*e, 0, 1, key.data()), 0);
  // A step that fails at the end leaves the last delivered key in the buffer.
  EXPECT_EQ(key, key9(420));
}

// Reopening discards the earlier cursors. A first next delivers the smallest entry and a first
// prev the largest, here tried on different indexes so that neither step affects the other.
TEST_F(PositionTest, AFreshCursorStartsAtAnEnd) {
  isam::close_file(*e, 0);
  ASSERT_EQ(open_acct(0), 1);
  Bytes rec(ACCT_LEN);
  ASSERT_EQ(isam::next_record(*e, 0, 0, rec.data()), 1);
  EXPECT_EQ(primary_of(rec), 10u);
  ASSERT_EQ(isam::prev_record(*e, 0, 1, rec.data()), 1);
  EXPECT_EQ(primary_of(rec), 420u);
}

TEST_F(PositionTest, DuplicateAddChangesNothing) {
  Bytes dat = slurp(path("ACCT.DAT")), ixp = slurp(path("ACCT.IXP")), ix1 = slurp(path("ACCT.IX1"));
  // Only the primary key is a duplicate; secondary key 7 is new, so an entry added to ACCT.IX1
  // before the refusal would show in the comparison.
  EXPECT_EQ(add(0, acct_record(210, 7)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DUPLICATE_KEY});
  EXPECT_EQ(slurp(path("ACCT.DAT")), dat);
  EXPECT_EQ(slurp(path("ACCT.IXP")), ixp);
  EXPECT_EQ(slurp(path("ACCT.IX1")), ix1);
}

TEST_F(EngineTest, EmptyFileReportsBothEnds) {
  make_open_acct(0);
  Bytes rec(ACCT_LEN, 0xEE);
  // Positioning with POS_GE succeeds even with no entries; only the step that follows reports the
  // end.
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, key8(0).data()), 1);
  EXPECT_EQ(isam::next_record(*e, 0, 0, rec.data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::END_OF_INDEX});
  EXPECT_EQ(isam::prev_record(*e, 0, 0, rec.data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::START_OF_INDEX});
  for (int16_t mode : {isam::POS_LE, isam::POS_LT}) {
    EXPECT_EQ(isam::position_cursor(*e, 0, 1, mode, key9(0).data()), 0);
    EXPECT_EQ(stack_of(*e), Codes{isam::END_OF_INDEX});
  }
  EXPECT_EQ(isam::read_by_key(*e, 0, 0, key8(1).data(), rec.data()), 0);
  EXPECT_EQ(stack_of(*e), (Codes{isam::KEY_NOT_FOUND, isam::KEY_NOT_FOUND}));
  EXPECT_EQ(rec, Bytes(ACCT_LEN, 0xEE));
}

TEST_F(EngineTest, KeysCompareAsUnsignedBytesAndEqualSecondaryKeysByRecordNumber) {
  make_open_acct(0);
  // Primary keys 0x80.. and 0x7F..: 0x80 sorts after; all secondary keys equal.
  Bytes hi = acct_record(0x8000000000000000ull, 77), lo = acct_record(0x7F00000000000000ull, 77);
  Bytes mid = acct_record(0x7FFFFFFFFFFFFFFFull, 77);
  // The order of adding differs from the key order, so the scan below cannot pass by returning
  // records in slot order.
  ASSERT_EQ(add(0, hi), 1);   // slot 1
  ASSERT_EQ(add(0, lo), 1);   // slot 2
  ASSERT_EQ(add(0, mid), 1);  // slot 3
  Bytes rec(ACCT_LEN);
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, key8(0).data()), 1);
  for (const Bytes* want : {&lo, &mid, &hi}) {
    ASSERT_EQ(isam::next_record(*e, 0, 0, rec.data()), 1);
    EXPECT_EQ(rec, *want);
  }
  // Secondary: one key, record numbers 1, 2, 3 in that order; POS_GT on a
  // secondary index still delivers the entries equal to the key.
  ASSERT_EQ(isam::position_cursor(*e, 0, 1, isam::POS_GT, key9(77).data()), 1);
  Bytes key(9);
  for (uint16_t slot = 1; slot <= 3; ++slot) {
    EXPECT_EQ(isam::next_key(*e, 0, 1, key.data()), slot);
    EXPECT_EQ(key, key9(77));
  }
  // Three entries have this key, but the search uses record number 0 and matches none of them.
  EXPECT_EQ(isam::position_cursor(*e, 0, 1, isam::POS_EQ, key9(77).data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::KEY_NOT_FOUND});
}

// With a record length of 0 the key is the whole record: add_record takes just the 5 key bytes and
// next_record returns them.
TEST_F(EngineTest, AFileWithoutDataFileDeliversItsKeys) {
  int16_t none[1] = {0};
  ASSERT_EQ(isam::create_file(*e, 3, dir.c_str(), "KEYS", 5, 0, 0, 1, 0, none, none), 1);
  ASSERT_EQ(isam::open_file(*e, 3, dir.c_str(), "KEYS"), 1);
  const char* words[] = {"pear", "apple", "fig", "kiwi"};
  for (const char* w : words) {
    Bytes k(5, 0);
    // Words may have at most 5 letters, the key length; shorter ones keep their zero padding and
    // so compare as full-width keys.
    std::memcpy(k.data(), w, std::strlen(w));
    ASSERT_EQ(isam::add_record(*e, 3, k.data()), 1);
  }
  EXPECT_EQ(isam::add_record(*e, 3, Bytes{'f', 'i', 'g', 0, 0}.data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DUPLICATE_KEY});
  Bytes k(5);
  ASSERT_EQ(isam::position_cursor(*e, 3, 0, isam::POS_GE, Bytes(5, 0).data()), 1);
  for (const char* w : {"apple", "fig", "kiwi", "pear"}) {
    ASSERT_EQ(isam::next_record(*e, 3, 0, k.data()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(k.data()), std::strlen(w)), w);
  }
  ASSERT_EQ(isam::position_cursor(*e, 3, 0, isam::POS_GE, Bytes(5, 0).data()), 1);
  // There is no slot to report, and 0 already means that no entry was delivered, so a nonzero
  // marker is returned.
  EXPECT_EQ(isam::next_key(*e, 3, 0, k.data()), 65535) << "keys-only entries carry 65535";
  Bytes got(5, 0);
  // The probe falls between fig and kiwi, so the miss delivers fig, as it would with a data file.
  EXPECT_EQ(isam::read_by_key(*e, 3, 0, Bytes{'g', 0, 0, 0, 0}.data(), got.data()), 0);
  EXPECT_EQ(got, (Bytes{'f', 'i', 'g', 0, 0}));
}

}  // namespace
