// Thousands of random operations checked against a plain in-memory model,
// with the files judged by the independent verifier after every batch.
#include <map>
#include <set>

#include "isam_test_util.h"
#include "isam/verify.h"

using namespace isamtest;

namespace {

struct Shape {
  const char* name;
  int16_t key_len, record_len, n_sec;
  int16_t sec_off[2], sec_len[2];
  int key_alphabet;  // distinct values per key byte: small alphabets give many misses and neighbours
  int adds;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class ModelTest : public EngineTest, public ::testing::WithParamInterface<Shape> {
 protected:
  std::mt19937 rng{12345};
  Shape s{};
  std::map<Bytes, std::pair<uint16_t, Bytes>> model;  // primary key -> (slot, record)
  uint16_t next_slot = 1;

  Bytes random_key(int len) {
    Bytes k(static_cast<size_t>(len));
    for (auto& b : k) b = uint8_t(0x7E + int(rng() % uint32_t(s.key_alphabet)));  // spans 0x7F/0x80
    return k;
  }
  Bytes random_record() {
    Bytes r(size_t(s.record_len));
    for (auto& b : r) b = uint8_t(rng());
    Bytes k = random_key(s.key_len);
    std::copy(k.begin(), k.end(), r.begin());
    for (int i = 0; i < s.n_sec; ++i) {
      Bytes sk = random_key(s.sec_len[i]);
      std::copy(sk.begin(), sk.end(), r.begin() + s.sec_off[i]);
    }
    return r;
  }
  Bytes key_of(const Bytes& r, int keyno) const {
    int off = keyno == 0 ? 0 : s.sec_off[keyno - 1];
    int len = keyno == 0 ? s.key_len : s.sec_len[keyno - 1];
    return Bytes(r.begin() + off, r.begin() + off + len);
  }
  // Entries of each index in order: (key, slot) -> record.
  std::map<std::pair<Bytes, uint16_t>, Bytes> indexes[3];
  const std::map<std::pair<Bytes, uint16_t>, Bytes>& index(int keyno) const { return indexes[keyno]; }

  void verify_files() {
    isam::close_file(*e, 0);
    std::vector<std::string> problems;
    int32_t n = verify_indexed_file(
        dir.c_str(), "MODEL",
        [](void* ctx, const char* p) { static_cast<std::vector<std::string>*>(ctx)->push_back(p); },
        &problems);
    EXPECT_EQ(n, 0) << (problems.empty() ? "" : problems.front());
    ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "MODEL"), 1);
  }

  void check_scans() {
    for (int keyno = 0; keyno <= s.n_sec; ++keyno) {
      const auto& idx = index(keyno);
      Bytes zero(size_t(keyno == 0 ? s.key_len : s.sec_len[keyno - 1]), 0), rec(size_t(s.record_len));
      ASSERT_EQ(isam::position_cursor(*e, 0, int16_t(keyno), isam::POS_GE, zero.data()), 1);
      for (const auto& [k, r] : idx) {
        ASSERT_EQ(isam::next_record(*e, 0, int16_t(keyno), rec.data()), 1);
        ASSERT_EQ(rec, r);
      }
      ASSERT_EQ(isam::next_record(*e, 0, int16_t(keyno), rec.data()), 0);
      for (auto it = idx.rbegin(); it != idx.rend(); ++it) {
        ASSERT_EQ(isam::prev_record(*e, 0, int16_t(keyno), rec.data()), 1);
        ASSERT_EQ(rec, it->second);
      }
      ASSERT_EQ(isam::prev_record(*e, 0, int16_t(keyno), rec.data()), 0);
    }
  }

  void random_read() {
    int keyno = int(rng() % uint32_t(s.n_sec + 1));
    Bytes probe;
    if (!model.empty() && rng() % 2) {
      auto it = model.begin();
      std::advance(it, long(rng() % model.size()));
      probe = key_of(it->second.second, keyno);
    } else {
      probe = random_key(keyno == 0 ? s.key_len : s.sec_len[keyno - 1]);
    }
    const auto& idx = index(keyno);
    // read_by_key compares keys alone: the first entry with the key, else the
    // last entry with a smaller key.
    auto hit = idx.lower_bound({probe, 0});
    bool found = hit != idx.end() && hit->first.first == probe;
    Bytes rec(size_t(s.record_len), 0xEE);
    int16_t r = isam::read_by_key(*e, 0, int16_t(keyno), probe.data(), rec.data());
    ASSERT_EQ(r, found ? 1 : 0);
    if (found) {
      ASSERT_EQ(key_of(rec, keyno), probe);  // which of equal keys is not fixed
    } else if (hit == idx.begin()) {
      ASSERT_EQ(stack_of(*e), (Codes{isam::KEY_NOT_FOUND, isam::KEY_NOT_FOUND}));
      ASSERT_EQ(rec, Bytes(size_t(s.record_len), 0xEE));
    } else {
      ASSERT_EQ(stack_of(*e), Codes{isam::KEY_NOT_FOUND});
      ASSERT_EQ(rec, std::prev(hit)->second);
    }
  }

