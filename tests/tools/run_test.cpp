// isamtool run: the JSON lines for each command, the tool's own limits and
// malformed lines, files it cannot open.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "isam/verify.h"
#include "tests/isam/isam_test_util.h"
#include "tests/tools/run_script.h"
#include "tests/verify/fixture.h"

using namespace isamtest;

namespace {

// Feeds scripts of isamtool commands to isamtool_run through run_script and compares the JSON
// lines that come back by their position. Each command gives one line, so a command put into a
// script moves every expectation after it; comments and blank lines give none. Open files and
// their cursors last from line to line within a script, so the order of its commands is part of
// what is tested. An "error" line comes from the tool refusing the command, while "result" and
// "status" report what a command that ran came to.
class RunTest : public EngineTest {};

TEST_F(RunTest, CommandsPrintOneJsonLineEach) {
  // The primary key is the first 2 bytes and the secondary key the byte at offset 3, so r1 (1000,
  // 33) and r2 (2000, 22) sort in opposite orders on the two indexes. A cursor moved on the wrong
  // index would deliver the wrong record.
  Bytes r1(20, 0), r2(20, 0);
  r1[0] = 0x10, r1[3] = 0x33, r1[19] = 0xAB;
  r2[0] = 0x20, r2[3] = 0x22;
  std::string s =
      "# a comment, then a blank line\n\n"
      "create 1 " + dir + " T 2 0 20 1 1 3 1\n"
      "open 1 " + dir + " T\n"
      "add 1 " + hex(r1) + "\n"
      "add 1 20000022\n"            // padded with zeros to 20 bytes
      "add 1 1000\n"                 // duplicate primary key
      "position 1 0 3 00\n"
      "next 1 0\n"
      "next 1 0\n"
      "next 1 0\n"
      "prev 1 1\n"
      "read 1 0 15\n"
      "read 1 0 05\n"
      "nextkey 1 1\n"
      "position 1 0 1 77\n"
      "close 1\n"
      "autoreopen 0\n"
      "reopen\n";
  // The two reads miss differently. Key 15, padded to 1500, falls between 1000 and 2000: status 3
  // comes with the record of the next lower key, r1. Key 05 lies below both, so there is no lower
  // record: 3 appears twice and the data is 20 zero bytes. The nextkey line has one zero byte, the
  // length of the secondary key, because the prev before it left that cursor on the last entry.
  std::vector<std::string> want = {
      R"({"result":1,"status":[]})",
      R"({"result":1,"status":[]})",
      R"({"result":1,"status":[]})",
      R"({"result":1,"status":[]})",
      R"({"result":0,"status":[4]})",
      R"({"result":1,"status":[]})",
      R"({"result":1,"status":[],"data":")" + hex(r1) + "\"}",
      R"({"result":1,"status":[],"data":")" + hex(r2) + "\"}",
      R"({"result":0,"status":[1],"data":")" + std::string(40, '0') + "\"}",
      R"({"result":1,"status":[],"data":")" + hex(r1) + "\"}",
      R"({"result":0,"status":[3],"data":")" + hex(r1) + "\"}",
      R"({"result":0,"status":[3,3],"data":")" + std::string(40, '0') + "\"}",
      R"({"result":0,"status":[1],"data":"00"})",
      R"({"result":0,"status":[3]})",
      R"({"result":null,"status":[]})",
      R"({"result":null,"status":[]})",
      R"({"result":null,"status":[]})",
  };
  // On the secondary index (key byte 3) r2 (0x22) comes before r1 (0x33);
  // a fresh cursor's prev delivers the last entry, r1.
  std::vector<std::string> got = run_script(s);
  // Ends the test on a wrong count, since the loop below indexes got by want's size.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;
}

