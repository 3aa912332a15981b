// The engine with its page cache against the engine without it (every
// transfer straight to the host, as the DOS engine made them): the same
// operations give the same results, and every file holds the same bytes at
// every close. Then the failures that the cache defers: where they show.
#include <map>

#include "isam/testing.h"
#include "isam/verify.h"
#include "isam_test_util.h"
#include "tests/harness/byte_order.h"
#include "platform/testing/dos_fault.h"

using namespace isamtest;

namespace {

struct Shape {
  const char* name;
  int16_t key_len, key_off, rec_len, grow, n_sec;
  int16_t sec_off[2], sec_len[2];
};

// The account file; a keys-only file; short records in one-block growth
// units with two secondary indexes (equal secondary keys abound).
const Shape SHAPES[] = {
    {"Account", 8, 0, 138, 4, 1, {8, 0}, {9, 0}},
    {"KeysOnly", 12, 0, 0, 1, 0, {0, 0}, {0, 0}},
    {"TwoSecondaries", 4, 2, 24, 1, 2, {8, 10}, {2, 9}},
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

struct Engine {
  int32_t pages;
  std::string dir;
  std::unique_ptr<isam::Engine> e;
};

std::map<std::string, Bytes> files_of(const std::string& dir) {
  std::map<std::string, Bytes> m;
  for (const auto& f : std::filesystem::directory_iterator(dir)) m[f.path().filename().string()] = slurp(f.path().string());
  return m;
}

class CachedEngineTest : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    dos_fault_reset();
    // The reference first; then caches of one page, of a few pages (evicting
    // all the time) and of the programs' size.
    for (int32_t pages : {0, 1, 5, int32_t(isam::DEFAULT_CACHE_PAGES)}) {
      Engine x{pages, make_temp_dir(), std::make_unique<isam::Engine>()};
      isam::engine_init(*x.e);
      ASSERT_EQ(isam::set_cache_pages(*x.e, pages), 1);
      // The scripts' trees are small: their insertions look for the leaves
      // of keys and runs taking turns from the first level on.
      isam::testing::set_remembered_depth(*x.e, 1);
      runs.push_back(std::move(x));
    }
  }
  void TearDown() override {
    for (Engine& x : runs) {
      isam::close_file(*x.e, 0);
      std::filesystem::remove_all(x.dir);
    }
  }

  // Runs one operation on every engine and expects the result, the status
  // stack and the delivered bytes of the reference.
  template <typename Op>
  int64_t each(const std::string& what, Op op, size_t out_len = 0) {
    int64_t want = 0;
    Codes want_stack;
    Bytes want_out;
    for (size_t i = 0; i < runs.size(); ++i) {
      Bytes out(out_len, 0xA5);
      int64_t r = op(runs[i], out.data());
      if (i == 0) {
        want = r, want_stack = stack_of(*runs[i].e), want_out = out;
        continue;
      }
      SCOPED_TRACE(what + " with a cache of " + std::to_string(runs[i].pages) + " pages");
      EXPECT_EQ(r, want);
      EXPECT_EQ(stack_of(*runs[i].e), want_stack);
      EXPECT_EQ(out, want_out);
    }
    return want;
  }

  // Creates file 0 of shape s as "T" in every engine's directory.
  void create_all(const Shape& s) {
    each("create", [&](Engine& x, uint8_t*) {
      return isam::create_file(*x.e, 0, x.dir.c_str(), "T", s.key_len, s.key_off, s.rec_len, s.grow, s.n_sec,
                               s.sec_off, s.sec_len);
    });
  }
  // Opens "T" as file 0 in every engine.
  void open_all() {
    each("open", [&](Engine& x, uint8_t*) { return isam::open_file(*x.e, 0, x.dir.c_str(), "T"); });
  }

  void expect_same_files(const std::string& when) {
    auto want = files_of(runs[0].dir);
    for (size_t i = 1; i < runs.size(); ++i) {
      SCOPED_TRACE(when + ", a cache of " + std::to_string(runs[i].pages) + " pages");
      auto got = files_of(runs[i].dir);
      ASSERT_EQ(got.size(), want.size());
      for (const auto& [name, bytes] : want) EXPECT_TRUE(got[name] == bytes) << name << " differs";
    }
  }

