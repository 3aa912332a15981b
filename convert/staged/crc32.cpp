#include "convert/staged/crc32.h"

#include <array>

namespace {

// TABLE[0] is the byte-at-a-time table; TABLE[k][b] carries byte b through k
// more zero bytes, so that eight bytes are folded in with eight lookups and
// no dependency from one byte to the next (slicing by eight).
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables TABLE = make_tables();

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  crc = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    crc = TABLE[7][lo & 0xFF] ^ TABLE[6][(lo >> 8) & 0xFF] ^ TABLE[5][(lo >> 16) & 0xFF] ^ TABLE[4][lo >> 24] ^
          TABLE[3][p[4]] ^ TABLE[2][p[5]] ^ TABLE[1][p[6]] ^ TABLE[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = TABLE[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
