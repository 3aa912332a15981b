// Public operations on the records of an open indexed file (the position
// modes' contract is in isam/isam.h).
#include <cstring>

#include "isam/data_file.h"
#include "isam/delete.h"
#include "isam/disk_space.h"
#include "isam/index_file.h"
#include "isam/insert.h"
#include "isam/isam.h"
#include "isam/read_ahead.h"
#include "isam/search.h"

namespace isam {

static int16_t block_of(const EngineState& e, int16_t file, int16_t keyno) {
  const FileSlot& f = e.file_slot[file];
  return keyno == 0 ? f.primary_block : f.secondary_block[keyno - 1];
}

// Empties the status stack for a change of the file: its slot, or nullptr
// with FILE_READ_ONLY alone when it was opened for reading only.
static FileSlot* slot_to_change(EngineState& e, int16_t file) {
  status_clear(e);
  FileSlot& f = e.file_slot[file];
  if (f.read_only != 0) {
    status_push(e, FILE_READ_ONLY);
    return nullptr;
  }
  return &f;
}

// Delivers the entry at pos + k: its record, or its key for a keys-only file.
static void deliver(EngineState& e, int16_t file, int16_t block, int16_t k, uint8_t* buf) {
  const FileSlot& f = e.file_slot[file];
  if (f.record_len != 0) {
    read_record(e, file, buf, recno_at_cursor(e, block, k));
  } else {
    std::memcpy(buf, key_at_cursor(e, block, k), size_t(hget(e.index_block[block], HDR_KEY_LEN)));
  }
}

// Gives the new primary entry its slot where the insertion put it, by a
// split or into a page the cache did not hold. If that node does not hold the
// placeholder with the key (it could not be read), no other entry may receive
// the number: false, the add fails. Where the cache holds the node it is
// looked at in place and only the two bytes change; without the cache the
// node is read and written whole.
static bool give_slot(EngineState& e, int16_t file, const Placed& placed, const uint8_t* key, uint16_t slot) {
  const FileSlot& f = e.file_slot[file];
  const int16_t pb = f.primary_block;
  IndexBlock& p = e.index_block[pb];
  const int16_t el = hget(p, HDR_ENTRY_LEN);
  const uint8_t* page = nullptr;
  int16_t v = view_node(e, pb, placed.node, &page);
  if (v < 0) {
    if (!read_node(e, p.node_buf, pb, placed.node)) return false;
    page = p.node_buf;
  } else if (v == 0) {
    return false;
  }
  if (placed.pos >= node_count(page)) return false;
  const uint8_t* entry = entry_ptr(page, placed.pos, el);
  if (entry_recno(entry) != 0xFFFF || compare_entry(key, ANY_RECNO, entry, f.key_len) != 0) return false;
  if (v < 0) {
    set_entry_recno(p.node_buf + (entry - page), slot);
    write_node(e, p.node_buf, pb, placed.node);
  } else {
    write_entry_recno(e, pb, placed.node, placed.pos, slot);
  }
  return true;
}

int16_t add_record(Engine& pub, int16_t file, const uint8_t* record) {
  EngineState& e = state(pub);
  FileSlot* changeable = slot_to_change(e, file);
  if (changeable == nullptr) return 0;
  FileSlot& f = *changeable;
  if (drive_free_space(e, f.space) <= SPACE_RESERVE) {
    status_push(e, DISK_FULL);
    return 0;
  }
  int16_t pb = f.primary_block;
  const uint8_t* key = record + f.key_offset;

  DatHeader dat{};
  uint16_t slot = 0;  // the one store_new_record takes
  if (f.record_len != 0) {
    if (!read_dat_header(e, file, &dat)) {
      status_push(e, RECORD_READ_FAILED);
      return 0;
    }
    // A full file must not get a primary entry that no record will ever fill.
    if (data_file_full(e, file, dat)) {
      Search found = search_index(e, pb, key, ANY_RECNO);
      if (found == Search::found) status_push(e, DUPLICATE_KEY);
      if (found == Search::absent) status_push(e, DATA_FILE_FULL);
      return 0;
    }
    // A secondary index that cannot take its key without a level too many
    // would be left without the record's entry: refuse before the primary.
    slot = dat.free_head != 0 ? dat.free_head : dat.next_new;
    for (int i = 0; i < f.n_secondary; ++i) {
      int16_t sb = f.secondary_block[i];
      if (insert_would_deepen(e, sb, record + hget(e.index_block[sb], HDR_KEY_OFFSET), slot)) return 0;
    }
  }

  Placed placed{0, 0, nullptr};
  Insert r = insert_key(e, pb, key, ANY_RECNO, &placed);
  if (r == Insert::duplicate) {
    status_push(e, DUPLICATE_KEY);
    return 0;
  }
  if (r == Insert::failed) return 0;
  if (f.record_len == 0) return 1;

  // An entry put into a cached page in place takes its slot there at once,
  // before the record's writes can move the page out of the cache: the slot
  // is settled (the file is not full), and the two bytes are those
  // give_slot would write.
  if (placed.page != nullptr)
    set_entry_recno(entry_ptr(placed.page, placed.pos, hget(e.index_block[pb], HDR_ENTRY_LEN)), slot);

  if (store_new_record(e, file, record, dat) != slot) return 0;
  if (placed.page == nullptr && !give_slot(e, file, placed, key, slot)) return 0;

  for (int i = 0; i < f.n_secondary; ++i) {
    int16_t sb = f.secondary_block[i];
    insert_key(e, sb, record + hget(e.index_block[sb], HDR_KEY_OFFSET), slot);
  }
  return 1;
}

int16_t delete_record(Engine& pub, int16_t file, const uint8_t* record) {
  EngineState& e = state(pub);
  FileSlot* changeable = slot_to_change(e, file);
  if (changeable == nullptr) return 0;
  FileSlot& f = *changeable;
  Delete r = delete_key(e, f.primary_block, record + f.key_offset, ANY_RECNO);
  if (r == Delete::absent) status_push(e, KEY_NOT_FOUND);
  if (r != Delete::done) return 0;
  if (f.record_len == 0) return 1;

  // The secondary entries are those of the record as stored: a caller's image
  // that differs would leave entries naming a slot that the next add reuses.
  uint16_t slot = e.cur_recno;
  DatHeader h{};
  bool slot_exists = read_dat_header(e, file, &h) && slot >= 1 && slot < h.next_new;
  const uint8_t* keys = e.record_scratch;
  if (!slot_exists) {
    status_push(e, RECORD_READ_FAILED);
    keys = record;
  } else if (!read_record(e, file, e.record_scratch, slot)) {
    keys = record;
  }
  // Each entry is removed with its record number, so none of another record goes.
  for (int i = 0; i < f.n_secondary; ++i) {
    int16_t sb = f.secondary_block[i];
    delete_key(e, sb, keys + hget(e.index_block[sb], HDR_KEY_OFFSET), slot);
  }
  if (slot_exists) {
    std::memcpy(e.record_scratch, record, size_t(f.record_len));
    release_record(e, file, e.record_scratch, slot);
  }
  return 1;
}

int16_t update_record(Engine& pub, int16_t file, const uint8_t* old_record, const uint8_t* new_record) {
  if (!delete_record(pub, file, old_record)) return 0;
  return add_record(pub, file, new_record);
}

// Steps forwards while the cursor's entry carries the key. 1 when it rests on
// a greater entry; 0 at the end (END_OF_INDEX pushed) or on a failed read.
static int16_t skip_equal(EngineState& e, int16_t block, const uint8_t* key, int16_t key_len) {
  while (compare_entry(key, ANY_RECNO, entry_at_cursor(e, block), key_len) == 0) {
    Step r = next_entry(e, block);
    if (r == Step::at_end) status_push(e, END_OF_INDEX);
    if (r != Step::moved) return 0;
  }
  return 1;
}

// One step forwards for modes 4 and 5: 1, or 0 at the end or on a failed read.
static int16_t step_forward(EngineState& e, int16_t block) {
  Step r = next_entry(e, block);
  if (r == Step::at_end) status_push(e, END_OF_INDEX);
  return r == Step::moved ? 1 : 0;
}

int16_t position_cursor(Engine& pub, int16_t file, int16_t keyno, int16_t mode, const uint8_t* key) {
  EngineState& e = state(pub);
  status_clear(e);
  int16_t block = block_of(e, file, keyno);
  int16_t key_len = hget(e.index_block[block], HDR_KEY_LEN);
  Search found = search_index(e, block, key, keyno == 0 ? ANY_RECNO : 0);
  if (found == Search::failed) return 0;
  bool hit = found == Search::found;

  switch (mode) {
    case POS_EQ:
      if (!hit) {
        status_push(e, KEY_NOT_FOUND);
        return 0;
      }
      step_position(e, block);
      return prev_entry(e, block) == Step::failed ? 0 : 1;
    case POS_GT: {
      if (!hit) return 1;
      step_position(e, block);
      if (!skip_equal(e, block, key, key_len)) return 0;
      Step r = prev_entry(e, block);
      if (r == Step::at_end) status_push(e, START_OF_INDEX);
      return r == Step::moved ? 1 : 0;
    }
    case POS_GE:
      if (!hit) return 1;
      step_position(e, block);
      return prev_entry(e, block) == Step::failed ? 0 : 1;
    case POS_LE:
      if (!hit) return step_forward(e, block);
      step_position(e, block);
      return skip_equal(e, block, key, key_len);
    case POS_LT:
      if (hit) {
        step_position(e, block);
        if (prev_entry(e, block) == Step::failed) return 0;
      }
      return step_forward(e, block);
    default:
      return 0;
  }
}

static int16_t step_record(EngineState& e, int16_t file, int16_t keyno, uint8_t* buf, bool forward) {
  status_clear(e);
  int16_t block = block_of(e, file, keyno);
  if (!forward) window_walk_broken(e, block);
  Step r = forward ? next_entry(e, block) : prev_entry(e, block);
  if (r == Step::at_end) status_push(e, forward ? END_OF_INDEX : START_OF_INDEX);
  if (r != Step::moved) return 0;
  // A long walk forwards takes its records from the read-ahead window.
  if (forward && e.file_slot[file].record_len != 0 &&
      window_deliver(e, file, block, recno_at_cursor(e, block, 0), buf))
    return 1;
  deliver(e, file, block, 0, buf);
  return 1;
}

int16_t next_record(Engine& pub, int16_t file, int16_t keyno, uint8_t* buf) {
  EngineState& e = state(pub);
  return step_record(e, file, keyno, buf, true);
}

int16_t prev_record(Engine& pub, int16_t file, int16_t keyno, uint8_t* buf) {
  EngineState& e = state(pub);
  return step_record(e, file, keyno, buf, false);
}

uint16_t next_key(Engine& pub, int16_t file, int16_t keyno, uint8_t* key_buf) {
  EngineState& e = state(pub);
  status_clear(e);
  int16_t block = block_of(e, file, keyno);
  Step r = next_entry(e, block);
  if (r == Step::at_end) status_push(e, END_OF_INDEX);
  if (r != Step::moved) return 0;
  window_key_step(e, block);
  std::memcpy(key_buf, key_at_cursor(e, block, 0), size_t(hget(e.index_block[block], HDR_KEY_LEN)));
  return recno_at_cursor(e, block, 0);
}

int16_t read_by_key(Engine& pub, int16_t file, int16_t keyno, const uint8_t* key, uint8_t* buf) {
  EngineState& e = state(pub);
  status_clear(e);
  int16_t block = block_of(e, file, keyno);
  IndexBlock& b = e.index_block[block];
  Search found = search_index(e, block, key, ANY_RECNO);
  if (found == Search::failed) return 0;
  if (found == Search::absent) {
    status_push(e, KEY_NOT_FOUND);
    if (b.path[b.level].pos == -1) {
      // In front of the leaf's first entry: the entry before it is the
      // greatest key below.
      b.path[b.level].pos = 0;
      Step r = prev_entry(e, block);
      if (r == Step::at_end) status_push(e, KEY_NOT_FOUND);
      if (r != Step::moved) return 0;
    }
  }
  const bool hit = found == Search::found;
  deliver(e, file, block, hit ? 1 : 0, buf);
  return hit ? 1 : 0;
}

uint16_t cursor_entry(const Engine& pub, int16_t file, int16_t keyno, uint8_t* key_buf) {
  const EngineState& e = state(pub);
  const FileSlot& f = e.file_slot[file];
  const int16_t block = keyno == 0 ? f.primary_block : f.secondary_block[keyno - 1];
  const IndexBlock& b = e.index_block[block];
  if (b.level < 0) return 0;
  const int16_t pos = b.path[b.level].pos;
  if (pos < 0 || pos >= node_count(b.node_buf)) return 0;
  const uint8_t* en = entry_ptr(b.node_buf, pos, hget(b, HDR_ENTRY_LEN));
  std::memcpy(key_buf, entry_key(en), size_t(hget(b, HDR_KEY_LEN)));
  return entry_recno(en);
}

}  // namespace isam
