// isamtool's info, check and dump over the fixture file.
#include "tools/isamtool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "tests/verify/fixture.h"

namespace fs = std::filesystem;
using namespace verify_fixture;

namespace {

// Runs the info, check and dump commands on the fixture's files and compares their exit code and
// printed text with what the fixture's layout dictates. A test builds a Fixture, may damage its
// byte images, and writes it into a directory made afresh in SetUp; run() then captures one
// command's output. A change to the images has no effect on a command until write() is called
// again.
class IsamtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and a random number keep two runs at the same time out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("isamtool-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dirtext_ = dir_.string() + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs one command with its output in a temporary file; returns the exit code.
  template <typename F>
  int run(F cmd, std::string* text) {
    FILE* out = tmpfile();
    int rc = cmd(out);
    fflush(out);
    // The stream was just written to, and C requires a reposition before it may be read.
    rewind(out);
    text->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) text->append(buf, n);
    fclose(out);
    return rc;
  }
  static std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  static std::string hexof(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    // The high half of the byte comes first, so 0x7c gives "7c".
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
  }

  fs::path dir_;
  std::string dirtext_;
};

TEST_F(IsamtoolTest, CheckExitsZeroWhenSoundAndOneWithEachProblemOnALine) {
  Fixture f;
  f.write(dir_);
  std::string out;
  EXPECT_EQ(run([&](FILE* o) { return isamtool_check(dirtext_.c_str(), "TESTFIL", o); }, &out), 0);
  EXPECT_EQ(out, "TESTFIL: sound\n");

  // Node 5 ended the list 4 -> 5 -> 0; offset 2 of a node is its link, so the list now runs 4 -> 5
  // -> 4.
  put16(f.ixp, Fixture::node_off(5) + 2, 4);  // free-node list cycle
  put16(f.dat, Fixture::slot_off(21) + 30, 22);  // free chain cycle
  f.write(dir_);
  EXPECT_EQ(run([&](FILE* o) { return isamtool_check(dirtext_.c_str(), "TESTFIL", o); }, &out), 1);
  auto l = lines(out);
  // One line for each of the two cycles, then the line with the total.
  ASSERT_EQ(l.size(), 3u) << out;
  EXPECT_EQ(l[2], "TESTFIL: 2 problems");
}

TEST_F(IsamtoolTest, InfoShowsHeadersAndCounts) {
  Fixture f;
  f.write(dir_);
  std::string out;
  EXPECT_EQ(run([&](FILE* o) { return isamtool_info(dirtext_.c_str(), "TESTFIL", o); }, &out), 0);
  EXPECT_NE(out.find("TESTFIL.IXP: 3072 bytes"), std::string::npos) << out;
  // A 512-byte page less 4 leaves 508 bytes; 508 / 34 is 14 entries, and half of that is order 7.
  EXPECT_NE(out.find("key_len 30  entry_len 34  order 7"), std::string::npos) << out;
  EXPECT_NE(out.find("last_node 5  root_node 3  free_node 4"), std::string::npos) << out;
  // 9 entries in node 1, 10 in node 2 and the separator in node 3 make 20.
  EXPECT_NE(out.find("entries 20  tree nodes 3  depth 2  free nodes 2"), std::string::npos) << out;
  EXPECT_NE(out.find("TESTFIL.IX1: 1024 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("next_new 23  free_head 22  grow_count 2"), std::string::npos) << out;
  EXPECT_NE(out.find("slots in use 20  free slots 2"), std::string::npos) << out;
  EXPECT_NE(out.find("\nsound\n"), std::string::npos) << out;

  EXPECT_EQ(run([&](FILE* o) { return isamtool_info(dirtext_.c_str(), "NOSUCH", o); }, &out), 1);
  EXPECT_EQ(out, "NOSUCH.IXP: missing or unreadable\n");
}

TEST_F(IsamtoolTest, DumpListsRecordsInTheOrderOfTheIndex) {
  Fixture f;
  f.write(dir_);
  std::string out;
  EXPECT_EQ(run([&](FILE* o) { return isamtool_dump(dirtext_.c_str(), "TESTFIL", 0, o); }, &out), 0);
  auto l = lines(out);
  ASSERT_EQ(l.size(), size_t(NREC));
  for (int i = 0; i < NREC; ++i) {
    uint16_t s = Fixture::slot(i);
    EXPECT_EQ(l[size_t(i)], std::to_string(s) + " " + hexof(f.dat.data() + Fixture::slot_off(s), REC));
  }
  EXPECT_EQ(run([&](FILE* o) { return isamtool_dump(dirtext_.c_str(), "TESTFIL", 1, o); }, &out), 0);
  l = lines(out);
  ASSERT_EQ(l.size(), size_t(NREC));
  // secondary key 0 belongs to records 0, 5, 10, 15: slots 1, 16, 11, 6 in slot order
  EXPECT_EQ(l[0].substr(0, 2), "1 ");
  EXPECT_EQ(l[1].substr(0, 2), "6 ");
  EXPECT_EQ(l[2].substr(0, 3), "11 ");
  EXPECT_EQ(l[3].substr(0, 3), "16 ");
  // The fixture has one secondary index, so index 2 must fail without printing a record.
  EXPECT_EQ(run([&](FILE* o) { return isamtool_dump(dirtext_.c_str(), "TESTFIL", 2, o); }, &out), 1);
  EXPECT_EQ(out, "");
}

TEST_F(IsamtoolTest, DumpOfADamagedTreeShowsWhatCanBeReachedAndFails) {
  Fixture f;
  put16(f.ixp, Fixture::pentry_off(3, 0), 3);  // the root's subtree is the root itself
  f.dat[Fixture::slot_off(Fixture::slot(4)) + 1] ^= 0xff;  // does not stop a dump
  f.write(dir_);
  std::string out;
  EXPECT_EQ(run([&](FILE* o) { return isamtool_dump(dirtext_.c_str(), "TESTFIL", 0, o); }, &out), 1);
  // The root's link to node 1 still holds: records 0..8 and the separator, record 9, are printed,
  // while records 10..19 are cut off.
  EXPECT_EQ(lines(out).size(), 10u) << out;
}

}  // namespace
