// The move into place against a power cut. Through the file layer's trace:
// the order of flushes and renames, and that only files written are flushed.
// Through its power-cut model (a crash drops everything not yet flushed, the
// way LevelDB's fault-injection tests drop unsynced data): whatever the
// point of the cut, the next run leaves the former or the complete files,
// and a run that said it was done stays done.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/faults/conversion_fixture.h"
#include "tests/faults/fault_run.h"

namespace {

using namespace ft;

class Kv2zvDurability : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("kv2zv-durable");
    ASSERT_FALSE(root_.empty());
    tmpl_ = root_ + "/template";
    run_ = root_ + "/run";
    ASSERT_TRUE(make_conversion_fixture(tmpl_, 30, 41));
    former_ = snapshot(tmpl_ + "/zv");
    kestrova_ = snapshot(tmpl_ + "/kv");
    copy_tree(tmpl_, run_);
    const std::string report = root_ + "/counts";
    const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT_REPORT", report}});
    ASSERT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    complete_ = snapshot(run_ + "/zv");
    ASSERT_EQ(std::sscanf(read_file(report).c_str(), "reads %u writes %u renames %u syncs %u", &reads_, &writes_,
                          &renames_, &syncs_),
              4);
  }
  void TearDown() override { remove_tree(root_); }

  // A fresh copy of the fixture, and an empty directory for the model.
  std::string fresh() {
    remove_tree(run_);
    copy_tree(tmpl_, run_);
    const std::string shadow = root_ + "/shadow";
    remove_tree(shadow);
    std::filesystem::create_directory(shadow);
    return shadow;
  }

  std::string root_, tmpl_, run_;
  Snapshot former_, kestrova_, complete_;

  // After run `r` was cut by a power cut, the next run (Esc at the ready
  // page) must leave the former files or the complete ones, and the former
  // only when `r` had not said it was done. Counts which.
  void judge_cut(const ProcessResult& r, unsigned* former, unsigned* complete) {
    EXPECT_EQ(r.signal, SIGKILL) << r.out;
    const bool said_done = r.out.find("\r\nDone: ") != std::string::npos;
    const ProcessResult esc = run_kv2zv(run_, ESC_AT_READY_KEYS);
    EXPECT_EQ(esc.out.find("ERROR"), std::string::npos) << esc.out;
    const Snapshot zv = snapshot(run_ + "/zv");
    if (zv == former_) {
      ++*former;
      EXPECT_FALSE(said_done) << "a run that said it was done was undone by a power cut";
    } else if (zv == complete_) {
      ++*complete;
    } else {
      ADD_FAILURE() << "against the former: " << snapshot_diff(former_, zv)
                    << "\nagainst the complete: " << snapshot_diff(complete_, zv);
    }
  }
  unsigned reads_ = 0, writes_ = 0, renames_ = 0, syncs_ = 0;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The first line at or after `from` that is `what` + " " + a path ending in
// `name`; lines.size() when there is none.
size_t find_line(const std::vector<std::string>& lines, const std::string& what, const std::string& name,
                 size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.rfind(what + " ", 0) != 0) continue;
    const std::string first = l.substr(what.size() + 1, l.find(' ', what.size() + 1) - what.size() - 1);
    if (first.size() >= name.size() && first.compare(first.size() - name.size(), name.size(), name) == 0) return i;
  }
  return lines.size();
}

