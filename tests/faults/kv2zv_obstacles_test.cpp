// Whole conversion runs of kv2zv against what a user's system may put in the
// way of the move into place: a second run on the same directory, standard
// output closed, links at the names the run makes, things that are not files
// at the final names, a directory shared with others, a file-size limit,
// signals during the move, and the modes and owners of the former files.
// What holds after each: the Zelvanter directory holds the former files or
// the complete new ones, nothing outside it changed, and a refusal says
// which file and why.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/faults/conversion_fixture.h"
#include "tests/faults/fault_run.h"
#include "tests/harness/terminal.h"

namespace {

using namespace ft;
namespace fs = std::filesystem;

constexpr uid_t OTHER_UID = 4321;  // a user with no name and no files here
constexpr uid_t OWNER_UID = 1234;  // the user the files belong to
constexpr gid_t OWNER_GID = 100;

class Kv2zvObstacles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(prepare(40)); }
  void TearDown() override {
    if (!root_.empty()) {
      std::error_code ec;
      fs::permissions(zv(), fs::perms::owner_all, ec);
      remove_tree(root_);
    }
  }

  bool prepare(int accounts) {
    root_ = make_temp_dir("kv2zv-obstacles");
    if (root_.empty()) return false;
    // Readable to the other users that some cases run as.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    tmpl_ = root_ + "/template";
    run_ = root_ + "/run";
    outside_ = root_ + "/outside";
    fs::create_directory(outside_);
    if (!make_conversion_fixture(tmpl_, accounts, 7)) return false;
    former_ = snapshot(tmpl_ + "/zv");
    kestrova_ = snapshot(tmpl_ + "/kv");
    copy_tree(tmpl_, run_);
    const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS);
    if (has_error_line(r) || r.exit_code != 0) {
      ADD_FAILURE() << r.out;
      return false;
    }
    complete_ = snapshot(zv());
    reset();
    return true;
  }
  void reset() {
    remove_tree(run_);
    copy_tree(tmpl_, run_);
  }
  std::string zv() const { return run_ + "/zv"; }

  void expect_former_and_nothing_else() {
    EXPECT_EQ(snapshot_diff(former_, snapshot(zv())), "");
    EXPECT_EQ(snapshot_diff(kestrova_, snapshot(run_ + "/kv")), "");
  }
  void expect_complete() {
    EXPECT_EQ(snapshot_diff(complete_, snapshot(zv())), "");
    EXPECT_EQ(snapshot_diff(kestrova_, snapshot(run_ + "/kv")), "");
  }

  std::string root_, tmpl_, run_, outside_;
  Snapshot former_, kestrova_, complete_;
};

// kv2zv started by another program through `script`, "$0" being kv2zv.
ProcessResult run_through_shell(const std::string& base, const std::string& script, const std::string& keys) {
  ProcessOptions o;
  o.input = keys;
  o.args = {"-c", script, KV2ZV};
  o.env = {{"KV_DRIVE_A", base + "/kv"}, {"KV_DRIVE_B", base + "/zv"}};
  return run_process("/bin/sh", o);
}

// kv2zv on a terminal, brought to its ready page.
void to_ready(harness::Terminal& t, const std::string& base, std::vector<std::pair<std::string, std::string>> env = {}) {
  harness::RunOptions o;
  o.env = std::move(env);
  o.env.push_back({"KV_DRIVE_A", base + "/kv"});
  o.env.push_back({"KV_DRIVE_B", base + "/zv"});
  ASSERT_TRUE(t.start(KV2ZV, o));
  ASSERT_TRUE(t.wait_for_row(0, "CONVERSION PROGRAM \"KV2ZV - 1.1\"")) << t.dump();
  t.send(harness::Key::enter);
  ASSERT_TRUE(t.wait_for_text("NOW REMOVE THE DISKETTE")) << t.dump();
  t.send(harness::Key::enter);
  ASSERT_TRUE(t.wait_for_text("KESTROVA DATA FILES ARE")) << t.dump();
  ASSERT_TRUE(t.wait_until([&] { return t.line_mode(); }));
  t.send("A: B:\r");
  ASSERT_TRUE(t.wait_for_text("This program is now ready to convert")) << t.dump();
  ASSERT_TRUE(t.wait_until([&] { return !t.line_mode(); })) << t.dump();
}

