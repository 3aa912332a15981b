// Failures no process test can bring about, made inside the program: the
// conversion runs in a child process of the test (its own statics, standard
// input and output on pipes) with faults armed in the file layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/accounts.h"
#include "convert/driver.h"
#include "convert/staged/staged_file.h"
#include "isam/testing.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_file.h"
#include "platform/testing/dos_fault.h"
#include "records/actrec_convert.h"
#include "records/uirec.h"
#include "tests/convert/account_files.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace fs = std::filesystem;
using acctest::Record;

namespace {

// Runs `body` in a child with `input` on its standard input; its standard
// output is collected, its standard error stays the test's. The child's
// result is its exit status.
harness::ProcessResult in_child(const std::string& input, const std::function<int()>& body) {
  harness::ProcessOptions o;
  o.input = input;
  o.capture_errors = false;
  o.timeout = harness::milliseconds(120000);
  return harness::run_in_child(body, o);
}

class ConversionFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = harness::make_temp_dir("kf");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(kv_ = root_ / "k");
    fs::create_directories(zv_ = root_ / "z");
    harness::write_file(kv_ / "KVUIFIL.DAT", std::string(uirec::SIZE, '\x02'));
    harness::write_file(zv_ / "ZVUIFIL.DAT", std::string(zv_uirec::SIZE, 'F'));
    old_.clear();
    for (uint32_t n = 1; n <= 300; ++n) old_.push_back(acctest::old_record(n * 37));
    acctest::make_kvactfil(kv_, old_);
    acctest::make_kvactfil(zv_, {Record(138, 0x46)}, 138, 8, "ZVACTFIL");
    acctest::age_files(kv_);
    acctest::age_files(zv_);
    before_ = acctest::snapshot({kv_, zv_});
    harness::set_env("KV_DRIVE_A", kv_.string());
    harness::set_env("KV_DRIVE_B", zv_.string());
  }
  void TearDown() override { fs::remove_all(root_); }

  // A whole run with the fault armed; the number of writes it made follows
  // its output on a line of its own.
  harness::ProcessResult run(DosFault fault, uint32_t k) {
    return in_child("\r\rA: B:\n\r", [&] {
      dos_fault_reset();
      if (fault != DosFault::none) dos_fault_arm(DosFaultOp::write, k, fault);
      const int rc = run_conversion();
      std::printf("\nWRITES %u\n", static_cast<unsigned>(dos_fault_count(DosFaultOp::write)));
      return rc;
    });
  }

  fs::path root_, kv_, zv_;
  std::vector<Record> old_;
  std::string before_;
};

// Whichever write fails, at the start, during the records, at the close or
// while the files move into place: an error line, and every file as it was.
TEST_F(ConversionFaults, AnyFailedWriteLeavesTheFormerFiles) {
  const harness::ProcessResult clean_probe = [&] {
    // A dry run in a copy, to learn how many writes a whole run makes.
    harness::ProcessResult r = run(DosFault::none, 0);
    fs::remove_all(zv_);
    fs::create_directories(zv_);
    return r;
  }();
  const size_t at = clean_probe.out.rfind("WRITES ");
  ASSERT_NE(at, std::string::npos);
  const uint32_t total = static_cast<uint32_t>(std::stoul(clean_probe.out.substr(at + 7)));
  // The engine's page cache gathers the run's bytes into few transfers.
  ASSERT_GT(total, 10u);
  TearDown();
  SetUp();

  std::vector<uint32_t> ks;
  for (uint32_t k = 1; k <= total; k += std::max(1u, total / 40)) ks.push_back(k);
  for (uint32_t k = total > 8 ? total - 8 : 1; k <= total; ++k) ks.push_back(k);
  for (uint32_t k : ks) {
    for (DosFault f : {DosFault::disk_full, DosFault::short_transfer}) {
      SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(total) +
                   (f == DosFault::disk_full ? " disk full" : " short"));
      const harness::ProcessResult r = run(f, k);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.out.find("\r\nERROR: "), std::string::npos) << r.out.substr(r.out.size() - 200);
      ASSERT_TRUE(acctest::snapshot({kv_, zv_}) == before_);
    }
  }
}

// The host saying the disk is full (ENOSPC) is told as a full disk, whichever
// file's write it refused; any other failed write is not.
TEST_F(ConversionFaults, HostFullDiskIsToldAsNoRoom) {
  const harness::ProcessResult clean = run(DosFault::none, 0);
  const size_t at = clean.out.rfind("WRITES ");
  ASSERT_NE(at, std::string::npos);
  const uint32_t total = static_cast<uint32_t>(std::stoul(clean.out.substr(at + 7)));
  TearDown();
  SetUp();
  struct Case {
    DosFault fault;
    uint32_t k;
    const char* line;
  };
  // The engine's page cache keeps the records until the new files are
  // closed: the writes just before the last ones store them; the one before
  // last names the new index headers, once every record is in.
  ASSERT_GT(total, 4u);
  const Case cases[] = {
      {DosFault::disk_full, total - 3, "\r\nERROR: no room left for ZV ACTFILE\r\n"},
      {DosFault::disk_full, total - 1, "\r\nERROR: no room left for ZV ACTFILE\r\n"},
      // Another failure of those writes is one of the new file, found as it
      // closes, before anything moves.
      {DosFault::io_error, total - 3, "\r\nERROR: can't write ZV ACTFILE\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("write " + std::to_string(c.k) + " of " + std::to_string(total));
    const harness::ProcessResult r = run(c.fault, c.k);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    EXPECT_EQ(r.out.find("ERROR: ", r.out.find(c.line) + std::strlen(c.line)), std::string::npos) << "one error line only";
    EXPECT_TRUE(acctest::snapshot({kv_, zv_}) == before_);
  }
}

// The engine's own refusal once the drive's counted free space is used up.
TEST_F(ConversionFaults, DiskThatFillsUpPartWayReplacesNothing) {
  const harness::ProcessResult r = in_child("", [&] {
    static Conversion c;
    conversion_init(c);
    std::snprintf(c.kv_dir, sizeof c.kv_dir, "%s", harness::dos_dir(kv_.string()).c_str());
    std::snprintf(c.zv_dir, sizeof c.zv_dir, "%s", harness::dos_dir(zv_.string()).c_str());
    if (!open_files(c)) return 10;
    isam::testing::set_free_count(c.engine, isam::testing::space_entry(c.engine, 1), isam::SPACE_RESERVE + 138 * 20);  // room for 20 more records
    if (!write_user_info(c)) return 11;
    convert_accounts(c);
    const bool complete = c.complete;
    close_accounts(c);
    staged_discard_all();
    dos_unlock();
    con_restore();  // as the program ends: what the console holds goes out
    return complete ? 12 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Marks up to the record whose add was refused: the 21st converted one.
  std::vector<Record> sorted = old_;
  std::sort(sorted.begin(), sorted.end(), harness::BytesLess{});
  size_t reads = 0, adds = 0;
  for (const Record& x : sorted) {
    Record z(138);
    ++reads;
    if (convert_account_record(x.data(), z.data()) && ++adds == 21) break;
  }
  EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '.')), reads);
  EXPECT_NE(r.out.find(".\r\nERROR: no room left for ZV ACTFILE\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(acctest::snapshot({kv_, zv_}) == before_);
}

}  // namespace
