// How a conversion run ends, as a script sees it: the exit status of every
// way out; a medium without room for the new files beside the former ones,
// told under the ready page before anything is converted; a medium that has
// the room the run was promised, which then completes; and a new account
// file that does not verify, which replaces nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/room.h"
#include "isam/isam.h"
#include "records/actrec.h"
#include "tests/faults/conversion_fixture.h"
#include "tests/faults/fault_run.h"
#include "tests/harness/files.h"

namespace fs = std::filesystem;
using namespace ft;

namespace {

constexpr size_t BLOCK = 4096;
// What the work files of the account file hold once made, before the first
// record: the index files of 1,024 bytes and the data file of 2,048, a block each.
constexpr size_t MADE_WORK_FILES = 3 * BLOCK;
const char READY_END[] = "PRESS ENTER TO CONTINUE (Or to end instead, press ESC.)\r\n \r\n";

size_t in_blocks(const Snapshot& files) {
  size_t bytes = 0;
  for (const auto& [name, content] : files) bytes += (content.size() + BLOCK - 1) / BLOCK * BLOCK;
  return bytes;
}

// The records of the fixture's old account file: the slots handed out, as
// its data file's header says (nothing was ever deleted from it).
uint32_t old_records(const std::string& kv_dir) {
  const std::string dat = read_file(kv_dir + "/KVACTFIL.DAT");
  return static_cast<uint32_t>(static_cast<uint8_t>(dat[0]) | static_cast<uint8_t>(dat[1]) << 8) - 1;
}

bool has_work_file(const Snapshot& files) {
  for (const auto& [name, content] : files)
    if (name.find('~') != std::string::npos) return true;
  return false;
}

class Kv2zvEndings : public ::testing::Test {
 protected:
  // A fixture of `accounts` records in root_/template, copied to root_/run for
  // each run, and the Zelvanter files a clean run of it leaves.
  void prepare(int accounts) {
    root_ = make_temp_dir("kv2zv-endings");
    ASSERT_FALSE(root_.empty());
    tmpl_ = root_ + "/template";
    run_ = root_ + "/run";
    ASSERT_TRUE(make_conversion_fixture(tmpl_, accounts, 31));
    kestrova_ = snapshot(tmpl_ + "/kv");
    former_ = snapshot(tmpl_ + "/zv");
    reset();
    const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    complete_ = snapshot(run_ + "/zv");
    ASSERT_NE(complete_, former_);
  }
  void reset() { copy_tree(tmpl_, run_); }
  void TearDown() override {
    if (!root_.empty()) remove_tree(root_);
  }
  void expect_former_kept() {
    EXPECT_EQ(snapshot_diff(former_, snapshot(run_ + "/zv")), "");
    EXPECT_EQ(snapshot_diff(kestrova_, snapshot(run_ + "/kv")), "");
  }

