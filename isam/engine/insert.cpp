#include "isam/insert.h"

#include <cstring>

#include "isam/file_io.h"
#include "isam/group_finger.h"
#include "isam/index_file.h"
#include "isam/isam.h"
#include "isam/node_pages.h"
#include "isam/read_ahead.h"
#include "isam/run_finger.h"
#include "isam/search.h"

namespace isam {

void insert_entry(const uint8_t* entry, int entry_len, uint8_t* node, int16_t pos) {
  int i = pos + 1;
  int count = node_count(node);
  if (count > i)
    std::memmove(entry_ptr(node, i + 1, entry_len), entry_ptr(node, i, entry_len),
                 size_t((count - i) * entry_len));
  std::memcpy(entry_ptr(node, i, entry_len), entry, size_t(entry_len));
  set_node_count(node, int16_t(count + 1));
}

void split_node(EngineState& e, const uint8_t* node, int entry_len, int m) {
  std::memcpy(e.split_left, node, NODE_SIZE);
  set_node_count(e.split_left, int16_t(m - 1));
  const uint8_t* middle = entry_ptr(node, m - 1, entry_len);
  set_node_count(e.split_right, int16_t(m));
  set_node_link(e.split_right, entry_child(middle));
  std::memcpy(e.pending_entry + 2, middle + 2, size_t(entry_len - 2));
  // The right half's tail keeps whatever the buffer held before.
  std::memcpy(entry_ptr(e.split_right, 0, entry_len), entry_ptr(node, m, entry_len),
              size_t(m * entry_len));
  std::memset(entry_ptr(e.split_left, m - 1, entry_len), 0, size_t((m + 1) * entry_len));
}

// Nodes the insertion will allocate: one per full node from the leaf up, and
// one more for a new root when every node on the path is full. Reads the
// ancestors into spare_buf; -1 when one cannot be read.
static int16_t nodes_needed(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  int16_t full = int16_t(2 * hget(b, HDR_ORDER) - 1);
  if (node_count(b.node_buf) < full) return 0;
  int16_t need = 1;
  for (int l = b.level - 1; l >= 0; --l) {
    if (!read_node(e, e.spare_buf, block, b.path[l].node)) return -1;
    if (node_count(e.spare_buf) < full) return need;
    ++need;
  }
  return int16_t(need + 1);
}

// Refuses an insertion that would run out of node numbers, before anything
// is written. Reads only when the end of the numbers is near.
static bool room_for_insert(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  int16_t worst = int16_t(b.level + 2);
  if (nodes_available(e, block, worst) >= worst) return true;
  int16_t need = nodes_needed(e, block);
  if (need < 0) return false;
  if (nodes_available(e, block, need) >= need) return true;
  status_push(e, NEW_NODE_FAILED);
  return false;
}

// Readers of the format follow at most MAX_TREE_LEVELS levels from the root.
// Only a split of the root adds a level, and the root splits only when every
// node on the path is full: in a tree already that deep such an insertion is
// refused before anything is written.
static bool would_deepen_too_far(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  if (b.level + 1 < MAX_TREE_LEVELS) return false;
  int16_t need = nodes_needed(e, block);
  if (need < 0) return true;  // an unreadable ancestor: nothing may be written
  if (need < b.level + 2) return false;
  status_push(e, TREE_TOO_DEEP);
  return true;
}

bool insert_would_deepen(EngineState& e, int16_t block, const uint8_t* key, int32_t recno) {
  IndexBlock& b = e.index_block[block];
  // A tree of that many levels holds at least 1 + 2 (1 + m + ... + m^(L-2))
  // nodes; a smaller index cannot be that deep and needs no search.
  int64_t m = hget(b, HDR_ORDER), fewest = 1, width = 2;
  for (int l = 1; l < MAX_TREE_LEVELS; ++l, width *= m) fewest += width;
  if (hget(b, HDR_LAST_NODE) < fewest) return false;
  Search found = search_index(e, block, key, recno);
  bool refused = found == Search::failed || (found == Search::absent && would_deepen_too_far(e, block));
  b.level = -1;
  return refused;
}

// Puts the entry of (key, recno) into a leaf with room after its entry pos.
static void put_in_leaf(EngineState& e, int16_t block, uint8_t* leaf, const uint8_t* key, int32_t recno, int16_t pos) {
  const IndexBlock& b = e.index_block[block];
  const int el = hget(b, HDR_ENTRY_LEN);
  const int i = pos + 1, count = node_count(leaf);
  // The entry is made where it goes, as insert_entry would copy it there.
  uint8_t* at = entry_ptr(leaf, i, el);
  if (count > i) std::memmove(at + el, at, size_t((count - i) * el));
  set_entry_child(at, 0);
  set_entry_recno(at, uint16_t(recno));
  std::memcpy(at + 4, key, size_t(hget(b, HDR_KEY_LEN)));
  set_node_count(leaf, int16_t(count + 1));
}

static bool copy_path_entry(EngineState& e, int16_t block, int16_t level, int16_t k, uint8_t* out) {
  const IndexBlock& b = e.index_block[block];
  const int16_t el = hget(b, HDR_ENTRY_LEN);
  const uint8_t* page = view_node_seen(e, b, b.path[level].node);
  if (page == nullptr) return false;
  std::memcpy(out, entry_ptr(page, b.path[level].pos + k, el), size_t(el));
  return true;
}

bool copy_path_bounds(EngineState& e, int16_t block, uint8_t* low, uint8_t* high, uint8_t* bounds) {
  const IndexBlock& b = e.index_block[block];
  *bounds = 0;
  if (b.low_level >= 0) {
    if (!copy_path_entry(e, block, b.low_level, 0, low)) return false;
    *bounds |= 1;
  }
  if (b.high_level >= 0) {
    if (!copy_path_entry(e, block, b.high_level, 1, high)) return false;
    *bounds |= 2;
  }
  return true;
}

// Keys outside the finger's bounds in a row after which it is not tried.
constexpr int16_t FINGER_PATIENCE = 4;

// Remembers the leaf of the last search as the finger, with the entries
// around its subtree that the search passed (its path is still in place).
static void keep_finger(EngineState& e, int16_t block, int16_t leaf_no) {
  IndexBlock& b = e.index_block[block];
  b.finger = 0;
  if (!copy_path_bounds(e, block, b.finger_low, b.finger_high, &b.finger_bounds)) return;
  b.finger = leaf_no;
}

bool insert_in_leaf(EngineState& e, int16_t block, int16_t leaf_no, const uint8_t* key, int32_t recno,
                    Placed* placed, int16_t* next_at) {
  IndexBlock& b = e.index_block[block];
  const int16_t key_len = hget(b, HDR_KEY_LEN), el = hget(b, HDR_ENTRY_LEN), m = hget(b, HDR_ORDER);
  int32_t held;
  uint8_t* leaf = io_sound_page_held(e, b.handle, uint32_t(leaf_no), &held);
  if (leaf == nullptr || node_link(leaf) != 0 || node_count(leaf) + 1 >= 2 * m) return false;
  const int16_t count = node_count(leaf);
  int16_t pos = int16_t(count - 1);
  // Where the entry before this one went, the next one usually goes: two
  // comparisons tell; keys added in order go after the leaf's last entry:
  // one tells; else the search of the leaf.
  const int16_t h = next_at != nullptr ? *next_at : int16_t(-1);
  if (h >= 0 && h <= count && (h == 0 || compare_entry(key, recno, entry_ptr(leaf, h - 1, el), key_len) > 0) &&
      (h == count || compare_entry(key, recno, entry_ptr(leaf, h, el), key_len) < 0)) {
    pos = int16_t(h - 1);
  } else if ((count == 0 || compare_entry(key, recno, entry_ptr(leaf, count - 1, el), key_len) <= 0) &&
             search_node(key, recno, key_len, leaf, el, &pos) == 0) {
    return false;  // a duplicate: the search tells it
  }
  io_page_changed(e, b.handle, held);
  // What the search from the root leaves behind: no cursor, the walk broken.
  b.level = -1;
  b.walk_end = WALK_NONE;
  window_walk_broken(e, block);
  put_in_leaf(e, block, leaf, key, recno, pos);
  if (placed != nullptr) *placed = Placed{leaf_no, int16_t(pos + 1), leaf};
  if (next_at != nullptr) *next_at = int16_t(pos + 2);
  return true;
}

// An insertion whose argument lies strictly between the finger's bounds
// belongs to the finger leaf: every node on the way down would send it there,
// and none holds it. With room in the leaf and the leaf in the cache as
// checked, the entry goes in place as after a search from the root; false
// (nothing done) otherwise, and the search from the root decides.
static bool insert_at_finger(EngineState& e, int16_t block, const uint8_t* key, int32_t recno, Placed* placed) {
  IndexBlock& b = e.index_block[block];
  const int16_t key_len = hget(b, HDR_KEY_LEN);
  if (((b.finger_bounds & 1) != 0 && compare_entry(key, recno, b.finger_low, key_len) <= 0) ||
      ((b.finger_bounds & 2) != 0 && compare_entry(key, recno, b.finger_high, key_len) >= 0)) {
    if (b.finger_misses < FINGER_PATIENCE) ++b.finger_misses;
    return false;
  }
  b.finger_misses = 0;
  return insert_in_leaf(e, block, b.finger, key, recno, placed);
}

Insert insert_key(EngineState& e, int16_t block, const uint8_t* key, int32_t recno, Placed* placed) {
  IndexBlock& b = e.index_block[block];
  int16_t old_root = hget(b, HDR_ROOT_NODE);
  int16_t m = hget(b, HDR_ORDER);
  int16_t key_len = hget(b, HDR_KEY_LEN);
  int16_t el = hget(b, HDR_ENTRY_LEN);

  if (b.finger != 0 && b.finger_misses < FINGER_PATIENCE && insert_at_finger(e, block, key, recno, placed))
    return Insert::done;
  // Record numbers given: a secondary index, whose equal keys follow their
  // own leaves; else keys in runs taking turns follow theirs; in a tree deep
  // enough for that to pay.
  const bool grouped = recno != ANY_RECNO;
  const bool remembered = b.depth >= e.remembered_depth;
  if (remembered &&
      (grouped ? group_insert(e, block, key, recno, placed) : run_insert(e, block, key, placed)))
    return Insert::done;

  const uint8_t* leaf = nullptr;
  Search found = search_index(e, block, key, recno, &leaf);
  if (found == Search::found) return Insert::duplicate;
  if (found == Search::failed) return Insert::failed;
  if (leaf != nullptr) {
    const int16_t leaf_no = b.path[b.level].node;
    const int16_t pos = b.path[b.level].pos;
    const int16_t count = node_count(leaf);
    if (count + 1 < 2 * m) {
      // A leaf with room, where the cache holds it, takes the entry in place:
      // the bytes the leaf gets are those written whole below, nothing is
      // allocated, so no check of node numbers or depth can refuse, and a
      // checked node with one more entry of a leaf stays sound.
      uint8_t* page = io_page_to_change(e, b.handle, uint32_t(leaf_no));
      if (page != nullptr) {
        put_in_leaf(e, block, page, key, recno, pos);
        b.level = -1;
        if (placed != nullptr) *placed = Placed{leaf_no, int16_t(pos + 1), page};
        if (remembered) {
          if (grouped)
            group_keep(e, block, key, leaf_no, int16_t(pos + 2));
          else
            run_keep(e, block, leaf_no, int16_t(pos + 2));
        }
        // Keys added in order go on arriving at this end of this leaf. Where
        // the finger has stopped being tried, such an insertion forgets it
        // and the next one keeps its leaf and earns a try.
        if (pos == -1 || pos + 1 == count) {
          if (b.finger_misses < FINGER_PATIENCE) {
            keep_finger(e, block, leaf_no);
          } else {
            b.finger_misses = int16_t(FINGER_PATIENCE - 1);
            b.finger = 0;
          }
        }
        return Insert::done;
      }
    }
    // The leaf splits: the work below takes it from node_buf.
    std::memcpy(b.node_buf, leaf, NODE_SIZE);
  }
  if (would_deepen_too_far(e, block) || !room_for_insert(e, block)) {
    b.level = -1;
    return Insert::failed;
  }

  set_entry_child(e.pending_entry, 0);
  set_entry_recno(e.pending_entry, uint16_t(recno));
  std::memcpy(e.pending_entry + 4, key, size_t(key_len));

  // The path is consumed from the leaf upwards; the block keeps no cursor.
  // The new entry is followed up while it is the one carried up.
  Placed where{0, 0, nullptr};
  bool carried = true;
  int16_t l = b.level;
  b.level = -1;
  int16_t cur = b.path[l].node;
  while (cur != 0) {
    int16_t at = int16_t(b.path[l].pos + 1);
    insert_entry(e.pending_entry, el, b.node_buf, b.path[l].pos);
    if (carried) where = Placed{cur, at, nullptr};
    if (node_count(b.node_buf) < 2 * m) {
      if (!write_node(e, b.node_buf, block, cur)) return Insert::failed;
      // A checked node with one more entry whose subtree is a node that
      // exists (0 in a leaf) and still within its capacity: sound.
      mark_node_sound(e, block, cur);
      if (placed != nullptr) *placed = where;
      return Insert::done;
    }
    split_node(e, b.node_buf, el, m);
    if (!write_node(e, e.split_left, block, cur)) return Insert::failed;
    int16_t right = store_new_node(e, e.split_right, block);
    if (right == 0) return Insert::failed;
    // The left half keeps entries 0 .. m - 2, m - 1 goes up, the right half
    // takes m .. 2m - 1.
    if (carried && at > m - 1) where = Placed{right, int16_t(at - m), nullptr};
    carried = carried && at == m - 1;
    set_entry_child(e.pending_entry, right);
    l = int16_t(l - 1);
    if (l >= 0) {
      cur = b.path[l].node;
      if (!read_node(e, b.node_buf, block, cur)) return Insert::failed;
    } else {
      cur = 0;
    }
  }
  int16_t root_no = hget(b, HDR_FREE_NODE) != 0 ? hget(b, HDR_FREE_NODE) : next_node_no(e, block);
  if (!make_root(e, b.node_buf, block, e.pending_entry, old_root)) return Insert::failed;
  if (carried) where = Placed{root_no, 0, nullptr};
  if (placed != nullptr) *placed = where;
  return Insert::done;
}

}  // namespace isam