  // The verifier finds nothing wrong in any engine's "T".
  void expect_each_verified() {
    for (Engine& x : runs) {
      std::vector<std::string> problems;
      isam::verify_indexed_file(
          x.dir.c_str(), "T",
          [](void* ctx, const char* problem) { static_cast<std::vector<std::string>*>(ctx)->push_back(problem); },
          &problems);
      EXPECT_TRUE(problems.empty()) << "cache of " << x.pages << " pages: " << problems.front();
    }
  }

  std::vector<Engine> runs;
};

TEST_P(CachedEngineTest, SameOperationsMakeTheSameFilesAtEveryClose) {
  const Shape s = GetParam();
  const int16_t len = s.rec_len != 0 ? s.rec_len : s.key_len;
  create_all(s);
  expect_same_files("after create");
  open_all();

  std::mt19937 rng(1234);
  std::map<Bytes, Bytes, harness::BytesLess> stored;  // by primary key, as the reference holds them
  auto record = [&](uint32_t k) {
    Bytes r(static_cast<size_t>(len), 0);
    for (auto& b : r) b = uint8_t(rng());
    // Keys from a small range, so that adds meet present keys and deletes find some.
    for (int i = 0; i < s.key_len; ++i) r[size_t(s.key_off + i)] = i + 2 < s.key_len ? 0 : uint8_t(k >> (8 * (s.key_len - 1 - i)));
    if (s.n_sec == 2) r[size_t(s.sec_off[0])] = uint8_t(k % 3), r[size_t(s.sec_off[0] + 1)] = 0;
    return r;
  };
  auto key_of = [&](const Bytes& r) { return Bytes(r.begin() + s.key_off, r.begin() + s.key_off + s.key_len); };
  auto some_stored = [&]() -> Bytes {
    if (stored.empty()) return record(0);
    auto it = stored.begin();
    std::advance(it, long(rng() % stored.size()));
    return it->second;
  };

  for (int step = 0; step < 2500; ++step) {
    const unsigned what = rng() % 100;
    if (what < 45) {
      Bytes r = record(rng() % 3000);
      if (each("add", [&](Engine& x, uint8_t*) { return isam::add_record(*x.e, 0, r.data()); }) == 1)
        stored[key_of(r)] = r;
    } else if (what < 55 && s.rec_len != 0) {
      Bytes r = some_stored();
      if (each("delete", [&](Engine& x, uint8_t*) { return isam::delete_record(*x.e, 0, r.data()); }) == 1)
        stored.erase(key_of(r));
    } else if (what < 60 && s.rec_len != 0) {
      Bytes old = some_stored(), neu = old;
      neu[size_t(len - 1)] ^= 0x5A;
      if (s.n_sec > 0) neu[size_t(s.sec_off[0] + s.sec_len[0] - 1)] ^= 0x33;
      stored.erase(key_of(old));
      if (each("update", [&](Engine& x, uint8_t*) { return isam::update_record(*x.e, 0, old.data(), neu.data()); }) == 1)
        stored[key_of(neu)] = neu;
    } else if (what < 75) {
      // A walk long enough for the read-ahead, from a key in one of the modes.
      const int16_t keyno = int16_t(rng() % uint32_t(s.rec_len != 0 ? 1 + s.n_sec : 1));
      const int16_t klen = keyno == 0 ? s.key_len : s.sec_len[keyno - 1];
      Bytes k(size_t(klen), 0);
      if (rng() % 2) k = Bytes(size_t(klen), uint8_t(rng()));
      const int16_t mode = int16_t(1 + rng() % 5);
      each("position", [&](Engine& x, uint8_t*) { return isam::position_cursor(*x.e, 0, keyno, mode, k.data()); });
      const int n = int(rng() % 400);
      const bool back = rng() % 4 == 0;
      for (int i = 0; i < n; ++i) {
        const int64_t r = each(back ? "prev" : "next", [&](Engine& x, uint8_t* out) {
          return back ? isam::prev_record(*x.e, 0, keyno, out) : isam::next_record(*x.e, 0, keyno, out);
        }, size_t(len));
        if (r == 0) break;
      }
    } else if (what < 88) {
      Bytes k = key_of(record(rng() % 3000));
      each("read", [&](Engine& x, uint8_t* out) { return isam::read_by_key(*x.e, 0, 0, k.data(), out); }, size_t(len));
      each("nextkey", [&](Engine& x, uint8_t* out) { return int64_t(isam::next_key(*x.e, 0, 0, out)); },
           size_t(s.key_len));
    } else if (what < 94) {
      each("close", [&](Engine& x, uint8_t*) { return isam::close_file(*x.e, 0); });
      expect_same_files("after close at step " + std::to_string(step));
      if (HasFailure()) return;
      open_all();
    } else {
      each("reopen_grown", [&](Engine& x, uint8_t*) {
        isam::reopen_grown(*x.e);
        return isam::file_is_open(*x.e, 0);
      });
    }
  }
  each("close", [&](Engine& x, uint8_t*) { return isam::close_file(*x.e, 0); });
  expect_same_files("at the end");
  EXPECT_GT(stored.size(), 300u) << "the script should leave a file of several levels";
}

