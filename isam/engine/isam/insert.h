// Key insertion with node splits, growing the tree at the top.
#pragma once

#include <cstdint>

#include "isam/tables.h"

namespace isam {

// Inserts (key, recno) into the index of the block; recno -1 stores the
// placeholder 0xFFFF and makes any entry with the same key bytes count as
// equal. done; duplicate when an equal entry exists (nothing changed, nothing
// pushed); failed when a node could not be read or written (the walk stops at
// the first failure and the file is left as far as it got), or the insertion
// would need a node number beyond 32767 (NEW_NODE_FAILED, nothing changed) or
// would give the tree a level beyond MAX_TREE_LEVELS (TREE_TOO_DEEP, nothing
// changed). Afterwards the block has no cursor. When the result is done and `placed` is
// given, it names the node and position where the new entry stands, and the
// cached page of that node when the entry went into it in place (valid until
// the next call on the cache), else nullptr.
enum class Insert : int8_t { done, duplicate, failed };
struct Placed {
  int16_t node;
  int16_t pos;
  uint8_t* page;
};
Insert insert_key(EngineState& e, int16_t block, const uint8_t* key, int32_t recno, Placed* placed = nullptr);

// Puts (key, recno) into leaf `leaf_no`, which a search from the root would
// end in (the caller knows the bounds of its subtree hold the argument), in
// place as after that search: when the leaf is cached and checked, has room
// and holds no equal entry. True with *placed set (when given); false with
// nothing done. With `next_at` given, the entry is looked for first at that
// place of the leaf (where the caller's last one went, plus one), which is
// set to the place after the new entry.
bool insert_in_leaf(EngineState& e, int16_t block, int16_t leaf_no, const uint8_t* key, int32_t recno,
                    Placed* placed, int16_t* next_at = nullptr);
// Copies the entries around the last search's leaf that bound its subtree
// (the path's low_level and high_level entries, where the path has them) to
// low and high, and sets *bounds to which it copied (bit 0 low, bit 1 high).
// False when a node of the path is not in the cache as checked.
bool copy_path_bounds(EngineState& e, int16_t block, uint8_t* low, uint8_t* high, uint8_t* bounds);

// True when inserting (key, recno) would give the index a level beyond
// MAX_TREE_LEVELS (TREE_TOO_DEEP pushed) or its path cannot be read (node
// codes pushed); nothing is written. Searches only in an index with enough
// nodes to be that deep. Afterwards the block has no cursor.
bool insert_would_deepen(EngineState& e, int16_t block, const uint8_t* key, int32_t recno);

// Inserts a copy of entry into the node buffer at pos + 1.
void insert_entry(const uint8_t* entry, int entry_len, uint8_t* node, int16_t pos);

// Splits a node of 2m entries: the first m - 1 into split_left, the last m into
// split_right (link = child of the middle entry), the middle entry's recno and
// key into pending_entry.
void split_node(EngineState& e, const uint8_t* node, int entry_len, int m);

}  // namespace isam
