// Whole conversion runs of kv2zv under failed transfers, a full disk, kills
// and a read-only Kestrova disk. What holds after every run: the Kestrova
// files are as they were; the Zelvanter directory holds either the complete
// conversion (byte for byte what a clean run makes) or the former files, with
// an error line; no run crashes; and the next run succeeds, leaving nothing
// of the earlier one behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/faults/conversion_fixture.h"
#include "tests/faults/fault_run.h"

namespace {

using namespace ft;

struct Counts {
  unsigned reads = 0, writes = 0, renames = 0;
  unsigned of(const std::string& op) const { return op == "read" ? reads : op == "write" ? writes : renames; }
};

// A fixture made once, copied afresh for each run, and what a clean run of it
// leaves.
struct Case {
  std::string root;      // holds template/ and run/
  std::string tmpl, run;
  Snapshot kestrova;     // the Kestrova files
  Snapshot former;       // the Zelvanter files before any run
  Snapshot complete;     // the Zelvanter files after a clean run
  Counts counts;         // transfers and renames of the clean run
  std::string clean_out;
};

bool prepare(Case& c, int accounts, unsigned seed) {
  c.root = make_temp_dir("kv2zv-faults");
  if (c.root.empty()) return false;
  c.tmpl = c.root + "/template";
  c.run = c.root + "/run";
  if (!make_conversion_fixture(c.tmpl, accounts, seed)) return false;
  c.kestrova = snapshot(c.tmpl + "/kv");
  c.former = snapshot(c.tmpl + "/zv");
  copy_tree(c.tmpl, c.run);
  const std::string report = c.root + "/counts";
  ProcessResult r = run_kv2zv(c.run, FULL_RUN_KEYS, {{"KV_FAULT_REPORT", report}});
  if (r.exit_code != 0 || has_error_line(r)) {
    ADD_FAILURE() << "the clean run failed: " << r.out << r.err;
    return false;
  }
  c.clean_out = r.out;
  c.complete = snapshot(c.run + "/zv");
  if (snapshot(c.run + "/kv") != c.kestrova) {
    ADD_FAILURE() << "the clean run changed the Kestrova files";
    return false;
  }
  if (std::sscanf(read_file(report).c_str(), "reads %u writes %u renames %u", &c.counts.reads,
                  &c.counts.writes, &c.counts.renames) != 3)
    return false;
  std::printf("%d accounts: the clean run makes %u reads, %u writes, %u renames\n", accounts, c.counts.reads,
              c.counts.writes, c.counts.renames);
  return true;
}

void reset_run(const Case& c) { copy_tree(c.tmpl, c.run); }

enum class Outcome { complete, former, other };
Outcome outcome(const Case& c, const Snapshot& zv) {
  if (zv == c.complete) return Outcome::complete;
  if (zv == c.former) return Outcome::former;
  return Outcome::other;
}

// What must hold after a run that was not killed.
void expect_promise(const Case& c, const ProcessResult& r, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
  EXPECT_EQ(snapshot_diff(c.kestrova, snapshot(c.run + "/kv")), "") << "the Kestrova files changed";
  const Snapshot zv = snapshot(c.run + "/zv");
  switch (outcome(c, zv)) {
    case Outcome::complete:
      EXPECT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
      break;
    case Outcome::former:
      EXPECT_TRUE(has_error_line(r)) << "the former files stayed without an error line:\n" << r.out;
      EXPECT_EQ(r.exit_code, 1) << "a failed conversion must say so in its exit status";
      break;
    case Outcome::other:
      ADD_FAILURE() << "neither the former nor the complete files; against the former: "
                    << snapshot_diff(c.former, zv) << "\nagainst the complete: " << snapshot_diff(c.complete, zv)
                    << "\noutput: " << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  }
}

// The next run, with no fault, completes and leaves nothing else behind.
void expect_next_run_completes(const Case& c, const std::string& what) {
  SCOPED_TRACE(what + ", the next run");
  ProcessResult r = run_kv2zv(c.run, FULL_RUN_KEYS);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(has_error_line(r)) << r.out;
  EXPECT_EQ(snapshot_diff(c.complete, snapshot(c.run + "/zv")), "");
  EXPECT_EQ(snapshot_diff(c.kestrova, snapshot(c.run + "/kv")), "");
}

const char* const FAULT_KINDS[] = {"short", "disk_full", "io_error"};
const char* const OPS[] = {"read", "write", "rename"};

// Every k of every operation, or `samples` of them spread evenly with the
// first and last few always in (the commit is at the end).
std::vector<unsigned> ks(unsigned n, unsigned samples) {
  std::vector<unsigned> out;
  if (samples == 0 || n <= samples) {
    for (unsigned k = 1; k <= n; ++k) out.push_back(k);
    return out;
  }
  for (unsigned i = 0; i < samples; ++i) out.push_back(1 + static_cast<unsigned>(uint64_t(i) * (n - 1) / (samples - 1)));
  for (unsigned k = 1; k <= 4 && k <= n; ++k) out.push_back(k);
  for (unsigned k = n > 8 ? n - 8 : 1; k <= n; ++k) out.push_back(k);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void walk_faults(Case& c, unsigned samples, unsigned next_run_every) {
  unsigned runs = 0, former = 0;
  for (const char* op : OPS) {
    for (unsigned k : ks(c.counts.of(op), samples)) {
      for (const char* kind : FAULT_KINDS) {
        const std::string what = std::string(op) + ":" + std::to_string(k) + ":" + kind;
        reset_run(c);
        ProcessResult r = run_kv2zv(c.run, FULL_RUN_KEYS, {{"KV_FAULT", what}});
        expect_promise(c, r, what);
        if (outcome(c, snapshot(c.run + "/zv")) == Outcome::former) ++former;
        if (next_run_every != 0 && ++runs % next_run_every == 0) expect_next_run_completes(c, what);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  // Faults that the programs absorb are fine, but a walk where every fault is
  // absorbed would prove nothing.
  EXPECT_GT(former, 0u);
}

class Kv2zvFaults : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!c_.root.empty()) remove_tree(c_.root);
  }
  Case c_;
};

TEST_F(Kv2zvFaults, EveryTransferOfASmallConversionFailing) {
  ASSERT_TRUE(prepare(c_, 12, 7));
  walk_faults(c_, 0, 7);
}

TEST_F(Kv2zvFaults, SampledTransfersOfALargeConversionFailing) {
  ASSERT_TRUE(prepare(c_, 2000, 11));
  walk_faults(c_, 24, 10);
}

// A rename that fails again when tried once more: the run says so. When it
// is the first, no former file is replaced yet and the whole move is undone;
// after that, the next run, finding the marker, finishes the move before
// anything else.
// A rename refused twice at any point of the move undoes it at once: the
// former files, an error line. When the renames that undo it are refused
// too, the next run finishes or undoes what is left.
TEST_F(Kv2zvFaults, RenameThatKeepsFailingIsUndoneOrFinishedByTheNextRun) {
  ASSERT_TRUE(prepare(c_, 40, 17));
  ASSERT_GT(c_.counts.renames, 1u);
  for (unsigned k = 1; k <= c_.counts.renames; ++k) {
    for (unsigned refused : {2u, 4u}) {
      std::string what;
      for (unsigned i = 0; i < refused; ++i) {
        if (i > 0) what += ',';
        what += "rename:";
        what += std::to_string(k + i);
        what += ":io_error";
      }
      SCOPED_TRACE(what);
      reset_run(c_);
      ProcessResult r = run_kv2zv(c_.run, FULL_RUN_KEYS, {{"KV_FAULT", what}});
      EXPECT_EQ(r.signal, 0);
      const bool moved = r.out.find("\r\nDone: ") != std::string::npos;
      EXPECT_TRUE(moved || r.out.find("ERROR: can't put the new ZV files in place") != std::string::npos) << r.out;
      EXPECT_EQ(snapshot_diff(c_.kestrova, snapshot(c_.run + "/kv")), "");
      if (refused == 2 && !moved) {
        EXPECT_EQ(snapshot_diff(c_.former, snapshot(c_.run + "/zv")), "") << "rolled back at once";
      }
      ProcessResult esc = run_kv2zv(c_.run, ESC_AT_READY_KEYS);
      EXPECT_FALSE(has_error_line(esc)) << esc.out;
      const Snapshot zv = snapshot(c_.run + "/zv");
      EXPECT_NE(outcome(c_, zv), Outcome::other) << "against the former: " << snapshot_diff(c_.former, zv);
      if (moved) {
        EXPECT_EQ(outcome(c_, zv), Outcome::complete);
      }
      expect_next_run_completes(c_, what);
    }
  }
}

// Makes `path` a file the move could not replace: immutable where the
// process may set that (root), read-only otherwise. False when neither holds.
bool make_unreplaceable(const std::string& path, bool on) {
  if (std::system(("chattr " + std::string(on ? "+i" : "-i") + " '" + path + "' 2>/dev/null").c_str()) == 0)
    return true;
  if (!on) return true;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  return !harness::opens_for_writing(path);
}

// A former file that cannot be replaced is found before anything is written:
// the error lines of the file it belongs to, every file as it was, nothing
// left behind; once it can be replaced the next run completes.
TEST_F(Kv2zvFaults, FormerFileThatCannotBeReplacedStopsTheRunBeforeAnyWrite) {
  ASSERT_TRUE(prepare(c_, 40, 23));
  struct Case {
    const char* file;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"ZVACTFIL.IXP", {"ERROR: can't creat new ZV ACTFILE", "ERROR: can't open ZV ACTFILE"}},
      {"ZVACTFIL.IX1", {"ERROR: can't creat new ZV ACTFILE", "ERROR: can't open ZV ACTFILE"}},
      {"ZVACTFIL.DAT", {"ERROR: can't creat new ZV ACTFILE", "ERROR: can't open ZV ACTFILE"}},
      {"ZVUIFIL.DAT", {"ERROR: can't create ZV UIFILE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    reset_run(c_);
    const std::string path = c_.run + "/zv/" + c.file;
    if (!make_unreplaceable(path, true)) GTEST_SKIP() << "can neither make a file immutable nor read-only here";
    ProcessResult r = run_kv2zv(c_.run, FULL_RUN_KEYS);
    const Snapshot zv = snapshot(c_.run + "/zv");
    make_unreplaceable(path, false);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(r.signal, 0);
    std::string lines;
    for (const std::string& e : c.errors) lines += "\r\n" + e + "\r\n";
    EXPECT_NE(r.out.find(lines), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PLEASE WAIT."), std::string::npos) << "converted before finding out";
    EXPECT_EQ(snapshot_diff(c_.former, zv), "");
    EXPECT_EQ(snapshot_diff(c_.kestrova, snapshot(c_.run + "/kv")), "");
    expect_next_run_completes(c_, c.file);
  }
}

TEST_F(Kv2zvFaults, EscAtTheReadyPageLeavesEverythingAsItWas) {
  ASSERT_TRUE(prepare(c_, 60, 3));
  reset_run(c_);
  ProcessResult r = run_kv2zv(c_.run, ESC_AT_READY_KEYS);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(snapshot_diff(c_.former, snapshot(c_.run + "/zv")), "");
  EXPECT_EQ(snapshot_diff(c_.kestrova, snapshot(c_.run + "/kv")), "");
}

// A real full disk: the Zelvanter drive is a small tmpfs holding the former
// files, with a little room to spare or next to none.
TEST_F(Kv2zvFaults, FullZelvanterDiskReportsAndKeepsTheFormerFiles) {
  ASSERT_TRUE(prepare(c_, 2000, 5));
  size_t former_bytes = 0, complete_bytes = 0;
  for (const auto& [name, bytes] : c_.former) former_bytes += (bytes.size() + 4095) / 4096 * 4096;
  for (const auto& [name, bytes] : c_.complete) complete_bytes += (bytes.size() + 4095) / 4096 * 4096;
  const std::string out = c_.root + "/out";
  int reported = 0;
  // The new files are made beside the former ones, so only room for both
  // (the last size) lets the conversion complete.
  int completed = 0;
  for (size_t spare : {size_t{0}, size_t{4096}, size_t{12288}, size_t{65536}, complete_bytes / 2,
                       complete_bytes - 4096, complete_bytes + 65536}) {
    const size_t size = former_bytes + spare;
    SCOPED_TRACE("tmpfs of " + std::to_string(size) + " bytes, the former files take " +
                 std::to_string(former_bytes));
    reset_run(c_);
    const std::string zv = c_.run + "/zv", saved = c_.root + "/former";
    copy_tree(zv, saved);
    Isolated iso = run_isolated({{Mount::tmpfs, zv, size}}, [&] {
      copy_tree(saved, zv);
      ProcessResult r = run_kv2zv(c_.run, FULL_RUN_KEYS);
      copy_tree(zv, out);
      return r;
    });
    if (!iso.ran) GTEST_SKIP() << "no tmpfs: " << iso.why_not;
    // What the run left on the small disk, seen through the copy made there.
    copy_tree(out, zv);
    expect_promise(c_, iso.result, "full disk");
    const Outcome o = outcome(c_, snapshot(zv));
    if (o == Outcome::former) ++reported;
    if (o == Outcome::complete) ++completed;
    std::printf("tmpfs of %zu bytes: %s\n", size, o == Outcome::former ? "former files kept, error line" : "complete");
  }
  EXPECT_GT(reported, 0) << "no size was small enough to fill the disk";
  EXPECT_EQ(completed, 1) << "a disk with room for the former and the new files must take the conversion";
}

TEST_F(Kv2zvFaults, ReadOnlyKestrovaDiskConvertsInFull) {
  ASSERT_TRUE(prepare(c_, 2000, 9));
  reset_run(c_);
  const std::string kv = c_.run + "/kv";
  Isolated iso = run_isolated({{Mount::read_only_view, kv}}, [&] { return run_kv2zv(c_.run, FULL_RUN_KEYS); });
  if (!iso.ran) GTEST_SKIP() << "no read-only mount: " << iso.why_not;
  EXPECT_EQ(iso.result.exit_code, 0);
  EXPECT_FALSE(has_error_line(iso.result)) << iso.result.out;
  EXPECT_EQ(iso.result.out, c_.clean_out);
  EXPECT_EQ(snapshot_diff(c_.complete, snapshot(c_.run + "/zv")), "");
  EXPECT_EQ(snapshot_diff(c_.kestrova, snapshot(kv)), "");
}

// A full Kestrova disk (a tmpfs just big enough for its files, as a CD image
// or a full medium reports no free space), its directory typed as a host path
// like the Zelvanter one: the free space that counts is that of the disk the
// new files go to, so the conversion goes through.
TEST_F(Kv2zvFaults, FullKestrovaDiskTypedAsAHostPathConvertsInFull) {
  ASSERT_TRUE(prepare(c_, 2000, 21));
  reset_run(c_);
  const std::string kv = c_.run + "/kv", saved = c_.root + "/kestrova";
  size_t bytes = 0;
  for (const auto& [name, content] : c_.kestrova) bytes += (content.size() + 4095) / 4096 * 4096;
  copy_tree(kv, saved);
  Isolated iso = run_isolated({{Mount::tmpfs, kv, bytes}}, [&] {
    copy_tree(saved, kv);
    ProcessOptions o;
    o.input = "\r\rkv\nzv\n\r";
    o.cwd = c_.run;
    o.timeout = std::chrono::seconds(120);
    return run_process(KV2ZV, o);
  });
  if (!iso.ran) GTEST_SKIP() << "no tmpfs: " << iso.why_not;
  EXPECT_EQ(iso.result.exit_code, 0);
  EXPECT_FALSE(has_error_line(iso.result)) << iso.result.out.substr(iso.result.out.size() > 300 ? iso.result.out.size() - 300 : 0);
  EXPECT_EQ(snapshot_diff(c_.complete, snapshot(c_.run + "/zv")), "");
}

// Kills of a large conversion: inside the program right before chosen reads,
// writes and renames (the commit's steps included), and from outside after a
// number of progress marks drawn from fixed seeds. After each, the next run's
// recovery (Esc at the ready page: it ends before converting) leaves the
// former or the complete files and nothing else; a full run after it
// completes.
TEST_F(Kv2zvFaults, KilledConversionsLeaveFormerOrCompleteFiles) {
  ASSERT_TRUE(prepare(c_, 2500, 13));
  std::vector<std::string> in_band;
  for (unsigned k : ks(c_.counts.writes, 12)) in_band.push_back("write:" + std::to_string(k) + ":kill");
  for (unsigned k : ks(c_.counts.reads, 6)) in_band.push_back("read:" + std::to_string(k) + ":kill");
  for (unsigned k = 1; k <= c_.counts.renames; ++k) in_band.push_back("rename:" + std::to_string(k) + ":kill");
  // The marks follow the wait page.
  const std::string wait_page = "PLEASE WAIT.\r\n \r\n";
  const size_t marks_at = c_.clean_out.find(wait_page) + wait_page.size();
  ASSERT_NE(c_.clean_out.find(wait_page), std::string::npos);
  const size_t marks = static_cast<size_t>(
      std::count(c_.clean_out.begin() + static_cast<long>(marks_at), c_.clean_out.end(), '.'));
  std::mt19937 rng(20240611);
  std::vector<size_t> at_marks;
  for (int i = 0; i < 10; ++i) at_marks.push_back(marks == 0 ? 0 : rng() % (marks + 1));

  auto check_after_kill = [&](const ProcessResult& r, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(r.signal == SIGKILL || r.exit_code == 0) << "ended by signal " << r.signal;
    EXPECT_EQ(snapshot_diff(c_.kestrova, snapshot(c_.run + "/kv")), "");
    const Outcome before = outcome(c_, snapshot(c_.run + "/zv"));
    ProcessResult esc = run_kv2zv(c_.run, ESC_AT_READY_KEYS);
    EXPECT_EQ(esc.signal, 0);
    EXPECT_FALSE(has_error_line(esc)) << esc.out;
    const Snapshot zv = snapshot(c_.run + "/zv");
    EXPECT_NE(outcome(c_, zv), Outcome::other)
        << "after the recovery; against the former: " << snapshot_diff(c_.former, zv)
        << "\nagainst the complete: " << snapshot_diff(c_.complete, zv);
    std::printf("%s: %s after the kill, %s after the next run's recovery\n", what.c_str(),
                before == Outcome::former ? "former" : before == Outcome::complete ? "complete" : "work files left",
                outcome(c_, zv) == Outcome::former ? "former" : "complete");
    expect_next_run_completes(c_, what);
  };
  // A kill during the move leaves the screen as it stood when the move
  // began: every page, every mark and the line of the records left out
  // (which ends in its line break), only the summary missing.
  const std::string left_out_end = "the same keys.\r\n";
  const size_t left_out_at = c_.clean_out.find(left_out_end + "Done: ");
  ASSERT_NE(left_out_at, std::string::npos) << "the fixture leaves records out";
  const std::string before_move = c_.clean_out.substr(0, left_out_at + left_out_end.size());
  for (const std::string& fault : in_band) {
    reset_run(c_);
    ProcessResult r = run_kv2zv(c_.run, FULL_RUN_KEYS, {{"KV_FAULT", fault}});
    EXPECT_EQ(r.signal, SIGKILL) << fault;
    if (fault.rfind("rename:", 0) == 0) {
      EXPECT_EQ(r.out, before_move) << fault;
    }
    check_after_kill(r, fault);
    if (HasFailure()) return;
  }
  for (size_t n : at_marks) {
    reset_run(c_);
    ProcessResult r = run_kv2zv(c_.run, FULL_RUN_KEYS, {}, [&](const std::string& out) {
      if (out.size() < marks_at) return false;
      return static_cast<size_t>(std::count(out.begin() + static_cast<long>(marks_at), out.end(), '.')) >= n;
    });
    check_after_kill(r, "killed after " + std::to_string(n) + " marks of " + std::to_string(marks));
    if (HasFailure()) return;
  }
}

}  // namespace
