// kvins when KVUIFIL.DAT is missing, a directory, a pipe, on a read-only
// disk, short, or when its transfers fail: it never crashes, its exit code is
// the one its argument gives, and nothing is created or changed that the
// action does not call for.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/uirec.h"
#include "tests/faults/fault_run.h"

namespace {

using namespace ft;

std::string fixture_record() {
  std::string r(uirec::SIZE, '\0');
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>((i * 53 + 7) & 0xFF);
  return r;
}
const std::string TAIL = "bytes beyond the record\x01\x02";

struct Action {
  std::vector<std::string> args;
  std::string keys;
  int code;                  // exit code where the directory takes new files
  int code_read_only;        // exit code on a read-only disk
  std::vector<std::pair<size_t, uint8_t>> stores;  // what a successful run stores in the record
  bool makes_write_tst = false;
};

// Every path of the argument table, the questions answered.
const std::vector<Action>& actions() {
  static const std::vector<Action> a = {
      {{}, "", 0, 0, {}},
      {{"1"}, "", 0, 0, {{uirec::DISKTYPE, 0}}},
      {{"2"}, "", 0, 0, {{uirec::DISKTYPE, 1}}},
      {{"3"}, "", 0, 0, {{uirec::DISKTYPE, 2}}},
      {{"9"}, "", 0, 0, {{uirec::INSTALLED, 1}}},
      {{"0"}, "", 0, 0, {{uirec::INSTALLED, 0}}},
      {{"4"}, "c", 0, 0, {{uirec::SCREENCOLOR, 2}}},
      {{"5"}, "d", 4, 4, {}},
      {{"P"}, "y;", 0, 0, {{uirec::USE_PRTR_REDY_TEST, 1}, {uirec::USE_PRTR_REDY_TEST + 1, 0}}},
      {{"p"}, "n", 0, 0, {}},
      {{"W"}, "", 0, 1, {}, true},
      {{"7"}, "", 0, 0, {}},
  };
  return a;
}

std::string name_of(const Action& a) { return a.args.empty() ? "(none)" : a.args[0]; }

class KvinsFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("kvins-faults");
    aux_ = make_temp_dir("kvins-faults-aux");
    ASSERT_FALSE(dir_.empty());
    ASSERT_FALSE(aux_.empty());
    // The printer answers ready at once.
    write_file(aux_ + "/ready.trace", "\x90");
  }
  void TearDown() override {
    remove_tree(dir_);
    remove_tree(aux_);
  }

  ProcessOptions options(const Action& a, std::vector<std::pair<std::string, std::string>> env = {}) const {
    ProcessOptions o;
    o.args = a.args;
    o.cwd = dir_;
    o.input = a.keys;
    o.timeout = std::chrono::seconds(30);
    o.env = std::move(env);
    o.env.push_back({"KV_PRINTER", aux_ + "/ready.trace"});
    return o;
  }

  std::string file() const { return dir_ + "/KVUIFIL.DAT"; }

  std::string dir_, aux_;
};

// Where the program ended by its own exit and with the code the table gives.
void expect_clean_end(const ProcessResult& r, int code) {
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
  EXPECT_EQ(r.exit_code, code);
}

