// CRC-32 (the IEEE polynomial of zip and Ethernet, reflected, 0xEDB88320),
// by which the move into place knows a work file is still the one written.
#pragma once

#include <cstddef>
#include <cstdint>

// Carries `crc` (0 to start) over n more bytes. Returns the CRC so far.
uint32_t crc32_update(uint32_t crc, const void* bytes, size_t n);
