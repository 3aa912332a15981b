/*
 * Hands a test the engine's inner routines one at a time, so that each can be exercised without
 * going through a whole record operation. An Engine argument is passed on unchanged, so a test
 * sees the very status stack, index blocks and free-space counts that the routines work on. A
 * deletion's outcome comes back as a number instead of an enum.
 */
#include "isam/testing.h"

#include "isam/data_file.h"
#include "isam/delete.h"
#include "isam/disk_space.h"
#include "isam/index_file.h"
#include "isam/search.h"
#include "isam/tables.h"

namespace isam::testing {

static_assert(ANY_RECNO == isam::ANY_RECNO);

void status_push(Engine& e, int16_t code) { isam::status_push(e, code); }
int16_t status_pop(Engine& e) { return isam::status_pop(e); }
void status_clear(Engine& e) { isam::status_clear(e); }

int16_t find_free_block(const Engine& e) { return isam::find_free_block(e); }
int16_t blocks_in_use(const Engine& e) {
  int16_t n = 0;
  for (const IndexBlock& b : e.index_block) n = int16_t(n + (b.in_use != 0));
  return n;
}

// The count belongs to the file's space entry, not to the file, so files with the same entry share
// it.
int32_t free_space(const Engine& e, int16_t file) { return e.drive_free[e.file_slot[file].space]; }
void set_free_space(Engine& e, int16_t file, int32_t bytes) { e.drive_free[e.file_slot[file].space] = bytes; }

int16_t drive_of_path(const char* dir) { return isam::drive_of_path(dir); }

int16_t store_new_node(Engine& e, const uint8_t* buf, int16_t block) { return isam::store_new_node(e, buf, block); }
int16_t release_node(Engine& e, uint8_t* buf, int16_t block, int16_t node) {
  return isam::release_node(e, buf, block, node);
}
int16_t delete_key(Engine& e, int16_t block, const uint8_t* key, int32_t recno) {
  switch (isam::delete_key(e, block, key, recno)) {
    case Delete::done: return 1;
    case Delete::absent: return 0;
    case Delete::failed: break;
  }
  return -1;
}
void release_record(Engine& e, int16_t file, uint8_t* record, uint16_t slot) {
  isam::release_record(e, file, record, slot);
}

}  // namespace isam::testing
