#include "isam/data_file.h"

#include <cstring>

#include "isam/disk_space.h"
#include "isam/file_io.h"
#include "isam/index_file.h"
#include "isam/isam.h"
#include "isam/le.h"
#include "isam/text.h"

namespace isam {

static uint32_t slot_offset(uint16_t slot, int16_t record_len) {
  return uint32_t(slot) * uint32_t(record_len);
}

static void put_header(uint8_t* p, const DatHeader& h) {
  put_u16(p, h.next_new);
  put_u16(p + 2, h.free_head);
  put_u16(p + 4, h.grow_count);
}

// The header the next routine finds: h, to go into the file later where the
// cache follows it. Where every transfer goes to the host when asked, it is
// written at once, and a failure shows only as the next read finds it.
static void keep_header(EngineState& e, int16_t file, const DatHeader& h) {
  FileSlot& f = e.file_slot[file];
  f.dat = h;
  f.dat_changed = 1;
  if (f.dat_known != 0 || io_cached(e, f.dat_handle)) {
    f.dat_known = 1;
    return;
  }
  write_dat_header(e, file);
  f.dat_changed = 0;
}

bool write_dat_header(EngineState& e, int16_t file) {
  FileSlot& f = e.file_slot[file];
  if (f.dat_changed == 0) return true;
  uint8_t raw[DAT_HEADER_SIZE];
  put_header(raw, f.dat);
  if (!io_write_all(e, f.dat_handle, raw, DAT_HEADER_SIZE, 0)) return false;
  f.dat_changed = 0;
  return true;
}

bool write_dat_headers(EngineState& e) {
  bool ok = true;
  for (int16_t i = 0; i < FILE_COUNT; ++i) {
    FileSlot& f = e.file_slot[i];
    if (f.is_open != 1 || f.record_len == 0) continue;
    if (write_dat_header(e, i))
      f.dat_known = 0;  // the cache may stop following the file: read it again
    else
      ok = false;
  }
  return ok;
}

bool make_data_file(EngineState& e, const char* dir, const char* name, int16_t block) {
  if (!join_path(e.path_text, dir, name, ".DAT")) return false;
  int16_t h = io_create(e, e.path_text);
  if (h < 0) return false;
  int16_t grow_blocks = hget(e.index_block[block], HDR_GROW_BLOCKS);
  uint8_t* blk = e.record_scratch;
  std::memset(blk, 0, NODE_SIZE);
  put_header(blk, DatHeader{1, 0, 1});
  for (int i = 0; i < grow_blocks; ++i) io_write_all(e, h, blk, NODE_SIZE, uint32_t(i) * NODE_SIZE);
  io_close(e, h);
  return true;
}

int16_t open_data_file(EngineState& e, int16_t file, const char* dir, const char* name, bool read_only) {
  FileSlot& f = e.file_slot[file];
  if (!join_path(e.path_text, dir, name, ".DAT")) return 0;
  copy_text(f.name, sizeof f.name, name);
  f.dat_handle = io_open(e, e.path_text, read_only);
  // The header is read when first asked for: a walk of an old file that
  // never asks must read what it read before, nothing more.
  f.dat = DatHeader{0, 0, 0};
  f.dat_known = 0;
  f.dat_changed = 0;
  return f.dat_handle >= 0 ? 1 : 0;
}

bool close_data_file(EngineState& e, int16_t file) {
  FileSlot& f = e.file_slot[file];
  bool ok = write_dat_header(e, file);
  f.dat_changed = 0;
  if (!io_close(e, f.dat_handle)) ok = false;
  f.dat_handle = -1;
  f.is_open = 0;
  return ok;
}

bool read_dat_header(EngineState& e, int16_t file, DatHeader* h) {
  FileSlot& f = e.file_slot[file];
  if (f.dat_known == 0) {
    // Nothing but this routine and keep_header touches the six bytes while
    // the file is open (slot 1 starts at record_len, at least 6), so what
    // was read stays what the file would hold. A read that fails is tried
    // again next time; without the cache every call reads, as each
    // transfer goes to the host when asked.
    uint8_t raw[DAT_HEADER_SIZE];
    if (!io_read_all(e, f.dat_handle, raw, DAT_HEADER_SIZE, 0)) return false;
    f.dat = DatHeader{get_u16(raw), get_u16(raw + 2), get_u16(raw + 4)};
    f.dat_known = io_cached(e, f.dat_handle) ? 1 : 0;
  }
  *h = f.dat;
  return h->next_new >= 1 && h->free_head < h->next_new;
}

bool data_file_full(const EngineState& e, int16_t file, const DatHeader& h) {
  return h.free_head == 0 && h.next_new >= e.slot_limit[file];
}

uint16_t store_new_record(EngineState& e, int16_t file, const uint8_t* record, DatHeader h) {
  FileSlot& f = e.file_slot[file];
  int16_t rl = f.record_len;
  uint16_t slot;
  if (h.free_head == 0) {
    if (h.next_new >= e.slot_limit[file]) {
      status_push(e, DATA_FILE_FULL);
      return 0;
    }
    charge_space(e, file, rl);
    slot = h.next_new;
    h.next_new = uint16_t(h.next_new + 1);
  } else {
    slot = h.free_head;
    std::memset(e.record_scratch, 0, size_t(rl));
    io_read(e, f.dat_handle, e.record_scratch, uint16_t(rl), slot_offset(slot, rl));
    h.free_head = get_u16(e.record_scratch + f.key_offset + f.key_len);
  }

  int64_t offset = int64_t(slot_offset(slot, rl));
  int64_t counted = int64_t(h.grow_count) * NODE_SIZE * hget(e.index_block[f.primary_block], HDR_GROW_BLOCKS);
  if (counted - rl < offset) {
    int16_t grow_blocks = hget(e.index_block[f.primary_block], HDR_GROW_BLOCKS);
    int32_t end = io_size(e, f.dat_handle);
    std::memset(e.record_scratch, 0, NODE_SIZE);
    for (int i = 0; end >= 0 && i < grow_blocks; ++i)
      io_write_all(e, f.dat_handle, e.record_scratch, NODE_SIZE, uint32_t(end) + uint32_t(i) * NODE_SIZE);
    h.grow_count = uint16_t(h.grow_count + 1);
    f.grown = 1;
  }
  if (!io_write_all(e, f.dat_handle, record, uint16_t(rl), uint32_t(offset)))
    status_push(e, RECORD_WRITE_FAILED);
  keep_header(e, file, h);
  return slot;
}

void release_record(EngineState& e, int16_t file, uint8_t* record, uint16_t slot) {
  FileSlot& f = e.file_slot[file];
  DatHeader h{};
  read_dat_header(e, file, &h);
  uint8_t* link = record + f.key_offset + f.key_len;
  uint8_t saved[2] = {link[0], link[1]};
  put_u16(link, h.free_head);
  io_write_all(e, f.dat_handle, record, uint16_t(f.record_len), slot_offset(slot, f.record_len));
  link[0] = saved[0];
  link[1] = saved[1];
  h.free_head = slot;
  keep_header(e, file, h);
}

int16_t read_record(EngineState& e, int16_t file, uint8_t* buf, uint16_t slot) {
  FileSlot& f = e.file_slot[file];
  int32_t got = io_read(e, f.dat_handle, buf, uint16_t(f.record_len), slot_offset(slot, f.record_len));
  if (got != f.record_len) {
    status_push(e, RECORD_READ_FAILED);
    return 0;
  }
  return 1;
}

int16_t write_record(EngineState& e, int16_t file, const uint8_t* record, uint16_t slot) {
  FileSlot& f = e.file_slot[file];
  if (!io_write_all(e, f.dat_handle, record, uint16_t(f.record_len), slot_offset(slot, f.record_len))) {
    status_push(e, RECORD_WRITE_FAILED);
    return 0;
  }
  return 1;
}

uint16_t get_next_new(EngineState& e, int16_t file) {
  DatHeader h{};
  read_dat_header(e, file, &h);
  return h.next_new;
}

uint16_t get_next_slot(EngineState& e, int16_t file) {
  DatHeader h{};
  read_dat_header(e, file, &h);
  return h.free_head != 0 ? h.free_head : h.next_new;
}

}  // namespace isam
