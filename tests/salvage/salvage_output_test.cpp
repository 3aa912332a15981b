// Where isamtool salvage puts its new files, as a user meets it: killed at any
// moment it leaves no part of a file set under the final names and the next
// salvage clears what it left; what it did not make is never followed,
// removed or replaced; the new files are open to whom the damaged ones were;
// a conversion at work in NEWDIR keeps it out.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/dos/dos_file.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/isam/isam_test_util.h"

namespace fs = std::filesystem;

namespace {

const char* const FINAL_NAMES[] = {"ACCT.IXP", "ACCT.IX1", "ACCT.DAT"};
constexpr char LOCK_NAME[] = "KV2ZV~.LCK";

// The account-shaped file ACCT (one secondary key): 300 records, every
// seventh deleted, so that the data file has a free chain to leave out.
void make_damaged(const std::string& dir) {
  static isam::Engine e;
  isam::engine_init(e);
  int16_t off[1] = {8}, len[1] = {9};
  ASSERT_EQ(isam::create_file(e, 0, dir.c_str(), "ACCT", 8, 0, isamtest::ACCT_LEN, 4, 1, off, len), 1);
  ASSERT_EQ(isam::open_file(e, 0, dir.c_str(), "ACCT"), 1);
  for (uint64_t n = 1; n <= 300; ++n) ASSERT_EQ(isam::add_record(e, 0, isamtest::acct_record(n, n % 29).data()), 1);
  for (uint64_t n = 7; n <= 300; n += 7) ASSERT_EQ(isam::delete_record(e, 0, isamtest::acct_record(n, n % 29).data()), 1);
  isam::close_file(e, 0);
}

// Name -> bytes of every entry of `dir` ("<link>", "<dir>", "<other>" for
// what is no file).
std::map<std::string, std::string> listing(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const fs::file_type t = e.symlink_status().type();
    const std::string name = e.path().filename().string();
    m[name] = t == fs::file_type::regular     ? harness::read_file(e.path())
              : t == fs::file_type::symlink   ? "<link>"
              : t == fs::file_type::directory ? "<dir>"
                                              : "<other>";
  }
  return m;
}

class SalvageOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = harness::make_temp_dir("salvage-output");
    ASSERT_FALSE(root_.empty());
    from_ = root_ + "/damaged/";
    to_ = root_ + "/new/";
    fs::create_directories(from_);
    fs::create_directories(to_);
    make_damaged(harness::dos_dir(from_));
  }
  void TearDown() override { harness::remove_tree(root_); }

  harness::ProcessResult salvage(const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    harness::ProcessOptions o;
    // Run in root_ and named from there: directory texts within the engine's
    // 64 characters whatever TMPDIR is.
    o.args = {"salvage", "damaged/", "ACCT", NEW_ARG};
    o.cwd = root_;
    o.env = env;
    return harness::run_process(ISAMTOOL, o);
  }
  void fresh_newdir() const {
    harness::remove_tree(to_);
    fs::create_directories(to_);
  }

  static constexpr const char* NEW_ARG = "new/";  // to_ as isamtool is given it
  std::string root_, from_, to_;
};

// The reference: what a salvage that ends leaves. Then a kill before each
// rename, each flush and a spread of the writes: NAME.IXP stands only when
// every file does, whatever stands under a final name is complete, and the
// next salvage removes what the killed one left and ends as the reference.
TEST_F(SalvageOutput, KilledAtAnyMomentLeavesNoPartFileUnderAFinalName) {
  const std::string counts = root_ + "/counts";
  harness::ProcessResult r = salvage({{"KV_FAULT_REPORT", counts}});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::map<std::string, std::string> reference = listing(to_);
  ASSERT_EQ(reference.size(), 3u) << "the three files and nothing else";
  unsigned reads = 0, writes = 0, renames = 0, syncs = 0;
  ASSERT_EQ(sscanf(harness::read_file(counts).c_str(), "reads %u writes %u renames %u syncs %u", &reads, &writes,
                   &renames, &syncs),
            4);
  ASSERT_EQ(renames, 3u);
  ASSERT_GE(syncs, 3u);
  ASSERT_GT(writes, 8u);

  std::vector<std::string> faults;
  for (unsigned k : {1u, 2u, writes / 3, writes / 2, writes - 1, writes}) faults.push_back("write:" + std::to_string(k));
  for (unsigned k = 1; k <= syncs; ++k) faults.push_back("sync:" + std::to_string(k));
  for (unsigned k = 1; k <= renames; ++k) faults.push_back("rename:" + std::to_string(k));
  int left_work_files = 0, left_in_part = 0;
  for (const std::string& fault : faults) {
    SCOPED_TRACE(fault);
    fresh_newdir();
    r = salvage({{"KV_FAULT", fault + ":kill"}});
    ASSERT_EQ(r.signal, SIGKILL) << r.out;
    std::map<std::string, std::string> left = listing(to_);
    left.erase(LOCK_NAME);  // the host let the lock go with the process
    bool any_work = false;
    for (const auto& [name, bytes] : left) {
      if (reference.count(name) != 0) EXPECT_TRUE(bytes == reference.at(name)) << name << " is not complete";
      else if (name.rfind("ACCT~.", 0) == 0) any_work = true;
      else ADD_FAILURE() << "unexpected " << name;
    }
    if (left.count("ACCT.IXP") != 0) {
      EXPECT_EQ(left, reference) << "ACCT.IXP stands only beside the whole set";
      continue;
    }
    if (any_work) ++left_work_files;
    if (left.count("ACCT.DAT") != 0) ++left_in_part;
    r = salvage();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    if (any_work) {
      EXPECT_NE(r.out.find("of a salvage that did not end; removed\n"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(listing(to_) == reference) << "the next salvage ends as one never killed";
  }
  EXPECT_GT(left_work_files, 5);
  EXPECT_GE(left_in_part, 2) << "kills between the moves";
}

// Links, pipes and directories at the names salvage writes, final or work:
// salvage stops with exit 2 and a line that names it, and nothing is made,
// followed or removed, inside NEWDIR or out.
TEST_F(SalvageOutput, WhatSalvageDidNotMakeIsLeftAlone) {
  struct Kind {
    const char* what;
    void (*make)(const std::string& at, const std::string& outside);
    const char* says;
  };
  const Kind kinds[] = {
      {"a link to a file", [](const std::string& at, const std::string& o) { fs::create_symlink(o + "/kept", at); },
       "is a link"},
      {"a dangling link", [](const std::string& at, const std::string& o) { fs::create_symlink(o + "/none", at); },
       "is a link"},
      {"a pipe", [](const std::string& at, const std::string&) { ASSERT_TRUE(harness::make_fifo(at)); }, "is not a file"},
      {"a directory", [](const std::string& at, const std::string&) { fs::create_directory(at); }, "is a directory"},
  };
  const std::string outside = root_ + "/outside";
  fs::create_directories(outside);
  for (const char* name : {"ACCT.IXP", "ACCT.DAT", "ACCT~.IXP", "ACCT~.IX1"}) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(k.what) + " at " + name);
      fresh_newdir();
      harness::write_file(outside + "/kept", "keep me");
      k.make(to_ + name, outside);
      const std::map<std::string, std::string> before = listing(to_);
      harness::ProcessResult r = salvage();
      EXPECT_TRUE(r.finished());
      EXPECT_EQ(r.exit_code, 2) << r.out;
      EXPECT_EQ(r.out, "isamtool salvage: " + std::string(NEW_ARG) + name + " " + k.says +
                           (std::string(k.says) == "is not a file" ? " (a pipe, a device, or a name that cannot be looked at)"
                                                                   : "") +
                           ", which salvage did not make: it is left alone\n");
      EXPECT_EQ(listing(to_), before);
      EXPECT_EQ(harness::read_file(outside + "/kept"), "keep me");
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside + "/none")));
    }
  }
}

