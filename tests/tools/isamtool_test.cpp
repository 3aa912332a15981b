// isamtool's info, check and dump over the fixture file, in-process and as the
// program; the directory argument; files that cannot be opened or are damaged.
#include "tools/isamtool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <utility>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "tests/harness/process.h"
#include "tests/tools/tool_test.h"
#include "tests/verify/fixture.h"
#include "tools/isamtool_text.h"

namespace fs = std::filesystem;
using namespace verify_fixture;
using namespace isamtool_test;

namespace {

TEST_F(IsamtoolTest, CheckExitsZeroWhenSoundAndOneWithEachProblemOnALine) {
  Fixture f;
  f.write(dir_);
  std::string out;
  EXPECT_EQ(run([&](FILE* o) { return isamtool_check(dirtext_.c_str(), "TESTFIL", o); }, &out), 0);
  EXPECT_EQ(out, dirtext_ + "TESTFIL: sound\n");

  put16(f.ixp, link_at(5), 4);  // free-node list cycle
  put16(f.dat, Fixture::free_link_off(21), 22);  // free chain cycle
  f.write(dir_);
  EXPECT_EQ(run([&](FILE* o) { return isamtool_check(dirtext_.c_str(), "TESTFIL", o); }, &out), 1);
  auto l = lines(out);
  ASSERT_EQ(l.size(), 3u) << out;
  EXPECT_EQ(l[2], dirtext_ + "TESTFIL: 2 problems");
}

TEST_F(IsamtoolTest, InfoShowsHeadersAndCounts) {
  Fixture f;
  f.write(dir_);
  std::string out;
  EXPECT_EQ(run([&](FILE* o) { return isamtool_info(dirtext_.c_str(), "TESTFIL", o); }, &out), 0);
  EXPECT_NE(out.find("TESTFIL.IXP: 3072 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("key_len 30  entry_len 34  order 7"), std::string::npos) << out;
  EXPECT_NE(out.find("last_node 5  root_node 3  free_node 4"), std::string::npos) << out;
  EXPECT_NE(out.find("entries 20  tree nodes 3  depth 2  free nodes 2"), std::string::npos) << out;
  EXPECT_NE(out.find("TESTFIL.IX1: 1024 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("next_new 23  free_head 22  grow_count 2"), std::string::npos) << out;
  EXPECT_NE(out.find("slots in use 20  free slots 2"), std::string::npos) << out;
  EXPECT_NE(out.find("\nsound\n"), std::string::npos) << out;

  EXPECT_EQ(run([&](FILE* o) { return isamtool_info(dirtext_.c_str(), "NOSUCH", o); }, &out), 1);
  EXPECT_EQ(out, dirtext_ + "NOSUCH.IXP: not read (see the problems below)\n1 problem:\n  " + dirtext_ +
                     "NOSUCH.IXP: cannot be opened: No such file or directory\n");
}

TEST_F(IsamtoolTest, DumpListsRecordsInTheOrderOfTheIndex) {
  Fixture f;
  f.write(dir_);
  std::string out;
  EXPECT_EQ(run([&](FILE* o) { return isamtool_dump(dirtext_.c_str(), "TESTFIL", 0, o, stderr); }, &out), 0);
  auto l = lines(out);
  ASSERT_EQ(l.size(), size_t(NREC));
  for (int i = 0; i < NREC; ++i) {
    uint16_t s = Fixture::slot(i);
    EXPECT_EQ(l[size_t(i)], std::to_string(s) + " " + hexof(f.dat.data() + Fixture::slot_off(s), REC));
  }
  EXPECT_EQ(run([&](FILE* o) { return isamtool_dump(dirtext_.c_str(), "TESTFIL", 1, o, stderr); }, &out), 0);
  l = lines(out);
  ASSERT_EQ(l.size(), size_t(NREC));
  // secondary key 0 belongs to records 0, 5, 10, 15: slots 1, 16, 11, 6 in slot order
  EXPECT_EQ(l[0].substr(0, 2), "1 ");
  EXPECT_EQ(l[1].substr(0, 2), "6 ");
  EXPECT_EQ(l[2].substr(0, 3), "11 ");
  EXPECT_EQ(l[3].substr(0, 3), "16 ");
  EXPECT_EQ(run([&](FILE* o) { return isamtool_dump(dirtext_.c_str(), "TESTFIL", 2, o, stderr); }, &out), 1);
  EXPECT_EQ(out, "");
}

TEST_F(IsamtoolTest, DumpOfADamagedTreeShowsWhatCanBeReachedAndFails) {
  Fixture f;
  put16(f.ixp, Fixture::pentry_off(3, 0), 3);  // the root's subtree is the root itself
  f.dat[Fixture::slot_off(Fixture::slot(4)) + 1] ^= 0xff;  // does not stop a dump
  f.write(dir_);
  std::string out;
  EXPECT_EQ(run([&](FILE* o) { return isamtool_dump(dirtext_.c_str(), "TESTFIL", 0, o, stderr); }, &out), 1);
  EXPECT_EQ(lines(out).size(), 10u) << out;
}

TEST(IsamtoolDirText, DirectoriesWithOrWithoutTheirSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"-", ""},           {"", ""},
      {"z", "z/"},         {"/tmp/x", "/tmp/x/"},     {"/tmp/x/", "/tmp/x/"},
      {"A:", "A:\\"},      {"a:", "a:\\"},            {"A:\\", "A:\\"},
      {"C:\\KESTROVA", "C:\\KESTROVA\\"},           {"C:\\KESTROVA\\", "C:\\KESTROVA\\"},
      {"..\\data", "..\\data\\"}, {"1:x", "1:x/"},  // not a drive letter
  };
  for (const auto& [arg, want] : cases) {
    char out[ISAMTOOL_DIR_CAP];
    ASSERT_TRUE(isamtool_dir_text(arg, out, sizeof out)) << arg;
    EXPECT_STREQ(out, want) << arg;
  }
  char small[4];
  EXPECT_TRUE(isamtool_dir_text("ab", small, sizeof small));
  EXPECT_FALSE(isamtool_dir_text("abc", small, sizeof small));
}

// The program itself: every way of naming the directory finds the files, and
// a file that is not there is named by the whole path tried.
TEST_F(IsamtoolTest, TheDirectoryArgumentIsMappedAsKv2zvMapsIt) {
  Fixture f;
  fs::create_directories(dir_ / "SUB");
  f.write(dir_ / "SUB");
  const std::string root = dir_.string();
  const std::string dirs[] = {root + "/SUB", root + "/SUB/", "V:\\SUB", "V:\\SUB\\", "v:sub", "SUB", "-"};
  for (const std::string& d : dirs) {
    harness::ProcessOptions o;
    o.args = {"check", d, "testfil"};
    o.env = {{"KV_DRIVE_V", root}};
    o.cwd = d == "-" ? root + "/SUB" : root;
    harness::ProcessResult r = harness::run_process(ISAMTOOL, o);
    EXPECT_EQ(r.exit_code, 0) << d << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(": sound\n"), std::string::npos) << d << "\n" << r.out;
  }
  const std::pair<std::string, std::string> missing[] = {
      {root + "/nowhere", root + "/nowhere/TESTFIL.IXP: cannot be opened: No such file or directory"},
      {"V:\\NOWHERE", "V:\\NOWHERE\\TESTFIL.IXP: cannot be opened: No such file or directory (host path " + root +
                          "/NOWHERE/TESTFIL.IXP)"},
      {"W:", "W:\\TESTFIL.IXP: cannot be opened: drive W: is not mapped (KV_DRIVE_W names no directory)"},
  };
  for (const auto& [d, line] : missing) {
    harness::ProcessOptions o;
    o.args = {"info", d, "TESTFIL"};
    o.env = {{"KV_DRIVE_V", root}};
    o.unset_env = {"KV_DRIVE_W"};
    harness::ProcessResult r = harness::run_process(ISAMTOOL, o);
    EXPECT_EQ(r.exit_code, 1) << d;
    EXPECT_NE(r.out.find("  " + line + "\n"), std::string::npos) << d << "\n" << r.out;
  }
}

// A file that cannot be opened is named with the host's reason, by every
// command: check, info and dump on the line of the problem, salvage in its
// refusal.
TEST_F(IsamtoolTest, EveryCommandSaysWhyAFileCannotBeOpened) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& ix1)> make;
    const char* reason;
    bool few_descriptors;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& ix1) { fs::remove(ix1); }, "No such file or directory", false},
      {"a directory", [](const fs::path& ix1) { fs::remove(ix1); fs::create_directory(ix1); }, "Is a directory", false},
      {"unreadable", [](const fs::path& ix1) { fs::permissions(ix1, fs::perms::none); }, "Permission denied", false},
      // Limits from a few descriptors up: at one of them NAME.IXP opens and
      // NAME.IX1 finds none left.
      {"out of descriptors", [](const fs::path&) {}, "Too many open files", true},
  };
  fs::create_directories(dir_ / "new");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture().write(dir_);
    c.make(dir_ / "TESTFIL.IX1");
    if (std::string(c.what) == "unreadable" && std::ifstream(dir_ / "TESTFIL.IX1").is_open()) continue;  // root
    for (const std::string cmd : {"check", "info", "dump", "salvage"}) {
      SCOPED_TRACE(cmd);
      // check, info and dump on the problem's line; salvage in its refusal.
      const std::string want = cmd == "salvage" ? "TESTFIL.IX1, which cannot be opened: " + std::string(c.reason) + "\n"
                                                : dirtext_ + "TESTFIL.IX1: cannot be opened: " + c.reason + "\n";
      bool said = false;
      std::string text;
      for (int limit = c.few_descriptors ? 4 : 0; limit <= (c.few_descriptors ? 16 : 0) && !said; ++limit) {
        harness::ProcessOptions o;
        o.args = {"-c", (limit > 0 ? "ulimit -n " + std::to_string(limit) + "; " : std::string()) + "exec \"$@\"",
                  "sh", ISAMTOOL, cmd, dirtext_, "TESTFIL"};
        if (cmd == "salvage") o.args.push_back("new");
        o.cwd = dir_.string();
        harness::ProcessResult r = harness::run_process("/bin/sh", o);
        text = cmd == "dump" ? r.err : r.out;
        said = text.find(want) != std::string::npos;
        if (said) {
          EXPECT_EQ(r.exit_code, 1) << text;
        }
      }
      EXPECT_TRUE(said) << want << "not in:\n" << text;
      EXPECT_TRUE(fs::is_empty(dir_ / "new"));
    }
    std::error_code ignored;
    fs::permissions(dir_ / "TESTFIL.IX1", fs::perms::owner_all, ignored);
  }
}

