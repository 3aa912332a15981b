// Index files: one B-tree of keys per file, in pages of 512 bytes.
//
// ON-DISK FORMAT
//
// An index file is an array of 512-byte pages; page n starts at byte n * 512.
// Page 0 is the header page, every other page is a node whose page number is
// its node number. Node numbers are signed 16-bit; 0 means "no node". All
// numbers are 16-bit little-endian signed integers.
//
// Header page: bytes 0..39 hold the index_header, bytes 40..511 are written
// as zeros at creation and never read.
//
//   OFFSET  SIZE  FIELD        MEANING
//   0       9     file_name    base name, NUL-terminated (recorded, never tested)
//   9       2     index_no     0 = primary (.IXP), n = n-th secondary (.IXn)
//   11      2     n_secondary  number of secondary indexes of the file (0..2)
//   13      2     key_len      key bytes, 1..30
//   15      2     entry_len    key_len + 4
//   17      2     order        m = (508 / entry_len) >> 1
//   19      2     key_offset   where this index's key starts in the record
//   21      2     record_len   data record length; 0 = keys only, no data file
//   23      2     last_node    highest node number taken from the end; 1 when new
//   25      2     free_node    head of the free-node list; 0 = empty
//   27      2     root_node    the root; 1 when new
//   29      2     grow_blocks  512-byte blocks the data file is made and grown by
//   31      9     reserved     zero; kept as read
//
// Node page:
//
//   OFFSET  SIZE       FIELD    MEANING
//   0       2          count    entries in the node
//   2       2          link     leftmost subtree (entries below entry 0); 0 in a
//                               leaf; in a free node, the next free node
//   4       count*el   entries  ascending; the tail after them is not significant
//
// Entry (entry_len bytes):
//
//   0       2          child    subtree between this entry and the next; 0 in a leaf
//   2       2          recno    record number (unsigned); 0xFFFF stands for a
//                               moment in a new primary entry
//   4       key_len    key      the key bytes as they stand in the record
//
// It is a B-tree, not a B+tree: every key is stored once, in a leaf or in an
// inner node. With m = order, a node holds at most 2m - 1 entries at rest (2m
// for a moment while inserting; 2m * entry_len <= 508), every node but the
// root at least m - 1. All leaves lie at one depth. Node 1 is the leftmost leaf
// for the life of the file: a split keeps the left half in place, a merge
// keeps the left node. Released nodes form a last-in-first-out list through
// their link with count 0; their old entry bytes stay.
//
// Entries are ordered by key bytes (unsigned, first to last), then by recno
// (unsigned). Keys are unique in the primary index; secondary entries with
// equal keys stand in record-number order.
//
// When the header is written: at creation, after each node allocation or
// release, after a new root, and at close. Opening never writes it. Writes go
// through the engine's page cache (isam/file_io.h): they reach the disk at
// close at the latest.
//
// A header with impossible values is refused at open; a node that cannot be
// valid (count above 2m - 1, a node number outside 1..last_node, a leaf with
// children or an inner node without) is treated as a node that cannot be read.
#pragma once

#include <cstdint>

#include "isam/file_io.h"
#include "isam/layout.h"
#include "isam/le.h"
#include "isam/node_pages.h"
#include "isam/tables.h"

