// Index files: node splits, node allocation and the free-node list, and the
// refusal of headers and nodes that cannot be valid.
#include "isam/testing.h"
#include "isam_test_util.h"

using namespace isamtest;

namespace {

// Drives the engine through adds, node allocation and node releases, and checks the results in the
// bytes of the index files on disk. The growth tests read the header words and node pages back
// while the file is open, which works because the fixture turns the page cache off. The damage
// tests patch or cut a file while it is closed and then open it. A bad header must be refused by
// the open itself, whereas a bad node goes unnoticed until an operation reads it.
Bytes page_of(const Bytes& file, int n) {
  // A page ends where the next node would begin, so the file must reach node_at(n + 1). Callers
  // assert the file size first, otherwise these iterators would run past the end.
  return Bytes(file.begin() + long(node_at(size_t(n))), file.begin() + long(node_at(size_t(n) + 1)));
}

// An entry is 8 + 4 = 12 bytes, so the order m is (508 / 12) >> 1 = 21 and a node holds at most 2m
// - 1 = 41 keys. Key 42 overflows node 1: 20 entries stay, the 21st moves up and 21 go right.
TEST_F(EngineTest, The42ndKeyOfAn8ByteIndexSplitsNode1) {
  make_open_acct(0);
  for (int i = 1; i <= 41; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), uint64_t(i))), 1);
  Bytes ixp = slurp(path("ACCT.IXP"));
  ASSERT_EQ(ixp.size(), node_at(2)) << "41 keys fit node 1";
  EXPECT_EQ(word(ixp, count_at(1)), 41);

  ASSERT_EQ(add(0, acct_record(42, 42)), 1);
  ixp = slurp(path("ACCT.IXP"));
  // The split adds two pages at once, the right half as node 2 and a new root as node 3, behind
  // the header page and node 1.
  ASSERT_EQ(ixp.size(), node_at(4));
  EXPECT_EQ(word(ixp, H_LAST), 3) << "last_node";
  EXPECT_EQ(word(ixp, H_FREE), 0) << "free_node";
  EXPECT_EQ(word(ixp, H_ROOT), 3) << "root_node";
  EXPECT_EQ(Bytes(ixp.begin(), ixp.begin() + HEADER_LEN),
            Bytes(isam::testing::index_header(*e, 0), isam::testing::index_header(*e, 0) + HEADER_LEN))
      << "the header on disk is the one in memory";

  // Builds one entry as it lies on disk: child node, record slot, then the key bytes. Keys 1 to 42
  // were added in order to an empty file, so key and slot number are equal.
  auto entry = [](uint64_t key, int child) {
    Bytes b = le16(child);
    Bytes r = le16(int(key));  // slots were handed out in key order
    b.insert(b.end(), r.begin(), r.end());
    Bytes k = key8(key);
    b.insert(b.end(), k.begin(), k.end());
    return b;
  };
  // The expected pages start as zeros and are compared whole, so stale bytes left behind the last
  // entry would fail the test too.
  Bytes n1(PAGE, 0), n2(PAGE, 0), n3(PAGE, 0);
  auto put = [](Bytes& page, size_t off, const Bytes& b) { std::copy(b.begin(), b.end(), page.begin() + long(off)); };
  put(n1, N_COUNT, le16(20));
  for (size_t i = 0; i < 20; ++i) put(n1, entry_at(0, i, ACCT_ENTRY), entry(i + 1, 0));
  put(n2, N_COUNT, le16(21));
  for (size_t i = 0; i < 21; ++i) put(n2, entry_at(0, i, ACCT_ENTRY), entry(i + 22, 0));
  put(n3, N_COUNT, le16(1));
  // A node's link is its leftmost child and each entry's child holds the keys above that entry.
  // Keys below 21 are therefore reached through the link to node 1, keys above it through the
  // child, node 2.
  put(n3, N_LINK, le16(1));
  put(n3, entry_at(0, 0, ACCT_ENTRY), entry(21, 2));
  EXPECT_EQ(page_of(ixp, 1), n1) << "20 entries stay, the tail is cleared";
  EXPECT_EQ(page_of(ixp, 2), n2) << "21 entries in the new right node";
  EXPECT_EQ(page_of(ixp, 3), n3) << "the promoted 21st key in the new root";

  // All 42 still come back in order.
  Bytes zero(8, 0), rec(ACCT_LEN);
  // The zero key sorts below every stored key, so the cursor stands in front of the first entry
  // and the next call delivers key 1.
  ASSERT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data()), 1);
  for (int i = 1; i <= 42; ++i) {
    ASSERT_EQ(isam::next_record(*e, 0, 0, rec.data()), 1);
    ASSERT_EQ(rec, acct_record(uint64_t(i), uint64_t(i)));
  }
}

