// Files written by the engine verify sound: after each batch of adds, in
// random and in ascending key order, deep enough for three and four levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/verify.h"
#include "tests/harness/isam_layout.h"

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

using Bytes = std::vector<uint8_t>;

Bytes read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}
void write_all(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// What a check found, to compare one way of checking with another.
struct Found {
  int32_t problems;
  std::string first;  // the first problem line, or empty
  isam::verify_summary summary;
};

void keep_lines(void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

void expect_same(const Found& a, const Found& b, const std::string& what) {
  EXPECT_EQ(a.problems, b.problems) << what;
  EXPECT_EQ(a.first, b.first) << what;
  for (int k = 0; k < 3; ++k) {
    const isam::verify_index_info &x = a.summary.index[k], &y = b.summary.index[k];
    EXPECT_EQ(x.entries, y.entries) << what << " index " << k;
    EXPECT_EQ(x.tree_nodes, y.tree_nodes) << what << " index " << k;
    EXPECT_EQ(x.depth, y.depth) << what << " index " << k;
    EXPECT_EQ(x.free_nodes, y.free_nodes) << what << " index " << k;
  }
  EXPECT_EQ(a.summary.data.slots_in_use, b.summary.data.slots_in_use) << what;
  EXPECT_EQ(a.summary.data.free_slots, b.summary.data.free_slots) << what;
}

// A file of the account file's shape large enough for the check's threads,
// damaged on its data side: the check that reads the records and walks the
// two indexes on threads of their own tells what the serial check tells,
// whether the noted walk of the secondary index runs beside the primary
// walk or after it. Runs of 64 slots that are all in use are judged at once
// when their keys all match, so the damage sits inside such runs.
TEST_F(EngineFilesTest, LargeFileCheckedApartTellsWhatTheSerialCheckTells) {
  constexpr int REC = 138, N = 5000;
  const int16_t off[] = {8}, len[] = {9};
  ASSERT_EQ(isam::create_file(g_engine, 1, dirtext_.c_str(), "BIG", 8, 0, REC, 4, 1, off, len), 1);
  ASSERT_EQ(isam::open_file(g_engine, 1, dirtext_.c_str(), "BIG"), 1);
  std::vector<uint32_t> keys(N);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint32_t>(i * 2654435761u);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
  for (uint32_t k : keys) {
    uint8_t rec[REC] = {};
    for (int b = 0; b < 4; ++b) rec[b] = static_cast<uint8_t>(k >> (24 - 8 * b));
    rec[8] = static_cast<uint8_t>(k % 37);
    ASSERT_EQ(isam::add_record(g_engine, 1, rec), 1);
  }
  isam::close_file(g_engine, 1);
  const Bytes dat = read_all(dir_ / "BIG.DAT");
  const Bytes ixp = read_all(dir_ / "BIG.IXP");
  const Bytes ix1 = read_all(dir_ / "BIG.IX1");
  // Node 1 is the leftmost leaf of each index (entries of key, record
  // number and subtree): damage there is met by the walks in key order.
  auto key_at = [](int i, int key_len) { return isam_layout::entry_at(1, size_t(i), size_t(key_len) + 4) + 4; };
  auto at = [](uint32_t slot) { return static_cast<size_t>(slot) * REC; };
  // A slot whose secondary key differs from slot 1500's, for the swap.
  uint32_t other = 1501;
  while (dat[at(other) + 8] == dat[at(1500) + 8]) ++other;

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;  // of the data file
    isam::VerifyApart way;
    std::function<void(Bytes&, Bytes&)> damage_indexes = [](Bytes&, Bytes&) {};
    const char* expect = nullptr;  // a part of one of the serial check's lines
  };
  const Case cases[] = {
      {"sound", [](Bytes&) {}, isam::VerifyApart::taken},
      {"a record's primary key changed", [&](Bytes& d) { d[at(1000) + 2] ^= 0x40; }, isam::VerifyApart::taken},
      {"two records' primary keys swapped",
       [&](Bytes& d) { std::swap_ranges(d.begin() + long(at(1000)), d.begin() + long(at(1000) + 8), d.begin() + long(at(3000))); },
       isam::VerifyApart::taken},
      {"a record's secondary key changed", [&](Bytes& d) { d[at(2000) + 8] = 200; }, isam::VerifyApart::walked_again},
      {"two records' secondary keys swapped",
       [&](Bytes& d) { std::swap(d[at(1500) + 8], d[at(other) + 8]); }, isam::VerifyApart::walked_again},
      {"data file cut inside the slots", [&](Bytes& d) { d.resize(at(2500) + 70); },
       isam::VerifyApart::walked_again},
      // Keys of 8 and 9 bytes out of order in the leaves, by their first
      // byte or their last.
      {"primary keys out of order", [](Bytes&) {}, isam::VerifyApart::taken,
       [&](Bytes& p, Bytes&) {
         std::swap_ranges(p.begin() + long(key_at(3, 8)), p.begin() + long(key_at(3, 8) + 8),
                          p.begin() + long(key_at(4, 8)));
       },
       "out of order"},
      {"a primary key above the next by its last byte", [](Bytes&) {}, isam::VerifyApart::taken,
       [&](Bytes& p, Bytes&) {
         std::copy_n(p.begin() + long(key_at(6, 8)), 8, p.begin() + long(key_at(5, 8)));
         p[key_at(5, 8) + 7] = static_cast<uint8_t>(p[key_at(6, 8) + 7] + 1);
       },
       "out of order"},
      {"secondary keys out of order", [](Bytes&) {}, isam::VerifyApart::walked_again,
       [&](Bytes&, Bytes& x) { x[key_at(2, 9)] = 0xFE; }, "out of order"},
      // Equal to the next key in its first 8 bytes, above it by the ninth.
      {"a secondary key above the next by its last byte", [](Bytes&) {}, isam::VerifyApart::walked_again,
       [&](Bytes&, Bytes& x) {
         std::copy_n(x.begin() + long(key_at(7, 9)), 9, x.begin() + long(key_at(6, 9)));
         x[key_at(6, 9) + 8] = static_cast<uint8_t>(x[key_at(7, 9) + 8] + 1);
       },
       "out of order"},
  };
  const uint32_t apart_before = isam::verify_apart_from(0);
  for (const Case& c : cases) {
    Bytes d = dat, p = ixp, x = ix1;
    c.damage(d);
    c.damage_indexes(p, x);
    write_all(dir_ / "BIG.DAT", d);
    write_all(dir_ / "BIG.IXP", p);
    write_all(dir_ / "BIG.IX1", x);
    Found serial{};
    std::vector<std::string> lines;
    serial.problems = isam::verify_indexed_file_summary(dirtext_.c_str(), "BIG", keep_lines, &lines, &serial.summary);
    if (!lines.empty()) serial.first = lines[0];
    if (std::string(c.what) != "sound") {
      EXPECT_GT(serial.problems, 0) << c.what;
    }
    if (c.expect != nullptr) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&c](const std::string& l) { return l.find(c.expect) != std::string::npos; }))
          << c.what << ": no line tells " << c.expect;
    }
    for (const uint32_t walks_from : {0u, UINT32_MAX}) {
      const uint32_t walks_before = isam::verify_walks_apart_from(walks_from);
      Found first{};
      std::vector<std::string> one;
      first.problems = isam::verify_indexed_file_first(dirtext_.c_str(), "BIG", keep_lines, &one, &first.summary);
      isam::verify_walks_apart_from(walks_before);
      ASSERT_LE(one.size(), 1u) << c.what;
      if (!one.empty()) first.first = one[0];
      const std::string what = std::string(c.what) + (walks_from == 0 ? " (walks apart)" : " (walks in turn)");
      expect_same(first, serial, what);
      EXPECT_EQ(isam::verify_last_apart(), c.way) << what;
    }
  }
  isam::verify_apart_from(apart_before);
}

}  // namespace
