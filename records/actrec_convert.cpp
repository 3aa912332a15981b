#include "records/actrec_convert.h"

#include <cstring>

namespace {

// The old record's bytes that the skip rule and the adjustment look at.
constexpr size_t KIND = 0;     // the top bit and the value 1 both mean something
constexpr size_t NUMBER_HI = kv_actrec::NUMBER_HI;
constexpr size_t CLASS = 4;    // 6 is part of the skip rule; adjusted with the kind
constexpr size_t MARK = 7;     // not zero is part of the skip rule
constexpr uint8_t TOP_BIT = 128;

// The adjustment: a class below 4 moves up one and takes old byte 17 as
// new byte 1; a class of 4 or more drops by 4 under kind 2.
void adjust_key(const uint8_t* kv, uint8_t* zv) {
  if (kv[CLASS] < 4) {
    zv[1] = kv[kv_actrec::BYTE17];
    zv[CLASS] = static_cast<uint8_t>(kv[CLASS] + 1);
  } else {
    zv[KIND] = 2;
    zv[CLASS] = static_cast<uint8_t>(kv[CLASS] - 4);
  }
}

}  // namespace

bool account_dropped(const uint8_t* kv) { return (kv[KIND] & TOP_BIT) != 0 && kv[CLASS] == 6 && kv[MARK] != 0; }

bool account_adjusted(const uint8_t* kv) { return kv[KIND] == 1; }

uint16_t swap_bytes(uint16_t value) {
  return static_cast<uint16_t>(((value & 0xFF) << 8) | (value >> 8));
}

bool convert_account_record(const uint8_t* kv, uint8_t* zv) {
  if (account_dropped(kv)) return false;
  std::memset(zv, 0, zv_actrec::SIZE);
  std::memcpy(zv, kv, kv_actrec::HEAD_COPY_LEN);
  // The head's bytes are read from the old record, where they came from: read
  // back one at a time just after the wide copy wrote them, they would wait
  // for it.
  const uint16_t at5 = static_cast<uint16_t>(kv[NUMBER_HI] | (kv[kv_actrec::NUMBER_LO] << 8));
  zv[zv_actrec::NUMBER_LO] = static_cast<uint8_t>(swap_bytes(at5) & 0xFF);
  if (account_adjusted(kv)) adjust_key(kv, zv);
  zv[zv_actrec::BYTE17] = kv[kv_actrec::BYTE16];
  std::memcpy(zv + zv_actrec::FIELD18, kv + kv_actrec::FIELD18, 4);
  std::memcpy(zv + zv_actrec::FIELD22, kv + kv_actrec::FIELD22, 4);
  std::memcpy(zv + zv_actrec::TEXT26, kv + kv_actrec::TEXT26, kv_actrec::TEXT26_LEN);
  std::memcpy(zv + zv_actrec::TEXT88, kv + kv_actrec::TEXT86, kv_actrec::TEXT86_LEN);
  std::memcpy(zv + zv_actrec::TEXT98, kv + kv_actrec::TEXT96, kv_actrec::TEXT96_LEN);
  return true;
}