// With a record length of 0 the key is all there is: 6162 is padded to the 3-byte key 616200, and
// next delivers key bytes where it would otherwise deliver a record. Opening a number that is
// already open gives -2, and a key length of 31 is refused with -100.
TEST_F(RunTest, KeysOnlyFilesAndOldStatusCodes) {
  std::string s =
      "create 0 " + dir + " K 3 0 0 1 0\n"
      "open 0 " + dir + " K\n"
      "add 0 6162\n"
      "nextkey 0 0\n"
      "next 0 0\n"
      "open 0 " + dir + " K\n"
      "open 2 " + dir + " MISSING\n"
      "create 3 - X 31 0 20 1 0\n";
  std::vector<std::string> got = run_script(s);
  std::vector<std::string> want = {
      R"({"result":1,"status":[]})",
      R"({"result":1,"status":[]})",
      R"({"result":1,"status":[]})",
      R"({"result":65535,"status":[],"data":"616200"})",
      R"({"result":0,"status":[1],"data":"000000"})",
      R"({"result":0,"status":[-2]})",
      R"({"result":0,"status":[-4,-101]})",
      R"({"result":0,"status":[-100]})",
  };
  ASSERT_EQ(got, want);
}

// Bad numbers, an index the file does not have, odd or non-hex digits and an offset without its
// length are each answered with an error. The last next finds file 0 still open and still empty,
// so none of the refused adds stored a record.
TEST_F(RunTest, TheToolKeepsTheCallersLimits) {
  std::string s =
      "create 0 " + dir + " T 2 0 20 1 0\n"
      "open 0 " + dir + " T\n"
      "next 6 0\n"
      "next -1 0\n"
      "add 4 00\n"
      "next 0 1\n"
      "read 0 -1 00\n"
      "add 0 abc\n"
      "add 0 zz\n"
      "position 0 0 x 00\n"
      "frobnicate 1\n"
      "open 0\n"
      "create 0 " + dir + " T 2 0 20 1 1 3\n"
      "close 9\n"
      "next 0 0\n";
  std::vector<std::string> got = run_script(s);
  ASSERT_EQ(got.size(), 15u);
  EXPECT_EQ(got[0], R"({"result":1,"status":[]})");
  EXPECT_EQ(got[1], R"({"result":1,"status":[]})");
  // Only the start of the line is compared, which leaves the wording of these messages free to
  // change.
  for (size_t i = 2; i < 14; ++i) EXPECT_EQ(got[i].rfind("{\"error\":\"", 0), 0u) << got[i];
  EXPECT_EQ(got[14], R"({"result":0,"status":[1],"data":")" + std::string(40, '0') + "\"}")
      << "the run went on after the errors";
}

// Each command takes its own number of arguments: one fewer or one more is
// refused before anything runs; an unknown word is named as such.
TEST_F(RunTest, EachCommandTakesItsNumberOfArguments) {
  // The number is the count of arguments after the command word. create is not in the table
  // because its count varies: 8, plus an offset and a length for each secondary index, so 10 with
  // one.
  const std::pair<const char*, int> commands[] = {
      {"open", 3},     {"close", 1}, {"add", 2},     {"delete", 2},  {"update", 3},     {"position", 4},
      {"next", 2},     {"prev", 2},  {"nextkey", 2}, {"read", 3},    {"autoreopen", 1}, {"reopen", 0},
  };
  std::string script;
  int lines = 0;
  for (const auto& [name, n] : commands) {
    for (int args : {n - 1, n + 1}) {
      // reopen takes no arguments, so it has no "one fewer" case and adds one line where the
      // others add two: 23 in all.
      if (args < 0) continue;
      script += name;
      for (int i = 0; i < args; ++i) script += " 0";
      script += "\n";
      ++lines;
    }
  }
  script += "create 0 " + dir + " T 2 0 20\n";                 // fewer than 8
  script += "create 0 " + dir + " T 2 0 20 1 1 4 2 9\n";       // 1 secondary but 2 pairs
  // Has the 3 arguments open takes, so only the capital letter can be the reason for the refusal:
  // command words are matched by case.
  script += "Open 0 " + dir + " T\n";
  std::vector<std::string> got = run_script(script);
  ASSERT_EQ(got.size(), size_t(lines + 3));
  for (int i = 0; i < lines + 2; ++i) EXPECT_EQ(got[size_t(i)], R"({"error":"wrong number of arguments"})") << i;
  EXPECT_EQ(got[size_t(lines + 2)], R"({"error":"unknown command"})");
}

