// The whole conversion, accounts included, as a user runs it: in a
// pseudo-terminal and on pipes. Drive A: holds the Kestrova files, drive B:
// a Zelvanter installation with former files.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "convert/pages.h"
#include "convert/staged/crc32.h"
#include "isam/verify.h"
#include "records/actrec_convert.h"
#include "records/uirec.h"
#include "tests/convert/account_files.h"
#include "tests/harness/files.h"
#include "tests/harness/terminal.h"

namespace fs = std::filesystem;
using acctest::Record;
using harness::Key;
using harness::Terminal;

namespace {

const char READY_FIRST[] = "This program is now ready to convert your Kestrova data into the Zelvanter data";

class Accounts : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = harness::make_temp_dir("ka");
    ASSERT_FALSE(root_.empty());
    acctest::make_run_dirs(root_, &kv_, &zv_);
    options_.env = {{"KV_DRIVE_A", kv_.string()}, {"KV_DRIVE_B", zv_.string()}};
    options_.cwd = root_.string();
  }
  void TearDown() override { fs::remove_all(root_); }


  // Former account files of the installation, and everything aged so that any
  // write would show.
  void former_accounts() {
    std::vector<Record> former;
    for (uint32_t n = 1; n <= 30; ++n) {
      Record r(138, static_cast<uint8_t>(n));
      r[0] = 9;
      r[3] = static_cast<uint8_t>(n);
      former.push_back(r);
    }
    acctest::make_kvactfil(zv_, former, 138, 8, "ZVACTFIL");
  }
  void freeze() {
    acctest::age_files(kv_);
    acctest::age_files(zv_);
    kv_before_ = acctest::snapshot({kv_});
    zv_before_ = acctest::snapshot({zv_});
  }
  void expect_kestrova_untouched() { EXPECT_TRUE(acctest::snapshot({kv_}) == kv_before_); }
  void expect_former_kept() {
    EXPECT_TRUE(acctest::snapshot({zv_}) == zv_before_) << "Zelvanter files changed";
    expect_kestrova_untouched();
  }

  // To ready_page with both answers on one line.
  void to_ready() {
    ASSERT_TRUE(t_->start(KV2ZV, options_));
    ASSERT_TRUE(t_->wait_for_row(0, "CONVERSION PROGRAM \"KV2ZV - 1.1\"")) << t_->dump();
    t_->send(Key::enter);
    ASSERT_TRUE(t_->wait_for_text("NOW REMOVE THE DISKETTE")) << t_->dump();
    t_->send(Key::enter);
    ASSERT_TRUE(t_->wait_for_text("KESTROVA DATA FILES ARE")) << t_->dump();
    ASSERT_TRUE(t_->wait_until([&] { return t_->line_mode(); }));
    t_->send("A: B:\r");
  }
  // ready_page stands and waits for a key (not a line: Enter would arrive as
  // a line feed).
  void wait_ready() {
    ASSERT_TRUE(t_->wait_for_text(READY_FIRST)) << t_->dump();
    ASSERT_TRUE(t_->wait_until([&] { return !t_->line_mode(); })) << t_->dump();
  }
  // Ended with `status`: 0 at a page or done, 1 after an error line.
  void expect_ended(int status = 0) {
    ASSERT_TRUE(t_->wait_exit()) << t_->dump();
    EXPECT_EQ(t_->exit_status(), status);
    EXPECT_TRUE(t_->settings_as_started());
  }
  // The rows that begin with `prefix`.
  std::vector<std::string> rows_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& r : t_->rows())
      if (r.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  void expect_sound(const char* name) {
    std::string problems;
    EXPECT_EQ(isam::verify_indexed_file((zv_.string() + "/").c_str(), name,
                                  [](void* ctx, const char* p) { *static_cast<std::string*>(ctx) += p; },
                                  &problems),
              0)
        << problems;
  }
  bool work_files_left() const {
    for (const auto& e : fs::directory_iterator(zv_))
      if (e.is_regular_file() && e.path().filename().string().find('~') != std::string::npos) return true;
    return false;
  }

  fs::path root_, kv_, zv_;
  std::string kv_before_, zv_before_;
  harness::RunOptions options_;
  std::unique_ptr<Terminal> t_ = std::make_unique<Terminal>();
};