  std::string root_, tmpl_, run_;
  Snapshot kestrova_, former_, complete_;
};

// Each way out, its status, and what it leaves: 0 when the user ends at a
// page (nothing changed) or the conversion is done, 1 after an error line
// (nothing changed).
TEST_F(Kv2zvEndings, ExitStatusSaysHowTheRunEnded) {
  prepare(300);
  struct Case {
    const char* what;
    const char* keys;
    std::function<void(const std::string& run)> damage;
    int status;
    const char* line;  // in the output
  };
  const auto none = [](const std::string&) {};
  const Case cases[] = {
      {"Esc at the first page", "\x1b", none, 0, nullptr},
      {"Esc at the diskette page", "\r\x1b", none, 0, nullptr},
      {"empty answer for the Kestrova files", "\r\r\n", none, 0, nullptr},
      {"empty answer for the Zelvanter files", "\r\rA:\n\n", none, 0, nullptr},
      {"Esc at the page of a file not found", "\r\rC:\n\x1b", none, 0, "COULDN'T FIND THE REQUIRED FILES"},
      {"Esc at the ready page", ESC_AT_READY_KEYS, none, 0, nullptr},
      {"the input ends at the ready page", "\r\rA:\nB:\n", none, 0, nullptr},
      {"no KVACTFIL", FULL_RUN_KEYS,
       [](const std::string& run) {
         for (const char* ext : {".IXP", ".IX1", ".DAT"}) fs::remove(run + "/kv/KVACTFIL" + ext);
       },
       1, "\r\nERROR: can't open KV ACTFILE\r\n"},
      {"a KVUIFIL.DAT too short", FULL_RUN_KEYS,
       [](const std::string& run) { write_file(run + "/kv/KVUIFIL.DAT", std::string(10, 'k')); }, 1,
       "\r\nERROR: KV UIFILE is too short"},
      {"a directory where ZVUIFIL.DAT's work file goes", FULL_RUN_KEYS,
       [](const std::string& run) { fs::create_directory(run + "/zv/ZVUIFIL~.DAT"); }, 1,
       "\r\nERROR: can't create ZV UIFILE\r\n"},
      {"a KVACTFIL.DAT cut short", FULL_RUN_KEYS,
       [](const std::string& run) { fs::resize_file(run + "/kv/KVACTFIL.DAT", 136 * 100); }, 1,
       "\r\nERROR: can't read KV ACTFILE\r\n"},
      {"done", FULL_RUN_KEYS, none, 0, "\r\nDone: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.damage(run_);
    const Snapshot kv = snapshot(run_ + "/kv"), zv = snapshot(run_ + "/zv");
    const ProcessResult r = run_kv2zv(run_, c.keys);
    ASSERT_TRUE(r.finished());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.status) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    if (c.line != nullptr) {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("ERROR: ") != std::string::npos, c.status == 1) << r.out;
    EXPECT_EQ(snapshot_diff(kv, snapshot(run_ + "/kv")), "");
    const Snapshot after = snapshot(run_ + "/zv");
    EXPECT_EQ(snapshot_diff(std::string(c.what) == "done" ? complete_ : zv, after), "");
  }
}

// What the check asks for is never less than what a conversion takes, and
// not much more: the worst fill of the indexes, whole blocks, the marker.
TEST_F(Kv2zvEndings, NeedCoversWhatARunTakes) {
  for (int accounts : {0, 1, 13, 14, 500, 2000, 12000}) {
    SCOPED_TRACE(std::to_string(accounts) + " accounts");
    TearDown();
    prepare(accounts);
    const uint32_t records = old_records(tmpl_ + "/kv");
    const int64_t need = new_files_need(records, 8);
    const int64_t took = static_cast<int64_t>(in_blocks(complete_) - MADE_WORK_FILES);
    EXPECT_GE(need, took);
    EXPECT_LE(need, took + took / 3 + 5 * static_cast<int64_t>(BLOCK)) << "the check would refuse runs that fit";
  }
}

isam::Engine engine;  // large: static

// The records an old file holds are its slots handed out less those on its
// free chain; a chain that cannot be followed counts every slot, and a file
// whose header cannot be read has no count.
TEST(OldRecordCount, SlotsHandedOutLessTheFreeChain) {
  const std::string dir = make_temp_dir("kv2zv-count");
  ASSERT_FALSE(dir.empty());
  const std::string base = harness::dos_dir(dir);  // short whatever TMPDIR is
  isam::engine_init(engine);
  ASSERT_TRUE(isam::create_file(engine, 0, base.c_str(), "OLD", actfile::KEY_LEN, actfile::KEY_OFFSET,
                                actfile::KV_RECORD_LEN, actfile::GROW_BLOCKS, actfile::N_SECONDARY,
                                actfile::SEC_OFFSETS, actfile::SEC_LENGTHS));
  ASSERT_TRUE(isam::open_file(engine, 0, base.c_str(), "OLD"));
  uint8_t rec[actfile::KV_RECORD_LEN] = {};
  for (int i = 1; i <= 50; ++i) {
    rec[0] = static_cast<uint8_t>(i);
    ASSERT_TRUE(isam::add_record(engine, 0, rec));
  }
  for (int i : {3, 17, 18, 40, 50, 1, 25}) {
    rec[0] = static_cast<uint8_t>(i);
    ASSERT_TRUE(isam::delete_record(engine, 0, rec));
  }
  ASSERT_TRUE(isam::close_file(engine, 0));
  const std::string dat = dir + "/OLD.DAT";
  const auto count = [&] {
    return old_record_count(dat.c_str(), actfile::KV_RECORD_LEN, actfile::KEY_OFFSET, actfile::KEY_LEN);
  };
  EXPECT_EQ(count(), 43);
  // The head of the chain names a slot never handed out.
  std::string bytes = read_file(dat);
  std::string broken = bytes;
  broken[2] = static_cast<char>(0xFF);
  broken[3] = static_cast<char>(0x7F);
  write_file(dat, broken);
  EXPECT_EQ(count(), 50);
  write_file(dat, bytes.substr(0, 4));
  EXPECT_EQ(count(), -1);
  remove_tree(dir);
}

// A Zelvanter disk (a tmpfs) with the room the check asks for completes the
// conversion, however little it has beyond: space the engine sets aside
// ahead for a growing file must not take what the other files need. One
// block less is told before the first record, with both figures, and
// changes nothing.
TEST_F(Kv2zvEndings, RoomIsToldBeforeTheFirstMarkAndRoomEnoughCompletes) {
  prepare(12000);
  const std::string zv = run_ + "/zv", out = root_ + "/out", saved = root_ + "/former";
  const uint32_t records = old_records(tmpl_ + "/kv");
  const size_t need = static_cast<size_t>(new_files_need(records, 8));
  // The free space then must exceed the need by the engine's 1,024-byte
  // reserve: a block more.
  const size_t fits = in_blocks(former_) + MADE_WORK_FILES + need + BLOCK;
  enum Ends { completes, told_at_ready, refused_at_once };
  struct Size {
    size_t bytes;
    Ends ends;
  };
  // On a disk without room even for the new account file's first blocks
  // the run ends as the work file cannot be made, before the ready page.
  const Size sizes[] = {{fits - BLOCK, told_at_ready},      {fits, completes},
                        {fits + BLOCK, completes},          {fits + 16 * BLOCK, completes},
                        {fits + (1u << 20) - BLOCK, completes}, {fits + (1u << 20) + 16 * BLOCK, completes},
                        {in_blocks(former_) + BLOCK, refused_at_once}};
  for (const Size& s : sizes) {
    SCOPED_TRACE("a tmpfs of " + std::to_string(s.bytes) + " bytes, " + std::to_string(fits) + " fit");
    reset();
    copy_tree(zv, saved);
    remove_tree(out);
    Isolated iso = run_isolated({{Mount::tmpfs, zv, s.bytes}}, [&] {
      copy_tree(saved, zv);
      ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS);
      copy_tree(zv, out);
      return r;
    });
    if (!iso.ran) GTEST_SKIP() << "no tmpfs: " << iso.why_not;
    const ProcessResult& r = iso.result;
    const Snapshot left = snapshot(out);
    if (s.ends == completes) {
      EXPECT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
      EXPECT_EQ(snapshot_diff(complete_, left), "");
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has_error_line(r));
    if (s.ends == told_at_ready) {
      const size_t free = s.bytes - in_blocks(former_) - MADE_WORK_FILES;
      const std::string told = std::string(READY_END) + "\r\nERROR: no room on the disk for the new ZV files\r\n" +
                               "they need " + std::to_string((need + 1024 + 1023) / 1024) + " KB on B:, " +
                               std::to_string(free / 1024) + " KB are free\r\n";
      EXPECT_NE(r.out.find(told), std::string::npos) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
    }
    EXPECT_EQ(r.out.find("PLEASE WAIT."), std::string::npos) << "the marks began";
    EXPECT_EQ(snapshot_diff(former_, left), "");
    EXPECT_FALSE(has_work_file(left));
  }
}

