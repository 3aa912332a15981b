// Building Zelvanter's user-information record from Kestrova's.
#pragma once

#include <cstdint>

#include "records/uirec.h"

// Fills `zv` (zv_uirec::SIZE bytes) from `kv` (uirec::SIZE bytes, as read from
// KVUIFIL.DAT): the head with byte 37's 2 raised to 3, use_prtr_redy_test moved
// behind the head, the three tables carried into their larger successors with
// every entry numbered, the new fields and the tail zero. No result, no failure.
void convert_user_info(const uint8_t* kv, uint8_t* zv);
