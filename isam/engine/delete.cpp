#include "isam/delete.h"

#include <cstring>

#include "isam/group_finger.h"
#include "isam/index_file.h"
#include "isam/insert.h"
#include "isam/isam.h"
#include "isam/search.h"

namespace isam {

// A node the repair cannot work with: reported as a node that cannot be read.
static int16_t unsound(EngineState& e) {
  status_push(e, NODE_READ_FAILED);
  return 0;
}

void remove_entry(uint8_t* node, int entry_len, int16_t i) {
  if (i == 0) set_node_link(node, entry_child(entry_ptr(node, 0, entry_len)));
  uint8_t* at = entry_ptr(node, i, entry_len);
  uint8_t* end = node + NODE_SIZE;
  std::memmove(at, at + entry_len, size_t(end - (at + entry_len)));
  std::memset(end - entry_len, 0, size_t(entry_len));
  set_node_count(node, int16_t(node_count(node) - 1));
}

void copy_key_part(int key_len, const uint8_t* from, uint8_t* to) {
  std::memmove(to, from, size_t(key_len));
  std::memmove(to - 2, from - 2, 2);
}

static uint8_t* key_of(uint8_t* node, int i, int el) { return entry_ptr(node, i, el) + 4; }

int16_t take_successor(EngineState& e, int16_t block, int16_t i, int entry_len, int key_len) {
  IndexBlock& b = e.index_block[block];
  b.path[b.level].pos = int16_t(b.path[b.level].pos + 1);  // now names entry i
  int16_t s = entry_child(entry_ptr(b.node_buf, i, entry_len));
  // Down the leftmost edge of the subtree right of entry i; the path refuses
  // a cycle and more levels than it holds.
  for (;;) {
    if (!read_node(e, e.parent_buf, block, s) || !push_path(e, block, s, -1)) return 0;
    if (node_link(e.parent_buf) == 0) break;
    s = node_link(e.parent_buf);
  }
  // A leaf below an inner node holds entries in any tree that can be valid.
  if (node_count(e.parent_buf) < 1) return unsound(e);
  copy_key_part(key_len, key_of(e.parent_buf, 0, entry_len), key_of(b.node_buf, i, entry_len));
  if (!write_node(e, b.node_buf, block, e.cur_node)) return 0;
  e.cur_node = s;
  std::memcpy(b.node_buf, e.parent_buf, NODE_SIZE);
  return 1;
}

// A borrow changes the node, its sibling and their parent: all three are
// written, in that order, stopping at the first write that fails.
static int16_t write_borrow(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  return write_node(e, b.node_buf, block, e.cur_node) && write_node(e, e.sibling_buf, block, e.sib_node) &&
                 write_node(e, e.parent_buf, block, e.par_node)
             ? 1
             : 0;
}

int16_t borrow_right(EngineState& e, int16_t block, int16_t j) {
  IndexBlock& b = e.index_block[block];
  int el = hget(b, HDR_ENTRY_LEN), kl = hget(b, HDR_KEY_LEN);
  uint8_t* node = b.node_buf;
  uint8_t* sib = e.sibling_buf;
  uint8_t* sep = entry_ptr(e.parent_buf, j, el);
  int16_t n = node_count(node);

  uint8_t* last = entry_ptr(node, n, el);
  copy_key_part(kl, sep + 4, last + 4);
  set_entry_child(last, node_link(sib));
  set_node_count(node, int16_t(n + 1));
  copy_key_part(kl, key_of(sib, 0, el), sep + 4);
  remove_entry(sib, el, 0);

  return write_borrow(e, block);
}

int16_t borrow_left(EngineState& e, int16_t block, int16_t j) {
  IndexBlock& b = e.index_block[block];
  int el = hget(b, HDR_ENTRY_LEN), kl = hget(b, HDR_KEY_LEN);
  uint8_t* node = b.node_buf;
  uint8_t* sib = e.sibling_buf;
  uint8_t* sep = entry_ptr(e.parent_buf, j, el);

  insert_entry(sep, el, node, -1);
  set_entry_child(entry_ptr(node, 0, el), node_link(node));
  int16_t t = int16_t(node_count(sib) - 1);
  copy_key_part(kl, key_of(sib, t, el), sep + 4);
  set_node_count(sib, t);
  set_node_link(node, entry_child(entry_ptr(sib, t, el)));

  return write_borrow(e, block);
}

int16_t merge_right(EngineState& e, int16_t block, int16_t j) {
  IndexBlock& b = e.index_block[block];
  int el = hget(b, HDR_ENTRY_LEN), kl = hget(b, HDR_KEY_LEN);
  uint8_t* node = b.node_buf;
  uint8_t* sib = e.sibling_buf;
  // Only a node of at most m - 2 entries meets a sibling of at most m - 1
  // here: the merged node holds at most 2m - 2.
  int16_t n = node_count(node), sc = node_count(sib);

  uint8_t* mid = entry_ptr(node, n, el);
  set_entry_child(mid, node_link(sib));
  copy_key_part(kl, key_of(e.parent_buf, j, el), mid + 4);
  std::memcpy(entry_ptr(node, n + 1, el), entry_ptr(sib, 0, el), size_t(sc * el));
  set_node_count(node, int16_t(n + 1 + sc));
  if (!write_node(e, node, block, e.cur_node)) return 0;
  if (!release_node(e, sib, block, e.sib_node)) return 0;

  // The parent loses the separator; its leftmost subtree stays whatever j is.
  std::memcpy(node, e.parent_buf, NODE_SIZE);
  int16_t link = node_link(node);
  remove_entry(node, el, j);
  set_node_link(node, link);
  e.cur_node = e.par_node;
  return 1;
}

// Subtree number at position p of a node: the link for -1, the child of entry
// p inside the node, 0 elsewhere.
static int16_t subtree_at(const uint8_t* node, int16_t p, int el) {
  if (p == -1) return node_link(node);
  if (p < 0 || p >= node_count(node)) return 0;
  return entry_child(entry_ptr(node, p, el));
}

// Reads the sibling sib of the node in node_buf into sibling_buf. A sibling
// that lies on the path (an ancestor, the node itself) or is of the other kind
// (a leaf beside an inner node) exists only in a damaged file.
static int16_t read_sibling(EngineState& e, int16_t block, int16_t sib) {
  IndexBlock& b = e.index_block[block];
  for (int l = 0; l <= b.level; ++l)
    if (b.path[l].node == sib) return unsound(e);
  e.sib_node = sib;
  if (!read_node(e, e.sibling_buf, block, sib)) return 0;
  if ((node_link(e.sibling_buf) == 0) != (node_link(b.node_buf) == 0)) return unsound(e);
  return 1;
}

// Delete and repair; the result of delete_key. The path stays for the caller
// to drop.
static Delete delete_walk(EngineState& e, int16_t block, const uint8_t* key, int32_t recno) {
  IndexBlock& b = e.index_block[block];
  int16_t m = hget(b, HDR_ORDER);
  int16_t el = hget(b, HDR_ENTRY_LEN);
  int16_t kl = hget(b, HDR_KEY_LEN);
  uint8_t* node = b.node_buf;

  Search found = search_index(e, block, key, recno);
  if (found == Search::absent) return Delete::absent;
  if (found == Search::failed) return Delete::failed;
  recno_at_cursor(e, block, 1);
  int16_t l = b.level;
  e.cur_node = b.path[l].node;
  int16_t i = int16_t(b.path[l].pos + 1);
  if (node_link(node) != 0) {
    if (!take_successor(e, block, i, el, kl)) return Delete::failed;
    i = 0;
    l = b.level;
  }
  remove_entry(node, el, i);

  int16_t root = hget(b, HDR_ROOT_NODE);
  while (node_count(node) < m - 1) {
    // The root may hold fewer entries; level 0 of the path is the root.
    if (e.cur_node == root || l <= 0) break;
    l = int16_t(l - 1);
    int16_t j = int16_t(b.path[l].pos + 1);
    e.par_node = b.path[l].node;
    if (!read_node(e, e.parent_buf, block, e.par_node)) return Delete::failed;
    // The parent as read must still lead to the node being repaired, which
    // also keeps j within its entries.
    if (subtree_at(e.parent_buf, int16_t(j - 1), el) != e.cur_node) {
      unsound(e);
      return Delete::failed;
    }
    if (j < node_count(e.parent_buf)) {
      if (!read_sibling(e, block, entry_child(entry_ptr(e.parent_buf, j, el)))) return Delete::failed;
      if (node_count(e.sibling_buf) >= m) return borrow_right(e, block, j) ? Delete::done : Delete::failed;
      if (!merge_right(e, block, j)) return Delete::failed;
    } else {
      // The last child: its left sibling lies in front of separator j - 1.
      j = int16_t(j - 1);
      if (!read_sibling(e, block, subtree_at(e.parent_buf, int16_t(j - 1), el))) return Delete::failed;
      if (node_count(e.sibling_buf) >= m) return borrow_left(e, block, j) ? Delete::done : Delete::failed;
      // The left sibling absorbs the node, so that the left node survives.
      std::memcpy(e.spare_buf, node, NODE_SIZE);
      std::memcpy(node, e.sibling_buf, NODE_SIZE);
      std::memcpy(e.sibling_buf, e.spare_buf, NODE_SIZE);
      int16_t t = e.cur_node;
      e.cur_node = e.sib_node;
      e.sib_node = t;
      if (!merge_right(e, block, j)) return Delete::failed;
    }
  }

  if (node_count(node) != 0) return write_node(e, node, block, e.cur_node) ? Delete::done : Delete::failed;
  // The root is empty. With a subtree left, that subtree becomes the root and
  // the old root goes on the free-node list with the header naming the new
  // one. (Should the release fail, the header copy still names the new root
  // and reaches the disk with the next header write.) Without one, the root
  // is the leftmost leaf, node 1, and stays the root with no entries.
  int16_t only_child = node_link(node);
  if (only_child != 0) {
    hset(b, HDR_ROOT_NODE, only_child);
    return release_node(e, node, block, e.cur_node) ? Delete::done : Delete::failed;
  }
  return write_node(e, node, block, e.cur_node) ? Delete::done : Delete::failed;
}

Delete delete_key(EngineState& e, int16_t block, const uint8_t* key, int32_t recno) {
  IndexBlock& b = e.index_block[block];
  // A deletion moves entries between nodes and through their parents: the
  // group fingers' bounds are not followed through that.
  group_forget_all(e, block);
  Delete r = delete_walk(e, block, key, recno);
  b.level = -1;
  b.walk_end = WALK_NONE;
  return r;
}

}  // namespace isam
