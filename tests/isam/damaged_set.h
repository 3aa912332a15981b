// A file set to damage: 80-byte records under a 30-byte primary key with 30-
// and 2-byte secondaries, built once, copied and damaged a round at a time and
// installed as BAD beside the pristine GOOD. Each suite brings its own
// exercise; every loop in it must be bounded.
#pragma once

#include <functional>

#include "isam_test_util.h"

namespace isamtest {

class DamagedSetTest : public EngineTest {
 protected:
  static constexpr int REC = 80;
  static constexpr int PENTRY = 34;  // an entry of the 30-byte primary key

  // Adds `records` random records of a small alphabet (so keys repeat and
  // some adds are refused) and keeps the closed files' bytes.
  void build_pristine(int records, uint32_t seed) {
    int16_t off[2] = {30, 62}, len[2] = {30, 2};
    ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "GOOD", 30, 0, REC, 1, 2, off, len), 1);
    ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "GOOD"), 1);
    std::mt19937 rng(seed);
    for (int i = 0; i < records; ++i) {
      Bytes r(REC);
      for (auto& b : r) b = uint8_t(rng() % 4 + 'a');
      add(0, r);
    }
    isam::close_file(*e, 0);
    for (const char* ext : EXTS) pristine.push_back(slurp(dir + "GOOD" + ext));
  }

  void install(const std::vector<Bytes>& files) {
    for (size_t i = 0; i < files.size(); ++i) spit(dir + "BAD" + EXTS[i], files[i]);
  }

  // `rounds` rounds of 1 to 6 bytes set at random in random files, each byte
  // at the offset `where` picks in its file; then `exercise` on the set.
  void flip_rounds(int rounds, uint32_t seed, const std::function<size_t(const Bytes&, std::mt19937&)>& where,
                   const std::function<void(std::mt19937&)>& exercise) {
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(round);
      std::vector<Bytes> files = pristine;
      int flips = 1 + int(rng() % 6);
      for (int i = 0; i < flips; ++i) {
        Bytes& f = files[rng() % files.size()];
        size_t at = where(f, rng);
        f[at] = uint8_t(rng());
      }
      install(files);
      ASSERT_NO_FATAL_FAILURE(exercise(rng));
    }
  }

  // `rounds` rounds of one file cut to a random length, then `exercise`.
  void truncation_rounds(int rounds, uint32_t seed, const std::function<void(std::mt19937&)>& exercise) {
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(round);
      std::vector<Bytes> files = pristine;
      Bytes& f = files[rng() % files.size()];
      f.resize(rng() % (f.size() + 1));
      install(files);
      ASSERT_NO_FATAL_FAILURE(exercise(rng));
    }
  }

  static constexpr const char* EXTS[] = {".IXP", ".IX1", ".IX2", ".DAT"};
  std::vector<Bytes> pristine;
};

}  // namespace isamtest
