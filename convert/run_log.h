// KV2ZV.LOG in the Zelvanter directory: one line for each old account
// record the run did not convert, with its primary key in hex and as text
// and why, and one for each entry of an old secondary index that disagrees
// with the records. Written as a work file beside the others and moved into place
// with them, so that each complete run replaces the report of the last.
#pragma once

#include <cstdint>

#include "convert/conversion.h"

constexpr char LOG_NAME[] = "KV2ZV.LOG";

// Stages the new report. Returns false, after an error line, when the
// former report could not be replaced.
bool log_open(Conversion& c);

// One line for an old record the skip rule drops: its primary key is the
// `key_len` bytes at `key`.
void log_dropped(Conversion& c, const uint8_t* key, int16_t key_len);
// One line for an old record left out because its new primary key `new_key`
// (8 bytes) repeats one already stored.
void log_left_out(Conversion& c, const uint8_t* key, int16_t key_len, const uint8_t* new_key);

// What is wrong with one entry of a secondary index (or a record's lack of
// one); none of it stops the run.
enum class LogIndex {
  no_record,  // the entry names a record the primary index does not lead to
  other_key,  // the entry's key is not the one its record holds
  repeated,   // a second entry with the record's key
  no_entry,   // the record has no entry with its key (`key` is the record's)
};
// One line for a disagreement of secondary index `index_no` (1 = .IX1) with
// record number `recno`; `key` is the entry's key (the record's for no_entry).
void log_index_line(Conversion& c, const uint8_t* key, int16_t key_len, int16_t index_no, uint16_t recno,
                    LogIndex what);

// Writes what is waiting. Returns false when that write did not go through
// whole; the run's writes (writes_whole) keep it too, and name_account_file
// tells it before anything is moved into place.
bool log_flush(Conversion& c);

// One line of the report for `key`, without the line break: the hex digits,
// the key as text (bytes outside 32..126 as '.') in quotes, then `why`.
// Returns its length, or 0 when it does not fit `cap`.
int log_line(char* out, int cap, const uint8_t* key, int16_t key_len, const char* why);
