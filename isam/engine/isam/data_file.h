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
// end): the chain is last in, first out. While the page cache follows the
// open file its header lives in the file_slot (FileSlot::dat), read when
// first asked for; the file gets it back at close and before a write-back
// that must leave the host whole (write_dat_header). Without the cache every
// routine reads and writes it in the file, as each transfer goes to the host.
#pragma once

#include <cstdint>

#include "isam/tables.h"

namespace isam {

constexpr int DAT_HEADER_SIZE = format::DAT_HEADER_LEN;

// Makes NAME.DAT of grow_blocks zero blocks, each beginning with the header of
// a new file (grow_blocks from the block's header). False when the file could
// not be made; a file made short is found by open_file.
bool make_data_file(EngineState& e, const char* dir, const char* name, int16_t block);
// Opens NAME.DAT into the file_slot's dat_handle, its header to be read when
// first asked for: 1, or 0 (no code).
int16_t open_data_file(EngineState& e, int16_t file, const char* dir, const char* name, bool read_only = false);
// Writes the header back, closes the data file (writing its cached pages
// back) and marks the file_slot closed. False when a write of the file
// failed, deferred or now.
bool close_data_file(EngineState& e, int16_t file);
// Puts the header into the file when this run changed it since it last did:
// false when that write failed (the header stays to be written).
bool write_dat_header(EngineState& e, int16_t file);
// write_dat_header of every open file with a data file, each one written
// read again from the file next time: false when one failed.
bool write_dat_headers(EngineState& e);

// The header (read from the file the first time it is asked for): true when
// its six bytes arrived and describe slots that can exist (next_new at least
// 1, free_head below next_new).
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
