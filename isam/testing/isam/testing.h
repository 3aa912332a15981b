// Test-only access to the engine's own routines, for the tests that check
// them one at a time (the status stack, index blocks, drive letters, node
// allocation, key deletion). Only test programs link kvisam_testing; programs
// go through isam/isam.h alone.
#pragma once

#include <cstdint>

#include "isam/isam.h"

namespace isam::testing {

// A search argument equal to every record number (delete_key).
constexpr int32_t ANY_RECNO = -1;

// The status stack as the engine's routines keep it: push (an eighth code in
// one operation is dropped), pop (the top code, 0 when empty), clear.
void status_push(Engine& e, int16_t code);
int16_t status_pop(Engine& e);
void status_clear(Engine& e);

// Lowest-numbered free index block, or -1 when all seven are in use.
int16_t find_free_block(const Engine& e);
// Index blocks in use.
int16_t blocks_in_use(const Engine& e);

// Free-space counts: the entry (0..SPACE_COUNT - 1) that an open file's adds
// are charged against, the count an entry holds, and a new count for it (a
// full disk without filling one).
int16_t space_entry(const Engine& e, int16_t file);
int32_t free_count(const Engine& e, int16_t entry);
void set_free_count(Engine& e, int16_t entry, int32_t bytes);

// The tables of a file number: its drive (0 = none named), its directory
// text, whether its files grew since it was opened, its slot limit (65534
// unless a test lowers it), and the index block of index `keyno`.
int16_t file_drive(const Engine& e, int16_t file);
const char* file_dir(const Engine& e, int16_t file);
int16_t file_grown(const Engine& e, int16_t file);
uint16_t slot_limit(const Engine& e, int16_t file);
void set_slot_limit(Engine& e, int16_t file, uint16_t limit);
int16_t index_block_of(const Engine& e, int16_t file, int16_t keyno);

// The index_header bytes (HEADER_SIZE) an index block holds in memory, and
// the block's node buffer.
const uint8_t* index_header(const Engine& e, int16_t block);
const uint8_t* node_buffer(const Engine& e, int16_t block);

// The levels an index needs before its insertions look for the leaf the
// last entry of the key's group or run went to (3 unless a test lowers it,
// so that small trees take that path as well).
int16_t remembered_depth(const Engine& e);
void set_remembered_depth(Engine& e, int16_t levels);

// The auto_reopen flag.
int16_t auto_reopen(const Engine& e);
// The record number the last record or key operation took (read, removed).
uint16_t last_record_number(const Engine& e);

// Drive number of a directory text: 1..26 for "A:".."Z:", else 0.
int16_t drive_of_path(const char* dir);

// Writes the page as a new node of the index in `block`, from the free-node
// list first: its node number, 0 on failure (codes pushed).
int16_t store_new_node(Engine& e, const uint8_t* buf, int16_t block);
// Puts `node` at the head of the block's free-node list (buf is scratch): 1,
// or 0 with FREE_NODE_FAILED (node 1 and the header page are never released).
int16_t release_node(Engine& e, uint8_t* buf, int16_t block, int16_t node);
// Removes the entry with the key (and record number, or ANY_RECNO) from the
// index in `block`: 1 removed, 0 absent (nothing pushed), -1 failed (the node
// codes pushed).
int16_t delete_key(Engine& e, int16_t block, const uint8_t* key, int32_t recno);
// Searches one node page (its entries ascending): *pos is the last entry
// below (key, recno), or -1; gives 0 when the entry after it equals the
// argument, negative when that entry is greater, positive when every entry
// is below.
int search_node(const uint8_t* key, int32_t recno, int key_len, const uint8_t* node, int entry_len,
                int16_t* pos);
// Puts the slot on the file's free chain, writing `record` there with the
// chain link after the primary key.
void release_record(Engine& e, int16_t file, uint8_t* record, uint16_t slot);

}  // namespace isam::testing