// Keys added in order, as a conversion adds them: the cached engine then puts
// most of them into the leaf the one before went to, without a search from
// the root. Several ascending runs take turns (each leaves the others' leaf),
// keys already present, keys below a run's position, deletions, walks and
// closes come in between; in the two-secondary shape equal secondary keys
// arrive with ascending record numbers. The engines must agree throughout, and
// the files must be sound.
TEST_P(CachedEngineTest, KeysAddedInOrderAmidOtherChangesMakeTheSameFiles) {
  const Shape s = GetParam();
  const int16_t len = s.rec_len != 0 ? s.rec_len : s.key_len;
  create_all(s);
  open_all();

  std::mt19937 rng(99);
  // Key k of run r: the run in the top byte of the last four key bytes.
  auto record = [&](uint32_t r, uint32_t k) {
    Bytes rec(static_cast<size_t>(len), 0);
    for (auto& b : rec) b = uint8_t(rng());
    const uint32_t v = r << 24 | k;
    for (int i = 0; i < s.key_len; ++i)
      rec[size_t(s.key_off + i)] = i + 4 < s.key_len ? 0 : uint8_t(v >> (8 * (s.key_len - 1 - i)));
    if (s.n_sec == 2) rec[size_t(s.sec_off[0])] = uint8_t(k / 50), rec[size_t(s.sec_off[0] + 1)] = 0;
    return rec;
  };
  std::vector<Bytes> added;
  uint32_t next[3] = {1, 1, 1};
  for (int step = 0; step < 3000; ++step) {
    const unsigned what = rng() % 100;
    const uint32_t run = rng() % 3;
    Bytes r;
    if (what < 80) {
      r = record(run, next[run] += 1 + rng() % 2);
    } else if (what < 85 && !added.empty()) {
      r = added[rng() % added.size()];  // present already
    } else if (what < 90) {
      r = record(run, rng() % (next[run] + 1));  // behind the run
    } else if (what < 95 && s.rec_len != 0 && !added.empty()) {
      // The last few records added, or one at random: leaves near the one
      // the insertions go to lose entries, borrow from it and merge with it.
      const size_t n = what < 93 ? std::min<size_t>(added.size(), 1 + rng() % 40) : 1;
      for (size_t i = 0; i < n; ++i) {
        const size_t at = n > 1 ? added.size() - 1 : rng() % added.size();
        Bytes old = added[at];
        if (each("delete", [&](Engine& x, uint8_t*) { return isam::delete_record(*x.e, 0, old.data()); }) == 1)
          added.erase(added.begin() + long(at));
        else if (n > 1)
          added.pop_back();
      }
      continue;
    } else if (what < 98) {
      Bytes k(size_t(s.key_len), 0);
      each("position", [&](Engine& x, uint8_t*) { return isam::position_cursor(*x.e, 0, 0, isam::POS_GE, k.data()); });
      for (int i = 0; i < 40; ++i)
        if (each("next", [&](Engine& x, uint8_t* out) { return isam::next_record(*x.e, 0, 0, out); }, size_t(len)) == 0)
          break;
      continue;
    } else {
      each("close", [&](Engine& x, uint8_t*) { return isam::close_file(*x.e, 0); });
      expect_same_files("after close at step " + std::to_string(step));
      if (HasFailure()) return;
      open_all();
      continue;
    }
    if (each("add", [&](Engine& x, uint8_t*) { return isam::add_record(*x.e, 0, r.data()); }) == 1) added.push_back(r);
  }
  each("close", [&](Engine& x, uint8_t*) { return isam::close_file(*x.e, 0); });
  expect_same_files("at the end");
  EXPECT_GT(added.size(), 400u) << "the script should leave a file of several levels";
  expect_each_verified();
}

