// Reading, writing, allocating and releasing nodes of an index file.
#include <cstring>

#include "isam/disk_space.h"
#include "isam/file_io.h"
#include "isam/group_finger.h"
#include "isam/index_file.h"
#include "isam/isam.h"
#include "isam/node_pages.h"

namespace isam {

static uint32_t page_offset(int16_t node) { return uint32_t(node) * NODE_SIZE; }

// A node page that the walks can trust: within its capacity, pointing only at
// nodes that exist, and either a leaf throughout or an inner node throughout.
static bool node_sound(const IndexBlock& b, const uint8_t* buf, int16_t node) {
  int16_t last = hget(b, HDR_LAST_NODE);
  int16_t el = hget(b, HDR_ENTRY_LEN);
  int16_t m = hget(b, HDR_ORDER);
  int16_t count = node_count(buf);
  int16_t link = node_link(buf);
  if (count < 0 || count > 2 * m - 1) return false;
  if (link < 0 || link > last || link == node) return false;
  if (link != 0 && count == 0) return false;
  for (int i = 0; i < count; ++i) {
    int16_t c = entry_child(entry_ptr(buf, i, el));
    if (link == 0) {
      if (c != 0) return false;
    } else if (c < 1 || c > last || c == node) {
      return false;
    }
  }
  return true;
}

int16_t read_node(EngineState& e, uint8_t* buf, int16_t block, int16_t node) {
  IndexBlock& b = e.index_block[block];
  if (node < 1 || node > hget(b, HDR_LAST_NODE) || !io_read_all(e, b.handle, buf, NODE_SIZE, page_offset(node))) {
    status_push(e, NODE_READ_FAILED);
    return 0;
  }
  // A cached page is checked once, when it is loaded or after it was written;
  // last_node only grows, so a page found sound stays sound.
  uint8_t* checked = io_sound_mark(e, b.handle, page_offset(node));
  if (checked != nullptr && *checked != 0) return 1;
  if (!node_sound(b, buf, node)) {
    status_push(e, NODE_READ_FAILED);
    return 0;
  }
  if (checked != nullptr) *checked = 1;
  return 1;
}

int16_t view_node(EngineState& e, int16_t block, int16_t node, const uint8_t** page) {
  IndexBlock& b = e.index_block[block];
  bool failed = false;
  const uint8_t* p = nullptr;
  uint8_t* checked = nullptr;
  if (node >= 1 && node <= hget(b, HDR_LAST_NODE)) {
    p = io_page(e, b.handle, uint32_t(node), &failed, &checked);
    if (p == nullptr && !failed) return -1;
  }
  if (p == nullptr) {
    status_push(e, NODE_READ_FAILED);
    return 0;
  }
  if (*checked == 0) {
    if (!node_sound(b, p, node)) {
      status_push(e, NODE_READ_FAILED);
      return 0;
    }
    *checked = 1;
  }
  *page = p;
  return 1;
}

int16_t write_entry_recno(EngineState& e, int16_t block, int16_t node, int16_t pos, uint16_t recno) {
  IndexBlock& b = e.index_block[block];
  if (node != b.finger) b.finger = 0;
  group_node_written(e, block, node);
  uint8_t raw[2];
  put_u16(raw, recno);
  const uint32_t in_page = uint32_t(NODE_ENTRIES + pos * hget(b, HDR_ENTRY_LEN) + 2);
  if (node >= 1 && node <= hget(b, HDR_LAST_NODE) && pos >= 0 && in_page + 2 <= NODE_SIZE) {
    // Where the cache holds the page the two bytes change there; the node
    // stays as sound as it was.
    uint8_t* page = io_page_to_change(e, b.handle, uint32_t(node));
    if (page != nullptr) {
      std::memcpy(page + in_page, raw, 2);
      return 1;
    }
  }
  uint32_t at = page_offset(node) + in_page;
  uint8_t* checked = io_sound_mark(e, b.handle, page_offset(node));
  bool was_sound = checked != nullptr && *checked != 0;
  if (node < 1 || node > hget(b, HDR_LAST_NODE) || !io_write_all(e, b.handle, raw, 2, at)) {
    status_push(e, NODE_WRITE_FAILED);
    return 0;
  }
  if (was_sound) mark_node_sound(e, block, node);
  return 1;
}

void mark_node_sound(EngineState& e, int16_t block, int16_t node) {
  uint8_t* checked = io_sound_mark(e, e.index_block[block].handle, page_offset(node));
  if (checked != nullptr) *checked = 1;
}

int16_t write_node(EngineState& e, const uint8_t* buf, int16_t block, int16_t node) {
  IndexBlock& b = e.index_block[block];
  b.finger = 0;  // the tree changes as the insertions' shortcut does not know
  group_node_written(e, block, node);
  if (node < 1 || node > hget(b, HDR_LAST_NODE) ||
      !io_write_all(e, b.handle, buf, NODE_SIZE, page_offset(node))) {
    status_push(e, NODE_WRITE_FAILED);
    return 0;
  }
  return 1;
}

int16_t next_node_no(const EngineState& e, int16_t block) {
  return int16_t(hget(e.index_block[block], HDR_LAST_NODE) + 1);
}

static void write_header(EngineState& e, IndexBlock& b) {
  b.header_written = 1;
  io_write_all(e, b.handle, b.header, HEADER_SIZE, 0);
}

// Reads free node n into spare_buf and gives the next free node, or -1 when
// the page cannot be read or is no free node of this file.
static int16_t free_successor(EngineState& e, IndexBlock& b, int16_t n) {
  int16_t last = hget(b, HDR_LAST_NODE);
  if (n < 2 || n > last || !io_read_all(e, b.handle, e.spare_buf, NODE_SIZE, page_offset(n))) return -1;
  int16_t next = node_link(e.spare_buf);
  if (next < 0 || next > last || next == 1 || next == n) return -1;
  return next;
}

int16_t store_new_node(EngineState& e, const uint8_t* buf, int16_t block) {
  IndexBlock& b = e.index_block[block];
  b.finger = 0;
  int16_t free_node = hget(b, HDR_FREE_NODE);
  int16_t last = hget(b, HDR_LAST_NODE);
  int16_t n;
  if (free_node == 0) {
    if (last >= MAX_NODE_NO) {
      status_push(e, NEW_NODE_FAILED);
      return 0;
    }
    charge_space(e, b.file_no, NODE_SIZE);
    e.file_slot[b.file_no].grown = 1;
    n = int16_t(last + 1);
    hset(b, HDR_LAST_NODE, n);
  } else {
    int16_t next = free_successor(e, b, free_node);
    if (next < 0) {
      status_push(e, NEW_NODE_FAILED);
      return 0;
    }
    n = free_node;
    hset(b, HDR_FREE_NODE, next);
  }
  group_node_written(e, block, n);
  if (!io_write_all(e, b.handle, buf, NODE_SIZE, page_offset(n))) {
    // The number was not taken after all: the header stays as it was.
    hset(b, HDR_LAST_NODE, last);
    hset(b, HDR_FREE_NODE, free_node);
    status_push(e, NEW_NODE_FAILED);
    return 0;
  }
  write_header(e, b);
  return n;
}

int16_t release_node(EngineState& e, uint8_t* buf, int16_t block, int16_t node) {
  IndexBlock& b = e.index_block[block];
  b.finger = 0;
  group_forget_all(e, block);
  group_node_written(e, block, node);
  set_node_link(buf, hget(b, HDR_FREE_NODE));
  set_node_count(buf, 0);
  // Node 1 stays the leftmost leaf for good; page 0 is the header.
  if (node < 2 || node > hget(b, HDR_LAST_NODE) ||
      !io_write_all(e, b.handle, buf, NODE_SIZE, page_offset(node))) {
    status_push(e, FREE_NODE_FAILED);
    return 0;
  }
  hset(b, HDR_FREE_NODE, node);
  write_header(e, b);
  return 1;
}

int16_t make_root(EngineState& e, uint8_t* buf, int16_t block, const uint8_t* entry, int16_t old_root) {
  IndexBlock& b = e.index_block[block];
  int16_t el = hget(b, HDR_ENTRY_LEN);
  std::memset(buf, 0, NODE_SIZE);
  set_node_count(buf, 1);
  set_node_link(buf, old_root);
  std::memcpy(entry_ptr(buf, 0, el), entry, size_t(el));
  // The header written with the new node already names the new root.
  int16_t free_node = hget(b, HDR_FREE_NODE);
  int16_t old = hget(b, HDR_ROOT_NODE);
  hset(b, HDR_ROOT_NODE, free_node != 0 ? free_node : int16_t(int32_t(hget(b, HDR_LAST_NODE)) + 1));
  if (store_new_node(e, buf, block) == 0) {
    hset(b, HDR_ROOT_NODE, old);
    return 0;
  }
  write_header(e, b);
  return 1;
}

int16_t nodes_available(EngineState& e, int16_t block, int16_t wanted) {
  IndexBlock& b = e.index_block[block];
  int32_t avail = MAX_NODE_NO - hget(b, HDR_LAST_NODE);
  int16_t n = hget(b, HDR_FREE_NODE);
  // A sound free list is no longer than the file; the bound stops a cycle.
  for (int32_t steps = 0; avail < wanted && n != 0 && steps <= MAX_NODE_NO; ++steps) {
    int16_t next = free_successor(e, b, n);
    if (next < 0) break;
    ++avail;
    n = next;
  }
  return int16_t(avail < wanted ? avail : wanted);
}

}  // namespace isam
