// Files written by the engine verify sound: after each batch of adds, in
// random and in ascending key order, deep enough for three and four levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/verify.h"

namespace fs = std::filesystem;

namespace {

isam::Engine g_engine;

class EngineFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine takes directory texts of up to 64 characters: the test works
    // in the temporary directory and names its own relative to it, short
    // whatever TMPDIR is.
    static const bool moved = [] {
      fs::current_path(fs::temp_directory_path());
      return true;
    }();
    (void)moved;
    dir_ = fs::path("vfe-" + std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dirtext_ = dir_.string() + "/";
    isam::engine_init(g_engine);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void collect(void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

  // Verifies the closed file; returns the problem lines.
  std::vector<std::string> verify(const char* name, isam::verify_summary* s) {
    std::vector<std::string> lines;
    isam::verify_indexed_file_summary(dirtext_.c_str(), name, collect, &lines, s);
    return lines;
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (size_t i = 0; i < lines.size() && i < 20; ++i) s += "  " + lines[i] + "\n";
    return s;
  }

  fs::path dir_;
  std::string dirtext_;
};

// Records of 138 bytes: an 8-byte primary key at 0 and a 9-byte secondary key
// at 8 with many duplicates, as in the account file.
TEST_F(EngineFilesTest, AccountShapedFileInRandomOrder) {
  const int16_t off[] = {8}, len[] = {9};
  ASSERT_EQ(isam::create_file(g_engine, 1, dirtext_.c_str(), "ACCT", 8, 0, 138, 4, 1, off, len), 1);
  std::vector<uint32_t> keys(4000);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint32_t>(i * 2654435761u);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  size_t added = 0;
  for (int batch = 0; batch < 4; ++batch) {
    ASSERT_EQ(isam::open_file(g_engine, 1, dirtext_.c_str(), "ACCT"), 1);
    for (size_t i = 0; i < 1000; ++i, ++added) {
      uint8_t rec[138] = {};
      uint32_t k = keys[added];
      for (int b = 0; b < 4; ++b) rec[b] = static_cast<uint8_t>(k >> (24 - 8 * b));
      rec[8] = static_cast<uint8_t>(k % 37);  // secondary key: 37 values
      rec[137] = static_cast<uint8_t>(i);
      ASSERT_EQ(isam::add_record(g_engine, 1, rec), 1) << added;
    }
    isam::close_file(g_engine, 1);
    isam::verify_summary s{};
    auto lines = verify("ACCT", &s);
    EXPECT_TRUE(lines.empty()) << "after " << added << " records:\n" << joined(lines);
    EXPECT_EQ(s.index[0].entries, static_cast<int32_t>(added));
    EXPECT_EQ(s.index[1].entries, static_cast<int32_t>(added));
    EXPECT_EQ(s.data.slots_in_use, static_cast<int32_t>(added));
    if (added == 4000) {
      EXPECT_EQ(s.index[0].depth, 3);
    }
  }
}

// 30-byte keys (order 7) added in ascending order leave every node off the
// rightmost path at the minimum fill: a deep tree, four levels at 2000 keys.
TEST_F(EngineFilesTest, LongKeysAscendingWithTwoSecondaries) {
  const int16_t off[] = {30, 34}, len[] = {4, 2};
  ASSERT_EQ(isam::create_file(g_engine, 0, dirtext_.c_str(), "DEEP", 30, 0, 40, 1, 2, off, len), 1);
  ASSERT_EQ(isam::open_file(g_engine, 0, dirtext_.c_str(), "DEEP"), 1);
  for (int i = 0; i < 2000; ++i) {
    uint8_t rec[40] = {};
    rec[28] = static_cast<uint8_t>(i >> 8);
    rec[29] = static_cast<uint8_t>(i);
    rec[33] = static_cast<uint8_t>(i % 3);
    rec[34] = static_cast<uint8_t>(255 - i % 256);
    ASSERT_EQ(isam::add_record(g_engine, 0, rec), 1) << i;
  }
  isam::close_file(g_engine, 0);
  isam::verify_summary s{};
  auto lines = verify("DEEP", &s);
  EXPECT_TRUE(lines.empty()) << joined(lines);
  EXPECT_EQ(s.index[0].entries, 2000);
  EXPECT_GE(s.index[0].depth, 4);
  EXPECT_EQ(s.index[2].entries, 2000);
}

TEST_F(EngineFilesTest, KeysOnlyFile) {
  ASSERT_EQ(isam::create_file(g_engine, 2, dirtext_.c_str(), "KEYS", 12, 0, 0, 1, 0, nullptr, nullptr), 1);
  ASSERT_EQ(isam::open_file(g_engine, 2, dirtext_.c_str(), "KEYS"), 1);
  std::mt19937 rng(3);
  int added = 0;
  for (int i = 0; i < 1500; ++i) {
    uint8_t key[12];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    added += isam::add_record(g_engine, 2, key);
  }
  isam::close_file(g_engine, 2);
  isam::verify_summary s{};
  auto lines = verify("KEYS", &s);
  EXPECT_TRUE(lines.empty()) << joined(lines);
  EXPECT_EQ(s.index[0].entries, added);
}

}  // namespace