// Secondary keys taking turns, as a conversion's secondary index meets them,
// and primary keys in ascending runs taking turns: each key's next entry goes
// after its last one, each run's next key after the run's last, in whatever
// leaf that is, and the cached engine follows those leaves without a search
// from the root. Deletions free slots that a later add takes (an entry then goes into
// the middle of its key's entries), runs of deletions merge leaves and free
// their nodes for later splits, updates move a record to another key, and
// closes come in between. The engines must agree throughout, and the files
// must be sound.
TEST_P(CachedEngineTest, KeysTakingTurnsMakeTheSameFiles) {
  const Shape s = GetParam();
  if (s.n_sec == 0) GTEST_SKIP() << "a keys-only file has no secondary index";
  create_all(s);
  open_all();

  std::mt19937 rng(4321);
  constexpr uint32_t GROUPS = 13, RUNS = 29;
  // Record n: its primary key in run n % RUNS (the runs take turns, each
  // ascending), both secondary keys those of group g.
  auto record = [&](uint32_t n, uint32_t g) {
    Bytes rec(static_cast<size_t>(s.rec_len), 0);
    for (auto& b : rec) b = uint8_t(rng());
    const uint32_t v = (n % RUNS) << 20 | n;
    for (int i = 0; i < s.key_len; ++i)
      rec[size_t(s.key_off + i)] = i + 4 < s.key_len ? 0 : uint8_t(v >> (8 * (s.key_len - 1 - i)));
    for (int k = 0; k < s.n_sec; ++k)
      for (int i = 0; i < s.sec_len[k]; ++i)
        rec[size_t(s.sec_off[k] + i)] = i + 1 < s.sec_len[k] ? uint8_t(0x40 + k) : uint8_t(g * 7);
    return rec;
  };
  std::vector<Bytes> added;
  uint32_t next = 1;
  for (int step = 0; step < 6000; ++step) {
    const unsigned what = rng() % 1000;
    if (what < 750) {
      Bytes r = record(next, next % GROUPS);
      ++next;
      if (each("add", [&](Engine& x, uint8_t*) { return isam::add_record(*x.e, 0, r.data()); }) == 1)
        added.push_back(r);
    } else if (what < 852 && !added.empty()) {
      // One at random, or a run of records added a while ago: the leaves
      // before those each key's entries go to now lose so many that they
      // merge with them, and later splits take the freed nodes again.
      const size_t n = what < 850 ? 1 : std::min<size_t>(added.size(), 60 + rng() % 240);
      const size_t from = added.size() - n - std::min<size_t>(added.size() - n, 100);
      for (size_t i = 0; i < n; ++i) {
        const size_t at = n > 1 ? from : rng() % added.size();
        Bytes old = added[at];
        if (each("delete", [&](Engine& x, uint8_t*) { return isam::delete_record(*x.e, 0, old.data()); }) == 1)
          added.erase(added.begin() + long(at));
        else
          break;
      }
    } else if (what < 900 && !added.empty()) {
      const size_t at = rng() % added.size();
      Bytes old = added[at];
      Bytes neu = record(0, rng() % GROUPS);
      std::copy(old.begin() + s.key_off, old.begin() + s.key_off + s.key_len, neu.begin() + s.key_off);
      if (each("update", [&](Engine& x, uint8_t*) { return isam::update_record(*x.e, 0, old.data(), neu.data()); }) == 1)
        added[at] = neu;
    } else if (what < 980) {
      Bytes k(size_t(s.sec_len[0]), 0);
      each("position", [&](Engine& x, uint8_t*) { return isam::position_cursor(*x.e, 0, 1, isam::POS_GE, k.data()); });
      for (int i = 0; i < 60; ++i)
        if (each("next", [&](Engine& x, uint8_t* out) { return isam::next_record(*x.e, 0, 1, out); },
                 size_t(s.rec_len)) == 0)
          break;
    } else {
      each("close", [&](Engine& x, uint8_t*) { return isam::close_file(*x.e, 0); });
      expect_same_files("after close at step " + std::to_string(step));
      if (HasFailure()) return;
      open_all();
    }
  }
  each("close", [&](Engine& x, uint8_t*) { return isam::close_file(*x.e, 0); });
  expect_same_files("at the end");
  EXPECT_GT(added.size(), 1000u) << "the script should leave several leaves per key";
  expect_each_verified();
}

