// Deletions and updates on damaged files: flipped bytes and truncations in the
// index and data files, and nodes whose neighbours cannot be right, give
// errors or refusals, never a crash, a hang or a stray access (run under the
// sanitizers).
#include "damaged_set.h"

using namespace isamtest;

namespace {

class DeleteDamageTest : public DamagedSetTest {
 protected:
  // Deletes what a walk delivers, then records stored or made up, updates
  // some, and walks every index, each loop bounded.
  void exercise(std::mt19937& rng) {
    if (isam::open_file(*e, 0, dir.c_str(), "BAD") != 1) return;
    std::vector<Bytes> seen;
    Bytes rec(REC), zero(30, 0);
    isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data());
    for (int i = 0; i < 600 && isam::next_record(*e, 0, 0, rec.data()) == 1; ++i) seen.push_back(rec);
    for (size_t i = 0; i < seen.size(); i += 2) isam::delete_record(*e, 0, seen[i].data());
    for (int i = 0; i < 40; ++i) {
      Bytes made(REC);
      for (auto& b : made) b = uint8_t(rng() % 4 + 'a');
      if (!seen.empty() && rng() % 2) {
        const Bytes& old = seen[rng() % seen.size()];
        std::copy(old.begin(), old.begin() + 30, made.begin());
        isam::update_record(*e, 0, old.data(), made.data());
      } else {
        isam::delete_record(*e, 0, made.data());
        isam::add_record(*e, 0, made.data());
      }
    }
    for (int16_t k = 0; k < isam::index_count(*e, 0); ++k) {
      isam::position_cursor(*e, 0, k, isam::POS_GE, zero.data());
      int steps = 0;
      while (isam::next_record(*e, 0, k, rec.data()) == 1) ASSERT_LT(++steps, 200000);
    }
    // Whatever is left goes too.
    for (size_t i = 1; i < seen.size(); i += 2) isam::delete_record(*e, 0, seen[i].data());
    isam::close_file(*e, 0);
  }
  std::function<void(std::mt19937&)> run() {
    return [this](std::mt19937& rng) { exercise(rng); };
  }
};

// 30-byte primary keys in three levels, secondaries of 30 and 2 bytes.
TEST_F(DeleteDamageTest, FlippedBytes) {
  build_pristine(500, 11);
  auto where = [](const Bytes& f, std::mt19937& rng) -> size_t {
    switch (rng() % 4) {
      case 0: return rng() % HEADER_LEN;                                        // header words
      case 1: return node_at(rng() % (f.size() / PAGE)) + rng() % N_ENTRIES;    // count and link
      case 2: return child_at(rng() % (f.size() / PAGE), rng() % 14, PENTRY);   // a child
      default: return rng() % f.size();
    }
  };
  flip_rounds(250, 31, where, run());
}

TEST_F(DeleteDamageTest, TruncatedFiles) {
  build_pristine(500, 11);
  truncation_rounds(80, 37, run());
}

// Subtree numbers rewired inside sound-looking nodes: siblings that are the
// node itself, a node's own ancestor, or a node of another level.
TEST_F(DeleteDamageTest, SiblingsThatCannotBeRight) {
  build_pristine(500, 11);
  const Bytes& ixp = pristine[0];
  int root = word(ixp, H_ROOT);
  int count = word(ixp, count_at(size_t(root)));
  int first = word(ixp, link_at(size_t(root)));
  ASSERT_GE(count, 2);
  ASSERT_NE(word(ixp, link_at(size_t(first))), 0) << "needs three levels";
  int leaf = word(ixp, link_at(size_t(first)));
  auto child_of = [](size_t n, int i) { return child_at(n, size_t(i), PENTRY); };

  std::vector<std::function<void(Bytes&)>> damage = {
      // Every child of the root is its leftmost child.
      [&](Bytes& f) {
        for (int i = 0; i < count; ++i) {
          Bytes w = le16(first);
          std::copy(w.begin(), w.end(), f.begin() + long(child_of(size_t(root), i)));
        }
      },
      // The root's last child is the node in front of it.
      [&](Bytes& f) {
        Bytes w = le16(word(f, child_of(size_t(root), count - 2)));
        std::copy(w.begin(), w.end(), f.begin() + long(child_of(size_t(root), count - 1)));
      },
      // A child of the root is a leaf, one level too high.
      [&](Bytes& f) {
        Bytes w = le16(leaf);
        std::copy(w.begin(), w.end(), f.begin() + long(child_of(size_t(root), 0)));
      },
      // A leaf of the second level is the root's leftmost child's sibling.
      [&](Bytes& f) {
        Bytes w = le16(word(f, child_of(size_t(first), 0)));
        std::copy(w.begin(), w.end(), f.begin() + long(child_of(size_t(root), 0)));
      },
      // Every node holds one entry fewer than it should: repairs everywhere.
      [&](Bytes& f) {
        for (size_t n = 1; n < f.size() / PAGE; ++n)
          if (word(f, count_at(n)) > 1) {
            Bytes w = le16(word(f, count_at(n)) - 1);
            std::copy(w.begin(), w.end(), f.begin() + long(count_at(n)));
          }
      },
      // The free list is a loop through node 1.
      [&](Bytes& f) {
        Bytes w = le16(1);
        std::copy(w.begin(), w.end(), f.begin() + H_FREE);
      },
  };
  std::mt19937 rng(41);
  for (size_t d = 0; d < damage.size(); ++d) {
    SCOPED_TRACE(d);
    std::vector<Bytes> files = pristine;
    damage[d](files[0]);
    install(files);
    ASSERT_NO_FATAL_FAILURE(exercise(rng));
  }
}