namespace isam {

// The header's and the nodes' field offsets (isam/layout.h).
using format::HDR_ENTRY_LEN;
using format::HDR_FILE_NAME;
using format::HDR_FREE_NODE;
using format::HDR_GROW_BLOCKS;
using format::HDR_INDEX_NO;
using format::HDR_KEY_LEN;
using format::HDR_KEY_OFFSET;
using format::HDR_LAST_NODE;
using format::HDR_N_SECONDARY;
using format::HDR_ORDER;
using format::HDR_RECORD_LEN;
using format::HDR_ROOT_NODE;
using format::NODE_COUNT;
using format::NODE_ENTRIES;
using format::NODE_LINK;
static_assert(format::PAGE == NODE_SIZE && format::HEADER_LEN == HEADER_SIZE &&
              format::MAX_KEY == MAX_KEY_LEN && format::MAX_RECORD == MAX_RECORD_LEN,
              "the engine's tables hold the format's pages, keys and records");

inline int16_t hget(const IndexBlock& b, int off) { return get_i16(b.header + off); }
inline void hset(IndexBlock& b, int off, int16_t v) { put_i16(b.header + off, v); }

inline int16_t node_count(const uint8_t* n) { return get_i16(n + NODE_COUNT); }
inline void set_node_count(uint8_t* n, int16_t v) { put_i16(n + NODE_COUNT, v); }
inline int16_t node_link(const uint8_t* n) { return get_i16(n + NODE_LINK); }
inline void set_node_link(uint8_t* n, int16_t v) { put_i16(n + NODE_LINK, v); }
inline uint8_t* entry_ptr(uint8_t* n, int i, int el) { return n + NODE_ENTRIES + i * el; }
inline const uint8_t* entry_ptr(const uint8_t* n, int i, int el) { return n + NODE_ENTRIES + i * el; }
// Fields inside an entry.
inline int16_t entry_child(const uint8_t* en) { return get_i16(en); }
inline void set_entry_child(uint8_t* en, int16_t v) { put_i16(en, v); }
inline uint16_t entry_recno(const uint8_t* en) { return get_u16(en + 2); }
inline void set_entry_recno(uint8_t* en, uint16_t v) { put_u16(en + 2, v); }
inline const uint8_t* entry_key(const uint8_t* en) { return en + 4; }

// Forms dir + name + ".IXP" (the P replaced by the digit of index_no when it is
// not 0) into e.path_text. False when the texts are too long for the fields.
bool index_path(EngineState& e, const char* dir, const char* name, int16_t index_no);

// Creates the index file of header.index_no (the caller filled index_no,
// n_secondary, key_offset, record_len and grow_blocks in the block's header):
// header page and an empty root leaf in node 1, then closes it. The block stays
// free. 0 with DISK_FULL when a page cannot be written.
int16_t create_index(EngineState& e, int16_t block, const char* dir, const char* name, int16_t key_len);

// Opens an index file into a free block and loads its header. `record_len` is
// the record length of the file for a secondary index (its header must match),
// or -1 for the primary. 0 without a code when the block is in use; 0 with
// INDEX_FILE_ERROR when the file cannot be opened, its header is short or holds
// impossible values (the handle is closed again and the block left free).
// With `read_only` the file is opened for reading only.
int16_t open_index(EngineState& e, int16_t block, const char* dir, const char* name, int16_t index_no,
                   int16_t record_len, bool read_only = false);

// Writes the header back when this run changed it (in memory, or on the disk
// through a node routine) and the file does not hold it as it is; closes
// the file (writing its cached pages back), frees the block. False when a
// deferred write of the file failed.
bool close_index(EngineState& e, int16_t block);
// Closes the file without writing the header and frees the block (a failed
// open); false when a deferred write of the file failed.
bool drop_index(EngineState& e, int16_t block);

// Reads node `node` into buf: 1, or 0 with NODE_READ_FAILED when the number is
// outside 1..last_node, the page is not whole, or its contents cannot be valid.
int16_t read_node(EngineState& e, uint8_t* buf, int16_t block, int16_t node);
// Node `node` where the page cache holds it, checked as read_node checks, not
// copied: 1 with *page set (valid until the next transfer); 0 with
// NODE_READ_FAILED as read_node; -1 when the cache does not follow the file
// (read_node it instead).
int16_t view_node(EngineState& e, int16_t block, int16_t node, const uint8_t** page);
// Node `node` as view_node gives it when the cache holds it checked (inline
// for a page found lately), without a status and without loading anything;
// nullptr where view_node must decide.
inline const uint8_t* view_node_seen(EngineState& e, const IndexBlock& b, int16_t node) {
  if (node < 1 || node > hget(b, HDR_LAST_NODE)) return nullptr;
  const uint8_t* page = io_sound_page_seen(e, b.handle, uint32_t(node));
  return page != nullptr ? page : io_sound_page(e, b.handle, uint32_t(node));
}
// Writes the record number of entry `pos` of node `node` alone (two bytes):
// 1, or 0 with NODE_WRITE_FAILED. A node found sound stays marked so.
int16_t write_entry_recno(EngineState& e, int16_t block, int16_t node, int16_t pos, uint16_t recno);
// Marks the cached page of node `node` as checked: for a node the engine
// built from a checked node in a way that keeps it sound.
void mark_node_sound(EngineState& e, int16_t block, int16_t node);
// Writes buf as node `node`: 1, or 0 with NODE_WRITE_FAILED.
int16_t write_node(EngineState& e, const uint8_t* buf, int16_t block, int16_t node);
// last_node + 1, nothing changed.
int16_t next_node_no(const EngineState& e, int16_t block);
// Allocates a node (the free-node list first, else last_node + 1), writes buf
// there and writes the header. Gives the node number, or 0 with
// NEW_NODE_FAILED (the header as before). Charges 512 bytes and marks the file
// grown when the node comes from the end of the file.
int16_t store_new_node(EngineState& e, const uint8_t* buf, int16_t block);
// Puts node `node` on the free-node list with buf as its page image: 1, or 0
// with FREE_NODE_FAILED (free_node unchanged).
int16_t release_node(EngineState& e, uint8_t* buf, int16_t block, int16_t node);
// Stores a new root with the one entry `entry` and leftmost subtree old_root
// (built in buf) and makes it the root: 1, or 0 with the node codes (the root
// as before).
int16_t make_root(EngineState& e, uint8_t* buf, int16_t block, const uint8_t* entry, int16_t old_root);
// Number of nodes that can still be allocated, counting free nodes, up to
// `wanted` (the free list is walked only when the end of the numbers is near).
int16_t nodes_available(EngineState& e, int16_t block, int16_t wanted);

}  // namespace isam