// Some thousands of records, added in a shuffled order, deep enough for a
// three-level tree; converted one by one in key order.
TEST_F(Accounts, FullRunCarriesEveryRecordAndBothFilesAreSound) {
  std::vector<Record> old;
  for (uint32_t n = 1; n <= 6000; ++n) old.push_back(acctest::old_record(n * 7919 % 100003));
  // Two that become equal to others once adjusted: byte 0 = 1, byte 4 >= 4
  // turns into byte 0 = 2, byte 4 - 4.
  for (uint32_t n : {424242u, 434343u}) {
    Record plain = acctest::old_record(n);
    plain[0] = 2;
    plain[4] = 1;
    Record twin = plain;
    twin[0] = 1;
    twin[4] = 5;
    old.push_back(plain);
    old.push_back(twin);
  }
  std::shuffle(old.begin(), old.end(), std::mt19937(7));
  acctest::make_kvactfil(kv_, old);
  isam::verify_summary kv_sum{};
  ASSERT_EQ(isam::verify_indexed_file_summary((kv_.string() + "/").c_str(), "KVACTFIL", nullptr, nullptr, &kv_sum), 0);
  ASSERT_GE(kv_sum.index[0].depth, 3);
  former_accounts();
  freeze();

  to_ready();
  wait_ready();
  t_->send(Key::enter);
  expect_ended();

  size_t left_out = 0;
  const std::vector<Record> want = acctest::expected_new(old, &left_out);
  EXPECT_EQ(left_out, 2u);
  const std::vector<Record> got = acctest::read_records(zv_, "ZVACTFIL");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i] == want[i]) << "record " << i;
  EXPECT_EQ(rows_with("2 account records were left out").size(), 1u) << t_->dump();
  EXPECT_TRUE(rows_with("ERROR").empty()) << t_->dump();
  // The end: the line of records left out, then the summary, then the cursor
  // on a row of its own.
  const size_t dropped = old.size() - want.size() - left_out;
  const std::vector<std::string> done = rows_with("Done: ");
  ASSERT_EQ(done.size(), 1u) << t_->dump();
  EXPECT_EQ(done[0], "Done: " + std::to_string(old.size()) + " read, " + std::to_string(want.size()) +
                         " converted, " + std::to_string(dropped) + " not carried over, 2 left out; see KV2ZV.LOG");
  EXPECT_EQ(t_->row(t_->cursor().row - 1), done[0]);
  EXPECT_EQ(t_->row(t_->cursor().row - 2).rfind("2 account records were left out", 0), 0u);
  EXPECT_EQ(t_->cursor().col, 0);
  // The report: one line per old record not converted, in old key order.
  std::vector<Record> sorted = old;
  std::sort(sorted.begin(), sorted.end(), harness::BytesLess{});
  std::string want_log;
  std::set<std::string> new_keys;
  auto hex = [](const uint8_t* p, size_t n) {
    std::string h;
    for (size_t i = 0; i < n; ++i) h += "0123456789ABCDEF"[p[i] >> 4], h += "0123456789ABCDEF"[p[i] & 15];
    return h;
  };
  for (const Record& r : sorted) {
    std::string text;
    for (size_t i = 0; i < 8; ++i) text += r[i] >= 32 && r[i] <= 126 ? static_cast<char>(r[i]) : '.';
    const std::string head = hex(r.data(), 8) + " \"" + text + "\" ";
    Record z(138);
    if (!convert_account_record(r.data(), z.data()))
      want_log += head + "not carried over\n";
    else if (!new_keys.insert(std::string(z.begin(), z.begin() + 8)).second)
      want_log += head + "left out: its new key repeats " + hex(z.data(), 8) + "\n";
  }
  EXPECT_EQ(harness::read_file(zv_ / "KV2ZV.LOG"), want_log);
  expect_sound("ZVACTFIL");
  EXPECT_EQ(isam::verify_indexed_file((kv_.string() + "/").c_str(), "KVACTFIL", nullptr, nullptr), 0);
  isam::verify_summary zv_sum{};
  isam::verify_indexed_file_summary((zv_.string() + "/").c_str(), "ZVACTFIL", nullptr, nullptr, &zv_sum);
  EXPECT_STREQ(zv_sum.index[0].file_name, "ZVACTFIL");
  EXPECT_STREQ(zv_sum.index[1].file_name, "ZVACTFIL");
  EXPECT_EQ(zv_sum.index[0].key_len, 8);
  EXPECT_EQ(zv_sum.index[1].key_offset, 8);
  EXPECT_EQ(zv_sum.index[1].key_len, 9);
  EXPECT_EQ(zv_sum.index[0].record_len, 138);
  EXPECT_EQ(zv_sum.index[0].grow_blocks, 4);
  EXPECT_EQ(harness::read_file(zv_ / "ZVUIFIL.DAT").size(), zv_uirec::SIZE);
  EXPECT_FALSE(work_files_left());
  expect_kestrova_untouched();
}