INSTANTIATE_TEST_SUITE_P(Shapes, CachedEngineTest, ::testing::ValuesIn(SHAPES),
                         [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

// The failures the cache defers, with the engine of the programs.
class CacheFaultTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    isam::set_cache_pages(*e, isam::DEFAULT_CACHE_PAGES);
  }
  void make_plain(int16_t f) {
    int16_t none[1] = {0};
    ASSERT_EQ(isam::create_file(*e, f, dir.c_str(), "PLAIN", 8, 0, ACCT_LEN, 4, 0, none, none), 1);
    ASSERT_EQ(isam::open_file(*e, f, dir.c_str(), "PLAIN"), 1);
  }
  bool holds_error() const {
    for (int16_t c : stack_of(*e))
      if (c < 0) return true;
    return false;
  }
};

// Whichever write of a close fails, as few or as many pages as the cache
// holds: close_file fails with the code of the part that lost bytes, and the
// platform counts the failed write (the conversion then moves nothing).
TEST_F(CacheFaultTest, AWriteBackThatFailsFailsTheClose) {
  for (int32_t pages : {5, int32_t(isam::DEFAULT_CACHE_PAGES)}) {
    uint32_t writes = 0;
    for (uint32_t k = 1;; ++k) {
      SCOPED_TRACE("cache of " + std::to_string(pages) + " pages, write " + std::to_string(k) + " of the close");
      isam::close_file(*e, 0);
      dos_fault_reset();
      isam::set_cache_pages(*e, pages);
      make_open_acct(0);
      for (uint64_t i = 0; i < 200; ++i) ASSERT_EQ(add(0, acct_record(i * 7919 % 1000, i)), 1);
      dos_fault_reset();
      dos_fault_arm(DosFaultOp::write, k, k % 2 ? DosFault::disk_full : DosFault::short_transfer);
      DosWrites lost;
      DosWrites* const outer = dos_watch_writes(&lost);
      const int16_t closed = isam::close_file(*e, 0);
      dos_watch_writes(outer);
      if (dos_fault_count(DosFaultOp::write) < k) {
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(stack_of(*e), Codes{});
        writes = k - 1;
        break;
      }
      EXPECT_EQ(closed, 0);
      ASSERT_EQ(isam::status_depth(*e), 1);
      EXPECT_TRUE(isam::status_top(*e) == isam::NODE_WRITE_FAILED || isam::status_top(*e) == isam::RECORD_WRITE_FAILED);
      EXPECT_GT(lost.failed, 0u);
      EXPECT_EQ(isam::file_is_open(*e, 0), 0) << "a failed close still closes";
    }
    EXPECT_GE(writes, 3u) << "three files with bytes to write back";
  }
}

