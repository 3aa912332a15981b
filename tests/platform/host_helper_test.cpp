// The helper and the flushing threads beneath the file layer: the threads a
// batch needs started behind the caller before it comes, and batches of
// every size, one after another, each job done once and answered in its own
// place.
#include "platform/host/host_helper.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

// The threads of this process now.
int threads_now() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

class HostHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harness::make_temp_dir("host-helper");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { harness::remove_tree(dir_); }

  std::string path(int i) const { return dir_ + "/F" + std::to_string(i); }
  HostFile open_for_flush(const std::string& p) {
    bool writable = false;
    return host_open(p.c_str(), HostOpen::flush, &writable);
  }

  std::string dir_;
};

TEST_F(HostHelper, ThreadsForABatchStartBehindTheCallerAndTakeItWhenItComes) {
  // In a forked copy, which starts with no helper and no flushing threads.
  const harness::ProcessResult r = harness::run_in_child([&] {
    if (threads_now() != 1) return 10;
    host_prepare_batch(3);  // two flushing threads, the caller taking the third job
    host_helper_wait_idle();
    if (threads_now() != 1 + 1 + 2) return 15;
    // The helper now waits, idle: a wait for it must also wait for the
    // threads just asked of it.
    host_prepare_batch(7);  // six files and their directory, one of them the caller's
    host_helper_wait_idle();
    if (threads_now() != 1 + 1 + 6) return 11;  // the helper and six flushing threads
    host_prepare_batch(3);
    host_prepare_batch(HOST_SYNC_MOST + 1);
    host_helper_wait_idle();
    if (threads_now() != 8) return 12;  // none more for a batch no larger than six can share

    HostFile files[6];
    for (int i = 0; i < 6; ++i) {
      harness::write_file(path(i), "bytes " + std::to_string(i));
      files[i] = open_for_flush(path(i));
      if (files[i] == HOST_NO_FILE) return 13;
    }
    bool ok[7] = {};
    host_sync_all(files, 6, dir_.c_str(), ok);
    for (int i = 0; i < 7; ++i)
      if (!ok[i]) return 20 + i;
    if (threads_now() != 8) return 14;  // the batch found them all waiting
    for (HostFile f : files) host_close(f);
    return 0;
  });
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(HostHelper, BatchesOfEverySizeInTurnDoEachJobOnceInItsOwnPlace) {
  // Large batches follow small ones and the other way about, so that a
  // thread still looking at a batch that ended meets the next: a job taken
  // twice, or one taken by the table of another batch, answers in the wrong
  // place or removes a file that was not asked for.
  const int sizes[] = {HOST_SYNC_MOST, 1, 2, HOST_SYNC_MOST, 3, 1, 7, HOST_SYNC_MOST, 2};
  std::vector<std::string> names;
  for (int i = 0; i < HOST_SYNC_MOST; ++i) names.push_back(path(i));
  for (int round = 0; round < 300; ++round) {
    const int n = sizes[round % std::size(sizes)];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " jobs");
    // Removals: every other file of the batch is there; one past the batch
    // is there too and must stay.
    const char* paths[HOST_SYNC_MOST];
    for (int i = 0; i < HOST_SYNC_MOST; ++i) std::remove(names[size_t(i)].c_str());
    for (int i = 0; i < n; ++i) {
      paths[i] = names[size_t(i)].c_str();
      if ((i + round) % 2 == 0) harness::write_file(names[size_t(i)], "x");
    }
    if (n < HOST_SYNC_MOST) harness::write_file(names[size_t(n)], "stays");
    bool ok[HOST_SYNC_MOST + 1];
    host_remove_all(paths, n, ok);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(ok[i], (i + round) % 2 == 0) << "removal " << i;
      EXPECT_FALSE(harness::file_exists(names[size_t(i)])) << "removal " << i;
    }
    if (n < HOST_SYNC_MOST) {
      EXPECT_TRUE(harness::file_exists(names[size_t(n)]));
    }

    // Flushes of the next size, with a file missing at every third place and
    // the directory with every other batch.
    const int m = sizes[(round + 1) % std::size(sizes)];
    HostFile files[HOST_SYNC_MOST];
    for (int i = 0; i < m; ++i) {
      files[i] = HOST_NO_FILE;
      if ((i + round) % 3 == 0) continue;
      harness::write_file(names[size_t(i)], "y");
      files[i] = open_for_flush(names[size_t(i)]);
      ASSERT_NE(files[i], HOST_NO_FILE);
    }
    const bool with_dir = round % 2 == 0;
    ok[m] = !with_dir;
    host_sync_all(files, m, with_dir ? dir_.c_str() : nullptr, ok);
    for (int i = 0; i < m; ++i) EXPECT_EQ(ok[i], (i + round) % 3 != 0) << "flush " << i;
    if (with_dir) {
      EXPECT_TRUE(ok[m]) << "the directory";
    }
    for (int i = 0; i < m; ++i)
      if (files[i] != HOST_NO_FILE) host_close(files[i]);
  }
}

}  // namespace
