// Bounded reads of index pages for the readers that trust nothing on disk:
// a page is read only where the file holds it whole.
#pragma once

#include <cstdint>

#include "isam/layout.h"

namespace isam::format {

// Whether page `node` lies whole inside a file of file_size bytes.
inline bool page_in_file(int32_t node, int64_t file_size) {
  return node >= 0 && static_cast<int64_t>(node) * PAGE + PAGE <= file_size;
}

// Page `node` of the index file open as `handle` (file_size bytes) into buf:
// false when it does not lie whole in the file or the read comes short.
bool read_index_page(int16_t handle, int32_t node, int64_t file_size, uint8_t* buf);

}  // namespace isam::format