TEST_F(Accounts, EmptyOldFileGivesNoMarksAndAnEmptyNewFile) {
  acctest::make_kvactfil(kv_, {});
  former_accounts();
  freeze();
  const auto r = harness::run_piped(KV2ZV, "\r\rA: B:\n\r", options_);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.exit_code, 0);
  const std::string tail =
      "PLEASE WAIT.\r\n \r\nDone: 0 read, 0 converted, 0 not carried over, 0 left out; see KV2ZV.LOG\r\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_TRUE(acctest::read_records(zv_, "ZVACTFIL").empty());
  expect_sound("ZVACTFIL");
  EXPECT_NE(harness::read_file(zv_ / "ZVUIFIL.DAT"), std::string(zv_uirec::SIZE, 'F'));
  EXPECT_FALSE(work_files_left());
  expect_kestrova_untouched();
}

// A piped run: one mark per old record, skipped ones included, nothing else.
TEST_F(Accounts, PipedRunMarksEveryRecordRead) {
  std::vector<Record> old;
  for (uint32_t n = 1; n <= 700; ++n) old.push_back(acctest::old_record(n));
  acctest::make_kvactfil(kv_, old);
  freeze();
  const auto r = harness::run_piped(KV2ZV, "\r\rkestrova\nzelvanter\n\r", options_);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  const auto want = acctest::expected_new(old);
  EXPECT_LT(want.size(), old.size());  // the skip rule dropped some
  // The marks, then the summary line, ended by a line break.
  const std::string tail = "PLEASE WAIT.\r\n \r\n" + std::string(700, '.') + "\r\nDone: 700 read, " +
                           std::to_string(want.size()) + " converted, " + std::to_string(700 - want.size()) +
                           " not carried over, 0 left out; see KV2ZV.LOG\r\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(acctest::read_records(zv_, "ZVACTFIL") == want);
  expect_kestrova_untouched();
}

