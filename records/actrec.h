// The account records of both products and the shape of the indexed files
// that hold them: Kestrova's `kv_actrec` (KVACTFIL, 136 bytes) and
// Zelvanter's `zv_actrec` (ZVACTFIL, 138 bytes). Plain byte arrays; the
// number at old offsets 5 and 6 is stored high-order byte first.
//
//   kv_actrec (136)                       zv_actrec (138)
//   OFF  LEN  FIELD                       OFF  LEN  FIELD
//   0    8    primary key                 0    8    primary key (bytes 0, 1, 4 adjusted)
//   8    9    secondary key               8    9    secondary key (byte 15 replaced)
//   5    2    number, high byte first     15   1    low-order byte of the number
//   16   1    copied twice                16   1    old byte 16
//   17   1    new byte 1 on adjustment    17   1    old byte 16
//   18   4    copied                      18   4    old 18..21
//   22   4    copied                      22   4    old 22..25
//   26   60   copied                      26   60   old 26..85
//                                         86   2    zero, new in this record
//   86   10   copied                      88   10   old 86..95
//   96   40   copied                      98   40   old 96..135
//
// Both files: primary key of 8 bytes at 0, one secondary key of 9 bytes at
// 8, data file laid out and grown 4 blocks at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv_actrec {

constexpr size_t SIZE = 136;
constexpr size_t KEY = 0;
constexpr size_t KEY_LEN = 8;
constexpr size_t SEC_KEY = 8;
constexpr size_t SEC_KEY_LEN = 9;
constexpr size_t HEAD_COPY_LEN = 17;  // bytes 0..16 go to the same place
constexpr size_t NUMBER_HI = 5;
constexpr size_t NUMBER_LO = 6;
constexpr size_t BYTE16 = 16;
constexpr size_t BYTE17 = 17;
constexpr size_t FIELD18 = 18;  // 4 bytes
constexpr size_t FIELD22 = 22;  // 4 bytes
constexpr size_t TEXT26 = 26;   // 60 bytes
constexpr size_t TEXT26_LEN = 60;
constexpr size_t TEXT86 = 86;   // 10 bytes
constexpr size_t TEXT86_LEN = 10;
constexpr size_t TEXT96 = 96;   // 40 bytes, to the end
constexpr size_t TEXT96_LEN = 40;

static_assert(TEXT96 + TEXT96_LEN == SIZE);

}  // namespace kv_actrec

namespace zv_actrec {

constexpr size_t SIZE = 138;
constexpr size_t KEY = 0;
constexpr size_t KEY_LEN = 8;
constexpr size_t SEC_KEY = 8;
constexpr size_t SEC_KEY_LEN = 9;
constexpr size_t NUMBER_LO = 15;
constexpr size_t BYTE16 = 16;
constexpr size_t BYTE17 = 17;
constexpr size_t FIELD18 = 18;
constexpr size_t FIELD22 = 22;
constexpr size_t TEXT26 = 26;
constexpr size_t NEW86 = 86;  // 2 zero bytes
constexpr size_t TEXT88 = 88;
constexpr size_t TEXT98 = 98;

static_assert(TEXT98 + kv_actrec::TEXT96_LEN == SIZE);

}  // namespace zv_actrec

// The indexed-file shape both account files share, as create_file takes it.
namespace actfile {

constexpr int16_t KEY_LEN = 8;
constexpr int16_t KEY_OFFSET = 0;
constexpr int16_t GROW_BLOCKS = 4;
constexpr int16_t N_SECONDARY = 1;
inline constexpr int16_t SEC_OFFSETS[N_SECONDARY] = {8};
inline constexpr int16_t SEC_LENGTHS[N_SECONDARY] = {9};
constexpr int16_t KV_RECORD_LEN = static_cast<int16_t>(kv_actrec::SIZE);
constexpr int16_t ZV_RECORD_LEN = static_cast<int16_t>(zv_actrec::SIZE);

static_assert(KEY_LEN == kv_actrec::KEY_LEN && KEY_LEN == zv_actrec::KEY_LEN);
static_assert(SEC_OFFSETS[0] == kv_actrec::SEC_KEY && SEC_LENGTHS[0] == zv_actrec::SEC_KEY_LEN);

}  // namespace actfile
