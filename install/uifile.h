// The user-information record `uirec` in KVUIFIL.DAT (current directory): one
// static 4248-byte buffer, read once and written back whole, so that every
// byte but the one field stored returns to the file as it was read. Bytes of
// the file beyond the record are never touched.
//
// A file that is missing or cannot be opened for writing is left alone (it is
// never created); a record that could not be read is never written back. A
// file shorter than the record is read as far as it goes, the rest of the
// buffer stays zero, and all 4248 bytes are written back.
#pragma once

#include <cstdint>

#include "records/uirec.h"

// The record buffer (uirec::SIZE bytes).
uint8_t* uirec_buffer();

// Opens the existing KVUIFIL.DAT for reading and writing and clears the
// buffer. Returns true when the file is open.
bool open_uifile();

// Reads the record from offset 0 into the buffer, as far as the file goes.
// Returns true when the record was read (a short file included).
bool read_uirec();

// Writes the whole buffer at offset 0, provided the record was read.
// Returns true when all 4248 bytes were written.
bool write_uirec();

// Closes the file if it is open.
void close_uifile();

// Each runs open, read, store, write, close; nothing is stored unless the
// record was read.
void set_disktype(int16_t n);       // n = 1, 2 or 3: disktype = n - 1
void set_screencolor(uint8_t v);    // screencolor = v
void set_installed(uint8_t v);      // installed = v (1 or 0)

// Stores the 16-bit flag into use_prtr_redy_test of the buffer (little-endian).
void store_use_prtr_redy_test(int16_t v);