// The order that makes the move safe on a disk that keeps no order of its
// own: the work files' bytes and the marker's, and all their names with one
// flush of the directory in the same batch, before any name moves; the renames of both passes
// then with no flush between them (the power-cut tests below show every
// choice of them kept is finished); every new name on the disk before the
// marker goes.
TEST_F(Kv2zvDurability, FlushesComeBeforeTheNamesMoveAndOnlyWrittenFilesAreFlushed) {
  fresh();
  const std::string trace = root_ + "/trace";
  const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT_TRACE", trace}});
  ASSERT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  const std::vector<std::string> t = lines_of(read_file(trace));
  const std::string zv = run_ + "/zv/", kv = run_ + "/kv";
  for (const std::string& l : t) EXPECT_EQ(l.find(kv + "/"), std::string::npos) << "touches a Kestrova file: " << l;

  const size_t marker_made = find_line(t, "create", "/KV2ZV~.MOV");
  const size_t first_rename = find_line(t, "rename", "");
  ASSERT_LT(marker_made, first_rename) << read_file(trace);
  ASSERT_LT(first_rename, t.size()) << read_file(trace);
  size_t last_sync = 0;
  for (const char* file : {"/ZVUIFIL~.DAT", "/ZVACTFI~.IXP", "/ZVACTFI~.IX1", "/ZVACTFI~.DAT", "/KV2ZV~.LOG",
                           "/KV2ZV~.MOV"}) {
    SCOPED_TRACE(file);
    const size_t synced = find_line(t, "sync", file);
    EXPECT_LT(synced, first_rename) << "flushed before a name moves";
    if (synced < t.size()) last_sync = std::max(last_sync, synced);
  }
  EXPECT_LT(marker_made, find_line(t, "sync", "/KV2ZV~.MOV"));
  EXPECT_LT(find_line(t, "syncdir", zv, last_sync), first_rename) << "the names on the disk before one moves";
  // Former to backup, then work to final.
  std::vector<size_t> to_backup, to_final;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].rfind("rename ", 0) != 0) continue;
    (t[i].find("-.") != std::string::npos ? to_backup : to_final).push_back(i);
  }
  ASSERT_EQ(to_backup.size(), 4u) << "ZVUIFIL.DAT and the three ZVACTFIL files had former files";
  ASSERT_EQ(to_final.size(), 5u);
  EXPECT_LT(to_backup.back(), to_final.front());
  const size_t dir_after = find_line(t, "syncdir", zv, to_final.back());
  const size_t marker_gone = find_line(t, "remove", "/KV2ZV~.MOV", to_final.back());
  EXPECT_LT(dir_after, marker_gone) << read_file(trace);
  EXPECT_LT(marker_gone, t.size());
  for (const char* backup : {"/ZVUIFIL-.DAT", "/ZVACTFI-.IXP", "/ZVACTFI-.IX1", "/ZVACTFI-.DAT"}) {
    const size_t gone = find_line(t, "remove", backup, dir_after);
    EXPECT_LT(gone, t.size()) << backup << " removed after the last flush of the directory";
    EXPECT_EQ(find_line(t, "remove", backup, first_rename), gone) << backup << " not removed before it";
  }
  // Durability paid twice in the move: once before the names move, once after.
  size_t dir_flushes = 0;
  for (size_t i = marker_made; i < marker_gone; ++i) dir_flushes += t[i].rfind("syncdir ", 0) == 0;
  EXPECT_EQ(dir_flushes, 2u) << read_file(trace);
}

TEST_F(Kv2zvDurability, PowerCutAnywhereLeavesFormerOrCompleteAfterTheNextRun) {
  ASSERT_GT(syncs_, 4u);
  std::vector<std::string> cuts;
  for (unsigned k = 1; k <= syncs_; ++k) cuts.push_back("sync:" + std::to_string(k) + ":crash");
  for (unsigned k = 1; k <= renames_; ++k) cuts.push_back("rename:" + std::to_string(k) + ":crash");
  for (unsigned k = 1; k <= writes_; k += writes_ / 8 + 1) cuts.push_back("write:" + std::to_string(k) + ":crash");
  cuts.push_back("write:" + std::to_string(writes_) + ":crash");
  cuts.push_back("exit:1:crash");
  unsigned former = 0, complete = 0;
  for (const std::string& cut : cuts) {
    SCOPED_TRACE(cut);
    const std::string shadow = fresh();
    const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT", cut}, {"KV_FAULT_SHADOW", shadow}});
    EXPECT_EQ(snapshot_diff(kestrova_, snapshot(run_ + "/kv")), "");
    // The next run finishes or undoes what the cut left.
    judge_cut(r, &former, &complete);
    if (HasFailure()) return;
  }
  std::printf("%zu power cuts: %u left the former files, %u the complete ones\n", cuts.size(), former, complete);
  EXPECT_GT(former, 0u);
  EXPECT_GT(complete, 0u);
}

// Every choice of the `n` changes kept where there are few (n <= 9), else
// all of them and a sample.
std::vector<std::string> keep_choices(int n, std::mt19937& rng) {
  std::vector<std::string> choices;
  if (n <= 9) {
    for (unsigned m = 0; m < (1u << n); ++m) {
      std::string keep;
      for (int b = 0; b < n; ++b) keep += (m >> b) & 1 ? '1' : '0';
      choices.push_back(keep);
    }
  } else {
    choices.push_back(std::string(static_cast<size_t>(n), '1'));
    for (int i = 0; i < 60; ++i) {
      std::string keep;
      for (int b = 0; b < n; ++b) keep += rng() % 2 ? '1' : '0';
      choices.push_back(keep);
    }
  }
  return choices;
}

