// The user-information records of both products: the layout of Kestrova's
// `uirec` (KVUIFIL.DAT, 4248 bytes), which the install utility edits in place and
// the conversion reads, and of Zelvanter's `zv_uirec` (ZVUIFIL.DAT, 8575 bytes).
// All records are plain byte arrays; multi-byte fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace uirec {

constexpr size_t SIZE = 4248;

// ui_head: 40 bytes of settings; only these fields are interpreted.
constexpr size_t HEAD = 0;
constexpr size_t HEAD_LEN = 40;
constexpr size_t INSTALLED = 1;    // 8 bits: TRUE = 1, FALSE = 0
constexpr size_t DISKTYPE = 32;    // 8 bits: disk_type below
constexpr size_t SCREENCOLOR = 34; // 8 bits: 0 mono, 2 CGA, 1 EGA or VGA
constexpr size_t BYTE37 = 37;      // 2 becomes 3 in the conversion

constexpr size_t BYTE40 = 40;      // not interpreted, not carried over

constexpr size_t TABLE1 = 41;      // 4 entries of 50 bytes
constexpr size_t TABLE1_ENTRIES = 4;
constexpr size_t TABLE1_ENTRY = 50;
constexpr size_t TABLE2 = 241;     // 16 entries of 42 bytes
constexpr size_t TABLE2_ENTRIES = 16;
constexpr size_t TABLE2_ENTRY = 42;
constexpr size_t TABLE3 = 913;     // 101 entries of 33 bytes
constexpr size_t TABLE3_ENTRIES = 101;
constexpr size_t TABLE3_ENTRY = 33;
constexpr size_t USE_PRTR_REDY_TEST = 4246;  // 16 bits, the last two bytes

constexpr uint8_t TRUE = 1;
constexpr uint8_t FALSE = 0;

enum disk_type : uint8_t { SINGLE_FLOP = 0, FLOPPY = 1, HARD_DISK = 2 };

constexpr uint8_t SCREEN_MONO = 0;
constexpr uint8_t SCREEN_CGA = 2;
constexpr uint8_t SCREEN_EGA = 1;
constexpr uint8_t SCREEN_VGA = 1;

static_assert(TABLE1 + TABLE1_ENTRIES * TABLE1_ENTRY == TABLE2);
static_assert(TABLE2 + TABLE2_ENTRIES * TABLE2_ENTRY == TABLE3);
static_assert(TABLE3 + TABLE3_ENTRIES * TABLE3_ENTRY == USE_PRTR_REDY_TEST);
static_assert(USE_PRTR_REDY_TEST + 2 == SIZE);

}  // namespace uirec

namespace zv_uirec {

constexpr size_t SIZE = 8575;

constexpr size_t HEAD = 0;
constexpr size_t HEAD_LEN = 40;
constexpr size_t USE_PRTR_REDY_TEST = 40;  // 16 bits
constexpr size_t TABLE1 = 42;              // 11 entries of 50 bytes
constexpr size_t TABLE1_ENTRIES = 11;
constexpr size_t TABLE1_ENTRY = 50;
constexpr size_t TABLE2 = 592;             // 26 entries of 50 bytes
constexpr size_t TABLE2_ENTRIES = 26;
constexpr size_t TABLE2_ENTRY = 50;
constexpr size_t TABLE3 = 1892;            // 201 entries of 33 bytes
constexpr size_t TABLE3_ENTRIES = 201;
constexpr size_t TABLE3_ENTRY = 33;
constexpr size_t TAIL = 8525;              // 50 zero bytes
constexpr size_t TAIL_LEN = 50;

static_assert(TABLE1 + TABLE1_ENTRIES * TABLE1_ENTRY == TABLE2);
static_assert(TABLE2 + TABLE2_ENTRIES * TABLE2_ENTRY == TABLE3);
static_assert(TABLE3 + TABLE3_ENTRIES * TABLE3_ENTRY == TAIL);
static_assert(TAIL + TAIL_LEN == SIZE);

}  // namespace zv_uirec
