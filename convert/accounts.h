// The account stage of the conversion: the new account file ZVACTFIL, made
// beside the former one under the work name ZVACTFI~, and every record of the
// old account file KVACTFIL carried into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/conversion.h"

// The engine's file numbers of the new and the old account file, and the
// base name the new one bears until it is moved into place.
constexpr int16_t ZV_ACCOUNT_FILE = 1;
constexpr int16_t KV_ACCOUNT_FILE = 2;
constexpr char ZV_ACCOUNT_WORK_NAME[] = "ZVACTFI~";  // what staged_work_name makes of ZVACTFIL

// Initialises the engine and the counts: the account stage's first step,
// before any file of the run is touched.
void init_accounts(Conversion& c);

// Makes the new account file and opens it as file 1, then opens KVACTFIL as
// file 2, for reading only, and checks that its records are laid out as
// converted here. Returns false, after an error line, when either open fails
// (for KVACTFIL a line under it says which part and why) or the layout is
// not the known one; both files are then closed.
bool open_accounts(Conversion& c);

// Creates the new account file under its work name (registered to be moved
// into place or removed with the other work files), once every former
// ZVACTFIL file proves replaceable. Writes the error line "can't creat new ZV
// ACTFILE" on failure, with whatever it made removed, and returns false.
bool create_zv_actfile(Conversion& c);

// Whether every former ZVACTFIL file is one the move could replace. When one
// is not, its path goes to refused[0..cap) (dos_error_text says why).
bool account_files_replaceable(const Conversion& c, char* refused, size_t cap);

// Closes the old account file, then the new one. Returns false when a write
// of the new file that the engine had kept back failed as it closed.
bool close_accounts(Conversion& c);

// The last step of a complete account stage: closes both files and,
// when the new file's kept-back writes did not all reach the host, shows the
// error line of the new file ("no room left for ZV ACTFILE" when the host
// said the disk is full, otherwise "can't write ZV ACTFILE") and returns
// false.
bool finish_accounts(Conversion& c);

// Records in the new index headers the name they will bear once in place
// (the engine wrote the work name there) and flushes the new files to the
// disk. Returns false, after an error line, when that cannot be written or
// when any write of the run failed (also one the engine does not report).
bool name_account_file(Conversion& c);

// Carries every old record, in ascending primary-key order, into the new
// file: one mark per record read. Records dropped by the skip rule and those
// refused because their key is present already are counted and written to
// the report; the count of the latter is told in one line after the marks.
// A record that cannot be stored (disk full, a failed write), an old record
// whose primary key is not that of the entry that leads to it, or an old
// file whose indexes cannot be read to their ends ends the loop with an error
// line; so does an old file that another program changed since it was
// opened (looked at before the first record and after the last). Entries of
// the old secondary indexes that disagree with the records are written to
// the report, one line each, and stop nothing. Returns whether every old
// record was read (c.complete).
bool convert_accounts(Conversion& c);

// How many times this process walked the old secondary indexes after the
// records (for the tests: a run whose reader's notes stood for it makes none).
uint32_t secondary_checks_made();

// Writes the summary line of a complete run (after the marks and the line of
// records left out).
void tell_summary(const Conversion& c);
