// Key deletion, record deletion and update: the pages each kind of repair
// leaves (borrow and merge on either side, the root giving up its last
// separator), slot reuse, secondary entries, failures.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <utility>

#include "isam/testing.h"
#include "isam/verify.h"
#include "isam_test_util.h"
#include "platform/testing/dos_fault.h"

using namespace isamtest;

namespace {

// Page 0 is the index header, so node n starts at byte n * 512. The file must reach to the end of
// page n; there is no bounds check, hence the size assertions where a file might be shorter.
Bytes page_of(const Bytes& file, int n) {
  return Bytes(file.begin() + long(size_t(n) * PAGE), file.begin() + long(size_t(n + 1) * PAGE));
}

// A primary entry of the account file: child, record number, 8-byte key.
Bytes entry(uint64_t key, int recno, int child = 0) {
  // The three parts make 2 + 2 + 8 = 12 bytes. A child of 0 marks a leaf entry, which is why it is
  // the default.
  Bytes b = le16(child), r = le16(recno), k = key8(key);
  b.insert(b.end(), r.begin(), r.end());
  b.insert(b.end(), k.begin(), k.end());
  return b;
}

// A node page: count, link, the entries, zeros behind them.
Bytes node(int count, int link, const std::vector<Bytes>& entries) {
  Bytes p(PAGE, 0);
  Bytes c = le16(count), l = le16(link);
  std::copy(c.begin(), c.end(), p.begin() + N_COUNT);
  std::copy(l.begin(), l.end(), p.begin() + N_LINK);
  size_t at = N_ENTRIES;
  for (const Bytes& en : entries) {
    std::copy(en.begin(), en.end(), p.begin() + long(at));
    at += en.size();
  }
  return p;
}

// Leaf entries for keys k = from, from + step, ... to, each in slot k / div.
std::vector<Bytes> leaf_run(uint64_t from, uint64_t to, uint64_t step = 1, uint64_t div = 1) {
  // The divisor turns spaced keys back into slots: leaf_run(20, 190, 10, 10) yields keys 20, 30,
  // ... 190 in slots 2 to 19. It works only for keys whose slots still follow the order of a plain
  // fill.
  std::vector<Bytes> v;
  for (uint64_t k = from; k <= to; k += step) v.push_back(entry(k, int(k / div)));
  return v;
}
// The first list is taken by value, so calls can be nested without changing the lists passed in.
std::vector<Bytes> cat(std::vector<Bytes> a, const std::vector<Bytes>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DeleteTest : public EngineTest {
 protected:
  // Records with keys first, first + step, ... (count of them), each
  // secondary key the primary one times 10, slots in that order.
  void fill(uint64_t first, uint64_t step, int count) {
    // A failed ASSERT in a helper leaves only the helper, not the calling test. Slots follow the
    // order of the adds only while the free chain is empty; after a deletion the released slots
    // are used first.
    for (int i = 0; i < count; ++i) {
      uint64_t k = first + step * uint64_t(i);
      ASSERT_EQ(add(0, acct_record(k, k * 10)), 1);
    }
  }
  // Rebuilds the same keys that fill stored, primary k and secondary k * 10. Records added with
  // another secondary key need their own image.
  int16_t del(uint64_t k) { return isam::delete_record(*e, 0, acct_record(k, k * 10).data()); }
  Bytes ixp() { return slurp(path("ACCT.IXP")); }
  Bytes ix1() { return slurp(path("ACCT.IX1")); }
  Bytes dat() { return slurp(path("ACCT.DAT")); }
  std::vector<Bytes> files() { return {ixp(), ix1(), dat()}; }

  std::vector<std::string> problems() {
    std::vector<std::string> p;
    isam::verify_indexed_file(
        dir.c_str(), "ACCT", [](void* c, const char* l) { static_cast<std::vector<std::string>*>(c)->push_back(l); },
        &p);
    return p;
  }
  // Every primary key in order, read through the engine.
  std::vector<uint64_t> keys() {
    std::vector<uint64_t> v;
    Bytes zero(8, 0), k(8);
    isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data());
    while (isam::next_key(*e, 0, 0, k.data()) != 0) {
      uint64_t n = 0;
      for (uint8_t b : k) n = (n << 8) | b;
      v.push_back(n);
    }
    return v;
  }
  // Secondary entries in order as (key, record number).
  std::vector<std::pair<uint64_t, uint16_t>> secondary() {
    std::vector<std::pair<uint64_t, uint16_t>> v;
    Bytes zero(9, 0), k(9);
    isam::position_cursor(*e, 0, 1, isam::POS_GE, zero.data());
    for (uint16_t r; (r = isam::next_key(*e, 0, 1, k.data())) != 0;) {
      uint64_t n = 0;
      for (uint8_t b : k) n = (n << 8) | b;
      v.push_back({n, r});
    }
    return v;
  }
};

TEST_F(DeleteTest, TheOnlyEntryLeavesAnEmptyNode1AsTheRoot) {
  make_open_acct(0);
  Bytes r = acct_record(7, 70);
  ASSERT_EQ(add(0, r), 1);
  ASSERT_EQ(isam::delete_record(*e, 0, r.data()), 1);
  EXPECT_EQ(stack_of(*e), Codes{});
  EXPECT_EQ(isam::testing::last_record_number(*e), 1);

  for (const Bytes& ix : {ixp(), ix1()}) {
    ASSERT_EQ(ix.size(), 2 * PAGE);
    EXPECT_EQ(word(ix, H_LAST), 1) << "last_node";
    EXPECT_EQ(word(ix, H_FREE), 0) << "free_node";
    EXPECT_EQ(word(ix, H_ROOT), 1) << "root_node";
    EXPECT_EQ(page_of(ix, 1), Bytes(PAGE, 0)) << "node 1 with count 0, its entry cleared";
  }
  // Slot 1 on the free chain: the record image with the link (0) after the key.
  Bytes d = dat();
  EXPECT_EQ(word(d, D_NEXT_NEW), 2);
  EXPECT_EQ(word(d, D_FREE_HEAD), 1);
  EXPECT_EQ(word(d, D_GROW_COUNT), 1);
  Bytes slot(d.begin() + ACCT_LEN, d.begin() + 2 * ACCT_LEN), want = r;
  want[ACCT_KEY] = want[ACCT_KEY + 1] = 0;
  EXPECT_EQ(slot, want);

  Bytes buf(ACCT_LEN);
  EXPECT_EQ(isam::next_record(*e, 0, 0, buf.data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::END_OF_INDEX});
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(DeleteTest, AMissingKeyChangesNothing) {
  make_open_acct(0);
  // 42 keys give two levels, so the search for a missing key passes through the root to a leaf.
  // Key 100 lies beyond the last entry and key 0 before the first.
  fill(1, 1, 42);
  auto before = files();
  EXPECT_EQ(del(100), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::KEY_NOT_FOUND});
  EXPECT_EQ(del(0), 0);
  EXPECT_EQ(files(), before);

  // In a secondary index the record number must match as well.
  int16_t sb = isam::testing::index_block_of(*e, 0, 1);
  // Secondary key 50 belongs to record 5. Numbers 4 and 6 miss it on either side, and only the
  // exact pair is removed.
  Bytes k = key9(50);
  EXPECT_EQ(isam::testing::delete_key(*e, sb, k.data(), 4), 0);
  EXPECT_EQ(isam::testing::delete_key(*e, sb, k.data(), 6), 0);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(isam::testing::delete_key(*e, sb, k.data(), 5), 1);
  EXPECT_EQ(isam::testing::last_record_number(*e), 5);
}

// The repairs of a two-level tree of 42 records, each left as its pages,
// its header and the record number of the slot it freed. Keys 1..42 in slots
// 1..42: node 1 holds 1..20, the root (node 3) 21, node 2 22..42. Keys 10,
// 20, ... 420: node 1 holds 10..200, the root 210, node 2 220..420, the last
// child of the root.
struct RepairCase {
  const char* what;
  uint64_t first, step;           // the 42 records: keys first, first + step, ...
  std::vector<uint64_t> added;    // then these, in slots 43, 44, ...
  std::vector<uint64_t> deleted;  // the operation: each deletion in turn
  std::vector<std::pair<int, Bytes>> pages;  // the nodes as the repair leaves them
  std::vector<int> untouched;                // nodes left as they were
  int free_node, root_node;                  // last_node stays 3: released nodes are not given back
};

TEST_F(DeleteTest, EachRepairLeavesItsPagesAndHeader) {
  const std::vector<Bytes> left_with_15 = cat(cat({entry(10, 1)}, {entry(15, 43)}), leaf_run(20, 190, 10, 10));
  const RepairCase cases[] = {
      {"an inner entry is replaced by its successor", 1, 1, {}, {21},
       {{3, node(1, 1, {entry(22, 22, 2)})},  // the successor 22 with the old child
        {2, node(20, 0, leaf_run(23, 42))}},  // the leaf lost its first entry
       {1}, 0, 3},
      {"a leaf borrows from its right sibling", 1, 1, {}, {5},
       {{1, node(20, 0, cat(cat(leaf_run(1, 4), leaf_run(6, 20)), {entry(21, 21)}))},  // the separator 21 came down
        {3, node(1, 1, {entry(22, 22, 2)})},  // the sibling's first key went up
        {2, node(20, 0, leaf_run(23, 42))}},
       {}, 0, 3},
      {"a leaf merges with its right sibling and the root gives way", 1, 1, {}, {42, 5},  // 42: no repair
       {{1, node(40, 0, cat(cat(cat(leaf_run(1, 4), leaf_run(6, 20)), {entry(21, 21)}), leaf_run(22, 41)))},
        {2, node(0, 0, leaf_run(22, 41))},  // released first, the list being empty; its entries stay
        {3, node(0, 2, {})}},               // the emptied root, released after node 2
       {}, 3, 1},
      {"the last child borrows from its left sibling", 10, 10, {15}, {420, 410},  // node 1 holds 21
       // count 20: the moved entry's bytes stay behind
       {{1, node(20, 0, cat(left_with_15, {entry(200, 20)}))},
        {2, node(20, 0, cat({entry(210, 21)}, leaf_run(220, 400, 10, 10)))},  // the separator 210 came down in front
        {3, node(1, 1, {entry(200, 20, 2)})}},                                 // the left sibling's last key went up
       {}, 0, 3},
      {"the last child merges into its left sibling", 10, 10, {}, {420, 410},
       // the left node keeps its number and absorbs the last child
       {{1, node(40, 0, cat(cat(leaf_run(10, 200, 10, 10), {entry(210, 21)}), leaf_run(220, 400, 10, 10)))},
        {2, node(0, 0, leaf_run(220, 400, 10, 10))},
        {3, node(0, 2, {})}},
       {}, 3, 1},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.what);
    make_open_acct(0);
    fill(c.first, c.step, 42);
    std::map<uint64_t, int> slot_of;
    for (int i = 0; i < 42; ++i) slot_of[c.first + c.step * uint64_t(i)] = i + 1;
    for (uint64_t k : c.added) {
      ASSERT_EQ(add(0, acct_record(k, k * 10)), 1);
      slot_of[k] = int(slot_of.size());
    }
    const Bytes before = ixp();
    for (uint64_t k : c.deleted) {
      ASSERT_EQ(del(k), 1) << k;
      EXPECT_EQ(stack_of(*e), Codes{});
      EXPECT_EQ(isam::testing::last_record_number(*e), slot_of[k]) << "the slot of " << k;
    }
    const Bytes ix = ixp();
    for (const auto& [n, page] : c.pages) EXPECT_EQ(page_of(ix, n), page) << "node " << n;
    for (int n : c.untouched) EXPECT_EQ(page_of(ix, n), page_of(before, n)) << "node " << n;
    EXPECT_EQ(word(ix, H_LAST), 3) << "last_node";
    EXPECT_EQ(word(ix, H_FREE), c.free_node) << "free_node";
    EXPECT_EQ(word(ix, H_ROOT), c.root_node) << "root_node";
    const uint8_t* held = isam::testing::index_header(*e, 0);
    EXPECT_EQ(Bytes(ix.begin(), ix.begin() + HEADER_LEN), Bytes(held, held + HEADER_LEN)) << "the header as held";
    EXPECT_EQ(problems(), std::vector<std::string>{});
    isam::close_file(*e, 0);
  }
}