// A page written back because the cache needed the room, and lost: the
// close of its file fails, whatever came after.
TEST_F(CacheFaultTest, ALostWriteBackOfAnEvictedPageFailsTheClose) {
  isam::set_cache_pages(*e, 5);
  make_open_acct(0);
  for (uint64_t i = 0; i < 100; ++i) ASSERT_EQ(add(0, acct_record(i * 7919 % 1000, i)), 1);
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::write, 3, DosFault::io_error);
  DosWrites writes;
  DosWrites* const outer = dos_watch_writes(&writes);
  for (uint64_t i = 100; i < 200; ++i) add(0, acct_record(i * 7919 % 1000, i));
  dos_watch_writes(outer);
  ASSERT_GE(dos_fault_count(DosFaultOp::write), 3u) << "the adds wrote pages back";
  EXPECT_GT(writes.failed, 0u);
  EXPECT_EQ(isam::close_file(*e, 0), 0);
  EXPECT_FALSE(stack_of(*e).empty());
}

// A full disk from the add that grows a file on: that add reports it, as
// without the cache, and not only a later close. The data file grows at the
// 14th record, the index file at the split by the 42nd key.
TEST_F(CacheFaultTest, AFullDiskShowsAtTheAddThatGrowsTheFile) {
  struct Case {
    int adds;
    const char* what;
  };
  for (Case c : {Case{13, "data file"}, Case{41, "index file"}}) {
    SCOPED_TRACE(c.what);
    isam::close_file(*e, 0);
    dos_fault_reset();
    make_plain(0);
    for (int i = 1; i <= c.adds; ++i) {
      ASSERT_EQ(add(0, acct_record(uint64_t(i), 0)), 1);
      ASSERT_FALSE(holds_error());
    }
    dos_fault_reset();
    for (uint32_t k = 1; k <= 16; ++k) dos_fault_arm(DosFaultOp::write, k, DosFault::disk_full);
    add(0, acct_record(uint64_t(c.adds + 1), 0));
    EXPECT_TRUE(holds_error());
    EXPECT_GE(dos_fault_count(DosFaultOp::write), 1u) << "the growth reached the host at once";
  }
}

// The space set aside ahead of growing files goes back at the close: a file
// keeps on the disk what its bytes use, not a step of reservation more.
TEST_F(CacheFaultTest, AClosedFileKeepsNoReservedSpace) {
  isam::close_file(*e, 0);
  make_plain(0);
  for (int i = 1; i <= 700; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i) * 7919 % 1000, 0)), 1);
  ASSERT_EQ(isam::close_file(*e, 0), 1);
  for (const char* name : {"PLAIN.IXP", "PLAIN.DAT"}) {
    SCOPED_TRACE(name);
    const int16_t h = dos_open(path(name).c_str(), DosAccess::read);
    ASSERT_GE(h, 0);
    const int64_t size = dos_file_size(h), used = dos_allocated_bytes(h);
    dos_close(h);
    ASSERT_GT(size, std::string(name) == "PLAIN.DAT" ? 90000 : 4096) << "the file grew";
    if (used >= 0) {
      EXPECT_LE(used, size + 65536) << "reserved space left behind";
    }
  }
}

// A page that cannot be read when it enters the cache fails the operation
// and is not kept: the next read finds the page as the file holds it.
TEST_F(CacheFaultTest, APageThatCannotBeLoadedIsNotKept) {
  make_plain(0);
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 0)), 1);  // two levels
  Bytes rec(ACCT_LEN);
  for (DosFault f : {DosFault::io_error, DosFault::short_transfer}) {
    ASSERT_EQ(isam::close_file(*e, 0), 1);
    ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "PLAIN"), 1);
    dos_fault_reset();
    dos_fault_arm(DosFaultOp::read, 1, f);
    EXPECT_EQ(isam::read_by_key(*e, 0, 0, key8(150).data(), rec.data()), 0);
    EXPECT_EQ(stack_of(*e), Codes{isam::NODE_READ_FAILED});
    EXPECT_EQ(isam::read_by_key(*e, 0, 0, key8(150).data(), rec.data()), 1);
    EXPECT_EQ(rec, acct_record(150, 0));
  }
  // With every node cached by a walk, a record whose page cannot be read
  // comes short, as without the cache.
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, key8(0).data()), 1);
  while (isam::next_record(*e, 0, 0, rec.data()) == 1) ASSERT_FALSE(holds_error());
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::read, 1, DosFault::io_error);
  EXPECT_EQ(isam::read_by_key(*e, 0, 0, key8(290).data(), rec.data()), 1);
  EXPECT_EQ(stack_of(*e), Codes{isam::RECORD_READ_FAILED});
  EXPECT_EQ(isam::read_by_key(*e, 0, 0, key8(290).data(), rec.data()), 1);
  EXPECT_EQ(rec, acct_record(290, 0));
}

