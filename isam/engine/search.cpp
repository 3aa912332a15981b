#include "isam/search.h"

#include <bit>
#include <cstring>

#include "isam/index_file.h"
#include "isam/isam.h"
#include "isam/read_ahead.h"

namespace isam {

// Eight bytes as one big-endian number: comparing two of them orders them as
// their first differing byte does.
static inline uint64_t be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

static inline int compare_keys(const uint8_t* a, const uint8_t* b, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = be64(a + i), y = be64(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return int(a[i]) - int(b[i]);
  return 0;
}

static inline int compare_with(const uint8_t* key, int32_t recno, const uint8_t* entry, int key_len) {
  int r = compare_keys(key, entry_key(entry), key_len);
  if (r != 0 || recno == ANY_RECNO) return r;
  uint16_t a = uint16_t(recno), b = entry_recno(entry);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_bytes(const uint8_t* a, const uint8_t* b, int n) { return compare_keys(a, b, n); }

int compare_entry(const uint8_t* key, int32_t recno, const uint8_t* entry, int key_len) {
  return compare_with(key, recno, entry, key_len);
}

// How the argument of a node search meets the entries: the first eight key
// bytes (all of a shorter key) as one number that orders as the bytes do, so
// that most probes of a node are one load and one comparison; the rest of
// the key and the record number decide between equal numbers. A secondary
// key has many entries with the same key bytes, where every probe of a leaf
// comes to the record number: for keys of 9 to 16 bytes the last eight bytes
// are a second number (they overlap bytes the first one found equal, so it
// orders as the bytes after them do), one load in place of a loop.
struct Probe {
  const uint8_t* key;
  int32_t recno;
  int rest;       // key bytes after the first eight
  int tail_at;    // where the last eight key bytes start, when rest is 1..8
  int off;        // where an entry's number is read, from its key (before it for a short key)
  uint64_t mask;  // the bits of that number that are key bytes
  uint64_t head;  // the argument's number
  uint64_t tail;  // the argument's last eight key bytes, when rest is 1..8
};

static inline Probe make_probe(const uint8_t* key, int32_t recno, int key_len) {
  Probe q{key, recno, key_len - 8, key_len - 8, 0, ~uint64_t(0), 0, 0};
  if (key_len >= 8) {
    q.head = be64(key);
    if (q.rest > 0 && q.rest <= 8) q.tail = be64(key + q.tail_at);
  } else {
    // A short key is read from the eight bytes that end with it: the bytes in
    // front belong to the entry (or the one before it, or the node's count),
    // and the mask drops them. Nothing is read outside the node.
    q.rest = 0;
    q.off = key_len - 8;
    q.mask = (uint64_t(1) << (8 * key_len)) - 1;
    for (int i = 0; i < key_len; ++i) q.head = q.head << 8 | key[i];
  }
  return q;
}

// Between an entry whose number equals the argument's (its key at k) and the
// argument: the key bytes after the first eight, then the record number.
static inline int tie_order(const Probe& q, const uint8_t* k) {
  int r = 0;
  if (q.rest > 8) {
    r = compare_keys(q.key + 8, k + 8, q.rest);
  } else if (q.rest > 0) {
    const uint64_t y = be64(k + q.tail_at);
    r = q.tail != y ? (q.tail < y ? -1 : 1) : 0;
  }
  if (r != 0 || q.recno == ANY_RECNO) return r;
  const uint16_t a = uint16_t(q.recno), b = entry_recno(k - 4);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// search_node with the argument's probe made once, for a descent that
// searches node after node with it.
static inline int search_node_probe(const Probe& q, const uint8_t* node, int entry_len, int16_t* pos) {
  // The first entry not below the argument, by halving: entries ascend.
  const int16_t count = node_count(node);
  if (count <= 0) {
    *pos = -1;
    return 1;
  }
  const uint8_t* keys = node + NODE_ENTRIES + 4 + q.off;
  int lo = 0, hi = count;
  int result = 1;
  while (lo < hi) {
    const int mid = (lo + hi) >> 1;
    const uint8_t* k = keys + mid * entry_len;
    const uint64_t x = be64(k) & q.mask;
    const int r = q.head != x ? (q.head < x ? -1 : 1) : tie_order(q, k - q.off);
    if (r > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
      result = r;
    }
  }
  *pos = int16_t(lo - 1);
  return lo == count ? 1 : result;
}

int search_node(const uint8_t* key, int32_t recno, int key_len, const uint8_t* node, int entry_len,
                int16_t* pos) {
  return search_node_probe(make_probe(key, recno, key_len), node, entry_len, pos);
}

static void forget_path(IndexBlock& b) {
  b.level = -1;
  b.walk_end = WALK_NONE;
}

bool push_path(EngineState& e, int16_t block, int16_t node, int16_t pos) {
  IndexBlock& b = e.index_block[block];
  bool cycle = false;
  for (int i = 0; i <= b.level; ++i) cycle = cycle || b.path[i].node == node;
  if (b.level + 1 >= PATH_LEVELS || cycle) {
    status_push(e, NODE_READ_FAILED);
    return false;
  }
  b.level = int16_t(b.level + 1);
  b.path[b.level].node = node;
  b.path[b.level].pos = pos;
  return true;
}

void pop_path(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  b.level = int16_t(b.level - 1);
}

void step_position(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  b.path[b.level].pos = int16_t(b.path[b.level].pos + 1);
}

Search search_index(EngineState& e, int16_t block, const uint8_t* key, int32_t recno, const uint8_t** view) {
  IndexBlock& b = e.index_block[block];
  if (view != nullptr) *view = nullptr;
  int16_t key_len = hget(b, HDR_KEY_LEN);
  int16_t el = hget(b, HDR_ENTRY_LEN);
  forget_path(b);
  window_walk_broken(e, block);
  b.low_level = b.high_level = -1;
  int16_t n = hget(b, HDR_ROOT_NODE);
  const Probe q = make_probe(key, recno, key_len);
  while (n != 0) {
    // Nodes on the way down are searched where the cache holds them; only the
    // one the search ends in is copied into node_buf.
    const uint8_t* page = view_node_seen(e, b, n);
    int16_t v = page != nullptr ? 1 : view_node(e, block, n, &page);
    if (v < 0) {
      page = b.node_buf;
      v = read_node(e, b.node_buf, block, n);
    }
    if (v == 0) {
      forget_path(b);
      return Search::failed;
    }
    int16_t p;
    int result = search_node_probe(q, page, el, &p);
    // No look for a cycle here, as push_path makes: a node met again on the
    // way down (a damaged file) is searched again with the same outcome, so
    // the descent goes round until the path is full and fails there, as the
    // look would have failed it.
    if (b.level + 1 >= PATH_LEVELS) {
      status_push(e, NODE_READ_FAILED);
      forget_path(b);
      return Search::failed;
    }
    b.level = int16_t(b.level + 1);
    b.path[b.level] = PathEntry{n, p};
    int16_t below = p < 0 ? node_link(page) : entry_child(entry_ptr(page, p, el));
    if (below != 0 && result != 0) {
      if (p >= 0) b.low_level = b.level;
      if (p + 1 < node_count(page)) b.high_level = b.level;
    }
    if (result == 0 || below == 0) {
      if (below == 0) b.depth = int16_t(b.level + 1);
      if (page != b.node_buf && view != nullptr) {
        *view = page;
      } else if (page != b.node_buf) {
        std::memcpy(b.node_buf, page, NODE_SIZE);
      }
      return result == 0 ? Search::found : Search::absent;
    }
    n = below;
  }
  return Search::absent;
}

// Subtree number at position p of the node: the link for p = -1, else the
// child of entry p; 0 past the entries.
static int16_t subtree_at(const uint8_t* node, int16_t p, int el) {
  if (p < 0) return node_link(node);
  if (p >= node_count(node)) return 0;
  return entry_child(entry_ptr(node, p, el));
}

// Reads node n into node_buf and pushes it; false (path emptied) on failure.
static bool descend(EngineState& e, int16_t block, int16_t n, int16_t pos) {
  IndexBlock& b = e.index_block[block];
  if (!read_node(e, b.node_buf, block, n) || !push_path(e, block, n, pos)) {
    forget_path(b);
    return false;
  }
  return true;
}

// Re-reads the node of the new top after a pop; false (path emptied) on failure.
static bool climb(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  pop_path(e, block);
  if (!read_node(e, b.node_buf, block, b.path[b.level].node)) {
    forget_path(b);
    return false;
  }
  return true;
}

// The entry the cursor rests on, copied to `out`; false when it rests on none
// (in front of a leaf's first entry, before the first or after the last).
static bool entry_before_step(const IndexBlock& b, uint8_t* out) {
  int16_t el = hget(b, HDR_ENTRY_LEN);
  int16_t p = b.path[b.level].pos;
  if (p < 0 || p >= node_count(b.node_buf)) return false;
  std::memcpy(out, entry_ptr(b.node_buf, p, el), size_t(el));
  return true;
}

// A step must move to an entry that lies beyond the one it left, in its
// direction. In a damaged file a subtree named twice (by two entries, or by
// nodes of different levels) would otherwise be walked again and again: a few
// pages could make a walk of billions of steps. Such a step is a node that
// cannot be valid.
static Step check_step(EngineState& e, int16_t block, const uint8_t* left, bool forward) {
  IndexBlock& b = e.index_block[block];
  int16_t key_len = hget(b, HDR_KEY_LEN);
  int c = compare_entry(entry_key(left), entry_recno(left), entry_at_cursor(e, block), key_len);
  if (forward ? c < 0 : c > 0) return Step::moved;
  status_push(e, NODE_READ_FAILED);
  forget_path(b);
  return Step::failed;
}

Step next_entry(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  int16_t el = hget(b, HDR_ENTRY_LEN);
  if (b.level < 0 && !descend(e, block, hget(b, HDR_ROOT_NODE), -1)) return Step::failed;
  if (b.walk_end == WALK_END) return Step::at_end;
  b.walk_end = WALK_NONE;
  // Most steps go to the next entry of the same leaf: what the steps below
  // would do, with the entry left compared where it stands.
  {
    PathEntry& top = b.path[b.level];
    const int16_t p = top.pos;
    if (p >= 0 && p + 1 < node_count(b.node_buf)) {
      const uint8_t* left = entry_ptr(b.node_buf, p, el);
      if (entry_child(left) == 0) {
        top.pos = int16_t(p + 1);
        const uint8_t* here = left + el;
        if (compare_entry(entry_key(left), entry_recno(left), here, hget(b, HDR_KEY_LEN)) < 0) return Step::moved;
        status_push(e, NODE_READ_FAILED);
        forget_path(b);
        return Step::failed;
      }
    }
  }
  uint8_t left[MAX_ENTRY_LEN];
  const bool had = entry_before_step(b, left);

  int16_t s = subtree_at(b.node_buf, b.path[b.level].pos, el);
  if (s != 0) {
    if (!descend(e, block, s, -1)) return Step::failed;
    while ((s = node_link(b.node_buf)) != 0)
      if (!descend(e, block, s, -1)) return Step::failed;
  }
  step_position(e, block);
  int16_t p = b.path[b.level].pos;
  while (p >= node_count(b.node_buf)) {
    if (b.level == 0) {
      b.path[0].pos = node_count(b.node_buf);
      b.walk_end = WALK_END;
      return Step::at_end;
    }
    if (!climb(e, block)) return Step::failed;
    step_position(e, block);
    p = b.path[b.level].pos;
  }
  return had ? check_step(e, block, left, true) : Step::moved;
}

Step prev_entry(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  int16_t el = hget(b, HDR_ENTRY_LEN);
  if (b.level < 0) {
    if (!descend(e, block, hget(b, HDR_ROOT_NODE), 0)) return Step::failed;
    b.path[0].pos = node_count(b.node_buf);
  }
  if (b.walk_end == WALK_START) return Step::at_end;
  b.walk_end = WALK_NONE;
  uint8_t left[MAX_ENTRY_LEN];
  const bool had = entry_before_step(b, left);

  PathEntry* top = &b.path[b.level];
  if (top->pos > node_count(b.node_buf)) top->pos = node_count(b.node_buf);
  if (top->pos != -1) top->pos = int16_t(top->pos - 1);
  int16_t e_pos = top->pos;
  int16_t s = subtree_at(b.node_buf, e_pos, el);
  while (s != 0) {
    if (!descend(e, block, s, 0)) return Step::failed;
    e_pos = int16_t(node_count(b.node_buf) - 1);
    b.path[b.level].pos = e_pos;
    s = subtree_at(b.node_buf, e_pos, el);
  }
  while (e_pos <= -1) {
    if (b.level == 0) {
      b.path[0].pos = -1;
      b.walk_end = WALK_START;
      return Step::at_end;
    }
    if (!climb(e, block)) return Step::failed;
    e_pos = b.path[b.level].pos;
  }
  return had ? check_step(e, block, left, false) : Step::moved;
}

const uint8_t* entry_at_cursor(const EngineState& e, int16_t block) {
  const IndexBlock& b = e.index_block[block];
  return entry_ptr(b.node_buf, b.path[b.level].pos, hget(b, HDR_ENTRY_LEN));
}

const uint8_t* key_at_cursor(const EngineState& e, int16_t block, int16_t k) {
  const IndexBlock& b = e.index_block[block];
  return entry_key(entry_ptr(b.node_buf, b.path[b.level].pos + k, hget(b, HDR_ENTRY_LEN)));
}

uint16_t recno_at_cursor(EngineState& e, int16_t block, int16_t k) {
  const IndexBlock& b = e.index_block[block];
  e.cur_recno = entry_recno(entry_ptr(b.node_buf, b.path[b.level].pos + k, hget(b, HDR_ENTRY_LEN)));
  return e.cur_recno;
}

int16_t set_recno_at_cursor(EngineState& e, int16_t block, uint16_t recno) {
  IndexBlock& b = e.index_block[block];
  PathEntry& top = b.path[b.level];
  set_entry_recno(entry_ptr(b.node_buf, top.pos + 1, hget(b, HDR_ENTRY_LEN)), recno);
  return write_node(e, b.node_buf, block, top.node);
}

}  // namespace isam
