#include "records/uirec_convert.h"

#include <cstring>

void convert_user_info(const uint8_t* kv, uint8_t* zv) {
  std::memset(zv, 0, zv_uirec::SIZE);

  std::memcpy(zv + zv_uirec::HEAD, kv + uirec::HEAD, uirec::HEAD_LEN);
  zv[zv_uirec::USE_PRTR_REDY_TEST] = kv[uirec::USE_PRTR_REDY_TEST];
  zv[zv_uirec::USE_PRTR_REDY_TEST + 1] = kv[uirec::USE_PRTR_REDY_TEST + 1];
  if (zv[uirec::BYTE37] == 2) zv[uirec::BYTE37] = 3;

  // Each table: number every new entry, then lay the old entries over the
  // first ones, so a copied entry keeps the old entry's own byte 0.
  for (size_t k = 0; k < zv_uirec::TABLE1_ENTRIES; ++k)
    zv[zv_uirec::TABLE1 + k * zv_uirec::TABLE1_ENTRY] = static_cast<uint8_t>(k + 1);
  std::memcpy(zv + zv_uirec::TABLE1, kv + uirec::TABLE1, uirec::TABLE1_ENTRIES * uirec::TABLE1_ENTRY);

  for (size_t k = 0; k < zv_uirec::TABLE2_ENTRIES; ++k)
    zv[zv_uirec::TABLE2 + k * zv_uirec::TABLE2_ENTRY] = static_cast<uint8_t>(k + 1);
  for (size_t k = 0; k < uirec::TABLE2_ENTRIES; ++k) {
    const uint8_t* from = kv + uirec::TABLE2 + k * uirec::TABLE2_ENTRY;
    uint8_t* to = zv + zv_uirec::TABLE2 + k * zv_uirec::TABLE2_ENTRY;
    to[0] = from[0];
    to[1] = from[1];
    std::memcpy(to + 2, from + 2, 30);    // the text field
    std::memcpy(to + 32, from + 32, 10);  // the 10-byte field; bytes 42..49 are new and stay zero
  }

  for (size_t k = 0; k < zv_uirec::TABLE3_ENTRIES; ++k)
    zv[zv_uirec::TABLE3 + k * zv_uirec::TABLE3_ENTRY] = static_cast<uint8_t>(k + 1);
  std::memcpy(zv + zv_uirec::TABLE3, kv + uirec::TABLE3, uirec::TABLE3_ENTRIES * uirec::TABLE3_ENTRY);
}
