// The leaves that a secondary key's later entries go to. Entries with equal
// key bytes stand in record-number order, and a new record takes a slot above
// those in use, so each key's next entry goes right after its last one: into
// the leaf its previous entry went to, while that leaf has not split. The
// keys of such an index come back in no order, so the single finger of
// isam/engine.h does not follow them; these remember a leaf per key.
//
// A group finger is a hint found by the key bytes, never trusted for them:
// an insertion goes through it only when its argument lies strictly between
// the bounds the search from the root found around the leaf's subtree, the
// leaf is cached and checked, and nothing has written the leaf whole since.
#pragma once

#include <cstdint>

#include "isam/insert.h"
#include "isam/tables.h"

namespace isam {

// The block's group fingers for a file just opened or closed: none.
void group_reset(EngineState& e, int16_t block);
// Forgets every group finger of the block (a deletion, a node released).
void group_forget_all(EngineState& e, int16_t block);
// Node `node` of the block was written whole (split, rewritten, released):
// a group finger on it no longer knows its bounds, and is dropped.
void group_node_written(EngineState& e, int16_t block, int16_t node);
// The generation of the block's fingers, and the stamp of node `node`:
// a finger kept with both holds while both stay as they were.
uint32_t finger_gen(const EngineState& e, int16_t block);
uint32_t node_stamp(const EngineState& e, int16_t block, int16_t node);
// Inserts (key, recno) through the group finger of its key when one holds
// it, as an insertion after a search from the root would: true with *placed
// set (when given); false with nothing done.
bool group_insert(EngineState& e, int16_t block, const uint8_t* key, int32_t recno, Placed* placed);
// Remembers leaf `leaf_no`, which the last search from the root ended in and
// which took (key, recno) in place before its place `next_at`, as the group
// finger of its key, with the bounds of that search's path.
void group_keep(EngineState& e, int16_t block, const uint8_t* key, int16_t leaf_no, int16_t next_at);

}  // namespace isam
