// Entry order, descent from the root, and the cursor of an index.
//
// The cursor is the path of nodes from the root (level 0) down to the current
// node, with the current node itself in the block's node_buf. Below the top,
// each path entry's pos names the entry whose child was followed (-1: the
// link). Whenever a routine here succeeds, node_buf holds the top path node.
// When a node cannot be read, the walk stops, the routine fails, and the path
// is emptied (level -1): the cursor then starts afresh at an end.
#pragma once

#include <cstdint>

#include "isam/tables.h"

namespace isam {

constexpr int32_t ANY_RECNO = -1;  // a search argument equal to every record number

// Negative, 0 or positive as the first differing pair of bytes (unsigned)
// has a[i] below, equal to or above b[i]; 0 when all n are equal. Eight
// bytes at a time.
int compare_bytes(const uint8_t* a, const uint8_t* b, int n);
// Argument (key, recno) against an entry: negative, 0 or positive.
int compare_entry(const uint8_t* key, int32_t recno, const uint8_t* entry, int key_len);
// Binary search of one node (its entries ascend): 0 when the entry at
// *pos + 1 equals the argument, < 0 when it is the first greater one, > 0
// when every entry is smaller; *pos is the last entry smaller than the
// argument, or -1.
int search_node(const uint8_t* key, int32_t recno, int key_len, const uint8_t* node, int entry_len,
                int16_t* pos);

// What a search found: an equal entry at pos + 1 of the top node (the first
// node on the way down that holds one); none, the top being a leaf; or a node
// could not be read.
enum class Search : int8_t { found, absent, failed };
// What a step along the index did: moved to the next entry; stayed at an end
// (the path at the root past its end or before its start); or failed.
enum class Step : int8_t { moved, at_end, failed };

// Descends from the root building the path; node_buf then holds the node it
// ends in. With `view` given and the cache holding that node, node_buf is left
// alone instead and *view points at the cached node (valid until the next call
// on the cache); otherwise *view is nullptr.
Search search_index(EngineState& e, int16_t block, const uint8_t* key, int32_t recno,
                    const uint8_t** view = nullptr);

// Appends a level to the path; false (NODE_READ_FAILED pushed) when the path
// is full or the node is already on it (a cycle in a damaged file).
bool push_path(EngineState& e, int16_t block, int16_t node, int16_t pos);
void pop_path(EngineState& e, int16_t block);
// pos of the top path entry + 1.
void step_position(EngineState& e, int16_t block);

// Moves to the following (preceding) entry in key order. at_end when there
// is no such entry (a further step the same way is at_end again); failed when
// a node could not be read, or the step came to an entry not beyond the one
// it left (a damaged tree that names a subtree twice); the path is then
// forgotten.
// With no path yet, next_entry starts before the first entry and
// prev_entry after the last.
Step next_entry(EngineState& e, int16_t block);
Step prev_entry(EngineState& e, int16_t block);

// Entry at the cursor's pos, the key and the record number of entry pos + k.
// recno_at_cursor also keeps the number in cur_recno.
const uint8_t* entry_at_cursor(const EngineState& e, int16_t block);
const uint8_t* key_at_cursor(const EngineState& e, int16_t block, int16_t k);
uint16_t recno_at_cursor(EngineState& e, int16_t block, int16_t k);
// Gives entry pos + 1 the record number and writes the node back.
int16_t set_recno_at_cursor(EngineState& e, int16_t block, uint16_t recno);

}  // namespace isam