// Bytes of a hostile file never reach the terminal as they are.
TEST_F(IsamtoolTest, FileContentIsShownWithControlBytesEscaped) {
  const uint8_t name[8] = {'A', 0x1b, '[', '2', 'J', 0x07, 0x9b, 0x7f};
  Fixture f;
  std::copy(name, name + 8, f.ixp.begin());
  f.write(dir_);
  std::string out;
  EXPECT_EQ(run([&](FILE* o) { return isamtool_info(dirtext_.c_str(), "TESTFIL", o); }, &out), 0);
  EXPECT_NE(out.find("file_name \"A\\x1b[2J\\x07\\x9b\\x7f\"\n"), std::string::npos) << out;
  for (char c : out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
  // A directory with control bytes in its name is shown escaped too.
  EXPECT_EQ(run([&](FILE* o) { return isamtool_check("\x1b]0;x\x07/", "TESTFIL", o); }, &out), 1);
  EXPECT_NE(out.find("\\x1b]0;x\\x07/TESTFIL.IXP: cannot be opened"), std::string::npos) << out;
}

// One way to meet damage: info, check and dump all exit 1, and each names the
// file actually at fault, and only that file.
TEST_F(IsamtoolTest, EveryCommandReportsDamageAndExitsOne) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> damage;
    const char* at_fault;  // the extension every problem line names
    const char* problem;
  };
  const Case cases[] = {
      {"garbage primary header", [](Fixture& fx) { std::fill(fx.ixp.begin() + H_INDEX_NO, fx.ixp.begin() + H_RESERVED, 0x47); },
       ".IXP", "n_secondary 18247 lies outside 0..2"},
      {"secondary index missing", [](Fixture& fx) { fx.write_ix1 = false; }, ".IX1", "cannot be opened"},
      {"data file cut", [](Fixture& fx) { fx.dat.resize(512); }, ".DAT", "cannot be read whole"},
      {"tree cycle", [](Fixture& fx) { put16(fx.ixp, Fixture::pentry_off(3, 0), 3); }, ".IXP",
       "node 3 is reached a second time"},
      {"free chain cycle", [](Fixture& fx) { put16(fx.dat, Fixture::free_link_off(21), 22); }, ".DAT",
       "runs into slot 22 a second time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Fixture f;
    c.damage(f);
    f.write(dir_);
    std::string info, check;
    EXPECT_EQ(run([&](FILE* o) { return isamtool_info(dirtext_.c_str(), "TESTFIL", o); }, &info), 1);
    EXPECT_EQ(run([&](FILE* o) { return isamtool_check(dirtext_.c_str(), "TESTFIL", o); }, &check), 1);
    harness::ProcessOptions o;
    o.args = {"dump", dirtext_, "TESTFIL"};
    harness::ProcessResult dump = harness::run_process(ISAMTOOL, o);
    EXPECT_EQ(dump.exit_code, 1);
    // The same problems from each: check's lines, info's indented ones, dump's on standard error.
    std::vector<std::string> problems = lines(check);
    problems.pop_back();  // the count
    ASSERT_FALSE(problems.empty());
    for (const std::string& p : problems) {
      EXPECT_EQ(p.rfind(dirtext_ + "TESTFIL" + c.at_fault + ": ", 0), 0u) << p << "\n" << check;
      EXPECT_NE(info.find("  " + p + "\n"), std::string::npos) << p << "\n" << info;
      EXPECT_NE(dump.err.find(p + "\n"), std::string::npos) << p << "\n" << dump.err;
    }
    EXPECT_NE(check.find(c.problem), std::string::npos) << check;
    EXPECT_EQ(lines(dump.err).size(), problems.size()) << dump.err;
  }
}

