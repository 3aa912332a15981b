// What the peer programs share with make_accounts: the old account records
// (136 bytes, 8-byte primary key at 0, 9-byte secondary key at 8) in the same
// scattered order, and the record conversion kv2zv makes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t OLD_LEN = 136;
constexpr size_t NEW_LEN = 138;
constexpr size_t KEY_LEN = 8;
constexpr size_t SEC_OFF = 8;
constexpr size_t SEC_LEN = 9;

// The i-th record make_accounts adds.
inline void old_record(long i, uint8_t* rec) {
  const uint32_t n = static_cast<uint32_t>((i * 40503L) % 65536L);
  for (size_t k = 0; k < OLD_LEN; ++k) rec[k] = static_cast<uint8_t>(n * 13 + k);
  rec[0] = static_cast<uint8_t>(n % 3);
  rec[1] = 0;
  rec[2] = static_cast<uint8_t>(n >> 8);
  rec[3] = static_cast<uint8_t>(n);
  rec[4] = 0;
}
