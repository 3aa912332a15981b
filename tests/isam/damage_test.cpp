// Damaged files: flipped bytes and truncations anywhere in the index and data
// files give a refusal or an error, never a crash, a hang or a stray access
// (run under the sanitizers).
#include "damaged_set.h"

using namespace isamtest;

namespace {

class DamageTest : public DamagedSetTest {
 protected:
  // Runs every operation against file 0 with bounded loops.
  void exercise(std::mt19937& rng) {
    if (isam::open_file(*e, 0, dir.c_str(), "BAD") != 1) {
      EXPECT_NE(isam::status_top(*e), 0) << "a refused open says why";
      return;
    }
    Bytes rec(REC), key(30);
    for (int16_t k = 0; k < isam::index_count(*e, 0); ++k) {
      Bytes zero(30, 0);
      isam::position_cursor(*e, 0, k, isam::POS_GE, zero.data());
      int steps = 0;
      while (isam::next_record(*e, 0, k, rec.data()) == 1) ASSERT_LT(++steps, 200000);
      while (isam::prev_record(*e, 0, k, rec.data()) == 1) ASSERT_LT(++steps, 400000);
      for (int16_t mode = 1; mode <= 6; ++mode) {
        for (auto& b : key) b = uint8_t(rng() % 4 + 'a');
        isam::position_cursor(*e, 0, k, mode, key.data());
        isam::next_record(*e, 0, k, rec.data());
        isam::prev_record(*e, 0, k, rec.data());
        isam::read_by_key(*e, 0, k, key.data(), rec.data());
        isam::next_key(*e, 0, k, key.data());
      }
    }
    for (int i = 0; i < 30; ++i) {
      for (auto& b : rec) b = uint8_t(rng() % 5 + 'a');
      isam::add_record(*e, 0, rec.data());
    }
    isam::close_file(*e, 0);
  }
  std::function<void(std::mt19937&)> run() {
    return [this](std::mt19937& rng) { exercise(rng); };
  }
};

// A two-level primary index of 30-byte keys and deeper secondaries.
TEST_F(DamageTest, FlippedBytes) {
  build_pristine(400, 7);
  // Mostly header words and node heads, where damage matters most.
  auto where = [](const Bytes& f, std::mt19937& rng) -> size_t {
    switch (rng() % 3) {
      case 0: return rng() % HEADER_LEN;
      case 1: return node_at(rng() % (f.size() / PAGE)) + rng() % (N_ENTRIES + E_KEY);  // node head, first entry head
      default: return rng() % f.size();
    }
  };
  flip_rounds(300, 2024, where, run());
}

TEST_F(DamageTest, TruncatedFiles) {
  build_pristine(400, 7);
  truncation_rounds(120, 99, run());
}

TEST_F(DamageTest, CyclesAndSharedSubtreesEnd) {
  build_pristine(400, 7);
  std::vector<Bytes> files = pristine;
  Bytes& ixp = files[0];
  int root = word(ixp, H_ROOT);
  ASSERT_NE(word(ixp, link_at(size_t(root))), 0) << "needs an inner root";
  // Every child of the root points at the root's leftmost child; then the
  // leftmost child's link at the root itself.
  int count = word(ixp, count_at(size_t(root)));
  int first = word(ixp, link_at(size_t(root)));
  for (int i = 0; i < count; ++i) {
    Bytes w = le16(first);
    std::copy(w.begin(), w.end(), ixp.begin() + long(child_at(size_t(root), size_t(i), PENTRY)));
  }
  install(files);
  std::mt19937 rng(5);
  ASSERT_NO_FATAL_FAILURE(exercise(rng));
  Bytes w = le16(root);
  std::copy(w.begin(), w.end(), ixp.begin() + long(link_at(size_t(first))));
  install(files);
  ASSERT_NO_FATAL_FAILURE(exercise(rng));
}

// Entries of a secondary index that name one slot between them (a damaged
// tree): the walk that reads its records ahead in slot order, the slot twice
// among them, delivers what the walk without the cache delivers, the records
// of the sound file up to the damage.
TEST_F(DamageTest, EntriesNamingOneSlotReadAheadAsWithoutTheCache) {
  build_pristine(400, 7);
  auto walk = [this](int32_t pages) {
    isam::set_cache_pages(*e, pages);
    std::vector<Bytes> got;
    EXPECT_EQ(isam::open_file(*e, 0, dir.c_str(), "BAD"), 1);
    Bytes rec(REC), zero(30, 0);
    isam::position_cursor(*e, 0, 2, isam::POS_GE, zero.data());
    while (isam::next_record(*e, 0, 2, rec.data()) == 1 && got.size() < 1000) got.push_back(rec);
    isam::close_file(*e, 0);
    return got;
  };
  install(pristine);
  const std::vector<Bytes> sound = walk(1024);
  ASSERT_GE(sound.size(), 40u);
  // The leftmost leaf of the 2-byte key's index, past the steps a walk takes
  // before it reads ahead: entries 30 to 33 take the slot of entry 29.
  std::vector<Bytes> files = pristine;
  Bytes& ix2 = files[2];
  constexpr size_t EL = 6;
  size_t leaf = word(ix2, H_ROOT);
  while (word(ix2, link_at(leaf)) != 0) leaf = word(ix2, link_at(leaf));
  ASSERT_GE(word(ix2, count_at(leaf)), 40);
  const Bytes shared = le16(word(ix2, recno_at(leaf, 29, EL)));
  for (size_t i = 30; i <= 33; ++i) std::copy(shared.begin(), shared.end(), ix2.begin() + long(recno_at(leaf, i, EL)));
  install(files);
  const std::vector<Bytes> ahead = walk(1024);
  EXPECT_EQ(ahead, walk(0));
  ASSERT_GE(ahead.size(), 30u);
  EXPECT_TRUE(std::equal(ahead.begin(), ahead.begin() + 30, sound.begin()));
}

// A subtree named by every entry of its parent is walked once at most: with
// such sharing on each of seven levels, eight pages would otherwise make a
// walk of some 10^14 steps. The walk stops where it would come back.
TEST_F(EngineTest, AWalkNeverComesBackToEntriesItPassed) {
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "K", 1, 0, 0, 1, 0, nullptr, nullptr), 1);
  Bytes ixp = slurp(path("K.IXP"));
  ixp.resize(3 * PAGE, 0);
  auto put = [&](size_t off, int v) { Bytes w = le16(v); std::copy(w.begin(), w.end(), ixp.begin() + long(off)); };
  constexpr size_t EL = 5;  // entries of a 1-byte key
  put(H_LAST, 2);
  put(H_ROOT, 2);
  put(count_at(1), 2);  // node 1: the leaf "a", "b"
  ixp[entry_at(1, 0, EL) + E_KEY] = 'a';
  ixp[entry_at(1, 1, EL) + E_KEY] = 'b';
  put(count_at(2), 3);  // node 2: "c", "d", "e", each entry and the link naming node 1
  put(link_at(2), 1);
  for (size_t i = 0; i < 3; ++i) {
    put(child_at(2, i, EL), 1);
    ixp[entry_at(2, i, EL) + E_KEY] = uint8_t('c' + i);
  }
  spit(path("K.IXP"), ixp);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "K"), 1);
  uint8_t k = 0;
  std::string fwd, back;
  while (isam::next_record(*e, 0, 0, &k) == 1) fwd.push_back(char(k));
  EXPECT_EQ(fwd, "abc");
  EXPECT_EQ(isam::status_top(*e), isam::NODE_READ_FAILED);
  while (isam::prev_record(*e, 0, 0, &k) == 1) back.push_back(char(k));
  EXPECT_EQ(back, "ba");
  EXPECT_EQ(isam::status_top(*e), isam::NODE_READ_FAILED);
}

}  // namespace
