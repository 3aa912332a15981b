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

void forget(ReadWindow& w) {
  w.file = -1;
  w.handle = -1;
  w.count = 0;
  w.next = 0;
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

// Reads the records of the slots in w.slot[0 .. w.count) into the window.
void read_slots(EngineState& e, int16_t file) {
  ReadWindow& w = e.window;
  const FileSlot& f = e.file_slot[file];
  const uint32_t rl = uint32_t(f.record_len);
  for (int32_t i = 0; i < w.count; ++i) {
    w.order[i] = uint32_t(w.slot[i]) << 16 | uint32_t(i);
    w.whole[i] = 0;
  }
  sort_by_slot(w.order, w.sort_scratch, w.count);
  uint8_t* chunk = w.transfer;
  const uint32_t chunk_cap = sizeof w.transfer;
  for (int32_t i = 0; i < w.count;) {
    const uint32_t start = (w.order[i] >> 16) * rl;
    uint32_t end = start + rl;
    int32_t j = i + 1;
    for (; j < w.count; ++j) {
      uint32_t at = (w.order[j] >> 16) * rl;
      if (at + rl - start > chunk_cap || at > end + LARGEST_GAP) break;
      end = std::max(end, at + rl);
    }
    int32_t got = io_read_host(f.dat_handle, chunk, uint16_t(end - start), start);
    for (int32_t k = i; k < j; ++k) {
      uint32_t at = (w.order[k] >> 16) * rl - start;
      uint32_t pos = w.order[k] & 0xFFFF;
      if (got < 0 || at + rl > uint32_t(got)) continue;
      std::memcpy(w.data + pos * rl, chunk + at, rl);
      w.whole[pos] = 1;
    }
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

// Puts the slot numbers of the entries after the cursor's, in key order, into
// w.slot[n ..] up to `cap`, and gives the count reached. It follows the tree
// as next_entry does, on a copy of the path and with the nodes looked at in
// the cache, so the cursor stays as it is; where a node cannot be looked at,
// or the path would grow too deep, it stops early. The walk checks every step
// itself: in a damaged tree a wrong number costs records read in vain.
int32_t look_ahead(EngineState& e, int16_t block, int32_t n, int32_t cap) {
  ReadWindow& w = e.window;
  const IndexBlock& b = e.index_block[block];
  const int16_t el = hget(b, HDR_ENTRY_LEN);
  int16_t node[PATH_LEVELS], pos[PATH_LEVELS];
  int16_t l = b.level;
  if (l < 0 || l >= PATH_LEVELS) return n;
  for (int16_t i = 0; i <= l; ++i) node[i] = b.path[i].node, pos[i] = b.path[i].pos;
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
    w.slot[n++] = entry_recno(entry_ptr(page, pos[l], el));
    // The rest of a leaf without looking it up again.
    if (node_link(page) == 0)
      for (; n < cap && pos[l] + 1 < count; ++n) w.slot[n] = entry_recno(entry_ptr(page, ++pos[l], el));
  }
  return n;
}

// Fills the window with the records of the entry at the cursor (naming
// `slot`) and of the entries after it.
void fill(EngineState& e, int16_t file, int16_t block, uint16_t slot) {
  ReadWindow& w = e.window;
  const FileSlot& f = e.file_slot[file];
  int32_t cap = std::min<int32_t>({WINDOW_RECORDS, WINDOW_BYTES / f.record_len, w.wanted});
  if (!io_flush(e, f.dat_handle)) return;  // the host must hold every record as it stands
  // A node that cannot be looked at leaves its code on the stack: the walk
  // reports it when it gets there, not the read-ahead.
  int16_t status[STATUS_CAP + 1];
  std::memcpy(status, e.status_stack, sizeof status);
  const int16_t depth = e.status_depth;
  w.slot[0] = slot;
  int32_t n = look_ahead(e, block, 1, cap);
  std::memcpy(e.status_stack, status, sizeof status);
  e.status_depth = depth;
  w.count = n;
  w.next = 0;
  read_slots(e, file);
  w.file = file;
  w.handle = f.dat_handle;
  w.wanted = std::min<int32_t>(w.wanted * 64, WINDOW_RECORDS);
}

}  // namespace

void window_init(EngineState& e) {
  ReadWindow& w = e.window;
  forget(w);
  w.block = -1;
  w.streak = 0;
  w.wanted = WINDOW_FIRST;
}

void window_file_changed(EngineState& e, int16_t handle) {
  if (e.window.handle == handle) e.window.file = -1;
}

void window_walk_broken(EngineState& e, int16_t block) {
  ReadWindow& w = e.window;
  if (w.block == block) w.streak = 0;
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
  bool held = w.file == file && w.handle == f.dat_handle && w.next < w.count && w.slot[w.next] == slot;
  if (!held) {
    // A walk that leaves the window's order starts small again.
    if (w.count > 0 && w.next < w.count) w.wanted = WINDOW_FIRST;
    forget(w);
    if (w.streak < WINDOW_STREAK) return false;
    fill(e, file, block, slot);
    if (w.count == 0) return false;
  }
  int32_t i = w.next++;
  if (w.whole[i] == 0) return false;
  std::memcpy(buf, w.data + uint32_t(i) * uint32_t(f.record_len), size_t(f.record_len));
  return true;
}

}  // namespace isam
