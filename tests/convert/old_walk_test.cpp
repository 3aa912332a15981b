// The old account file walked on the reader thread against the same walk
// inline: the same screen, exit status and files, for a sound file, for
// damage the walk meets part way, and for a run the new file's disk stops;
// and the reader stopped early and joined, its engine left usable. Each run
// is a child process (its own statics, standard input and output on pipes).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convert/accounts.h"
#include "convert/conversion.h"
#include "convert/driver.h"
#include "convert/old_walk.h"
#include "isam/isam.h"
#include "isam/testing.h"
#include "platform/testing/dos_fault.h"
#include "records/uirec.h"
#include "tests/convert/account_files.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace fs = std::filesystem;
using acctest::Record;

namespace {

// Above the size from which the walk takes a thread of its own.
constexpr uint32_t RECORDS = 6000;
static_assert(RECORDS >= static_cast<uint32_t>(OLD_THREAD_FROM));

// Names and contents of every file in `dir` (times left out: two runs are
// compared).
std::string contents(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  std::string s;
  for (const auto& p : names) s += p.filename().string() + "=" + harness::read_file(p) + ";";
  return s;
}

// Overwrites with bytes 0xA5 the first leaf in the second half of the index
// file `path`: a leaf's leftmost subtree link is zero and it holds entries.
void overwrite_leaf_past_middle(const fs::path& path) {
  std::string ix = harness::read_file(path);
  for (size_t page = ix.size() / 512 / 2; page < ix.size() / 512; ++page) {
    const size_t at = page * 512;
    const bool leaf = ix[at + 2] == 0 && ix[at + 3] == 0 && (ix[at] != 0 || ix[at + 1] != 0);
    if (!leaf) continue;
    for (size_t i = 0; i < 512; ++i) ix[at + i] = static_cast<char>(0xA5);
    harness::write_file(path, ix);
    return;
  }
  FAIL() << "no leaf found in " << path;
}

struct Outcome {
  int exit_code;
  bool threaded;
  uint32_t checks;  // walks of the secondary indexes after the records
  std::string screen;
  std::string files;
};

class OldWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = harness::make_temp_dir("ow");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(kv_ = root_ / "k");
    fs::create_directories(template_ = root_ / "z0");
    harness::write_file(kv_ / "KVUIFIL.DAT", std::string(uirec::SIZE, '\x02'));
    harness::write_file(template_ / "ZVUIFIL.DAT", std::string(zv_uirec::SIZE, 'F'));
    acctest::make_kvactfil(template_, {Record(138, 0x46)}, 138, 8, "ZVACTFIL");
  }
  void TearDown() override { fs::remove_all(root_); }

  // An old file of n records added in a shuffled order, so that the data
  // file holds them in no key order, as a file long in use does; some are
  // dropped by the skip rule and some repeat a new key (both logged).
  void make_old(uint32_t n) {
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<Record> old;
    for (uint32_t k : order) old.push_back(acctest::old_record(k));
    acctest::make_kvactfil(kv_, old);
  }

  // One whole run in a child, the walk taken as `mode` says, with a failing
  // write when `fail_write` > 0; in a directory of its own made from the
  // template.
  Outcome run(OldWalkMode mode, uint32_t fail_write = 0, DosFault fault = DosFault::disk_full) {
    const fs::path zv = root_ / ("z" + std::to_string(++runs_));
    fs::copy(template_, zv);
    harness::set_env("KV_DRIVE_A", kv_.string());
    harness::set_env("KV_DRIVE_B", zv.string());
    harness::ProcessOptions o;
    o.input = "\r\rA: B:\n\r";
    o.capture_errors = false;
    o.timeout = harness::milliseconds(120000);
    const harness::ProcessResult r = harness::run_in_child(
        [&] {
          dos_fault_reset();
          if (fail_write > 0) dos_fault_arm(DosFaultOp::write, fail_write, fault);
          old_walk_set_mode(mode);
          const int rc = run_conversion();
          std::printf("\nTHREADED %d CHECKS %u\n", old_walk_last_threaded() ? 1 : 0,
                      static_cast<unsigned>(secondary_checks_made()));
          return rc;
        },
        o);
    EXPECT_TRUE(r.finished());
    const size_t at = r.out.rfind("\nTHREADED ");
    Outcome out{r.exit_code, false, ~0u, r.out, contents(zv)};
    if (at != std::string::npos) {
      out.threaded = r.out.compare(at, 11, "\nTHREADED 1") == 0;
      const size_t checks = r.out.find("CHECKS ", at);
      if (checks != std::string::npos) out.checks = static_cast<uint32_t>(std::stoul(r.out.substr(checks + 7)));
      out.screen = r.out.substr(0, at);
    }
    return out;
  }

  // The run through the reader thread against the run inline: every byte
  // the user and the next program see.
  void expect_same_both_ways(uint32_t fail_write = 0, OldWalkMode threaded = OldWalkMode::automatic) {
    const Outcome in_line = run(OldWalkMode::inline_only, fail_write);
    const Outcome on_thread = run(threaded, fail_write);
    EXPECT_FALSE(in_line.threaded);
    // A run that ends before the walk (a write of the files' creation that
    // fails) has no walk to put on a thread.
    if (marks(in_line.screen) > 0) {
      EXPECT_TRUE(on_thread.threaded);
    }
    EXPECT_EQ(on_thread.exit_code, in_line.exit_code);
    EXPECT_EQ(on_thread.screen, in_line.screen);
    EXPECT_TRUE(on_thread.files == in_line.files) << "the files differ";
    last_ = in_line;
    last_thread_ = on_thread;
  }

  // The marks of the records read: the longest run of dots on the screen
  // (file names and sentences hold single ones).
  static size_t marks(const std::string& screen) {
    size_t most = 0, run = 0;
    for (char ch : screen) {
      run = ch == '.' ? run + 1 : 0;
      most = std::max(most, run);
    }
    return most > 3 ? most : 0;
  }

  fs::path root_, kv_, template_;
  int runs_ = 0;
  Outcome last_, last_thread_;
};