// The long line must give exactly one error. Were its tail read as a further command, there would
// be a third line and close's answer would move.
TEST_F(RunTest, OverlongLinesAreErrors) {
  std::string s = "add 0 " + std::string(9000, 'a') + "\n" + "close 0\n";
  std::vector<std::string> got = run_script(s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("{\"error\":", 0), 0u);
  EXPECT_EQ(got[1], R"({"result":null,"status":[]})");
}

// The second delete of the same record finds nothing and gives 3. The update from (3, 7) to (1, 1)
// meets the primary key record 1 already holds and gives 4, but by then its old record is gone, so
// record 1 alone is left at the end.
TEST_F(RunTest, DeletesAndUpdates) {
  std::string script = "create 0 " + dir + " T 8 0 138 4 1 8 9\nopen 0 " + dir + " T\n";
  for (uint64_t k = 1; k <= 3; ++k) script += "add 0 " + hex(acct_record(k, k)) + "\n";
  script += "delete 0 " + hex(acct_record(2, 2)) + "\n";
  script += "delete 0 " + hex(acct_record(2, 2)) + "\n";
  script += "update 0 " + hex(acct_record(3, 3)) + " " + hex(acct_record(3, 7)) + "\n";
  script += "update 0 " + hex(acct_record(3, 7)) + " " + hex(acct_record(1, 1)) + "\n";
  script += "update 0 " + hex(acct_record(3, 7)) + "\n";
  script += "next 0 1\nclose 0\n";
  const std::vector<std::string> lines = run_script(script);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[5], "{\"result\":1,\"status\":[]}");
  EXPECT_EQ(lines[6], "{\"result\":0,\"status\":[3]}");
  EXPECT_EQ(lines[7], "{\"result\":1,\"status\":[]}");
  EXPECT_EQ(lines[8], "{\"result\":0,\"status\":[4]}") << "the old record stays deleted";
  EXPECT_EQ(lines[9], "{\"error\":\"wrong number of arguments\"}");
  EXPECT_EQ(lines[10], "{\"result\":1,\"status\":[],\"data\":\"" + hex(acct_record(1, 1)) + "\"}");
  // The script closes the file before this check reads it from disk. Zero problems means the
  // failed update left the indexes and the data file in agreement.
  EXPECT_EQ(isam::verify_indexed_file(dir.c_str(), "T", nullptr, nullptr), 0);
}

// A file the engine cannot open is a status on the open's line (the header
// it cannot use, the data file it cannot find, no file at all), and the run
// goes on to open a sound one in the same file number.
TEST_F(RunTest, FilesThatCannotBeOpenedAreStatusesAndTheRunGoesOn) {
  // All four opens use number 0. A failed open has to leave the number free, or the next one would
  // answer -2 as for a file already open.
  verify_fixture::Fixture garbage, no_data, sound;
  std::fill(garbage.ixp.begin() + H_INDEX_NO, garbage.ixp.begin() + H_RESERVED, 0x47);
  garbage.write(dir, "GARBAGE");
  no_data.write_dat = false;
  no_data.write(dir, "NODATA");
  sound.write(dir, "TESTFIL");
  const std::vector<std::string> got = run_script("open 0 " + dir + " GARBAGE\nopen 0 " + dir + " NODATA\nopen 0 " +
                                                  dir + " MISSING\nopen 0 " + dir + " TESTFIL\nnext 0 0\n");
  // next on the primary index delivers the lowest key, whose record is found through slot(0); the
  // expected bytes are cut from the fixture's own data image.
  const size_t first = verify_fixture::Fixture::slot_off(verify_fixture::Fixture::slot(0));
  const Bytes record(sound.dat.begin() + long(first), sound.dat.begin() + long(first + verify_fixture::REC));
  const std::vector<std::string> want = {
      R"({"result":0,"status":[-4,-101]})",
      R"({"result":0,"status":[-102]})",
      R"({"result":0,"status":[-4,-101]})",
      R"({"result":1,"status":[]})",
      R"({"result":1,"status":[],"data":")" + hex(record) + "\"}",
  };
  EXPECT_EQ(got, want);
}

}  // namespace
