// The read-ahead of walks over a large file whose records and leaves lie
// scattered (keys added in no order), opened only to be read as kv2zv opens
// the old account file: what it delivers.
#include "isam_test_util.h"
#include "platform/testing/dos_fault.h"

using namespace isamtest;

namespace {

constexpr int32_t OLD_CACHE = 1024;  // the pages kv2zv gives the old file's engine

class ReadAheadTest : public EngineTest {
 protected:
  // n records, keys 1..n added as 1 + i * 7919 % n, the secondary keys a
  // permutation of their own.
  void build(uint64_t n) {
    isam::set_cache_pages(*e, isam::DEFAULT_CACHE_PAGES);
    make_open_acct(0);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t k = 1 + i * 7919 % n;
      ASSERT_EQ(add(0, acct_record(k, k * 40503 % 65536)), 1);
    }
    ASSERT_EQ(isam::close_file(*e, 0), 1);
    for (const char* part : {"ACCT.IXP", "ACCT.IX1", "ACCT.DAT"}) pristine.push_back(slurp(path(part)));
  }
  struct Walk {
    std::vector<Bytes> records;
    std::vector<std::vector<int16_t>> status;  // the status stack after each record
    std::vector<int16_t> end;                  // and where the walk ended
    size_t failed() const {
      size_t n = 0;
      for (const auto& s : status) n += s.empty() ? 0 : 1;
      return n;
    }
  };
  // The primary walk through next_record, with `pages` of cache.
  Walk walk(int32_t pages) {
    isam::set_cache_pages(*e, pages);
    Walk w;
    EXPECT_EQ(isam::open_file(*e, 0, dir.c_str(), "ACCT", isam::OPEN_READ_ONLY), 1);
    Bytes rec(ACCT_LEN), zero(8, 0);
    isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data());
    while (isam::next_record(*e, 0, 0, rec.data()) == 1 && w.records.size() < 200000) {
      w.records.push_back(rec);
      w.status.push_back(stack_of(*e));
    }
    w.end = stack_of(*e);
    isam::close_file(*e, 0);
    return w;
  }
  std::vector<Bytes> pristine;
};

// Whatever state the data file is in, the walk that reads ahead (windows of
// records each taken from all over the file in slot order) delivers the same
// records, in the same order, with the same reports, and ends the same way
// as the walk without the cache, which reads each record by itself.
TEST_F(ReadAheadTest, DeliversWhatTheWalkWithoutTheCacheDoes) {
  constexpr uint64_t N = 40000;  // 5.3 MB of records: a window names a few on each page
  ASSERT_NO_FATAL_FAILURE(build(N));
  const size_t dat = pristine[2].size();
  struct Case {
    const char* what;
    size_t cut;       // the data file's size: 0 keeps it whole
    size_t zero_at;   // a stretch zeroed from here (0: none)
  };
  const Case cases[] = {
      {"sound", 0, 0},
      {"cut inside a record", dat * 3 / 5 + 50, 0},
      {"cut to a few records", 40 * 1024, 0},
      {"a stretch of records zeroed", 0, dat / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes d = pristine[2];
    if (c.zero_at != 0) std::fill(d.begin() + long(c.zero_at), d.begin() + long(c.zero_at + 300000), 0);
    if (c.cut != 0) d.resize(c.cut);
    spit(path("ACCT.DAT"), d);
    const Walk plain = walk(0);
    const Walk ahead = walk(OLD_CACHE);
    ASSERT_EQ(ahead.records.size(), plain.records.size());
    for (size_t i = 0; i < plain.records.size(); ++i) {
      ASSERT_EQ(ahead.records[i], plain.records[i]) << "record " << i;
      ASSERT_EQ(ahead.status[i], plain.status[i]) << "record " << i;
    }
    EXPECT_EQ(ahead.end, plain.end);
    EXPECT_EQ(plain.records.size(), N) << "a record the data file lacks is reported, and the walk goes on";
    if (c.cut == 0) EXPECT_EQ(plain.failed(), 0u);
    else EXPECT_GT(plain.failed(), N / 3);
  }
}

// Under a fault plan each host call must come in the same place every run:
// the records of a window are read when the walk comes to the window, as
// they always were, and not ahead of it while the one before is handed out.
TEST_F(ReadAheadTest, UnderAFaultPlanAWindowIsReadWhenTheWalkComesToIt) {
  ASSERT_NO_FATAL_FAILURE(build(40000));
  const uint64_t dat = pristine[2].size();
  constexpr size_t LAST = 16 + 255 + 16384;  // the last record of the second large window
  struct Seen {
    std::vector<Bytes> records;
    uint64_t through_last = 0, after_last = 0;  // bytes read once the walk had the record LAST, LAST + 1
  } seen[2];
  for (bool planned : {false, true}) {
    Seen& s = seen[planned ? 1 : 0];
    dos_fault_reset();
    if (planned) dos_fault_arm(DosFaultOp::read, 1u << 30, DosFault::io_error);  // counts, never fails
    isam::engine_init(*e);
    isam::set_cache_pages(*e, OLD_CACHE);
    ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "ACCT", isam::OPEN_READ_ONLY), 1);
    Bytes rec(ACCT_LEN), zero(8, 0);
    isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data());
    while (isam::next_record(*e, 0, 0, rec.data()) == 1 && s.records.size() < 100000) {
      s.records.push_back(rec);
      if (s.records.size() == LAST) s.through_last = dos_fault_bytes_read();
      if (s.records.size() == LAST + 1) s.after_last = dos_fault_bytes_read();
    }
    isam::close_file(*e, 0);
  }
  dos_fault_reset();
  EXPECT_EQ(seen[1].records, seen[0].records);
  // Without a plan the third window was read while the second was handed out.
  EXPECT_GE(seen[0].through_last, seen[1].through_last + dat / 2);
  EXPECT_GE(seen[1].after_last, seen[1].through_last + dat / 2);
}

