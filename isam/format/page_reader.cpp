#include "isam/page_reader.h"

#include "platform/dos/dos_file.h"

namespace isam::format {

bool read_index_page(int16_t handle, int32_t node, int64_t file_size, uint8_t* buf) {
  if (!page_in_file(node, file_size)) return false;
  const uint32_t off = static_cast<uint32_t>(node) * static_cast<uint32_t>(PAGE);
  return dos_read_at(handle, buf, PAGE, off) == PAGE;
}

uint32_t read_span(int16_t handle, uint8_t* buf, uint32_t off, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    const uint32_t want = n - got < TRANSFER ? n - got : TRANSFER;
    const int32_t r = dos_read_at(handle, buf + got, static_cast<uint16_t>(want), off + got);
    if (r <= 0) break;
    got += static_cast<uint32_t>(r);
    if (static_cast<uint32_t>(r) < want) break;
  }
  return got;
}

void window_open(FileWindow& w, int16_t handle, int64_t file_size, uint8_t* buf, uint32_t cap, uint32_t fill) {
  w.handle = handle;
  w.file_size = file_size;
  w.buf = buf;
  w.cap = cap;
  w.fill = fill < cap ? fill : cap;
  w.start = 0;
  w.len = 0;
}

const uint8_t* window_bytes(FileWindow& w, int64_t off, uint32_t n) {
  if (w.handle < 0 || off < 0 || n > w.fill || off + n > w.file_size) return nullptr;
  if (off >= w.start && off + n <= static_cast<int64_t>(w.start) + w.len) return w.buf + (off - w.start);
  // The file ends below 4 GiB: its sizes and offsets are 32-bit on every host.
  uint32_t start = 0, want = static_cast<uint32_t>(w.file_size);
  if (w.file_size > w.cap) {
    // From the page of the byte missed, so that transfers stay page-aligned,
    // unless the bytes asked for would then not fit.
    start = static_cast<uint32_t>(off) & ~static_cast<uint32_t>(PAGE - 1);
    if (static_cast<uint32_t>(off) + n > start + w.fill) start = static_cast<uint32_t>(off);
    const uint32_t rest = static_cast<uint32_t>(w.file_size - start);
    want = rest < w.fill ? rest : w.fill;
  }
  w.start = start;
  w.len = read_span(w.handle, w.buf, start, want);
  if (off + n > static_cast<int64_t>(w.start) + w.len) return nullptr;
  return w.buf + (off - w.start);
}

}  // namespace isam::format