// Files under the work names are removed only as what a salvage left: not
// while NAME.IXP stands (the set is someone's), nor beside a conversion that
// did not end (kv2zv's own work files have the same names).
TEST_F(SalvageOutput, LeftoversAreRemovedOnlyWhereASalvageLeftThem) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"killed while writing", {"ACCT~.IXP", "ACCT~.IX1"}, 0, "ACCT~.IX1: the work file of a salvage that did not end"},
      {"killed between the moves", {"ACCT~.IXP", "ACCT.IX1", "ACCT.DAT"}, 0, "ACCT.DAT: moved by a salvage that did not end"},
      {"beside a file set", {"ACCT~.DAT", "ACCT.IXP"}, 2, "already holds ACCT.IXP"},
      {"beside an unfinished conversion", {"ACCT~.DAT", "KV2ZV~.MOV"}, 2, "run kv2zv there first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_newdir();
    for (const std::string& n : c.names) harness::write_file(to_ + n, "left from before");
    const std::map<std::string, std::string> before = listing(to_);
    harness::ProcessResult r = salvage();
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    const std::map<std::string, std::string> after = listing(to_);
    if (c.code == 0) {
      EXPECT_EQ(after.size(), 3u);
      for (const char* n : FINAL_NAMES) EXPECT_NE(after.at(n), "left from before") << n;
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(SalvageOutput, NewFilesTakeTheDamagedFilesPermissionBits) {
  using P = fs::perms;
  struct Case {
    P ixp, ix1, dat;
  };
  const P rw = P::owner_read | P::owner_write;
  const Case cases[] = {
      {rw, rw, rw},
      {rw | P::group_read, rw | P::group_read, rw | P::group_read},
      {P::owner_read | P::group_read | P::others_read, P::owner_read, P::owner_read},
      {rw | P::others_read, rw | P::group_all, rw | P::group_write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.ixp)) + " " + std::to_string(static_cast<int>(c.ix1)) + " " +
                 std::to_string(static_cast<int>(c.dat)));
    fresh_newdir();
    fs::permissions(from_ + "ACCT.IXP", c.ixp);
    fs::permissions(from_ + "ACCT.IX1", c.ix1);
    fs::permissions(from_ + "ACCT.DAT", c.dat);
    harness::ProcessResult r = salvage();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(fs::status(to_ + "ACCT.IXP").permissions(), c.ixp);
    EXPECT_EQ(fs::status(to_ + "ACCT.IX1").permissions(), c.ix1);
    EXPECT_EQ(fs::status(to_ + "ACCT.DAT").permissions(), c.dat);
  }
}

// The lock kv2zv holds on the directory it converts into keeps a salvage out
// of it, and nothing there changes; once let go, the salvage runs.
TEST_F(SalvageOutput, RefusedWhileAConversionUsesNewdir) {
  ASSERT_EQ(dos_lock((to_ + LOCK_NAME).c_str()), DosLock::locked);
  harness::ProcessResult r = salvage();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "ACCT: nothing saved: another conversion is using the files in " + std::string(NEW_ARG) + "\n");
  EXPECT_EQ(listing(to_).size(), 1u) << "the lock alone";
  dos_unlock();
  r = salvage();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(listing(to_).size(), 3u) << "the new files, and the lock gone with the salvage";
}

}  // namespace