// A read of the new account file failing as it is verified: the error line
// of ours and the verifier's first problem under it, the former files kept.
TEST_F(Kv2zvEndings, NewFileThatDoesNotVerifyKeepsTheFormerFiles) {
  prepare(400);
  const std::string report = root_ + "/counts";
  reset();
  ASSERT_EQ(run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT_REPORT", report}}).exit_code, 0);
  unsigned reads = 0;
  ASSERT_EQ(std::sscanf(read_file(report).c_str(), "reads %u", &reads), 1);
  // The verification reads last: its header reads are among the run's last.
  int refused = 0;
  for (unsigned k = reads; k > 0 && k + 40 > reads; --k) {
    reset();
    const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT", "read:" + std::to_string(k) + ":io_error"}});
    const size_t at = r.out.find("\r\nERROR: the new ZV ACTFILE did not verify\r\nB:\\ZVACTFI~.");
    if (at == std::string::npos) continue;
    SCOPED_TRACE("read " + std::to_string(k) + " of " + std::to_string(reads));
    ++refused;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.find("Done: "), std::string::npos);
    expect_former_kept();
    EXPECT_FALSE(has_work_file(snapshot(run_ + "/zv")));
  }
  EXPECT_GT(refused, 0) << "no failed read made the verification fail";
}

