// The Kestrova files as kv2zv meets them: a KVACTFIL whose secondary index
// the old engine left disagreeing with the records, files that are missing
// or cannot be opened, a KVACTFIL another program changes while kv2zv waits
// at its last page, and the promise that kv2zv writes nothing to any of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "isam/testing.h"
#include "records/uirec.h"
#include "tests/convert/account_files.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/harness/terminal.h"

namespace fs = std::filesystem;
using acctest::Record;
using harness::Key;
using harness::Terminal;

namespace {

constexpr char FULL_RUN[] = "\r\rA: B:\n\r";
constexpr char ESC_AT_READY[] = "\r\rA: B:\n\x1b";

class KestrovaFiles : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = harness::make_temp_dir("kvf");
    ASSERT_FALSE(root_.empty());
    acctest::make_run_dirs(root_, &kv_, &zv_);
    std::vector<Record> former;
    for (uint32_t n = 1; n <= 10; ++n) {
      Record r(138, static_cast<uint8_t>(n));
      r[0] = 9;
      former.push_back(r);
    }
    acctest::make_kvactfil(zv_, former, 138, 8, "ZVACTFIL");
    options_.env = {{"KV_DRIVE_A", kv_.string()}, {"KV_DRIVE_B", zv_.string()}};
    options_.cwd = root_.string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Everything aged so that any write shows, and both sides noted.
  void freeze() {
    acctest::age_files(kv_);
    acctest::age_files(zv_);
    kv_before_ = acctest::snapshot({kv_});
    zv_before_ = acctest::snapshot({zv_});
  }
  std::string log() const { return harness::read_file(zv_ / "KV2ZV.LOG"); }