// A report that does not reach standard output whole is no success: each
// command, on a sound file, with its output on a full device, says so on
// standard error with the host's reason and ends with status 1.
TEST_F(IsamtoolTest, OutputThatCannotBeWrittenIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this host has no /dev/full";
  Fixture().write(dir_);
  fs::create_directories(dir_ / "new");
  const std::vector<std::vector<std::string>> commands = {
      {"check", "./", "TESTFIL"},     {"info", "./", "TESTFIL"}, {"dump", "./", "TESTFIL"},
      {"dump", "./", "TESTFIL", "1"}, {"salvage", "./", "TESTFIL", "new/"}, {"--help"},
      {"--version"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    harness::ProcessOptions o;
    o.args = {"-c", "exec \"$@\" >/dev/full", "sh", ISAMTOOL};
    o.cwd = dir_.string();  // short directory texts: the engine takes 64 characters at most
    o.args.insert(o.args.end(), args.begin(), args.end());
    harness::ProcessResult r = harness::run_process("/bin/sh", o);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("isamtool: standard output cannot be written: No space left on device\n"), std::string::npos)
        << r.err;
  }
}

// isamtool run as the program: its commands from standard input, a line of
// JSON for each on standard output, exit 0 however the commands fared.
TEST_F(IsamtoolTest, RunReadsItsCommandsFromStandardInput) {
  Fixture f;
  f.write(dir_);
  harness::ProcessOptions o;
  o.args = {"run"};
  // Through a drive: the engine takes directory texts of 64 characters at
  // most, and the scratch directory may be longer.
  o.env = {{"KV_DRIVE_V", dir_.string()}};
  o.input = "open 0 V:\\ TESTFIL\nnext 0 0\nopen 1 V:\\ NOSUCH\nfrobnicate\n";
  harness::ProcessResult r = harness::run_process(ISAMTOOL, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const uint16_t first = Fixture::slot(0);
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                              R"({"result":1,"status":[]})",
                              R"({"result":1,"status":[],"data":")" +
                                  hexof(f.dat.data() + Fixture::slot_off(first), REC) + "\"}",
                              R"({"result":0,"status":[-4,-101]})",
                              R"({"error":"unknown command"})",
                          }))
      << r.out;
}

}  // namespace
