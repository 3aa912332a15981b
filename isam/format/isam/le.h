// Little-endian 16-bit words inside the files' byte images (headers, nodes,
// records). Files are packed byte layouts, so fields are read and written
// byte by byte, never through casts.
#pragma once

#include <cstdint>

namespace isam::format {

inline uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t get_i16(const uint8_t* p) { return int16_t(get_u16(p)); }
inline void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v & 0xFF);
  p[1] = uint8_t(v >> 8);
}
inline void put_i16(uint8_t* p, int16_t v) { put_u16(p, uint16_t(v)); }

}  // namespace isam::format

namespace isam {
using format::get_i16;
using format::get_u16;
using format::put_i16;
using format::put_u16;
}  // namespace isam