TEST_F(OldWalk, SoundFileConvertsTheSameOnTheReaderThread) {
  make_old(RECORDS);
  expect_same_both_ways();
  EXPECT_EQ(last_.exit_code, 0);
  EXPECT_NE(last_.screen.find("Done: 6000 read"), std::string::npos) << last_.screen.substr(last_.screen.size() - 300);
  EXPECT_NE(last_.files.find("KV2ZV.LOG="), std::string::npos);
}

// The reader's notes of the secondary index stand for the check after the
// records: the run on the thread makes no check of its own, the inline run
// makes it, and the two write the same bytes.
TEST_F(OldWalk, SoundSecondaryIndexNeedsNoCheckAfterTheRecords) {
  make_old(RECORDS);
  expect_same_both_ways();
  EXPECT_EQ(last_.exit_code, 0);
  EXPECT_EQ(last_.checks, 1u);
  EXPECT_EQ(last_thread_.checks, 0u);
  EXPECT_EQ(last_.files.find("KVACTFIL.IX1"), std::string::npos) << "the sound file's log names the index";
}

// The old file opened through an engine of the test's, for changing its
// indexes as the old product's engine left them; `slot_of` reads a record
// by its primary key and gives the record number it has.
struct OldFileEdit {
  explicit OldFileEdit(const fs::path& dir) {
    isam::engine_init(e);
    const std::string d = harness::dos_dir(dir.string());
    EXPECT_EQ(isam::open_file(e, 0, d.c_str(), "KVACTFIL"), 1);
  }
  ~OldFileEdit() { isam::close_file(e, 0); }
  uint16_t slot_of(const Record& rec) {
    Record buf(kv_actrec::SIZE);
    EXPECT_EQ(isam::read_by_key(e, 0, 0, rec.data() + actfile::KEY_OFFSET, buf.data()), 1);
    return isam::testing::last_record_number(e);
  }
  // Deletes the record as the old engine did, through an image whose
  // secondary key is not the stored one: the primary entry goes, the
  // secondary entry stays, and the slot goes onto the free chain.
  void delete_through_other_image(const Record& stored) {
    namespace t = isam::testing;
    Record image = stored;
    image[actfile::SEC_OFFSETS[0] + 1] ^= 0x40;
    const uint16_t slot = slot_of(stored);
    ASSERT_EQ(t::delete_key(e, t::index_block_of(e, 0, 0), image.data() + actfile::KEY_OFFSET, t::ANY_RECNO), 1);
    t::delete_key(e, t::index_block_of(e, 0, 1), image.data() + actfile::SEC_OFFSETS[0], slot);
    t::release_record(e, 0, image.data(), slot);
  }
  static isam::Engine e;
};
isam::Engine OldFileEdit::e;

