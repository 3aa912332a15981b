// A second, independent account of the indexed file formats: in-memory images
// of NAME.IXP, NAME.IX1, NAME.IX2 and NAME.DAT, changed by create, add, delete
// and update exactly as the format's rules say the engine changes its files.
//
// What it models, byte for byte:
//   - the index header page (40 header bytes, zero padding) and its fields:
//     key_len, entry_len, order, last_node, free_node, root_node;
//   - nodes: count, link, entries of child, recno and key; the linear search
//     by key bytes then unsigned record number; insertion at the leaf with the
//     split that keeps m - 1 entries left, promotes entry m - 1 and moves m
//     right; a new root on top; deletion with the in-order successor taken
//     from the leftmost leaf, borrowing from the right sibling (the left one
//     only for a last child), merging into the left node, and the root
//     collapsing onto its only child;
//   - the free-node list, last in first out, whose pages keep their old
//     entries; the bytes the split leaves behind in its engine-wide right-half
//     buffer, which reach the next right half written;
//   - the data file: the six-byte header repeated at the start of every block
//     of a new file, slots at n x record_len, the free chain through the two
//     bytes after the primary key (a released slot keeps the record image it
//     was given), growth by zero blocks, next_new as the high-water mark.
// Also the drive's counted free space, which decides whether an add may
// start. Cursors and status codes other than the operations' results are left
// out: they change no byte.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/harness/isam_layout.h"

namespace fmodel {

using Bytes = std::vector<uint8_t>;

using isam_layout::PAGE;

// The parameters an indexed file is created with.
struct Shape {
  const char* name;
  int16_t key_len, key_offset, record_len, grow_blocks, n_sec;
  int16_t sec_off[2], sec_len[2];
};

// How often each rule fired, so that a scenario can show it reached its case.
struct Rules {
  int leaf_split = 0, inner_split = 0, new_root = 0, node_reused = 0;
  int successor = 0, borrow_right = 0, borrow_left = 0, merge = 0, merge_last_child = 0;
  int root_collapse = 0, emptied = 0, slot_reused = 0, slot_from_end = 0, growth = 0;
};

// State that outlives one operation and is shared by every file: the buffer
// that receives right halves of splits keeps its bytes between splits.
struct Engine {
  uint8_t split_right[PAGE] = {};
  uint16_t cur_recno = 0;
  uint16_t slot_limit = 65534;  // slots come from the end only while next_new is below it
  int16_t status = 0;           // why the last add, delete or update failed
  // Free bytes counted for the files' drive: measured at open (the tests copy
  // the engine's measurement), lowered by record_len for each slot taken from
  // the end and by 512 for each node taken from the end; an add needs more
  // than 1024.
  int32_t drive_free = 0;
  Rules rules;
};

// One indexed file's images, keyed by extension (".IXP", ".IX1", ".IX2",
// ".DAT"); an image holds the whole file.
struct File {
  Shape shape{};
  std::map<std::string, Bytes> images;
};

// Makes the images create_file makes: the primary index, then (record_len > 0)
// the data file and each secondary index.
void create(File& f, const Shape& s, const char* base_name);

// add_record: 1 added; 0 when the drive's count is 1024 or less (status -5),
// when no slot is left (-6) or when the primary key is present (4): nothing
// changed.
int add_record(Engine& e, File& f, const uint8_t* record);
// delete_record: 1 deleted, 0 key absent. The secondary entries removed are
// those of the record stored in the slot; the slot then receives `record`.
int delete_record(Engine& e, File& f, const uint8_t* record);
// delete_record of the old record, then add_record of the new one.
int update_record(Engine& e, File& f, const uint8_t* old_record, const uint8_t* new_record);

// The primary keys in index order with their record numbers, read from the
// image by an in-order walk (for the tests' own checks of the model).
std::vector<std::pair<Bytes, uint16_t>> walk(const File& f, const char* ext);

// Levels of the tree in the index image `ext`, from the root to its leftmost leaf.
int tree_depth(const File& f, const char* ext);

// Extension of index number i: ".IXP" for 0, ".IX1", ".IX2".
std::string index_ext(int i);

}  // namespace fmodel
