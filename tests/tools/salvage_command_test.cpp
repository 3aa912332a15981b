// isamtool salvage: what it says came back, and its exit status by what was
// lost, for sound, cut and missing files and for a misused command.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/tools/tool_test.h"
#include "tests/verify/fixture.h"
#include "tools/isamtool.h"

using namespace isamtool_test;
using verify_fixture::Fixture;

namespace {

// The files in the current directory and NEWDIR below it, named relative to
// it: a NEWDIR is a DOS path of at most 64 characters, however long the
// scratch directory's own path.
class SalvageCommandTest : public IsamtoolTest {
 protected:
  void SetUp() override {
    IsamtoolTest::SetUp();
    fs::create_directories(dir_ / "new");
    was_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(was_);
    IsamtoolTest::TearDown();
  }
  // isamtool salvage - TESTFIL NEWDIR (or `name`); the exit status in *rc.
  std::string salvage(const std::string& newdir, int* rc, const char* name = "TESTFIL") {
    std::string out;
    *rc = run([&](FILE* o) { return isamtool_salvage("", name, newdir.c_str(), o); }, &out);
    return out;
  }
  void empty_new() {
    fs::remove_all(dir_ / "new");
    fs::create_directories(dir_ / "new");
  }
  fs::path was_;
  const std::string to_ = "new/";
};

TEST_F(SalvageCommandTest, SaysWhatCameBackAndExitsByLosses) {
  Fixture f;
  f.write(dir_);
  int rc = -1;
  std::string out = salvage(to_.substr(0, to_.size() - 1), &rc);  // NEWDIR without its separator
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("TESTFIL: 20 records brought back into " + to_ + "\n"), out.npos) << out;
  EXPECT_NE(out.find("TESTFIL: 2 slots left out: 2 released (slots "), out.npos) << out;
  EXPECT_NE(out.find("TESTFIL: no key repeated\n"), out.npos) << out;
  EXPECT_NE(out.find("TESTFIL: every record the data file held came back\n"), out.npos) << out;

  // NEWDIR now holds TESTFIL's files; a missing NEWDIR; a bad name: misuse.
  EXPECT_NE(salvage(to_, &rc).find("already holds TESTFIL.IXP"), std::string::npos);
  EXPECT_EQ(rc, 2);
  out = salvage(to_ + "nosuch/", &rc);
  EXPECT_NE(out.find("is not an existing directory"), std::string::npos) << out;
  EXPECT_EQ(rc, 2);
  salvage(to_ + "nosuch/", &rc, "TOOLONGNAME");
  EXPECT_EQ(rc, 2);

  // Records lost with the end of the data file: exit 1, and the count says how many.
  empty_new();
  f.dat.resize(512);
  f.write(dir_);
  out = salvage(to_, &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("cut off, beyond the end of the data file"), out.npos) << out;
  EXPECT_NE(out.find("of the data file lost\n"), out.npos) << out;

  // Nothing to save: exit 1 with why, and NEWDIR stays empty.
  empty_new();
  f.write_dat = false;
  f.write(dir_);
  out = salvage(to_, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out,
            "TESTFIL: nothing saved: TESTFIL.DAT cannot be opened: No such file or directory; the records live there\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "new"));
}

}  // namespace