// Ascending keys only ever fill the rightmost leaf, so a leaf that has split keeps its 20 entries
// for good. With 200 keys there are 8 splits: 8 leaves of 20, 8 keys in the root and 32 in the
// last leaf.
TEST_F(EngineTest, AscendingKeysLeaveMinimumNodesOffTheRightEdge) {
  make_open_acct(0);
  for (int i = 1; i <= 200; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 1)), 1);
  Bytes ixp = slurp(path("ACCT.IXP"));
  int root = word(ixp, H_ROOT), last = word(ixp, H_LAST);
  ASSERT_EQ(word(ixp, link_at(size_t(root))), 1) << "root's leftmost child is node 1";
  // The last entry's child is the rightmost leaf. It is still filling, so the loop below leaves it
  // out, as it does the root.
  int rightmost = word(ixp, child_at(size_t(root), word(ixp, count_at(size_t(root))) - 1u, ACCT_ENTRY));
  for (int n = 1; n <= last; ++n)
    if (n != root && n != rightmost) {
      EXPECT_EQ(word(ixp, count_at(size_t(n))), 20) << "node " << n;
    }
}

TEST_F(EngineTest, FreeNodesAreReusedLastInFirstOut) {
  int16_t none[1] = {0};
  // A record length of 0 makes a keys-only file. The 8-byte key gives the same 12-byte entries as
  // the account file, so node 1 splits at the 42nd key here as well.
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "K", 8, 0, 0, 1, 0, none, none), 1);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "K"), 1);
  int16_t b = isam::testing::index_block_of(*e, 0, 0);
  Bytes blank(PAGE, 0);
  const int16_t space = isam::testing::space_entry(*e, 0);
  int32_t before = isam::testing::free_count(*e, space);
  EXPECT_EQ(isam::testing::store_new_node(*e, blank.data(), b), 2);
  EXPECT_EQ(isam::testing::store_new_node(*e, blank.data(), b), 3);
  // Space is charged in bytes, one page for each node appended to the file.
  EXPECT_EQ(isam::testing::free_count(*e, space), before - 2 * PAGE);
  EXPECT_EQ(isam::testing::file_grown(*e, 0), 1);

  // Release 3, then 2: the list is 2 -> 3.
  ASSERT_EQ(isam::testing::release_node(*e, blank.data(), b, 3), 1);
  // A released node goes to the head of the list and links to the former head, so releasing 3
  // before 2 makes node 2 the next one handed out.
  ASSERT_EQ(isam::testing::release_node(*e, blank.data(), b, 2), 1);
  Bytes ixp = slurp(path("K.IXP"));
  EXPECT_EQ(word(ixp, H_FREE), 2);
  EXPECT_EQ(word(ixp, link_at(2)), 3) << "node 2 links to node 3";
  EXPECT_EQ(word(ixp, link_at(3)), 0);

  // 42 keys split node 1: the right half takes node 2, the new root node 3.
  before = isam::testing::free_count(*e, space);
  for (int i = 1; i <= 42; ++i) ASSERT_EQ(isam::add_record(*e, 0, key8(uint64_t(i)).data()), 1);
  ixp = slurp(path("K.IXP"));
  EXPECT_EQ(word(ixp, H_LAST), 3) << "no node taken from the end";
  EXPECT_EQ(word(ixp, H_FREE), 0);
  EXPECT_EQ(word(ixp, H_ROOT), 3);
  EXPECT_EQ(word(ixp, count_at(2)), 21);
  EXPECT_EQ(isam::testing::free_count(*e, space), before) << "reused nodes are not charged";
  ASSERT_EQ(ixp.size(), node_at(4));

  // Node 1 and the header page are never released.
  EXPECT_EQ(isam::testing::release_node(*e, blank.data(), b, 1), 0);
  EXPECT_EQ(isam::status_top(*e), isam::FREE_NODE_FAILED);
}

// One damaged 16-bit header field. The rest of the file stays valid, so a refusal can only come
// from this field.
struct HeaderDamage {
  const char* what;
  const char* file;  // which index file is patched
  size_t off;
  int value;
};