// Output to a pipe is the screen's bytes exactly, page after page, but it
// leaves in a few large writes: the pages before each wait for input, the
// wait page before the work, the marks at most every 50 ms, and the rest at
// the end; not a write for each line and each line break.
TEST_F(Accounts, PipedRunWritesEveryByteInFewWrites) {
  std::vector<Record> old;
  for (uint32_t n = 1; n <= 700; ++n) old.push_back(acctest::old_record(n));
  acctest::make_kvactfil(kv_, old);
  freeze();
  const std::string report = (root_ / "report").string();
  options_.env.emplace_back("KV_FAULT_REPORT", report);
  const auto began = std::chrono::steady_clock::now();
  const auto r = harness::run_piped(KV2ZV, "\r\rkestrova\nzelvanter\n\r", options_);
  const auto took_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.exit_code, 0);
  const auto page = [](Page p) {
    std::string text;
    for (size_t i = 0; p[i][0] != '\0'; ++i) text += std::string("\r\n") + p[i];
    return text + "\r\n";
  };
  const size_t converted = acctest::expected_new(old).size();
  const std::string want = page(intro_page) + page(remove_disk_page) + page(kv_dir_page) + page(zv_dir_page) +
                           page(ready_page) + page(wait_page) + std::string(700, '.') + "\r\nDone: 700 read, " +
                           std::to_string(converted) + " converted, " + std::to_string(700 - converted) +
                           " not carried over, 0 left out; see KV2ZV.LOG\r\n";
  EXPECT_EQ(r.out, want);
  unsigned console = 0;
  ASSERT_EQ(std::sscanf(harness::read_file(report).c_str(), "reads %*u writes %*u renames %*u syncs %*u console %u",
                        &console),
            1);
  // Five waits for input, the wait page, the end, and the marks of a slow run.
  EXPECT_GE(console, 1u);
  EXPECT_LE(console, 7u + static_cast<unsigned>(took_ms / 50)) << "in " << took_ms << " ms";
}

// Five-digit counts would carry the summary past column 79: the pointer to
// the log takes a line of its own instead of the screen breaking a word.
TEST_F(Accounts, AWideSummaryPutsTheLogOnALineOfItsOwn) {
  std::vector<Record> old;
  for (uint32_t n = 1; n <= 10000; ++n) old.push_back(acctest::old_record(n));
  acctest::make_kvactfil(kv_, old);
  freeze();
  const auto r = harness::run_piped(KV2ZV, "\r\rkestrova\nzelvanter\n\r", options_);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.exit_code, 0);
  const auto want = acctest::expected_new(old);
  const std::string counts = "Done: 10000 read, " + std::to_string(want.size()) + " converted, " +
                             std::to_string(10000 - want.size()) + " not carried over, 0 left out;";
  ASSERT_GT(counts.size() + std::string(" see KV2ZV.LOG").size(), 79u) << "the case needs a wide line";
  const std::string tail = std::string(10000, '.') + "\r\n" + counts + "\r\nsee KV2ZV.LOG\r\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST_F(Accounts, EscAtReadyKeepsTheFormerFiles) {
  acctest::make_kvactfil(kv_, {acctest::old_record(1), acctest::old_record(2)});
  former_accounts();
  freeze();
  to_ready();
  wait_ready();
  ASSERT_TRUE(work_files_left());  // the new files are being prepared
  t_->send(Key::esc);
  expect_ended();
  expect_former_kept();
}