// Records changed in the middle of a long walk, while the records of the
// entries after the window handed out are being read ahead: the walk goes on
// from the last key it was given and meets each record as the file holds it
// now, the changed one, the added one, and no longer the deleted one, just as
// the walk without the cache does.
TEST_F(ReadAheadTest, ChangesMidWalkReachTheRecordsReadAhead) {
  constexpr uint64_t N = 40000;
  // Even keys 2..2N, added in no order: an odd key fits between any two.
  isam::set_cache_pages(*e, isam::DEFAULT_CACHE_PAGES);
  make_open_acct(0);
  for (uint64_t i = 0; i < N; ++i) {
    const uint64_t k = 2 * (1 + i * 7919 % N);
    ASSERT_EQ(add(0, acct_record(k, k * 40503 % 65536)), 1);
  }
  ASSERT_EQ(isam::close_file(*e, 0), 1);
  const Bytes files[3] = {slurp(path("ACCT.IXP")), slurp(path("ACCT.IX1")), slurp(path("ACCT.DAT"))};
  enum class Op { update, add, remove };
  struct Case {
    const char* what;
    Op op;
    uint64_t at;      // records walked before the change
    uint64_t target;  // the key (its half) changed
  };
  // The windows hand out the records from the 16th on: 256, then 16,384
  // each, the next list being read from half way through the one before.
  const Case cases[] = {
      {"rewritten just ahead of the walk", Op::update, 12000, 12010},
      {"rewritten in the list read ahead", Op::update, 12000, 20000},
      {"rewritten beyond both lists", Op::update, 12000, 39000},
      {"added in the list read ahead", Op::add, 14000, 22000},
      {"deleted in the list read ahead", Op::remove, 14000, 22000},
      {"rewritten before the list after is read", Op::update, 3000, 17000},
      // At the last record of a window: the walk goes on to the first entry
      // of the list read ahead, whose record was read before it changed.
      {"rewritten at the end of the first window", Op::update, 16 + 255, 16 + 256},
      {"rewritten at the end of a window", Op::update, 16 + 255 + 16384, 16 + 256 + 16384},
      {"deleted at the end of a window", Op::remove, 16 + 255 + 16384, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> seen[2];
    for (int32_t pages : {0, OLD_CACHE}) {
      spit(path("ACCT.IXP"), files[0]);
      spit(path("ACCT.IX1"), files[1]);
      spit(path("ACCT.DAT"), files[2]);
      isam::engine_init(*e);  // each walk's windows start at the same record
      isam::set_cache_pages(*e, pages);
      ASSERT_EQ(open_acct(0), 1);
      std::vector<Bytes>& got = seen[pages == 0 ? 0 : 1];
      Bytes rec(ACCT_LEN), zero(8, 0);
      isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data());
      while (isam::next_record(*e, 0, 0, rec.data()) == 1 && got.size() < 2 * N) {
        ASSERT_TRUE(stack_of(*e).empty()) << "record " << got.size();
        got.push_back(rec);
        if (got.size() != c.at) continue;
        const uint64_t k = 2 * c.target;
        Bytes old = acct_record(k, k * 40503 % 65536);
        switch (c.op) {
          case Op::update: {
            Bytes changed = old;
            std::fill(changed.begin() + 40, changed.begin() + 60, uint8_t(0xC3));
            ASSERT_EQ(isam::update_record(*e, 0, old.data(), changed.data()), 1);
            break;
          }
          case Op::add:
            ASSERT_EQ(add(0, acct_record(k + 1, 7)), 1);
            break;
          case Op::remove:
            ASSERT_EQ(isam::delete_record(*e, 0, old.data()), 1);
            break;
        }
        // The walk goes on after the last key it was given.
        isam::position_cursor(*e, 0, 0, isam::POS_GT, rec.data());
      }
      EXPECT_EQ(stack_of(*e), std::vector<int16_t>{isam::END_OF_INDEX});
      ASSERT_EQ(isam::close_file(*e, 0), 1);
    }
    ASSERT_EQ(seen[1].size(), seen[0].size());
    for (size_t i = 0; i < seen[0].size(); ++i) ASSERT_EQ(seen[1][i], seen[0][i]) << "record " << i;
    // The walk without the cache met the change where it was made.
    const size_t expect = c.op == Op::add ? N + 1 : c.op == Op::remove ? N - 1 : N;
    ASSERT_EQ(seen[0].size(), expect);
    // Key 2t is the t-th record; one added after it comes next.
    const Bytes& at_target = seen[0][c.op == Op::add ? c.target : c.target - 1];
    if (c.op == Op::update) {
      EXPECT_EQ(at_target[50], 0xC3);
    } else if (c.op == Op::add) {
      EXPECT_EQ(at_target, acct_record(2 * c.target + 1, 7));
    } else {
      EXPECT_EQ(at_target, acct_record(2 * c.target + 2, (2 * c.target + 2) * 40503 % 65536));
    }
  }
}

}  // namespace