TEST_F(Kv2zvObstacles, SecondRunOnTheSameDirectoryIsToldAndChangesNothing) {
  harness::Terminal first;
  to_ready(first, run_);
  if (HasFailure()) return;
  const Snapshot while_first_waits = snapshot(zv());
  const ProcessResult second = run_kv2zv(run_, FULL_RUN_KEYS);
  EXPECT_NE(second.out.find("ERROR: another conversion is using the ZV files\r\n"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("Done:"), std::string::npos);
  EXPECT_EQ(snapshot_diff(while_first_waits, snapshot(zv())), "") << "the second run touched the first one's files";
  first.send(harness::Key::enter);
  ASSERT_TRUE(first.wait_exit()) << first.dump();
  EXPECT_EQ(first.exit_status(), 0);
  EXPECT_TRUE(first.wait_for_text("Done: ")) << first.dump();
  expect_complete();
  // Once the first has ended, the directory is free again.
  reset();
  const ProcessResult third = run_kv2zv(run_, FULL_RUN_KEYS);
  EXPECT_FALSE(has_error_line(third)) << third.out;
  expect_complete();
}

TEST_F(Kv2zvObstacles, LockHeldByAnotherProgramStopsTheRunBeforeAnyFile) {
  // isamtool salvage and any other run take the same lock: hold it here.
  const std::string lock = zv() + "/KV2ZV~.LCK";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // Work files of a run that seems interrupted, left to the lock's holder.
  write_file(zv() + "/ZVUIFIL~.DAT", "the holder's");
  const Snapshot before = snapshot(zv());
  const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS);
  ::close(fd);
  EXPECT_NE(r.out.find("ERROR: another conversion is using the ZV files"), std::string::npos) << r.out;
  EXPECT_EQ(snapshot_diff(before, snapshot(zv())), "");
}

TEST_F(Kv2zvObstacles, ClosedStandardOutputLeavesTheFilesAsANormalRunDoes) {
  const ProcessResult r = run_through_shell(run_, "exec \"$0\" >&- 2>&-", FULL_RUN_KEYS);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_complete();
}

// A link at each name the run makes, dangling or to a file outside: nothing
// outside changes, and the run still converts (the link is a leftover under
// the lock) or, at the lock's own name, refuses with the file and the reason.
TEST_F(Kv2zvObstacles, LinksAtEveryNameTheRunMakes) {
  const char* const names[] = {"ZVUIFIL~.DAT", "ZVACTFI~.IXP", "ZVACTFI~.IX1", "ZVACTFI~.DAT", "KV2ZV~.LOG",
                               "KV2ZV~.MOV",   "ZVUIFIL-.DAT", "ZVACTFI-.IXP", "ZVACTFI-.DAT", "KV2ZV~.LCK"};
  for (const char* name : names) {
    for (const bool dangling : {true, false}) {
      SCOPED_TRACE(std::string(name) + (dangling ? ", dangling" : ", to a file outside"));
      reset();
      const std::string target = outside_ + "/target";
      std::error_code ec;
      fs::remove(target, ec);
      if (!dangling) write_file(target, "someone else's file");
      fs::create_symlink(target, zv() + "/" + name);
      const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS);
      EXPECT_EQ(fs::exists(target), !dangling) << "a file was made through the link";
      if (!dangling) {
        EXPECT_EQ(read_file(target), "someone else's file");
      }
      if (std::string(name) == "KV2ZV~.LCK") {
        EXPECT_NE(r.out.find("ERROR: can't lock the ZV files\r\n"), std::string::npos) << r.out;
        fs::remove(zv() + "/" + name);
        expect_former_and_nothing_else();
      } else {
        EXPECT_FALSE(has_error_line(r)) << r.out;
        expect_complete();
      }
    }
  }
}