TEST_F(KvinsFaults, UnusableFileIsNeitherCreatedNorChanged) {
  struct Condition {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Condition> conditions = {
      {"missing", [](const std::string&) {}},
      {"a directory", [](const std::string& f) { ASSERT_TRUE(std::filesystem::create_directory(f)); }},
      {"a pipe", [](const std::string& f) { ASSERT_TRUE(harness::make_fifo(f)); }},
  };
  for (const Condition& c : conditions) {
    for (const Action& a : actions()) {
      SCOPED_TRACE(std::string(c.name) + ", argument " + name_of(a));
      remove_tree(dir_);
      ASSERT_TRUE(std::filesystem::create_directory(dir_));
      c.make(file());
      Snapshot want = snapshot(dir_);
      ProcessResult r = run_process(KVINS, options(a));
      expect_clean_end(r, a.code);
      if (a.makes_write_tst) want["WRITE.TST"] = "";
      EXPECT_EQ(snapshot_diff(want, snapshot(dir_)), "");
    }
  }
}

TEST_F(KvinsFaults, ReadOnlyDiskIsLeftAsItWas) {
  for (const std::string& record : {fixture_record() + TAIL, fixture_record().substr(0, 100)}) {
    for (const Action& a : actions()) {
      SCOPED_TRACE("record of " + std::to_string(record.size()) + " bytes, argument " + name_of(a));
      write_file(file(), record);
      const Snapshot want = snapshot(dir_);
      const ProcessOptions o = options(a);
      Isolated iso = run_isolated({{Mount::read_only_view, dir_}},
                                  [&] { return run_process(KVINS, o); });
      if (!iso.ran) GTEST_SKIP() << "no read-only mount: " << iso.why_not;
      expect_clean_end(iso.result, a.code_read_only);
      EXPECT_EQ(snapshot_diff(want, snapshot(dir_)), "");
    }
  }
}

// On a disk that takes no new file, a WRITE.TST left from before is not
// removed either: the test of the disk fails (exit 1) and nothing changes.
TEST_F(KvinsFaults, WriteTstOnAReadOnlyDiskFailsAndStaysAsItWas) {
  for (const char* left : {"", "old WRITE.TST"}) {
    SCOPED_TRACE(left[0] == '\0' ? "no WRITE.TST" : left);
    remove_tree(dir_ + "/WRITE.TST");
    if (left[0] != '\0') write_file(dir_ + "/WRITE.TST", left);
    const Snapshot want = snapshot(dir_);
    const ProcessOptions o = options(Action{{"W"}, "", 0, 1, {}, true});
    Isolated iso = run_isolated({{Mount::read_only_view, dir_}}, [&] { return run_process(KVINS, o); });
    if (!iso.ran) GTEST_SKIP() << "no read-only mount: " << iso.why_not;
    expect_clean_end(iso.result, 1);
    EXPECT_EQ(snapshot_diff(want, snapshot(dir_)), "");
  }
}

// Walks a fault over every read and every write of each action that stores
// into the record: the file ends either as it was or with exactly the value
// stored; a kill leaves it as it was.
TEST_F(KvinsFaults, FailedTransfersLeaveTheRecordWholeOrUpdated) {
  const std::string report = aux_ + "/counts";
  const std::vector<std::string> records = {fixture_record() + TAIL, fixture_record().substr(0, 100)};
  const char* const kinds[] = {"short", "disk_full", "io_error", "kill"};
  int runs = 0;
  for (const std::string& record : records) {
    for (const Action& a : actions()) {
      if (a.stores.empty()) continue;
      // What a run without faults leaves: the short record comes back whole.
      std::string updated = record;
      if (updated.size() < uirec::SIZE) updated.resize(uirec::SIZE, '\0');
      for (auto [off, v] : a.stores) updated[off] = static_cast<char>(v);

      write_file(file(), record);
      ProcessResult clean = run_process(KVINS, options(a, {{"KV_FAULT_REPORT", report}}));
      expect_clean_end(clean, a.code);
      ASSERT_EQ(read_file(file()), updated) << name_of(a);
      unsigned reads = 0, writes = 0, renames = 0;
      ASSERT_EQ(sscanf(read_file(report).c_str(), "reads %u writes %u renames %u", &reads, &writes, &renames), 3);
      ASSERT_GE(reads, 1u);
      ASSERT_GE(writes, 1u);

      for (const char* op : {"read", "write"}) {
        const unsigned n = std::string(op) == "read" ? reads : writes;
        for (unsigned k = 1; k <= n; ++k) {
          for (const std::string kind : kinds) {
            SCOPED_TRACE(name_of(a) + " on " + std::to_string(record.size()) + " bytes, " + op + ":" +
                         std::to_string(k) + ":" + kind);
            write_file(file(), record);
            const std::string fault = std::string(op) + ":" + std::to_string(k) + ":" + kind;
            ProcessResult r = run_process(KVINS, options(a, {{"KV_FAULT", fault}}));
            ++runs;
            const std::string got = read_file(file());
            if (kind == "kill") {
              EXPECT_EQ(r.signal, SIGKILL);
              EXPECT_TRUE(got == record) << "a killed run changed the file";
            } else {
              expect_clean_end(r, a.code);
              EXPECT_TRUE(got == record || got == updated)
                  << "the file is neither as it was nor updated (" << got.size() << " bytes)";
            }
          }
        }
      }
    }
  }
  EXPECT_GT(runs, 0);
}

}  // namespace
