#include "isam/page_reader.h"

#include "platform/dos/dos_file.h"

namespace isam::format {

bool read_index_page(int16_t handle, int32_t node, int64_t file_size, uint8_t* buf) {
  if (!page_in_file(node, file_size)) return false;
  const uint32_t off = static_cast<uint32_t>(node) * static_cast<uint32_t>(PAGE);
  return dos_read_at(handle, buf, PAGE, off) == PAGE;
}

}  // namespace isam::format