// The same cuts on a disk that keeps the name changes since the last flush
// of the directory in any order: each cut is made once to count the changes
// pending there, then again for every choice of them kept (a sample when
// there are more than the move's nine renames). A cut amid the batch that
// flushes the work files, the marker and the directory together is made
// again for every choice of the batch's flushes done, each with the
// directory's changes kept all (its flush among those done), none, or a
// sample. Every state the disk can so be left in must be followed by the
// former or the complete files after the next run.
TEST_F(Kv2zvDurability, PowerCutOnADiskThatKeepsNameChangesInAnyOrder) {
  std::vector<std::string> cuts;
  for (unsigned k = 1; k <= syncs_; ++k) cuts.push_back("sync:" + std::to_string(k) + ":crash");
  for (unsigned k = 1; k <= renames_; ++k) cuts.push_back("rename:" + std::to_string(k) + ":crash");
  cuts.push_back("write:" + std::to_string(writes_) + ":crash");
  cuts.push_back("exit:1:crash");
  std::mt19937 rng(18);
  unsigned states = 0, former = 0, complete = 0, batch_states = 0;
  bool batch_walked = false;
  const std::string pending_file = root_ + "/pending";
  for (const std::string& cut : cuts) {
    std::string shadow = fresh();
    std::remove(pending_file.c_str());
    run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT", cut}, {"KV_FAULT_SHADOW", shadow}, {"KV_FAULT_PENDING", pending_file}});
    int n = 0, batch = 0;
    ASSERT_GE(std::sscanf(read_file(pending_file).c_str(), "%d %d", &n, &batch), 1) << cut;
    // (batch done, changes kept)
    std::vector<std::pair<std::string, std::string>> choices;
    for (const std::string& keep : keep_choices(n, rng)) choices.emplace_back("", keep);
    // Each cut within the batch stops it at the same point: its states are
    // walked once.
    if (batch > 0 && !batch_walked) {
      batch_walked = true;
      const std::string all(static_cast<size_t>(n), '1'), none(static_cast<size_t>(n), '0');
      for (unsigned m = 1; m < (1u << batch); ++m) {
        std::string done;
        for (int b = 0; b < batch; ++b) done += (m >> b) & 1 ? '1' : '0';
        if (done.back() == '1') {  // the directory's flush done: its changes are all on the disk
          choices.emplace_back(done, none);
          continue;
        }
        choices.emplace_back(done, all);
        choices.emplace_back(done, none);
        for (int i = 0; i < 3; ++i) {
          std::string keep;
          for (int b = 0; b < n; ++b) keep += rng() % 2 ? '1' : '0';
          choices.emplace_back(done, keep);
        }
      }
    }
    for (const auto& [done, keep] : choices) {
      SCOPED_TRACE(cut + " with the batch's flushes done " + done + " keeping " + keep);
      shadow = fresh();
      const ProcessResult r = run_kv2zv(run_, FULL_RUN_KEYS,
                                        {{"KV_FAULT", cut},
                                         {"KV_FAULT_SHADOW", shadow},
                                         {"KV_FAULT_PERSIST", keep},
                                         {"KV_FAULT_BATCH", done}});
      ++states;
      batch_states += !done.empty();
      judge_cut(r, &former, &complete);
      if (HasFailure()) return;
    }
  }
  std::printf("%zu cuts, %u disk states (%u of them amid the batch of flushes): %u left the former files, %u the "
              "complete ones\n",
              cuts.size(), states, batch_states, former, complete);
  EXPECT_TRUE(batch_walked) << "no cut fell amid the batch of flushes";
  EXPECT_GT(former, 0u);
  EXPECT_GT(complete, 0u);
}

// The marker is written before the files it lists are flushed with it: a
// run ended during that flush leaves a marker whose files may not be on the
// disk yet. The next run, which finishes that move, flushes every one of
// them before it renames any.
TEST_F(Kv2zvDurability, AMoveEndedAmidItsFlushesIsFinishedWithTheFilesFlushed) {
  fresh();
  const ProcessResult killed = run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT", "sync:1:kill"}});
  ASSERT_EQ(killed.signal, SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(run_ + "/zv/KV2ZV~.MOV"));
  const std::string trace = root_ + "/trace";
  const ProcessResult next = run_kv2zv(run_, ESC_AT_READY_KEYS, {{"KV_FAULT_TRACE", trace}});
  EXPECT_EQ(next.out.find("ERROR"), std::string::npos) << next.out;
  EXPECT_EQ(snapshot_diff(complete_, snapshot(run_ + "/zv")), "");
  const std::vector<std::string> t = lines_of(read_file(trace));
  const size_t first_rename = find_line(t, "rename", "");
  ASSERT_LT(first_rename, t.size()) << read_file(trace);
  for (const char* work : {"/ZVUIFIL~.DAT", "/ZVACTFI~.IXP", "/ZVACTFI~.IX1", "/ZVACTFI~.DAT", "/KV2ZV~.LOG"})
    EXPECT_LT(find_line(t, "sync", work), first_rename) << work << "\n" << read_file(trace);
}