// Growing again takes the released nodes last in, first out: after the merge
// above node 1 splits into node 3, and the new root goes to node 2.
TEST_F(DeleteTest, ReleasedNodesAreTakenAgainLastInFirstOut) {
  make_open_acct(0);
  fill(1, 1, 42);
  ASSERT_EQ(del(42), 1);  // node 2 down to 20: no repair
  ASSERT_EQ(word(ixp(), count_at(2)), 20);
  ASSERT_EQ(del(5), 1);
  ASSERT_EQ(word(ixp(), H_FREE), 3);
  fill(100, 1, 1);
  ASSERT_EQ(word(ixp(), count_at(1)), 41);
  fill(101, 1, 1);
  const Bytes ix = ixp();
  EXPECT_EQ(word(ix, H_FREE), 0);
  EXPECT_EQ(word(ix, H_LAST), 3);
  EXPECT_EQ(word(ix, H_ROOT), 2);
  EXPECT_EQ(word(ix, link_at(2)), 1);
  EXPECT_EQ(word(ix, child_at(2, 0, ACCT_ENTRY)), 3) << "the root's entry leads to node 3";
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

// Three levels of 8-byte keys emptied in key order and against it: borrows
// and merges at inner nodes on both sides and the loss of two levels.
TEST_F(DeleteTest, AThreeLevelTreeEmptiesInEitherOrder) {
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "ascending" : "descending");
    make_open_acct(0);
    const int n = 1200;
    fill(1, 1, n);
    Bytes ix = ixp();
    int root = word(ix, H_ROOT);
    ASSERT_NE(word(ix, link_at(word(ix, link_at(size_t(root))))), 0) << "three levels";
    int last = word(ix, H_LAST);
    for (int i = 0; i < n; ++i) {
      uint64_t k = ascending ? uint64_t(i + 1) : uint64_t(n - i);
      ASSERT_EQ(del(k), 1) << k;
      if (i % 97 == 0) {
        ASSERT_EQ(problems(), std::vector<std::string>{}) << "after " << i + 1;
        ASSERT_EQ(keys().size(), size_t(n - i - 1));
      }
    }
    ASSERT_EQ(problems(), std::vector<std::string>{});
    ix = ixp();
    EXPECT_EQ(word(ix, H_ROOT), 1);
    EXPECT_EQ(word(ix, count_at(1)), 0);
    int free_nodes = 0;
    for (int f = word(ix, H_FREE); f != 0 && free_nodes <= last; f = word(ix, link_at(size_t(f)))) ++free_nodes;
    EXPECT_EQ(free_nodes, last - 1) << "every node but node 1 released";
    isam::close_file(*e, 0);
  }
}

