// The read-ahead of walks over a large file whose records and leaves lie
// scattered (keys added in no order), opened only to be read as kv2zv opens
// the old account file: what it delivers, and how much of the files it
// moves to do so.
#include "isam_test_util.h"

using namespace isamtest;

namespace {

#ifdef _WIN32
constexpr bool VIEWS = false;  // the host side there maps no files: every byte is read
#else
constexpr bool VIEWS = true;
#endif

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
  uint64_t file_bytes() const {
    uint64_t sum = 0;
    for (const Bytes& b : pristine) sum += b.size();
    return sum;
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

// Whatever state the data file is in, the walk that reads ahead (through
// mapped views where the host has them, or plain reads) delivers the same
// records, in the same order, and ends the same way as the walk without the
// cache, which reads each record by itself.
TEST_F(ReadAheadTest, DeliversWhatTheWalkWithoutTheCacheDoes) {
  constexpr uint64_t N = 40000;  // 5.3 MB of records: a window names a few on each page
  ASSERT_NO_FATAL_FAILURE(build(N));
  const size_t dat = pristine[2].size();
  struct Case {
    const char* what;
    size_t cut;       // the data file's size: 0 keeps it whole
    size_t zero_at;   // a stretch zeroed from here (0: none)
    bool counted;     // a fault plan is in effect: no views
  };
  const Case cases[] = {
      {"sound", 0, 0, false},
      {"sound, calls counted", 0, 0, true},
      {"cut inside a record", dat * 3 / 5 + 50, 0, false},
      {"cut inside a record, calls counted", dat * 3 / 5 + 50, 0, true},
      {"cut to a few records", 40 * 1024, 0, false},
      {"a stretch of records zeroed", 0, dat / 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes d = pristine[2];
    if (c.zero_at != 0) std::fill(d.begin() + long(c.zero_at), d.begin() + long(c.zero_at + 300000), 0);
    if (c.cut != 0) d.resize(c.cut);
    spit(path("ACCT.DAT"), d);
    const Walk plain = walk(0);
    dos_fault_reset();
    if (c.counted) dos_fault_arm(DosFaultOp::read, 100000000, DosFault::io_error);
    const Walk ahead = walk(OLD_CACHE);
    EXPECT_EQ(dos_fault_bytes_viewed() > 0, VIEWS && !c.counted) << "the windows came from views";
    dos_fault_reset();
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

// The walk kv2zv makes over the old account file: the records in primary key
// order, the secondary index's keys walked alone in steps between them, both
// through the one cache of 1,024 pages. Reading, each window of records in
// key order brought in the whole data file, and each batch of leaves
// gathered for either walk the stretch of the index around them: 4.1 times
// the files' bytes in all here, in 2,016 reads (under a fault plan, which
// maps nothing). Copied out of views, each wanted leaf and record moves about
// once: 1.11 times the files' bytes, with 700 reads beside.
TEST_F(ReadAheadTest, AWalkOfRecordsAndKeysMovesEachByteOfTheFilesAboutOnce) {
  if (!VIEWS) GTEST_SKIP() << "the host maps no files";
  static constexpr uint64_t N = 65000;
  ASSERT_NO_FATAL_FAILURE(build(N));
  struct Moved {
    uint64_t bytes, reads;
  };
  auto both_walks = [this](bool counted) {
    isam::set_cache_pages(*e, OLD_CACHE);
    EXPECT_EQ(isam::open_file(*e, 0, dir.c_str(), "ACCT", isam::OPEN_READ_ONLY), 1);
    dos_fault_reset();
    if (counted) dos_fault_arm(DosFaultOp::read, 100000000, DosFault::io_error);
    Bytes rec(ACCT_LEN), key(9, 0), zero(9, 0);
    EXPECT_EQ(isam::position_cursor(*e, 0, 1, isam::POS_GE, zero.data()), 1);
    EXPECT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data()), 1);
    uint64_t records = 0, keys = 0;
    bool keys_left = true;
    auto key_steps = [&](int steps) {
      for (int i = 0; i < steps && keys_left; ++i) {
        keys_left = isam::next_key(*e, 0, 1, key.data()) != 0;
        keys += keys_left ? 1 : 0;
      }
    };
    while (isam::next_record(*e, 0, 0, rec.data()) == 1) {
      ++records;
      EXPECT_EQ(rec, acct_record(records, records * 40503 % 65536));
      if (records % 2048 == 0) key_steps(256);
    }
    key_steps(int(N));
    EXPECT_EQ(records, N);
    EXPECT_EQ(keys, N);
    const Moved m{dos_fault_bytes_read() + dos_fault_bytes_viewed(), dos_fault_count(DosFaultOp::read)};
    dos_fault_reset();
    isam::close_file(*e, 0);
    return m;
  };
  const Moved read = both_walks(true);
  const Moved viewed = both_walks(false);
  const uint64_t files = file_bytes();
  EXPECT_GT(read.bytes, files * 3) << "plain reads bring the files in several times";
  EXPECT_LE(viewed.bytes, files * 13 / 10);
  EXPECT_LE(viewed.reads, read.reads);
  std::printf("files %llu bytes; read %llu bytes in %llu reads; with views %llu bytes, %llu reads\n",
              (unsigned long long)files, (unsigned long long)read.bytes, (unsigned long long)read.reads,
              (unsigned long long)viewed.bytes, (unsigned long long)viewed.reads);
}

}  // namespace