// Account files of ascending keys with one word rewired, so that the repair
// meets a neighbour that cannot be right: the deletion stops with a node read
// failure and releases no slot, and writes nothing when that neighbour is the
// first it meets. 42 keys: node 1 holds 1..20, the root (node 3) 21 with
// child 2. 1200 keys: three levels.
struct RewireCase {
  const char* what;
  int records;
  // Where the word goes and what it says, from the sound index file.
  std::function<void(const Bytes& ixp, size_t* at, int* value)> rewire;
  uint64_t deleted;
  bool untouched;  // the index file stays as it was
  int free_node;   // what the free-node list starts with after the stop
};

using RewiredTest = EngineTest;

TEST_F(RewiredTest, ADeletionMeetingANeighbourThatCannotBeRightStops) {
  const RewireCase cases[] = {
      {"a sibling that is the node itself", 42,
       [](const Bytes&, size_t* at, int* v) { *at = child_at(3, 0, ACCT_ENTRY), *v = 1; },  // the root's entry leads to node 1 too
       5, true, 0},
      {"an empty leaf where the successor should be", 42,
       [](const Bytes&, size_t* at, int* v) { *at = count_at(2), *v = 0; }, 21, true, 0},
      // The leftmost leaf merges, its parent runs short, and the parent's
      // right sibling turns out to be a leaf. The merge below stays done.
      {"a sibling of another level", 1200,
       [](const Bytes& ixp, size_t* at, int* v) {
         const size_t root = word(ixp, H_ROOT), first = word(ixp, link_at(root));
         ASSERT_EQ(word(ixp, link_at(first)), 1) << "three levels";
         ASSERT_EQ(word(ixp, count_at(first)), 20) << "the leftmost inner node is at its minimum";
         *at = child_at(root, 0, ACCT_ENTRY);
         *v = word(ixp, child_at(first, 5, ACCT_ENTRY));  // some leaf under it
       },
       1, false, 2},  // node 2 merged into node 1 before the stop
  };
  for (const RewireCase& c : cases) {
    SCOPED_TRACE(c.what);
    make_open_acct(0);
    for (int k = 1; k <= c.records; ++k) ASSERT_EQ(add(0, acct_record(uint64_t(k), 1)), 1);
    isam::close_file(*e, 0);
    size_t at = 0;
    int value = 0;
    c.rewire(slurp(path("ACCT.IXP")), &at, &value);
    ASSERT_FALSE(HasFatalFailure());
    patch(path("ACCT.IXP"), at, le16(value));

    ASSERT_EQ(open_acct(0), 1);
    const Bytes ixp = slurp(path("ACCT.IXP")), dat = slurp(path("ACCT.DAT"));
    const Bytes r = acct_record(c.deleted, 1);
    EXPECT_EQ(isam::delete_record(*e, 0, r.data()), 0);
    EXPECT_EQ(stack_of(*e), Codes{isam::NODE_READ_FAILED});
    if (c.untouched) {
      EXPECT_EQ(slurp(path("ACCT.IXP")), ixp);
    }
    EXPECT_EQ(slurp(path("ACCT.DAT")), dat) << "no slot released";
    EXPECT_EQ(word(slurp(path("ACCT.IXP")), H_FREE), c.free_node);
    isam::close_file(*e, 0);
  }
}

}  // namespace