  fs::path root_, kv_, zv_;
  std::string kv_before_, zv_before_;
  harness::RunOptions options_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

// The key as a report line shows it: hex digits, then the text in quotes.
std::string shown_key(const uint8_t* key, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {hex[key[i] >> 4], hex[key[i] & 15]};
  s += " \"";
  for (size_t i = 0; i < n; ++i) s += key[i] >= 32 && key[i] <= 126 ? static_cast<char>(key[i]) : '.';
  return s + "\"";
}

// Deletes a record the way the old product's engine does: the primary entry,
// then the secondary entry named by the caller's image (none, when the image's
// secondary key is not the stored one: the stored entry stays behind), then
// the slot onto the free chain with the image in it.
void old_engine_delete(isam::Engine& e, const Record& image) {
  namespace t = isam::testing;
  ASSERT_EQ(t::delete_key(e, t::index_block_of(e, 0, 0), image.data() + actfile::KEY_OFFSET, t::ANY_RECNO), 1);
  const uint16_t slot = t::last_record_number(e);
  t::delete_key(e, t::index_block_of(e, 0, 1), image.data() + actfile::SEC_OFFSETS[0], slot);
  Record held = image;
  t::release_record(e, 0, held.data(), slot);
}

// ---- A secondary index the old engine left behind ---------------------------

// Records deleted and updated through images whose secondary keys differ from
// the stored ones leave entries in KVACTFIL.IX1 that no record, or another
// record, holds. The conversion reads the records through the primary index:
// every record goes over, and the report names each stale entry.
TEST_F(KestrovaFiles, StaleSecondaryEntriesAreReportedAndEveryRecordConverts) {
  std::vector<Record> live;
  for (uint32_t n = 1; n <= 40; ++n) live.push_back(acctest::old_record(n));
  acctest::make_kvactfil(kv_, live);  // record n in slot n
  const Record stored5 = live[4], stored12 = live[11], stored20 = live[19];
  auto other_sec = [](Record r) {
    r[actfile::SEC_OFFSETS[0] + 1] ^= 0x40;
    return r;
  };
  {
    static isam::Engine e;
    const std::string d = harness::dos_dir(kv_.string());
    isam::engine_init(e);
    ASSERT_EQ(isam::open_file(e, 0, d.c_str(), "KVACTFIL"), 1);
    old_engine_delete(e, other_sec(stored5));  // slot 5 free, its entry stays
    Record r41 = acctest::old_record(41);
    ASSERT_EQ(isam::add_record(e, 0, r41.data()), 1);  // into slot 5
    old_engine_delete(e, other_sec(stored12));         // an update: delete, then add
    Record new12 = stored12;
    new12[actfile::SEC_OFFSETS[0]] ^= 0x21;
    new12[100] ^= 0xFF;
    ASSERT_EQ(isam::add_record(e, 0, new12.data()), 1);  // into slot 12
    old_engine_delete(e, other_sec(stored20));           // slot 20 stays free
    isam::close_file(e, 0);
    live.erase(live.begin() + 19);
    live[11] = new12;
    live.erase(live.begin() + 4);
    live.push_back(r41);
  }
  freeze();
  const auto r = harness::run_piped(KV2ZV, FULL_RUN, options_);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Done: 39 read"), std::string::npos) << r.out;
  EXPECT_EQ(acctest::read_records(zv_, "ZVACTFIL"), acctest::expected_new(live));
  EXPECT_EQ(acctest::snapshot({kv_}), kv_before_);

  const size_t sec = actfile::SEC_LENGTHS[0];
  auto key_of = [&](const Record& rec) { return shown_key(rec.data() + actfile::SEC_OFFSETS[0], sec); };
  const std::vector<std::string> expected = {
      key_of(stored5) + " KVACTFIL.IX1 entry for record 5, which holds another key",
      key_of(stored12) + " KVACTFIL.IX1 entry for record 12, which holds another key",
      key_of(stored20) + " KVACTFIL.IX1 entry for record 20, which the primary index does not name",
  };
  std::vector<std::string> index_lines;
  for (const std::string& l : lines_of(log()))
    if (l.find("KVACTFIL.IX1") != std::string::npos) index_lines.push_back(l);
  std::sort(index_lines.begin(), index_lines.end());
  std::vector<std::string> want = expected;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(index_lines, want) << log();
}

// Bytes changed inside a record's secondary key, in the data file alone: the
// record converts as it stands, and the report has its entry holding another
// key and the record lacking an entry with its own.
TEST_F(KestrovaFiles, ARecordWhoseSecondaryKeyItsEntryDoesNotHoldConverts) {
  std::vector<Record> old;
  for (uint32_t n = 1; n <= 60; ++n) old.push_back(acctest::old_record(n));
  acctest::make_kvactfil(kv_, old);
  const size_t slot = 7, at = actfile::SEC_OFFSETS[0] + 2;
  std::string dat = harness::read_file(kv_ / "KVACTFIL.DAT");
  dat[slot * kv_actrec::SIZE + at] = static_cast<char>(dat[slot * kv_actrec::SIZE + at] ^ 0x5A);
  harness::write_file(kv_ / "KVACTFIL.DAT", dat);
  const Record stored = old[slot - 1];
  old[slot - 1][at] ^= 0x5A;
  freeze();
  const auto r = harness::run_piped(KV2ZV, FULL_RUN, options_);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_EQ(acctest::read_records(zv_, "ZVACTFIL"), acctest::expected_new(old));
  const size_t sec = actfile::SEC_LENGTHS[0];
  const std::string text = log();
  EXPECT_NE(text.find(shown_key(stored.data() + actfile::SEC_OFFSETS[0], sec) +
                      " KVACTFIL.IX1 entry for record 7, which holds another key\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(shown_key(old[slot - 1].data() + actfile::SEC_OFFSETS[0], sec) +
                      " record 7 has no KVACTFIL.IX1 entry with this key\n"),
            std::string::npos)
      << text;
}

// ---- Read, never written ------------------------------------------------------

// The file layer's trace of whole runs, a conversion and one ended at the
// last page: no Kestrova file is opened for writing, written, given disk
// space, truncated or sent to the disk; the Zelvanter side shows that the
// trace does see such things.
TEST_F(KestrovaFiles, NoRunWritesAnyKestrovaFile) {
  std::vector<Record> old;
  for (uint32_t n = 1; n <= 3000; ++n) old.push_back(acctest::old_record(n));
  acctest::make_kvactfil(kv_, old);
  for (const char* keys : {FULL_RUN, ESC_AT_READY}) {
    const bool full = keys == FULL_RUN;
    SCOPED_TRACE(full ? "a conversion" : "Esc at the last page");
    freeze();
    const fs::path trace = root_ / (full ? "trace-full" : "trace-esc");
    harness::RunOptions o = options_;
    o.env.push_back({"KV_FAULT_TRACE", trace.string()});
    const auto r = harness::run_piped(KV2ZV, keys, o);
    ASSERT_TRUE(r.finished());
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    const std::vector<std::string> lines = lines_of(harness::read_file(trace));
    size_t zv_writes = 0;
    for (const std::string& l : lines) {
      EXPECT_EQ(l.find(kv_.string() + "/"), std::string::npos) << "a Kestrova file: " << l;
      if (l.rfind("write " + zv_.string() + "/", 0) == 0) ++zv_writes;
    }
    if (full) {
      EXPECT_GE(zv_writes, 5u) << harness::read_file(trace);
    }
    EXPECT_EQ(acctest::snapshot({kv_}), kv_before_);
  }
}

// ---- A KVACTFIL changed while kv2zv has it open ---------------------------------

// kv2zv waits at its last page with KVACTFIL open; another program changes
// it meanwhile; Enter: the error line, the Kestrova files as the other
// program left them, the Zelvanter files as they were.
TEST_F(KestrovaFiles, AFileChangedWhileTheLastPageWaitsStopsTheRun) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& kv);
  };
  const Case cases[] = {
      {"records added",
       [](const fs::path& kv) {
         static isam::Engine e;
         const std::string d = harness::dos_dir(kv.string());
         isam::engine_init(e);
         ASSERT_EQ(isam::open_file(e, 0, d.c_str(), "KVACTFIL"), 1);
         for (uint32_t n = 5001; n <= 5300; ++n) {
           Record r = acctest::old_record(n);
           ASSERT_EQ(isam::add_record(e, 0, r.data()), 1);
         }
         isam::close_file(e, 0);
       }},
      {"a record rewritten in place",
       [](const fs::path& kv) {
         std::string dat = harness::read_file(kv / "KVACTFIL.DAT");
         dat[3 * kv_actrec::SIZE + 100] ^= 0x11;  // not a key byte: size and headers stay
         harness::write_file(kv / "KVACTFIL.DAT", dat);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::vector<Record> old;
    for (uint32_t n = 1; n <= 2000; ++n) old.push_back(acctest::old_record(n));
    acctest::make_kvactfil(kv_, old);
    freeze();
    auto t = std::make_unique<Terminal>();
    ASSERT_TRUE(t->start(KV2ZV, options_));
    ASSERT_TRUE(t->wait_for_row(0, "CONVERSION PROGRAM \"KV2ZV - 1.1\"")) << t->dump();
    t->send(Key::enter);
    ASSERT_TRUE(t->wait_for_text("NOW REMOVE THE DISKETTE")) << t->dump();
    t->send(Key::enter);
    ASSERT_TRUE(t->wait_for_text("KESTROVA DATA FILES ARE")) << t->dump();
    ASSERT_TRUE(t->wait_until([&] { return t->line_mode(); }));
    t->send("A: B:\r");
    ASSERT_TRUE(t->wait_for_text("This program is now ready to convert")) << t->dump();
    ASSERT_TRUE(t->wait_until([&] { return !t->line_mode(); })) << t->dump();
    c.change(kv_);
    const std::string changed = acctest::snapshot({kv_});
    ASSERT_NE(changed, kv_before_);
    t->send(Key::enter);
    ASSERT_TRUE(t->wait_for_text("ERROR: KV ACTFILE was changed while it was read")) << t->dump();
    ASSERT_TRUE(t->wait_exit()) << t->dump();
    EXPECT_EQ(t->exit_status(), 1) << "an ERROR line ends the run with status 1";
    EXPECT_EQ(acctest::snapshot({kv_}), changed) << "the Kestrova files are not as the other program left them";
    EXPECT_EQ(acctest::snapshot({zv_}), zv_before_) << "the Zelvanter files changed";
  }
}

// ---- Errors that say why --------------------------------------------------------

// Under "can't open KV ACTFILE", the line that says which file and why.
TEST_F(KestrovaFiles, TheOpenErrorSaysWhichFileAndWhy) {
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& kv);
    const char* reason;
  };
  const Case cases[] = {
      {"no KVACTFIL at all", [](const fs::path&) {}, "KVACTFIL.IXP: No such file or directory"},
      {"no .IXP", [](const fs::path& kv) { fs::remove(kv / "KVACTFIL.IXP"); },
       "KVACTFIL.IXP: No such file or directory"},
      {"no .IX1", [](const fs::path& kv) { fs::remove(kv / "KVACTFIL.IX1"); },
       "KVACTFIL.IX1: No such file or directory"},
      {"no .DAT", [](const fs::path& kv) { fs::remove(kv / "KVACTFIL.DAT"); },
       "KVACTFIL.DAT: No such file or directory"},
      {"a directory for .DAT",
       [](const fs::path& kv) {
         fs::remove(kv / "KVACTFIL.DAT");
         fs::create_directory(kv / "KVACTFIL.DAT");
       },
       "KVACTFIL.DAT: "},
      {"an .IX1 header no index has",
       [](const fs::path& kv) {
         std::string ix1 = harness::read_file(kv / "KVACTFIL.IX1");
         for (size_t i = 0; i < 16; ++i) ix1[i] = '\x7F';
         harness::write_file(kv / "KVACTFIL.IX1", ix1);
       },
       "KVACTFIL: an index header holds values no indexed file can have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (std::string(c.what) != "no KVACTFIL at all") acctest::make_kvactfil(kv_, {acctest::old_record(1)});
    c.prepare(kv_);
    freeze();
    const auto r = harness::run_piped(KV2ZV, FULL_RUN, options_);
    ASSERT_TRUE(r.finished());
    const std::string head = "\r\nERROR: can't open KV ACTFILE\r\n";
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string next = r.out.substr(at + head.size(), r.out.find("\r\n", at + head.size()) - at - head.size());
    EXPECT_EQ(next.rfind(c.reason, 0), 0u) << next;
    EXPECT_GT(next.size(), std::string(c.reason).size() - 1) << "no reason after the name";
    EXPECT_EQ(acctest::snapshot({zv_}), zv_before_);
    EXPECT_EQ(acctest::snapshot({kv_}), kv_before_);
  }
}