// kv2zv --check over the same answers: the counts of the conversion and the
// lines of its KV2ZV.LOG, the old file sound, the space, exit 0, and not a
// byte changed; a damaged old file or a disk too small: exit 1, why.
ProcessResult run_check(const std::string& base) {
  ProcessOptions o;
  o.input = FULL_RUN_KEYS;
  o.args = {"--check"};
  o.env = {{"KV_DRIVE_A", base + "/kv"}, {"KV_DRIVE_B", base + "/zv"}};
  return run_process(KV2ZV, o);
}

TEST_F(Kv2zvEndings, CheckReportsWhatTheConversionDoesAndWritesNothing) {
  prepare(300);
  reset();
  const ProcessResult done = run_kv2zv(run_, FULL_RUN_KEYS);
  const size_t at = done.out.find("Done: ");
  ASSERT_NE(at, std::string::npos);
  unsigned read = 0, converted = 0, dropped = 0, left_out = 0;
  ASSERT_EQ(std::sscanf(done.out.c_str() + at, "Done: %u read, %u converted, %u not carried over, %u left out", &read,
                        &converted, &dropped, &left_out),
            4);
  ASSERT_GT(dropped, 0u);
  ASSERT_GT(left_out, 0u);

  reset();
  const ProcessResult r = run_check(run_);
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  char counts[160];
  std::snprintf(counts, sizeof counts, "\r\nCheck: %u read, %u would be converted, %u not carried over, %u left out.\r\n",
                read, converted, dropped, left_out);
  EXPECT_NE(r.out.find(counts), std::string::npos) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  // The screen ends its lines with CR LF, the log with the host's line end.
  std::string log_on_screen;
  for (const char ch : complete_.at("KV2ZV.LOG")) {
    if (ch == '\n' && (log_on_screen.empty() || log_on_screen.back() != '\r')) log_on_screen += '\r';
    log_on_screen += ch;
  }
  EXPECT_NE(r.out.find(log_on_screen), std::string::npos) << "the report's lines differ from KV2ZV.LOG";
  EXPECT_NE(r.out.find("\r\nKV ACTFILE is sound.\r\n"), std::string::npos);
  EXPECT_NE(r.out.find(" KB on B:, "), std::string::npos);
  EXPECT_NE(r.out.find("\r\nA conversion would complete.\r\n"), std::string::npos);
  EXPECT_EQ(r.out.find("PLEASE WAIT."), std::string::npos);
  expect_former_kept();

  reset();
  fs::resize_file(run_ + "/kv/KVACTFIL.DAT", 136 * 100);
  const Snapshot cut = snapshot(run_ + "/kv");
  const ProcessResult damaged = run_check(run_);
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_NE(damaged.out.find("\r\nKV ACTFILE is damaged ("), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("\r\nA conversion would not complete.\r\n"), std::string::npos);
  EXPECT_EQ(snapshot_diff(cut, snapshot(run_ + "/kv")), "");
  EXPECT_EQ(snapshot_diff(former_, snapshot(run_ + "/zv")), "");

  reset();
  const std::string zv = run_ + "/zv", saved = root_ + "/former";
  copy_tree(zv, saved);
  Isolated iso = run_isolated({{Mount::tmpfs, zv, in_blocks(former_) + 4 * BLOCK}}, [&] {
    copy_tree(saved, zv);
    return run_check(run_);
  });
  if (!iso.ran) GTEST_SKIP() << "no tmpfs: " << iso.why_not;
  EXPECT_EQ(iso.result.exit_code, 1);
  EXPECT_NE(iso.result.out.find(" KB on B:, 16 KB are free.\r\nA conversion would not complete.\r\n"),
            std::string::npos)
      << iso.result.out.substr(iso.result.out.size() > 300 ? iso.result.out.size() - 300 : 0);
}

}  // namespace