// GoogleTest calls this to print a parameter, which gives the case's name in place of its raw
// bytes.
void PrintTo(const HeaderDamage& d, std::ostream* os) { *os << d.what; }

class DamagedHeader : public EngineTest, public ::testing::WithParamInterface<HeaderDamage> {};

TEST_P(DamagedHeader, OpenRefusesItAndKeepsNoBlock) {
  const HeaderDamage& d = GetParam();
  ASSERT_EQ(create_acct(0), 1);
  // The header is patched before the file is first opened. le16 keeps the low 16 bits, so a value
  // of -2 is stored as FE FF.
  patch(path(d.file), d.off, le16(d.value));
  EXPECT_EQ(open_acct(0), 0) << d.what;
  EXPECT_EQ(stack_of(*e), (Codes{isam::INDEX_FILE_ERROR, isam::OPEN_INDEX_FAILED})) << d.what;
  // With no file open, block 0 must be free again. The IX1 cases matter here, since their primary
  // index is valid and only the secondary one is refused.
  EXPECT_EQ(isam::testing::find_free_block(*e), 0) << d.what;
  EXPECT_EQ(isam::file_is_open(*e, 0), 0);
}

// Several values sit just past a limit. Order 42 is 508 / 12 without the halving. Record length 9
// cannot hold the 8-byte key and the 2-byte link of a released slot. A primary key at 129 ends at
// 137, inside the 138 bytes, but its link ends at 139. A secondary key at 130 ends at 139.
INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedHeader,
    ::testing::Values(HeaderDamage{"key_len 0", "ACCT.IXP", H_KEY_LEN, 0},
                      HeaderDamage{"key_len 31", "ACCT.IXP", H_KEY_LEN, 31},
                      HeaderDamage{"entry_len not key_len + 4", "ACCT.IXP", H_ENTRY_LEN, 13},
                      HeaderDamage{"order not (508 / entry_len) >> 1", "ACCT.IXP", H_ORDER, 42},
                      HeaderDamage{"record_len above 512", "ACCT.IXP", H_REC_LEN, 600},
                      HeaderDamage{"record_len too short for key and link", "ACCT.IXP", H_REC_LEN, 9},
                      HeaderDamage{"negative record_len", "ACCT.IXP", H_REC_LEN, -2},
                      HeaderDamage{"primary key past the record", "ACCT.IXP", H_KEY_OFF, 129},
                      HeaderDamage{"last_node 0", "ACCT.IXP", H_LAST, 0},
                      HeaderDamage{"negative last_node", "ACCT.IXP", H_LAST, -5},
                      HeaderDamage{"root beyond last_node", "ACCT.IXP", H_ROOT, 2},
                      HeaderDamage{"root 0", "ACCT.IXP", H_ROOT, 0},
                      HeaderDamage{"free node beyond last_node", "ACCT.IXP", H_FREE, 9},
                      HeaderDamage{"three secondary indexes", "ACCT.IXP", H_N_SEC, 3},
                      HeaderDamage{"no growth blocks", "ACCT.IXP", H_GROW, 0},
                      HeaderDamage{"secondary key_len 31", "ACCT.IX1", H_KEY_LEN, 31},
                      HeaderDamage{"secondary key past the record", "ACCT.IX1", H_KEY_OFF, 130},
                      HeaderDamage{"secondary record_len differs", "ACCT.IX1", H_REC_LEN, 100}));

// With records under 6 bytes slot 1 would lie over the data file's header, and
// each add would corrupt it; such a file is refused, even with a 1-byte key
// whose free link still fits.
TEST_F(EngineTest, RecordsOverlappingTheDataFileHeaderAreRefused) {
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "TINY", 1, 0, 6, 1, 0, nullptr, nullptr), 1);
  // Six bytes is the shortest record that clears the header, and it opens. This shows that the
  // refusal below comes from the patched length.
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "TINY"), 1);
  isam::close_file(*e, 0);
  // A 1-byte key and its 2-byte link fill 3 bytes exactly, so the check on key and link passes and
  // only the overlap is left to refuse the file.
  patch(path("TINY.IXP"), H_REC_LEN, le16(3));
  EXPECT_EQ(isam::open_file(*e, 0, dir.c_str(), "TINY"), 0);
  EXPECT_EQ(stack_of(*e), (Codes{isam::INDEX_FILE_ERROR, isam::OPEN_INDEX_FAILED}));
}

