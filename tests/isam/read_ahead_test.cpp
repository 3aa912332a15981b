// The read-ahead of walks over a large file whose records and leaves lie
// scattered (keys added in no order), opened only to be read as kv2zv opens
// the old account file: what it delivers.
#include "isam_test_util.h"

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

}  // namespace
