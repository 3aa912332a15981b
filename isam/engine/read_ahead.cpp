#include "isam/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "isam/file_io.h"
#include "isam/index_file.h"
#include "isam/search.h"

namespace isam {

namespace {

// A gap between two wanted records beyond which one transfer is not worth it.
constexpr uint32_t LARGEST_GAP = 16384;

// Records handed out between two looks at the leaves the cursor comes to next.
constexpr int32_t GATHER_STEP = 4096;

// Eighths of a list handed out after which the next is listed and read.
constexpr int32_t AHEAD_FROM = 4;

// Entries ahead of the one handed out whose record is asked for from memory.
constexpr int32_t PREFETCH_AHEAD = 8;

// Entries of a walk of keys alone whose leaves are gathered at a time (as
// far as half the cache holds them): the more, the denser the leaves wanted
// in the file and the fewer the transfers that read them.
constexpr int32_t KEY_GATHER = 32768;

static_assert(WINDOW_LEVELS == PATH_LEVELS, "a window keeps a path of the tree");
static_assert(WINDOW_RECORDS < WINDOW_NONE, "a place in the store fits 16 bits");

// A place in the tree for a walk: the node and entry at each level, root first.
struct TreePath {
  int16_t node[PATH_LEVELS];
  int16_t pos[PATH_LEVELS];
  int16_t level;
};

TreePath cursor_path(const IndexBlock& b) {
  TreePath p{};
  p.level = b.level;
  for (int16_t i = 0; i <= b.level && i < PATH_LEVELS; ++i) p.node[i] = b.path[i].node, p.pos[i] = b.path[i].pos;
  return p;
}

TreePath end_path(const ReadWindow& w) {
  TreePath p{};
  p.level = w.end_level;
  for (int16_t i = 0; i < PATH_LEVELS; ++i) p.node[i] = w.end_node[i], p.pos[i] = w.end_pos[i];
  return p;
}

void forget(ReadWindow& w) {
  w.file = -1;
  w.handle = -1;
  w.count = 0;
  w.next = 0;
  w.ahead = 0;
  w.ahead_read = 0;
  w.ahead_end = 0;
  w.ahead_listed = 1;
  w.end_more = 0;
}

// Sorts n words by their upper 16 bits (the slot), a byte at a time.
void sort_by_slot(uint32_t* v, uint32_t* scratch, int32_t n) {
  for (int shift = 16; shift < 32; shift += 8) {
    int32_t start[257] = {};
    for (int32_t i = 0; i < n; ++i) ++start[((v[i] >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (int32_t i = 0; i < n; ++i) scratch[start[(v[i] >> shift) & 0xFF]++] = v[i];
    std::memcpy(v, scratch, size_t(n) * sizeof *v);
  }
}

// Puts the n entries of list `list` in slot order into w.order, none read yet.
void plan_pass(ReadWindow& w, int16_t list, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    w.order[i] = uint32_t(w.slot[list][i]) << 16 | uint32_t(i);
    w.at[list][i] = WINDOW_NONE;
  }
  sort_by_slot(w.order, w.sort_scratch, n);
}

// The end of the transfer of the pass that starts at w.order[i]: one read
// spans the records up to the next large gap or the size of the buffer.
int32_t transfer_end(const ReadWindow& w, int32_t i, int32_t n, uint32_t rl, uint32_t cap) {
  const uint32_t start = (w.order[i] >> 16) * rl;
  uint32_t end = start + rl;
  int32_t j = i + 1;
  for (; j < n; ++j) {
    uint32_t at = (w.order[j] >> 16) * rl;
    if (at + rl - start > cap || at > end + LARGEST_GAP) break;
    end = std::max(end, at + rl);
  }
  return j;
}

// One transfer of the pass over list `list`: reads the records of
// w.order[i .. j) and puts each that came whole into a free place of the
// store (there are j - i free places at least).
void read_transfer(EngineState& e, int16_t file, int16_t list, int32_t i, int32_t j) {
  ReadWindow& w = e.window;
  const FileSlot& f = e.file_slot[file];
  const uint32_t rl = uint32_t(f.record_len);
  // Through the cache's load buffer: nothing between this read and the
  // copies below loads a page. Straight into the store in spans instead
  // would cost the host a segment a record (three times the read and copy
  // here, measured), where the buffer costs its pages once.
  uint8_t* chunk = e.cache.load;
  const uint32_t start = (w.order[i] >> 16) * rl;
  const uint32_t last = (w.order[j - 1] >> 16) * rl + rl;
  int32_t got = io_read_host(f.dat_handle, chunk, uint16_t(last - start), start);
  for (int32_t k = i; k < j; ++k) {
    uint32_t at = (w.order[k] >> 16) * rl - start;
    uint32_t pos = w.order[k] & 0xFFFF;
    if (got < 0 || at + rl > uint32_t(got)) continue;
    const uint16_t place = w.free_place[--w.free_count];
    std::memcpy(w.data + uint32_t(place) * rl, chunk + at, rl);
    w.at[list][pos] = place;
  }
}

// Reads the records of list `list`, n entries, from w.order[from] on.
void read_pass(EngineState& e, int16_t file, int16_t list, int32_t from, int32_t n) {
  const uint32_t rl = uint32_t(e.file_slot[file].record_len);
  for (int32_t i = from; i < n;) {
    const int32_t j = transfer_end(e.window, i, n, rl, sizeof e.cache.load);
    read_transfer(e, file, list, i, j);
    i = j;
  }
}

// Node `node` where the cache holds it (loaded when missing, checked as
// read_node checks); nullptr when it cannot be looked at so.
const uint8_t* node_at(EngineState& e, int16_t block, int16_t node) {
  const uint8_t* page = view_node_seen(e, e.index_block[block], node);
  if (page == nullptr && view_node(e, block, node, &page) != 1) return nullptr;
  return page;
}

// Puts the slot numbers of the entries after the one `from` stands on, in
// key order, into slots[n ..] up to `cap`, and gives the count reached; the
// path at the last entry listed goes into the window (end_*), with end_more
// set when the list stopped only at `cap`. It follows the tree as
// next_entry does, with the nodes looked at in the cache, so the cursor stays
// as it is; where a node cannot be looked at, or the path would grow too
// deep, it stops early. The walk checks every step itself: in a damaged tree
// a wrong number costs records read in vain.
int32_t look_ahead(EngineState& e, int16_t block, const TreePath& from, uint16_t* slots, int32_t n, int32_t cap) {
  ReadWindow& w = e.window;
  const IndexBlock& b = e.index_block[block];
  const int16_t el = hget(b, HDR_ENTRY_LEN);
  int16_t node[PATH_LEVELS], pos[PATH_LEVELS];
  int16_t l = from.level;
  w.end_more = 0;
  if (l < 0 || l >= PATH_LEVELS) return n;
  for (int16_t i = 0; i <= l; ++i) node[i] = from.node[i], pos[i] = from.pos[i];
  while (n < cap) {
    const uint8_t* page = node_at(e, block, node[l]);
    if (page == nullptr) return n;
    int16_t count = node_count(page);
    int16_t s = pos[l] < 0 ? node_link(page) : pos[l] < count ? entry_child(entry_ptr(page, pos[l], el)) : 0;
    while (s != 0) {
      // Down to the first leaf of the subtree after the entry.
      if (l + 1 >= PATH_LEVELS || (page = node_at(e, block, s)) == nullptr) return n;
      ++l;
      node[l] = s;
      pos[l] = -1;
      count = node_count(page);
      s = node_link(page);
    }
    ++pos[l];
    while (pos[l] >= count) {
      if (l == 0) return n;
      --l;
      ++pos[l];
      if ((page = node_at(e, block, node[l])) == nullptr) return n;
      count = node_count(page);
    }
    slots[n++] = entry_recno(entry_ptr(page, pos[l], el));
    // The rest of a leaf without looking it up again.
    if (node_link(page) == 0)
      for (; n < cap && pos[l] + 1 < count; ++n) slots[n] = entry_recno(entry_ptr(page, ++pos[l], el));
  }
  w.end_more = 1;
  w.end_level = l;
  for (int16_t i = 0; i <= l; ++i) w.end_node[i] = node[i], w.end_pos[i] = pos[i];
  return n;
}

// Depth of the leaves (the root's is 0) by the leftmost path, or -1 when a
// node on it cannot be looked at.
int16_t leaf_depth(EngineState& e, int16_t block) {
  int16_t n = hget(e.index_block[block], HDR_ROOT_NODE);
  for (int16_t d = 0; d < PATH_LEVELS; ++d) {
    const uint8_t* page = node_at(e, block, n);
    if (page == nullptr) return -1;
    if (node_link(page) == 0) return d;
    n = node_link(page);
  }
  return -1;
}

// The leaves of a walk ahead, in key order, as far as `cap`; `budget` bounds
// the nodes above them looked at, which in a damaged tree could be many.
struct LeafList {
  uint32_t* node;
  int32_t n, cap, budget;
};

// Adds the leaves of the subtree under node n, at depth d, to the list.
// Nodes just above the leaves name them without their being read.
void add_leaves(EngineState& e, int16_t block, int16_t n, int16_t d, int16_t leaf, LeafList& out) {
  if (n <= 0 || out.n >= out.cap) return;
  if (d >= leaf) {
    out.node[out.n++] = uint32_t(n);
    return;
  }
  if (--out.budget < 0) return;
  const int16_t el = hget(e.index_block[block], HDR_ENTRY_LEN);
  const uint8_t* page = node_at(e, block, n);
  if (page == nullptr) return;
  const int16_t count = node_count(page);
  for (int16_t j = -1; j < count && out.n < out.cap; ++j) {
    // Looked up again each time: the deeper walk may have moved the page.
    if (j >= 0 && (page = node_at(e, block, n)) == nullptr) return;
    const int16_t child = j < 0 ? node_link(page) : entry_child(entry_ptr(page, j, el));
    add_leaves(e, block, child, int16_t(d + 1), leaf, out);
  }
}

// Lists the leaves that a walk from `from` will go through, for about
// `entries` entries after its entry (as many as half the cache holds at
// most), in `list`, and brings them into the cache in page order with few
// transfers. A tree whose keys came in no order has its leaves scattered
// over the file: one by one, each would cost a host read of its own.
// Returns the entries the listed leaves hold at the least, 0 when none.
int32_t gather_from(EngineState& e, int16_t block, const TreePath& from, int32_t entries, uint32_t* list) {
  const IndexBlock& b = e.index_block[block];
  const int16_t el = hget(b, HDR_ENTRY_LEN);
  const int16_t l = from.level;
  if (el <= 0 || l < 0 || l >= PATH_LEVELS || e.cache.limit < 64) return 0;
  const int16_t leaf = leaf_depth(e, block);
  if (leaf < l) return 0;
  // A leaf holds at least half the entries it can (but for the last one):
  // as many leaves as that needs, or more than the walk will reach, the
  // next walk's first ones, which are then cached already.
  const int32_t per_leaf = std::max<int32_t>(1, (NODE_SIZE - NODE_ENTRIES) / el / 2);
  LeafList out{list, 0, std::min<int32_t>({WINDOW_RECORDS, entries / per_leaf + 1, e.cache.limit / 2}),
               WINDOW_RECORDS};
  // Deepest first: the subtrees after the cursor's entry in its own node,
  // then those after the entry each node above it stands on.
  for (int16_t i = std::min<int16_t>(l, int16_t(leaf - 1)); i >= 0 && out.n < out.cap; --i) {
    const int16_t node = from.node[i];
    for (int16_t j = i == l ? from.pos[i] : int16_t(from.pos[i] + 1); out.n < out.cap; ++j) {
      const uint8_t* page = node_at(e, block, node);
      if (page == nullptr || j >= node_count(page)) break;
      const int16_t child = j < 0 ? node_link(page) : entry_child(entry_ptr(page, j, el));
      add_leaves(e, block, child, int16_t(i + 1), leaf, out);
    }
  }
  io_load_pages(e, b.handle, out.node, out.n);
  return out.n * per_leaf;
}

// gather_from with the status stack as it was: a node that cannot be looked
// at is reported by the walk when it gets there, not here.
int32_t gather_leaves_from(EngineState& e, int16_t block, const TreePath& from, int32_t entries) {
  int16_t status[STATUS_CAP + 1];
  std::memcpy(status, e.status_stack, sizeof status);
  const int16_t depth = e.status_depth;
  const int32_t covered = gather_from(e, block, from, entries, e.window.sort_scratch);
  std::memcpy(e.status_stack, status, sizeof status);
  e.status_depth = depth;
  return covered;
}

int32_t gather_leaves(EngineState& e, int16_t block, int32_t entries) {
  return gather_leaves_from(e, block, cursor_path(e.index_block[block]), entries);
}

// Sets when the list after the one just taken is listed: once the walk is
// through AHEAD_FROM eighths of it, so that the leaves gathered to list the
// next entries are those the cursor goes through soon after, still cached.
// Under a fault plan none is listed: each window is then read when the walk
// comes to it, and the host's calls keep their order.
void schedule_ahead(ReadWindow& w) {
  w.ahead = 0;
  w.ahead_read = 0;
  w.ahead_end = 0;
  w.ahead_listed = 0;
  w.ahead_at = w.count * AHEAD_FROM / 8;
  if (w.end_more == 0 || io_calls_counted()) w.ahead_listed = 1;
}

// Lists the entries after the last one the list handed out holds and plans
// their pass, to be read while the rest of that list is handed out: the
// host then reads the next window's records in slices between deliveries,
// not in one pass the walk waits for.
void plan_ahead(EngineState& e, int16_t block) {
  ReadWindow& w = e.window;
  w.ahead_listed = 1;
  const int32_t cap = std::min(w.store, w.wanted);
  const int16_t list = int16_t(1 - w.now);
  int16_t status[STATUS_CAP + 1];
  std::memcpy(status, e.status_stack, sizeof status);
  const int16_t depth = e.status_depth;
  const TreePath from = end_path(w);
  if (cap > WINDOW_FIRST) gather_leaves_from(e, block, from, cap);
  const int32_t n = look_ahead(e, block, from, w.slot[list], 0, cap);
  std::memcpy(e.status_stack, status, sizeof status);
  e.status_depth = depth;
  plan_pass(w, list, n);
  w.ahead = n;
  w.wanted = std::min<int32_t>(w.wanted * 64, WINDOW_RECORDS);
}

// The part of the pass ahead that keeps pace with the walk through the list
// handed out: by the time the walk is through a share of it, as large a
// share of the next list is read, as far as the places it gave up allow.
void read_ahead_paced(EngineState& e, int16_t file) {
  ReadWindow& w = e.window;
  if (w.ahead_read >= w.ahead || w.count <= 0) return;
  const uint32_t rl = uint32_t(e.file_slot[file].record_len);
  const int32_t due = int32_t(int64_t(w.ahead) * (w.next - w.ahead_at) / (w.count - w.ahead_at));
  while (w.ahead_read < due) {
    // The next transfer's end is kept while it waits for places.
    if (w.ahead_end <= w.ahead_read) w.ahead_end = transfer_end(w, w.ahead_read, w.ahead, rl, sizeof e.cache.load);
    if (w.ahead_end - w.ahead_read > w.free_count) return;
    read_transfer(e, file, int16_t(1 - w.now), w.ahead_read, w.ahead_end);
    w.ahead_read = w.ahead_end;
  }
}

// Fills the window with the records of the entry at the cursor (naming
// `slot`) and of the entries after it, and plans the pass of the next.
void fill(EngineState& e, int16_t file, int16_t block, uint16_t slot) {
  ReadWindow& w = e.window;
  const FileSlot& f = e.file_slot[file];
  w.store = std::min<int32_t>(WINDOW_RECORDS, WINDOW_BYTES / f.record_len);
  int32_t cap = std::min<int32_t>(w.store, w.wanted);
  if (!io_flush(e, f.dat_handle)) return;  // the host must hold every record as it stands
  // A node that cannot be looked at leaves its code on the stack: the walk
  // reports it when it gets there, not the read-ahead.
  int16_t status[STATUS_CAP + 1];
  std::memcpy(status, e.status_stack, sizeof status);
  const int16_t depth = e.status_depth;
  w.now = 0;
  w.slot[0][0] = slot;
  if (cap > WINDOW_FIRST) gather_leaves(e, block, cap);
  int32_t n = look_ahead(e, block, cursor_path(e.index_block[block]), w.slot[0], 1, cap);
  std::memcpy(e.status_stack, status, sizeof status);
  e.status_depth = depth;
  // Places handed out lowest first: the first pass fills the store in order.
  w.free_count = w.store;
  for (int32_t i = 0; i < w.store; ++i) w.free_place[i] = uint16_t(w.store - 1 - i);
  w.count = n;
  w.next = 0;
  plan_pass(w, 0, n);
  read_pass(e, file, 0, 0, n);
  w.file = file;
  w.handle = f.dat_handle;
  e.cache.watched = f.dat_handle;  // from now on the cache tells of its writes and close
  e.cache.watched_changed = 0;
  w.wanted = std::min<int32_t>(w.wanted * 64, WINDOW_RECORDS);
  schedule_ahead(w);
}

// The walk came to the end of the list handed out and on to the first entry
// of the list read ahead: the rest of its pass is read, and it is handed out.
void take_ahead(EngineState& e, int16_t file) {
  ReadWindow& w = e.window;
  read_pass(e, file, int16_t(1 - w.now), w.ahead_read, w.ahead);
  w.now = int16_t(1 - w.now);
  w.count = w.ahead;
  w.next = 0;
  schedule_ahead(w);
}

}  // namespace

void window_init(EngineState& e) {
  ReadWindow& w = e.window;
  forget(w);
  w.block = -1;
  w.streak = 0;
  w.wanted = WINDOW_FIRST;
  w.key_block = -1;
  w.key_steps = 0;
  w.key_next = WINDOW_STREAK;
}

void window_walk_broken(EngineState& e, int16_t block) {
  ReadWindow& w = e.window;
  if (w.block == block) w.streak = 0;
  if (w.key_block == block) w.key_steps = 0, w.key_next = WINDOW_STREAK;
}

void window_key_step(EngineState& e, int16_t block) {
  ReadWindow& w = e.window;
  if (e.cache.limit == 0) return;
  if (w.key_block != block) {
    w.key_block = block;
    w.key_steps = 0;
    w.key_next = WINDOW_STREAK;
  }
  // Again once the walk is through the entries the leaves gathered hold at
  // the least: those it has not reached yet are cached and cost nothing.
  if (++w.key_steps < w.key_next) return;
  w.key_next = w.key_steps + std::max<int32_t>(WINDOW_STREAK, gather_leaves(e, block, KEY_GATHER));
}

bool window_deliver(EngineState& e, int16_t file, int16_t block, uint16_t slot, uint8_t* buf) {
  ReadWindow& w = e.window;
  const FileSlot& f = e.file_slot[file];
  if (e.cache.limit == 0 || f.record_len <= 0) return false;
  if (w.block != block) {
    forget(w);
    w.block = block;
    w.streak = 0;
    w.wanted = WINDOW_FIRST;
  }
  if (w.streak < WINDOW_STREAK) ++w.streak;
  if (e.cache.watched_changed != 0) {
    // The file the records came from was written or closed since: they may
    // be older than it now, those of the list read ahead too.
    w.file = -1;
    w.ahead = 0;
    e.cache.watched_changed = 0;
  }
  bool held = w.file == file && w.handle == f.dat_handle && w.next < w.count && w.slot[w.now][w.next] == slot;
  bool gather = held;
  if (!held) {
    if (w.file == file && w.handle == f.dat_handle && w.next == w.count && w.ahead > 0 &&
        w.slot[1 - w.now][0] == slot) {
      take_ahead(e, file);
      gather = true;
    } else {
      // A walk that leaves the window's order starts small again.
      if (w.count > 0 && w.next < w.count) w.wanted = WINDOW_FIRST;
      forget(w);
      if (w.streak < WINDOW_STREAK) return false;
      fill(e, file, block, slot);
      if (w.count == 0) return false;
    }
  }
  int32_t i = w.next++;
  // The leaves the cursor comes to next, which the walks of other files may
  // have pushed out of the cache since the window was filled.
  if (gather && i % GATHER_STEP == 0) gather_leaves(e, block, GATHER_STEP);
  // The places of a list read ahead lie in the order the pass met its
  // records, not in key order: the records a few entries on are asked for
  // from memory now, so that they are at hand when handed out.
  if (i + PREFETCH_AHEAD < w.count) {
    const uint16_t later = w.at[w.now][i + PREFETCH_AHEAD];
    if (later != WINDOW_NONE) {
      const uint8_t* p = w.data + uint32_t(later) * uint32_t(f.record_len);
      for (int32_t b = 0; b < f.record_len; b += 64) __builtin_prefetch(p + b);
      __builtin_prefetch(p + f.record_len - 1);
    }
  }
  const uint16_t place = w.at[w.now][i];
  if (place == WINDOW_NONE) return false;
  std::memcpy(buf, w.data + uint32_t(place) * uint32_t(f.record_len), size_t(f.record_len));
  w.free_place[w.free_count++] = place;
  if (w.ahead_listed == 0 && w.next >= w.ahead_at) plan_ahead(e, block);
  read_ahead_paced(e, file);
  return true;
}

}  // namespace isam