// An add reads the key at key_offset in the caller's buffer, on a keys-only
// file as well: a negative offset would read in front of it.
TEST_F(EngineTest, KeysOnlyFileWithNegativeKeyOffsetIsRefused) {
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "K", 8, 0, 0, 1, 0, nullptr, nullptr), 1);
  patch(path("K.IXP"), H_KEY_OFF, le16(-4));
  EXPECT_EQ(isam::open_file(*e, 0, dir.c_str(), "K"), 0);
  EXPECT_EQ(stack_of(*e), (Codes{isam::INDEX_FILE_ERROR, isam::OPEN_INDEX_FAILED}));
  EXPECT_EQ(isam::file_is_open(*e, 0), 0);
}

TEST_F(EngineTest, TruncatedHeaderIsRefused) {
  ASSERT_EQ(create_acct(0), 1);
  for (size_t size : {0, 1, 39}) {
    Bytes ixp = slurp(path("ACCT.IXP"));
    spit(path("ACCT.IXP"), Bytes(ixp.begin(), ixp.begin() + long(size)));
    EXPECT_EQ(open_acct(0), 0) << size;
    EXPECT_EQ(stack_of(*e), (Codes{isam::INDEX_FILE_ERROR, isam::OPEN_INDEX_FAILED}));
    // Each pass needs a whole file to cut. After the pass with size 0 the file is empty, and
    // taking 1 or 39 bytes from it would run past the end of the buffer.
    ASSERT_EQ(create_acct(0), 1);
  }
}

// The header stays intact in these cases, so the open succeeds and the first read of node 1 must
// fail. With a single node, last_node is 1 and a link of 7 points nowhere. A link of 0 marks a
// leaf, whose entries may have no child.
TEST_F(EngineTest, NodesThatCannotBeValidAreReadFailures) {
  struct Case {
    const char* what;
    size_t off;
    int value;
  };
  // Node 1 of a one-level tree holding three keys.
  const Case cases[] = {
      {"count above 2m - 1", count_at(1), 42},
      {"negative count", count_at(1), -1},
      {"link beyond last_node", link_at(1), 7},
      {"link to itself", link_at(1), 1},
      {"leaf entry with a child", child_at(1, 0, ACCT_ENTRY), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous pass leaves the file open, so it is closed before being created anew.
    isam::close_file(*e, 0);
    ASSERT_EQ(create_acct(0), 1);
    ASSERT_EQ(open_acct(0), 1);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 1)), 1);
    isam::close_file(*e, 0);
    patch(path("ACCT.IXP"), c.off, le16(c.value));
    ASSERT_EQ(open_acct(0), 1);
    // The 0xEE fill shows at the end that a failed read left the caller's buffer untouched.
    Bytes rec(ACCT_LEN, 0xEE), zero(8, 0);
    EXPECT_EQ(isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data()), 0);
    EXPECT_EQ(stack_of(*e), Codes{isam::NODE_READ_FAILED});
    EXPECT_EQ(isam::next_record(*e, 0, 0, rec.data()), 0);
    // Exactly one code after several failures in a row means that each call starts with an empty
    // status stack.
    EXPECT_EQ(stack_of(*e), Codes{isam::NODE_READ_FAILED});
    EXPECT_EQ(rec, Bytes(ACCT_LEN, 0xEE));
    EXPECT_EQ(add(0, acct_record(9, 1)), 0);
    EXPECT_EQ(stack_of(*e), Codes{isam::NODE_READ_FAILED});
  }
}

TEST_F(EngineTest, ANodeBeyondTheEndOfTheFileIsAReadFailure) {
  make_open_acct(0);
  for (int i = 1; i <= 42; ++i) ASSERT_EQ(add(0, acct_record(uint64_t(i), 1)), 1);
  isam::close_file(*e, 0);
  Bytes ixp = slurp(path("ACCT.IXP"));
  // Pages 0 to 2 remain, while the header still names node 3 as root and last node. The open
  // accepts that, but a lookup starts at the root, so even key 5, which lies intact in node 1,
  // cannot be reached.
  spit(path("ACCT.IXP"), Bytes(ixp.begin(), ixp.begin() + long(node_at(3))));  // node 3, the root, gone
  ASSERT_EQ(open_acct(0), 1);
  Bytes rec(ACCT_LEN);
  EXPECT_EQ(isam::read_by_key(*e, 0, 0, key8(5).data(), rec.data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::NODE_READ_FAILED});
}

}  // namespace