// Whatever in a large file's secondary index the check would report, the
// notes leave in doubt: the check is made after the records on the thread as
// inline, and the two runs write the same lines in the same order.
TEST_F(OldWalk, SecondaryIndexFaultsFallBackToTheCheck) {
  constexpr uint32_t MID = RECORDS / 2;  // records some way into the walk
  struct Case {
    const char* what;
    bool readable;  // the run completes, the faults reported in the log
    std::function<void(const fs::path&)> fault;
  };
  const Case cases[] = {
      {"an entry whose key is not its record's (the record's key changed in the data file)", true,
       [](const fs::path& kv) {
         std::string dat = harness::read_file(kv / "KVACTFIL.DAT");
         const size_t at = size_t(RECORDS / 3) * kv_actrec::SIZE + actfile::SEC_OFFSETS[0] + 2;
         dat[at] = static_cast<char>(dat[at] ^ 0x5A);
         harness::write_file(kv / "KVACTFIL.DAT", dat);
       }},
      {"two entries naming one record (a stale one, then the record added into its slot)", true,
       [](const fs::path& kv) {
         OldFileEdit f(kv);
         f.delete_through_other_image(acctest::old_record(MID));
         Record added = acctest::old_record(RECORDS + 1);
         ASSERT_EQ(isam::add_record(OldFileEdit::e, 0, added.data()), 1);
       }},
      {"an entry naming a record no primary entry names", true,
       [](const fs::path& kv) { OldFileEdit(kv).delete_through_other_image(acctest::old_record(MID + 7)); }},
      {"a record with no secondary entry", true,
       [](const fs::path& kv) {
         OldFileEdit f(kv);
         const Record rec = acctest::old_record(MID - 11);
         const uint16_t slot = f.slot_of(rec);
         namespace t = isam::testing;
         ASSERT_EQ(t::delete_key(f.e, t::index_block_of(f.e, 0, 1), rec.data() + actfile::SEC_OFFSETS[0], slot), 1);
       }},
      {"a secondary index leaf overwritten", false,
       [](const fs::path& kv) { overwrite_leaf_past_middle(kv / "KVACTFIL.IX1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    make_old(RECORDS);
    c.fault(kv_);
    expect_same_both_ways();
    EXPECT_EQ(last_thread_.checks, 1u) << "the notes stood for the check";
    if (c.readable) {
      EXPECT_EQ(last_.exit_code, 0);
      EXPECT_NE(last_.files.find("KVACTFIL.IX1"), std::string::npos) << "the log reports nothing";
    } else {
      EXPECT_EQ(last_.exit_code, 1);
      EXPECT_NE(last_.screen.find("\r\nERROR: can't read KV ACTFILE\r\n"), std::string::npos);
    }
  }
}

// A small file stays inline whatever the default: the thread would cost
// more than it saves.
TEST_F(OldWalk, SmallFileIsWalkedInline) {
  make_old(200);
  const Outcome o = run(OldWalkMode::automatic);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_FALSE(o.threaded);
}

// Damage the walk meets part way through the old file: the error line comes
// after the same marks and log lines either way, and nothing is replaced.
TEST_F(OldWalk, DamageMidWalkShowsAfterTheSameMarks) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"a primary index leaf overwritten",
       [](const fs::path& kv) { overwrite_leaf_past_middle(kv / "KVACTFIL.IXP"); }},
      {"a record's primary key overwritten in the data file",
       [](const fs::path& kv) {
         std::string dat = harness::read_file(kv / "KVACTFIL.DAT");
         const size_t slot = (RECORDS / 2) * 136;  // slot 0 is the header's
         for (size_t i = 0; i < 4; ++i) dat[slot + i] = static_cast<char>(dat[slot + i] ^ 0x5A);
         harness::write_file(kv / "KVACTFIL.DAT", dat);
       }},
      {"the data file cut short",
       [](const fs::path& kv) { fs::resize_file(kv / "KVACTFIL.DAT", 136 * (RECORDS - 2)); }},  // 3 slots gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    make_old(RECORDS);
    c.damage(kv_);
    expect_same_both_ways();
    EXPECT_EQ(last_.exit_code, 1);
    EXPECT_NE(last_.screen.find("\r\nERROR: can't read KV ACTFILE\r\n"), std::string::npos);
    // Part way: some records were read and carried before the damage.
    EXPECT_GT(marks(last_.screen), 100u);
    EXPECT_LT(marks(last_.screen), RECORDS);
  }
}