// What stands at a final name and is not a file the move may replace is
// refused before anything is written, with the lines of its file and one
// that names it.
TEST_F(Kv2zvObstacles, FinalNameThatIsNotARegularFileIsRefusedBeforeAnyWork) {
  struct Obstacle {
    const char* name;
    enum { directory, link, fifo } what;
    const char* lines;
  };
  const char* const ACT = "ERROR: can't creat new ZV ACTFILE\r\n\r\nERROR: can't open ZV ACTFILE\r\n";
  const Obstacle cases[] = {
      {"ZVACTFIL.IXP", Obstacle::directory, ACT}, {"ZVACTFIL.IX1", Obstacle::directory, ACT},
      {"ZVACTFIL.DAT", Obstacle::directory, ACT}, {"ZVACTFIL.IX1", Obstacle::link, ACT},
      {"ZVACTFIL.DAT", Obstacle::fifo, ACT},      {"ZVUIFIL.DAT", Obstacle::link, "ERROR: can't create ZV UIFILE\r\n"},
      {"KV2ZV.LOG", Obstacle::directory, "ERROR: can't create KV2ZV.LOG\r\n"},
      {"KV2ZV.LOG", Obstacle::link, "ERROR: can't create KV2ZV.LOG\r\n"},
  };
  for (const Obstacle& o : cases) {
    SCOPED_TRACE(std::string(o.name) + " " + std::to_string(o.what));
    reset();
    const std::string path = zv() + "/" + o.name;
    const std::string target = outside_ + "/" + o.name;
    std::error_code ec;
    fs::remove(path, ec);
    if (o.what == Obstacle::directory) {
      fs::create_directory(path);
    } else if (o.what == Obstacle::fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      write_file(target, "outside");
      fs::create_symlink(target, path);
    }
    const Snapshot before = snapshot(zv());
    const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS);
    EXPECT_NE(r.out.find(o.lines), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string(o.name) + ": not a regular file\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Done:"), std::string::npos);
    EXPECT_EQ(snapshot_diff(before, snapshot(zv())), "");
    if (o.what == Obstacle::link) {
      EXPECT_EQ(read_file(target), "outside");
    }
  }
}

// Root may run a child as another user; elsewhere these cases cannot be made.
bool can_switch_users() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }

ProcessResult run_as(uid_t uid, const std::string& base) {
  ProcessOptions o;
  o.input = FULL_RUN_KEYS;
  o.args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups", KV2ZV};
  o.env = {{"KV_DRIVE_A", base + "/kv"}, {"KV_DRIVE_B", base + "/zv"}};
  return run_process("/usr/bin/setpriv", o);
}

// Whether a user who owns none of them may pass through every directory
// above `path` (a private TMPDIR keeps the other user out).
bool others_reach(const fs::path& path) {
  for (fs::path p = path.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

void chown_tree(const std::string& dir, uid_t uid, gid_t gid) {
  ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0);
  for (const auto& e : fs::directory_iterator(dir)) ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0);
}

