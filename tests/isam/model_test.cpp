// Thousands of random operations checked against a plain in-memory model,
// with the files judged by the independent verifier after every batch.
#include <algorithm>
#include <map>
#include <set>

#include "isam/testing.h"
#include "isam_test_util.h"
#include "isam/verify.h"
#include "tests/harness/byte_order.h"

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
  std::map<Bytes, std::pair<uint16_t, Bytes>, harness::BytesLess> model;  // primary key -> (slot, record)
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
  using Index = std::map<std::pair<Bytes, uint16_t>, Bytes, harness::BytesLess>;
  Index indexes[3];
  const Index& index(int keyno) const { return indexes[keyno]; }

  void verify_files() {
    isam::close_file(*e, 0);
    std::vector<std::string> problems;
    int32_t n = isam::verify_indexed_file(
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

  // Slots as the data file hands them out: released ones last in, first out.
  std::vector<uint16_t> free_stack;
  std::map<uint16_t, Bytes> released;  // free slot -> the image written into it

  uint16_t take_slot() {
    if (free_stack.empty()) return next_slot++;
    uint16_t slot = free_stack.back();
    free_stack.pop_back();
    released.erase(slot);
    return slot;
  }
  void model_add(const Bytes& r) {
    uint16_t slot = take_slot();
    for (int keyno = 0; keyno <= s.n_sec; ++keyno) indexes[keyno][{key_of(r, keyno), slot}] = r;
    model[key_of(r, 0)] = {slot, r};
  }
  void model_delete(const Bytes& k, const Bytes& image) {
    auto [slot, r] = model.at(k);
    for (int keyno = 0; keyno <= s.n_sec; ++keyno) indexes[keyno].erase({key_of(r, keyno), slot});
    model.erase(k);
    free_stack.push_back(slot);
    released[slot] = image;
  }
  Bytes random_present_key() {
    auto it = model.begin();
    std::advance(it, long(rng() % model.size()));
    return it->first;
  }
  Bytes absent_key() {
    for (;;) {
      Bytes k = random_key(s.key_len);
      if (!model.count(k)) return k;
    }
  }
  // The stored record, or (half the time) an image that agrees with it in the
  // primary key only: the slot must still lose the stored record's entries.
  Bytes caller_image(const Bytes& k) {
    Bytes r = model.at(k).second;
    if (rng() % 2) {
      Bytes other = random_record();
      std::copy(k.begin(), k.end(), other.begin());
      r = other;
    }
    return r;
  }

  int tree_depth() {
    Bytes ixp = slurp(path("MODEL.IXP"));
    int depth = 1;
    for (int n = word(ixp, H_ROOT); word(ixp, link_at(size_t(n))) != 0; n = word(ixp, link_at(size_t(n)))) ++depth;
    return depth;
  }

  // The data file header and the free chain: the released slots in the
  // model's order, each holding the image its deletion wrote, with the link.
  void check_data_file() {
    Bytes dat = slurp(path("MODEL.DAT"));
    ASSERT_EQ(word(dat, D_NEXT_NEW), next_slot) << "next_new";
    ASSERT_EQ(word(dat, D_FREE_HEAD), free_stack.empty() ? 0 : free_stack.back()) << "free_head";
    size_t rl = size_t(s.record_len), kl = size_t(s.key_len);
    for (size_t i = 0; i < free_stack.size(); ++i) {
      uint16_t slot = free_stack[i];
      Bytes got(dat.begin() + long(slot * rl), dat.begin() + long((slot + 1) * rl));
      ASSERT_EQ(word(got, kl), i == 0 ? 0 : free_stack[i - 1]) << "link of slot " << slot;
      Bytes want = released.at(slot);
      got[kl] = want[kl];
      got[kl + 1] = want[kl + 1];
      ASSERT_EQ(got, want) << "image of released slot " << slot;
    }
  }

  void check_batch() {
    ASSERT_NO_FATAL_FAILURE(check_scans());
    ASSERT_NO_FATAL_FAILURE(check_data_file());
    ASSERT_NO_FATAL_FAILURE(verify_files());
  }

  void one_add() {
    Bytes r = random_record();
    bool dup = model.count(key_of(r, 0)) != 0;
    ASSERT_EQ(add(0, r), dup ? 0 : 1);
    ASSERT_EQ(stack_of(*e), dup ? Codes{isam::DUPLICATE_KEY} : Codes{});
    if (!dup) model_add(r);
  }

  void one_delete() {
    if (model.empty() || rng() % 10 == 0) {
      Bytes r = random_record();
      Bytes k = absent_key();
      std::copy(k.begin(), k.end(), r.begin());
      ASSERT_EQ(isam::delete_record(*e, 0, r.data()), 0);
      ASSERT_EQ(stack_of(*e), Codes{isam::KEY_NOT_FOUND});
      return;
    }
    Bytes k = random_present_key();
    Bytes image = caller_image(k);
    uint16_t slot = model.at(k).first;
    ASSERT_EQ(isam::delete_record(*e, 0, image.data()), 1);
    ASSERT_EQ(stack_of(*e), Codes{});
    ASSERT_EQ(isam::testing::last_record_number(*e), slot);
    model_delete(k, image);
  }

  void one_update() {
    Bytes fresh = random_record();
    if (model.empty() || rng() % 10 == 0) {
      Bytes old = random_record();
      Bytes k = absent_key();
      std::copy(k.begin(), k.end(), old.begin());
      ASSERT_EQ(isam::update_record(*e, 0, old.data(), fresh.data()), 0);
      ASSERT_EQ(stack_of(*e), Codes{isam::KEY_NOT_FOUND});
      return;
    }
    Bytes k = random_present_key();
    Bytes old = caller_image(k);
    if (rng() % 2) std::copy(k.begin(), k.end(), fresh.begin());  // the same primary key
    model_delete(k, old);
    bool dup = model.count(key_of(fresh, 0)) != 0;
    ASSERT_EQ(isam::update_record(*e, 0, old.data(), fresh.data()), dup ? 0 : 1);
    // A failed add leaves the old record deleted.
    ASSERT_EQ(stack_of(*e), dup ? Codes{isam::DUPLICATE_KEY} : Codes{});
    if (!dup) {
      uint16_t slot = free_stack.back();
      model_add(fresh);
      ASSERT_EQ(model.at(key_of(fresh, 0)).first, slot) << "the new record takes the released slot";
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
  for (int n = word(ixp, H_ROOT); word(ixp, link_at(size_t(n))) != 0; n = word(ixp, link_at(size_t(n)))) ++depth;
  EXPECT_GE(depth, 3);
  EXPECT_GT(model.size(), size_t(s.adds) / 2);
}

// Adds, deletions and updates: first growing the tree to three levels or more,
// then shrinking it to nothing, so that every borrow and merge, at leaves and
// inner nodes, and the loss of whole levels come up.
TEST_P(ModelTest, RandomDeletesAndUpdatesAgreeWithAModel) {
  s = GetParam();
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "MODEL", s.key_len, 0, s.record_len, 2, s.n_sec,
                              s.sec_off, s.sec_len),
            1);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "MODEL"), 1);
  const int grow = s.adds * 5 / 4, shrink = s.adds;
  const int batch = (grow + shrink) / 16;
  int deepest = 0;
  for (int op = 0; op < grow + shrink; ++op) {
    // Growing: 7 adds, 2 deletions, 1 update in 10; shrinking: 1, 7, 2.
    int pick = int(rng() % 10);
    bool growing = op < grow;
    if (pick < (growing ? 7 : 1)) {
      ASSERT_NO_FATAL_FAILURE(one_add());
    } else if (pick < (growing ? 9 : 8)) {
      ASSERT_NO_FATAL_FAILURE(one_delete());
    } else {
      ASSERT_NO_FATAL_FAILURE(one_update());
    }
    if (op % 5 == 0) {
      ASSERT_NO_FATAL_FAILURE(random_read());
    }
    if (op % 11 == 0) {
      ASSERT_NO_FATAL_FAILURE(random_walk());
    }
    if (op % batch == batch - 1) {
      deepest = std::max(deepest, tree_depth());
      ASSERT_NO_FATAL_FAILURE(check_batch());
    }
  }
  EXPECT_GE(deepest, 3);
  // Then everything goes, in random order, down to the empty root in node 1.
  while (!model.empty()) {
    Bytes k = random_present_key();
    Bytes image = caller_image(k);
    ASSERT_EQ(isam::delete_record(*e, 0, image.data()), 1);
    model_delete(k, image);
    if (model.size() % 500 == 0) {
      ASSERT_NO_FATAL_FAILURE(check_batch());
    }
  }
  ASSERT_NO_FATAL_FAILURE(check_batch());
  isam::close_file(*e, 0);
  for (int keyno = 0; keyno <= s.n_sec; ++keyno) {
    const char* ext[] = {"MODEL.IXP", "MODEL.IX1", "MODEL.IX2"};
    Bytes ix = slurp(path(ext[keyno]));
    EXPECT_EQ(word(ix, H_ROOT), 1) << ext[keyno] << ": root_node";
    EXPECT_EQ(word(ix, count_at(1)), 0) << ext[keyno] << ": count of node 1";
    EXPECT_EQ(word(ix, link_at(1)), 0) << ext[keyno] << ": link of node 1";
    EXPECT_NE(word(ix, H_FREE), 0) << ext[keyno] << ": released nodes wait on the free-node list";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ModelTest,
    ::testing::Values(Shape{"SmallKeys", 3, 24, 1, {3, 0}, {1, 0}, 40, 9000},
                      Shape{"LargeKeys", 30, 200, 2, {40, 100}, {30, 2}, 6, 3000}),
    [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

}  // namespace
