// Building Zelvanter's account record from Kestrova's: the skip rule, the
// adjustment of the key and the moved fields.
#pragma once

#include <cstdint>

#include "records/actrec.h"

// Whether the old record (kv_actrec::SIZE bytes) is one the conversion does
// not carry over: the top bit of byte 0 set, byte 4 equal to 6 and byte 7
// not zero.
bool account_dropped(const uint8_t* kv);

// Whether the new record's key is adjusted: byte 0 exactly 1 (a set top bit
// does not match).
bool account_adjusted(const uint8_t* kv);

// Builds the 138-byte new record from the 136-byte old one. Returns false,
// with nothing built, for a record that account_dropped names.
bool convert_account_record(const uint8_t* kv, uint8_t* zv);

// The value with its two bytes exchanged.
uint16_t swap_bytes(uint16_t value);