TEST_F(DeleteTest, ReleasedSlotsAreTakenAgainLastInFirstOut) {
  make_open_acct(0);
  fill(1, 1, 5);
  ASSERT_EQ(del(3), 1);
  ASSERT_EQ(del(5), 1);
  Bytes d = dat();
  EXPECT_EQ(word(d, D_NEXT_NEW), 6) << "next_new";
  EXPECT_EQ(word(d, D_FREE_HEAD), 5) << "free_head";
  EXPECT_EQ(word(d, free_link_at(5, ACCT_LEN, ACCT_KEY)), 3) << "slot 5 links to slot 3";
  EXPECT_EQ(word(d, free_link_at(3, ACCT_LEN, ACCT_KEY)), 0) << "slot 3 ends the chain";
  EXPECT_EQ(problems(), std::vector<std::string>{});

  Bytes k(8);
  ASSERT_EQ(add(0, acct_record(50, 1)), 1);
  ASSERT_EQ(add(0, acct_record(30, 1)), 1);
  ASSERT_EQ(add(0, acct_record(60, 1)), 1);
  d = dat();
  EXPECT_EQ(word(d, D_NEXT_NEW), 7);
  EXPECT_EQ(word(d, D_FREE_HEAD), 0);
  EXPECT_EQ(Bytes(d.begin() + 5 * ACCT_LEN, d.begin() + 6 * ACCT_LEN), acct_record(50, 1));
  EXPECT_EQ(Bytes(d.begin() + 3 * ACCT_LEN, d.begin() + 4 * ACCT_LEN), acct_record(30, 1));
  Bytes key = key8(50), buf(ACCT_LEN);
  ASSERT_EQ(isam::read_by_key(*e, 0, 0, key.data(), buf.data()), 1);
  EXPECT_EQ(isam::testing::last_record_number(*e), 5);
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(DeleteTest, AnUpdateMovesTheSecondaryEntryAndKeepsTheSlot) {
  make_open_acct(0);
  for (uint64_t k = 1; k <= 5; ++k) ASSERT_EQ(add(0, acct_record(k, k * 10)), 1);
  Bytes old = acct_record(2, 20), fresh = acct_record(2, 45);
  fresh[100] = 0xAB;
  ASSERT_EQ(isam::update_record(*e, 0, old.data(), fresh.data()), 1);
  EXPECT_EQ(stack_of(*e), Codes{});
  using P = std::pair<uint64_t, uint16_t>;
  EXPECT_EQ(secondary(), (std::vector<P>{{10, 1}, {30, 3}, {40, 4}, {45, 2}, {50, 5}}));
  Bytes key = key8(2), buf(ACCT_LEN);
  ASSERT_EQ(isam::read_by_key(*e, 0, 0, key.data(), buf.data()), 1);
  EXPECT_EQ(buf, fresh);
  Bytes d = dat();
  EXPECT_EQ(word(d, D_NEXT_NEW), 6);
  EXPECT_EQ(word(d, D_FREE_HEAD), 0);
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(DeleteTest, AnUpdateThatCannotAddLeavesTheOldRecordDeleted) {
  make_open_acct(0);
  fill(1, 1, 5);
  auto before = files();
  Bytes missing = acct_record(9, 90), to3 = acct_record(3, 33);
  EXPECT_EQ(isam::update_record(*e, 0, missing.data(), to3.data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::KEY_NOT_FOUND});
  EXPECT_EQ(files(), before) << "a failed delete changes nothing";

  Bytes old = acct_record(2, 20);
  EXPECT_EQ(isam::update_record(*e, 0, old.data(), to3.data()), 0);
  EXPECT_EQ(stack_of(*e), Codes{isam::DUPLICATE_KEY});
  EXPECT_EQ(keys(), (std::vector<uint64_t>{1, 3, 4, 5}));
  EXPECT_EQ(word(dat(), D_FREE_HEAD), 2) << "slot 2 is free";
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

// The secondary entries go by the stored record, whatever image the caller
// passes: the slot's next tenant must not inherit an entry.
TEST_F(DeleteTest, AnImageThatDiffersFromTheStoredRecordLeavesNoEntryBehind) {
  make_open_acct(0);
  fill(1, 1, 5);
  Bytes image = acct_record(2, 99);
  image[50] = 0x5A;
  ASSERT_EQ(isam::delete_record(*e, 0, image.data()), 1);
  EXPECT_EQ(stack_of(*e), Codes{});
  using P = std::pair<uint64_t, uint16_t>;
  EXPECT_EQ(secondary(), (std::vector<P>{{10, 1}, {30, 3}, {40, 4}, {50, 5}}));
  Bytes d = dat(), want = image;
  want[ACCT_KEY] = want[ACCT_KEY + 1] = 0;
  EXPECT_EQ(Bytes(d.begin() + 2 * ACCT_LEN, d.begin() + 3 * ACCT_LEN), want) << "the caller's image is written";
  ASSERT_EQ(add(0, acct_record(6, 60)), 1);
  EXPECT_EQ(secondary(), (std::vector<P>{{10, 1}, {30, 3}, {40, 4}, {50, 5}, {60, 2}}));
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(DeleteTest, KeysOnlyFiles) {
  int16_t none[1] = {0};
  ASSERT_EQ(isam::create_file(*e, 0, dir.c_str(), "K", 8, 0, 0, 1, 0, none, none), 1);
  ASSERT_EQ(isam::open_file(*e, 0, dir.c_str(), "K"), 1);
  for (uint64_t k = 1; k <= 100; ++k) ASSERT_EQ(add(0, key8(k)), 1);
  for (uint64_t k = 1; k <= 100; k += 2) ASSERT_EQ(isam::delete_record(*e, 0, key8(k).data()), 1);
  EXPECT_EQ(isam::testing::last_record_number(*e), 0xFFFF);
  EXPECT_EQ(isam::delete_record(*e, 0, key8(1).data()), 0);
  Bytes two = key8(2), big = key8(1000);
  ASSERT_EQ(isam::update_record(*e, 0, two.data(), big.data()), 1);
  Bytes zero(8, 0), k(8);
  isam::position_cursor(*e, 0, 0, isam::POS_GE, zero.data());
  std::vector<Bytes> got;
  while (isam::next_key(*e, 0, 0, k.data()) != 0) got.push_back(k);
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.front(), key8(4));
  EXPECT_EQ(got.back(), key8(1000));
  isam::close_file(*e, 0);
  EXPECT_EQ(isam::verify_indexed_file(dir.c_str(), "K", nullptr, nullptr), 0);
}

// The engine stops at a node it cannot read: nothing is written, no slot freed.
TEST_F(DeleteTest, AFailedReadStopsTheDeletionBeforeAnyWrite) {
  make_open_acct(0);
  fill(1, 1, 42);
  auto before = files();
  // Reads of deleting key 5: the root, node 1, the root again, node 2.
  for (uint32_t k : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(k);
    // Resets the counts as well, so that k is counted from this deletion and the write count below
    // covers it alone.
    dos_fault_reset();
    dos_fault_arm(DosFaultOp::read, k, DosFault::io_error);
    EXPECT_EQ(del(5), 0);
    EXPECT_EQ(stack_of(*e), Codes{isam::NODE_READ_FAILED});
    // The deletion reads all the nodes it needs, including the sibling for the borrow, before it
    // writes the first one. A failure at any of the four reads therefore leaves the files as they
    // were.
    EXPECT_EQ(dos_fault_count(DosFaultOp::write), 0u);
    EXPECT_EQ(files(), before);
  }
  dos_fault_reset();
  EXPECT_EQ(del(5), 1);
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

// A primary entry still carrying the placeholder (an add that could not find
// its entry again) names no slot: its deletion frees nothing.
TEST_F(DeleteTest, APlaceholderEntryIsDeletedWithoutFreeingASlot) {
  make_open_acct(0);
  fill(2, 2, 5);
  dos_fault_reset();
  dos_fault_arm(DosFaultOp::read, 3, DosFault::io_error);  // the search that stores the slot number
  ASSERT_EQ(add(0, acct_record(5, 50)), 0);
  dos_fault_reset();
  Bytes d = dat();
  ASSERT_EQ(word(d, D_NEXT_NEW), 7) << "slot 6 was written and is lost";
  EXPECT_EQ(del(5), 1);
  EXPECT_EQ(stack_of(*e), Codes{isam::RECORD_READ_FAILED});
  EXPECT_EQ(isam::testing::last_record_number(*e), 0xFFFF);
  d = dat();
  EXPECT_EQ(word(d, D_NEXT_NEW), 7);
  EXPECT_EQ(word(d, D_FREE_HEAD), 0) << "no slot went on the free chain";
  EXPECT_EQ(keys(), (std::vector<uint64_t>{2, 4, 6, 8, 10}));
}

// isamtool check judges what deletions leave: each fault a deletion could
// make, planted in the files of a real merge, is named.
TEST_F(DeleteTest, TheVerifierNamesWhatAFaultyDeletionWouldLeave) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* problem;
  };
  const Case cases[] = {
      {"released nodes dropped from the free list",
       [this] { patch(path("ACCT.IXP"), H_FREE, le16(0)); },
       "ACCT.IXP: nodes 2..3 are neither in the tree nor on the free-node list"},
      {"the emptied root still named", [this] { patch(path("ACCT.IXP"), H_ROOT, le16(3)); },
       "ACCT.IXP: root node 3 has no entries but a subtree (node 2)"},
      {"a released node still in the tree",
       [this] {
         patch(path("ACCT.IXP"), H_FREE, le16(2));
         patch(path("ACCT.IXP"), link_at(2), le16(1));
       },
       "ACCT.IXP: node 1 is both on the free-node list and in the tree"},
      {"a secondary entry left for a released slot",
       [this] {
         ASSERT_EQ(open_acct(0), 1);
         Bytes r = acct_record(30, 300);
         ASSERT_EQ(isam::testing::delete_key(*e, 0, r.data(), isam::testing::ANY_RECNO), 1);
         isam::testing::release_record(*e, 0, r.data(), isam::testing::last_record_number(*e));
         isam::close_file(*e, 0);
       },
       "ACCT.IX1: key 00000000000000012c names slot 30, which is on the free chain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_open_acct(0);
    fill(1, 1, 42);
    ASSERT_EQ(del(42), 1);
    ASSERT_EQ(del(5), 1);
    isam::close_file(*e, 0);
    ASSERT_EQ(problems(), std::vector<std::string>{});
    c.plant();
    auto p = problems();
    EXPECT_NE(std::find(p.begin(), p.end(), dir + c.problem), p.end()) << (p.empty() ? "" : p.front());
  }
}

}  // namespace