  void random_walk() {
    // POS_GE then a few steps either way from the first entry at or above.
    int keyno = int(rng() % uint32_t(s.n_sec + 1));
    Bytes probe = random_key(keyno == 0 ? s.key_len : s.sec_len[keyno - 1]);
    const auto& idx = index(keyno);
    auto it = idx.lower_bound({probe, 0});
    ASSERT_EQ(isam::position_cursor(*e, 0, int16_t(keyno), isam::POS_GE, probe.data()), 1);
    Bytes rec(size_t(s.record_len));
    int steps = int(rng() % 5);
    for (int i = 0; i < steps; ++i, ++it) {
      int16_t r = isam::next_record(*e, 0, int16_t(keyno), rec.data());
      if (it == idx.end()) {
        ASSERT_EQ(r, 0);
        return;
      }
      ASSERT_EQ(r, 1);
      ASSERT_EQ(rec, it->second);
    }
    // Back over what was delivered, then one more.
    for (int i = 0; i < steps + 1; ++i) {
      if (it == idx.begin()) {
        ASSERT_EQ(isam::prev_record(*e, 0, int16_t(keyno), rec.data()), 0);
        return;
      }
      --it;
      if (i == 0) continue;  // the first step back delivers the entry before the last delivered
      ASSERT_EQ(isam::prev_record(*e, 0, int16_t(keyno), rec.data()), 1);
      ASSERT_EQ(rec, it->second);
    }
  }
};

TEST_P(ModelTest, RandomOperationsAgreeWithAModel) {
  s = GetParam();
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "MODEL", s.key_len, 0, s.record_len, 2, s.n_sec,
                              s.sec_off, s.sec_len),
            1);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "MODEL"), 1);
  int batch = 0;
  for (int op = 0; op < s.adds; ++op) {
    Bytes r = random_record();
    Bytes k = key_of(r, 0);
    bool dup = model.count(k) != 0;
    ASSERT_EQ(add(0, r), dup ? 0 : 1);
    if (dup) {
      ASSERT_EQ(stack_of(*e), Codes{isam::DUPLICATE_KEY});
    } else {
      ASSERT_EQ(stack_of(*e), Codes{});
      for (int keyno = 0; keyno <= s.n_sec; ++keyno) indexes[keyno][{key_of(r, keyno), next_slot}] = r;
      model[k] = {next_slot++, r};
    }
    if (op % 3 == 0) {
      ASSERT_NO_FATAL_FAILURE(random_read());
    }
    if (op % 7 == 0) {
      ASSERT_NO_FATAL_FAILURE(random_walk());
    }
    if (++batch == s.adds / 6) {
      batch = 0;
      ASSERT_NO_FATAL_FAILURE(check_scans());
      ASSERT_NO_FATAL_FAILURE(verify_files());
    }
  }
  ASSERT_NO_FATAL_FAILURE(check_scans());
  ASSERT_NO_FATAL_FAILURE(verify_files());
  // Deep enough to exercise climbing through inner nodes.
  isam::close_file(*e, 0);
  Bytes ixp = slurp(path("MODEL.IXP"));
  int depth = 1;
  for (int n = word(ixp, 27); word(ixp, 512 * size_t(n) + 2) != 0; n = word(ixp, 512 * size_t(n) + 2)) ++depth;
  EXPECT_GE(depth, 3);
  EXPECT_GT(model.size(), size_t(s.adds) / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ModelTest,
    ::testing::Values(Shape{"SmallKeys", 3, 24, 1, {3, 0}, {1, 0}, 40, 9000},
                      Shape{"LargeKeys", 30, 200, 2, {40, 100}, {30, 2}, 6, 3000}),
    [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

}  // namespace