// Records read at random from a file whose index fits the cache and whose
// data does not: once the cache is full, each read costs one transfer for
// the record and none for the index pages, which the records do not push out.
TEST_F(CacheFaultTest, RecordsReadAtRandomLeaveTheIndexCached) {
  isam::set_cache_pages(*e, 160);
  make_plain(0);
  constexpr uint64_t N = 3000;  // about 1,600 data pages, 150 index pages
  for (uint64_t i = 1; i <= N; ++i) ASSERT_EQ(add(0, acct_record(i, 0)), 1);
  ASSERT_EQ(isam::close_file(*e, 0), 1);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "PLAIN"), 1);
  Bytes rec(ACCT_LEN);
  auto read_all = [&] {
    for (uint64_t i = 0; i < N; ++i) {
      const uint64_t k = 1 + i * 1231 % N;  // every key once, scattered
      ASSERT_EQ(isam::read_by_key(*e, 0, 0, key8(k).data(), rec.data()), 1);
      ASSERT_EQ(rec, acct_record(k, 0));
    }
  };
  read_all();
  dos_fault_reset();
  read_all();
  EXPECT_LE(dos_fault_count(DosFaultOp::read), N + N / 50);
  EXPECT_EQ(dos_fault_count(DosFaultOp::write), 0u);
}

// A walk in key order through an index larger than the cache, opened only to
// be read, with the keys added in no order (the leaves lie scattered over
// the file) and in order (side by side): the walk reads the leaves ahead of
// it in page order with few transfers. Scattered, each leaf was once read
// with the 15 pages beside it, most of which the clock took before the walk
// got there: 179 transfers of 4.3 times the index's bytes (now 87 of 3.1).
TEST_F(CacheFaultTest, AWalkReadsAnIndexLargerThanTheCacheInFewTransfers) {
  constexpr uint64_t N = 20000;  // 650 to 1,000 pages of 512 bytes
  struct Case {
    const char* what;
    uint64_t step;  // keys added as 1 + i * step % N
    uint64_t most_bytes_per_index;
  };
  for (Case c : {Case{"scattered", 7919, 4}, Case{"in order", 1, 2}}) {
    SCOPED_TRACE(c.what);
    isam::close_file(*e, 0);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    isam::set_cache_pages(*e, isam::DEFAULT_CACHE_PAGES);
    make_plain(0);
    for (uint64_t i = 0; i < N; ++i) ASSERT_EQ(add(0, acct_record(1 + i * c.step % N, 0)), 1);
    ASSERT_EQ(isam::close_file(*e, 0), 1);
    const uint64_t index_bytes = std::filesystem::file_size(path("PLAIN.IXP"));
    isam::set_cache_pages(*e, 512);
    ASSERT_GT(index_bytes, 512u * 512) << "the index is larger than the cache";
    ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "PLAIN", isam::OPEN_READ_ONLY), 1);
    dos_fault_reset();
    Bytes key(8, 0);
    ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, key.data()), 1);
    uint64_t n = 0;
    while (isam::next_key(*e, 0, 0, key.data()) != 0) ASSERT_EQ(key, key8(++n));
    EXPECT_EQ(n, N);
    EXPECT_EQ(isam::status_top(*e), isam::END_OF_INDEX);
    EXPECT_LE(dos_fault_count(DosFaultOp::read), index_bytes / 512 / 4);
    EXPECT_LE(dos_fault_bytes_read(), index_bytes * c.most_bytes_per_index);
  }
}

}  // namespace
