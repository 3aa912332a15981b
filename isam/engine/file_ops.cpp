// Public operations that make an indexed file, bind it to a file number and
// release it again.
#include <cstring>

#include "isam/data_file.h"
#include "isam/disk_space.h"
#include "isam/file_io.h"
#include "isam/index_file.h"
#include "isam/isam.h"
#include "isam/text.h"
#include "platform/dos/dos_file.h"

namespace isam {

// Parameters the formats can hold: keys of 1..30 bytes inside the record, the
// free link after the primary key inside it too, records up to 512 bytes.
static bool create_params_sound(const char* dir, const char* name, int16_t key_len,
                                int16_t key_offset, int16_t record_len, int16_t grow_blocks,
                                int16_t n_secondary, const int16_t* sec_offsets,
                                const int16_t* sec_lengths) {
  if (bounded_len(dir, DIR_MAX_LEN) < 0 || bounded_len(name, NAME_MAX_LEN) < 0) return false;
  if (key_len < 1 || key_len > MAX_KEY_LEN || key_offset < 0) return false;
  if (n_secondary < 0 || n_secondary > 2) return false;
  if (record_len == 0) return true;  // keys only: no record to hold them
  if (record_len < MIN_RECORD_LEN || record_len > MAX_RECORD_LEN || grow_blocks < 1) return false;
  if (int32_t(key_offset) + key_len + 2 > record_len) return false;
  for (int i = 0; i < n_secondary; ++i) {
    if (sec_lengths[i] < 1 || sec_lengths[i] > MAX_KEY_LEN || sec_offsets[i] < 0) return false;
    if (int32_t(sec_offsets[i]) + sec_lengths[i] > record_len) return false;
  }
  return true;
}

static void fill_header(IndexBlock& b, int16_t index_no, int16_t n_secondary, int16_t key_offset,
                        int16_t record_len, int16_t grow_blocks) {
  hset(b, HDR_INDEX_NO, index_no);
  hset(b, HDR_N_SECONDARY, n_secondary);
  hset(b, HDR_KEY_OFFSET, key_offset);
  hset(b, HDR_RECORD_LEN, record_len);
  hset(b, HDR_GROW_BLOCKS, grow_blocks);
}

int16_t create_file(Engine& pub, int16_t file, const char* dir, const char* name, int16_t key_len,
                    int16_t key_offset, int16_t record_len, int16_t grow_blocks, int16_t n_secondary,
                    const int16_t* sec_offsets, const int16_t* sec_lengths) {
  EngineState& e = state(pub);
  status_clear(e);
  FileSlot& f = e.file_slot[file];
  if (f.is_open == 1) {
    status_push(e, FILE_IN_USE);
    return 0;
  }
  if (!create_params_sound(dir, name, key_len, key_offset, record_len, grow_blocks, n_secondary,
                           sec_offsets, sec_lengths)) {
    status_push(e, CREATE_FAILED);
    return 0;
  }
  f.is_open = 1;
  int16_t block = find_free_block(e);
  if (block < 0) {
    f.is_open = 0;
    status_push(e, NO_FREE_BLOCK);
    return 0;
  }
  IndexBlock& b = e.index_block[block];
  std::memset(b.header, 0, HEADER_SIZE);  // reserved bytes are zero in a new file
  fill_header(b, 0, n_secondary, key_offset, record_len, grow_blocks);
  if (!create_index(e, block, dir, name, key_len)) {
    f.is_open = 0;
    status_push(e, CREATE_FAILED);
    return 0;
  }
  if (record_len != 0) {
    // A data file not made is found by the open that follows, as on DOS; but
    // where files must be made new, what stands under its name (a link, say)
    // is not the caller's to open.
    if (!make_data_file(e, dir, name, block) && e.create_new != 0) {
      f.is_open = 0;
      status_push(e, CREATE_FAILED);
      return 0;
    }
    for (int16_t i = 1; i <= n_secondary; ++i) {
      std::memset(b.header, 0, HEADER_SIZE);
      fill_header(b, i, n_secondary, sec_offsets[i - 1], record_len, grow_blocks);
      if (!create_index(e, block, dir, name, sec_lengths[i - 1])) {
        f.is_open = 0;
        status_push(e, CREATE_FAILED);
        return 0;
      }
    }
  }
  f.is_open = 0;
  return 1;
}

// Releases the index blocks a failed open took, writing nothing.
static void undo_open(EngineState& e, int16_t primary, const int16_t* secondary, int opened) {
  drop_index(e, primary);
  for (int i = 0; i < opened; ++i) drop_index(e, secondary[i]);
}

// What the host holds of the part behind `handle` now: size, stamp and the
// first `n` bytes (the header), read past the page cache.
static bool part_now(int16_t handle, int32_t* size, int64_t* stamp, uint8_t* head, uint16_t n) {
  *size = dos_file_size(handle);
  *stamp = dos_file_stamp(handle);
  return *size >= 0 && io_read_host(handle, head, n, 0) == int32_t(n);
}

// Asks the host to read every part of the open file ahead, in the order a
// walk by the primary key needs them: the host reads them in that order.
static void advise_read_ahead(const EngineState& e, int16_t file) {
  const FileSlot& f = e.file_slot[file];
  dos_read_ahead(e.index_block[f.primary_block].handle);
  if (f.record_len == 0) return;
  dos_read_ahead(f.dat_handle);
  for (int16_t i = 0; i < f.n_secondary; ++i) dos_read_ahead(e.index_block[f.secondary_block[i]].handle);
}

// Notes each part's size, stamp and (the data file's) header as opened; a
// part that cannot be measured gets size -1, which file_changed reports.
static void note_parts(EngineState& e, int16_t file) {
  FileSlot& f = e.file_slot[file];
  uint8_t head[HEADER_SIZE];
  const int n_index = f.record_len == 0 ? 1 : 1 + f.n_secondary;
  for (int i = 0; i < n_index; ++i) {
    const int16_t h = e.index_block[i == 0 ? f.primary_block : f.secondary_block[i - 1]].handle;
    if (!part_now(h, &f.part_size[i], &f.part_stamp[i], head, HEADER_SIZE)) f.part_size[i] = -1;
  }
  if (f.record_len != 0 && !part_now(f.dat_handle, &f.part_size[3], &f.part_stamp[3], f.dat_header,
                                     sizeof f.dat_header))
    f.part_size[3] = -1;
}

int16_t open_file(Engine& pub, int16_t file, const char* dir, const char* name, int16_t mode) {
  EngineState& e = state(pub);
  status_clear(e);
  const bool read_only = mode == OPEN_READ_ONLY;
  FileSlot& f = e.file_slot[file];
  if (f.is_open == 1) {
    status_push(e, FILE_IN_USE);
    return 0;
  }
  int16_t pb = find_free_block(e);
  if (pb < 0) {
    status_push(e, NO_FREE_BLOCK);
    return 0;
  }
  if (!open_index(e, pb, dir, name, 0, -1, read_only)) {
    status_push(e, OPEN_INDEX_FAILED);
    return 0;
  }
  f.primary_block = pb;
  IndexBlock& p = e.index_block[pb];
  p.file_no = file;
  f.grown = 0;
  f.record_len = hget(p, HDR_RECORD_LEN);
  f.key_offset = hget(p, HDR_KEY_OFFSET);
  f.key_len = hget(p, HDR_KEY_LEN);
  copy_text(f.name, sizeof f.name, name);  // lengths were checked with the path
  copy_text(f.dir, sizeof f.dir, dir);
  f.drive = drive_of_path(f.dir);
  measure_free_space(e, file);
  f.n_secondary = hget(p, HDR_N_SECONDARY);

  if (f.record_len != 0) {
    for (int16_t i = 1; i <= f.n_secondary; ++i) {
      int16_t sb = find_free_block(e);
      if (sb < 0) {
        undo_open(e, pb, f.secondary_block, i - 1);
        status_push(e, NO_FREE_BLOCK);
        return 0;
      }
      if (!open_index(e, sb, f.dir, f.name, i, f.record_len, read_only)) {
        undo_open(e, pb, f.secondary_block, i - 1);
        status_push(e, OPEN_INDEX_FAILED);
        return 0;
      }
      f.secondary_block[i - 1] = sb;
      e.index_block[sb].file_no = file;
    }
    if (!open_data_file(e, file, f.dir, f.name, read_only)) {
      undo_open(e, pb, f.secondary_block, f.n_secondary);
      status_push(e, OPEN_DATA_FAILED);
      return 0;
    }
  }
  f.read_only = read_only ? 1 : 0;
  // A file opened to be read is read whole (a conversion, a copy) in the
  // order of its keys, which is not the order of its bytes: the host reads
  // it ahead in large transfers, so that the reads do not each wait for the
  // disk. Files being written are left alone.
  if (read_only) advise_read_ahead(e, file);
  note_parts(e, file);
  f.is_open = 1;
  return 1;
}

int16_t file_changed(Engine& pub, int16_t file) {
  EngineState& e = state(pub);
  FileSlot& f = e.file_slot[file];
  if (f.is_open != 1) return 0;
  int32_t size = 0;
  int64_t stamp = 0;
  uint8_t head[HEADER_SIZE];
  const int n_index = f.record_len == 0 ? 1 : 1 + f.n_secondary;
  for (int i = 0; i < n_index; ++i) {
    const IndexBlock& b = e.index_block[i == 0 ? f.primary_block : f.secondary_block[i - 1]];
    if (f.part_size[i] < 0 || !part_now(b.handle, &size, &stamp, head, HEADER_SIZE)) return -1;
    if (size != f.part_size[i] || stamp != f.part_stamp[i] || std::memcmp(head, b.header_at_open, HEADER_SIZE) != 0)
      return 1;
  }
  if (f.record_len == 0) return 0;
  if (f.part_size[3] < 0 || !part_now(f.dat_handle, &size, &stamp, head, sizeof f.dat_header)) return -1;
  return size != f.part_size[3] || stamp != f.part_stamp[3] || std::memcmp(head, f.dat_header, sizeof f.dat_header) != 0
             ? 1
             : 0;
}

int16_t close_file(Engine& pub, int16_t file) {
  EngineState& e = state(pub);
  status_clear(e);
  FileSlot& f = e.file_slot[file];
  if (f.is_open == 0) return 1;
  bool ok = true;
  // The set's files are closed one after another and none is written
  // again: their reservations' give-backs, each waiting for the disk to
  // discard the blocks freed, go together at the end.
  io_hold_releases(e);
  if (!close_index(e, f.primary_block)) {
    status_push(e, NODE_WRITE_FAILED);
    ok = false;
  }
  if (f.record_len != 0) {
    for (int i = 0; i < f.n_secondary; ++i) {
      if (!close_index(e, f.secondary_block[i])) {
        status_push(e, NODE_WRITE_FAILED);
        ok = false;
      }
    }
    if (!close_data_file(e, file)) {
      status_push(e, RECORD_WRITE_FAILED);
      ok = false;
    }
  }
  io_end_releases(e);
  f.is_open = 0;
  return ok ? 1 : 0;
}

int16_t set_cache_pages(Engine& pub, int32_t pages) {
  EngineState& e = state(pub);
  status_clear(e);
  const bool headers_ok = write_dat_headers(e);
  if (io_set_cache_pages(e, pages) && headers_ok) return 1;
  status_push(e, NODE_WRITE_FAILED);
  return 0;
}

void reopen_grown(Engine& pub) {
  EngineState& e = state(pub);
  if (e.auto_reopen == 0) return;
  write_dat_headers(e);  // the headers the engine holds go into the cache's pages first
  io_write_back_all(e);  // the cache's pages first: the reset flushes what the host holds
  reset_disks();
  for (int16_t i = 0; i < FILE_COUNT; ++i) {
    FileSlot& f = e.file_slot[i];
    if (f.is_open != 1 || f.grown == 0) continue;
    char dir[DIR_MAX_LEN + 1];
    char name[NAME_MAX_LEN + 1];
    copy_text(dir, sizeof dir, f.dir);
    copy_text(name, sizeof name, f.name);
    const int16_t mode = f.read_only != 0 ? OPEN_READ_ONLY : OPEN_UPDATE;
    close_file(pub, i);
    open_file(pub, i, dir, name, mode);
  }
}

void set_auto_reopen(Engine& pub, int16_t flag) { state(pub).auto_reopen = flag; }

void set_create_new(Engine& pub, int16_t flag) { state(pub).create_new = flag; }

int16_t file_is_open(const Engine& pub, int16_t file) { return state(pub).file_slot[file].is_open == 1 ? 1 : 0; }

int16_t index_count(const Engine& pub, int16_t file) {
  const EngineState& e = state(pub);
  const FileSlot& f = e.file_slot[file];
  return f.record_len == 0 ? 1 : int16_t(1 + f.n_secondary);
}

int16_t record_length(const Engine& pub, int16_t file) { return state(pub).file_slot[file].record_len; }

// The index block of index `keyno` of the file.
static const IndexBlock& index_of(const EngineState& e, int16_t file, int16_t keyno) {
  const FileSlot& f = e.file_slot[file];
  return e.index_block[keyno == 0 ? f.primary_block : f.secondary_block[keyno - 1]];
}

int16_t key_length(const Engine& pub, int16_t file, int16_t keyno) {
  return hget(index_of(state(pub), file, keyno), HDR_KEY_LEN);
}

int16_t primary_key_offset(const Engine& pub, int16_t file) { return state(pub).file_slot[file].key_offset; }

int16_t key_offset(const Engine& pub, int16_t file, int16_t keyno) {
  return hget(index_of(state(pub), file, keyno), HDR_KEY_OFFSET);
}

int16_t set_file_name(Engine& pub, int16_t file, const char* name) {
  EngineState& e = state(pub);
  status_clear(e);
  FileSlot& f = e.file_slot[file];
  const int len = bounded_len(name, NAME_MAX_LEN);
  if (f.is_open == 1 && f.read_only != 0) {
    status_push(e, FILE_READ_ONLY);
    return 0;
  }
  if (f.is_open != 1 || len < 0) {
    status_push(e, CREATE_FAILED);
    return 0;
  }
  const int n_index = f.record_len == 0 ? 1 : 1 + f.n_secondary;
  bool ok = true;
  for (int i = 0; i < n_index; ++i) {
    IndexBlock& b = e.index_block[i == 0 ? f.primary_block : f.secondary_block[i - 1]];
    std::memset(b.header + HDR_FILE_NAME, 0, NAME_MAX_LEN + 1);
    std::memcpy(b.header + HDR_FILE_NAME, name, size_t(len));
    b.header_written = 1;
    if (!io_write_all(e, b.handle, b.header, HEADER_SIZE, 0)) ok = false;
  }
  if (!ok) status_push(e, NODE_WRITE_FAILED);
  return ok ? 1 : 0;
}

}  // namespace isam