// With too few file descriptors the error says so and blames no file: for
// every limit at which the old file's open is what fails.
TEST_F(KestrovaFiles, RunningOutOfDescriptorsIsToldAsSuch) {
  acctest::make_kvactfil(kv_, {acctest::old_record(1), acctest::old_record(2)});
  freeze();
  int limits_at_the_open = 0;
  for (int limit = 6; limit <= 24; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    harness::ProcessOptions o;
    o.env = options_.env;
    o.cwd = options_.cwd;
    o.input = FULL_RUN;
    o.args = {"-c", "ulimit -n \"$1\" && exec \"$0\"", KV2ZV, std::to_string(limit)};
    const auto r = harness::run_process("/bin/sh", o);
    ASSERT_TRUE(r.finished());
    const std::string head = "ERROR: can't open KV ACTFILE\r\n";
    const size_t at = r.out.find(head);
    if (at == std::string::npos) continue;
    ++limits_at_the_open;
    EXPECT_EQ(r.out.compare(at + head.size(), 22, "too many open files: n"), 0) << r.out.substr(at);
    EXPECT_EQ(acctest::snapshot({zv_}), zv_before_);
  }
  EXPECT_GT(limits_at_the_open, 0) << "no limit made the old file's open fail";
  EXPECT_EQ(acctest::snapshot({kv_}), kv_before_);
}

}  // namespace
