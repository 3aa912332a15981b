// Failures no process test can bring about, made inside the program: the
// conversion runs in a child process of the test (its own statics, standard
// input and output on pipes) with faults armed in the file layer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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
#include "convert/staged_file.h"
#include "platform/dos_file.h"
#include "records/uirec.h"
#include "tests/convert/account_files.h"

namespace fs = std::filesystem;
using acctest::Record;

namespace {

struct ChildRun {
  int status = -1;
  std::string output;
};

// Runs `body` in a child with `input` on its standard input; its standard
// output is collected. The child's result is its exit status.
ChildRun in_child(const std::string& input, const std::function<int()>& body) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    const int rc = body();
    std::fflush(nullptr);
    ::_exit(rc);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE();
  ::close(in[1]);
  ChildRun r;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class ConversionFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kf" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(kv_ = root_ / "k");
    fs::create_directories(zv_ = root_ / "z");
    acctest::put_file(kv_ / "KVUIFIL.DAT", std::string(uirec::SIZE, '\x02'));
    acctest::put_file(zv_ / "ZVUIFIL.DAT", std::string(zv_uirec::SIZE, 'F'));
    old_.clear();
    for (uint32_t n = 1; n <= 300; ++n) old_.push_back(acctest::old_record(n * 37));
    acctest::make_kvactfil(kv_, old_);
    acctest::make_kvactfil(zv_, {Record(138, 0x46)}, 138, 8, "ZVACTFIL");
    acctest::age_files(kv_);
    acctest::age_files(zv_);
    before_ = acctest::snapshot({kv_, zv_});
    ::setenv("KV_DRIVE_A", kv_.c_str(), 1);
    ::setenv("KV_DRIVE_B", zv_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A whole run with the fault armed; the number of writes it made follows
  // its output on a line of its own.
  ChildRun run(DosFault fault, uint32_t k) {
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
  const ChildRun clean_probe = [&] {
    // A dry run in a copy, to learn how many writes a whole run makes.
    ChildRun r = run(DosFault::none, 0);
    fs::remove_all(zv_);
    fs::create_directories(zv_);
    return r;
  }();
  const size_t at = clean_probe.output.rfind("WRITES ");
  ASSERT_NE(at, std::string::npos);
  const uint32_t total = static_cast<uint32_t>(std::stoul(clean_probe.output.substr(at + 7)));
  ASSERT_GT(total, 300u);
  TearDown();
  SetUp();

  std::vector<uint32_t> ks;
  for (uint32_t k = 1; k <= total; k += total / 40) ks.push_back(k);
  for (uint32_t k = total > 8 ? total - 8 : 1; k <= total; ++k) ks.push_back(k);
  for (uint32_t k : ks) {
    for (DosFault f : {DosFault::disk_full, DosFault::short_transfer}) {
      SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(total) +
                   (f == DosFault::disk_full ? " disk full" : " short"));
      const ChildRun r = run(f, k);
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.output.find("\r\nERROR: "), std::string::npos) << r.output.substr(r.output.size() - 200);
      ASSERT_TRUE(acctest::snapshot({kv_, zv_}) == before_);
    }
  }
}

// The engine's own refusal once the drive's counted free space is used up.
TEST_F(ConversionFaults, DiskThatFillsUpPartWayReplacesNothing) {
  const ChildRun r = in_child("", [&] {
    std::snprintf(kv_dir, sizeof kv_dir, "%s/", kv_.c_str());
    std::snprintf(zv_dir, sizeof zv_dir, "%s/", zv_.c_str());
    if (!open_files()) return 10;
    account_engine().drive_free[0] = isam::SPACE_RESERVE + 138 * 20;  // room for 20 more records
    if (!write_user_info()) return 11;
    convert_accounts();
    const bool complete = accounts_complete();
    close_accounts();
    staged_discard_all();
    return complete ? 12 : 0;
  });
  EXPECT_EQ(r.status, 0) << r.output;
  // Marks up to the record whose add was refused: the 21st converted one.
  std::vector<Record> sorted = old_;
  std::sort(sorted.begin(), sorted.end());
  size_t reads = 0, adds = 0;
  for (const Record& x : sorted) {
    Record z(138);
    ++reads;
    if (convert_account_record(x.data(), z.data()) && ++adds == 21) break;
  }
  EXPECT_EQ(static_cast<size_t>(std::count(r.output.begin(), r.output.end(), '.')), reads);
  EXPECT_NE(r.output.find(".\r\nERROR: no room left for ZV ACTFILE\r\n"), std::string::npos) << r.output;
  EXPECT_TRUE(acctest::snapshot({kv_, zv_}) == before_);
}

}  // namespace