// The error lines of the account stage, each ending the run with every former
// file as it was.
TEST_F(Accounts, ErrorLinesLeaveEveryFileAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> errors;
    void (*prepare)(Accounts&);
  };
  const Case cases[] = {
      {"no KVACTFIL", {"ERROR: can't open KV ACTFILE"}, [](Accounts&) {}},
      {"the new file cannot be made",
       {"ERROR: can't creat new ZV ACTFILE", "ERROR: can't open ZV ACTFILE"},
       [](Accounts& a) {
         acctest::make_kvactfil(a.kv_, {acctest::old_record(1)});
         fs::create_directory(a.zv_ / "ZVACTFI~.IXP");
       }},
      {"records of 140 bytes",
       {"ERROR: KV ACTFILE has an unknown record layout"},
       [](Accounts& a) {
         std::vector<Record> r(3, Record(140));
         for (size_t i = 0; i < r.size(); ++i) r[i][0] = static_cast<uint8_t>(i);
         acctest::make_kvactfil(a.kv_, r, 140);
       }},
      {"a keys-only file",
       {"ERROR: KV ACTFILE has an unknown record layout"},
       [](Accounts& a) { acctest::make_kvactfil(a.kv_, {}, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    former_accounts();
    c.prepare(*this);
    freeze();
    t_ = std::make_unique<Terminal>();
    to_ready();
    ASSERT_TRUE(t_->wait_for_text(c.errors.back())) << t_->dump();
    expect_ended(1);
    EXPECT_EQ(rows_with("ERROR"), c.errors) << t_->dump();
    EXPECT_EQ(rows_with("ERROR")[0], t_->row(14)) << t_->dump();  // right under the prompt page
    expect_former_kept();
  }
}

// A damaged old file found part way: the error line, nothing replaced.
TEST_F(Accounts, OldFileThatCannotBeReadToTheEndReplacesNothing) {
  std::vector<Record> old;
  for (uint32_t n = 1; n <= 400; ++n) old.push_back(acctest::old_record(n));
  acctest::make_kvactfil(kv_, old);
  fs::resize_file(kv_ / "KVACTFIL.DAT", 136 * 200);  // later records cut off
  former_accounts();
  freeze();
  const auto r = harness::run_piped(KV2ZV, "\r\rA: B:\n\r", options_);
  ASSERT_TRUE(r.finished());
  EXPECT_NE(r.out.find("\r\nERROR: can't read KV ACTFILE\r\n"
                      "\"isamtool salvage\" can bring back what KVACTFIL still holds.\r\n"),
            std::string::npos)
      << r.out;
  expect_former_kept();
}

// Bytes overwritten inside a record's primary key, in the data file alone:
// the record no longer has the key of the primary entry that leads to it.
// The run must say the old file is damaged, wherever in the key the damage
// is. (Damage in the secondary key alone is reported in KV2ZV.LOG and the
// record converts: see kestrova_files_test.cpp.)
TEST_F(Accounts, DamageInsideARecordsPrimaryKeyIsFound) {
  std::vector<Record> old;
  for (uint32_t n = 1; n <= 300; ++n) old.push_back(acctest::old_record(n));
  const size_t first_slot = 136;  // slot 1 follows the data file's header slot
  for (size_t at : {size_t{0}, size_t{2}, size_t{4}}) {
    SCOPED_TRACE("4 bytes from record byte " + std::to_string(at));
    TearDown();
    SetUp();
    acctest::make_kvactfil(kv_, old);
    std::string dat = harness::read_file(kv_ / "KVACTFIL.DAT");
    for (size_t i = 0; i < 4; ++i) dat[first_slot + at + i] = static_cast<char>(dat[first_slot + at + i] ^ 0x5A);
    harness::write_file(kv_ / "KVACTFIL.DAT", dat);
    former_accounts();
    freeze();
    const auto r = harness::run_piped(KV2ZV, "\r\rA: B:\n\r", options_);
    ASSERT_TRUE(r.finished());
    EXPECT_NE(r.out.find("\r\nERROR: can't read KV ACTFILE\r\n"), std::string::npos) << r.out;
    expect_former_kept();
  }
}

// A signal while the new files are prepared: terminal restored, work files
// gone, former files kept.
TEST_F(Accounts, SignalsAtReadyRemoveTheWorkFiles) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TearDown();
    SetUp();
    acctest::make_kvactfil(kv_, {acctest::old_record(1)});
    former_accounts();
    freeze();
    t_ = std::make_unique<Terminal>();
    to_ready();
    wait_ready();
    ASSERT_TRUE(work_files_left());
    t_->send_signal(sig);
    ASSERT_TRUE(t_->wait_exit());
    EXPECT_EQ(t_->term_signal(), sig);
    EXPECT_TRUE(t_->settings_as_started());
    EXPECT_FALSE(work_files_left());
    expect_former_kept();
  }
}

// The marker line of one file of a move: its names and the new bytes.
std::string marker_line(const std::string& final_name, const std::string& work, const std::string& backup,
                        const std::string& bytes) {
  char line[128];
  std::snprintf(line, sizeof line, "F %s %s %s %zu %08lx\r\n", final_name.c_str(), work.c_str(), backup.c_str(),
                bytes.size(), static_cast<unsigned long>(crc32_update(0, bytes.data(), bytes.size())));
  return line;
}

