// kv2zv as a user sees it: run in an 80x25 pseudo-terminal, screen read
// through a terminal emulator. Drives A: and B: are temporary directories.
#include "tests/harness/terminal.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/convert/account_files.h"
#include "tests/harness/files.h"
#include "records/uirec.h"
#include "records/uirec_convert.h"

namespace fs = std::filesystem;
using harness::Key;
using harness::RunOptions;
using harness::Terminal;

namespace {

// Runs KV2ZV in an emulated terminal, or over pipes, and compares what it shows and writes with
// the pages held here as constants. The fixture builds a pair of directories with a patterned
// Kestrova record and a recognisable former Zelvanter file, and maps them to drives A: and B:
// through the environment. A run goes through the pages in order: intro, remove diskette, the two
// directory prompts, ready, wait. Helpers wait for a page to stand before the key that answers it
// is sent, so the tests do not race the program. Snapshots of both directories show whether a run
// that ended early changed anything.
const std::vector<std::string> INTRO = {
    "CONVERSION PROGRAM \"KV2ZV - 1.1\"",
    "",  // our own notice: checked apart
    "",
    "This program converts the Kestrova data to the format to be used with",
    "Zelvanter Version 3.  The following is required:",
    "",
    "  1. You must have your Kestrova data files on-hand, either on a diskette or",
    "     on your hard disk.",
    "",
    "  AND",
    "",
    "  2. You must have already installed Zelvanter (Version 3) on this computer for",
    "     use either on diskettes or on your hard disk.",
    "",
    "  AND",
    "",
    "  3. If (and only if) both your Kestrova and Zelvanter data files are on",
    "     diskettes and you have only one diskette drive, then you must transfer the",
    "     following four files from the Kestrova diskette to the Zelvanter diskette",
    "     before proceeding: KVUIFIL.DAT, KVACTFIL.IXP, KVACTFIL.IX1, and",
    "     KVACTFIL.DAT.",
    "",
    "IF YOU MEET THE ABOVE REQUIREMENTS, PRESS ENTER TO CONTINUE.  OTHERWISE,",
    "PRESS ESC TO END.",
};
const std::vector<std::string> REMOVE_DISK = {
    "NOW REMOVE THE DISKETTE CONTAINING THIS CONVERSION PROGRAM.  WHEN YOU HAVE",
    "DONE THIS, PRESS ENTER TO CONTINUE.  (To end instead, press Esc.)",
    "",
};
// Builds the 12 rows of a directory prompt. Standing from row 1 they fill rows 1 to 12, so the
// answer is typed on row 13, which several tests rely on. The first letter of `product` picks the
// mixed-case name, so the argument must start with K for Kestrova; any other letter gives
// Zelvanter.
std::vector<std::string> dir_page(const char* product, const char* example, const char* drive) {
  return {
      std::string("NOW PLEASE DESIGNATE WHERE THE ") + product + " DATA FILES ARE.",
      "",
      "   Note: if they are on your hard disk, enter the hard disk letter (followed",
      std::string("   by a colon and backslash) and directory name.  For example: \"") + example + "\".",
      "   (Then press ENTER)",
      "",
      std::string("   If the ") + (product[0] == 'K' ? "Kestrova" : "Zelvanter") +
          " data files are on a floppy diskette, mount that diskette,",
      "   then enter the letter (followed by a colon) of the drive which contains that",
      std::string("   diskette.  For example \"") + drive + "\"  (Then press ENTER.)",
      "",
      "   (If you want to end instead, enter nothing and simply press ENTER.)",
      "",
  };
}
const std::vector<std::string> KV_DIR = dir_page("KESTROVA", "C:\\KESTROVA", "A:");
const std::vector<std::string> ZV_DIR = dir_page("ZELVANTER", "C:\\ZELVA", "B:");
// Three rows, 1 to 3, so a reason for the miss, when there is one, stands on row 4 and moves the
// cursor to row 5.
const std::vector<std::string> NOT_FOUND = {
    "SORRY, COULDN'T FIND THE REQUIRED FILES WHERE YOU SPECIFIED.  PLEASE PRESS",
    "ENTER, THEN TRY AGAIN.  (To end instead, press ESC.)",
    "",
};
const std::vector<std::string> READY = {
    "This program is now ready to convert your Kestrova data into the Zelvanter data",
    "files.",
    "",
    "PRESS ENTER TO CONTINUE (Or to end instead, press ESC.)",
    "",
};
const std::vector<std::string> WAIT = {"PLEASE WAIT.", ""};

class Kv2zv : public ::testing::Test {
 protected:
  // Can be called again after TearDown within one test: the record is refilled and the options are
  // assigned, not appended to, so a second call starts from the same state in a new directory.
  void SetUp() override {
    // Short: an absolute answer must fit in the 32 characters of a prompt.
    root_ = harness::make_temp_dir("kz");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(kv_ = root_ / "kestrova");
    fs::create_directories(zv_ = root_ / "zelvanter");
    // 13 is odd, so the values repeat only after 256 bytes and a byte copied from a neighbouring
    // offset shows up. Byte 0 is 5, byte 1 is 18, and byte 20 is 265, which wraps to 9.
    for (size_t i = 0; i < kv_rec_.size(); ++i) kv_rec_[i] = static_cast<char>(i * 13 + 5);
    kv_rec_[uirec::BYTE37] = 2;
    harness::write_file(kv_ / "KVUIFIL.DAT", std::string(kv_rec_.data(), kv_rec_.size()));
    former_.assign(zv_uirec::SIZE, '\0');
    // Marks bytes 0, 97, 194 and so on, so that an untouched former file can be told from a blank
    // one.
    for (size_t i = 0; i < former_.size(); i += 97) former_[i] = 'F';
    harness::write_file(zv_ / "ZVUIFIL.DAT", former_);
    // An account file without records: the runs get past the account files with nothing to
    // convert, and the summary counts stay at 0.
    acctest::make_kvactfil(kv_, {});
    options_.env = {{"KV_DRIVE_A", kv_.string()}, {"KV_DRIVE_B", zv_.string()}};
    // A value inherited from the tester's environment would map drive C: and spoil the tests that
    // need it unmapped.
    options_.unset_env = {"KV_DRIVE_C"};
    // Relative answers such as "kestrova" are resolved against this directory.
    options_.cwd = root_.string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Converts the current kv_rec_ with the program's own conversion function, so a comparison with
  // it proves that the record was read and written whole, not that the field rules are right. A
  // test that changes the file must change kv_rec_ to match.
  std::string expected_record() const {
    std::array<uint8_t, zv_uirec::SIZE> zv{};
    convert_user_info(reinterpret_cast<const uint8_t*>(kv_rec_.data()), zv.data());
    return {reinterpret_cast<const char*>(zv.data()), zv.size()};
  }
  // The files of both directories, names and contents.
  std::string snapshot() const {
    // Full paths go in and the directory order is not sorted, so two snapshots compare only within
    // one test and the same root_.
    std::string s;
    for (const auto& d : {kv_, zv_})
      for (const auto& e : fs::directory_iterator(d)) s += e.path().string() + "=" + harness::read_file(e.path()) + ";";
    return s;
  }

  // A failed ASSERT in a helper leaves the helper alone; the test itself goes on and reports its
  // later failures too.
  void start() { ASSERT_TRUE(t_.start(KV2ZV, options_)); }

  // Waits for a page to stand from row `top` (1, or 0 for the intro page),
  // and checks each of its rows.
  void expect_page(const std::vector<std::string>& page, int top = 1) {
    // The page is complete once its text stands and its final line break has
    // moved the cursor below it (the text may show a moment before that).
    const int below = top + static_cast<int>(page.size());
    // The result is not checked here: after a timeout the loop below names the row that differs
    // and dumps the screen.
    t_.wait_until([&] {
      for (size_t i = 0; i < page.size(); ++i)
        if (!(page == INTRO && i == 1) && t_.row(top + static_cast<int>(i)) != page[i]) return false;
      return t_.cursor().row >= below;
    });
    for (size_t i = 0; i < page.size(); ++i) {
      if (page == INTRO && i == 1) continue;
      EXPECT_EQ(t_.row(top + static_cast<int>(i)), page[i]) << t_.dump();
    }
    // Pages after the intro start at row 1, so text left on row 0 means the screen was not
    // cleared.
    if (top == 1) {
      EXPECT_EQ(t_.row(0), "");
    }
  }
  void to_kv_prompt() {
    start();
    expect_page(INTRO, 0);
    t_.send(Key::enter);
    expect_page(REMOVE_DISK);
    t_.send(Key::enter);
    expect_page(KV_DIR);
  }
  // The prompt's text can stand before the program has switched the terminal to line input, so the
  // answer is held back until that mode is seen.
  void answer(const std::string& text) {
    ASSERT_TRUE(t_.wait_until([&] { return t_.line_mode(); })) << t_.dump();
    t_.send(text + "\r");
  }
  // Ended with `status`: 0 at a page or done, 1 after an error line.
  void expect_ended(int status = 0) {
    ASSERT_TRUE(t_.wait_exit()) << t_.dump();
    EXPECT_EQ(t_.exit_status(), status);
    // The program changes the terminal's mode while it runs and has to put it back on the error
    // path as well.
    EXPECT_TRUE(t_.settings_as_started());
  }

  fs::path root_, kv_, zv_;
  // The bytes of KVUIFIL.DAT as SetUp writes them, kept to work out the expected result.
  std::array<char, uirec::SIZE> kv_rec_{};
  std::string former_;
  // Read when the program is started, so a test changes it before start().
  RunOptions options_;
  Terminal t_;
};

TEST_F(Kv2zv, IntroPageFillsTheScreenFromRowZeroThenRemoveDiskPage) {
  start();
  expect_page(INTRO, 0);
  const std::string notice = t_.row(1);
  EXPECT_FALSE(notice.empty());
  // Columns count from 0, so the notice may hold 79 characters at most and column 79 stays free. A
  // blank row fails too, since npos is larger than 78.
  EXPECT_LE(t_.row_raw(1).find_last_not_of(' '), 78u);
  // The intro's 24 rows fill 0 to 23 and the cursor rests on the last of 25. One more line break
  // would scroll the title off the screen.
  EXPECT_EQ(t_.cursor().row, 24);
  EXPECT_EQ(t_.cursor().col, 0);
  EXPECT_EQ(t_.row(24), "");
  EXPECT_TRUE(t_.plain_cell(24, 79));
  EXPECT_TRUE(t_.plain_cell(5, 3));
  t_.send(Key::enter);
  expect_page(REMOVE_DISK);
  EXPECT_EQ(t_.cursor().row, 4);
  EXPECT_EQ(t_.cursor().col, 0);
  // The intro was longer than this page, so its lower rows must be gone.
  for (int r = 4; r < 25; ++r) EXPECT_EQ(t_.row(r), "") << r;
  t_.send(Key::esc);
  expect_ended();
  EXPECT_EQ(t_.bells(), 0);
}

TEST_F(Kv2zv, RefusedKeysBeepAndChangeNothing) {
  const std::string before = snapshot();
  start();
  expect_page(INTRO, 0);
  const auto screen = t_.rows();
  t_.send(" ");
  // Bell counts run from the start of the program. Waiting for each total before the next key ties
  // every beep to the key that caused it.
  ASSERT_TRUE(t_.wait_for_bells(1)) << t_.dump();
  t_.send("Y");
  ASSERT_TRUE(t_.wait_for_bells(2)) << t_.dump();
  t_.send("N");
  ASSERT_TRUE(t_.wait_for_bells(3)) << t_.dump();
  t_.send(Key::up);  // two codes, 0 and 72: two beeps
  ASSERT_TRUE(t_.wait_for_bells(5)) << t_.dump();
  EXPECT_EQ(t_.rows(), screen);
  t_.send("y");
  ASSERT_TRUE(t_.wait_for_bells(6)) << t_.dump();
  EXPECT_EQ(t_.rows(), screen);
  t_.send(Key::esc);
  expect_ended();
  // Still 6 after the end: Esc is accepted without a beep.
  EXPECT_EQ(t_.bells(), 6);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Kv2zv, NotFoundLoopThenBothDirectories) {
  to_kv_prompt();
  answer("c:");  // an unmapped drive: the page, and why under it
  expect_page(NOT_FOUND);
  ASSERT_TRUE(t_.wait_for_row(4, "drive C: is not mapped to a directory (KV_DRIVE_C)")) << t_.dump();
  EXPECT_EQ(t_.cursor().row, 5);
  EXPECT_EQ(t_.bells(), 1);
  t_.send(Key::enter);
  expect_page(KV_DIR);
  answer("A:\\NOWHERE");  // a directory that is not there
  ASSERT_TRUE(t_.wait_for_bells(2));
  expect_page(NOT_FOUND);
  ASSERT_TRUE(t_.wait_for_row(4, "there is no directory A:\\NOWHERE")) << t_.dump();
  EXPECT_EQ(t_.cursor().row, 5);
  t_.send(Key::enter);
  expect_page(KV_DIR);
  answer("A:");
  expect_page(ZV_DIR);
  EXPECT_EQ(t_.cursor().row, 13);  // under the fresh page
  answer("A:");  // the Kestrova drive has no ZVUIFIL.DAT: nothing more is known than the miss
  ASSERT_TRUE(t_.wait_for_bells(3));
  expect_page(NOT_FOUND);
  EXPECT_EQ(t_.row(4), "");
  EXPECT_EQ(t_.cursor().row, 4);
  // Only the Zelvanter prompt comes back; the Kestrova directory already accepted is kept.
  t_.send(Key::enter);
  expect_page(ZV_DIR);
  answer("B:");
  expect_page(READY);
  t_.send(Key::esc);
  expect_ended();
}

// A directory deeper than an answer holds: the page, the reason under it, and
// the rest of the word answers the prompt shown again.
TEST_F(Kv2zv, AnswerLongerThanThePromptTakesIsExplained) {
  // 37 characters: the prompt takes 32 and leaves 5, the "ddddd" seen further down.
  const std::string deep = "/" + std::string(36, 'd');
  to_kv_prompt();
  answer(deep);
  expect_page(NOT_FOUND);
  ASSERT_TRUE(t_.wait_for_row(4, "the answer is longer than 32 characters; map a drive to it with KV_DRIVE_A"))
      << t_.dump();
  t_.send(Key::enter);
  // The prompt again, answered at once by the word's last 5 characters,
  // which name no directory either.
  ASSERT_TRUE(t_.wait_for_bells(2)) << t_.dump();
  expect_page(NOT_FOUND);
  ASSERT_TRUE(t_.wait_for_row(4, "there is no directory ddddd")) << t_.dump();
  t_.send(Key::esc);
  expect_ended();
}

TEST_F(Kv2zv, TypedAnswerStandsUnderThePrompt) {
  to_kv_prompt();
  EXPECT_EQ(t_.cursor().row, 13);
  EXPECT_EQ(t_.cursor().col, 0);
  ASSERT_TRUE(t_.wait_until([&] { return t_.line_mode(); }));
  // Sent without Enter, which answer() would add, so that the echo and the backspace can be seen
  // on the prompt's row.
  t_.send("a:\\kest");
  ASSERT_TRUE(t_.wait_for_row(13, "a:\\kest")) << t_.dump();
  t_.send(Key::backspace);
  ASSERT_TRUE(t_.wait_for_row(13, "a:\\kes")) << t_.dump();
  t_.send("\r");
  expect_page(NOT_FOUND);
  t_.send(Key::esc);
  expect_ended();
}

TEST_F(Kv2zv, EmptyAnswersAndEscEndBeforeAnyFileIsTouched) {
  const std::string before = snapshot();
  {
    to_kv_prompt();
    // Blanks alone count as an empty answer and end the run.
    answer("   ");
    expect_ended();
  }
  {
    // A terminal of its own for a second run; the page helpers work on t_ and cannot be used here.
    Terminal t;
    ASSERT_TRUE(t.start(KV2ZV, options_));
    ASSERT_TRUE(t.wait_for_row(0, INTRO[0]));
    t.send(Key::enter);
    ASSERT_TRUE(t.wait_for_row(1, REMOVE_DISK[0]));
    t.send(Key::enter);
    ASSERT_TRUE(t.wait_for_row(1, KV_DIR[0]));
    ASSERT_TRUE(t.wait_until([&] { return t.line_mode(); }));
    t.send("A:\r");
    ASSERT_TRUE(t.wait_for_row(1, ZV_DIR[0]));
    ASSERT_TRUE(t.wait_until([&] { return t.line_mode(); }));
    t.send("\r");
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
  }
  {
    Terminal t;
    ASSERT_TRUE(t.start(KV2ZV, options_));
    ASSERT_TRUE(t.wait_for_row(0, INTRO[0]));
    t.send(Key::esc);
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Kv2zv, BothPromptsFromOneLineAndEscAtReadyKeepsTheFormerFile) {
  const std::string before = snapshot();
  to_kv_prompt();
  // The second word on the line answers the second prompt, so the Zelvanter page needs no typing.
  answer("A: B:");
  expect_page(READY);
  EXPECT_EQ(t_.bells(), 0);
  t_.send(Key::esc);
  expect_ended();
  EXPECT_EQ(harness::read_file(zv_ / "ZVUIFIL.DAT"), former_);
  EXPECT_EQ(snapshot(), before);  // no work file left behind either
}

TEST_F(Kv2zv, FullRunWritesTheNewRecord) {
  const std::string kv_before = harness::read_file(kv_ / "KVUIFIL.DAT");
  to_kv_prompt();
  answer("A:");
  expect_page(ZV_DIR);
  answer("B:");
  expect_page(READY);
  // The ready page refuses other keys as the intro does; the conversion starts on Enter alone.
  t_.send(" ");
  ASSERT_TRUE(t_.wait_for_bells(1));
  t_.send(Key::enter);
  expect_ended();
  expect_page(WAIT);
  // No account records: no marks, and the summary line ends the run.
  EXPECT_EQ(t_.row(3), "Done: 0 read, 0 converted, 0 not carried over, 0 left out; see KV2ZV.LOG");
  EXPECT_EQ(t_.cursor().row, 4);
  const std::string written = harness::read_file(zv_ / "ZVUIFIL.DAT");
  EXPECT_EQ(written.size(), zv_uirec::SIZE);
  EXPECT_TRUE(written == expected_record());
  // expected_record() comes from the same conversion code, so this byte is checked against a
  // literal as well: 2 in the old record becomes 3.
  EXPECT_EQ(static_cast<uint8_t>(written[37]), 3);
  EXPECT_EQ(harness::read_file(kv_ / "KVUIFIL.DAT"), kv_before);
  // ZVUIFIL.DAT, KV2ZV.LOG and three more; a work file left behind would make six.
  EXPECT_EQ(std::distance(fs::directory_iterator(zv_), fs::directory_iterator{}), 5);
  EXPECT_EQ(harness::read_file(zv_ / "KV2ZV.LOG"), "");
}

TEST_F(Kv2zv, HostPathsLowerCaseNamesAndOneDirectoryForBoth) {
  fs::remove(kv_ / "KVUIFIL.DAT");
  harness::write_file(zv_ / "kvuifil.dat", std::string(kv_rec_.data(), kv_rec_.size()));
  // With these moves zv_ holds both products' files under lower-case names, and kv_ has none left
  // to find by mistake.
  for (const char* ext : {".IXP", ".IX1", ".DAT"}) fs::rename(kv_ / ("KVACTFIL" + std::string(ext)), zv_ / ("kvactfil" + std::string(ext)));
  fs::rename(zv_ / "ZVUIFIL.DAT", zv_ / "zvuifil.dat");
  to_kv_prompt();
  // An absolute path within the answer's 32 characters whatever TMPDIR is:
  // the run's current directory (root_) seen through /proc when zv_ is long.
  const std::string absolute = zv_.string().size() <= 32 ? zv_.string() : "/proc/self/cwd/zelvanter";
  answer(absolute + " zelvanter");  // absolute, then relative to the current directory
  expect_page(READY);
  t_.send(Key::enter);
  expect_ended();
  EXPECT_TRUE(harness::read_file(zv_ / "zvuifil.dat") == expected_record());
  // The existing lower-case file is replaced under its own name; an upper-case twin would leave
  // two versions side by side.
  EXPECT_FALSE(fs::exists(zv_ / "ZVUIFIL.DAT"));
}

// A short KVUIFIL.DAT converts with the bytes it lacks taken as zeros, told
// right under ready_page; one that does not hold ui_head is refused.
TEST_F(Kv2zv, ShortKestrovaFileConvertsWithZerosOrIsRefused) {
  struct Case {
    size_t size;
    const char* line;  // under ready_page, or the error line
    bool converts;
  };
  const Case cases[] = {
      {4247, "KV UIFILE has only 4247 bytes; the rest is taken as zeros", true},
      {40, "KV UIFILE has only 40 bytes; the rest is taken as zeros", true},
      {39, "ERROR: KV UIFILE is too short: 39 bytes do not hold ui_head (40)", false},
      {0, "ERROR: KV UIFILE is too short: 0 bytes do not hold ui_head (40)", false},
  };
  // On a pipe the page's blank row comes out as one space, which the emulated screen shows as an
  // empty row.
  const std::string ready_end = READY[3] + "\r\n \r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Resets by hand, since the framework does it once per test and a converted case has already
    // replaced the former file.
    TearDown();
    SetUp();
    // Zeroes the part the file will lack, so expected_record() converts the same padding the
    // program has to assume. The sizes 40 and 39 stand on either side of the limit.
    std::fill(kv_rec_.begin() + static_cast<long>(c.size), kv_rec_.end(), '\0');
    harness::write_file(kv_ / "KVUIFIL.DAT", std::string(kv_rec_.data(), c.size));
    // Two Enters for the first pages, one line for both prompts, then Enter at the ready page. A
    // refused file ends the run before that last Enter is needed.
    const auto r = harness::run_piped(KV2ZV, "\r\rA: B:\n\r", options_);
    ASSERT_TRUE(r.finished());
    EXPECT_EQ(r.exit_code, c.converts ? 0 : 1);
    if (c.converts) {
      EXPECT_NE(r.out.find(ready_end + c.line + "\r\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
      EXPECT_TRUE(harness::read_file(zv_ / "ZVUIFIL.DAT") == expected_record());
    } else {
      EXPECT_NE(r.out.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(READY[0]), std::string::npos);
      EXPECT_EQ(harness::read_file(zv_ / "ZVUIFIL.DAT"), former_);
    }
  }
}

TEST_F(Kv2zv, ZelvanterFileThatCannotBeCreatedIsReported) {
  fs::create_directory(zv_ / "ZVUIFIL~.DAT");  // the work name is taken by a directory
  to_kv_prompt();
  answer("A: B:");
  ASSERT_TRUE(t_.wait_for_text("ERROR:")) << t_.dump();
  expect_ended(1);
  // The prompt leaves the cursor on row 13, so the error follows below the page instead of on a
  // cleared screen.
  EXPECT_EQ(t_.row(14), "ERROR: can't create ZV UIFILE");
  EXPECT_EQ(harness::read_file(zv_ / "ZVUIFIL.DAT"), former_);
}

TEST_F(Kv2zv, TallWindowKeepsTheLayout) {
  options_.rows = 40;
  start();
  expect_page(INTRO, 0);
  // The extra rows stay blank: the layout is counted from the top and does not stretch or move
  // with the window.
  for (int r = 24; r < 40; ++r) EXPECT_EQ(t_.row(r), "") << r;
  EXPECT_EQ(t_.cursor().row, 24);
  t_.send(Key::enter);
  expect_page(REMOVE_DISK);
  t_.send(Key::esc);
  expect_ended();
}

TEST_F(Kv2zv, PipedRun) {
  const std::string input = "\r\rkestrova\nzelvanter\n\r";
  auto r = harness::run_piped(KV2ZV, input, options_);
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.exit_code, 0);
  // No escape byte at all: output to a pipe carries no terminal control sequences.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("\r\nPLEASE WAIT.\r\n \r\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(harness::read_file(zv_ / "ZVUIFIL.DAT") == expected_record());
}

TEST_F(Kv2zv, PipedInputThatRunsDryEndsTheRun) {
  const std::string before = snapshot();
  // Each input stops at a later point: intro, remove diskette, Kestrova prompt, Zelvanter prompt,
  // ready page, and last the not-found page after an unmapped drive. End of input counts as a
  // choice to end, so the status is 0 and no file changes.
  const char* inputs[] = {"", "\r", "\r\r", "\r\rA:\n", "\r\rA:\nB:\n", "\r\rC:\n"};
  for (const char* in : inputs) {
    auto r = harness::run_piped(KV2ZV, in, options_);
    EXPECT_TRUE(r.finished()) << in;
    EXPECT_EQ(r.exit_code, 0) << in;
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
