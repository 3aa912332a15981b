// Data files: NAME.DAT holds records in fixed-length slots numbered from 1.
//
//   bytes 0..1   next_new    number the next slot taken from the end gets (1 when new)
//   bytes 2..3   free_head   most recently released slot, 0 = none
//   bytes 4..5   grow_count  growth units the file holds (1 when new)
//   slot n       record_len bytes at n * record_len (n >= 1)
//
// All words are 16-bit little-endian, unsigned. The file's counted size is
// grow_count * grow_blocks * 512; it grows one unit of zero blocks at a time.
// A released slot keeps its last record image except for free_link, the two
// bytes after the primary key, which name the next released slot (0 at the
// end): the chain is last in, first out. The header in the file is the only
// state; every routine reads it afresh (from the page cache, which keeps the
// file's first page while it is in use).
#pragma once

#include <cstdint>

#include "isam/tables.h"

namespace isam {

constexpr int DAT_HEADER_SIZE = format::DAT_HEADER_LEN;

struct DatHeader {
  uint16_t next_new;
  uint16_t free_head;
  uint16_t grow_count;
};

// Makes NAME.DAT of grow_blocks zero blocks, each beginning with the header of
// a new file (grow_blocks from the block's header). False when the file could
// not be made; a file made short is found by open_file.
bool make_data_file(EngineState& e, const char* dir, const char* name, int16_t block);
// Opens NAME.DAT into the file_slot's dat_handle: 1, or 0 (no code).
int16_t open_data_file(EngineState& e, int16_t file, const char* dir, const char* name, bool read_only = false);
// Closes the data file (writing its cached pages back) and marks the
// file_slot closed. False when a deferred write of the file failed.
bool close_data_file(EngineState& e, int16_t file);

// Reads the header: true when all six bytes arrived and describe slots that
// can exist (next_new at least 1, free_head below next_new).
bool read_dat_header(EngineState& e, int16_t file, DatHeader* h);
// True when no slot can be handed out: the free chain is empty and next_new
// has reached the slot limit.
bool data_file_full(const EngineState& e, int16_t file, const DatHeader& h);

// Stores the record in the slot the header read just before names (a released
// one first, else a new one at the end, growing the file by one unit when the
// slot would pass its counted size). Gives the slot, or 0 with DATA_FILE_FULL
// when no slot is left (nothing written). A failed record write pushes
// RECORD_WRITE_FAILED and still gives the slot.
uint16_t store_new_record(EngineState& e, int16_t file, const uint8_t* record, DatHeader h);
// Puts slot on the free chain with the caller's record image and the link.
void release_record(EngineState& e, int16_t file, uint8_t* record, uint16_t slot);
// 1, or 0 with RECORD_READ_FAILED when fewer than record_len bytes arrived.
int16_t read_record(EngineState& e, int16_t file, uint8_t* buf, uint16_t slot);
// 1, or 0 with RECORD_WRITE_FAILED.
int16_t write_record(EngineState& e, int16_t file, const uint8_t* record, uint16_t slot);
// next_new as stored (0 when the header cannot be read).
uint16_t get_next_new(EngineState& e, int16_t file);
// The slot the next store takes: free_head if nonzero, else next_new.
uint16_t get_next_slot(EngineState& e, int16_t file);

}  // namespace isam