// A directory shared with the sticky bit, the account files another user's:
// the run may write the directory but not replace those files, and says so
// before any work. A directory this user may not write at all likewise.
TEST_F(Kv2zvObstacles, DirectoryWhereThisUserMayNotReplaceTheFiles) {
  if (!can_switch_users()) GTEST_SKIP() << "needs root and setpriv to run kv2zv as another user";
  if (!others_reach(run_)) GTEST_SKIP() << "another user cannot reach " << run_ << " through the temporary directory";
  struct Case {
    const char* what;
    mode_t dir_mode;
    const char* error;
    const char* why;
  };
  const Case cases[] = {
      {"sticky and shared", 01777, "ERROR: can't create ZV UIFILE\r\n",
       "ZVUIFIL.DAT: another user's file in a shared (sticky) directory\r\n"},
      // Not even the lock can be made there.
      {"closed to the user", 0755, "ERROR: can't lock the ZV files\r\n", "KV2ZV~.LCK: Permission denied\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    chown_tree(run_ + "/kv", OTHER_UID, OTHER_UID);
    chown_tree(zv(), OWNER_UID, OWNER_GID);
    ASSERT_EQ(::chown(zv().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(zv().c_str(), c.dir_mode), 0);
    // The user may write the files themselves: only the directory's rule stops the move.
    for (const auto& e : fs::directory_iterator(zv())) ASSERT_EQ(::chmod(e.path().c_str(), 0666), 0);
    const Snapshot before = snapshot(zv());
    const ProcessResult r = run_as(OTHER_UID, run_);
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
    EXPECT_EQ(snapshot_diff(before, snapshot(zv())), "");
  }
}

// The former files' permission bits, owner and group come to the new ones;
// a file that had no former one gets what the user's umask gives.
TEST_F(Kv2zvObstacles, NewFilesKeepTheFormerFilesModesAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give files to another owner, as the former files need";
  const char* const former_names[] = {"ZVUIFIL.DAT", "ZVACTFIL.IXP", "ZVACTFIL.IX1", "ZVACTFIL.DAT"};
  const mode_t modes[] = {0600, 0640, 0640, 0604};
  for (int i = 0; i < 4; ++i) {
    const std::string p = zv() + "/" + former_names[i];
    ASSERT_EQ(::chown(p.c_str(), OWNER_UID, OWNER_GID), 0);
    ASSERT_EQ(::chmod(p.c_str(), modes[i]), 0);
  }
  const ProcessResult r = run_through_shell(run_, "umask 027; exec \"$0\"", FULL_RUN_KEYS);
  EXPECT_FALSE(has_error_line(r)) << r.out;
  expect_complete();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(former_names[i]);
    struct stat st {};
    ASSERT_EQ(::stat((zv() + "/" + former_names[i]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, modes[i]);
    EXPECT_EQ(st.st_uid, OWNER_UID);
    EXPECT_EQ(st.st_gid, OWNER_GID);
  }
  struct stat log {};
  ASSERT_EQ(::stat((zv() + "/KV2ZV.LOG").c_str(), &log), 0);
  EXPECT_EQ(log.st_mode & 07777, 0640u) << "a new file under umask 027";
  EXPECT_EQ(log.st_uid, 0u);
}

// A file-size limit makes a write fail like a full disk: the error line, the
// former files, no work file left.
TEST_F(Kv2zvObstacles, FileSizeLimitIsAWriteFailure) {
  // Below ZVUIFIL.DAT's 8,575 bytes and the account data file's.
  const ProcessResult r = run_through_shell(run_, "ulimit -f 4; exec \"$0\"", FULL_RUN_KEYS);
  EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
  EXPECT_TRUE(r.out.find("ERROR: no room left for ZV ") != std::string::npos ||
              r.out.find("ERROR: can't write ZV ") != std::string::npos)
      << r.out;
  expect_former_and_nothing_else();
}

// Lines of the trace that start with `what` and a space.
size_t count_lines(const std::string& trace, const std::string& what) {
  std::istringstream in(trace);
  size_t n = 0;
  for (std::string l; std::getline(in, l);)
    if (l.rfind(what + " ", 0) == 0) ++n;
  return n;
}

// Syncs (of files and of the directory) made before the marker is written.
size_t syncs_before_marker(const std::string& trace) {
  std::istringstream in(trace);
  size_t n = 0;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("write ", 0) == 0 && l.find("KV2ZV~.MOV") != std::string::npos) break;
    if (l.rfind("sync ", 0) == 0 || l.rfind("syncdir ", 0) == 0) ++n;
  }
  return n;
}

// Signals while the move is slowed at one step: before the marker they end
// the run with the former files kept and no work file left; from the marker
// on, the move finishes, the summary shows, and then the signal ends the run.
TEST_F(Kv2zvObstacles, SignalsAtSeveralMomentsOfTheMove) {
  const std::string trace = root_ + "/trace";
  const std::string counts = root_ + "/counts";
  {
    const ProcessResult clean = run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT_TRACE", trace}, {"KV_FAULT_REPORT", counts}});
    ASSERT_FALSE(has_error_line(clean));
  }
  unsigned reads = 0, writes = 0;
  ASSERT_EQ(std::sscanf(read_file(counts).c_str(), "reads %u writes %u", &reads, &writes), 2);
  // The marker's write is the run's last; the one before it is among those
  // of the data file's close, which follows the secondary index's.
  ASSERT_GT(writes, 1u);
  ASSERT_EQ(syncs_before_marker(read_file(trace)), 0u) << "the work files are flushed with the marker";
  struct Moment {
    const char* what;
    std::string fault;
    std::string op;  // the trace's word for the slowed operation's kind, or a line just before it
    size_t done;     // operations of that kind made before it
    bool decided;    // the marker stands
  };
  const Moment moments[] = {
      {"at the last write before the marker", "write:" + std::to_string(writes - 1) + ":delay",
       "write " + zv() + "/ZVACTFI~.IX1", 1, false},
      {"at the flushes of the work files and the marker", "sync:1:delay", "sync", 0, true},
      {"at the first rename", "rename:1:delay", "rename", 0, true},
      {"half-way through the renames", "rename:6:delay", "rename", 5, true},
  };
  for (const Moment& m : moments) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(m.what) + ", signal " + std::to_string(sig));
      reset();
      std::remove(trace.c_str());
      harness::Terminal t;
      to_ready(t, run_, {{"KV_FAULT", m.fault}, {"KV_FAULT_TRACE", trace}});
      if (HasFailure()) return;
      t.send(harness::Key::enter);
      ASSERT_TRUE(t.wait_until([&] {
        const std::string now = read_file(trace);
        if (m.op.find(' ') != std::string::npos) return now.find(m.op + "\n") != std::string::npos;
        return count_lines(now, m.op) >= m.done && now.find("KV2ZV~.MOV") != std::string::npos;
      })) << t.dump();
      t.send_signal(sig);
      ASSERT_TRUE(t.wait_exit()) << t.dump();
      EXPECT_EQ(t.term_signal(), sig);
      EXPECT_TRUE(t.settings_as_started());
      if (m.decided) {
        EXPECT_NE(t.output().find("Done: "), std::string::npos) << t.dump();
        expect_complete();
      } else {
        EXPECT_EQ(t.output().find("Done: "), std::string::npos) << t.dump();
        expect_former_and_nothing_else();
      }
    }
  }
}

