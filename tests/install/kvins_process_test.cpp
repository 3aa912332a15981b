// kvins as the installation procedure runs it: a real process in a scratch
// directory, its exit code, its output and the bytes of KVUIFIL.DAT afterwards.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#include "records/uirec.h"
#include "tests/install/kvins_run.h"

namespace {

using harness::file_exists;
using harness::ProcessResult;
using harness::read_file;
using harness::remove_tree;
using harness::write_file;

// Checks kvins from outside: a test plants files in a fresh directory, runs the program there with
// chosen arguments and piped keys, then compares exit code, output and file bytes. The record
// comes from fixture_record with TAIL behind it, and expected() gives the same bytes with the few
// changes a run may make, so one comparison catches a missing change as well as a stray one.
// page_text builds the question pages, and is_ack accepts the reply whose last word varies.
const char* const ACK_WORDS[] = {"Good", "Fine", "Thank you", "Okay", "Alright"};

// A record whose every byte differs from what kvins stores there, followed by
// bytes beyond the record that must survive every rewrite.
std::string fixture_record() {
  // The multiplier is odd, so any 256 neighbouring bytes are all different and a shifted or
  // swapped byte shows up: offset 0 holds 11, offset 1 holds 48, offset 7 holds 270 & 0xFF = 14.
  std::string r(uirec::SIZE, '\0');
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return r;
}
// Makes the file longer than uirec::SIZE, so a run that cut the file to the record's length would
// fail the comparison.
const std::string TAIL = "bytes beyond the record, kept as they are\x01\x02";

// The line break goes before each line, not after it: {"a", "b"} gives "\r\na\r\nb". A page
// therefore ends right behind its last line, where bells and the echoed answer follow with no
// break between.
std::string page_text(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "\r\n" + l;
  return s;
}

// Compared byte for byte with the program's output, misspellings included, so correcting a word
// here alone makes the usage test fail.
const std::vector<std::string> USAGE = {
    "Kestrova INSTALL UTILITY",
    "usage \"KVINS n <RETURN>\", where if n = ",
    "    1: it sets the uirec.disktype to SINGLE_FLOP",
    "    2: it sets the uirec.disktype to FLOPPY",
    "    3: it sets the uirec.disktype to HARD_DISK",
    "    4: displays a monitor type question and sets the uirec.screencolor",
    "        (M)onochrome -> 0",
    "        (C)GA        -> 2",
    "        (E)GA        -> 1",
    "        (V)GA        -> 1",
    "    5: asks which drive to insall on and sets the DOS ERRORLEVEL to a",
    "       number such that 'A' = 1, 'B' = 2, 'C' = 3, etc.",
    "    9: sets uirec.installed to TRUE",
    "    0: sets uirec.installed to FALSE",
    "    W: creates the file WRITE.TST to be EXIST tested (write-protected-",
    "       diskette test).",
    "    P: first asks if the user has a printer, and if 'Y' then tells the",
    "       user to turn it ON.  KVINS then does a prtr_redy to see if it works",
    "       on this system and sets the uirec.use_prtr_redy_test appropiatelty.",
};
// The " " entries are lines holding one blank, not empty lines, and the blank at the end of the
// question counts too; both are part of the exact comparison.
const std::string MONITOR_PAGE = page_text({
    "(M = Monochrome   C = CGA color   E = EGA color   V = VGA color)", " ",
    "What kind of monitor do you have ? "});
const std::string DRIVE_PAGE = page_text({
    "What is the letter designation of the hard disk on which to install Kestrova ? ", " ",
    "(If uncertain, enter \"C\") "});
const std::string PRINTER_PAGE = page_text({"Do you have a printer ? "});
const std::string PRINTER_ON_PAGE = page_text({
    "Please turn your printer on and set it ready to print.", "Press F1 when ready.", " ",
    "(NOTE: Nothing will actually be printed, but the printer should be", "ready to print.)"});

// True when `out` is `prefix`, then c, an empty line, one of the five words
// and a line break: an acknowledgement of c.
::testing::AssertionResult is_ack(const std::string& out, const std::string& prefix, char c) {
  // Must come before the substr below, which throws when the output is shorter than the prefix;
  // compare just reports a difference then.
  if (out.compare(0, prefix.size(), prefix) != 0)
    return ::testing::AssertionFailure() << "output does not start with the expected text:\n" << out;
  std::string rest = out.substr(prefix.size());
  for (const char* w : ACK_WORDS) {
    // The whole remainder has to match, so output after the word fails as well. For 'E' one
    // accepted remainder is "E\r\n\r\nGood\r\n".
    if (rest == std::string(1, c) + "\r\n\r\n" + w + "\r\n") return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not an acknowledgement of '" << c << "': [" << rest << "]";
}

// Gives every test a directory of its own, so files left by one test can't be seen by another. The
// record is not planted here, because some tests need it missing, short or under another name;
// they call put_record or write_file themselves.
class KvinsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harness::make_temp_dir("kvins-test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { remove_tree(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put_record(const std::string& name = "KVUIFIL.DAT") {
    write_file(path(name), fixture_record() + TAIL);
  }
  std::string record_file(const std::string& name = "KVUIFIL.DAT") const {
    return read_file(path(name));
  }
  // The fixture file with the given bytes changed.
  static std::string expected(std::vector<std::pair<size_t, uint8_t>> changes) {
    // Offsets count from the start of the file. An empty list gives the planted file itself, which
    // is how tests state that nothing was written.
    std::string r = fixture_record() + TAIL;
    for (auto [off, v] : changes) r[off] = static_cast<char>(v);
    return r;
  }

  std::string dir_;
};

// One command line and the single byte it may change. With offset at SIZE_MAX the value is ignored
// and the file must stay as planted.
struct ArgCase {
  std::vector<std::string> args;
  size_t offset;   // the byte that changes; SIZE_MAX when none
  uint8_t value;
};

TEST_F(KvinsRun, EveryArgumentWithoutQuestionSetsItsByteOnly) {
  const size_t NONE = SIZE_MAX;
  // "35" acts as 3 and "1" "9" acts as 1 alone, so only the first character of the first argument
  // counts. "/3" does nothing, as a leading slash is not skipped, and "\xe9" covers a byte that is
  // negative where char is signed.
  const std::vector<ArgCase> cases = {
      {{"1"}, uirec::DISKTYPE, uirec::SINGLE_FLOP},
      {{"2"}, uirec::DISKTYPE, uirec::FLOPPY},
      {{"3"}, uirec::DISKTYPE, uirec::HARD_DISK},
      {{"35"}, uirec::DISKTYPE, uirec::HARD_DISK},
      {{"1", "9"}, uirec::DISKTYPE, uirec::SINGLE_FLOP},
      {{"9"}, uirec::INSTALLED, uirec::TRUE},
      {{"0"}, uirec::INSTALLED, uirec::FALSE},
      {{"6"}, NONE, 0},
      {{"7"}, NONE, 0},
      {{"8"}, NONE, 0},
      {{"X"}, NONE, 0},
      {{"/3"}, NONE, 0},
      {{"\xe9"}, NONE, 0},
  };
  for (const ArgCase& c : cases) {
    std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    SCOPED_TRACE("kvins " + label);
    // Planted anew for each case; otherwise the byte set by the case before would still differ
    // from the fixture.
    put_record();
    ProcessResult r = run_kvins(dir_, c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    if (c.offset == NONE) {
      EXPECT_EQ(record_file(), expected({}));
    } else {
      EXPECT_EQ(record_file(), expected({{c.offset, c.value}}));
    }
    EXPECT_FALSE(file_exists(path("WRITE.TST")));
  }
}

TEST_F(KvinsRun, RewritingAnUnchangedValueLeavesTheSameBytes) {
  std::string rec = fixture_record() + TAIL;
  // The fixture's own byte here differs from what kvins stores, so the value that argument 9
  // writes is put in beforehand.
  rec[uirec::INSTALLED] = 1;
  write_file(path("KVUIFIL.DAT"), rec);
  ProcessResult r = run_kvins(dir_, {"9"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(record_file(), rec);
}

TEST_F(KvinsRun, LowerCaseFileNameIsUsedAndNoTwinIsMade) {
  put_record("kvuifil.dat");
  ProcessResult r = run_kvins(dir_, {"3"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(record_file("kvuifil.dat"), expected({{uirec::DISKTYPE, uirec::HARD_DISK}}));
  // On a file system that tells letter case apart, opening only the upper-case name would miss the
  // planted file or leave a second one beside it.
  EXPECT_FALSE(file_exists(path("KVUIFIL.DAT")));
}

TEST_F(KvinsRun, NoArgumentShowsTheUsagePageAndTouchesNothing) {
  put_record();
  ProcessResult r = run_kvins(dir_, {});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, page_text(USAGE));
  EXPECT_EQ(record_file(), expected({}));
}

TEST_F(KvinsRun, MissingFileIsNeverCreated) {
  for (const char* arg : {"1", "2", "3", "9", "0"}) {
    SCOPED_TRACE(arg);
    ProcessResult r = run_kvins(dir_, {arg});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(path("KVUIFIL.DAT")));
  }
  // The arguments that ask a question are tried too, with answers that carry them through to the
  // point of storing a value.
  ProcessResult m = run_kvins(dir_, {"4"}, "v");
  EXPECT_EQ(m.exit_code, 0);
  ProcessResult p = run_kvins(dir_, {"P"}, "y;", {{"KV_PRINTER", "/nonexistent/lp"}});
  EXPECT_EQ(p.exit_code, 0);
  EXPECT_FALSE(file_exists(path("KVUIFIL.DAT")));
}

TEST_F(KvinsRun, ShortFileIsReadAsFarAsItGoesAndWrittenBackWhole) {
  // The lengths must not exceed uirec::SIZE: the subtraction that sizes the zero fill below is
  // unsigned and would wrap to a huge count.
  for (size_t len : {size_t{0}, size_t{20}, size_t{100}, uirec::SIZE - 1}) {
    SCOPED_TRACE(len);
    std::string part = fixture_record().substr(0, len);
    write_file(path("KVUIFIL.DAT"), part);
    ProcessResult r = run_kvins(dir_, {"2"});
    EXPECT_EQ(r.exit_code, 0);
    // What the file lacked comes back as zeros: with 20 bytes planted, the result is those 20 and
    // then SIZE - 20 zeros. The disk type is patched last, since its offset may fall in either
    // part.
    std::string want = part + std::string(uirec::SIZE - len, '\0');
    want[uirec::DISKTYPE] = uirec::FLOPPY;
    EXPECT_EQ(record_file(), want);
  }
}

TEST_F(KvinsRun, ReadOnlyFileIsLeftAlone) {
  put_record();
  std::error_code ec;
  std::filesystem::permissions(path("KVUIFIL.DAT"), std::filesystem::perms::owner_read |
                               std::filesystem::perms::group_read | std::filesystem::perms::others_read, ec);
  ASSERT_FALSE(ec) << ec.message();
  // Some accounts, such as root, can write despite the mode, and then the run would rightly change
  // the file.
  if (harness::opens_for_writing(path("KVUIFIL.DAT"))) GTEST_SKIP() << "running with rights that ignore file modes";
  ProcessResult r = run_kvins(dir_, {"3"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(record_file(), expected({}));
}

TEST_F(KvinsRun, WriteTstIsCreatedEmpty) {
  for (const char* arg : {"W", "w"}) {
    SCOPED_TRACE(arg);
    write_file(path("WRITE.TST"), "old contents");
    ProcessResult r = run_kvins(dir_, {arg});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    // Checked separately because read_file also returns "" for a file that is not there.
    EXPECT_TRUE(file_exists(path("WRITE.TST")));
    EXPECT_EQ(read_file(path("WRITE.TST")), "");
  }
  remove_tree(path("WRITE.TST"));
  ProcessResult r = run_kvins(dir_, {"W"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(path("WRITE.TST")), "");
}

TEST_F(KvinsRun, WriteTstOfAnotherLetterCaseIsReplacedNotTwinned) {
  write_file(path("write.tst"), "old");
  ProcessResult r = run_kvins(dir_, {"w"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(path("write.tst")), "");
  EXPECT_FALSE(file_exists(path("WRITE.TST")));
}

TEST_F(KvinsRun, WriteTstThatCannotBeCreatedGivesExitCodeOne) {
  // A directory of that name cannot be opened as a file, whatever the rights.
  ASSERT_TRUE(std::filesystem::create_directory(path("WRITE.TST")));
  ProcessResult r = run_kvins(dir_, {"W"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
}

// Whatever else stands at WRITE.TST is never followed, emptied or removed:
// the create fails (exit 1) and the other file keeps its bytes. A file of
// that name is replaced by a new one, so a second name of it keeps its bytes.
TEST_F(KvinsRun, WriteTstIsMadeNewAndNeverThroughALink) {
  namespace fs = std::filesystem;
  // `make` puts something at WRITE.TST inside the given directory; `code` is the expected exit
  // code, which also selects the checks after the run: 1 for left as it stood, 0 for replaced by a
  // new file.
  struct Case {
    const char* what;
    void (*make)(const std::string& dir);
    int code;
  };
  const Case cases[] = {
      {"a link to another file", [](const std::string& d) { fs::create_symlink(d + "/elsewhere/other.txt", d + "/WRITE.TST"); }, 1},
      {"a dangling link", [](const std::string& d) { fs::create_symlink(d + "/elsewhere/none.txt", d + "/WRITE.TST"); }, 1},
      {"a pipe", [](const std::string& d) { ASSERT_TRUE(harness::make_fifo(d + "/WRITE.TST")); }, 1},
      {"a second name of another file", [](const std::string& d) { fs::create_hard_link(d + "/elsewhere/other.txt", d + "/WRITE.TST"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(path("WRITE.TST"));
    remove_tree(path("elsewhere"));
    fs::create_directory(path("elsewhere"));
    write_file(path("elsewhere/other.txt"), "keep me");
    c.make(dir_);
    // symlink_status looks at the link itself; status would follow it and report the target's
    // type, or not found for the dangling link.
    const fs::file_type before = fs::symlink_status(path("WRITE.TST")).type();
    // Opening a pipe for writing can block until a reader comes. Such a run is killed after 5 s
    // and counts as exit code -1, so it fails the check instead of hanging the suite.
    ProcessResult r = run_kvins(dir_, {"W"}, "", {}, harness::milliseconds(5000));
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(path("elsewhere/other.txt")), "keep me");
    // An open that creates files and follows links would make this target of the dangling link.
    EXPECT_FALSE(file_exists(path("elsewhere/none.txt")));
    if (c.code == 0) {
      EXPECT_EQ(fs::symlink_status(path("WRITE.TST")).type(), fs::file_type::regular);
      EXPECT_EQ(read_file(path("WRITE.TST")), "");
      // The count was 2 after the hard link was made. Back at 1, it shows that WRITE.TST is a
      // separate file now and not the old one emptied.
      EXPECT_EQ(fs::hard_link_count(path("elsewhere/other.txt")), 1u);
    } else {
      EXPECT_EQ(fs::symlink_status(path("WRITE.TST")).type(), before) << "left as it stood";
    }
  }
}

// ---- The questions, answered through a pipe ---------------------------------

struct MonitorCase {
  std::string keys;
  int beeps;
  char echoed;
  uint8_t stored;
};

TEST_F(KvinsRun, MonitorQuestionStoresScreencolor) {
  // A refused key rings the bell and is not echoed, and an accepted one is echoed in upper case.
  // In "xq1 e" the x, q, 1 and blank give four bells before e is taken.
  const std::vector<MonitorCase> cases = {
      {"m", 0, 'M', uirec::SCREEN_MONO}, {"C", 0, 'C', uirec::SCREEN_CGA},
      {"e", 0, 'E', uirec::SCREEN_EGA},  {"V", 0, 'V', uirec::SCREEN_VGA},
      {"xq1 e", 4, 'E', uirec::SCREEN_EGA},
  };
  for (const MonitorCase& c : cases) {
    SCOPED_TRACE(c.keys);
    put_record();
    ProcessResult r = run_kvins(dir_, {"4"}, c.keys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(is_ack(r.out, MONITOR_PAGE + std::string(c.beeps, '\a'), c.echoed));
    EXPECT_EQ(record_file(), expected({{uirec::SCREENCOLOR, c.stored}}));
  }
}

TEST_F(KvinsRun, DriveQuestionAnswersInTheExitCode) {
  struct Case { std::string keys; int beeps; char echoed; int code; };
  // The exit code is the letter's place in the alphabet, B = 2 to F = 6. In "aAgZ@b" both cases of
  // A, then g, Z and @ are refused with five bells, and b gives 2.
  const std::vector<Case> cases = {
      {"b", 0, 'B', 2}, {"C", 0, 'C', 3}, {"d", 0, 'D', 4}, {"E", 0, 'E', 5},
      {"f", 0, 'F', 6}, {"aAgZ@b", 5, 'B', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    put_record();
    ProcessResult r = run_kvins(dir_, {"5"}, c.keys);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_TRUE(is_ack(r.out, DRIVE_PAGE + std::string(c.beeps, '\a'), c.echoed));
    EXPECT_EQ(record_file(), expected({}));
  }
}

TEST_F(KvinsRun, PrinterQuestionAnsweredNoLeavesTheRecord) {
  for (const char* keys : {"n", "xN"}) {
    SCOPED_TRACE(keys);
    put_record();
    // Nothing is planted at ready.trace, so a readiness test run despite the answer N would store
    // 0 and show up in the record.
    ProcessResult r = run_kvins(dir_, {"p"}, keys, {{"KV_PRINTER", path("ready.trace")}});
    EXPECT_EQ(r.exit_code, 0);
    std::string beeps(keys[0] == 'x' ? 1 : 0, '\a');
    // This answer is always acknowledged with the same word, so the output is compared whole
    // instead of through is_ack.
    EXPECT_EQ(r.out, PRINTER_PAGE + beeps + "N\r\n\r\nOkay\r\n");
    EXPECT_EQ(record_file(), expected({}));
  }
}

TEST_F(KvinsRun, PrinterQuestionStoresTheReadinessTest) {
  struct Case { std::string trace; uint8_t stored; };
  // 90h answers at once; 10h throughout lasts the whole window (about 2.7 s).
  const std::vector<Case> cases = {{"\x90", 1}, {"\x10", 0}};
  for (const Case& c : cases) {
    // The inner cast keeps the label positive where char is signed: 90h shows as 144, not -112.
    SCOPED_TRACE(static_cast<int>(static_cast<uint8_t>(c.trace[0])));
    put_record();
    write_file(path("status.trace"), c.trace);
    // Keys during the F1 wait are dropped silently, ';' ends it.
    ProcessResult r = run_kvins(dir_, {"P"}, "?y\rYn;", {{"KV_PRINTER", path("status.trace")}});
    EXPECT_EQ(r.exit_code, 0);
    std::string out = r.out;
    std::string head = PRINTER_PAGE + "\a";
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    // The page is searched for because the acknowledgement before it ends in a word that varies in
    // length. Its position splits the output into the two replies checked below.
    size_t page_at = out.find(PRINTER_ON_PAGE);
    ASSERT_NE(page_at, std::string::npos) << out;
    EXPECT_TRUE(is_ack(out.substr(0, page_at), head, 'Y'));
    // The key that ends the wait is acknowledged with a dot in place of a letter, and its word
    // need not be the same as the first one.
    EXPECT_TRUE(is_ack(out, out.substr(0, page_at) + PRINTER_ON_PAGE, '.'));
    // The answer takes two bytes, low byte first. The fixture's high byte is not zero, so storing
    // only the low one would fail here.
    EXPECT_EQ(record_file(), expected({{uirec::USE_PRTR_REDY_TEST, c.stored},
                                       {uirec::USE_PRTR_REDY_TEST + 1, 0}}));
  }
}

TEST_F(KvinsRun, MissingPrinterGivesZero) {
  put_record();
  ProcessResult r = run_kvins(dir_, {"P"}, "y;", {{"KV_PRINTER", path("no-such-printer")}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(record_file(), expected({{uirec::USE_PRTR_REDY_TEST, 0},
                                     {uirec::USE_PRTR_REDY_TEST + 1, 0}}));
}

TEST_F(KvinsRun, InputThatEndsAtAQuestionEndsTheRunAndLeavesTheRecord) {
  struct Case { const char* arg; std::string keys; std::string out_prefix; };
  // Only the start of the output is given, since "y\r" gets past the first question and its
  // acknowledgement word varies. Refused keys before the end still ring: "xz" twice, "a" once.
  const std::vector<Case> cases = {
      {"4", "", MONITOR_PAGE}, {"4", "xz", MONITOR_PAGE + "\a\a"},
      {"5", "a", DRIVE_PAGE + "\a"}, {"P", "", PRINTER_PAGE},
      {"P", "y\r", PRINTER_PAGE},  // ends during the wait for F1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arg) + " after [" + c.keys + "]");
    put_record();
    // This printer would answer ready at once, so taking the end of input for F1 would store 1 and
    // change the record.
    write_file(path("ready.trace"), "\x90");
    // A question that kept reading after the end of input would be killed after 10 s and give -1.
    // The expected code is 0 even for the drive question, where an answered run returns the
    // letter's number.
    ProcessResult r = run_kvins(dir_, {c.arg}, c.keys, {{"KV_PRINTER", path("ready.trace")}}, std::chrono::seconds(10));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.compare(0, c.out_prefix.size(), c.out_prefix), 0) << r.out;
    EXPECT_EQ(record_file(), expected({}));
  }
}

}  // namespace