// The new file's disk full while the reader still has records to give: the
// run stops at the same record with the same lines, the reader stopped and
// joined. A fault plan would keep the walk inline; the tests take the thread
// all the same, which is sound for a plan of writes alone: only the main
// thread writes.
TEST_F(OldWalk, FullDiskStopsTheRunAtTheSameRecord) {
  make_old(3 * RECORDS);
  const Outcome clean = run(OldWalkMode::inline_only);
  ASSERT_EQ(clean.exit_code, 0);
  // The new files grow by reservations ahead of their writes: the second
  // write of the run that fails is one during the records for a file this
  // size (the first reservations come with the files' creation).
  bool mid_walk = false;
  for (uint32_t k = 2; k <= 12; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    expect_same_both_ways(k, OldWalkMode::threaded_always);
    EXPECT_EQ(last_.exit_code, 1);
    const size_t m = marks(last_.screen);
    if (m > 0 && m < 3 * RECORDS && last_.screen.find("ERROR: no room left for ZV ACTFILE") != std::string::npos)
      mid_walk = true;
  }
  EXPECT_TRUE(mid_walk) << "no failing write fell among the records";
}

// Stopped after a few records, with the ring full and the reader waiting
// for room: it is woken, ends and is joined before old_walk_end returns,
// and the old engine walks the file again from its start.
Conversion g_c;

TEST_F(OldWalk, EarlyStopJoinsTheReaderAndLeavesTheEngineUsable) {
  make_old(RECORDS);
  Conversion& c = g_c;
  isam::engine_init(c.kv_engine);
  const std::string dir = harness::dos_dir(kv_.string());
  ASSERT_EQ(isam::open_file(c.kv_engine, KV_ACCOUNT_FILE, dir.c_str(), "KVACTFIL", isam::OPEN_READ_ONLY), 1);
  std::memset(c.named, 0, sizeof c.named);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "stopped at once" : "stopped with the ring full");
    old_walk_set_mode(OldWalkMode::threaded_always);
    std::memset(c.named, 0, sizeof c.named);
    old_walk_begin(c);
    ASSERT_TRUE(c.walk.threaded);
    if (round == 1) {
      const uint8_t* rec = nullptr;
      for (int i = 0; i < 10; ++i) ASSERT_EQ(old_walk_next(c, &rec), OldStep::record);
      // The reader runs ahead until the ring is full, then waits for room.
      for (int spin = 0; spin < 2000 && c.walk.given.load() < OLD_RING; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(c.walk.given.load(), OLD_RING);
    }
    old_walk_end(c);
    EXPECT_LT(c.walk.thread, 0) << "the reader is joined";
    EXPECT_EQ(c.walk.reader_ended.load(), 1u) << "old_walk_end returned before the reader ended";
    old_walk_end(c);  // a second call is harmless
  }
  old_walk_set_mode(OldWalkMode::automatic);
  // The engine is the test's alone again: a walk from the start finds every
  // record in key order.
  Record buf(kv_actrec::SIZE), zero(isam::MAX_KEY_LEN, 0);
  ASSERT_EQ(isam::position_cursor(c.kv_engine, KV_ACCOUNT_FILE, 0, isam::POS_GE, zero.data()), 1);
  std::vector<Record> want;
  for (uint32_t k = 1; k <= RECORDS; ++k) want.push_back(acctest::old_record(k));
  std::sort(want.begin(), want.end(), [](const Record& a, const Record& b) {
    return std::lexicographical_compare(a.begin(), a.begin() + 8, b.begin(), b.begin() + 8);
  });
  uint32_t n = 0;
  while (n < RECORDS && isam::next_record(c.kv_engine, KV_ACCOUNT_FILE, 0, buf.data())) {
    ASSERT_TRUE(buf == want[n]) << "record " << n;
    ++n;
  }
  EXPECT_EQ(n, RECORDS);
  EXPECT_EQ(isam::next_record(c.kv_engine, KV_ACCOUNT_FILE, 0, buf.data()), 0);
  EXPECT_EQ(isam::status_top(c.kv_engine), isam::END_OF_INDEX);
  EXPECT_EQ(isam::file_changed(c.kv_engine, KV_ACCOUNT_FILE), 0);
  EXPECT_EQ(isam::close_file(c.kv_engine, KV_ACCOUNT_FILE), 1);
}

}  // namespace