// A move cut short whose files someone then took away: when it can be
// neither finished (a work file gone) nor undone (a former file gone), the
// next run says which file blocks it and changes nothing.
TEST_F(Kv2zvObstacles, InterruptedMoveThatCanGoNeitherWayNamesTheFile) {
  // Killed at the sixth rename: the four former files under their backup
  // names, ZVUIFIL.DAT new, the other work files not yet moved.
  const ProcessResult killed = run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT", "rename:6:kill"}});
  ASSERT_EQ(killed.signal, SIGKILL);
  ASSERT_TRUE(fs::exists(zv() + "/ZVUIFIL-.DAT"));
  ASSERT_TRUE(fs::exists(zv() + "/ZVACTFI~.IX1"));
  fs::remove(zv() + "/ZVACTFI~.IX1");
  fs::remove(zv() + "/ZVUIFIL-.DAT");
  std::error_code ec;
  fs::remove(zv() + "/KV2ZV~.LCK", ec);  // the killed run's lock file (the lock itself went with it)
  const Snapshot left = snapshot(zv());
  const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS);
  EXPECT_NE(r.out.find("ERROR: can't finish the files of an interrupted run\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ZVUIFIL-.DAT: the former file is missing\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(snapshot_diff(left, snapshot(zv())), "");
}

}  // namespace