// What an interrupted move into place left: with its marker the next run
// finishes it, without one the work files go. Either way the run goes on.
TEST_F(Accounts, LaterRunClearsWhatAnInterruptedOneLeft) {
  acctest::make_kvactfil(kv_, {acctest::old_record(2)});
  former_accounts();
  const std::string former_ui = harness::read_file(zv_ / "ZVUIFIL.DAT");
  const std::vector<Record> former_records = acctest::read_records(zv_, "ZVACTFIL");
  // Interrupted after the marker and the first renames: ZVUIFIL.DAT is new
  // (its former file under the backup name), the account files are still
  // under their work names.
  auto interrupted = [&] {
    harness::write_file(zv_ / "ZVUIFIL-.DAT", former_ui);
    harness::write_file(zv_ / "ZVUIFIL.DAT", std::string(zv_uirec::SIZE, 'N'));
    acctest::make_kvactfil(zv_, {Record(138, 0x4E)}, 138, 8, "ZVACTFI~");
    std::string marker = "KV2ZV move 1\r\n" + marker_line("ZVUIFIL.DAT", "ZVUIFIL~.DAT", "ZVUIFIL-.DAT",
                                                             std::string(zv_uirec::SIZE, 'N'));
    for (const char* ext : {".IXP", ".IX1", ".DAT"})
      marker += marker_line(std::string("ZVACTFIL") + ext, std::string("ZVACTFI~") + ext,
                            std::string("ZVACTFI-") + ext, harness::read_file(zv_ / (std::string("ZVACTFI~") + ext)));
    harness::write_file(zv_ / "KV2ZV~.MOV", marker + "end 4\r\n");
  };
  auto esc_run = [&] {
    const auto r = harness::run_piped(KV2ZV, "\r\rA: B:\n\x1b", options_);  // Esc at ready_page
    ASSERT_TRUE(r.finished());
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_FALSE(work_files_left());
    EXPECT_FALSE(fs::exists(zv_ / "KV2ZV~.MOV"));
    EXPECT_FALSE(fs::exists(zv_ / "ZVUIFIL-.DAT"));
  };
  // A work file that no longer holds what the marker lists: the move is
  // undone from the backups.
  interrupted();
  harness::write_file(zv_ / "ZVACTFI~.IX1", harness::read_file(zv_ / "ZVACTFI~.IX1") + "x");
  esc_run();
  EXPECT_EQ(harness::read_file(zv_ / "ZVUIFIL.DAT"), former_ui);
  EXPECT_TRUE(acctest::read_records(zv_, "ZVACTFIL") == former_records);
  // Every file as listed: the move is finished.
  interrupted();
  esc_run();
  EXPECT_TRUE(acctest::read_records(zv_, "ZVACTFIL") == std::vector<Record>{Record(138, 0x4E)});
  EXPECT_EQ(harness::read_file(zv_ / "ZVUIFIL.DAT"), std::string(zv_uirec::SIZE, 'N'));

  // Work files without a marker (and a marker cut short) are removed.
  acctest::make_kvactfil(zv_, {Record(138, 0x57)}, 138, 8, "ZVACTFI~");
  harness::write_file(zv_ / "ZVUIFIL~.DAT", "half");
  harness::write_file(zv_ / "KV2ZV~.MOV", "KV2ZV: every");
  freeze();
  zv_before_ = "";
  {
    const auto r = harness::run_piped(KV2ZV, "\r\rA: B:\n\x1b", options_);
    ASSERT_TRUE(r.finished());
  }
  EXPECT_FALSE(work_files_left());
  EXPECT_FALSE(fs::exists(zv_ / "KV2ZV~.MOV"));
  EXPECT_TRUE(acctest::read_records(zv_, "ZVACTFIL") == std::vector<Record>{Record(138, 0x4E)});
  EXPECT_EQ(harness::read_file(zv_ / "ZVUIFIL.DAT"), std::string(zv_uirec::SIZE, 'N'));
  expect_kestrova_untouched();
}

}  // namespace
