// Creating, opening and closing one index file.
#include <cstring>

#include "isam/file_io.h"
#include "isam/group_finger.h"
#include "isam/index_file.h"
#include "isam/isam.h"
#include "isam/text.h"

namespace isam {

bool index_path(EngineState& e, const char* dir, const char* name, int16_t index_no) {
  if (!join_path(e.path_text, dir, name, ".IXP")) return false;
  if (index_no != 0) e.path_text[std::strlen(e.path_text) - 1] = char('0' + index_no);
  return true;
}

int16_t create_index(EngineState& e, int16_t block, const char* dir, const char* name, int16_t key_len) {
  IndexBlock& b = e.index_block[block];
  int16_t index_no = hget(b, HDR_INDEX_NO);
  if (!index_path(e, dir, name, index_no)) {
    status_push(e, DISK_FULL);
    return 0;
  }
  std::memset(b.header + HDR_FILE_NAME, 0, NAME_MAX_LEN + 1);
  std::memcpy(b.header + HDR_FILE_NAME, name, std::strlen(name));
  b.handle = io_create(e, e.path_text);

  int16_t entry_len = int16_t(key_len + 4);
  hset(b, HDR_KEY_LEN, key_len);
  hset(b, HDR_ENTRY_LEN, entry_len);
  hset(b, HDR_ORDER, int16_t((508 / entry_len) >> 1));
  hset(b, HDR_LAST_NODE, 1);
  hset(b, HDR_ROOT_NODE, 1);
  hset(b, HDR_FREE_NODE, 0);

  // Header page, then node 1: an empty leaf that is the root.
  uint8_t* page = b.node_buf;
  std::memset(page, 0, NODE_SIZE);
  std::memcpy(page, b.header, HEADER_SIZE);
  bool ok = b.handle >= 0 && io_write_all(e, b.handle, page, NODE_SIZE, 0);
  if (ok) {
    std::memset(page, 0, NODE_SIZE);
    ok = io_write_all(e, b.handle, page, NODE_SIZE, NODE_SIZE);
  }
  if (!ok) {
    if (b.handle >= 0) io_close(e, b.handle);  // nothing keeps a failed file open
    b.handle = -1;
    status_push(e, DISK_FULL);
    return 0;
  }
  std::memcpy(b.header_at_open, b.header, HEADER_SIZE);  // written whole above
  b.header_written = 0;
  if (!close_index(e, block)) {
    status_push(e, DISK_FULL);
    return 0;
  }
  return 1;
}

// A header whose values the B-tree cannot work with safely. record_len is the
// file's record length for a secondary index, -1 for the primary.
static bool header_sound(const IndexBlock& b, int16_t record_len) {
  int16_t key_len = hget(b, HDR_KEY_LEN);
  int16_t entry_len = hget(b, HDR_ENTRY_LEN);
  int16_t order = hget(b, HDR_ORDER);
  if (key_len < 1 || key_len > MAX_KEY_LEN) return false;
  if (entry_len != key_len + 4) return false;
  if (order != ((508 / entry_len) >> 1)) return false;
  int16_t last = hget(b, HDR_LAST_NODE);
  int16_t root = hget(b, HDR_ROOT_NODE);
  int16_t free_node = hget(b, HDR_FREE_NODE);
  if (last < 1) return false;
  if (root < 1 || root > last) return false;
  if (free_node < 0 || free_node > last || free_node == 1) return false;

  int16_t rec = hget(b, HDR_RECORD_LEN);
  int16_t off = hget(b, HDR_KEY_OFFSET);
  int16_t nsec = hget(b, HDR_N_SECONDARY);
  if (rec < 0 || rec > MAX_RECORD_LEN) return false;
  if (record_len < 0) {  // primary: its fields describe the whole file
    if (nsec < 0 || nsec > 2) return false;
    // A keys-only file takes its keys at key_offset in the caller's buffer too.
    if (off < 0) return false;
    if (rec != 0) {
      if (rec < MIN_RECORD_LEN || int32_t(off) + key_len + 2 > rec) return false;
      if (hget(b, HDR_GROW_BLOCKS) < 1) return false;
    }
  } else {
    if (rec != record_len) return false;
    if (off < 0 || int32_t(off) + key_len > rec) return false;
  }
  return true;
}

int16_t open_index(EngineState& e, int16_t block, const char* dir, const char* name, int16_t index_no,
                   int16_t record_len, bool read_only) {
  IndexBlock& b = e.index_block[block];
  if (b.in_use == 1) return 0;
  b.in_use = 1;
  b.handle = index_path(e, dir, name, index_no) ? io_open(e, e.path_text, read_only) : int16_t(-1);
  if (b.handle < 0) {
    b.in_use = 0;
    status_push(e, INDEX_FILE_ERROR);
    return 0;
  }
  if (!io_read_all(e, b.handle, b.header, HEADER_SIZE, 0) || !header_sound(b, record_len)) {
    io_close(e, b.handle);
    b.handle = -1;
    b.in_use = 0;
    status_push(e, INDEX_FILE_ERROR);
    return 0;
  }
  std::memcpy(b.header_at_open, b.header, HEADER_SIZE);
  b.header_written = 0;
  b.level = -1;  // no cursor yet: a first step starts at an end
  b.walk_end = WALK_NONE;
  b.finger = 0;
  b.finger_misses = 0;
  b.depth = 0;
  group_reset(e, block);
  return 1;
}

bool close_index(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  // A file this run did not change gets nothing written, also when another
  // program changed it meanwhile: the header held here would be older than
  // the one on the disk. A header that stands on disk as it is held is not
  // written again either.
  const bool changed = b.header_written != 0 || std::memcmp(b.header, b.header_at_open, HEADER_SIZE) != 0;
  uint8_t* on_disk = b.node_buf;
  if (changed &&
      (!io_read_all(e, b.handle, on_disk, HEADER_SIZE, 0) || std::memcmp(on_disk, b.header, HEADER_SIZE) != 0))
    io_write_all(e, b.handle, b.header, HEADER_SIZE, 0);
  return drop_index(e, block);
}

bool drop_index(EngineState& e, int16_t block) {
  IndexBlock& b = e.index_block[block];
  bool ok = io_close(e, b.handle);
  b.handle = -1;
  b.in_use = 0;
  b.level = -1;
  b.finger = 0;
  b.finger_misses = 0;
  b.depth = 0;
  group_reset(e, block);
  return ok;
}

}  // namespace isam
