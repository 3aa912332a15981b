/*
 * Opens the engine's inner routines and tables to test programs. The public Engine is first turned
 * into the EngineState behind it by state(), and the call or table access then works on that live
 * state, so a value set here is the one the engine's next operation reads. File, block and entry
 * numbers index the tables directly without a range check, so the caller must pass valid ones.
 */
#include "isam/testing.h"

#include "isam/data_file.h"
#include "isam/delete.h"
#include "isam/disk_space.h"
#include "isam/index_file.h"
#include "isam/search.h"
#include "isam/tables.h"

namespace isam::testing {

// The test header declares its own copy of this constant; the build stops if it ever differs from
// the engine's.
static_assert(ANY_RECNO == isam::ANY_RECNO);

int search_node(const uint8_t* key, int32_t recno, int key_len, const uint8_t* node, int entry_len,
                int16_t* pos) {
  return isam::search_node(key, recno, key_len, node, entry_len, pos);
}

void status_push(Engine& pub, int16_t code) { isam::status_push(state(pub), code); }
int16_t status_pop(Engine& pub) { return isam::status_pop(state(pub)); }
void status_clear(Engine& pub) { isam::status_clear(state(pub)); }

int16_t find_free_block(const Engine& pub) { return isam::find_free_block(state(pub)); }
int16_t blocks_in_use(const Engine& pub) {
  const EngineState& e = state(pub);
  int16_t n = 0;
  for (const IndexBlock& b : e.index_block) n = int16_t(n + (b.in_use != 0));
  return n;
}

// The result is the `entry` argument of free_count and set_free_count; files that share an entry
// share one count.
int16_t space_entry(const Engine& pub, int16_t file) { return state(pub).file_slot[file].space; }
int32_t free_count(const Engine& pub, int16_t entry) { return state(pub).drive_free[entry]; }
void set_free_count(Engine& pub, int16_t entry, int32_t bytes) { state(pub).drive_free[entry] = bytes; }

int16_t file_drive(const Engine& pub, int16_t file) { return state(pub).file_slot[file].drive; }
const char* file_dir(const Engine& pub, int16_t file) { return state(pub).file_slot[file].dir; }
int16_t file_grown(const Engine& pub, int16_t file) { return state(pub).file_slot[file].grown; }
uint16_t slot_limit(const Engine& pub, int16_t file) { return state(pub).slot_limit[file]; }
void set_slot_limit(Engine& pub, int16_t file, uint16_t limit) { state(pub).slot_limit[file] = limit; }
int16_t index_block_of(const Engine& pub, int16_t file, int16_t keyno) {
  const EngineState& e = state(pub);
  const FileSlot& f = e.file_slot[file];
  // Secondary indexes count from 1 but their array from 0: keyno 2 reads secondary_block[1].
  return keyno == 0 ? f.primary_block : f.secondary_block[keyno - 1];
}

// Points into the live block, so the bytes change with later engine calls; nothing is copied.
const uint8_t* index_header(const Engine& pub, int16_t block) { return state(pub).index_block[block].header; }
const uint8_t* node_buffer(const Engine& pub, int16_t block) { return state(pub).index_block[block].node_buf; }

int16_t remembered_depth(const Engine& pub) { return state(pub).remembered_depth; }
void set_remembered_depth(Engine& pub, int16_t levels) { state(pub).remembered_depth = levels; }

int16_t auto_reopen(const Engine& pub) { return state(pub).auto_reopen; }
uint16_t last_record_number(const Engine& pub) { return state(pub).cur_recno; }

int16_t drive_of_path(const char* dir) { return isam::drive_of_path(dir); }

int16_t store_new_node(Engine& pub, const uint8_t* buf, int16_t block) {
  return isam::store_new_node(state(pub), buf, block);
}
int16_t release_node(Engine& pub, uint8_t* buf, int16_t block, int16_t node) {
  EngineState& e = state(pub);
  return isam::release_node(e, buf, block, node);
}
int16_t delete_key(Engine& pub, int16_t block, const uint8_t* key, int32_t recno) {
  EngineState& e = state(pub);
  switch (isam::delete_key(e, block, key, recno)) {
    case Delete::done: return 1;
    case Delete::absent: return 0;
    // Leaves the switch for the -1 below. With no default label, a compiler can warn when an
    // enumerator is added but not handled.
    case Delete::failed: break;
  }
  return -1;
}
void release_record(Engine& pub, int16_t file, uint8_t* record, uint16_t slot) {
  EngineState& e = state(pub);
  isam::release_record(e, file, record, slot);
}

}  // namespace isam::testing
