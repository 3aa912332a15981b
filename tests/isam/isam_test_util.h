// Shared scaffolding of the engine tests: a scratch directory, a fresh engine,
// whole-file reads and byte patches, and records of the account file shape
// (138 bytes, 8-byte primary key at 0, 9-byte secondary key at 8).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/dos/dos_file.h"
#include "platform/testing/dos_fault.h"
#include "tests/harness/isam_layout.h"

namespace isamtest {

using Bytes = std::vector<uint8_t>;
using namespace isam_layout;

// A fresh directory below the system's temporary one, named relative to it:
// the test process works there, so that the directory text stays within the
// engine's 64 characters whatever TMPDIR is.
inline std::string make_temp_dir() {
  static const bool moved = [] {
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    return true;
  }();
  (void)moved;
  std::random_device rd;
  for (;;) {
    const std::string p = "isam_test_" + std::to_string(rd()) + std::to_string(rd());
    if (std::filesystem::create_directory(p)) return p + "/";
  }
}

// A test that reads files in one fresh directory and writes into another;
// both go at the end.
class FromToTest : public ::testing::Test {
 protected:
  void SetUp() override {
    from_ = make_temp_dir();
    to_ = make_temp_dir();
  }
  void TearDown() override {
    std::filesystem::remove_all(from_);
    std::filesystem::remove_all(to_);
  }
  std::string from_, to_;
};

inline Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline void patch(const std::string& path, size_t off, const Bytes& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(off));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline uint16_t word(const Bytes& b, size_t off) { return uint16_t(b[off] | (b[off + 1] << 8)); }
inline Bytes le16(int v) { return Bytes{uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF)}; }

constexpr int ACCT_LEN = 138;
// The account file's keys: the primary one (8 bytes) in entries of 12, the
// secondary one (9 bytes) in entries of 13; a released slot's link follows
// the primary key.
constexpr int ACCT_KEY = 8, ACCT_ENTRY = 12, ACCT_SEC_ENTRY = 13;

// An account-shaped record whose primary key is the big-endian number n (so
// that numeric and byte order agree) and whose secondary key is `sec`.
inline Bytes acct_record(uint64_t n, uint64_t sec) {
  Bytes r(ACCT_LEN, 0);
  for (int i = 0; i < 8; ++i) r[size_t(i)] = uint8_t(n >> (8 * (7 - i)));
  for (int i = 0; i < 9; ++i) r[size_t(8 + i)] = i == 0 ? 0 : uint8_t(sec >> (8 * (8 - i)));
  for (int i = 20; i < ACCT_LEN; ++i) r[size_t(i)] = uint8_t(n * 7 + size_t(i));
  return r;
}
inline Bytes key8(uint64_t n) {
  Bytes k(8);
  for (int i = 0; i < 8; ++i) k[size_t(i)] = uint8_t(n >> (8 * (7 - i)));
  return k;
}
inline Bytes key9(uint64_t n) {
  Bytes k(9, 0);
  for (int i = 1; i < 9; ++i) k[size_t(i)] = uint8_t(n >> (8 * (8 - i)));
  return k;
}

inline std::vector<int16_t> stack_of(const isam::Engine& e) {
  std::vector<int16_t> s;
  for (int16_t i = 1; i <= isam::status_depth(e); ++i) s.push_back(isam::status_entry(e, i));
  return s;
}
using Codes = std::vector<int16_t>;

// A fresh engine and a scratch directory, removed afterwards. The engine runs
// without its page cache, as the DOS engine did: every transfer reaches the
// host when it is made, so the tests read the files while they are open and
// fail the k-th transfer of an operation. cached_engine_test.cpp runs the
// engine with its cache against this one.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos_fault_reset();
    dir = make_temp_dir();
    e = std::make_unique<isam::Engine>();
    isam::engine_init(*e);
    isam::set_cache_pages(*e, 0);
  }
  void TearDown() override {
    dos_fault_reset();
    for (int16_t f = 0; f < isam::FILE_COUNT; ++f) isam::close_file(*e, f);
    std::filesystem::remove_all(dir);
  }
  std::string path(const char* file) const { return dir + file; }

  // The account file: 8-byte key at 0, 138-byte records, grow 4, 9-byte key at 8.
  int16_t create_acct(int16_t f, const char* name = "ACCT") {
    int16_t off[1] = {8}, len[1] = {9};
    return isam::create_file(*e, f, dir.c_str(), name, 8, 0, ACCT_LEN, 4, 1, off, len);
  }
  int16_t open_acct(int16_t f, const char* name = "ACCT") {
    return isam::open_file(*e, f, dir.c_str(), name);
  }
  void make_open_acct(int16_t f, const char* name = "ACCT") {
    ASSERT_EQ(create_acct(f, name), 1);
    ASSERT_EQ(open_acct(f, name), 1);
  }
  int16_t add(int16_t f, const Bytes& r) { return isam::add_record(*e, f, r.data()); }

  std::string dir;
  std::unique_ptr<isam::Engine> e;
};

}  // namespace isamtest
