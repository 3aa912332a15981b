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

// The cursor of a block, kept while the read-ahead walks on from it.
struct SavedCursor {
  PathEntry path[PATH_LEVELS];
  int16_t level, walk_end;
  int16_t status[STATUS_CAP + 1];
  int16_t depth;
  uint16_t cur_recno;
};

void save_cursor(Engine& e, int16_t block, SavedCursor& s) {
  IndexBlock& b = e.index_block[block];
  std::memcpy(s.path, b.path, sizeof s.path);
  s.level = b.level;
  s.walk_end = b.walk_end;
  std::memcpy(s.status, e.status_stack, sizeof s.status);
  s.depth = e.status_depth;
  s.cur_recno = e.cur_recno;
  std::memcpy(e.spare_buf, b.node_buf, NODE_SIZE);
}

void restore_cursor(Engine& e, int16_t block, const SavedCursor& s) {
  IndexBlock& b = e.index_block[block];
  std::memcpy(b.path, s.path, sizeof s.path);
  b.level = s.level;
  b.walk_end = s.walk_end;
  std::memcpy(e.status_stack, s.status, sizeof s.status);
  e.status_depth = s.depth;
  e.cur_recno = s.cur_recno;
  std::memcpy(b.node_buf, e.spare_buf, NODE_SIZE);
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
void read_slots(Engine& e, int16_t file) {
  ReadWindow& w = e.window;
  const FileSlot& f = e.file_slot[file];
  const uint32_t rl = uint32_t(f.record_len);
  for (int32_t i = 0; i < w.count; ++i) {
    w.order[i] = uint32_t(w.slot[i]) << 16 | uint32_t(i);
    w.whole[i] = 0;
  }
  sort_by_slot(w.order, w.sort_scratch, w.count);
  uint8_t* chunk = e.cache.load;
  const uint32_t chunk_cap = sizeof e.cache.load;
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

// Fills the window with the records of the entry at the cursor (naming
// `slot`) and of the entries after it.
void fill(Engine& e, int16_t file, int16_t block, uint16_t slot) {
  ReadWindow& w = e.window;
  const FileSlot& f = e.file_slot[file];
  int32_t cap = std::min<int32_t>({WINDOW_RECORDS, WINDOW_BYTES / f.record_len, w.wanted});
  if (!io_flush(e, f.dat_handle)) return;  // the host must hold every record as it stands
  SavedCursor saved;
  save_cursor(e, block, saved);
  w.slot[0] = slot;
  int32_t n = 1;
  while (n < cap && next_entry(e, block) == Step::moved) w.slot[n++] = entry_recno(entry_at_cursor(e, block));
  restore_cursor(e, block, saved);
  w.count = n;
  w.next = 0;
  read_slots(e, file);
  w.file = file;
  w.handle = f.dat_handle;
  w.wanted = std::min<int32_t>(w.wanted * 64, WINDOW_RECORDS);
}

}  // namespace

void window_init(Engine& e) {
  ReadWindow& w = e.window;
  forget(w);
  w.block = -1;
  w.streak = 0;
  w.wanted = WINDOW_FIRST;
}

void window_walk_broken(Engine& e, int16_t block) {
  ReadWindow& w = e.window;
  if (w.block == block) w.streak = 0;
}

bool window_deliver(Engine& e, int16_t file, int16_t block, uint16_t slot, uint8_t* buf) {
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
