// The deepest trees: 30-byte keys (order 7) in ascending order would reach a
// sixth level well inside 65,533 entries, which readers of the format cannot
// walk; and node numbers end at 32767.
#include "isam/testing.h"
#include "isam/verify.h"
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

int depth_of(const Bytes& ixp) {
  int depth = 1;
  for (int n = word(ixp, H_ROOT); word(ixp, link_at(size_t(n))) != 0; n = word(ixp, link_at(size_t(n)))) ++depth;
  return depth;
}

// Ascending 30-byte keys (order 7) until the primary index is five levels
// deep with a full path down its right edge: the next add would split the
// root. It is refused with nothing written; keys that land in a leaf with room
// still go in, and the file stays sound and walkable.
TEST_F(EngineTest, NoSixthLevelInThePrimaryIndex) {
  int16_t none[1] = {0};
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "DEEP", 30, 0, 0, 1, 0, none, none), 1);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "DEEP"), 1);
  ASSERT_EQ(isam::testing::index_header(*e, 0)[H_ORDER], 7) << "order";
  uint32_t n = 0;
  while (isam::add_record(*e, 0, key30(n + 1).data()) == 1) ASSERT_LT(++n, 60000u);
  EXPECT_EQ(stack_of(*e), Codes{isam::TREE_TOO_DEEP});
  EXPECT_GT(n, 30000u);
  isam::close_file(*e, 0);
  Bytes ixp = slurp(path("DEEP.IXP"));
  ASSERT_EQ(depth_of(ixp), 5);

  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "DEEP"), 1);
  for (uint32_t k : {n + 1, n + 2, 60000u}) {
    EXPECT_EQ(isam::add_record(*e, 0, key30(k).data()), 0) << k;
    EXPECT_EQ(stack_of(*e), Codes{isam::TREE_TOO_DEEP});
  }
  isam::close_file(*e, 0);  // whatever the refusals changed would be on disk now
  EXPECT_EQ(slurp(path("DEEP.IXP")), ixp);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "DEEP"), 1);
  // The leftmost leaf has room: a smaller key goes in; a present one is a duplicate.
  EXPECT_EQ(isam::add_record(*e, 0, key30(0).data()), 1);
  EXPECT_EQ(isam::add_record(*e, 0, key30(20000).data()), 0);
  EXPECT_EQ(isam::status_top(*e), isam::DUPLICATE_KEY);
  Bytes got(30);
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, key30(0).data()), 1);
  uint32_t seen = 0;
  while (isam::next_record(*e, 0, 0, got.data()) == 1) ASSERT_EQ(got, key30(seen++));
  EXPECT_EQ(seen, n + 1);
  isam::close_file(*e, 0);
  EXPECT_EQ(isam::verify_indexed_file(dir.c_str(), "DEEP", nullptr, nullptr), 0);
}

// The same limit met by a secondary index: the add is refused before the
// primary key, the record or any other entry is written.
TEST_F(EngineTest, NoSixthLevelInASecondaryIndex) {
  int16_t off[1] = {4}, len[1] = {30};
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "DEEPSEC", 4, 0, 40, 8, 1, off, len), 1);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "DEEPSEC"), 1);
  auto record = [](uint32_t i) {
    Bytes r(40, 0);
    for (int b = 0; b < 4; ++b) r[size_t(b)] = uint8_t(i >> (8 * (3 - b)));
    Bytes k = key30(i);
    std::copy(k.begin(), k.end(), r.begin() + 4);
    return r;
  };
  uint32_t n = 0;
  while (add(0, record(n + 1)) == 1) ASSERT_LT(++n, 60000u);
  EXPECT_EQ(stack_of(*e), Codes{isam::TREE_TOO_DEEP});
  isam::close_file(*e, 0);
  EXPECT_EQ(depth_of(slurp(path("DEEPSEC.IX1"))), 5);
  Bytes ixp = slurp(path("DEEPSEC.IXP")), ix1 = slurp(path("DEEPSEC.IX1")), dat = slurp(path("DEEPSEC.DAT"));

  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "DEEPSEC"), 1);
  EXPECT_EQ(add(0, record(n + 1)), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::TREE_TOO_DEEP});
  Bytes got(40);
  EXPECT_EQ(isam::read_by_key(*e, 0, 0, record(n + 1).data(), got.data()), 0);
  isam::close_file(*e, 0);
  EXPECT_EQ(slurp(path("DEEPSEC.IXP")), ixp);
  EXPECT_EQ(slurp(path("DEEPSEC.IX1")), ix1);
  EXPECT_EQ(slurp(path("DEEPSEC.DAT")), dat);
  EXPECT_EQ(isam::verify_indexed_file(dir.c_str(), "DEEPSEC", nullptr, nullptr), 0);
}

TEST_F(EngineTest, NoNodeNumberBeyond32767) {
  int16_t none[1] = {0};
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "LIMIT", 8, 0, 0, 1, 0, none, none), 1);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "LIMIT"), 1);
  for (int i = 1; i <= 41; ++i) ASSERT_EQ(isam::add_record(*e, 0, key8(uint64_t(i)).data()), 1);
  isam::close_file(*e, 0);
  Bytes full = slurp(path("LIMIT.IXP"));

  // One number short of what a root split needs: the insertion is refused
  // before anything is written.
  patch(path("LIMIT.IXP"), H_LAST, le16(32766));
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "LIMIT"), 1);
  Bytes before = slurp(path("LIMIT.IXP"));
  EXPECT_EQ(isam::add_record(*e, 0, key8(42).data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::NEW_NODE_FAILED});
  EXPECT_EQ(slurp(path("LIMIT.IXP")), before);
  EXPECT_EQ(isam::add_record(*e, 0, key8(41).data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DUPLICATE_KEY});
  isam::close_file(*e, 0);

  // With exactly two numbers left the split takes 32766 and 32767.
  patch(path("LIMIT.IXP"), H_LAST, le16(32765));
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "LIMIT"), 1);
  ASSERT_EQ(isam::add_record(*e, 0, key8(42).data()), 1);
  EXPECT_EQ(word(Bytes(isam::testing::index_header(*e, 0), isam::testing::index_header(*e, 0) + HEADER_LEN), H_ROOT), 32767);
  // Further adds that need no node still work; one that needs a node does not.
  for (int i = 43; i <= 62; ++i) ASSERT_EQ(isam::add_record(*e, 0, key8(uint64_t(i)).data()), 1) << i;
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
