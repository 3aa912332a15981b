// The account stage of the conversion: the new account file ZVACTFIL, made
// beside the former one under the work name ZVACTFI~, and every record of the
// old account file KVACTFIL carried into it. Works on the directory texts
// kv_dir and zv_dir of the driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/isam.h"

constexpr size_t KV_ACTREC_SIZE = 136;
constexpr size_t ZV_ACTREC_SIZE = 138;

// The old record as next_record delivers it, and the new one built from it.
extern uint8_t kv_actrec[KV_ACTREC_SIZE];
extern uint8_t zv_actrec[ZV_ACTREC_SIZE];

// The engine of the run, in static storage.
isam::Engine& account_engine();

// Initialises the engine (A1, first half).
void init_accounts();

// Makes the new account file and opens it as file 1, then opens KVACTFIL as
// file 2 and checks that its records are laid out as converted here. Returns
// false, after an error line, when either open fails or the layout is not
// the known one; both files are then closed.
bool open_accounts();

// Creates the new account file under its work name (registered to be moved
// into place or removed with the other work files). Writes the error line
// "can't creat new ZV ACTFILE" on failure; no result.
void create_zv_actfile();

// Closes the old account file, then the new one.
void close_accounts();

// Gives the closed new index files the name they will bear once in place
// (the engine recorded the work name in their headers) and flushes them.
// Returns false, after an error line, when that cannot be written or when any
// write of the run failed (also one the engine does not report).
bool name_account_file();

// Carries every old record, in ascending primary-key order, into the new
// file: one mark per record read. Records refused because their key is
// present already are counted and told in one line after the marks. A record
// that cannot be stored (disk full, a failed write) or an old file that cannot
// be read to its end ends the loop with an error line.
void convert_accounts();

// Whether the last convert_accounts went through every old record.
bool accounts_complete();
// Records the last convert_accounts left out as duplicates.
uint32_t accounts_left_out();

// Builds zv_actrec from kv_actrec. False (nothing built) for a record that
// the skip rule drops.
bool convert_account_record();
// The same on given buffers of 136 and 138 bytes.
bool convert_account_record(const uint8_t* kv, uint8_t* zv);

// The value with its two bytes exchanged.
uint16_t swap_bytes(uint16_t value);
