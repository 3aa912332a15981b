/*
 * Computes the reflected CRC-32 bytewise, from a table built at compile time.
 */
#include "convert/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Entry 128 shifts down to 1, then becomes 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> TABLE = make_table();

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Undoes the previous call's final inversion, so chunks can be chained; start from 0.
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = TABLE[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