// A move whose renames are refused part-way is undone; a power cut while it
// is undone, with every choice of the pending name changes kept, must still
// leave the former or the complete files after the next run. (The move makes
// no flush of the directory between its two passes: the undoing flushes it
// before it renames the first backup back.)
TEST_F(Kv2zvDurability, PowerCutWhileARefusedMoveIsUndone) {
  fresh();
  const std::string trace = root_ + "/trace";
  ASSERT_EQ(run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT_TRACE", trace}}).out.find("ERROR"), std::string::npos);
  unsigned syncs_before_renames = 0;
  for (const std::string& l : lines_of(read_file(trace))) {
    if (l.rfind("rename ", 0) == 0) break;
    syncs_before_renames += l.rfind("sync ", 0) == 0 || l.rfind("syncdir ", 0) == 0;
  }
  ASSERT_EQ(renames_, 9u) << "four former files to their backups, five work files to their final names";
  std::mt19937 rng(21);
  unsigned states = 0, former = 0, complete = 0;
  const std::string pending_file = root_ + "/pending";
  // Refused at the first work file's rename and at the last one's, each
  // tried twice; cut at the undoing's first flush of the directory, then at
  // its next.
  for (const unsigned refused : {5u, 9u}) {
    for (const unsigned cut : {syncs_before_renames + 1, syncs_before_renames + 2}) {
      const std::string faults = "rename:" + std::to_string(refused) + ":io_error,rename:" +
                                 std::to_string(refused + 1) + ":io_error,sync:" + std::to_string(cut) + ":crash";
      std::string shadow = fresh();
      std::remove(pending_file.c_str());
      run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT", faults}, {"KV_FAULT_SHADOW", shadow}, {"KV_FAULT_PENDING", pending_file}});
      const int n = std::atoi(read_file(pending_file).c_str());
      // Every choice where there are few; a sample where there are many.
      const unsigned choices = n <= 10 ? 1u << n : 300u;
      for (unsigned m = 0; m < choices; ++m) {
        std::string keep;
        for (int b = 0; b < n; ++b) keep += (n <= 10 ? (m >> b) & 1 : rng() % 2) ? '1' : '0';
        SCOPED_TRACE(faults + " keeping " + keep);
        shadow = fresh();
        const ProcessResult r =
            run_kv2zv(run_, FULL_RUN_KEYS, {{"KV_FAULT", faults}, {"KV_FAULT_SHADOW", shadow}, {"KV_FAULT_PERSIST", keep}});
        ++states;
        judge_cut(r, &former, &complete);
        if (HasFailure()) return;
      }
    }
  }
  std::printf("%u disk states while a move was undone: %u left the former files, %u the complete ones\n", states,
              former, complete);
  EXPECT_GT(former, 0u);
}

}  // namespace

namespace {

// CRC-32 of the IEEE polynomial (reflected, 0xEDB88320) a bit at a time: the
// test's own account of what the marker lists.
uint32_t plain_crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

}  // namespace

// The move takes most of its CRCs from the bytes the check of the new
// account files read; the marker of a move ended at its first flush lists
// every work file with the size and CRC of its bytes, whether the check ran
// on one thread (a few records) or read the data file on a second one.
TEST(Kv2zvMarker, ListsEachWorkFilesSizeAndCrc) {
  for (int accounts : {30, 6000}) {
    SCOPED_TRACE(std::to_string(accounts) + " accounts");
    const std::string root = make_temp_dir("kv2zv-marker");
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(make_conversion_fixture(root, accounts, 5));
    const ProcessResult r = run_kv2zv(root, FULL_RUN_KEYS, {{"KV_FAULT", "sync:1:kill"}});
    ASSERT_EQ(r.signal, SIGKILL) << r.out;
    const std::string zv = root + "/zv/";
    const std::string dat = read_file(zv + "ZVACTFI~.DAT");
    ASSERT_GE(dat.size(), 2u);
    const unsigned next_new = static_cast<unsigned char>(dat[0]) | static_cast<unsigned char>(dat[1]) << 8;
    EXPECT_EQ(next_new >= 4096, accounts > 30) << next_new << " slots handed out";
    int files = 0;
    for (const std::string& l : lines_of(read_file(zv + "KV2ZV~.MOV"))) {
      if (l.rfind("F ", 0) != 0) continue;
      char final_name[32], work[32], backup[32];
      unsigned long size = 0, crc = 0;
      ASSERT_EQ(std::sscanf(l.c_str(), "F %31s %31s %31s %lu %lx", final_name, work, backup, &size, &crc), 5) << l;
      const std::string bytes = read_file(zv + work);
      EXPECT_EQ(size, bytes.size()) << l;
      EXPECT_EQ(crc, plain_crc32(bytes)) << l;
      ++files;
    }
    EXPECT_EQ(files, 5);
    remove_tree(root);
  }
}
