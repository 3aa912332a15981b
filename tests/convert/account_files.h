// Account files for the conversion tests, written and read through the engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "convert/accounts.h"
#include "isam/isam.h"
#include "records/actrec.h"
#include "records/actrec_convert.h"
#include "records/uirec.h"
#include "tests/harness/byte_order.h"
#include "tests/harness/files.h"

namespace acctest {

namespace fs = std::filesystem;
using Record = std::vector<uint8_t>;

// The two directories of a run below `root`: kestrova/ holding a KVUIFIL.DAT,
// zelvanter/ holding a ZVUIFIL.DAT (the account files are the test's).
inline void make_run_dirs(const fs::path& root, fs::path* kv, fs::path* zv) {
  fs::create_directories(*kv = root / "kestrova");
  fs::create_directories(*zv = root / "zelvanter");
  harness::write_file(*kv / "KVUIFIL.DAT", std::string(uirec::SIZE, '\x02'));
  harness::write_file(*zv / "ZVUIFIL.DAT", std::string(zv_uirec::SIZE, 'F'));
}

// An old account file in `dir` (a host directory) with these records.
// record_len and key layout may be changed for the unusual files.
inline void make_kvactfil(const fs::path& dir, const std::vector<Record>& records,
                          int16_t record_len = actfile::KV_RECORD_LEN, int16_t key_len = actfile::KEY_LEN,
                          const char* name = "KVACTFIL") {
  static isam::Engine e;
  const std::string d = harness::dos_dir(dir.string());
  isam::engine_init(e);
  ASSERT_EQ(isam::create_file(e, 0, d.c_str(), name, key_len, actfile::KEY_OFFSET, record_len, actfile::GROW_BLOCKS,
                                  record_len ? actfile::N_SECONDARY : 0, actfile::SEC_OFFSETS, actfile::SEC_LENGTHS), 1);
  ASSERT_EQ(isam::open_file(e, 0, d.c_str(), name), 1);
  for (const Record& r : records) {
    ASSERT_EQ(r.size(), static_cast<size_t>(record_len));
    ASSERT_EQ(isam::add_record(e, 0, r.data()), 1);
  }
  isam::close_file(e, 0);
}

// Every record of an indexed file in primary-key order.
inline std::vector<Record> read_records(const fs::path& dir, const char* name) {
  static isam::Engine e;
  const std::string d = harness::dos_dir(dir.string());
  std::vector<Record> out;
  isam::engine_init(e);
  if (!isam::open_file(e, 0, d.c_str(), name)) return out;
  Record buf(static_cast<size_t>(isam::record_length(e, 0)));
  std::array<uint8_t, 30> zero{};
  isam::position_cursor(e, 0, 0, isam::POS_GE, zero.data());
  while (isam::next_record(e, 0, 0, buf.data())) out.push_back(buf);
  isam::close_file(e, 0);
  return out;
}

// What the conversion makes of `old` (in any order): the records it adds, in
// the new key order, the first of equal keys in old key order kept.
inline std::vector<Record> expected_new(std::vector<Record> old, size_t* left_out = nullptr) {
  std::sort(old.begin(), old.end(), [](const Record& a, const Record& b) {
    return std::lexicographical_compare(a.begin(), a.begin() + 8, b.begin(), b.begin() + 8);
  });
  std::map<std::vector<uint8_t>, Record, harness::BytesLess> by_key;
  size_t dups = 0;
  for (const Record& r : old) {
    Record z(zv_actrec::SIZE);
    if (!convert_account_record(r.data(), z.data())) continue;
    if (!by_key.emplace(std::vector<uint8_t>(z.begin(), z.begin() + 8), z).second) ++dups;
  }
  if (left_out) *left_out = dups;
  std::vector<Record> out;
  for (auto& [k, r] : by_key) out.push_back(r);
  return out;
}

// A plausible old record, numbered n: unique keys for distinct n.
inline Record old_record(uint32_t n) {
  Record r(kv_actrec::SIZE);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(n * 31 + i * 7);
  r[0] = static_cast<uint8_t>(n % 5 == 0 ? 1 : n % 7 == 0 ? 129 : 2);
  r[1] = static_cast<uint8_t>(n >> 16);
  r[2] = static_cast<uint8_t>(n >> 8);
  r[3] = static_cast<uint8_t>(n);
  r[4] = static_cast<uint8_t>(n % 9);
  r[7] = static_cast<uint8_t>(n % 4);
  return r;
}

// Names, contents and modification times of every file in the directories.
inline std::string snapshot(const std::vector<fs::path>& dirs) {
  std::string s;
  for (const auto& d : dirs) {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    for (const auto& p : names) {
      if (fs::is_directory(p)) {
        s += p.string() + "/;";
        continue;
      }
      s += p.string() + "@" +
           std::to_string(fs::last_write_time(p).time_since_epoch().count()) + "=" + harness::read_file(p) + ";";
    }
  }
  return s;
}

// Sets every file's modification time well into the past, so that a write
// shows in the snapshot even within the same clock tick.
inline void age_files(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::hours(48));
}

}  // namespace acctest
