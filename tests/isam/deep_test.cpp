// The deepest trees: 30-byte keys (order 7) in ascending order reach a sixth
// level well inside 65,533 entries, and node numbers end at 32767.
#include "isam/testing.h"
#include "isam_test_util.h"

using namespace isamtest;

namespace {

// The number goes in big-endian, so byte order equals numeric order: 40000 ends in 00 00 9C 40 and
// sorts after 39999.
Bytes key30(uint32_t n) {
  Bytes k(30, 'k');
  for (int i = 0; i < 4; ++i) k[size_t(26 + i)] = uint8_t(n >> (8 * (3 - i)));
  return k;
}

// Follows the leftmost links from the root, whose number is at header byte 27, down to the leaf,
// where the link is 0. A lone root leaf gives 1. A cycle of links would never end, so the file
// must be sound.
int depth_of(const Bytes& ixp) {
  int depth = 1;
  for (int n = word(ixp, 27); word(ixp, 512 * size_t(n) + 2) != 0; n = word(ixp, 512 * size_t(n) + 2)) ++depth;
  return depth;
}

TEST_F(EngineTest, SixLevelsOf30ByteKeys) {
  int16_t none[1] = {0};
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "DEEP", 30, 0, 0, 1, 0, none, none), 1);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "DEEP"), 1);
  ASSERT_EQ(isam::testing::index_header(*e, 0)[17], 7) << "order";
  // A node splits at its 14th entry, leaving 6 on the left, so in ascending order each finished
  // subtree spans a power of 7. The root splits at 14, 105, 742, 5201 and 36414 keys; the last
  // split makes the sixth level.
  const uint32_t n = 40000;
  for (uint32_t i = 1; i <= n; ++i) ASSERT_EQ(isam::add_record(*e, 0, key30(i).data()), 1) << i;
  isam::close_file(*e, 0);
  Bytes ixp = slurp(path("DEEP.IXP"));
  ASSERT_EQ(depth_of(ixp), 6);

  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "DEEP"), 1);
  Bytes got(30);
  for (uint32_t i : {1u, 2u, 7u, 36400u, 39999u, 40000u}) {
    ASSERT_EQ(isam::read_by_key(*e, 0, 0, key30(i).data(), got.data()), 1) << i;
    EXPECT_EQ(got, key30(i));
  }
  EXPECT_EQ(isam::add_record(*e, 0, key30(20000).data()), 0);
  EXPECT_EQ(isam::status_top(*e), isam::DUPLICATE_KEY);
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, key30(0).data()), 1);
  uint32_t seen = 0;
  while (isam::next_record(*e, 0, 0, got.data()) == 1) ASSERT_EQ(got, key30(++seen));
  // The backward walk counts down from here, so a short forward walk must not go unnoticed.
  EXPECT_EQ(seen, n);
  while (isam::prev_record(*e, 0, 0, got.data()) == 1) ASSERT_EQ(got, key30(seen--));
  EXPECT_EQ(seen, 0u);
}

TEST_F(EngineTest, NoNodeNumberBeyond32767) {
  int16_t none[1] = {0};
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "LIMIT", 8, 0, 0, 1, 0, none, none), 1);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "LIMIT"), 1);
  // 41 keys fill the single root leaf. The 42nd splits it, which takes two numbers: a right
  // sibling and a new root.
  for (int i = 1; i <= 41; ++i) ASSERT_EQ(isam::add_record(*e, 0, key8(uint64_t(i)).data()), 1);
  isam::close_file(*e, 0);
  Bytes full = slurp(path("LIMIT.IXP"));

  // One number short of what a root split needs: the insertion is refused
  // before anything is written.
  patch(path("LIMIT.IXP"), 23, le16(32766));
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "LIMIT"), 1);
  Bytes before = slurp(path("LIMIT.IXP"));
  EXPECT_EQ(isam::add_record(*e, 0, key8(42).data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::NEW_NODE_FAILED});
  EXPECT_EQ(slurp(path("LIMIT.IXP")), before);
  // A key already present needs no node, so the full leaf must still report the duplicate.
  EXPECT_EQ(isam::add_record(*e, 0, key8(41).data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DUPLICATE_KEY});
  isam::close_file(*e, 0);

  // With exactly two numbers left the split takes 32766 and 32767.
  patch(path("LIMIT.IXP"), 23, le16(32765));
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "LIMIT"), 1);
  ASSERT_EQ(isam::add_record(*e, 0, key8(42).data()), 1);
  EXPECT_EQ(word(Bytes(isam::testing::index_header(*e, 0), isam::testing::index_header(*e, 0) + 40), 27), 32767);
  // Further adds that need no node still work; one that needs a node does not.
  for (int i = 43; i <= 62; ++i) ASSERT_EQ(isam::add_record(*e, 0, key8(uint64_t(i)).data()), 1) << i;
  // The split left 22 to 42 in the right leaf; 43 to 62 filled it to 41 entries, so 63 needs
  // another node.
  EXPECT_EQ(isam::add_record(*e, 0, key8(63).data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::NEW_NODE_FAILED});
  Bytes got(8);
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, key8(0).data()), 1);
  for (int i = 1; i <= 62; ++i) {
    ASSERT_EQ(isam::next_record(*e, 0, 0, got.data()), 1);
    ASSERT_EQ(got, key8(uint64_t(i)));
  }
  (void)full;
}

}  // namespace
