// Bounded reads for the readers that trust nothing on disk: a page or a slot
// is handed out only where the file holds it whole, and reads go to the host
// in few large transfers rather than one call per page or per record.
#pragma once

#include <cstdint>

#include "isam/layout.h"

namespace isam::format {

// The most bytes one host transfer takes: the whole pages a 16-bit count holds.
constexpr uint32_t TRANSFER = 65024;

// Whether page `node` lies whole inside a file of file_size bytes.
inline bool page_in_file(int32_t node, int64_t file_size) {
  return node >= 0 && static_cast<int64_t>(node) * PAGE + PAGE <= file_size;
}

// Page `node` of the index file open as `handle` (file_size bytes) into buf:
// false when it does not lie whole in the file or the read comes short.
bool read_index_page(int16_t handle, int32_t node, int64_t file_size, uint8_t* buf);

// Reads [off, off + n) of the file into buf in transfers of TRANSFER; returns
// the bytes that arrived before the first short or failed transfer.
uint32_t read_span(int16_t handle, uint8_t* buf, uint32_t off, uint32_t n);

// A window of the caller's buffer on one file: a file that fits is read whole
// at the first miss; a larger one `fill` bytes (at most `cap`) from the page
// of the byte missed, so that a walk in file order costs one host call per
// window and a walk at random no more than `fill` bytes per miss.
struct FileWindow {
  int16_t handle;
  int64_t file_size;
  uint8_t* buf;
  uint32_t cap, fill;
  uint32_t start, len;  // bytes [start, start + len) of the file are held
};

// Readies w on the file open as `handle` (file_size bytes), holding nothing yet.
void window_open(FileWindow& w, int16_t handle, int64_t file_size, uint8_t* buf, uint32_t cap, uint32_t fill);

// Bytes [off, off + n) of the file (n <= w.fill), read through the window:
// null when they do not lie whole in the file or the read comes short.
const uint8_t* window_bytes(FileWindow& w, int64_t off, uint32_t n);

// Page `node` through the window: null where read_index_page would fail.
inline const uint8_t* window_page(FileWindow& w, int32_t node) {
  if (!page_in_file(node, w.file_size)) return nullptr;
  return window_bytes(w, static_cast<int64_t>(node) * PAGE, PAGE);
}

}  // namespace isam::format
