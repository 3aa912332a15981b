// Key deletion with borrowing from and merging with a sibling, shrinking the
// tree at the top.
//
// The repair of an under-filled node prefers the right sibling; only the last
// child of a parent turns to its left one. A merge keeps the left node and puts
// the right one on the free-node list, so node 1 stays the leftmost leaf. The
// work areas are the engine's sibling_buf, parent_buf and spare_buf with
// cur_node, sib_node and par_node; node_buf of the block holds the node being
// repaired.
#pragma once

#include <cstdint>

#include "isam/tables.h"

namespace isam {

// Removes the entry equal to (key, recno) from the index of the block (recno
// -1: any entry with the key bytes) and restores the minimum fill up to the
// root. done (cur_recno holds the removed entry's record number); absent
// when there is no such entry (nothing changed, nothing pushed); failed when a
// node could not be read or written or cannot be valid where the repair found
// it (the node codes are pushed, the walk stops at the first failure and the
// file is left as far as it got). Afterwards the block has no cursor.
enum class Delete : int8_t { done, absent, failed };
Delete delete_key(EngineState& e, int16_t block, const uint8_t* key, int32_t recno);

// Replaces entry i of the inner node in node_buf (cur_node) by its in-order
// successor, the first entry of the leftmost leaf right of it, writes the
// inner node and leaves that leaf in node_buf (cur_node), the path extended
// down to it. 1, or 0 with the node codes.
int16_t take_successor(EngineState& e, int16_t block, int16_t i, int entry_len, int key_len);

// Repair of node_buf (cur_node) with its sibling in sibling_buf (sib_node) and
// their parent in parent_buf (par_node); j is the parent entry that separates
// the two. borrow_right and borrow_left move one entry through the separator
// and write node, sibling and parent; merge_right pulls the separator and the
// right sibling into the left node in node_buf, writes it, releases the right
// node and leaves the parent without the separator in node_buf (cur_node =
// par_node, not yet written). 1, or 0 with the node codes.
int16_t borrow_right(EngineState& e, int16_t block, int16_t j);
int16_t borrow_left(EngineState& e, int16_t block, int16_t j);
int16_t merge_right(EngineState& e, int16_t block, int16_t j);

// Removes entry i (0 <= i < count) from a node buffer: the entries behind it
// move down, the last entry_len bytes of the page become zeros. For i = 0 the
// node's link takes the child of entry 0.
void remove_entry(uint8_t* node, int entry_len, int16_t i);

// Copies the key at `from` and the record number just in front of it to `to`
// and the two bytes in front of it; the child in front of those stays.
void copy_key_part(int key_len, const uint8_t* from, uint8_t* to);

}  // namespace isam
